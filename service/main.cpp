// release-service: see README "Running the release service".
//
//   release-service add   --database URL --store DIR --topic TOPIC
//                         [--replace] PUBLISHED_FOLDER
//   release-service serve --listen HOST:PORT --database URL --store DIR
//                         --admin-token-file FILE [--package-base-url URL]
//                         [--keep-days N] [--max-log-bytes N]
//                         [--trusted-proxy ADDRESS]
//                         [--uploads-per-minute N] [--max-connections N]
//                         [--connections-per-address N]
//
// Exit status: 0 done (serve: stopped by SIGTERM or SIGINT), 1 refused or
// failed (the reason on standard error), 2 bad command line.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/package_offer.h"
#include "platform/heap_release.h"
#include "platform/stop_signal.h"
#include "service/published_release.h"
#include "service/release_server.h"
#include "service/storage.h"

namespace {

// Minimum token length, checked by ReadToken after trailing whitespace is trimmed and quoted in
// Serve's refusal message.
constexpr size_t kMinTokenBytes = 16;

// Prints the problem and the usage text to standard error and returns 2, the exit status for a bad
// command line, so callers can return its result directly.
int Usage(const std::string& problem) {
  std::cerr << "release-service: " << problem << "\n"
            << "usage:\n"
               "  release-service add --database URL --store DIR --topic "
               "TOPIC [--replace] PUBLISHED_FOLDER\n"
               "  release-service serve --listen HOST:PORT --database URL "
               "--store DIR --admin-token-file FILE\n"
               "      [--package-base-url URL] [--keep-days N] "
               "[--max-log-bytes N] [--trusted-proxy ADDRESS]\n"
               "      [--uploads-per-minute N] [--max-connections N] "
               "[--connections-per-address N]\n";
  return 2;
}

// The command line after the command word: option values keyed by their "--" name, the remaining
// words in order, and whether the flag --replace was seen.
struct Arguments {
  std::map<std::string, std::string> options;
  std::vector<std::string> positional;
  bool replace = false;
};

// Scans argv from index 2, since 0 is the program and 1 the command. Each known option consumes
// the next word as its value, even one starting with "--". A repeated option keeps its last value.
// --replace is taken for any command here, and main refuses it for serve. Example: "add --topic a
// x" gives options {--topic: a} and positional [x].
bool ParseArguments(int argc,
                    char** argv,
                    const std::vector<std::string>& known,
                    Arguments* arguments,
                    std::string* problem) {
  for (int at = 2; at < argc; ++at) {
    const std::string word = argv[at];
    if (word == "--replace") {
      arguments->replace = true;
    } else if (word.compare(0, 2, "--") == 0) {
      // Checked against the command's own list, so an option of serve given to add is reported as
      // unknown.
      if (std::find(known.begin(), known.end(), word) == known.end()) {
        *problem = "unknown option " + word;
        return false;
      }
      if (at + 1 >= argc) {
        *problem = word + " needs a value";
        return false;
      }
      // The pre-increment steps past the value so it is not read again as a word.
      arguments->options[word] = argv[++at];
    } else {
      arguments->positional.push_back(word);
    }
  }
  return true;
}

// Stops at the first absent name, so the message names one missing option, in the order given.
bool Require(const Arguments& arguments,
             const std::vector<std::string>& names,
             std::string* problem) {
  for (const std::string& name : names) {
    if (arguments.options.count(name) == 0) {
      *problem = "missing " + name;
      return false;
    }
  }
  return true;
}

// Accepts only unsigned decimal digits, so signs, spaces and empty text fail. At most eighteen
// digits keep the value below 10^18, within int64_t, so strtoll cannot overflow; "007" is accepted
// as 7.
bool ParseCount(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// Wall-clock seconds since 1970, which Add records as the publication time.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Validates the command line, then reads and checks the folder before opening the database, so a
// bad folder is refused without a connection. Returns 0 on success, 1 on refusal or failure, 2
// through Usage.
int Add(const Arguments& arguments) {
  std::string problem;
  if (!Require(arguments, {"--database", "--store", "--topic"}, &problem))
    return Usage(problem);
  if (arguments.positional.size() != 1)
    return Usage("add takes one published folder");
  std::string error;
  PublishedRelease published;
  if (!ReadPublishedRelease(arguments.positional[0], &published, &error)) {
    std::cerr << "release-service: refused: " << error << "\n";
    return 1;
  }
  std::unique_ptr<Storage> storage =
      OpenStorage(arguments.options.at("--database"), &error);
  if (!storage) {
    std::cerr << "release-service: " << error << "\n";
    return 1;
  }
  const std::string& topic = arguments.options.at("--topic");
  if (!AddToStore(published, arguments.options.at("--store"), topic,
                  arguments.replace, Now(), storage.get(), &error)) {
    std::cerr << "release-service: refused: " << error << "\n";
    return 1;
  }
  std::cout << "added " << topic << " version " << published.version << ": "
            << published.package
            << (published.index.empty() ? "" : " with its index") << "\n";
  return 0;
}

// Reads the whole file as bytes and strips trailing whitespace, so a final newline does not count
// as part of the token. False for an unreadable file, for a token with inner spaces, control
// bytes, non-ASCII bytes or '%', and for one shorter than kMinTokenBytes.
bool ReadToken(const std::string& path, std::string* token) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  token->assign(std::istreambuf_iterator<char>(in),
                std::istreambuf_iterator<char>());
  while (!token->empty() &&
         std::isspace(static_cast<unsigned char>(token->back()))) {
    token->pop_back();
  }
  // Sent in a header, the token must be plain printable text; and the HTTP
  // library percent-decodes header values, so a '%' would not survive.
  for (char c : *token) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f || c == '%')
      return false;
  }
  return token->size() >= kMinTokenBytes;
}

// Splits at the last colon so an IPv6 host keeps its own colons: "[::1]:8080" gives host "::1" and
// port 8080 once the brackets are stripped. ":8080" fails for its empty host, and "host:70000"
// fails for a port above 65535.
bool SplitListen(const std::string& listen, std::string* host, int* port) {
  const size_t colon = listen.rfind(':');
  int64_t number = 0;
  if (colon == std::string::npos ||
      !ParseCount(listen.substr(colon + 1), &number) || number > 65535) {
    return false;
  }
  *host = listen.substr(0, colon);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
    *host = host->substr(1, host->size() - 2);
  *port = static_cast<int>(number);
  return !host->empty();
}

// Checks every option before opening storage, then runs the server until a stop signal. Options
// not given keep the defaults of ReleaseServerOptions.
int Serve(const Arguments& arguments) {
  std::string problem;
  if (!Require(arguments,
               {"--listen", "--database", "--store", "--admin-token-file"},
               &problem)) {
    return Usage(problem);
  }
  if (!arguments.positional.empty())
    return Usage("serve takes no folder");
  ReleaseServerOptions options;
  options.store = arguments.options.at("--store");
  std::string host;
  int port = 0;
  if (!SplitListen(arguments.options.at("--listen"), &host, &port))
    return Usage("--listen wants HOST:PORT");
  if (!ReadToken(arguments.options.at("--admin-token-file"),
                 &options.admin_token)) {
    std::cerr << "release-service: the admin token file must hold at least "
              << kMinTokenBytes
              << " bytes of printable ASCII without spaces or '%' (base64 or "
                 "hexadecimal)\n";
    return 1;
  }
  const auto& given = arguments.options;
  // The URL must pass both package-offer checks; failing either is a usage error.
  if (given.count("--package-base-url")) {
    options.package_base_url = given.at("--package-base-url");
    if (!IsAbsolutePackageUrl(options.package_base_url) ||
        !IsAcceptedPackageUrl(options.package_base_url)) {
      return Usage("--package-base-url must be an http or https URL");
    }
  }
  if (given.count("--keep-days") &&
      !ParseCount(given.at("--keep-days"), &options.keep_days)) {
    return Usage("--keep-days wants a number of days");
  }
  if (given.count("--max-log-bytes") &&
      !ParseCount(given.at("--max-log-bytes"), &options.max_log_bytes)) {
    return Usage("--max-log-bytes wants a number of bytes");
  }
  // Parsed into int64_t first, so the range 1 to 1000000 is checked before narrowing to int.
  int64_t per_minute = 0;
  if (given.count("--uploads-per-minute")) {
    if (!ParseCount(given.at("--uploads-per-minute"), &per_minute) ||
        per_minute < 1 || per_minute > 1000000) {
      return Usage("--uploads-per-minute wants a number from 1 to 1000000");
    }
    options.uploads_per_minute = static_cast<int>(per_minute);
  }
  // The two connection limits share one parse-and-range check through a table of option names and
  // the fields they set.
  for (const auto& [name, target] :
       {std::pair<const char*, int*>{"--max-connections",
                                     &options.limits.max_connections},
        {"--connections-per-address",
         &options.limits.connections_per_address}}) {
    int64_t count = 0;
    if (!given.count(name))
      continue;
    if (!ParseCount(given.at(name), &count) || count < 1 || count > 1000000)
      return Usage(std::string(name) + " wants a number from 1 to 1000000");
    *target = static_cast<int>(count);
  }
  // Idle kept-alive connections are closed early from half the cap on.
  options.limits.pressure_connections = options.limits.max_connections / 2;
  if (given.count("--trusted-proxy"))
    options.trusted_proxy = given.at("--trusted-proxy");
  std::string error;
  std::unique_ptr<Storage> storage =
      OpenStorage(given.at("--database"), &error);
  if (!storage) {
    std::cerr << "release-service: " << error << "\n";
    return 1;
  }
  // Caught before the server starts, so a stop request is never lost.
  platform::CatchStopSignals();
  ReleaseServer server(storage.get(), options);
  // Start returns the port it bound, or a negative value on failure; the log line reports the
  // bound port.
  const int bound = server.Start(host, port);
  if (bound < 0) {
    std::cerr << "release-service: cannot listen on " << given.at("--listen")
              << "\n";
    return 1;
  }
  std::cerr << "release-service: listening on " << host << ":" << bound
            << std::endl;
  // Blocks the main thread until SIGTERM or SIGINT. Stop is called next, and the server and then
  // storage are destroyed in reverse order of declaration.
  platform::WaitForStopSignal();
  std::cerr << "release-service: stopping" << std::endl;
  server.Stop();
  return 0;
}

}  // namespace

// Dispatches on the first word: each command parses with its own option list and returns its exit
// status.
int main(int argc, char** argv) {
  // Upload bodies of megabytes come and go on many threads; kept by the
  // allocator once freed, they would grow the process past its budget.
  platform::ReturnLargeBlocksWhenFreed();
  if (argc < 2)
    return Usage("a command is needed");
  const std::string command = argv[1];
  Arguments arguments;
  std::string problem;
  if (command == "add") {
    if (!ParseArguments(argc, argv, {"--database", "--store", "--topic"},
                        &arguments, &problem)) {
      return Usage(problem);
    }
    return Add(arguments);
  }
  if (command == "serve") {
    if (!ParseArguments(
            argc, argv,
            {"--listen", "--database", "--store", "--admin-token-file",
             "--package-base-url", "--keep-days", "--max-log-bytes",
             "--trusted-proxy", "--uploads-per-minute", "--max-connections",
             "--connections-per-address"},
            &arguments, &problem) ||
        arguments.replace) {
      // When parsing succeeded, the only refusal left is --replace, so an empty problem selects
      // that message.
      return Usage(problem.empty() ? "--replace belongs to add" : problem);
    }
    return Serve(arguments);
  }
  return Usage("unknown command " + command);
}

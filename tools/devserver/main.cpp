// devserver --port P --packages DIR --uploads DIR [fault switches]
//
// The first line on standard output is the port it listens on (useful with
// --port 0); then one line per request. Ends on SIGINT or SIGTERM.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/stop_signal.h"
#include "tools/devserver/dev_server.h"

namespace {

void PrintUsage() {
  std::cerr
      << "usage: devserver --port P --packages DIR --uploads DIR [faults]\n"
         "faults: --offline --error-reply --no-marker --only-comments\n"
         "        --garbage --missing --status N --delay MS\n"
         "        --rate BYTES_PER_S --cut BYTES --filename NAME\n"
         "        --package-version TEXT --reply-size BYTES\n"
         "        --cut-reply BYTES --stall BYTES\n"
         "        --fault SWITCH (offline, error, nomarker, comments,\n"
         "        garbage, missing, status=N[,COUNT[,S]], delay=MS, rate=B,\n"
         "        cut=B, filename=NAME, version=TEXT, url=URL, replysize=B,\n"
         "        cutreply=B, stall=B, headsize=B, sigrate=B, drop=B[,N],\n"
         "        noranges, etag=TEXT)\n"
         "at run time: POST /control?fault=SWITCH (fault=none clears)\n";
}

// Maps the long options to the switch words of ApplyFaultSwitch.
std::string FaultSwitchOf(const std::string& option, const char* value) {
  // Flag options come first because they take no value. Every other switch needs one, so a null
  // value ends here with an empty word.
  if (option == "--offline")
    return "offline";
  if (option == "--error-reply")
    return "error";
  if (option == "--no-marker")
    return "nomarker";
  if (option == "--only-comments")
    return "comments";
  if (option == "--garbage")
    return "garbage";
  if (option == "--missing")
    return "missing";
  if (value == nullptr)
    return "";
  if (option == "--fault")
    return value;
  // These share their switch word with the option name: "--delay 50" becomes "delay=50" once the
  // two dashes are dropped.
  if (option == "--status" || option == "--delay" || option == "--rate" ||
      option == "--cut" || option == "--filename" || option == "--stall") {
    return option.substr(2) + "=" + value;
  }
  if (option == "--package-version")
    return std::string("version=") + value;
  if (option == "--reply-size")
    return std::string("replysize=") + value;
  if (option == "--cut-reply")
    return std::string("cutreply=") + value;
  return "";
}

// Every option that consumes the next argument must be listed here, or its value would be read as
// the next option.
bool TakesValue(const std::string& option) {
  return option == "--port" || option == "--packages" ||
         option == "--uploads" || option == "--fault" || option == "--status" ||
         option == "--delay" || option == "--rate" || option == "--cut" ||
         option == "--filename" || option == "--package-version" ||
         option == "--reply-size" || option == "--cut-reply" ||
         option == "--stall";
}

}  // namespace

int main(int argc, char** argv) {
  DevServerOptions options;
  // Nobody reads the program's request records; keeping them would only
  // hold every upload in memory.
  options.keep_requests = false;
  // Used when --port is not given.
  int port = 8765;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const char* value = nullptr;
    if (TakesValue(option)) {
      // An option that needs a value but comes last is a usage error, with exit code 2.
      if (i + 1 >= argc) {
        PrintUsage();
        return 2;
      }
      value = argv[++i];
    }
    if (option == "--port") {
      // atoi yields 0 for text that is not a number, so such a value is treated like --port 0.
      port = std::atoi(value);
    } else if (option == "--packages") {
      options.packages = value;
    } else if (option == "--uploads") {
      options.uploads = value;
    } else if (option == "--help" || option == "-h") {
      PrintUsage();
      return 0;
    } else if (!ApplyFaultSwitch(FaultSwitchOf(option, value),
                                 &options.faults)) {
      std::cerr << "devserver: unknown option " << option << "\n";
      PrintUsage();
      return 2;
    }
  }
  // Both folders are required, and a negative port is refused before the server is created.
  if (options.packages.empty() || options.uploads.empty() || port < 0) {
    PrintUsage();
    return 2;
  }
  // Set up before the server starts and prints its port, so a stop signal sent by whoever reads
  // that port reaches WaitForStopSignal.
  platform::CatchStopSignals();
  DevServer server(options);
  const int bound = server.Start(port);
  // A negative result means listening failed; exit code 1 keeps this apart from usage errors (2).
  if (bound < 0) {
    std::cerr << "devserver: cannot listen on 127.0.0.1:" << port << "\n";
    return 1;
  }
  // std::endl flushes, so a parent reading standard output gets the port at once. This matters
  // with --port 0, where only this line tells it where to connect.
  std::cout << bound << std::endl;
  std::cerr << "devserver: http://127.0.0.1:" << bound << "/ packages "
            << options.packages << " uploads " << options.uploads << " faults "
            << DescribeFaults(options.faults) << "\n";
  // Blocks the main thread until a stop signal; Stop then shuts the server down before the exit
  // with 0.
  platform::WaitForStopSignal();
  server.Stop();
  return 0;
}

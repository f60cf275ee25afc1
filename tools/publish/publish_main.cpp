// publish --key KEY --version N --name FILE.zip SOURCE_FOLDER OUTPUT_FOLDER
// publish installer ... | publish keygen ... (tools/publish/publish_commands.h)
//
// Makes, from SOURCE_FOLDER, the package FILE.zip, its signature
// FILE.zip.minisig, its signed item index FILE.zip.index and that index's
// signature FILE.zip.index.minisig in OUTPUT_FOLDER, signed with the
// minisign secret key KEY for the name FILE.zip and the version N. A key
// with a password asks for it on the terminal, or reads it from standard
// input when that is not a terminal.
//
// Either all four files are written or none is changed: they are written
// under temporary names and renamed into place at the end. Exit status 0
// on success, 1 when the source, the key or the output is refused (the
// reason on standard error), 2 for a wrong command line.
#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/package_index.h"
#include "platform/password_prompt.h"
#include "tools/publish/minisign_secret_key.h"
#include "tools/publish/package_source.h"
#include "tools/publish/package_zip_writer.h"
#include "tools/publish/publish_commands.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: publish --key KEY --version N --name FILE.zip SOURCE_FOLDER "
    "OUTPUT_FOLDER\n"
    "       publish installer --product PRODUCT.ini --out FILE "
    "[--from INSTALLER]\n"
    "       publish keygen --out DIR [--without-password]\n";

struct Options {
  std::string key_path;
  int64_t version = -1;
  std::string name;
  std::string source;
  std::string output;
};

bool ParseVersion(const std::string& text, int64_t* version) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *version = std::stoll(text);
  return true;
}

// The installer matches the name as one token of the trusted comment.
bool IsPackageName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\ \t\r\n") == std::string::npos;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  std::vector<std::string> plain;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--key" && has_value) {
      options->key_path = argv[++i];
    } else if (arg == "--version" && has_value) {
      if (!ParseVersion(argv[++i], &options->version))
        return false;
    } else if (arg == "--name" && has_value) {
      options->name = argv[++i];
    } else if (arg.compare(0, 2, "--") == 0) {
      return false;
    } else {
      plain.push_back(arg);
    }
  }
  if (plain.size() != 2 || options->key_path.empty() || options->version < 0 ||
      options->name.empty()) {
    return false;
  }
  options->source = plain[0];
  options->output = plain[1];
  return true;
}

bool Complain(const std::string& why) {
  std::cerr << "publish: " << why << "\n";
  return false;
}

int Refuse(const std::string& why) {
  Complain(why);
  return 1;
}

bool ReadWhole(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return !in.bad();
}

bool WriteWhole(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

bool LoadKey(const std::string& path, MinisignSecretKey* key) {
  std::string text;
  std::string error;
  if (!ReadWhole(path, &text))
    return Complain("cannot read the key " + path);
  const bool parsed = key->Parse(text, &error);
  std::fill(text.begin(), text.end(), '\0');
  if (!parsed)
    return Complain(path + ": " + error);
  std::string password;
  if (key->encrypted() &&
      !platform::ReadPassword("Password for " + path + ": ", &password)) {
    return Complain("no password given for " + path);
  }
  const bool unlocked = key->Unlock(password, &error);
  std::fill(password.begin(), password.end(), '\0');
  return unlocked || Complain(path + ": " + error);
}

// The output must not land in what is published, or the next package
// would carry this one.
bool OutputInsideSource(const Options& options) {
  boost::system::error_code error;
  const fs::path source = fs::weakly_canonical(options.source, error);
  const fs::path output = fs::weakly_canonical(options.output, error);
  if (error)
    return false;
  for (fs::path p = output; !p.empty(); p = p.parent_path()) {
    if (p == source)
      return true;
    if (p == p.parent_path())
      break;
  }
  return false;
}

// The four outputs under temporary names, renamed into place together.
// Until then a failure leaves the output folder as it was: the temporary
// files go, and so does the folder when this run made it.
class OutputSet {
 public:
  explicit OutputSet(const std::string& folder) : folder_(folder) {}
  ~OutputSet() {
    boost::system::error_code ignored;
    for (const auto& file : files_) {
      if (!file.second.empty())
        fs::remove(file.second, ignored);
    }
    if (made_folder_ && !committed_)
      fs::remove(folder_, ignored);
  }

  bool MakeFolder(std::string* error) {
    boost::system::error_code failure;
    if (fs::is_directory(folder_, failure))
      return true;
    made_folder_ = fs::create_directories(folder_, failure);
    if (failure)
      *error = "cannot create " + folder_ + ": " + failure.message();
    return !failure;
  }

  std::string Add(const std::string& name) {
    const fs::path temporary =
        fs::path(folder_) / fs::unique_path("." + name + ".%%%%%%%%.part");
    files_.emplace_back(name, temporary.string());
    return temporary.string();
  }

  bool Commit(std::string* error) {
    for (auto& file : files_) {
      boost::system::error_code failure;
      fs::rename(file.second, fs::path(folder_) / file.first, failure);
      if (failure) {
        *error = "cannot rename into " + file.first + ": " + failure.message();
        return false;
      }
      file.second.clear();
    }
    committed_ = true;
    return true;
  }

 private:
  std::string folder_;
  bool made_folder_ = false;
  bool committed_ = false;
  // Final name, temporary path (empty once renamed).
  std::vector<std::pair<std::string, std::string>> files_;
};

bool SignFile(const MinisignSecretKey& key,
              const std::string& path,
              const std::string& name,
              int64_t version,
              std::string* signature) {
  MinisignSecretKey::FileHash hash{};
  if (!MinisignSecretKey::HashFile(path, &hash))
    return false;
  *signature =
      key.Sign(hash, "file:" + name + " version:" + std::to_string(version));
  return !signature->empty();
}

int Publish(const Options& options) {
  if (!IsPackageName(options.name))
    return Refuse("--name must be one plain file name without blanks: " +
                  options.name);
  MinisignSecretKey key;
  if (!LoadKey(options.key_path, &key))
    return 1;
  if (OutputInsideSource(options))
    return Refuse("the output folder is inside the source folder");
  std::vector<PackageSourceItem> items;
  std::vector<std::string> problems;
  if (!PackageSource::Read(options.source, &items, &problems)) {
    for (const std::string& problem : problems)
      std::cerr << "publish: refused: " << problem << "\n";
    return Refuse("nothing was written");
  }
  const std::string index_name = options.name + ".index";
  OutputSet outputs(options.output);
  std::string why;
  if (!outputs.MakeFolder(&why))
    return Refuse(why);
  const std::string zip_path = outputs.Add(options.name);
  const std::string zip_signature_path = outputs.Add(options.name + ".minisig");
  const std::string index_path = outputs.Add(index_name);
  const std::string index_signature_path = outputs.Add(index_name + ".minisig");

  PackageIndex index;
  index.package_name = options.name;
  index.version = options.version;
  if (!PackageZipWriter::Write(items, zip_path, &index, &why))
    return Refuse(why + "; nothing was written");
  std::string zip_signature;
  std::string index_signature;
  if (!SignFile(key, zip_path, options.name, options.version, &zip_signature) ||
      !WriteWhole(zip_signature_path, zip_signature) ||
      !WriteWhole(index_path, index.Text()) ||
      !SignFile(key, index_path, index_name, options.version,
                &index_signature) ||
      !WriteWhole(index_signature_path, index_signature)) {
    return Refuse("cannot write into " + options.output +
                  "; nothing was written");
  }
  if (!outputs.Commit(&why))
    return Refuse(why);
  std::cout << "Wrote " << options.name << " (" << index.items.size()
            << " items, " << index.package_size << " bytes), " << options.name
            << ".minisig, " << index_name << " and " << index_name
            << ".minisig into " << options.output << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
  if (command == "installer")
    return RunInstallerCommand(rest);
  if (command == "keygen")
    return RunKeygenCommand(rest);
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cerr << kUsage;
    return 2;
  }
  return Publish(options);
}

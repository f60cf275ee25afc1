/*
 * Runs the two subcommands that do not make a package. RunInstallerCommand reads a product file
 * and lets ParseProductFile, CheckProductSettings and ProductResources append to one shared fault
 * list. Only when that list is empty does it encode the resources and hand them to
 * WriteBrandedInstaller. RunKeygenCommand makes a minisign key pair, under a password read through
 * NewPassword unless told otherwise, and writes the two files with WriteNewFile, secret first; the
 * password and the secret text are overwritten with zeros once used. Both report through Usage
 * (status 2) or Refuse (status 1).
 */
#include "tools/publish/publish_commands.h"

#include <boost/filesystem.hpp>
#include <iostream>
#include <map>
#include <set>

#include "platform/linux/resource_block.h"
#include "platform/password_prompt.h"
#include "platform/root_folder.h"
#include "support/file_paths.h"
#include "tools/publish/branded_installer.h"
#include "tools/publish/minisign_secret_key.h"
#include "tools/publish/product_file.h"
#include "tools/publish/product_resources.h"
#include "tools/rc/rc_script.h"

namespace fs = boost::filesystem;

namespace {

constexpr char kShippedInstaller[] = "lumenfield-installer";
constexpr char kPublicKeyName[] = "publisher.pub";
constexpr char kSecretKeyName[] = "publisher.key";

// "--name value" pairs among `valued`, and lone `flags`; false for
// anything else.
bool ReadOptions(const std::vector<std::string>& arguments,
                 const std::set<std::string>& valued,
                 const std::set<std::string>& flags,
                 std::map<std::string, std::string>* options) {
  // Each name may appear only once, so a second "--out" fails. A valued name given last, with
  // nothing after it, also fails: {"--out"} alone returns false. An empty list returns true with
  // no options, leaving the required ones to the caller.
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (flags.count(name) != 0 && options->count(name) == 0) {
      (*options)[name] = "";
    } else if (valued.count(name) != 0 && i + 1 < arguments.size() &&
               options->count(name) == 0) {
      (*options)[name] = arguments[++i];
    } else {
      return false;
    }
  }
  return true;
}

int Usage(const char* usage) {
  std::cerr << "usage: " << usage << "\n";
  return 2;
}

int Refuse(const std::string& why) {
  std::cerr << "publish: " << why << "\n";
  return 1;
}

// The installer a publisher downloads beside this program.
std::string DefaultInstaller() {
  fs::path own(ModulePath());
  return (own.parent_path() / kShippedInstaller).string();
}

}  // namespace

int RunInstallerCommand(const std::vector<std::string>& arguments) {
  const char* usage =
      "publish installer --product PRODUCT.ini --out FILE [--from INSTALLER]";
  std::map<std::string, std::string> options;
  if (!ReadOptions(arguments, {"--product", "--out", "--from"}, {}, &options) ||
      options.count("--product") == 0 || options.count("--out") == 0) {
    return Usage(usage);
  }
  const std::string& product_path = options["--product"];
  const std::string from =
      options.count("--from") != 0 ? options["--from"] : DefaultInstaller();
  // Only the default path is checked here; a path named with --from is left for
  // WriteBrandedInstaller to refuse.
  if (options.count("--from") == 0 && !fs::exists(from))
    return Refuse("no installer to brand beside this program (" + from +
                  "); name the shipped one with --from");
  std::string text, why;
  if (!rc::ReadRegularFile(product_path, &text, &why))
    return Refuse("cannot read " + product_path + ": " + why);
  // All three stages append to this one list, so every fault of the file is printed at once and
  // nothing is written while any remains; ProductResources still runs after earlier faults.
  std::vector<std::string> faults;
  const ProductFile file = ParseProductFile(text, product_path, &faults);
  const CheckedProduct checked = CheckProductSettings(file, &faults);
  const std::vector<platform::ResourceBlockItem> resources =
      ProductResources(file, checked, &faults);
  for (const std::string& fault : faults)
    std::cerr << fault << "\n";
  if (!faults.empty())
    return Refuse("the product file has faults; nothing was written");
  if (!WriteBrandedInstaller(from, options["--out"],
                             platform::EncodeResourceBlock(resources), &why)) {
    return Refuse(why + "; nothing was written");
  }
  std::cout << "Wrote " << options["--out"] << ": the installer of "
            << file.settings.at("TopicName").value << " from " << from << "\n";
  return 0;
}

namespace {

bool NewPassword(std::string* password) {
  if (!platform::ReadPassword("Password for the new key: ", password) ||
      password->empty()) {
    std::cerr << "publish: no password given (--without-password makes a key "
                 "without one)\n";
    return false;
  }
  // When the password was not typed, no second prompt is made and the first reading is taken as it
  // is.
  if (!platform::PasswordIsTyped())
    return true;
  std::string again;
  const bool same =
      platform::ReadPassword("The same password again: ", &again) &&
      again == *password;
  // Zeroed on both outcomes, so the repeated password is not left in the string's buffer when it
  // is freed.
  std::fill(again.begin(), again.end(), '\0');
  if (!same)
    std::cerr << "publish: the two passwords differ\n";
  return same;
}

// Only ever a new file, made with its permissions from the start: a file
// or a link already at `name` (one planted to send the secret key
// elsewhere) is neither followed nor replaced, and sets `existed`.
bool WriteNewFile(platform::RootFolder* folder,
                  const std::string& name,
                  const std::string& text,
                  uint32_t mode,
                  bool* existed) {
  platform::FileHandle file = folder->CreateNewFile(name, mode, existed);
  // True only when the file was created, all of `text` was written and the close succeeded; a
  // failed write or close counts as failure.
  return file.IsOpen() && file.Write(text.data(), text.size()) && file.Close();
}

}  // namespace

int RunKeygenCommand(const std::vector<std::string>& arguments) {
  const char* usage = "publish keygen --out DIR [--without-password]";
  std::map<std::string, std::string> options;
  if (!ReadOptions(arguments, {"--out"}, {"--without-password"}, &options) ||
      options.count("--out") == 0) {
    return Usage(usage);
  }
  const fs::path folder(options["--out"]);
  const fs::path public_path = folder / kPublicKeyName;
  const fs::path secret_path = folder / kSecretKeyName;
  // Shared by every filesystem call below; the secret file is written only when creating the
  // folder left it clear.
  boost::system::error_code failure;
  // Not followed: a dangling link there counts as something in the way.
  const auto taken = [&failure](const fs::path& path) {
    // Any status other than file_not_found counts as taken, including an error while reading the
    // status.
    return fs::symlink_status(path, failure).type() != fs::file_not_found;
  };
  if (taken(public_path) || taken(secret_path))
    return Refuse(folder.string() + " already holds " + kPublicKeyName +
                  " or " + kSecretKeyName + "; nothing was written");
  std::string password;
  const bool encrypted = options.count("--without-password") == 0;
  if (encrypted && !NewPassword(&password))
    return 1;
  MinisignKeyFiles files;
  std::string why;
  const bool made = MinisignSecretKey::MakeKeyPair(
      encrypted ? &password : nullptr, &files, &why);
  std::fill(password.begin(), password.end(), '\0');
  if (!made)
    return Refuse(why);
  fs::create_directories(folder, failure);
  platform::RootFolder keys(folder.string());
  bool secret_existed = false;
  bool public_existed = false;
  // The public file is attempted only after the secret one was written, and each call reports
  // whether something already stood at its name.
  const bool secret_written =
      !failure && WriteNewFile(&keys, kSecretKeyName, files.secret_text, 0600,
                               &secret_existed);
  const bool written =
      secret_written && WriteNewFile(&keys, kPublicKeyName, files.public_text,
                                     0644, &public_existed);
  // The secret text is zeroed whether or not the writes succeeded.
  std::fill(files.secret_text.begin(), files.secret_text.end(), '\0');
  if (!written) {
    // Only what this run made: a file that was there already is somebody's.
    if (!secret_existed)
      fs::remove(secret_path, failure);
    if (!public_existed)
      fs::remove(public_path, failure);
    // The check at the top found neither name taken, so an existing file here came into being
    // after that check.
    return Refuse("cannot write the key pair into " + folder.string() +
                  (secret_existed || public_existed
                       ? " (a key file appeared there meanwhile)"
                       : ""));
  }
  std::cout << "Wrote " << public_path.string() << " (key id " << files.key_id
            << ") and " << secret_path.string() << ". Keep " << kSecretKeyName
            << (encrypted ? " and its password" : "")
            << " secret; PublicKey in the product file names " << kPublicKeyName
            << ".\n";
  return 0;
}

// The publisher's tool as a publisher runs it: the built `publish` on real
// folders, its output read by the tools a user or a server meets (Info-ZIP
// `unzip`, `bsdtar`, Python's `zipfile`, Debian's `minisign -V`) and by the
// installer's own verifier and index parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/package_index.h"
#include "support/package_verifier.h"
#include "support/unzip.h"
#include "tests/common/temp_folder.h"

namespace fs = boost::filesystem;

namespace {

// Wraps text in single quotes and turns each quote inside into '\'' (close, escaped quote,
// reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs `command` through the shell; its exit status, and standard output
// and error together in `output`.
int RunShell(const std::string& command, std::string* output = nullptr) {
  // Reads the whole output before pclose, so the child never waits on a full pipe; output may be
  // null when only the status matters.
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr)
    return -1;
  std::string text;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    text.append(buffer, got);
  const int status = pclose(pipe);
  if (output != nullptr)
    *output = text;
  // -1 also when the child was ended by a signal rather than exiting.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string PublishCommand(const std::string& key,
                           const std::string& version,
                           const std::string& name,
                           const std::string& source,
                           const std::string& output) {
  // The version stays unquoted so the tests can pass "-1" or "x" as they are; the other arguments
  // are quoted because they may hold spaces.
  return std::string(INSTALLER_PUBLISH) + " --key " + Quote(key) +
         " --version " + version + " --name " + Quote(name) + " " +
         Quote(source) + " " + Quote(output);
}

// The two key files' paths, and the public file's text, which is what
// PackageVerifier::SetPublicKey takes.
struct Keys {
  std::string public_path;
  std::string secret_path;
  std::string public_file;
};

// A minisign key pair; with a password, minisign reads it twice from
// standard input, as it does when that is not a terminal.
Keys MakeKeys(const TempFolder& folder,
              const std::string& name,
              const std::string& password = std::string()) {
  Keys keys;
  keys.public_path = folder.Join(name + ".pub");
  keys.secret_path = folder.Join(name + ".key");
  const std::string files =
      " -p " + Quote(keys.public_path) + " -s " + Quote(keys.secret_path);
  // -W makes an unencrypted key; with a password, printf writes it on two lines for minisign to
  // read.
  const std::string command =
      password.empty() ? "minisign -G -W" + files
                       : "printf '%s\\n%s\\n' " + Quote(password) + " " +
                             Quote(password) + " | minisign -G" + files;
  std::string output;
  // A failed command is reported, but the keys are still returned, so the caller's later steps
  // fail on their own.
  EXPECT_EQ(RunShell(command, &output), 0) << output;
  keys.public_file = ReadFile(keys.public_path);
  return keys;
}

// What a tree holds, as a user would check it: per name, the type, the
// permission bits and the content or link target.
using Tree = std::map<std::string, std::string>;

// Four octal digits keep the setuid, setgid and sticky bits and drop the type bits: Describe('f',
// 0100755, "x") gives "f 0755 x".
std::string Describe(char type, unsigned mode, const std::string& content) {
  char bits[8];
  std::snprintf(bits, sizeof bits, "%04o", mode & 07777);
  return std::string(1, type) + " " + bits + " " + content;
}

// Keys each entry by its slash-separated path relative to root. lstat describes links rather than
// their targets, and the default iterator does not descend through the bin/lib link.
Tree ReadTree(const std::string& root) {
  Tree tree;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    const std::string name =
        it->path().lexically_relative(root).generic_string();
    struct stat st {};
    lstat(it->path().c_str(), &st);
    if (S_ISLNK(st.st_mode))
      tree[name] = Describe('l', 0777, fs::read_symlink(it->path()).string());
    else if (S_ISDIR(st.st_mode))
      tree[name] = Describe('d', st.st_mode, "");
    else
      tree[name] = Describe('f', st.st_mode, ReadFile(it->path().string()));
  }
  return tree;
}

// Python's zipfile reads every entry: its Unix mode from the external
// attributes and its content (a link's content is its target).
Tree ReadTreeWithPython(const std::string& zip) {
  // One line per entry: the name without a trailing slash, the type, the octal mode and the
  // content in hex, separated by NUL bytes. Hex keeps newlines in binary content from splitting a
  // line.
  const std::string script =
      "import sys, zipfile, stat\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "  m = i.external_attr >> 16\n"
      "  t = 'l' if stat.S_ISLNK(m) else 'd' if stat.S_ISDIR(m) else 'f'\n"
      "  data = zipfile.ZipFile(sys.argv[1]).read(i.filename)\n"
      "  sys.stdout.write(i.filename.rstrip('/') + '\\0' + t + '\\0' + "
      "'%04o' % (m & 0o7777) + '\\0' + data.hex() + '\\n')\n";
  std::string output;
  EXPECT_EQ(RunShell("python3 -c " + Quote(script) + " " + Quote(zip), &output),
            0)
      << output;
  Tree tree;
  size_t start = 0;
  // Splits each line at its three NULs a, b and c and decodes hex pairs after c: name, NUL, f,
  // NUL, 0644, NUL, 616263 gives content "abc" and mode 0644.
  while (start < output.size()) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    const size_t a = line.find('\0');
    const size_t b = line.find('\0', a + 1);
    const size_t c = line.find('\0', b + 1);
    std::string content;
    for (size_t i = c + 1; i + 1 < line.size(); i += 2)
      content += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
    const unsigned mode = static_cast<unsigned>(
        std::stoul(line.substr(b + 1, c - b - 1), nullptr, 8));
    tree[line.substr(0, a)] =
        Describe(line[a + 1], line[a + 1] == 'l' ? 0777 : mode, content);
  }
  return tree;
}

// One source tree shared by the tests: an executable script, a 0600 file, names with a space and
// with non-ASCII UTF-8 bytes, an empty folder, a link to a file and a link to a folder.
class PublishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the modes of new files at 0644 and of folders at 0755, so the expected tree is the
    // same whatever umask the test runner has.
    umask(022);
    source_ = folder_.Join("source");
    output_ = folder_.Join("out");
    fs::create_directories(source_ + "/bin");
    fs::create_directories(source_ + "/lib");
    fs::create_directories(source_ + "/data/levels");
    fs::create_directories(source_ + "/empty");
    WriteFile(source_ + "/bin/lumenfield", "#!/bin/sh\necho run\n");
    fs::permissions(source_ + "/bin/lumenfield", fs::perms(0755));
    std::string text;
    // 4000 short, repeating lines compress well, so this file is expected to be deflated.
    for (int i = 0; i < 4000; ++i)
      text += "level " + std::to_string(i % 17) + "\n";
    WriteFile(source_ + "/data/levels/one level.txt", text);
    std::string noise;
    uint32_t state = 12345;
    // A fixed-seed linear congruential generator gives the same 30000 bytes on each run; its top
    // bytes barely compress, so this file is expected to be stored.
    for (int i = 0; i < 30000; ++i) {
      state = state * 1103515245u + 12345u;
      noise += static_cast<char>(state >> 24);
    }
    WriteFile(source_ + "/data/noise.bin", noise);
    WriteFile(source_ + "/data/private", "secret");
    fs::permissions(source_ + "/data/private", fs::perms(0600));
    WriteFile(source_ + "/data/\xc3\xa9t\xc3\xa9.txt", "summer");
    WriteFile(source_ + "/lib/libfoo.so.1", "library");
    // libfoo.so points at its sibling and bin/lib at a folder one level up; both stay inside the
    // source and must come back as links.
    fs::create_symlink("libfoo.so.1", source_ + "/lib/libfoo.so");
    fs::create_symlink("../lib", source_ + "/bin/lib");
  }

  int Publish(const Keys& keys,
              const std::string& version,
              const std::string& name,
              std::string* output = nullptr) {
    return RunShell(
        PublishCommand(keys.secret_path, version, name, source_, output_),
        output);
  }

  TempFolder folder_;
  std::string source_;
  std::string output_;
};

TEST_F(PublishTest, EveryReaderGetsTheTreeBack) {
  const Keys keys = MakeKeys(folder_, "publisher");
  std::string output;
  ASSERT_EQ(Publish(keys, "7", "Lumenfield-7.zip", &output), 0) << output;
  const std::string zip = output_ + "/Lumenfield-7.zip";
  const Tree expected = ReadTree(source_);
  // 13 entries: the folders bin, lib, data, data/levels and empty, six files and two links.
  ASSERT_EQ(expected.size(), 13u);

  // The listing tools must accept the archive before the extracted trees are compared.
  EXPECT_EQ(RunShell("unzip -t " + Quote(zip), &output), 0) << output;
  EXPECT_EQ(RunShell("bsdtar -tf " + Quote(zip), &output), 0) << output;
  EXPECT_EQ(ReadTreeWithPython(zip), expected);
  const struct {
    const char* tool;
    const char* command;
  } extractors[] = {
      {"unzip", "unzip -q %1 -d %2"},
      {"bsdtar", "bsdtar -xf %1 -C %2"},
  };
  for (const auto& extractor : extractors) {
    const std::string target = folder_.Join(extractor.tool);
    fs::create_directories(target);
    std::string command = extractor.command;
    // Fills in the quoted zip and target paths for each extractor's template.
    command.replace(command.find("%1"), 2, Quote(zip));
    command.replace(command.find("%2"), 2, Quote(target));
    ASSERT_EQ(RunShell(command, &output), 0)
        << extractor.tool << ": " << output;
    EXPECT_EQ(ReadTree(target), expected) << extractor.tool;
  }
  // And the installer's own unpacking, links and modes included.
  const std::string installed = folder_.Join("installer");
  fs::create_directories(installed);
  EXPECT_TRUE(Unzip(zip, installed, false, nullptr));
  EXPECT_EQ(ReadTree(installed), expected);
  // Deflated where that is smaller, stored where it is not.
  EXPECT_EQ(RunShell("unzip -v " + Quote(zip), &output), 0);
  EXPECT_NE(output.find("Defl:"), std::string::npos) << output;
  EXPECT_NE(output.find("Stored"), std::string::npos) << output;
}

TEST_F(PublishTest, BothSignaturesVerifyWithMinisignAndTheInstaller) {
  const Keys keys = MakeKeys(folder_, "publisher");
  std::string output;
  ASSERT_EQ(Publish(keys, "7", "Lumenfield-7.zip", &output), 0) << output;
  for (const std::string name :
       {"Lumenfield-7.zip", "Lumenfield-7.zip.index"}) {
    const std::string path = output_ + "/" + name;
    EXPECT_EQ(RunShell("minisign -V -p " + Quote(keys.public_path) + " -m " +
                           Quote(path),
                       &output),
              0)
        << output;
    // minisign shows the trusted comment, which must name the signed file and its version.
    EXPECT_NE(output.find("Trusted comment: file:" + name + " version:7"),
              std::string::npos)
        << output;

    PackageVerifier verifier;
    std::string error;
    ASSERT_TRUE(verifier.SetPublicKey(keys.public_file, &error)) << error;
    const std::string bytes = ReadFile(path);
    // The bytes go through Update before Verify checks the signature over them.
    verifier.Update(bytes.data(), bytes.size());
    const std::string signature = ReadFile(path + ".minisig");
    // Verify returns "" on success or a short reason. The bytes match in all three calls, so a
    // wrong version or file name fails only on the trusted comment.
    EXPECT_EQ(verifier.Verify(signature, path, name, 7), "") << name;
    EXPECT_EQ(verifier.Verify(signature, path, name, 8),
              "trusted comment version");
    EXPECT_EQ(verifier.Verify(signature, path, "Other-7.zip", 7),
              "trusted comment file");
  }
}

// The index must let an update fetch each item alone: every span it names
// holds that item's local header and data, and the data inflates to
// content of the recorded size and hash.
TEST_F(PublishTest, TheIndexDescribesTheZipExactly) {
  const Keys keys = MakeKeys(folder_, "publisher");
  std::string output;
  ASSERT_EQ(Publish(keys, "7", "Lumenfield-7.zip", &output), 0) << output;
  const std::string zip = ReadFile(output_ + "/Lumenfield-7.zip");
  PackageIndex index;
  std::string error;
  ASSERT_TRUE(PackageIndex::Parse(ReadFile(output_ + "/Lumenfield-7.zip.index"),
                                  &index, &error))
      << error;
  EXPECT_EQ(index.package_name, "Lumenfield-7.zip");
  EXPECT_EQ(index.version, 7);
  EXPECT_EQ(index.package_size, zip.size());

  const Tree expected = ReadTree(source_);
  ASSERT_EQ(index.items.size(), expected.size());
  for (const PackageIndexItem& item : index.items) {
    SCOPED_TRACE(item.name);
    const size_t local = static_cast<size_t>(item.local_header_offset);
    // Each named span must start with a zip local header's signature.
    ASSERT_EQ(zip.compare(local, 4, "PK\x03\x04"), 0);
    const std::string zip_name =
        item.name + (item.type == PackageIndexItem::Type::kFolder ? "/" : "");
    // The name follows the 30 fixed header bytes, and the data follows the name with no extra
    // field: for the folder bin, written as "bin/", data_offset is local + 34.
    EXPECT_EQ(zip.compare(local + 30, zip_name.size(), zip_name), 0);
    EXPECT_EQ(item.data_offset, local + 30 + zip_name.size());
    const std::string data =
        zip.substr(static_cast<size_t>(item.data_offset),
                   static_cast<size_t>(item.compressed_size));
    std::string content = data;
    // -MAX_WBITS reads raw deflate with no zlib header, as zip data is stored. The buffer is
    // exactly the recorded size, so Z_STREAM_END with total_out equal to it confirms that size.
    if (item.method == PackageIndex::kDeflated) {
      content.assign(static_cast<size_t>(item.size), '\0');
      z_stream stream{};
      ASSERT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      stream.avail_in = static_cast<uInt>(data.size());
      stream.next_out = reinterpret_cast<Bytef*>(&content[0]);
      stream.avail_out = static_cast<uInt>(content.size());
      EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
      EXPECT_EQ(stream.total_out, item.size);
      inflateEnd(&stream);
    }
    EXPECT_EQ(content.size(), item.size);
    EXPECT_EQ(PackageIndex::HashOf(content), item.hash);
    const char type = item.type == PackageIndexItem::Type::kFile     ? 'f'
                      : item.type == PackageIndexItem::Type::kFolder ? 'd'
                                                                     : 'l';
    // The index's mode and content must describe the same entry as the source; a link's content is
    // its target.
    EXPECT_EQ(Describe(type, item.mode, content), expected.at(item.name));
  }
}

TEST_F(PublishTest, RefusesSourcesTheInstallerWouldRefuseAndWritesNothing) {
  const Keys keys = MakeKeys(folder_, "publisher");
  // A package published before stays exactly as it was.
  std::string output;
  ASSERT_EQ(Publish(keys, "7", "Lumenfield-7.zip", &output), 0) << output;
  // The index from a good run, which each refused run must leave byte for byte as it was.
  const std::string before = ReadFile(output_ + "/Lumenfield-7.zip.index");
  const struct {
    const char* what;
    std::function<void(const std::string&)> spoil;
    const char* says;
  } cases[] = {
      {"absolute link",
       [](const std::string& s) {
         fs::create_symlink("/etc/passwd", s + "/bin/passwd");
       },
       "bin/passwd: the link leads out of the folder"},
      {"link climbing out",
       [](const std::string& s) {
         fs::create_symlink("../../outside", s + "/lib/up");
       },
       "lib/up: the link leads out of the folder"},
      {"link out through another link",
       [](const std::string& s) {
         fs::create_symlink("..", s + "/lib/parent");
         // Read without following links, parent/../x stays in lib; but parent leads to the source
         // root, so the target is x beside the source folder.
         fs::create_symlink("parent/../x", s + "/lib/sneak");
       },
       "lib/sneak: the link leads out of the folder"},
      {"backslash in a name",
       [](const std::string& s) { WriteFile(s + "/data/..\\..\\x", "x"); },
       "data/..\\..\\x: the installer would not read this name"},
      {"drive-like name",
       [](const std::string& s) { WriteFile(s + "/c:boot", "x"); },
       "c:boot: the installer would not read this name"},
      {"name too long",
       [](const std::string& s) {
         fs::create_directories(s + "/" + std::string(200, 'a'));
         // The path is 200 + 1 + 60 = 261 bytes, while each part stays short enough to be created.
         WriteFile(s + "/" + std::string(200, 'a') + "/" + std::string(60, 'b'),
                   "x");
       },
       "bytes or more, which the installer refuses"},
      {"named pipe",
       [](const std::string& s) {
         ASSERT_EQ(mkfifo((s + "/data/pipe").c_str(), 0644), 0);
       },
       "data/pipe: neither a file, a folder nor a symbolic link"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string saved = folder_.Join("saved");
    fs::remove_all(saved);
    // cp -a keeps a copy with links and modes, which is put back after each case so the next one
    // starts from the clean tree.
    ASSERT_EQ(RunShell("cp -a " + Quote(source_) + " " + Quote(saved)), 0);
    c.spoil(source_);
    // Exit status 1 is a refused source, as opposed to 2 for a wrong command line.
    EXPECT_EQ(Publish(keys, "8", "Lumenfield-8.zip", &output), 1) << output;
    EXPECT_NE(output.find(c.says), std::string::npos) << output;
    EXPECT_NE(output.find("nothing was written"), std::string::npos) << output;
    EXPECT_EQ(ReadFile(output_ + "/Lumenfield-7.zip.index"), before);
    // Nothing new, not even a temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(output_),
                            fs::directory_iterator()),
              4);
    fs::remove_all(source_);
    fs::rename(saved, source_);
  }
}

TEST_F(PublishTest, OutputInsideTheSourceIsRefused) {
  const Keys keys = MakeKeys(folder_, "publisher");
  // The output folder lies inside the source; it must be refused before the folder is created.
  output_ = source_ + "/data/out";
  std::string output;
  EXPECT_EQ(Publish(keys, "7", "Lumenfield-7.zip", &output), 1) << output;
  EXPECT_NE(output.find("inside the source folder"), std::string::npos);
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(PublishTest, AnEncryptedKeyTakesItsPasswordFromStandardInput) {
  const Keys keys = MakeKeys(folder_, "locked", "correct horse");
  const std::string command = PublishCommand(
      keys.secret_path, "9", "Lumenfield-9.zip", source_, output_);
  std::string output;
  // A wrong password fails with status 1 before the output folder is made.
  EXPECT_EQ(RunShell("echo 'wrong horse' | " + command, &output), 1) << output;
  EXPECT_NE(output.find("wrong password"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(output_));

  ASSERT_EQ(RunShell("echo 'correct horse' | " + command, &output), 0)
      << output;
  for (const std::string name :
       {"Lumenfield-9.zip", "Lumenfield-9.zip.index"}) {
    EXPECT_EQ(RunShell("minisign -V -p " + Quote(keys.public_path) + " -m " +
                           Quote(output_ + "/" + name),
                       &output),
              0)
        << output;
  }
}

// A step that fails at the end (here the rename onto a folder in the way)
// leaves no temporary file and no output beside what was there.
TEST_F(PublishTest, AFailureAtTheEndLeavesTheOutputAsItWas) {
  const Keys keys = MakeKeys(folder_, "publisher");
  // A folder that is not empty stands where the zip goes, so the final rename fails after
  // everything else has succeeded.
  fs::create_directories(output_ + "/Lumenfield-7.zip/in the way");
  std::string output;
  EXPECT_EQ(Publish(keys, "7", "Lumenfield-7.zip", &output), 1) << output;
  EXPECT_NE(output.find("cannot rename into Lumenfield-7.zip"),
            std::string::npos)
      << output;
  std::vector<std::string> names;
  for (fs::directory_iterator it(output_), end; it != end; ++it)
    names.push_back(it->path().filename().string());
  // Only the folder in the way remains: no signature, index or temporary file.
  EXPECT_EQ(names, std::vector<std::string>{"Lumenfield-7.zip"});
}

TEST_F(PublishTest, RefusesAWrongCommandLine) {
  const Keys keys = MakeKeys(folder_, "publisher");
  // In order: a negative version, a version that is not a number, no --key, and no output folder;
  // each must give status 2 and the usage text.
  const std::string cases[] = {
      PublishCommand(keys.secret_path, "-1", "L.zip", source_, output_),
      PublishCommand(keys.secret_path, "x", "L.zip", source_, output_),
      std::string(INSTALLER_PUBLISH) + " --version 1 --name L.zip " +
          Quote(source_) + " " + Quote(output_),
      std::string(INSTALLER_PUBLISH) + " --key " + Quote(keys.secret_path) +
          " --version 1 --name L.zip " + Quote(source_),
  };
  for (const std::string& command : cases) {
    std::string output;
    EXPECT_EQ(RunShell(command, &output), 2) << command << "\n" << output;
    EXPECT_NE(output.find("usage: publish"), std::string::npos);
  }
  std::string output;
  // A name with a space is a well-formed command line, yet it is refused with 1, and no output
  // folder appears.
  EXPECT_EQ(RunShell(PublishCommand(keys.secret_path, "1", "two words.zip",
                                    source_, output_),
                     &output),
            1);
  EXPECT_FALSE(fs::exists(output_));
}

// A key pair made by `publish keygen` is one minisign uses: it signs with
// the password given, and its signatures verify with the public half.
// The pair is never overwritten.
TEST_F(PublishTest, KeygenMakesAnEncryptedPairMinisignUses) {
  const std::string keys = folder_.Join("keys");
  const std::string keygen =
      std::string(INSTALLER_PUBLISH) + " keygen --out " + Quote(keys);
  std::string output;
  // echo gives the password on one line, and keygen reads it from there.
  ASSERT_EQ(RunShell("echo 'correct horse' | " + keygen, &output), 0) << output;
  struct stat secret {};
  ASSERT_EQ(stat((keys + "/publisher.key").c_str(), &secret), 0);
  // Only the owner may read or write the secret key.
  EXPECT_EQ(secret.st_mode & 0777, 0600u);
  const std::string signed_file = folder_.Join("signed.txt");
  WriteFile(signed_file, "signed by the new key\n");
  EXPECT_NE(
      RunShell("echo 'wrong horse' | minisign -S -s " +
                   Quote(keys + "/publisher.key") + " -m " + Quote(signed_file),
               &output),
      0);
  ASSERT_EQ(
      RunShell("echo 'correct horse' | minisign -S -s " +
                   Quote(keys + "/publisher.key") + " -m " + Quote(signed_file),
               &output),
      0)
      << output;
  EXPECT_EQ(RunShell("minisign -V -p " + Quote(keys + "/publisher.pub") +
                         " -m " + Quote(signed_file),
                     &output),
            0)
      << output;

  const std::string before = ReadFile(keys + "/publisher.pub");
  // A second keygen into the same folder is refused, and the public key stays as it was.
  EXPECT_EQ(RunShell("echo 'other' | " + keygen, &output), 1);
  EXPECT_NE(output.find("already holds publisher.pub or publisher.key"),
            std::string::npos);
  EXPECT_EQ(ReadFile(keys + "/publisher.pub"), before);
  // printf gives only an empty line, so there is no password, and the folder keys2 is not created.
  EXPECT_EQ(RunShell("printf '\\n' | " + keygen + "2", &output), 1);
  EXPECT_NE(output.find("no password given"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(keys + "2"));

  // A link planted where the secret key goes, pointing where its planter
  // could read it: refused, and nothing is written through it.
  const std::string planted = folder_.Join("planted");
  fs::create_directories(planted);
  const std::string stolen = folder_.Join("stolen.key");
  // stolen.key does not exist, so the link dangles and fs::exists on it is false; keygen must
  // still treat the name as taken and not create the file through it.
  fs::create_symlink(stolen, planted + "/publisher.key");
  EXPECT_EQ(RunShell("printf 'p\\np\\n' | " + std::string(INSTALLER_PUBLISH) +
                         " keygen --out " + Quote(planted),
                     &output),
            1);
  EXPECT_NE(output.find("already holds"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(stolen));
  EXPECT_FALSE(fs::exists(planted + "/publisher.pub"));
}

// A product file with faults, or a file that is no installer to brand,
// writes nothing and says why.
TEST_F(PublishTest, TheInstallerCommandRefusesAndWritesNothing) {
  const std::string product = folder_.Join("product.ini");
  const std::string out = folder_.Join("acme-installer");
  WriteFile(product, "# Acme\nHostName = acme.example\nWidth = wide\n");
  std::string output;
  EXPECT_EQ(RunShell(std::string(INSTALLER_PUBLISH) + " installer --product " +
                         Quote(product) + " --out " + Quote(out) + " --from " +
                         Quote(product),
                     &output),
            1);
  EXPECT_NE(output.find(product + ":2: unknown setting HostName (the "
                                  "installer calls it InetHost)"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find(product + ":3: Width is not a number of pixels"),
            std::string::npos);
  EXPECT_NE(output.find(product + ": TopicName is missing"), std::string::npos);
  EXPECT_NE(output.find("nothing was written"), std::string::npos);
  EXPECT_FALSE(fs::exists(out));

  // Without --product and --from the command line is wrong, which gives status 2 and the installer
  // command's usage text.
  EXPECT_EQ(RunShell(std::string(INSTALLER_PUBLISH) + " installer --out " +
                         Quote(out),
                     &output),
            2);
  EXPECT_NE(output.find("usage: publish installer"), std::string::npos);
}

}  // namespace

// Helpers the fuzz targets share: a failed expectation ends the run so the
// fuzzer keeps the input, and a scratch file for targets that read files.
#ifndef FUZZ_FUZZ_SCRATCH_H_
#define FUZZ_FUZZ_SCRATCH_H_

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline void Check(bool condition) {
  if (!condition)
    std::abort();
}

// One file per process below the temporary folder. libFuzzer may end the
// process without running exit handlers, so targets remove it after every
// input.
class ScratchFile {
 public:
  explicit ScratchFile(const char* pattern)
      : path_((boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path(pattern))
                  .string()) {}

  const std::string& path() const { return path_; }

  void Write(const uint8_t* data, size_t size) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data),
              static_cast<std::streamsize>(size));
  }

  void Remove() const {
    boost::system::error_code ignored;
    boost::filesystem::remove(path_, ignored);
  }

 private:
  std::string path_;
};

// A folder for a target's output, buried so deep below a fresh folder of
// its own that no name the input can carry climbs out of that folder: a
// name has fewer than 260 bytes, so it holds at most 86 "../" steps. Check
// walks everything outside the output folder (the chain of folders and the
// files the target declared) and aborts when anything else appears there.
class FuzzSandbox {
 public:
  static constexpr int kDepth = 90;

  FuzzSandbox(const char* pattern, const char* output_name) {
    namespace fs = boost::filesystem;
    base_ = fs::temp_directory_path() / fs::unique_path(pattern);
    fs::path folder = base_;
    for (int level = 0; level < kDepth; ++level)
      folder /= "d";
    output_ = folder / output_name;
    fs::create_directories(output_);
  }

  // A file the target itself keeps beside the output folder.
  std::string Declare(const std::string& name) {
    declared_.push_back(name);
    return (output_.parent_path() / name).string();
  }
  std::string output() const { return output_.string(); }

  void Check() const {
    // Level by level, each folder of the chain may hold the next one only;
    // the last holds the output folder and the declared files. Walked with
    // descriptors, as a path lookup per level would cost depth squared.
    int folder = open(base_.c_str(), O_RDONLY | O_DIRECTORY);
    Check(folder >= 0);
    for (int level = 0; level <= kDepth; ++level) {
      const bool last = level == kDepth;
      int listing = dup(folder);
      DIR* dir = fdopendir(listing);
      Check(dir != nullptr);
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
          continue;
        bool known = last ? name == output_.filename().string() : name == "d";
        for (const std::string& declared : declared_)
          known = known || (last && name == declared);
        Check(known);
      }
      closedir(dir);
      if (!last) {
        int next = openat(folder, "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        close(folder);
        folder = next;
        Check(folder >= 0);
      }
    }
    close(folder);
  }

  // Empties the output folder, also of read-only items.
  void Reset() const {
    namespace fs = boost::filesystem;
    boost::system::error_code ignored;
    for (fs::recursive_directory_iterator it(output_, ignored), end; it != end;
         it.increment(ignored)) {
      if (!fs::is_symlink(it->path()))
        fs::permissions(it->path(), fs::add_perms | fs::owner_all, ignored);
    }
    fs::remove_all(output_, ignored);
    fs::create_directories(output_, ignored);
  }

 private:
  static void Check(bool condition) { ::Check(condition); }

  boost::filesystem::path base_;
  boost::filesystem::path output_;
  std::vector<std::string> declared_;
};

// The sandbox of a target that writes its input to one file beside the
// output folder and unpacks it there. Made on first use and never
// destroyed: libFuzzer may end the process without running destructors.
struct InputSandbox {
  InputSandbox(const char* pattern, const char* input_name)
      : sandbox(pattern, "out"),
        input(sandbox.Declare(input_name)),
        out(sandbox.output()) {}
  FuzzSandbox sandbox;
  std::string input;
  std::string out;
};

#endif  // FUZZ_FUZZ_SCRATCH_H_

// Helpers the fuzz targets share: a failed expectation ends the run so the
// fuzzer keeps the input, and a scratch file for targets that read files.
#ifndef FUZZ_FUZZ_SCRATCH_H_
#define FUZZ_FUZZ_SCRATCH_H_

#include <boost/filesystem.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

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

#endif  // FUZZ_FUZZ_SCRATCH_H_

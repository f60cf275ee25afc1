// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes away.
#ifndef TESTS_COMMON_TEMP_FOLDER_H_
#define TESTS_COMMON_TEMP_FOLDER_H_

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    path_ = (boost::filesystem::temp_directory_path() /
             boost::filesystem::unique_path("installer-test-%%%%-%%%%-%%%%"))
                .string();
    boost::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    boost::system::error_code ignored;
    // Read-only folders left by a test would stop the removal.
    for (boost::filesystem::recursive_directory_iterator it(path_, ignored),
         end;
         it != end; it.increment(ignored)) {
      if (!boost::filesystem::is_symlink(it->path()))
        boost::filesystem::permissions(
            it->path(),
            boost::filesystem::add_perms | boost::filesystem::owner_all,
            ignored);
    }
    boost::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

#endif  // TESTS_COMMON_TEMP_FOLDER_H_

#include "support/vo_mmap_file.h"

#include <boost/filesystem/operations.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/file_mapping.hpp>

namespace {

const uint8_t kEmptyByte = 0;

}  // namespace

VoMmapFile::VoMmapFile(const std::string& name) : name_(name) {
  // Only regular files: opening a pipe or a device for mapping could block
  // or map something that is not the file's content.
  boost::system::error_code error;
  if (!boost::filesystem::is_regular_file(name, error))
    return;
  try {
    namespace ip = boost::interprocess;
    // The region keeps the mapping alive after the file handle is closed.
    ip::file_mapping file(name.c_str(), ip::read_only);
    ip::mapped_region(file, ip::read_only).swap(region_);
  } catch (const boost::interprocess::interprocess_exception&) {
    // An empty view is the documented answer for any failure.
  }
}

VoMmapFile::~VoMmapFile() = default;

const uint8_t* VoMmapFile::Data() const {
  if (region_.get_size() == 0)
    return &kEmptyByte;
  return static_cast<const uint8_t*>(region_.get_address());
}

size_t VoMmapFile::Size() const {
  return region_.get_size();
}

const std::string& VoMmapFile::Name() const {
  return name_;
}

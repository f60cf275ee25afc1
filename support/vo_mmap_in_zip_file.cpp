/*
 * Wraps a borrowed byte range of an archive as a file view, and the shared owner keeps that range
 * alive for the life of the view.
 */
#include "support/vo_mmap_in_zip_file.h"

#include <utility>

namespace {

const uint8_t kEmptyByte = 0;

}  // namespace

// A null pointer or a zero size both give kEmptyByte with size 0, so Data never returns null and
// an empty view still has an address.
VoMmapInZipFile::VoMmapInZipFile(const std::string& stored_name,
                                 const uint8_t* data,
                                 size_t size,
                                 std::shared_ptr<const void> owner)
    : name_(stored_name),
      data_(data && size ? data : &kEmptyByte),
      size_(data ? size : 0),
      owner_(std::move(owner)) {}

VoMmapInZipFile::~VoMmapInZipFile() = default;

const uint8_t* VoMmapInZipFile::Data() const {
  return data_;
}

size_t VoMmapInZipFile::Size() const {
  return size_;
}

const std::string& VoMmapInZipFile::Name() const {
  return name_;
}

// A member of a mounted archive seen as a file view. The bytes belong to the
// archive; the view keeps the archive's owner alive so they stay valid for
// as long as the view is held.
#ifndef SUPPORT_VO_MMAP_IN_ZIP_FILE_H_
#define SUPPORT_VO_MMAP_IN_ZIP_FILE_H_

#include <memory>
#include <string>

#include "support/vo_base_file.h"

class VoMmapInZipFile : public VoBaseFile {
 public:
  // `data` must stay valid while `owner` lives; a null `data` with size 0
  // gives the empty view.
  VoMmapInZipFile(const std::string& stored_name,
                  const uint8_t* data,
                  size_t size,
                  std::shared_ptr<const void> owner);
  ~VoMmapInZipFile() override;

  const uint8_t* Data() const override;
  size_t Size() const override;
  const std::string& Name() const override;

 private:
  std::string name_;
  const uint8_t* data_;
  size_t size_;
  std::shared_ptr<const void> owner_;
};

#endif  // SUPPORT_VO_MMAP_IN_ZIP_FILE_H_

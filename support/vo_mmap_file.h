// A disk file mapped read-only in whole. The object owns the mapping and
// unmaps it when destroyed. Construction never throws and reports nothing:
// a file that cannot be opened or mapped (missing, unreadable, empty, not a
// regular file) gives the empty view.
#ifndef SUPPORT_VO_MMAP_FILE_H_
#define SUPPORT_VO_MMAP_FILE_H_

#include <boost/interprocess/mapped_region.hpp>
#include <string>

#include "support/vo_base_file.h"

class VoMmapFile : public VoBaseFile {
 public:
  // Blocks while the file is opened and mapped.
  explicit VoMmapFile(const std::string& name);
  ~VoMmapFile() override;

  const uint8_t* Data() const override;
  size_t Size() const override;
  const std::string& Name() const override;

 private:
  std::string name_;
  boost::interprocess::mapped_region region_;
};

#endif  // SUPPORT_VO_MMAP_FILE_H_

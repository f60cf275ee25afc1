#include "engine/user_file_carrier.h"

#include <boost/filesystem.hpp>

#include "engine/package_stage.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/system_error.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kCarryTemporary = ".carry-over.tmp";

class Carrier {
 public:
  Carrier(const fs::path& live,
          const fs::path& staging,
          const NameSet& installed,
          const NameSet& written,
          CarryResult* result)
      : live_(live),
        staging_(staging),
        installed_(installed),
        written_(written),
        result_(result) {}

  bool Run() {
    // Every entry of the live folder is looked at, most of them the
    // package's own: their names and kinds come from the listing alone.
    bool carried = true;
    std::string failed;
    const bool walked = platform::WalkFolder(
        live_.string(),
        [this, &carried](const std::string& name, platform::EntryKind) {
          if (written_.count(name) != 0 || installed_.count(name) != 0 ||
              name == kStageMarkerName)
            return true;  // what is below a folder of it may be the user's
          carried = Carry(live_ / name, name);
          return carried;
        },
        &failed);
    if (!carried)
      return false;
    if (!walked) {
      const int code = platform::LastErrorCode();
      result_->failedPath = failed;
      result_->error = platform::SystemMessage(code);
      result_->errorCode = code;
      return false;
    }
    return true;
  }

 private:
  bool Carry(const fs::path& from, const std::string& name) {
    platform::FileIdentity source;
    if (!platform::GetFileIdentity(from.string(), &source))
      return true;  // gone since it was listed: nothing to keep
    const fs::path to = staging_ / name;
    platform::FileIdentity target;
    const bool staged = platform::GetFileIdentity(to.string(), &target);
    if (source.isFolder)
      return staged && target.isFolder ? true : CarryFolder(from, to, staged);
    if (staged && !target.isFolder &&
        platform::SameUnchangedFile(source, target))
      return true;
    return CarryEntry(from, to, source, staged && target.isFolder);
  }

  bool CarryFolder(const fs::path& from, const fs::path& to, bool staged) {
    boost::system::error_code code;
    if (staged)
      fs::remove(to, code);  // a file or link where the user now has a folder
    if (!code)
      fs::create_directory(to, code);
    if (!code)
      fs::permissions(to, fs::status(from, code).permissions(), code);
    if (code)
      return Failed(from, code);
    ++result_->carried;
    return true;
  }

  bool CarryEntry(const fs::path& from,
                  const fs::path& to,
                  const platform::FileIdentity& source,
                  bool folder_in_the_way) {
    boost::system::error_code code;
    const fs::path temporary = to.parent_path() / kCarryTemporary;
    fs::remove(temporary, code);
    if (source.isLink) {
      fs::copy_symlink(from, temporary, code);
    } else {
      fs::create_hard_link(from, temporary, code);
      if (code) {
        code.clear();
        fs::copy_file(from, temporary, code);
        if (!code)
          fs::last_write_time(temporary, fs::last_write_time(from, code), code);
      }
    }
    if (!code && folder_in_the_way)
      fs::remove_all(to, code);
    if (!code)
      fs::rename(temporary, to, code);
    if (code) {
      boost::system::error_code ignored;
      fs::remove(temporary, ignored);
      return Failed(from, code);
    }
    ++result_->carried;
    return true;
  }

  bool Failed(const fs::path& path, const boost::system::error_code& code) {
    result_->failedPath = path.string();
    result_->error = code.message();
    result_->errorCode = code.value();
    return false;
  }

  const fs::path live_;
  const fs::path staging_;
  const NameSet& installed_;
  const NameSet& written_;
  CarryResult* result_;
};

}  // namespace

bool CarryUserFiles(const std::string& live,
                    const std::string& staging,
                    const NameSet& installed,
                    const NameSet& written,
                    CarryResult* result) {
  *result = CarryResult();
  return Carrier(live, staging, installed, written, result).Run();
}

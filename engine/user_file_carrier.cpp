#include "engine/user_file_carrier.h"

#include <boost/filesystem.hpp>

#include "engine/package_stage.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"
#include "platform/root_folder.h"
#include "platform/system_error.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kCarryTemporary = ".carry-over.tmp";

class Carrier {
 public:
  Carrier(const fs::path& from,
          const fs::path& to,
          const CarryRules& rules,
          const std::vector<std::string>* copied,
          CarryResult* result)
      : from_(from), to_(to), rules_(rules), copied_(copied), result_(result) {}

  bool Run() {
    // Every entry of the folder is looked at, most of them the package's
    // own: their names and kinds come from the listing alone.
    bool carried = true;
    std::string failed;
    const bool walked = platform::WalkFolder(
        from_.string(),
        [this, &carried](const std::string& name, platform::EntryKind) {
          if (!IsUsers(name))
            return true;  // what is below a folder of it may be the user's
          if (copied_ != nullptr)
            seen_.insert(name);
          carried = Carry(from_ / name, name);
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
    DropDeleted();
    return true;
  }

 private:
  bool IsUsers(const std::string& name) const {
    return rules_.written.count(name) == 0 &&
           rules_.installed.count(name) == 0 && name != kStageMarkerName;
  }

  // The user's entries the `to` folder took from `from` that `from` no
  // longer has; `copied` lists a folder before what it holds. Never
  // through a link: the user may have put one where a folder was.
  void DropDeleted() {
    if (copied_ == nullptr)
      return;
    platform::RootFolder root(to_.string());
    for (auto it = copied_->rbegin(); it != copied_->rend(); ++it) {
      uint32_t mode = 0;
      if (!IsUsers(*it) || seen_.count(*it) != 0 || !root.GetMode(*it, &mode))
        continue;
      // A folder keeps what the user still has in it.
      if (root.RemoveFile(*it) || root.RemoveEmptyFolder(*it))
        ++result_->dropped;
    }
  }

  bool Carry(const fs::path& from, const std::string& name) {
    platform::FileIdentity source;
    if (!platform::GetFileIdentity(from.string(), &source))
      return true;  // gone since it was listed: nothing to keep
    const fs::path to = to_ / name;
    platform::FileIdentity target;
    const bool staged = platform::GetFileIdentity(to.string(), &target);
    if (source.isFolder)
      return staged && target.isFolder ? true : CarryFolder(from, to, staged);
    if (staged && !target.isFolder &&
        platform::SameUnchangedFile(source, target))
      return true;
    return CarryEntry(from, to, source, staged && target.isFolder);
  }

  // A folder of the installed version that the new one dropped is gone
  // from the new version, while what the user keeps in it is not.
  static void MakeParent(const fs::path& to, boost::system::error_code& code) {
    if (!fs::exists(to.parent_path(), code))
      fs::create_directories(to.parent_path(), code);
  }

  bool CarryFolder(const fs::path& from, const fs::path& to, bool staged) {
    boost::system::error_code code;
    MakeParent(to, code);
    if (staged && !code)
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
    MakeParent(to, code);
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
      // Deleted while it was carried: nothing left to keep.
      if (!fs::exists(fs::symlink_status(from, ignored)))
        return true;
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

  const fs::path from_;
  const fs::path to_;
  const CarryRules& rules_;
  const std::vector<std::string>* copied_;
  CarryResult* result_;
  // The user's entries `from` holds (only where `copied` is given).
  NameSet seen_;
};

}  // namespace

bool CarryUserFiles(const std::string& from,
                    const std::string& to,
                    const CarryRules& rules,
                    const std::vector<std::string>* copied,
                    CarryResult* result) {
  *result = CarryResult();
  return Carrier(from, to, rules, copied, result).Run();
}

#include "support/unzip.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/root_folder.h"
#include "platform/system_error.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/unzip_item_writer.h"
#include "support/unzip_streamed_items.h"
#include "support/unzip_task.h"
#include "support/unzip_worker_pool.h"
#include "support/zip_archive.h"
#include "support/zip_item_reader.h"
#include "support/zip_layout_check.h"

namespace {

// A link's content longer than this cannot be a path the system accepts.
constexpr size_t kMaxLinkTarget = 4095;

using Wake = UnzipWorkerPool::Wake;

// Sizes are summed wide and handed on clamped to what the callback takes.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

// Every folder that `relative` lies in, outermost first.
std::vector<std::string> AncestorsOf(const std::string& relative) {
  std::vector<std::string> ancestors;
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1))
    ancestors.push_back(relative.substr(0, slash));
  return ancestors;
}

// The calling thread reads the directory, hands items to the workers and
// reports every item in archive order, so reports, progress and the
// `extracted` list read as if the items had been done one by one. Items
// that could disturb each other on disk (the same name, or a file where
// another item needs a folder) never run at the same time, and a link item
// waits until everything before it is on disk and runs alone: whether a
// link stays inside depends on what is on disk, and later items must see
// it as a one-by-one run would.
class UnzipRun {
 public:
  UnzipRun(const std::string& archive,
           const std::string& target,
           const UnzipOptions& options)
      : archive_path_(archive),
        target_(target),
        options_(options),
        root_(target),
        mask_(platform::FileCreationMask()),
        pool_([this](UnzipItemWriter& writer,
                     UnzipTask& task) { RunItem(writer, task); },
              [this] {
                return std::make_unique<UnzipItemWriter>(
                    root_.Share(), mapping_, mask_, options_.replaceByRename,
                    [this] { return StopAsked(); });
              },
              [this] { return StopAsked(); }) {
    if (options_.streamed != nullptr)
      streamed_ = std::make_unique<UnzipStreamedItems>(*options_.streamed);
  }

  // Open, count, extract, check, close; whatever the outcome, nothing the
  // stream wrote stays unless an item took it over.
  bool Extract() {
    bool result = ExtractAll();
    DiscardStreamed();
    return result;
  }

  // For a run that cannot even begin.
  void DiscardStreamed() {
    if (streamed_)
      streamed_->RemoveLeftovers(root_);
  }

 private:
  bool ExtractAll() {
    // Opening the root first tells an unusable target from damaged items.
    if (!root_.CreateFolders("") || archive_.Open(archive_path_) != ZipOk ||
        !(mapping_ = platform::FileMapping::OpenForReading(archive_path_))
             .IsOpen()) {
      ErrorReport("Unzip(): Could not open zip archive \"%s\"",
                  archive_path_.c_str());
      return false;
    }
    ZipItemInfo info;
    archive_.GetItem(-1, &info);
    int32_t count = info.index;
    total_ = SumSizes(count);
    layout_ = std::make_unique<ZipLayoutCheck>(
        mapping_.data(), static_cast<int64_t>(mapping_.size()),
        archive_.DirectoryPosition());
    pool_.Start(static_cast<size_t>(count));
    bool directory_failed = !Dispatch(count);
    pool_.Stop();
    if (!StopAsked() && !disagrees_ && !directory_failed)
      disagrees_ = !AllStreamedListed() || !LaidOutAsListed();
    archive_.Close();
    mapping_.Close();
    if (StopAsked()) {
      PrintReport("Unzip(): Stopped");
      return false;
    }
    if (disagrees_)
      return false;
    if (directory_failed)
      ErrorReport(
          "Unzip( %s ): Could not retrieve next zip item; archive is "
          "possibly corrupted",
          archive_path_.c_str());
    if (succeeded_ == count)
      return true;
    ErrorReport(
        "Unzip(): Number of successful items (%i) does not match expected "
        "number (%i)",
        succeeded_, count);
    return false;
  }

  bool StopAsked() {
    if (options_.stop != nullptr && options_.stop->load())
      stopped_ = true;
    return stopped_;
  }

  int64_t SumSizes(int32_t count) {
    int64_t total = 0;
    UnzipTask task;
    for (int32_t i = 0; i < count && archive_.GetItem(i, &task.info) == ZipOk;
         ++i)
      total += task.size();
    return total;
  }

  // Reads the directory and keeps the workers fed until every item is
  // reported or the run is stopped. False when a directory record could
  // not be read (the items before it are reported).
  bool Dispatch(int32_t count) {
    int32_t next = 0;
    bool directory_ok = true;
    while (!StopAsked()) {
      ReportFinished();
      if (StopAsked())
        break;
      if (next >= count || !directory_ok) {
        if (pool_.empty())
          break;
        pool_.WaitFor(Wake::kHead);
        continue;
      }
      while (pool_.HasRoom() && next < count && !StopAsked()) {
        std::unique_ptr<UnzipTask> task = Prepare(next);
        if (!task) {
          directory_ok = false;
          break;
        }
        ++next;
        if (task->kind == UnzipItemKind::kLink || Conflicts(*task)) {
          pool_.Hand();
          pool_.WaitFor(Wake::kAllDone);
          ReportFinished();
          if (StopAsked())
            break;
        }
        if (task->kind == UnzipItemKind::kLink) {
          if (streamed_)
            streamed_->Drop(root_, task->streamed);
          task->code = ExtractLink(task->info.index, task->relative);
          task->done = true;
        }
        Claim(*task, +1);
        pool_.Add(std::move(task));
      }
      pool_.Hand();
      pool_.WaitFor(Wake::kRefill);
    }
    // Stopped, or everything is reported: no item may still be running.
    pool_.AbandonQueued();
    pool_.WaitFor(Wake::kAllDone);
    ReportFinished();
    return directory_ok;
  }

  // Reads item `index` from the directory; null when its record cannot be
  // read. Items that need no worker are finished here.
  std::unique_ptr<UnzipTask> Prepare(int32_t index) {
    auto task = std::make_unique<UnzipTask>();
    if (archive_.GetItem(index, &task->info) != ZipOk)
      return nullptr;
    const ZipItemInfo& info = task->info;
    if (info.name_truncated || !NormalizeZipName(info.name, &task->relative)) {
      task->done = true;
    } else if (IsZipLinkItem(info)) {
      task->kind = UnzipItemKind::kLink;
    } else if (IsZipFolderItem(info)) {
      task->kind = UnzipItemKind::kFolder;
      if (task->relative.empty()) {
        task->code = ZipOk;
        task->done = true;
      }
    } else {
      task->kind = UnzipItemKind::kFile;
      task->located = archive_.LocateItem(index, &task->data) == ZipOk;
    }
    // Every item is held to its local header, whatever becomes of it.
    ZipItemData data = task->data;
    const bool located =
        task->located || archive_.LocateItem(index, &data) == ZipOk;
    const int64_t header = archive_.LocalHeaderPosition(index);
    const char* why = nullptr;
    if (located && !layout_->Add(header, data))
      why = "is listed twice";
    else if (streamed_)
      why = streamed_->Match(header, info, located ? &data : nullptr,
                             &task->streamed);
    if (why != nullptr) {
      ErrorReport("Unzip(): Item %s in the central directory of %s %s",
                  info.name, archive_path_.c_str(), why);
      disagrees_ = true;
      return nullptr;
    }
    return task;
  }

  // Every streamed item must be listed: a local item that the directory
  // leaves out is data nobody meant to install.
  bool AllStreamedListed() {
    const ZipStreamedItem* unlisted =
        streamed_ ? streamed_->FirstUnlisted() : nullptr;
    if (unlisted == nullptr)
      return true;
    ErrorReport("Unzip(): Item %s of %s is not listed in its central directory",
                unlisted->name.c_str(), archive_path_.c_str());
    return false;
  }

  // Whether the items lie in the archive's bytes as a reader of the local
  // headers finds them (support/zip_layout_check.h); checked for every
  // archive, streamed or not, so that how far the stream got before the
  // transfer ended cannot change the outcome.
  bool LaidOutAsListed() {
    std::string why;
    if (layout_->Check(&why))
      return true;
    ErrorReport("Unzip(): %s %s", archive_path_.c_str(), why.c_str());
    return false;
  }

  // Whether `task` only makes sure a folder is there, which the items
  // inside it do as well. A folder item that replaces what the stream
  // wrote under its name removes that first: until then its name is a
  // file, and the items inside it must wait.
  static bool OnlyMakesAFolder(const UnzipTask& task) {
    return task.kind == UnzipItemKind::kFolder && task.streamed < 0;
  }

  // True when `task` would touch what an item still in the window touches:
  // the same name, a file where the other needs a folder, or the reverse.
  // A folder item and the items inside it may run together.
  bool Conflicts(const UnzipTask& task) const {
    if (task.kind == UnzipItemKind::kRefused || task.relative.empty())
      return false;
    if (names_.count(task.relative) ||
        (!OnlyMakesAFolder(task) && folders_.count(task.relative)))
      return true;
    for (const std::string& folder : AncestorsOf(task.relative)) {
      if (files_.count(folder))
        return true;
    }
    return false;
  }

  // Adds (+1) or removes (-1) what `task` touches to what the window holds.
  void Claim(const UnzipTask& task, int step) {
    if (task.kind == UnzipItemKind::kRefused || task.relative.empty())
      return;
    auto count = [step](std::unordered_map<std::string, int>* map,
                        const std::string& key) {
      if (((*map)[key] += step) == 0)
        map->erase(key);
    };
    count(&names_, task.relative);
    if (!OnlyMakesAFolder(task))
      count(&files_, task.relative);
    for (const std::string& folder : AncestorsOf(task.relative))
      count(&folders_, folder);
  }

  // Runs on whichever thread took the item.
  void RunItem(UnzipItemWriter& writer, UnzipTask& task) {
    if (StopAsked()) {
      task.stopped = true;
      return;
    }
    if (!writer.usable())
      return;  // the folder could not be opened: the item fails
    WriteItem(writer, task);
    task.systemError = writer.TakeSystemError();
  }

  void WriteItem(UnzipItemWriter& writer, UnzipTask& task) {
    if (task.kind == UnzipItemKind::kFolder) {
      if (streamed_)
        streamed_->Drop(writer.root(), task.streamed);
      task.code = writer.WriteFolder(task.info, task.relative);
    } else if (task.streamed >= 0) {
      task.code = writer.AdoptFile(task.info, task.relative,
                                   streamed_->WrittenAt(task.streamed));
      if (task.code == ZipOk)
        streamed_->Adopt(task.streamed);
    } else {
      // Items of one name never run at the same time, so nothing else
      // touches the name meanwhile.
      if (streamed_)
        streamed_->MoveAside(writer.root(), task.relative);
      task.code = writer.WriteFile(task);
    }
  }

  // Reports the finished items at the head of the window, in order.
  void ReportFinished() {
    for (const std::unique_ptr<UnzipTask>& task : pool_.TakeFinished()) {
      Claim(*task, -1);
      // After a stop, what was written whole is still listed, but nothing
      // more is reported.
      bool written = task->code == ZipOk && !task->stopped;
      if (StopAsked()) {
        if (written)
          NoteExtracted(*task);
        continue;
      }
      if (task->stopped)
        continue;
      if (written) {
        NoteExtracted(*task);
        ++succeeded_;
      } else {
        std::string line = "Unzip error " + std::to_string(task->code) +
                           " while unzipping " + target_ + "/" +
                           task->info.name + " in archive " + archive_path_;
        if (task->systemError != 0) {
          line += ": " + platform::SystemMessage(task->systemError);
          if (options_.systemError != nullptr && *options_.systemError == 0)
            *options_.systemError = task->systemError;
        }
        ErrorReport("%s\n", line.c_str());
      }
      done_ += task->size();
      if (options_.progress)
        options_.progress(Clamp32(done_), Clamp32(total_),
                          task->info.uncompressed_size,
                          task->info.compressed_size);
    }
  }

  void NoteExtracted(const UnzipTask& task) {
    if (options_.extracted != nullptr && !task.relative.empty())
      options_.extracted->push_back(task.relative);
    if (streamed_ && task.kind == UnzipItemKind::kFolder)
      streamed_->NoteFolderItem(task.relative);
  }

  // Runs on the calling thread with nothing else running: see the class.
  int32_t ExtractLink(int32_t index, const std::string& relative) {
    std::string target;
    bool too_long = false;
    int32_t code =
        archive_.ReadItem(index, [&](const unsigned char* data, size_t size) {
          too_long = target.size() + size > kMaxLinkTarget;
          if (!too_long)
            target.append(reinterpret_cast<const char*>(data), size);
          return !too_long;
        });
    if (too_long || (code == ZipOk && !root_.LinkStaysInside(relative, target)))
      return ZipFileError;
    if (code != ZipOk)
      return code;
    std::string folder = ParentFolderText(relative);
    if (!folder.empty())
      root_.CreateFolders(folder);
    return root_.CreateLink(relative, target) ? ZipOk : ZipFileError;
  }

  std::string archive_path_;
  std::string target_;
  const UnzipOptions& options_;
  platform::RootFolder root_;
  uint32_t mask_;
  ZipArchive archive_;
  platform::FileMapping mapping_;
  int64_t total_ = 0;
  // Reported so far; the calling thread's own.
  int64_t done_ = 0;
  int32_t succeeded_ = 0;
  std::unique_ptr<ZipLayoutCheck> layout_;
  // Null without a stream.
  std::unique_ptr<UnzipStreamedItems> streamed_;
  // The directory and the local headers disagree.
  bool disagrees_ = false;
  // What the items in the window touch: their names, the names of those
  // that are no folder, and the folders they lie in.
  std::unordered_map<std::string, int> names_;
  std::unordered_map<std::string, int> files_;
  std::unordered_map<std::string, int> folders_;
  // Once true, stays true; any thread may set it.
  std::atomic<bool> stopped_{false};
  // Last: its workers use everything above until it is gone.
  UnzipWorkerPool pool_;
};

}  // namespace

bool Unzip(const std::string& archivePath,
           const std::string& targetFolder,
           const UnzipOptions& options) {
  PrintReport("%s", ("Unzip: " + archivePath + " TO " + targetFolder).c_str());
  if (options.systemError != nullptr)
    *options.systemError = 0;
  if (!IsExistingFolder(targetFolder)) {
    ErrorReport("Unzip target does not exist!");
    return false;
  }
  if (archivePath.empty()) {
    ErrorReport("Unzip(): Filename to unzip is empty");
    UnzipRun(archivePath, targetFolder, options).DiscardStreamed();
    return false;
  }
  bool result = false;
  {
    UnzipRun run(archivePath, targetFolder, options);
    result = run.Extract();
  }
  if (options.deleteArchive)
    RemoveFile(archivePath);
  return result;
}

bool Unzip(std::string archivePath,
           std::string targetFolder,
           bool deleteArchive,
           UnzipProgress progress) {
  UnzipOptions options;
  options.deleteArchive = deleteArchive;
  options.progress = std::move(progress);
  return Unzip(archivePath, targetFolder, options);
}

int64_t ZipUncompressedTotal(const std::string& archivePath) {
  ZipArchive archive;
  if (archivePath.empty() || archive.Open(archivePath) != ZipOk)
    return -1;
  return archive.UncompressedTotal();
}

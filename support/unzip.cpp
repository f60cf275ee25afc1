#include "support/unzip.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/file_handle.h"
#include "platform/file_mapping.h"
#include "platform/file_system.h"
#include "platform/root_folder.h"
#include "support/file_paths.h"
#include "support/report.h"
#include "support/zip_archive.h"
#include "support/zip_item_reader.h"
#include "support/zip_layout_check.h"
#include "support/zip_source.h"

namespace {

constexpr uint32_t kTypeMask = 0170000;
constexpr uint32_t kTypeFolder = 0040000;
constexpr uint32_t kTypeFile = 0100000;
constexpr uint32_t kAllWrite = 0222;
constexpr uint32_t kOwnerWrite = 0200;
constexpr uint32_t kOwnerAll = 0700;
// A link's content longer than this cannot be a path the system accepts.
constexpr size_t kMaxLinkTarget = 4095;
// Items read from the directory but not yet reported. Bounds the memory a
// run holds however many items the archive has, and how far the workers
// may run ahead of an item that takes long.
constexpr size_t kWindow = 1024;
// The calling thread tops the queue up when fewer items than this wait:
// it wakes once per few hundred small items, not once per item.
constexpr size_t kLowWater = 256;
// A worker gives back the pages of the archive mapping it has read once
// they add up to this much, so resident memory stays small.
constexpr int64_t kReleaseSpan = 4 << 20;
// A worker takes up to this many neighbouring items at once, as long as
// they hold no more than kRunBytes together (one larger item goes alone).
constexpr size_t kRunItems = 32;
constexpr int64_t kRunBytes = 512 << 10;
// How often a waiting calling thread looks at the stop flag by itself.
constexpr std::chrono::milliseconds kStopPoll{20};

// Sizes are summed wide and handed on clamped to what the callback takes.
int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(
      std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

int64_t ItemSize(const ZipItemInfo& info) {
  return static_cast<uint32_t>(info.uncompressed_size);
}

// Every folder that `relative` lies in, outermost first.
std::vector<std::string> AncestorsOf(const std::string& relative) {
  std::vector<std::string> ancestors;
  for (size_t slash = relative.find('/'); slash != std::string::npos;
       slash = relative.find('/', slash + 1))
    ancestors.push_back(relative.substr(0, slash));
  return ancestors;
}

enum class ItemKind { kRefused, kFolder, kFile, kLink };

// One item on its way from the directory to its report.
struct Task {
  ZipItemInfo info;
  ZipItemData data;
  bool located = false;
  std::string relative;
  ItemKind kind = ItemKind::kRefused;
  // Set by whoever extracted the item, before `done`.
  int32_t code = ZipFileError;
  // The item was abandoned, or not begun, because the run was stopped.
  bool stopped = false;
  // Its index among the streamed items, or -1 when it was not streamed.
  int32_t streamed = -1;
  // Guarded by the run's mutex.
  bool done = false;
};

// What one extracting thread owns.
struct Worker {
  std::unique_ptr<platform::RootFolder> root;
  ZipItemReader reader;
  // The stretch of the archive mapping read but not yet given back.
  int64_t read_from = 0;
  int64_t read_to = 0;
};

// The calling thread reads the directory, hands items to one worker per
// core and reports every item in archive order, so reports, progress and
// the `extracted` list read as if the items had been done one by one.
// Items that could disturb each other on disk (the same name, or a file
// where another item needs a folder) never run at the same time, and a
// link item waits until everything before it is on disk and runs alone:
// whether a link stays inside depends on what is on disk, and later items
// must see it as a one-by-one run would.
class UnzipRun {
 public:
  UnzipRun(const std::string& archive,
           const std::string& target,
           const UnzipOptions& options)
      : archive_path_(archive),
        target_(target),
        options_(options),
        root_(target),
        mask_(platform::FileCreationMask()) {}

  ~UnzipRun() { StopWorkers(); }

  // Open, count, extract, check, close; whatever the outcome, nothing the
  // stream wrote stays unless an item took it over.
  bool Extract() {
    if (options_.streamed != nullptr)
      IndexStreamed();
    bool result = ExtractAll();
    RemoveStreamedLeftovers();
    return result;
  }

  // For a run that cannot even begin.
  void DiscardStreamed() {
    if (options_.streamed != nullptr)
      IndexStreamed();
    RemoveStreamedLeftovers();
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
    StartWorkers(count);
    bool directory_failed = !Dispatch(count);
    StopWorkers();
    if (!StopAsked() && !disagrees_ && !directory_failed)
      disagrees_ = (options_.streamed != nullptr && !AllStreamedListed()) ||
                   !LaidOutAsListed();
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

  // When the calling thread wants to be woken.
  enum class Wake { kNever, kRefill, kHead, kAllDone };

  bool StopAsked() {
    if (options_.stop != nullptr && options_.stop->load())
      stopped_ = true;
    return stopped_;
  }

  int64_t SumSizes(int32_t count) {
    int64_t total = 0;
    ZipItemInfo info;
    for (int32_t i = 0; i < count && archive_.GetItem(i, &info) == ZipOk; ++i)
      total += ItemSize(info);
    return total;
  }

  void StartWorkers(int32_t count) {
    unsigned wanted = std::max(1u, std::thread::hardware_concurrency());
    wanted = std::min<unsigned>(wanted, static_cast<unsigned>(count));
    for (unsigned i = 0; i < wanted; ++i) {
      auto worker = std::make_unique<Worker>();
      worker->root = root_.Share();
      if (!worker->root)
        break;
      workers_.push_back(std::move(worker));
    }
    // Fixed before any worker runs; the workers read it.
    worker_count_ = std::max<size_t>(1, workers_.size());
    for (const std::unique_ptr<Worker>& worker : workers_) {
      try {
        threads_.emplace_back(&UnzipRun::WorkerLoop, this, worker.get());
      } catch (const std::system_error&) {
        break;  // fewer workers, or the calling thread does the work
      }
    }
  }

  void StopWorkers() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    work_ready_.notify_all();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

  // Reads the directory and keeps the workers fed until every item is
  // reported or the run is stopped. False when a directory record could
  // not be read (the items before it are reported).
  bool Dispatch(int32_t count) {
    int32_t next = 0;
    bool directory_ok = true;
    std::vector<Task*> batch;
    while (!StopAsked()) {
      ReportFinished();
      if (StopAsked())
        break;
      if (next >= count || !directory_ok) {
        if (window_.empty())
          break;
        WaitFor(Wake::kHead);
        continue;
      }
      while (window_.size() < kWindow && next < count && !StopAsked()) {
        std::unique_ptr<Task> task = Prepare(next);
        if (!task) {
          directory_ok = false;
          break;
        }
        ++next;
        if (task->kind == ItemKind::kLink || Conflicts(*task)) {
          Hand(&batch);
          WaitFor(Wake::kAllDone);
          ReportFinished();
          if (StopAsked())
            break;
        }
        if (task->kind == ItemKind::kLink) {
          DropStreamed(root_, *task);
          task->code = ExtractLink(task->info.index, task->relative);
          task->done = true;
        }
        if (!task->done)
          batch.push_back(task.get());
        Claim(*task, +1);
        std::lock_guard<std::mutex> lock(mutex_);
        window_.push_back(std::move(task));
      }
      Hand(&batch);
      WaitFor(Wake::kRefill);
    }
    // Stopped, or everything is reported: no item may still be running.
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (Task* task : ready_) {
        task->stopped = true;
        task->done = true;
      }
      ready_.clear();
    }
    WaitFor(Wake::kAllDone);
    ReportFinished();
    return directory_ok;
  }

  // Reads item `index` from the directory; null when its record cannot be
  // read. Items that need no worker are finished here.
  std::unique_ptr<Task> Prepare(int32_t index) {
    auto task = std::make_unique<Task>();
    if (archive_.GetItem(index, &task->info) != ZipOk)
      return nullptr;
    const ZipItemInfo& info = task->info;
    if (info.name_truncated || !NormalizeZipName(info.name, &task->relative)) {
      task->done = true;
    } else if (IsZipLinkItem(info)) {
      task->kind = ItemKind::kLink;
    } else if (IsZipFolderItem(info)) {
      task->kind = ItemKind::kFolder;
      if (task->relative.empty()) {
        task->code = ZipOk;
        task->done = true;
      }
    } else {
      task->kind = ItemKind::kFile;
      task->located = archive_.LocateItem(index, &task->data) == ZipOk;
    }
    if (!TakeLayout(index, *task) ||
        (options_.streamed != nullptr && !MatchStreamed(index, task.get()))) {
      disagrees_ = true;
      return nullptr;
    }
    return task;
  }

  // Notes where item `index` lies, for LaidOutAsListed. False, reported,
  // when an item before it has the same local header. An item whose data
  // cannot be located fails by itself.
  bool TakeLayout(int32_t index, const Task& task) {
    ZipItemData data = task.data;
    if (!task.located && archive_.LocateItem(index, &data) != ZipOk)
      return true;
    if (layout_->Add(archive_.LocalHeaderPosition(index), data))
      return true;
    ErrorReport("Unzip(): Item %s in the central directory of %s %s",
                task.info.name, archive_path_.c_str(), "is listed twice");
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

  void IndexStreamed() {
    const std::vector<ZipStreamedItem>& items = options_.streamed->items;
    for (size_t i = 0; i < items.size(); ++i)
      streamed_at_.emplace(items[i].header_position, i);
    claimed_.assign(items.size(), 0);
    adopted_.assign(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
      written_.push_back(items[i].written);
      if (!items[i].written.empty() && items[i].written == items[i].relative)
        in_place_.emplace(items[i].relative, i);
    }
  }

  // Ties item `index` of the central directory to the streamed item at its
  // local header. False, reported, when the archive says two things: the
  // stream read every local header before its end, so an item listed there
  // must be one it read, and read as the directory describes it.
  bool MatchStreamed(int32_t index, Task* task) {
    const ZipStreamResult& streamed = *options_.streamed;
    const int64_t header = archive_.LocalHeaderPosition(index);
    if (header >= streamed.end)
      return true;  // beyond the stream: unpacked as usual
    const char* why = nullptr;
    auto found = streamed_at_.find(header);
    // A file item's local header was checked and located already.
    ZipItemData data = task->data;
    if (header < 0 || found == streamed_at_.end()) {
      why = "has no local header of its own";
    } else {
      const ZipStreamedItem& item = streamed.items[found->second];
      if (claimed_[found->second])
        why = "is listed twice";
      else if (task->info.name_truncated || item.name != task->info.name)
        why = "has another name in its local header";
      else if ((!task->located && archive_.LocateItem(index, &data) != ZipOk) ||
               data.method != item.method || data.crc != item.crc ||
               data.compressed_size != item.compressed_size ||
               data.uncompressed_size != item.uncompressed_size)
        why = "does not match its local header";
    }
    if (why != nullptr) {
      ErrorReport("Unzip(): Item %s in the central directory of %s %s",
                  task->info.name, archive_path_.c_str(), why);
      return false;
    }
    claimed_[found->second] = 1;
    task->streamed = static_cast<int32_t>(found->second);
    return true;
  }

  // Every streamed item must be listed: a local item that the directory
  // leaves out is data nobody meant to install.
  bool AllStreamedListed() {
    const std::vector<ZipStreamedItem>& items = options_.streamed->items;
    for (size_t i = 0; i < items.size(); ++i) {
      if (claimed_[i])
        continue;
      ErrorReport(
          "Unzip(): Item %s of %s is not listed in its central directory",
          items[i].name.c_str(), archive_path_.c_str());
      return false;
    }
    return true;
  }

  // What the stream wrote and no item took over is no item's content:
  // its files, then the folders it made, deepest first, that are no folder
  // item and hold nothing any more.
  void RemoveStreamedLeftovers() {
    if (options_.streamed == nullptr)
      return;
    const std::vector<ZipStreamedItem>& items = options_.streamed->items;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!adopted_[i] && !written_[i].empty())
        root_.RemoveFile(written_[i]);
    }
    const std::vector<std::string>& folders = options_.streamed->folders;
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
      if (!folder_items_.count(*folder))
        root_.RemoveEmptyFolder(*folder);
    }
  }

  // A file item unpacked as usual goes where the stream may have put
  // another item of its name in place; when the directory lists that one
  // later, its file moves aside first, to take the name when its turn
  // comes, as it would have without a stream. Items of one name never run
  // at the same time, so nothing else touches the name meanwhile.
  void MoveStreamedAside(platform::RootFolder& root, const Task& task) {
    if (options_.streamed == nullptr || task.kind != ItemKind::kFile)
      return;
    auto found = in_place_.find(task.relative);
    if (found == in_place_.end() || adopted_[found->second] ||
        written_[found->second] != task.relative)
      return;
    std::string aside;
    platform::FileHandle placeholder =
        root.CreateTemporaryFile(task.relative, 0600, &aside);
    if (!placeholder.IsOpen())
      return;  // the item then writes over it, and the later one fails
    placeholder.Close();
    if (root.Replace(task.relative, aside))
      written_[found->second] = aside;
    else
      root.RemoveFile(aside);
  }

  // A folder or link item takes the place of whatever the stream wrote
  // under its name.
  void DropStreamed(platform::RootFolder& root, const Task& task) {
    if (task.streamed < 0)
      return;
    const std::string& written = written_[static_cast<size_t>(task.streamed)];
    if (written.empty() || root.RemoveFile(written))
      adopted_[static_cast<size_t>(task.streamed)] = 1;
  }

  // True when `task` would touch what an item still in the window touches:
  // the same name, a file where the other needs a folder, or the reverse.
  // A folder item and the items inside it may run together.
  bool Conflicts(const Task& task) const {
    if (task.kind == ItemKind::kRefused || task.relative.empty())
      return false;
    if (names_.count(task.relative) ||
        (task.kind != ItemKind::kFolder && folders_.count(task.relative)))
      return true;
    for (const std::string& folder : AncestorsOf(task.relative)) {
      if (files_.count(folder))
        return true;
    }
    return false;
  }

  // Adds (+1) or removes (-1) what `task` touches to what the window holds.
  void Claim(const Task& task, int step) {
    if (task.kind == ItemKind::kRefused || task.relative.empty())
      return;
    auto count = [step](std::unordered_map<std::string, int>* map,
                        const std::string& key) {
      if (((*map)[key] += step) == 0)
        map->erase(key);
    };
    count(&names_, task.relative);
    if (task.kind != ItemKind::kFolder)
      count(&files_, task.relative);
    for (const std::string& folder : AncestorsOf(task.relative))
      count(&folders_, folder);
  }

  // Queues the items of `batch` for the workers.
  void Hand(std::vector<Task*>* batch) {
    if (batch->empty())
      return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ready_.insert(ready_.end(), batch->begin(), batch->end());
    }
    batch->clear();
    work_ready_.notify_all();
  }

  // Under the lock: whether the calling thread has something to do.
  bool Woken() const {
    bool all_done = ready_.empty() && running_ == 0;
    switch (wake_) {
      case Wake::kNever:
        return false;
      case Wake::kAllDone:
        // Also after a stop: nothing may still be writing when the run
        // ends, and the workers give up their items within a chunk.
        return all_done;
      case Wake::kHead:
        // The last items: each is reported as soon as it can be.
        return all_done || stopped_ ||
               (options_.stop != nullptr && options_.stop->load()) ||
               window_.front()->done;
      case Wake::kRefill:
        // Room to refill, finished items to report to make room, or a stop.
        return all_done || stopped_ ||
               (options_.stop != nullptr && options_.stop->load()) ||
               (ready_.size() < kLowWater &&
                (window_.size() < kWindow || window_.front()->done));
    }
    return false;
  }

  void WaitFor(Wake wake) {
    if (threads_.empty()) {
      RunHere();
      return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_ = wake;
    while (!Woken())
      finished_.wait_for(lock, kStopPoll);
    wake_ = Wake::kNever;
  }

  // Without workers the calling thread extracts what is queued itself.
  void RunHere() {
    if (!own_) {
      own_ = std::make_unique<Worker>();
      own_->root = root_.Share();
    }
    while (true) {
      Task* task = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ready_.empty())
          return;
        task = ready_.front();
        ready_.pop_front();
      }
      Run(own_.get(), task);
      std::lock_guard<std::mutex> lock(mutex_);
      task->done = true;
    }
  }

  // Takes a run of neighbouring items at a time: they mostly share a
  // folder, so the workers keep out of each other's folders (creating files
  // in one folder is serialised by the system) and take the lock less.
  void WorkerLoop(Worker* worker) {
    std::vector<Task*> taken;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      work_ready_.wait(lock, [this] { return quit_ || !ready_.empty(); });
      if (ready_.empty())
        return;
      int64_t bytes = 0;
      // Leave some for the other workers when little is queued.
      size_t share = std::max<size_t>(1, ready_.size() / worker_count_);
      while (!ready_.empty() && taken.size() < std::min(kRunItems, share) &&
             (taken.empty() ||
              bytes + ItemSize(ready_.front()->info) <= kRunBytes)) {
        bytes += ItemSize(ready_.front()->info);
        taken.push_back(ready_.front());
        ready_.pop_front();
      }
      running_ += static_cast<int>(taken.size());
      lock.unlock();
      for (Task* task : taken)
        Run(worker, task);
      lock.lock();
      for (Task* task : taken)
        task->done = true;
      running_ -= static_cast<int>(taken.size());
      taken.clear();
      if (wake_ != Wake::kNever && Woken())
        finished_.notify_one();
    }
  }

  void Run(Worker* worker, Task* task) {
    if (StopAsked()) {
      task->stopped = true;
      return;
    }
    if (worker->root == nullptr)
      return;  // the folder could not be opened: the item fails
    if (task->kind == ItemKind::kFolder) {
      DropStreamed(*worker->root, *task);
      task->code = ExtractFolder(*worker->root, task->info, task->relative);
    } else if (task->streamed >= 0) {
      task->code = AdoptFile(*worker->root, *task);
    } else {
      MoveStreamedAside(*worker->root, *task);
      task->code = ExtractFile(worker, *task);
    }
  }

  // Reports the finished items at the head of the window, in order.
  void ReportFinished() {
    std::vector<std::unique_ptr<Task>> finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (!window_.empty() && window_.front()->done) {
        finished.push_back(std::move(window_.front()));
        window_.pop_front();
      }
    }
    for (const std::unique_ptr<Task>& task : finished) {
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
                           task->info.name + " in archive " + archive_path_ +
                           "\n";
        ErrorReport("%s", line.c_str());
      }
      done_ += ItemSize(task->info);
      if (options_.progress)
        options_.progress(Clamp32(done_), Clamp32(total_),
                          task->info.uncompressed_size,
                          task->info.compressed_size);
    }
  }

  void NoteExtracted(const Task& task) {
    if (options_.extracted != nullptr && !task.relative.empty())
      options_.extracted->push_back(task.relative);
    if (options_.streamed != nullptr && task.kind == ItemKind::kFolder)
      folder_items_.insert(task.relative);
  }

  // Stored bits less the umask, and always usable by the owner, so that
  // the items below it can be written and a later run can replace them.
  int32_t ExtractFolder(platform::RootFolder& root,
                        const ZipItemInfo& info,
                        const std::string& relative) {
    if (!root.CreateFolders(relative))
      return ZipFileError;
    uint32_t mode = 0;
    if (info.unix_mode != 0)
      root.SetMode(relative, (info.unix_mode & 0777 & ~mask_) | kOwnerAll);
    else if (root.GetMode(relative, &mode))
      root.SetMode(relative, (mode & 0777) | kOwnerWrite);
    return ZipOk;
  }

  // The bits a file item ends with: see the header. The read-only
  // attribute only means something for Unix items, where it stands for a
  // missing owner-write bit; for the others every writer sets it.
  uint32_t FileMode(const ZipItemInfo& info, const uint32_t* existing) const {
    uint32_t mode = 0;
    if (info.unix_mode != 0) {
      mode = info.unix_mode & 0777 & ~mask_;
      if (info.attributes & platform::kAttributeReadOnly)
        mode &= ~kAllWrite;
    } else {
      mode = existing != nullptr ? *existing & 0777 : 0666 & ~mask_;
    }
    return mode | kOwnerWrite;
  }

  int32_t ExtractFile(Worker* worker, Task& task) {
    platform::RootFolder& root = *worker->root;
    const ZipItemInfo& info = task.info;
    const std::string& relative = task.relative;
    std::string folder = ParentFolderText(relative);
    if (!folder.empty())
      root.CreateFolders(folder);  // a failure shows when creating the file

    // The name the data goes to until it is complete.
    std::string written = relative;
    platform::FileHandle out;
    uint32_t mode = FileMode(info, nullptr);
    bool existed = true;
    // Files made new get their bits less the umask; others are given them.
    bool give_bits = false;
    // Into a fresh folder, nearly every file is new: created with its bits
    // at once, it needs no look at what was there.
    if (!options_.replaceByRename)
      out = root.CreateNewFile(relative, mode, &existed);
    if (existed) {
      uint32_t existing = 0;
      bool exists = root.GetMode(relative, &existing);
      if (exists && (existing & kTypeMask) == kTypeFolder)
        return ZipFileError;
      bool regular = exists && (existing & kTypeMask) == kTypeFile;
      mode = FileMode(info, regular ? &existing : nullptr);
      if (options_.replaceByRename) {
        out = root.CreateTemporaryFile(relative, mode, &written);
      } else {
        // The archive itself, lying in the target under an item's name:
        // cutting it short would pull the data from under the workers.
        if (regular && root.IsMappedFile(relative, mapping_))
          return ZipFileError;
        if (regular && !(existing & kOwnerWrite))
          root.MakeWritable(relative);  // so that it can be opened for writing
        out = root.CreateFile(relative);
        give_bits = true;
      }
    }
    if (!out.IsOpen())
      return ZipFileError;
    if (give_bits || (mode & mask_) != 0)
      out.SetPermissions(platform::kAttributeNormal, mode);

    int32_t code = task.located ? Copy(worker, task.data, &out, &task.stopped)
                                : ZipWriteError;
    if (code == ZipOk)
      out.SetTimes(info.creation_time, info.access_time,
                   info.modification_time);
    if (!out.Close() && code == ZipOk)
      code = ZipWriteError;
    if (code == ZipOk && written != relative &&
        !root.Replace(written, relative))
      code = ZipFileError;
    // What was written is not the item's content, or not complete.
    if (code != ZipOk || task.stopped)
      root.RemoveFile(written);
    return code;
  }

  // Gives a streamed file what ExtractFile gives the file it writes: its
  // name (the stream may have used a temporary one), bits and times, under
  // the same rules about what may be there already.
  int32_t AdoptFile(platform::RootFolder& root, const Task& task) {
    const ZipItemInfo& info = task.info;
    const std::string& relative = task.relative;
    const size_t index = static_cast<size_t>(task.streamed);
    const std::string& written = written_[index];
    uint32_t mode = FileMode(info, nullptr);
    if (written != relative) {
      uint32_t existing = 0;
      bool exists = root.GetMode(relative, &existing);
      bool regular = exists && (existing & kTypeMask) == kTypeFile;
      if ((exists && (existing & kTypeMask) == kTypeFolder) ||
          (!options_.replaceByRename &&
           (exists && (!regular || root.IsMappedFile(relative, mapping_)))))
        return ZipFileError;  // the stream's file goes with the leftovers
      mode = FileMode(info, regular ? &existing : nullptr);
    }
    if (!root.SetMode(written, mode) ||
        !root.SetTimes(written, info.creation_time, info.access_time,
                       info.modification_time) ||
        (written != relative && !root.Replace(written, relative)))
      return ZipFileError;
    adopted_[index] = 1;
    return ZipOk;
  }

  // Writes the item's data, taken from the mapping of the archive, to
  // `out`, looking at the stop flag before every chunk.
  int32_t Copy(Worker* worker,
               const ZipItemData& data,
               platform::FileHandle* out,
               bool* stopped) {
    int64_t size = static_cast<int64_t>(mapping_.size());
    int64_t start = std::min(data.position, size);
    // Reading jumps elsewhere: give back what was read so far first.
    if (start < worker->read_from || start > worker->read_to + kReleaseSpan) {
      Release(worker);
      worker->read_from = worker->read_to = start;
    }
    ZipItemReader& reader = worker->reader;
    reader.Begin(mapping_.data() + start, static_cast<size_t>(size - start),
                 data);
    const unsigned char* chunk = nullptr;
    int n = 0;
    bool failed = false;
    while ((n = reader.Next(&chunk)) > 0) {
      if (StopAsked()) {
        *stopped = true;
        break;
      }
      if (!out->Write(chunk, static_cast<size_t>(n))) {
        failed = true;
        break;
      }
      worker->read_to = std::max(worker->read_to, start + reader.consumed());
      if (worker->read_to - worker->read_from >= kReleaseSpan)
        Release(worker);
    }
    worker->read_to = std::max(worker->read_to, start + reader.consumed());
    // A CRC mismatch means the bytes written are not the item's.
    failed = reader.Close() != 0 || failed || n < 0 || *stopped;
    return failed ? ZipWriteError : ZipOk;
  }

  void Release(Worker* worker) {
    mapping_.Release(static_cast<size_t>(worker->read_from),
                     static_cast<size_t>(worker->read_to - worker->read_from));
    worker->read_from = worker->read_to;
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
  // The streamed items by the position of their local header, and which
  // of them an item of the directory claimed (calling thread) and took over
  // (the thread that ran the item; each slot written by one thread).
  std::unordered_map<int64_t, size_t> streamed_at_;
  std::unique_ptr<ZipLayoutCheck> layout_;
  // The folder items written, for telling them from what only the stream
  // made.
  std::unordered_set<std::string> folder_items_;
  std::vector<char> claimed_;
  std::vector<char> adopted_;
  // Where each streamed item's data lies now (it may move aside), and the
  // items the stream wrote under their own names, by name; an entry of
  // `written_` is changed only by the thread running an item of its name.
  std::vector<std::string> written_;
  std::unordered_map<std::string, size_t> in_place_;
  // The directory and the local headers disagree.
  bool disagrees_ = false;
  std::unordered_map<std::string, int> names_;
  std::unordered_map<std::string, int> files_;
  std::unordered_map<std::string, int> folders_;
  std::unique_ptr<Worker> own_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
  size_t worker_count_ = 1;
  // Once true, stays true; any thread may set it.
  std::atomic<bool> stopped_{false};

  // Guards everything below, and Task::done.
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable finished_;
  // Items read but not yet reported, in archive order.
  std::deque<std::unique_ptr<Task>> window_;
  // Items queued for the workers, in archive order.
  std::deque<Task*> ready_;
  int running_ = 0;
  Wake wake_ = Wake::kNever;
  bool quit_ = false;
};

}  // namespace

bool Unzip(const std::string& archivePath,
           const std::string& targetFolder,
           const UnzipOptions& options) {
  PrintReport("%s", ("Unzip: " + archivePath + " TO " + targetFolder).c_str());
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

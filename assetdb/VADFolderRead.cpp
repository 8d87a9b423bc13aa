#include "assetdb/VADFolderRead.h"

#include <cstring>

#include "assetdb/VADRecordConfig.h"
#include "cdp/PackageFiles.h"
#include "content/KUID.h"
#include "content/ResultsLog.h"
#include "platform/os/CrashFile.h"

using Vak::PString;
using Path = Vak::File::Path;

// The files of a folder whose config was read; what the packing has to say
// goes to `log`.
void PackRead(FolderRead& read, const PString& compression, ResultsLog& log) {
  // The config file just read is dropped from the files: when it is the
  // one there as written, it is not read again.
  const char* name = read.fromChump ? "config.chump" : "config.txt";
  const char* unread = read.configAsWritten && std::strcmp(read.configAsWritten, name) == 0 ? name : nullptr;
  const uint64_t lines = log.LineCount();
  read.files.MakeContainer();
  // Large files stay on disk until the extraction copies them.
  PackOptions large;
  large.stayOnDiskFrom = kStayOnDiskFrom;
  read.packed = PackFolderFiles(read.files, read.folder, PString(), log, compression, unread, large);
  read.quiet = log.LineCount() == lines;
}

// The config of the folder and, when it names an asset, its files.
void ReadFolder(FolderRead& read, const PString& compression, ResultsLog& log) {
  // A config that names no asset is no config: a record under a generated
  // KUID would never match it.
  read.named = FindConfig(read.folder, PString(), read.config, read.fromChump) && !read.config.IsNull() &&
               !read.config.GetChildKUID(PString("kuid"), KUID::Null()).IsNull();
  if (read.named) PackRead(read, compression, log);
}

// The folder walk, which gathers the asset folders in the order they are
// installed. `onPath` holds the folders from the start of the walk down to
// this one, so a link that leads back up is not followed.
void WalkTree(const Path& folder, std::vector<platform::FileId>& onPath, std::deque<FolderRead>& found) {
  // Either config makes the folder an asset. One there as written answers
  // at once; only without one is a name of another case looked for.
  for (const bool resolved : {false, true}) {
    for (const char* name : {"config.txt", "config.chump"}) {
      Path config = folder;
      if (config.AddPath(name) && (resolved ? platform::Exists(config) : platform::ExistsExactly(config))) {
        FolderRead& read = found.emplace_back();
        read.folder = folder;
        read.configAsWritten = resolved ? nullptr : name;
        return;
      }
    }
  }
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(folder, entries) != platform::Error::None) return;
  for (const platform::FolderEntry& entry : entries) {
    Path sub = folder;
    if (!sub.AddPath(entry.name.c_str())) continue;
    if (entry.info.isLink) {
      platform::FileInfo target;
      if (platform::Stat(sub, target) != platform::Error::None || !target.isFolder) continue;
    } else if (!entry.info.isFolder) {
      continue;
    }
    // The listing's status of the entry (its target's, for a link) tells it.
    platform::FileId id{entry.info.device, entry.info.inode};
    if (id.inode == 0 && platform::GetFileId(sub, id) != platform::Error::None) continue;
    bool loop = false;
    for (const platform::FileId& above : onPath) loop = loop || above == id;
    if (loop) continue;
    onPath.push_back(id);
    WalkTree(sub, onPath, found);
    onPath.pop_back();
  }
}

FolderReadAhead::FolderReadAhead(std::deque<FolderRead>& folders, const PString& compression)
    : folders_(folders), compression_(compression) {
  static const int processors = platform::ProcessorCount();
  if (processors >= 2 && folders_.size() >= 2) {
    reader_ = std::make_unique<platform::Thread>(&FolderReadAhead::Loop, this, true);
    if (!reader_->Valid()) reader_.reset();
  }
}

FolderReadAhead::~FolderReadAhead() {
  if (!reader_) return;
  {
    platform::PlainMutexLock hold(mutex_);
    stop_ = true;
  }
  moved_.NotifyAll();
  reader_.reset();
}

FolderRead& FolderReadAhead::Take(std::size_t index) {
  FolderRead& read = folders_[index];
  if (!reader_) {
    ResultsLog scratch;
    ReadFolder(read, compression_, scratch);
    return read;
  }
  platform::PlainMutexLock hold(mutex_);
  taken_ = index;
  // A waiting reader goes on once there is room for a few folders.
  if (readerWaits_ && index + kAhead / 2 >= next_) moved_.NotifyAll();
  if (done_ <= index) {
    takerWaits_ = true;
    while (done_ <= index) moved_.Wait(mutex_);
    takerWaits_ = false;
  }
  return read;
}

unsigned FolderReadAhead::Loop(void* context) {
  auto& self = *static_cast<FolderReadAhead*>(context);
  for (std::size_t i = 0; i < self.folders_.size(); ++i) {
    {
      platform::PlainMutexLock hold(self.mutex_);
      if (i > self.taken_ + kAhead) {
        self.next_ = i;
        self.readerWaits_ = true;
        while (!self.stop_ && i > self.taken_ + kAhead / 2) self.moved_.Wait(self.mutex_);
        self.readerWaits_ = false;
      }
      if (self.stop_) return 0;
    }
    ResultsLog scratch;
    ReadFolder(self.folders_[i], self.compression_, scratch);
    bool wake = false;
    {
      platform::PlainMutexLock hold(self.mutex_);
      self.done_ = i + 1;
      wake = self.takerWaits_;
    }
    if (wake) self.moved_.NotifyAll();
  }
  return 0;
}

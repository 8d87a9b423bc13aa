// The walk of an asset's folder that packs its files into a tree, or only
// checks them.
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/Path.h"
#include "cdp/PackageFileReports.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageKeys.h"
#include "cdp/PackageWriter.h"
#include "content/ACSFileValue.h"
#include "content/FileHelpers.h"
#include "content/TDBTags.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

using namespace CDPKeys;
using namespace package_files;

namespace {

// The walk shared by packing and checking. Folders on the path from the
// starting folder are remembered by identity, so a folder reached again
// through a mount (or any other way round) is not entered a second time.
class FolderWalk {
public:
  FolderWalk(ResultsLog& log, const Vak::PString& substitute, const Vak::PString& compression, bool packing,
             const char* unread = nullptr, const PackOptions& options = PackOptions())
      : log_(log), substitute_(substitute), compression_(compression), packing_(packing), unread_(unread),
        options_(options) {}

  // `files` is the container to fill when packing, else unused.
  bool Walk(const std::string& folder, ACSChunkPtr& files) {
    platform::FileId id;
    const bool plain = substitute_.Length() == 0;
    if (plain && (platform::GetFileId(folder.c_str(), id) != platform::Error::None || OnPath(id))) {
      return Unreadable(folder);
    }
    Vak::File::Find find;
    bool found = false;
    try {
      const std::string pattern = Vak::JoinPath(folder.c_str(), "*");
      found = plain ? find.Open(pattern.c_str()) : find.Open(pattern.c_str(), substitute_);
    } catch (const Vak::Exception&) {
      return Unreadable(folder);
    }
    // A search without a first match is an empty folder or none at all.
    if (!found && !FolderExists(folder)) return Unreadable(folder);
    if (plain) path_.push_back(id);
    const char* unread = top_ ? unread_ : nullptr;
    top_ = false;
    bool result = true;
    for (; found; found = find.Next()) {
      const char* name = find.name;
      if (IsDotName(name)) continue;
      if (!IsValidPackageName(name)) {
        Report(log_, ResultsLog::kError, kBadName, FileName(), name);
        result = false;
        continue;
      }
      // What a link reaches lies outside the asset: neither its bytes nor
      // its entries go in.
      if (find.attributes & Vak::File::Entry::kLink) {
        Report(log_, ResultsLog::kError, kLinkRefused, FileName(), name);
        result = false;
        continue;
      }
      const std::string path = Vak::JoinPath(folder.c_str(), name);
      if (find.attributes & Vak::File::Entry::kFolder) {
        ACSChunkPtr sub;
        sub.MakeContainer();
        if (!Walk(path, sub)) result = false;
        if (packing_) files.SetChild(Vak::PString(name), sub);
      } else if (IsIgnoredPackageFile(name)) {
        continue;
      } else if (IsPackageFileType(name)) {
        if (!packing_ || (unread && std::strcmp(name, unread) == 0)) continue;
        ACSChunkPtr data;
        bool kept = false;
        // A file listed as small is read at that size; one that is not, or
        // whose listing was wrong, may stay on disk.
        if (plain && ListedSmall(find.size) && ReadListedFile(path.c_str(), find.size, data)) {
          files.SetChild(Vak::PString(name), data);
        } else if (plain && StaysOnDisk(path.c_str(), data, kept)) {
          if (kept) files.SetChild(Vak::PString(name), data);
          else result = false;
        } else if (ReadPackageFile(log_, substitute_, path.c_str(), compression_, data)) {
          files.SetChild(Vak::PString(name), data);
        } else {
          result = false;
        }
      } else {
        Report(log_, packing_ ? ResultsLog::kWarning : ResultsLog::kError, kBadExtension, FileName(), name);
        result = false;
      }
    }
    if (plain) path_.pop_back();
    return result;
  }

private:
  // Whether a listed size is one that cannot stay on disk. The listing's
  // size is the low 32 bits: one that looks small may be larger, which a
  // read at that size finds out.
  bool ListedSmall(uint32_t listed) const {
    return options_.stayOnDiskFrom == UINT64_MAX ||
           (listed != std::numeric_limits<uint32_t>::max() && listed < options_.stayOnDiskFrom);
  }

  // A large plain file stored as it is stays on disk: its value holds it
  // open, or a stand-in names it. False sends it the usual way; else `kept`
  // tells whether it went in (a file too large is refused, before anything
  // is written).
  bool StaysOnDisk(const char* path, ACSChunkPtr& out, bool& kept) {
    kept = false;
    if (options_.stayOnDiskFrom == UINT64_MAX || compression_.Length() > 0 ||
        Vak::FilePath::SubstNameLength(path) >= 2)
      return false;
    platform::File file;
    int64_t size = -1;
    if (!options_.standIns) {
      // Each value holds its file open: past a few, the rest are read in, so
      // a folder of many large files cannot use up the process's handles.
      if (heldOpen_ >= kMostHeldOpen ||
          file.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
              platform::Error::None)
        return false;
      size = file.Size();
    } else {
      platform::FileInfo info;
      if (platform::Stat(path, info) != platform::Error::None) {
        Report(log_, ResultsLog::kError, kFileReadError, FilePath(), path);
        return true;
      }
      size = static_cast<int64_t>(info.size);
    }
    if (size < 0 || static_cast<uint64_t>(size) < options_.stayOnDiskFrom) return false;
    const uint64_t seen = options_.sizeSeen ? options_.sizeSeen(static_cast<uint64_t>(size)) : size;
    if (seen > options_.largestFile) {
      ReportOverLimit(log_, path, seen, options_.largestFile);
      return true;
    }
    if (options_.standIns) {
      out = options_.standIns->Add(path, static_cast<uint64_t>(size));
    } else {
      out = ACSChunkPtr(new ACSFileValue(std::move(file), static_cast<uint32_t>(size)));
      ++heldOpen_;
    }
    kept = true;
    return true;
  }

  // A plain file stored as it is, read in one call at the size its listing
  // gave when it still has that size; false sends it the usual way.
  bool ReadListedFile(const char* path, uint32_t listed, ACSChunkPtr& out) {
    if (compression_.Length() > 0 || listed == std::numeric_limits<uint32_t>::max() ||
        Vak::FilePath::SubstNameLength(path) >= 2)
      return false;
    platform::File file;
    if (file.OpenToReadAsWritten(path) != platform::Error::None) return false;
    AllocBlock content(uint64_t{listed} + 1);
    if (!content.bytes) return false;
    std::size_t got = 0;
    if (file.ReadAtOnce(0, content.bytes, listed + std::size_t{1}, got) != platform::Error::None || got != listed)
      return false;
    ACSRawDataPtr value = ACSRawDataCore::Create(listed, listed ? content.Take() : nullptr);
    out = ACSChunkPtr(new TDBDataTag(kACSRaw, value));
    return true;
  }

  bool OnPath(const platform::FileId& id) const {
    for (const platform::FileId& entered : path_)
      if (entered == id) return true;
    return false;
  }

  bool FolderExists(const std::string& folder) {
    if (substitute_.Length()) {
      Vak::PString layer = substitute_;
      return Vak::File::Exists(layer, folder.c_str()).Ok();
    }
    platform::FileInfo info;
    return platform::Stat(folder.c_str(), info) == platform::Error::None && info.isFolder;
  }

  bool Unreadable(const std::string& folder) {
    Report(log_, ResultsLog::kError, packing_ ? kFolderReadError : kFolderError, FolderPath(), folder.c_str());
    return false;
  }

  ResultsLog& log_;
  const Vak::PString& substitute_;
  const Vak::PString& compression_;
  const bool packing_;
  const char* const unread_;
  const PackOptions options_;
  static constexpr int kMostHeldOpen = 64;
  int heldOpen_ = 0;
  bool top_ = true;
  std::vector<platform::FileId> path_;
};

} // namespace

bool PackFolderFiles(ACSChunkPtr& files, const char* folder, const Vak::PString& substitute, ResultsLog& log,
                     const Vak::PString& compression, const char* unread, const PackOptions& options) {
  files.MakeContainer();
  FolderWalk walk(log, substitute, compression, true, unread, options);
  return walk.Walk(folder ? folder : "", files);
}

bool PackFolderFiles(ACSChunkPtr& files, const char* folder, const Vak::PString& substitute, ResultsLog& log,
                     const Vak::PString& compression, const char* unread, PackageStreamedFiles* streamed) {
  return PackFolderFiles(files, folder, substitute, log, compression, unread,
                         streamed ? streamed->Options() : PackOptions());
}

bool CheckFolderFiles(const char* folder, ResultsLog& log) {
  const Vak::PString none;
  ACSChunkPtr unused;
  FolderWalk walk(log, none, none, false);
  return walk.Walk(folder ? folder : "", unused);
}


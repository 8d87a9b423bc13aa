#pragma once
// An asset's folder as a package holds it: a "files" container with a
// container per sub-folder and a value per file, named by the folder or file
// name. Packing reads a folder into such a tree, checking looks at a folder's
// names before a commit, extracting writes a tree back to disk.
//
// File values are stored as they are, or with the compression "LZSS" as a
// 32-bit little-endian size followed by one LZSS block of level 9.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/PString.h"
#include "Vak/Bexlorn/String.h"
#include "cdp/PackageFormatLimits.h"
#include "content/ACSChunkPtr.h"

class PackageStreamedFiles;
class ResultsLog;

// One file as a value chunk in `out`, read through `substitute` when it is
// not empty. False, with the reason in the log, when it cannot be read, is too
// large for a package or the compression is unknown.
bool ReadPackageFile(ResultsLog& log, const Vak::PString& substitute, const char* fileName,
                     const Vak::PString& compression, ACSChunkPtr& out);
// How PackFolderFiles takes large files.
struct PackOptions {
  // Plain files (no substitute, no compression) of at least this many bytes
  // stay on disk: their values name them, and extracting or writing them
  // goes through fixed-size pieces, so memory does not grow with them. The
  // tree must then be used before they change.
  uint64_t stayOnDiskFrom = UINT64_MAX;
  // A file that stays on disk and is larger than this is refused by name.
  uint64_t largestFile = PackageFormatLimits::kFileField;
  // Where such files are named instead, for the package writer: a stand-in
  // in the tree, no handle held, the file read when the package is written
  // (WriteStreamedPackage). Without, a value holds its file open from the
  // walk on (and so keeps its bytes when the file is moved meanwhile), up to
  // a few per walk; the rest are read in.
  PackageStreamedFiles* standIns = nullptr;
  // The size a file that stays on disk is taken to have, for its check
  // against largestFile; null takes its size as it is.
  uint64_t (*sizeSeen)(uint64_t size) = nullptr;
};
// The files of at least this many bytes that folder copies and installs
// leave on disk.
constexpr uint64_t kStayOnDiskFrom = uint64_t{1} << 20;
// Every entry under `folder` into `files`, recursively. Each unreadable
// folder and each name or extension a package cannot hold is logged, and the
// walk goes on; true when every entry went in. A top-level file named
// `unread` (a name as listed), which the caller has just read itself, is
// checked as any other but neither read nor put in `files`.
bool PackFolderFiles(ACSChunkPtr& files, const char* folder, const Vak::PString& substitute, ResultsLog& log,
                     const Vak::PString& compression, const char* unread = nullptr,
                     const PackOptions& options = PackOptions());
// The same walk for createcdp: `streamed` names the large files, as its
// Options() say.
bool PackFolderFiles(ACSChunkPtr& files, const char* folder, const Vak::PString& substitute, ResultsLog& log,
                     const Vak::PString& compression, const char* unread, PackageStreamedFiles* streamed);
// The same walk without reading; every finding is an error. True when none.
bool CheckFolderFiles(const char* folder, ResultsLog& log);
// Extracts the tree into `folder` (made when missing). Children whose names
// a package cannot hold are skipped. Stops at the first failure, whose text
// goes to `error`. Compressed files are decoded side by side once their
// stored bytes reach kParallelDecodeBytes; what reaches the disk, and where
// a failure stops, is as when they are decoded one after another.
// With `madeEmpty` the caller has just made `folder` and fills it alone:
// what goes in is made by its name as given, with no look at the folder
// first, and no kept listing learns of it.
constexpr uint64_t kParallelDecodeBytes = 64 * 1024;
bool WritePackageFiles(Vak::String& error, const ACSChunkPtr& files, const char* folder,
                       const Vak::PString& compression, bool madeEmpty = false);
// WritePackageFiles in two halves: the tree is walked where the extraction
// is made, and Run, on one thread at a time, only decodes the files' bytes
// and writes them, so that the tree's own thread can go on meanwhile.
class PackageExtraction {
public:
  PackageExtraction(const ACSChunkPtr& files, const char* folder, const Vak::PString& compression,
                    bool madeEmpty = false);
  ~PackageExtraction();
  PackageExtraction(const PackageExtraction&) = delete;
  PackageExtraction& operator=(const PackageExtraction&) = delete;
  // An extraction made for the folder "" goes into `folder`, given before
  // Run on the thread that runs it, which may make that folder first.
  void Into(const char* folder);
  bool Run(Vak::String& error);
  // After a Run that succeeded: each folder it made (its path, the target
  // first) and the names it made in it, when every one was made empty and
  // filled by names as given, and so holds just those; false otherwise.
  bool MadeEntries(std::vector<std::pair<std::string, std::vector<std::string>>>& folders) const;

private:
  struct Steps;
  std::unique_ptr<Steps> steps_;
  Vak::PString compression_;
  bool madeEmpty_;
};
// One file from its stored value; a file that fails to decode is not left
// behind.
bool WritePackageFile(Vak::String& error, const ACSChunkPtr& data, const char* path,
                      const Vak::PString& compression);

// While one is alive on a thread, the "LZSS" files of the trees handed to
// it are decoded by a helper thread in the order given, a bounded amount
// ahead, so that extracting them on this thread (WritePackageFiles, in that
// order) finds most already decoded; a file it has not reached is decoded
// by the extraction as without it. The trees must stay alive and unchanged
// while it lives.
class PackageDecodeAhead {
public:
  PackageDecodeAhead();
  ~PackageDecodeAhead();
  PackageDecodeAhead(const PackageDecodeAhead&) = delete;
  PackageDecodeAhead& operator=(const PackageDecodeAhead&) = delete;
  // A tree of the compression given; only "LZSS" trees are decoded ahead.
  void Add(const ACSChunkPtr& files, const Vak::PString& compression);
  // Sets the helper to work on what was added; nothing is added after. The
  // extractions that find the decoded files are those of the thread that
  // starts it, which may be another than the one that added the trees.
  void Start();

  struct Queue;

private:
  std::unique_ptr<Queue> queue_;
  Queue* outerQueue_ = nullptr;
  int helpers_ = 0;
};
// One of the file extensions a package carries (any case).
bool IsPackageFileType(const char* name);
// Files packing and checking pass over without a word.
bool IsIgnoredPackageFile(const char* name);
// A file or folder name a package can hold.
bool IsValidPackageName(const char* name);
// A relative path without empty, "." or ".." (or any dots-only) components,
// which therefore stays below the folder it is taken from.
bool IsSafePackagePath(const char* path);

// Codes the file values of trees packed without compression into their
// "LZSS" form, in place: the bytes packing with that compression gives. The
// trees handed over are coded in batches on helper threads while the caller
// goes on reading; values change only inside Add, Finish and the destructor,
// on the calling thread, and a tree must not change otherwise until Finish.
class PackageEncoder {
public:
  // The stand-ins of `streamed` are left as they are.
  explicit PackageEncoder(const PackageStreamedFiles* streamed = nullptr);
  ~PackageEncoder();
  PackageEncoder(const PackageEncoder&) = delete;
  PackageEncoder& operator=(const PackageEncoder&) = delete;

  void Add(const ACSChunkPtr& files);
  // Codes what is left, side by side once it reaches kParallelDecodeBytes.
  // False when a value could not be coded; it is then left as it was.
  bool Finish();
  // How many of the trees added, in order, have all their values coded.
  int Coded() const { return coded_; }

private:
  struct Queue;
  // Starts the pending batch, helping with it when `help`.
  void Launch(bool help);
  // Waits for the running batch and puts its values in.
  void Complete();

  std::unique_ptr<Queue> pending_;
  std::unique_ptr<Queue> running_;
  const PackageStreamedFiles* streamed_;
  int helpers_ = 0;
  int coded_ = 0;
  bool ok_ = true;
};

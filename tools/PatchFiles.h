#pragma once
// Whole-file steps of the patch converter: reading an engine file, writing
// bytes or a file into an archive (or the plain file system), and the test
// that an archive-relative path stays inside its archive.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Vak/Bexlorn/ByteRoom.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/FileSubArchive.h"
#include "Vak/Bexlorn/PString.h"

// A whole file's bytes, in memory kept for the next file.
using FileBytes = Vak::ByteRoom;

// The most bytes an archive entry holds of a file: its sizes are 32-bit.
inline constexpr uint64_t kLargestArchiveFile = 0xFFFFFFFFu;
// Archive files of this many stored bytes or more are copied a window of
// kCopyWindow bytes at a time, never read whole.
inline constexpr std::size_t kCopyInPiecesFrom = 16u << 20;
inline constexpr std::size_t kCopyWindow = 4u << 20;

// The size of a plain file, 64-bit (Vak::File's is 32-bit); -1 when it
// cannot be opened.
int64_t PlainFileSize(const char* path);

// Reads an open file whole, from its start. False when it is not open, the
// buffer cannot be had or a read fails or finds damage.
bool ReadWholeFile(Vak::File& file, FileBytes& out);

// Digests an open file from its start a piece at a time, in memory of a
// fixed size however large it is: `digest` null when the digest could not be
// had. False when it is not open or a read fails or finds damage.
bool DigestInPieces(Vak::File& file, Vak::PString& digest);

// Creates `path` in the substitute (null or empty: the plain file system)
// and writes the bytes: stored compressed when over 1024 bytes, else plain.
// An empty buffer gives an empty file. False when anything failed.
bool WriteBufferToArchive(const Vak::PString& substitute, const char* path, const uint8_t* data,
                          std::size_t size);
// The same, but never compressed (work files, list files).
bool WritePlainFile(const Vak::PString& substitute, const char* path, const uint8_t* data, std::size_t size);

// Copies an open source's content to `path` in the destination, a piece at
// a time; false when the source is not open or anything failed.
bool WriteFileToArchive(const Vak::PString& destination, const char* path, Vak::File& source);
// Opens the source through its substitute ("" or null: plain) and copies it:
// its stored bytes where they pass the check, a window at a time when large.
bool CopyArchiveFile(const Vak::PString& sourceSubstitute, const char* sourcePath,
                     const Vak::PString& destinationSubstitute, const char* destinationPath);
// CopyArchiveFile in two steps, so that the read and check of a file's
// stored bytes may run ahead while an earlier file is still being made:
// PrepareCopy writes nothing; FinishCopy stores what it found, or copies the
// file the long way. The memory of `prepared` is kept for the next file.
// With `copy.piecesLater` set, PrepareCopy only reads the stored bytes, and
// CheckPreparedCopies checks the pieces of many files at once.
struct PreparedCopy {
  bool checked = false;
  Vak::CheckedCopy copy;
};
// `beside` run as more jobs among the checks. With `room`, the stored bytes
// are read into it (FileSubArchive::CheckCopies): it must outlive the
// copies' FinishCopy. `spare` processors are left to other work.
// `settled(i)`, for each copy that was found (`checked` on the way in), in
// order, runs here once its check and those before it have ended, its
// `checked` set, while the rest are checked; false stops the calls.
void CheckPreparedCopies(const std::vector<PreparedCopy*>& copies,
                         const std::vector<std::function<void()>>& beside = {}, FileBytes* room = nullptr,
                         std::size_t spare = 0, const std::function<bool(std::size_t)>& settled = {});
void PrepareCopy(const Vak::PString& sourceSubstitute, const char* sourcePath,
                 const Vak::PString& destinationSubstitute, const char* destinationPath, PreparedCopy& prepared);
// PrepareCopy that only finds the stored bytes (`piecesLater`), for
// CheckPreparedCopies; those of a large file are instead left to FinishCopy,
// which checks and copies them a window at a time. True for such a file.
bool PrepareCopyLater(const Vak::PString& sourceSubstitute, const char* sourcePath,
                      const Vak::PString& destinationSubstitute, const char* destinationPath,
                      PreparedCopy& prepared);
bool FinishCopy(const Vak::PString& sourceSubstitute, const char* sourcePath,
                const Vak::PString& destinationSubstitute, const char* destinationPath, const PreparedCopy& prepared);

// CopyArchiveFile of the plain file `sourcePath`, the patched content of
// `basePath` in `baseSubstitute`: pieces that stand alike in both keep the
// base file's coded blocks instead of being coded again, to the same bytes.
bool CopyPatchedFile(const char* sourcePath, const Vak::PString& baseSubstitute, const char* basePath,
                     const Vak::PString& destinationSubstitute, const char* destinationPath);
// The same for content already read. With `base` found and checked for a
// copy (PrepareCopy with piecesLater, CheckPreparedCopies) and the base
// file's content given, the base's stored bytes are not read and checked
// again. The `beside` jobs (which must not throw) run among the codings, or
// before the store when there are none; nothing is stored unless `keep`,
// asked once they are done, holds.
bool CopyPatchedContent(const FileBytes& content, const Vak::PString& baseSubstitute, const char* basePath,
                        const Vak::PString& destinationSubstitute, const char* destinationPath,
                        const PreparedCopy* base = nullptr, const FileBytes* baseContent = nullptr,
                        const std::vector<std::function<void()>>& beside = {},
                        const std::function<bool()>& keep = nullptr,
                        const Vak::PreparedStore* prepared = nullptr);
// The store CopyPatchedContent makes of a checked base, made ahead into
// `prepared` (Vak::FileSubstList::PrepareReusingChecked), and given to it
// later; false where it would not store that way.
bool PreparePatchedContent(const FileBytes& content, const Vak::PString& baseSubstitute, const char* basePath,
                           const Vak::PString& destinationSubstitute, const char* destinationPath,
                           const PreparedCopy& base, const FileBytes& baseContent,
                           Vak::PreparedStore& prepared);

// False for an empty path, a leading separator, a drive prefix or a colon,
// and any ".." component: such a name must not reach a file system path.
bool IsSafeArchivePath(const char* path);

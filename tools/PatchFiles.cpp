/*
 * Whole-file helpers: a file is read whole or digested 1 MiB at a time, and a buffer or an open
 * file is written into an archive substitute, compressed above kPlainLimit bytes. A file is copied
 * between archives in three steps: PrepareCopy or PrepareCopyLater finds its stored bytes,
 * CheckPreparedCopies checks a batch of them, and FinishCopy stores them or falls back to reading
 * and rewriting. CopyArchiveFile runs all three for one file. Patched content is stored reusing a
 * base file's coded blocks where it can, else written plain.
 */
#include "tools/PatchFiles.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Vak/Bexlorn/FileSubst.h"
#include "platform/os/File.h"
#include "tools/MD5.h"

namespace {

// Files of this many bytes or fewer are written uncompressed, so PrepareCopy and StoredReusing
// only take files larger than this.
constexpr uint32_t kPlainLimit = 1024;

bool WriteWith(const Vak::PString& substitute, const char* path, const uint8_t* data, std::size_t size,
               unsigned long mode) {
  // An oversized buffer is refused before anything is opened, so no file is created for it.
  if (!path || size > kLargestArchiveFile) return false;
  try {
    Vak::File out;
    if (!out.Open(substitute, path, mode).Ok()) return false;
    // An empty buffer makes no Write call and leaves an empty file; otherwise the write must
    // report every byte.
    const bool written = size == 0 || out.Write(data, static_cast<unsigned long>(size), 1) == size;
    // The file is closed even after a failed write, and both the close and the write must succeed.
    return out.Close() == 0 && written;
  } catch (...) {
    return false;
  }
}

} // namespace

int64_t PlainFileSize(const char* path) {
  // platform::File is opened only to read its 64-bit size; a null path or a failed open gives -1.
  platform::File file;
  if (!path || file.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
                   platform::Error::None)
    return -1;
  return file.OpenedSize();
}

bool ReadWholeFile(Vak::File& file, FileBytes& out) {
  // Emptied first, so a failure never leaves an earlier file's bytes behind.
  out.Resize(0);
  if (!file.IsOpen()) return false;
  try {
    file.Seek(0, Vak::File::kSeekBegin);
    const uint32_t size = file.Size();
    if (!out.Resize(size)) return false;
    if (size > 0 && file.Read(out.data(), size, 1) != size) return false;
    // Read checks the count only; ReadFailed also reports damage the layer found while reading.
    return !file.ReadFailed();
  } catch (...) {
    // An allocation, or a layer refusing the read.
    return false;
  }
}

bool DigestInPieces(Vak::File& file, Vak::PString& digest) {
  // Null from the start, so every early return leaves no digest.
  digest = Vak::PString();
  if (!file.IsOpen()) return false;
  try {
    constexpr unsigned long kPiece = 1u << 20;
    // One 1 MiB buffer per thread, reused from call to call, so several threads may digest at once
    // without sharing it.
    thread_local FileBytes piece;
    if (!piece.Resize(kPiece)) return false;
    file.Seek(0, Vak::File::kSeekBegin);
    MD5 md5;
    // A 2.5 MiB file is read as 1 MiB, 1 MiB, then 0.5 MiB; an empty file skips the loop and gets
    // the digest of no bytes.
    for (uint32_t left = file.Size(); left > 0;) {
      const unsigned long want = left < kPiece ? left : kPiece;
      if (file.Read(piece.data(), want, 1) != want) return false;
      md5.update(piece.data(), static_cast<unsigned int>(want));
      left -= static_cast<uint32_t>(want);
    }
    if (file.ReadFailed()) return false;
    md5.finalize();
    char* text = md5.hex_digest();
    // When no hex text comes back, the digest stays null but the result is still true.
    if (text) digest = Vak::PString(text);
    std::free(text);
    return true;
  } catch (...) {
    return false;
  }
}

bool WriteBufferToArchive(const Vak::PString& substitute, const char* path, const uint8_t* data,
                          std::size_t size) {
  const unsigned long mode = size > kPlainLimit ? Vak::File::kCreate | Vak::File::kWriteCompressed
                                                : Vak::File::kCreate | Vak::File::kWrite;
  return WriteWith(substitute, path, data, size, mode);
}

bool WritePlainFile(const Vak::PString& substitute, const char* path, const uint8_t* data, std::size_t size) {
  return WriteWith(substitute, path, data, size, Vak::File::kCreate | Vak::File::kWrite);
}

bool WriteFileToArchive(const Vak::PString& destination, const char* path, Vak::File& source) {
  if (!path || !source.IsOpen()) return false;
  try {
    constexpr uint32_t kPiece = 1u << 20;
    thread_local FileBytes piece;
    source.Seek(0, Vak::File::kSeekBegin);
    const uint32_t size = source.Size();
    // The buffer is asked for no more than the file's size, so a small file does not need a full 1
    // MiB.
    if (!piece.Resize(std::min(size, kPiece))) return false;
    // The archive stores the file once it is closed, however it was written.
    const unsigned long mode = size > kPlainLimit ? Vak::File::kCreate | Vak::File::kWriteCompressed
                                                  : Vak::File::kCreate | Vak::File::kWrite;
    Vak::File out;
    if (!out.Open(destination, path, mode).Ok()) return false;
    bool ok = true;
    // The loop stops at the first short read or write; the output is still closed below.
    for (uint32_t left = size; ok && left > 0;) {
      const uint32_t want = std::min(left, kPiece);
      ok = source.Read(piece.data(), want, 1) == want && out.Write(piece.data(), want, 1) == want;
      left -= want;
    }
    ok = ok && !source.ReadFailed();
    return out.Close() == 0 && ok;
  } catch (...) {
    return false;
  }
}

bool CopyArchiveFile(const Vak::PString& sourceSubstitute, const char* sourcePath,
                     const Vak::PString& destinationSubstitute, const char* destinationPath) {
  // Reused on each call on this thread, so its memory serves the next file.
  thread_local PreparedCopy prepared;
  // A small checked file is checked alone here; a large one (true) is left to FinishCopy's
  // windowed check, and an unchecked one to the long way.
  if (!PrepareCopyLater(sourceSubstitute, sourcePath, destinationSubstitute, destinationPath, prepared) &&
      prepared.checked)
    CheckPreparedCopies({&prepared});
  return FinishCopy(sourceSubstitute, sourcePath, destinationSubstitute, destinationPath, prepared);
}

bool PrepareCopyLater(const Vak::PString& sourceSubstitute, const char* sourcePath,
                      const Vak::PString& destinationSubstitute, const char* destinationPath,
                      PreparedCopy& prepared) {
  // The fields an earlier file left in the reused `prepared` are reset before PrepareCopy fills
  // it.
  prepared.copy.piecesLater = true;
  prepared.copy.inPieces = 0;
  prepared.copy.content = nullptr;
  PrepareCopy(sourceSubstitute, sourcePath, destinationSubstitute, destinationPath, prepared);
  // For example, stored bytes of 20 MiB reach kCopyInPiecesFrom (16 MiB), so the file is copied 4
  // MiB at a time.
  if (!prepared.checked || prepared.copy.size() < kCopyInPiecesFrom) return false;
  prepared.copy.inPieces = kCopyWindow;
  return true;
}

void PrepareCopy(const Vak::PString& sourceSubstitute, const char* sourcePath,
                 const Vak::PString& destinationSubstitute, const char* destinationPath, PreparedCopy& prepared) {
  prepared.checked = false;
  try {
    // A file of kPlainLimit bytes or less is written plain.
    prepared.checked = sourceSubstitute.Length() > 0 && destinationSubstitute.Length() > 0 &&
                       Vak::FileSubstList::Get().CheckStoredForm(sourceSubstitute, sourcePath, destinationSubstitute,
                                                                 destinationPath, prepared.copy) &&
                       prepared.copy.header.uncompressedSize > kPlainLimit;
  } catch (...) {
    // A throw counts as not found, so FinishCopy falls back instead of failing.
    prepared.checked = false;
  }
}

void CheckPreparedCopies(const std::vector<PreparedCopy*>& copies, const std::vector<std::function<void()>>& beside,
                         FileBytes* room, std::size_t spare, const std::function<bool(std::size_t)>& settled) {
  std::vector<Vak::CheckedCopy*> laidOut;
  // For copies [A unchecked, B, C], laidOut is [B, C] and at is [1, 2], so the check of B reports
  // settled(1), the caller's own index.
  std::vector<std::size_t> at;  // of each in `copies`
  for (std::size_t i = 0; i < copies.size(); ++i)
    if (copies[i]->checked) {
      laidOut.push_back(&copies[i]->copy);
      at.push_back(i);
    }
  std::function<bool(std::size_t)> each;
  if (settled)
    each = [&](std::size_t k) {
      PreparedCopy& prepared = *copies[at[k]];
      // `checked` is set before `settled` runs, so the caller sees this copy's result there.
      prepared.checked = prepared.copy.checked;
      return settled(at[k]);
    };
  Vak::FileSubArchive::CheckCopies(laidOut.data(), laidOut.size(), beside, room, spare, each);
  // This also covers copies whose `settled` call never came because an earlier one returned false.
  for (PreparedCopy* prepared : copies) prepared->checked = prepared->checked && prepared->copy.checked;
}

bool FinishCopy(const Vak::PString& sourceSubstitute, const char* sourcePath,
                const Vak::PString& destinationSubstitute, const char* destinationPath, const PreparedCopy& prepared) {
  try {
    // When the stored bytes were not checked or the store refuses them, the source is reopened and
    // its content copied, coded again.
    if (prepared.checked && Vak::FileSubstList::Get().StoreChecked(sourceSubstitute, sourcePath, destinationSubstitute,
                                                                   destinationPath, prepared.copy))
      return true;
    Vak::File source;
    if (!source.Open(sourceSubstitute, sourcePath, Vak::File::kRead).Ok()) return false;
    return WriteFileToArchive(destinationSubstitute, destinationPath, source);
  } catch (...) {
    return false;
  }
}

bool CopyPatchedFile(const char* sourcePath, const Vak::PString& baseSubstitute, const char* basePath,
                     const Vak::PString& destinationSubstitute, const char* destinationPath) {
  try {
    Vak::File source;
    // The null substitute opens the source in the plain file system.
    if (!source.Open(Vak::PString(), sourcePath, Vak::File::kRead).Ok()) return false;
    FileBytes content;
    if (!ReadWholeFile(source, content)) return false;
    return CopyPatchedContent(content, baseSubstitute, basePath, destinationSubstitute, destinationPath);
  } catch (...) {
    return false;
  }
}

namespace {

bool StoredReusing(const PreparedCopy& base, const FileBytes& content) {
  // The size limits hold the content's size to the 32-bit cast its callers make.
  return base.checked && content.size() > kPlainLimit && content.size() <= 0xFFFFFFFFu;
}

} // namespace

bool PreparePatchedContent(const FileBytes& content, const Vak::PString& baseSubstitute, const char* basePath,
                           const Vak::PString& destinationSubstitute, const char* destinationPath,
                           const PreparedCopy& base, const FileBytes& baseContent,
                           Vak::PreparedStore& prepared) {
  try {
    // False leaves the store to CopyPatchedContent, by one of its other routes.
    return StoredReusing(base, content) &&
           Vak::FileSubstList::Get().PrepareReusingChecked(baseSubstitute, basePath, destinationSubstitute,
                                                           destinationPath, base.copy, baseContent.data(),
                                                           baseContent.size(), content.data(),
                                                           static_cast<uint32_t>(content.size()), prepared);
  } catch (...) {
    return false;
  }
}

bool CopyPatchedContent(const FileBytes& content, const Vak::PString& baseSubstitute, const char* basePath,
                        const Vak::PString& destinationSubstitute, const char* destinationPath,
                        const PreparedCopy* base, const FileBytes* baseContent,
                        const std::vector<std::function<void()>>& beside, const std::function<bool()>& keep,
                        const Vak::PreparedStore* prepared) {
  try {
    if (prepared) {
      // The jobs run and `keep` is asked before the prepared store, so a refused store falls back
      // below without its `beside` jobs or `keep`, which have already run.
      for (const auto& job : beside) job();
      if (keep && !keep()) return false;
      if (Vak::FileSubstList::Get().StorePrepared(baseSubstitute, basePath, destinationSubstitute, destinationPath,
                                                  *prepared))
        return true;
      return CopyPatchedContent(content, baseSubstitute, basePath, destinationSubstitute, destinationPath, base,
                                baseContent);
    }
    // One char per job rather than vector<bool>, so each job's mark is its own byte.
    std::vector<char> ran(beside.size(), 0);
    std::vector<std::function<void()>> jobs;
    for (std::size_t i = 0; i < beside.size(); ++i)
      jobs.push_back([&, i] {
        beside[i]();
        ran[i] = 1;
      });
    // StoreReusingChecked may run some jobs among its codings and still refuse, so `ran` records
    // which ones ran.
    if (base && baseContent && StoredReusing(*base, content) &&
        Vak::FileSubstList::Get().StoreReusingChecked(baseSubstitute, basePath, destinationSubstitute,
                                                      destinationPath, base->copy, baseContent->data(),
                                                      baseContent->size(), content.data(),
                                                      static_cast<uint32_t>(content.size()), jobs, keep))
      return true;
    // Not stored that way (or refused): the jobs not yet run decide here.
    for (std::size_t i = 0; i < jobs.size(); ++i)
      if (!ran[i]) jobs[i]();
    if (keep && !keep()) return false;
    // Without a checked base, blocks that match may still be reused from the base file's stored
    // form; otherwise the buffer is written, compressed when large.
    if (content.size() > kPlainLimit && content.size() <= 0xFFFFFFFFu && baseSubstitute.Length() > 0 &&
        destinationSubstitute.Length() > 0 &&
        Vak::FileSubstList::Get().StoreReusingBlocks(baseSubstitute, basePath, destinationSubstitute, destinationPath,
                                                     content.data(), static_cast<uint32_t>(content.size())))
      return true;
    return WriteBufferToArchive(destinationSubstitute, destinationPath, content.data(), content.size());
  } catch (...) {
    return false;
  }
}

bool IsSafeArchivePath(const char* path) {
  // A leading slash or backslash, or any colon, makes the path absolute or drive-bound.
  if (!path || !*path || path[0] == '/' || path[0] == '\\' || std::strchr(path, ':')) return false;
  const char* p = path;
  while (*p) {
    const char* end = p;
    while (*end && *end != '/' && *end != '\\') ++end;
    // Only a component of exactly two dots is refused: "..." and "a..b" pass, and so do the empty
    // components of "a//b".
    if (end - p == 2 && p[0] == '.' && p[1] == '.') return false;
    // Steps past the separator, or stops on the terminator.
    p = *end ? end + 1 : end;
  }
  return true;
}

#include "content/FileHelpers.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "Vak/Bexlorn/Wildcard.h"
#include "content/AppGlobals.h"
#include "content/TextHelpers.h"
#include "content/TStream.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/NativePath.h"
#include "content/VelmarEx.h"

namespace {

using Path = Vak::File::Path;

bool IsSep(char c) { return c == '/' || c == '\\'; }

constinit std::atomic<uint32_t> gTemporaryNames{0};

constexpr unsigned kTemporaryTries = 100;
constexpr uint32_t kCopyPiece = 0x1000000;
constexpr unsigned long kCopyReadMode = Vak::File::kRead;                        // 16
constexpr unsigned long kCopyWriteMode = Vak::File::kCreateNew | Vak::File::kWrite;  // 769

// root + folderName + path with a name, else path; the result must be
// absolute. Back-slashes for the file layer.
bool Resolve(const Vak::PString& folderName, const char* path, Path& out) {
  if (!path) return false;
  if (folderName.Length() > 0) {
    out = GetDatabaseRootPath();
    if (!out.AddPath(folderName.c_str()) || !out.AddPath(path)) return false;
  } else if (!out.Set(path)) {
    return false;
  }
  if (!IsAbsolutePath(out)) return false;
  out.ReplaceForwardSlashes();
  return true;
}

// A path inside a substitute, back-slashed.
bool Inner(const char* path, Path& out) {
  if (!path || !out.Set(path)) return false;
  out.ReplaceForwardSlashes();
  return true;
}

// Whether any component of the text is "." or "..".
bool HasDotComponent(const char* text) {
  const char* p = text;
  while (*p) {
    while (IsSep(*p)) ++p;
    const char* end = p;
    while (*end && !IsSep(*end)) ++end;
    const std::size_t n = static_cast<std::size_t>(end - p);
    if ((n == 1 && p[0] == '.') || (n == 2 && p[0] == '.' && p[1] == '.')) return true;
    p = end;
  }
  return false;
}

// Starts a search of pattern, inside the substitute when one is named. An
// unknown substitute means the search cannot start.
bool OpenSearch(Vak::File::Find& find, const Vak::PString& folderName, const char* pattern) {
  try {
    return folderName.Length() > 0 ? find.Open(pattern, folderName) : find.Open(pattern);
  } catch (const Vak::FileEx&) {
    return false;
  }
}

// The pattern that searches a folder found at `find`.
bool SubFolderPattern(const Vak::File::Find& find, Path& pattern) {
  pattern = find.GetNameAndPath();
  return pattern.AddSlash() && pattern.Add("*");
}

bool SearchPattern(const char* path, Path& pattern) {
  return Inner(path, pattern) && pattern.Add("*");
}


uint32_t RotateLeft(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32 - bits)); }

// The change hash's steps: a sub-folder by its own hash; a file by its time
// and size (a rewritten file changes at least one of them). The hash is
// never 0.
uint32_t HashFolderStep(uint32_t h, uint32_t subHash) { return (subHash + 11) ^ RotateLeft(h, 6); }
uint32_t HashFileStep(uint32_t h, uint32_t written, uint32_t size) { return RotateLeft(h, 5) ^ (written ^ size); }
uint32_t HashEnd(uint32_t h) { return h == 0 ? 1 : h; }

uint32_t ChangeHash(const Vak::PString& folderName, const char* pattern) {
  Vak::File::Find find;
  if (!OpenSearch(find, folderName, pattern)) return 1;
  uint32_t h = 0;
  do {
    if (IsDotName(find.name)) continue;
    if (find.attributes & Vak::File::Entry::kFolder) {
      Path sub;
      h = HashFolderStep(h, SubFolderPattern(find, sub) ? ChangeHash(folderName, sub) : 1);
    } else {
      h = HashFileStep(h, find.written, find.size);
    }
  } while (find.Next());
  return HashEnd(h);
}

// ChangeHash of a plain folder's search "path*", whose first level lists
// the folder's parent: there only the names the search matches are looked
// at, even while a listing memo would keep the whole parent (a hash folder
// of "local" holds many assets).
bool PlainChangeHash(const char* pattern, uint32_t& hash) {
  if (!pattern || *pattern == 0 || std::strchr(pattern, ':')) return false;
  const char* mask = pattern;
  for (const char* p = pattern; *p; ++p)
    if (IsSep(*p)) mask = p + 1;
  const std::string folder(pattern, static_cast<std::size_t>(mask - pattern));
  if (folder.empty() || !IsAbsolutePath(folder.c_str()) || folder.find_first_of("*?") != std::string::npos)
    return false;
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(folder.c_str(), entries, [mask](const char* name) {
        return Vak::MatchWildcard(name, mask, nullptr);
      }) != platform::Error::None) {
    hash = 1;
    return true;
  }
  uint32_t h = 0;
  for (const platform::FolderEntry& entry : entries) {
    if (IsDotName(entry.name.c_str())) continue;
    if (entry.info.isFolder) {
      Path sub(folder.c_str());
      const bool made = sub.AddPath(entry.name.c_str()) && sub.AddSlash() && sub.Add("*");
      h = HashFolderStep(h, made ? ChangeHash(Vak::PString(), sub) : 1);
    } else {
      h = HashFileStep(h, Vak::File::Seconds(entry.info.modified), static_cast<uint32_t>(entry.info.size));
    }
  }
  hash = HashEnd(h);
  return true;
}

bool HasFiles(const Vak::PString& folderName, const char* pattern) {
  Vak::File::Find find;
  if (!OpenSearch(find, folderName, pattern)) return false;
  do {
    if (IsDotName(find.name)) continue;
    if (!(find.attributes & Vak::File::Entry::kFolder)) return true;
    Path sub;
    if (SubFolderPattern(find, sub) && HasFiles(folderName, sub)) return true;
  } while (find.Next());
  return false;
}

// The file layer takes an unknown substitute for no substitute at all, which
// would reach a path relative to the working folder instead.
bool Listed(const Vak::PString& folderName) { return Vak::FileSubstList::Get().Listed(folderName); }

// Opens the side of a copy: through the substitute when one is named.
bool OpenCopySide(TFile& stream, const Vak::PString& name, const char* path, unsigned long mode) {
  Path inner;
  if (!Inner(path, inner) || (name.Length() > 0 && !Listed(name))) return false;
  Vak::File& file = stream.GetFile();
  const Vak::File::Result result = name.Length() > 0 ? file.Open(name, inner, mode) : file.Open(inner, mode);
  return result.Ok();
}

bool CopyPieces(TFile& from, TFile& to, uint32_t size) {
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[size < kCopyPiece ? size : kCopyPiece]);
  for (uint32_t left = size; left > 0;) {
    const uint32_t piece = left < kCopyPiece ? left : kCopyPiece;
    if (from.ReadBytes(buffer.get(), piece) != piece) return false;
    if (to.WriteBytes(buffer.get(), piece) != piece) return false;
    left -= piece;
  }
  // The file layer buffers writes: what could not be stored shows at close.
  return from.GetError() == 0 && to.GetError() == 0 && to.GetFile().Close() == 0;
}

} // namespace

bool IsExtension(const char* path, const char* ext) {
  if (!path || !ext) return false;
  if (*ext == '.') ++ext;
  const std::size_t pathLength = std::strlen(path);
  const std::size_t extLength = std::strlen(ext);
  if (pathLength < extLength + 1) return false;
  const char* tail = path + pathLength - extLength - 1;
  if (*tail != '.') return false;
  return Vak::CodePage::AsciiEqualsIgnoreCase(tail + 1, ext, extLength);
}

bool NextExtension(const char*& cursor, const char* path) {
  if (!cursor) {
    const char* dot = path ? std::strrchr(path, '.') : nullptr;
    if (!dot) return false;
    cursor = dot + 1;
  } else if (*cursor == '.') {
    ++cursor;
  }
  return *cursor != '\0';
}

bool IsDotName(const char* name) {
  return name && name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool IsAbsolutePath(const char* text) {
  if (!text || !*text) return false;
  if (IsSep(text[0])) return true;
  return text[1] == ':' && IsSep(text[2]);
}

Vak::String SanitiseFileName(const char* text) {
  // Names are held as UTF-8: one '_' for each character, not for each byte
  // of it. A byte that begins no valid sequence is a character of its own.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text ? text : "");
  const std::size_t length = std::strlen(text ? text : "");
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < length;) {
    const char c = static_cast<char>(bytes[i]);
    const bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ' ';
    out.push_back(keep ? c : '_');
    char32_t cp;
    if (!Vak::CodePage::DecodeUtf8(bytes, length, i, cp)) ++i;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return Vak::String(out.c_str());
}

bool ArchiveFileExists(const char* name) {
  Path path = GetDatabaseRootPath();
  if (!name || path.Length() == 0 || !path.AddPath(name) || !path.Add(".va")) return false;
  path.ReplaceForwardSlashes();
  return Vak::File::Exists(path).Ok();
}

uint32_t FolderChangeHash(const Vak::PString& folderName, const char* path) {
  Path pattern;
  if (!SearchPattern(path, pattern)) return 1;
  uint32_t hash = 1;
  if (folderName.Length() == 0 && PlainChangeHash(pattern, hash)) return hash;
  return ChangeHash(folderName, pattern);
}

bool FolderHasFiles(const Vak::PString& folderName, const char* path) {
  Path pattern;
  if (!Inner(path, pattern)) return false;
  const std::size_t n = pattern.Length();
  const char last = n > 0 ? static_cast<const char*>(pattern)[n - 1] : '\\';
  if (folderName.Length() == 0 && IsAbsolutePath(path) && last != '\\' && last != '/') {
    // A path without its closing separator: the entry itself, never the
    // neighbours whose names begin with it (nor a listing of all of them).
    platform::FileInfo info;
    if (platform::Stat(pattern, info) != platform::Error::None) return false;
    if (!info.isFolder) return true;  // a file is no empty leftover
    if (!pattern.Add("\\")) return false;
  }
  return pattern.Add("*") && HasFiles(folderName, pattern);
}

bool MakeFolderPath(const Vak::PString& folderName, const char* path) {
  Path full;
  if (!Resolve(folderName, path, full)) return false;
  // Mostly the folder is there already: one look instead of one per part.
  platform::FileInfo info;
  if (platform::Stat(full, info) == platform::Error::None && info.isFolder) return true;
  return Vak::File::Md(full);
}

bool RenameInRoot(const Vak::PString& fromName, const char* from, const Vak::PString& toName, const char* to) {
  Path fromPath, toPath;
  return Resolve(fromName, from, fromPath) && Resolve(toName, to, toPath) && Vak::File::Rename(fromPath, toPath);
}

bool RenameFile(const char* from, const char* to) {
  const Vak::PString none;
  return RenameInRoot(none, from, none, to);
}

bool FileExists(const Vak::PString& folderName, const char* path) {
  Path inner;
  if (!Inner(path, inner)) return false;
  if (folderName.Length() > 0) {
    if (!Listed(folderName)) return false;
    Vak::PString substitute(folderName);
    return Vak::File::Exists(substitute, inner).Ok();
  }
  if (!IsAbsolutePath(path)) return true;
  return Vak::File::Exists(inner).Ok();
}

bool DeleteFileOrFolder(const Vak::PString& folderName, const char* path) {
  if (!path || !*path) return false;
  const Path root = GetDatabaseRootPath();
  if (root.Length() == 0) return false;
  Path full;
  if (!Resolve(folderName, path, full)) return false;
  // Strictly inside the root, with nothing that could climb back out of it.
  Path rest(full);
  if (!rest.MakeRelativeTo(root) || rest.Length() == 0 || HasDotComponent(rest)) return false;
  return Vak::File::Prune(full) || Vak::File::Unlink(full);
}

namespace {

// The name choice of CreateTemporaryFilePath, each candidate handed to
// `take`, which looks at it or claims it.
bool PickTemporaryPath(const Vak::PString& folderName, const char* folder, const char* prefix,
                       const char* extension, const char* preferredName, Vak::File::Path& path,
                       bool (*claimed)(const char* path), const std::function<TemporaryTake(const char*)>& take) {
  const uint32_t counter = ++gTemporaryNames;
  if (!folder) return false;
  Path base(folder);
  if (base.Length() > 0 && !base.AddSlash()) return false;
  const bool hasExtension = extension && *extension;

  const Vak::String preferred = SanitiseFileName(preferredName);
  if (preferred.Size() > 0) {
    Path candidate(base);
    if (candidate.Add(preferred) && (!hasExtension || candidate.Add(extension)) && !(claimed && claimed(candidate))) {
      // An empty leftover of the same name must not block the name; a name
      // that is free needs no clearing.
      TemporaryTake got = take(candidate);
      if (got == TemporaryTake::kTaken && !FolderHasFiles(folderName, candidate)) {
        DeleteFileOrFolder(folderName, candidate);
        got = take(candidate);
      }
      if (got == TemporaryTake::kFailed) return false;
      if (got == TemporaryTake::kDone) {
        path = candidate;
        return true;
      }
    }
  }

  for (unsigned attempt = 0; attempt < kTemporaryTries; ++attempt) {
    char random[9];
    for (int i = 0; i < 8; ++i) {
      const int v = SharedRandNextInt(0, 35);
      random[i] = static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10));
    }
    random[8] = '\0';
    char number[16];
    std::snprintf(number, sizeof number, "%u", counter);
    Path candidate(base);
    if (!candidate.Add(prefix ? prefix : "") || !candidate.Add(random) || !candidate.Add(number)) break;
    if (hasExtension && (!candidate.Add(".") || !candidate.Add(extension))) break;
    const TemporaryTake got = take(candidate);
    if (got == TemporaryTake::kFailed) return false;
    if (got == TemporaryTake::kDone) {
      path = candidate;
      return true;
    }
  }
  VelmarLogError("CreateTemporaryFilePath> unable to form valid temp path in 100 tries, at path '%s' with prefix '%s'",
                 folder, prefix ? prefix : "");
  return false;
}

} // namespace

bool CreateTemporaryFilePath(const Vak::PString& folderName, const char* folder, const char* prefix,
                             const char* extension, const char* preferredName, Vak::File::Path& path,
                             bool (*claimed)(const char* path)) {
  if (!folder || !MakeFolderPath(folderName, folder)) {
    ++gTemporaryNames;
    return false;
  }
  return PickTemporaryPath(folderName, folder, prefix, extension, preferredName, path, claimed,
                           [&folderName](const char* candidate) {
                             return FileExists(folderName, candidate) ? TemporaryTake::kTaken : TemporaryTake::kDone;
                           });
}

bool TakeTemporaryPath(const char* folder, const char* prefix, const char* preferredName, Vak::File::Path& path,
                       const std::function<platform::Error(const char* candidate)>& take,
                       bool (*claimed)(const char* path)) {
  const Vak::PString none;
  if (!folder || !IsAbsolutePath(folder)) {
    ++gTemporaryNames;
    return false;
  }
  // The folder is mostly there: it is made only when the first candidate
  // finds it missing, and then without a walk down from the root.
  bool parentChecked = false;
  return PickTemporaryPath(none, folder, prefix, nullptr, preferredName, path, claimed, [&](const char* candidate) {
    platform::Error got = take(candidate);
    if ((got == platform::Error::PathNotFound || got == platform::Error::NotFound) && !parentChecked) {
      parentChecked = true;
      if (platform::MakeFolder(folder) != platform::Error::None && !MakeFolderPath(none, folder))
        return TemporaryTake::kFailed;
      got = take(candidate);
    }
    if (got == platform::Error::None) return TemporaryTake::kDone;
    return got == platform::Error::AlreadyExists ? TemporaryTake::kTaken : TemporaryTake::kFailed;
  });
}

bool CreateTemporaryFolder(const char* folder, const char* prefix, const char* preferredName, Vak::File::Path& path,
                           bool (*claimed)(const char* path)) {
  return TakeTemporaryPath(folder, prefix, preferredName, path, &platform::MakeFolderIfNew, claimed);
}

bool IsCachePath(const char* text) { return text && CompareIgnoreCase("/cache/", text, true); }

bool CopyFileStream(const Vak::PString& fromName, const char* from, const Vak::PString& toName, const char* to) {
  TFile source;
  if (!OpenCopySide(source, fromName, from, kCopyReadMode)) return false;
  TFile destination;
  if (!OpenCopySide(destination, toName, to, kCopyWriteMode)) return false;
  if (CopyPieces(source, destination, source.GetSize())) return true;
  // A partial copy must not pass for the file.
  destination.Close();
  Path inner;
  Inner(to, inner);
  std::string target = toName.Length() > 0 ? std::string(toName.c_str()) + ":" + inner.operator const char*()
                                           : std::string(inner);
  Vak::File::Unlink(target.c_str());
  return false;
}

namespace {

// True when `error` is none; else it is kept in `cause`, unless an earlier
// step already put one there.
bool Passed(platform::Error error, platform::Error& cause) {
  if (error == platform::Error::None) return true;
  if (cause == platform::Error::None) cause = error;
  return false;
}

// False, nothing changed, when the temporary cannot be made or the path is a
// link; else `written` tells whether the new content is in place. `cause`
// keeps the first failure met.
bool ReplaceThroughTemporary(const char* path, const FileContentWriter& produce, bool& written,
                             platform::Error& cause) {
  std::string folder(path);
  const std::size_t cut = folder.find_last_of("\\/:");
  const std::string name = cut == std::string::npos ? folder : folder.substr(cut + 1);
  folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
  const bool there = platform::ExistsAsWritten(path);
  // A new file is written without a name and given one whole: no temporary
  // is left to clear, none renamed.
  if (!there) {
    platform::File unnamed;
    if (unnamed.OpenUnnamed(folder.empty() ? "." : folder.c_str()) == platform::Error::None) {
      written = produce(unnamed, cause);
      written = written && Passed(unnamed.SyncOrDefer(), cause);
      if (!written) return true;
      if (unnamed.LinkAs(path) == platform::Error::None) {
        written = Passed(unnamed.Close(), cause);
        return true;
      }
    }
  }
  // Nothing of that name where the folder is as written: no link either,
  // and no listing needed to tell.
  if (there || !platform::ExistsAsWritten(folder.empty() ? "." : folder.c_str())) {
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(folder.empty() ? "." : folder.c_str(), entries,
                         [&name](const char* entry) { return name == entry; });
    if (!entries.empty() && entries.front().info.isLink) return false;
  }
  std::string temp;
  platform::File out;
  if (!Passed(Vak::File::CreateTemporary(folder, out, temp, platform::File::Access::Write), cause)) return false;
  written = produce(out, cause);
  written = written && Passed(out.SyncOrDefer(), cause);
  written = Passed(out.Close(), cause) && written;
  written = written && Passed(platform::Rename(temp.c_str(), path), cause);
  if (!written) platform::DeleteFile(temp.c_str());
  return true;
}

// WriteWholeFile, with the first failure met in `cause`.
bool WriteWhole(const char* path, const void* data, std::size_t size, platform::Error& cause) {
  if (!path) return false;
  bool written = false;
  const FileContentWriter produce = [data, size](platform::File& out, platform::Error& failed) {
    return size == 0 || Passed(out.Write(data, size), failed);
  };
  if (ReplaceThroughTemporary(path, produce, written, cause)) return written;
  Vak::File file;
  const Vak::File::Result opened = file.Open(path, Vak::File::kWrite | Vak::File::kCreate);
  if (!opened.Ok()) {
    // The steps above met the reason first, unless the path is a link.
    const bool missing = opened == Vak::File::RES_FILENOTFOUND || opened == Vak::File::RES_SUBSTNOTFOUND;
    Passed(missing ? platform::Error::PathNotFound : platform::Error::Other, cause);
    return false;
  }
  written = size == 0 || file.Write(data, size, 1) == size;
  written = file.Flush() && written;
  return file.Close() == 0 && written;
}

} // namespace

bool WriteNewFile(const char* path, const void* data, std::size_t size) {
  if (!path) return false;
  std::string folder(path);
  const std::size_t cut = folder.find_last_of("\\/");
  folder = cut == std::string::npos ? std::string(".") : folder.substr(0, cut + 1);
  platform::File unnamed;
  if (folder.find(':') == std::string::npos && unnamed.OpenUnnamed(folder.c_str()) == platform::Error::None) {
    const bool written = (size == 0 || unnamed.Write(data, size) == platform::Error::None) &&
                         unnamed.SyncOrDefer() == platform::Error::None;
    if (!written) return false;
    if (unnamed.LinkAsNew(path) == platform::Error::None) return unnamed.Close() == platform::Error::None;
  }
  // Something is there after all, or the folder takes no unnamed file.
  return WriteWholeFile(path, data, size);
}

bool WriteWholeFileFrom(const char* path, const FileContentWriter& produce, platform::Error* cause) {
  platform::Error first = platform::Error::None;
  bool written = false;
  if (path && !ReplaceThroughTemporary(path, produce, written, first)) {
    // A link is written through; the content is made in place.
    platform::File out;
    written = Passed(out.Open(path, platform::File::Access::Write, platform::File::Disposition::CreateAlways), first) &&
              produce(out, first);
    written = Passed(out.Close(), first) && written;
  }
  if (cause) *cause = written ? platform::Error::None : first == platform::Error::None ? platform::Error::Other : first;
  return written;
}

bool WriteWholeFile(const char* path, const void* data, std::size_t size, platform::Error* cause) {
  platform::Error first = platform::Error::None;
  const bool written = WriteWhole(path, data, size, first);
  if (cause) *cause = written ? platform::Error::None : first == platform::Error::None ? platform::Error::Other : first;
  return written;
}

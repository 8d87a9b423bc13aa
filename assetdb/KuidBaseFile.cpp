#include "assetdb/KuidBaseFile.h"

#include <cstring>
#include <limits>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Rand.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADLock.h"
#include "content/ACSChunkPtr.h"
#include "content/ACSFile.h"
#include "content/AppGlobals.h"
#include "content/ResultsLog.h"
#include "content/TStream.h"
#include "content/TextChunkFile.h"
#include "platform/os/FileSystem.h"
#include "platform/os/NativePath.h"

namespace {

constexpr const char* kUnsetRoot = "-foobar-";
constexpr const char* kTag = "base-kuid";
constexpr int32_t kFirstContent = 1000;

// Why the file gives no base although something is there.
enum class Damage { kNone, kUnreadable, kFolder };

struct State {
  Vak::File::Path root{kUnsetRoot};
  bool rootSet = false;
  KUID base;
  int32_t userId = KuidBaseFile::kAnonymousUser;
  // The file holds text no base can be taken from, or is there but cannot be
  // read: it is the user's, and nothing writes over it.
  Damage damage = Damage::kNone;
  bool damageReported = false;
};

State& S() {
  static State state;
  return state;
}

Vak::File::Path FilePath() {
  Vak::File::Path path = S().root;
  path.AddPath(KuidBaseFile::kFileName);
  return path;
}

// The file's path as a message shows it.
std::string DisplayPath() {
  Vak::File::Path path = FilePath();
  path.ReplaceBackSlashes();
  return static_cast<const char*>(path);
}

bool SaveBase(const KUID& kuid) {
  if (S().damage != Damage::kNone) return false;
  ACSChunkPtr tree;
  tree.MakeContainer();
  tree.SetChildKUID(kTag, kuid);
  return tree.Save(nullptr, FilePath());
}

int32_t VersionFor(int32_t user) { return user < 0 ? KUID::kMaxVersion : 0; }

// One level of the file up to its '}' or the end, taken with the chunk
// reader's own steps: the last "base-kuid" of the top level gives the text,
// a container of that name none, as in the tree the reader builds. False
// when it nests deeper than the reader takes, which then refuses the file.
bool ReadLevel(TStream& stream, int depth, std::string& text, bool& found) {
  if (depth > ChunkFile::kMaxDepth) return false;
  std::string name, value;
  for (;;) {
    ReadChunkTextTagName(stream, name);
    if (name.empty()) break;
    const bool base = depth == 0 && name == kTag;
    if (ClassifyChunkTextValue(stream) == ChunkText::ValueKind::kContainer) {
      if (!ReadLevel(stream, depth + 1, text, found)) return false;
      if (base) found = false;
      continue;
    }
    ReadChunkTextString(stream, value);
    if (base) {
      text = value;
      found = true;
    }
  }
  // A container's '}', unless the input ended (a NUL ends it, unread).
  uint8_t close = 0;
  if (depth > 0 && stream.ReadBuffered(1, &close) == 1 && close != '}') stream.UnreadChar();
  return true;
}

// The base's value as the file writes it. The chunk reader turns any value
// that begins like a KUID into one however it goes on, so its tree would
// give "<kuid:414" as a base of user 414.
bool ReadBaseText(std::string& text) {
  Vak::File file;
  if (!file.Open(FilePath(), Vak::File::kReadStored).Ok()) return false;
  TFile stream(&file);
  uint8_t mark[3];
  if (stream.ReadBuffered(3, mark) != 3 || std::memcmp(mark, "\xEF\xBB\xBF", 3) != 0)
    stream.SeekBuffered(0, TStream::kBegin);
  bool found = false;
  return ReadLevel(stream, 0, text, found) && found;
}

// The KUID the whole text is, parsed strictly; the null KUID for anything
// else. The strict parse looks at the text up to the '>' that closes the
// KUID, so the text must end there (blanks before the line end aside). A
// user the stored form cannot keep gives none either, below the range as
// above it: a base of such a user could only be saved as the null KUID.
KUID WholeKuid(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  if (text.empty() || text.find('>') != text.size() - 1) return KUID::Null();
  const KUID kuid = KUID::Parse(text.c_str(), true);
  return VADKuidUserInRange(kuid.user) ? kuid : KUID::Null();
}

// The text is a form of the null KUID, which a null base is saved as.
bool NamesTheNullKuid(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  for (const char* form : {"<NULL>", "<kuid:-1:-1>", "<kuid2:-1:-1:127>"})
    if (text.size() == std::strlen(form) && Vak::CodePage::AsciiEqualsIgnoreCase(text.c_str(), form, text.size()))
      return true;
  return false;
}

// For a file that gives no base: none when nothing is there or only blanks
// (the first use). Anything else there is the user's, whatever it holds:
// text, a folder, a link that leads nowhere or to itself, a file that cannot
// be opened. A link is looked at itself, as a save would replace it.
Damage Examine() {
  const Vak::File::Path path = FilePath();
  bool absent = false;
  const std::string native = platform::ResolvePath(path, absent);
  if (absent || !platform::ExistsAsWritten(native.c_str())) return Damage::kNone;
  platform::FileInfo info;
  if (platform::Stat(native.c_str(), info) != platform::Error::None) return Damage::kUnreadable;
  if (info.isFolder) return Damage::kFolder;
  Vak::File file;
  if (!file.Open(path, Vak::File::kReadStored).Ok()) return Damage::kUnreadable;
  char buffer[512];
  for (;;) {
    const unsigned long read = file.Read(buffer, sizeof buffer, 1);
    if (read == 0) return file.ReadFailed() ? Damage::kUnreadable : Damage::kNone;
    for (unsigned long i = 0; i < read; ++i)
      if (std::strchr(" \t\r\n", buffer[i]) == nullptr || buffer[i] == 0) return Damage::kUnreadable;
  }
}

} // namespace

// The stored form keeps 25 bits of the user id and reads them as signed for
// a negative user's version 127: a lower user would come back as another.
bool VADKuidUserInRange(int32_t user) { return user >= -0x1000000 && user <= KUID::kMaxUser; }

void KuidBaseFile::Init(const char* root) {
  S().root = root;
  S().rootSet = true;
  Load();
}

void KuidBaseFile::Load() {
  std::string text;
  State& s = S();
  const bool found = ReadBaseText(text);
  s.base = found ? WholeKuid(text) : KUID::Null();
  s.damage = s.base.IsNull() && !(found && NamesTheNullKuid(text)) ? Examine() : Damage::kNone;
  if (!s.base.IsNull() && s.base.user != kAnonymousUser) s.userId = s.base.user;
}

bool KuidBaseFile::Damaged() { return S().damage != Damage::kNone; }

void KuidBaseFile::ReportDamage(ResultsLog* log) {
  State& s = S();
  if (s.damage == Damage::kNone || s.damageReported || !log) return;
  s.damageReported = true;
  VADReportPath(log, ResultsLog::kWarning,
                s.damage == Damage::kFolder ? "$vad_kuid_base_is_folder" : "$vad_kuid_base_unreadable",
                DisplayPath().c_str());
}

bool KuidBaseFile::SetBase(const KUID& kuid) {
  if (kuid.IsNull() || !VADKuidUserInRange(kuid.user) || KuidBaseFile::Damaged()) return false;
  S().base = kuid;
  S().userId = kuid.user;
  return SaveBase(kuid);
}

void KuidBaseFile::Resynchronise() {
  State& s = S();
  if (s.base.user == s.userId) return;
  KUID candidate(s.userId, kFirstContent, VersionFor(s.userId));
  if (!VADKuidUserInRange(s.userId)) candidate = KUID::Null();
  SetBase(candidate);
}

int32_t KuidBaseFile::GetUserId() {
  Resynchronise();
  const KUID base = S().base;
  if (base.IsNull() || (base.user >= -9 && base.user <= 0)) return -1;
  return base.user;
}

KUID KuidBaseFile::Base() { return S().base; }
int32_t KuidBaseFile::UserId() { return S().userId; }

void KuidBaseFile::Reset() {
  S() = State();
}

bool VADKuidInUse(const KUID& kuid) {
  VADAssetStatus status;
  return VADGetAssetStatus(kuid, status, 0);
}

KUID VADGenerateKuid(ResultsLog* log) {
  // Other processes hand out KUIDs from the same file: read, advance and
  // save it under one exclusive hold, or two of them take the same number.
  VADLock lock;
  lock.AcquireExclusive();
  KuidBaseFile::Load();
  State& s = S();
  // A KUID of the anonymous range would stand in for the user's own, and
  // the next would be saved over the user's text.
  if (s.damage != Damage::kNone) {
    VADReportPath(log, ResultsLog::kError, "$vad_kuid_base_unreadable_no_kuid", DisplayPath().c_str());
    return KUID::Null();
  }
  KuidBaseFile::Resynchronise();
  int32_t user = s.userId;
  KUID base = s.base;
  if (base.IsNull()) {
    base.content = SharedRandNextInt() / 2;
    user = KuidBaseFile::kAnonymousUser;
  }
  for (;;) {
    if (base.content == std::numeric_limits<int32_t>::max()) {
      VADReportPath(log, ResultsLog::kError, "$vad_kuid_range_used_up", FilePath());
      return KUID::Null();
    }
    KUID candidate(user, base.content + 1, VersionFor(user));
    if (!VADKuidUserInRange(user)) candidate = KUID::Null();
    base = candidate;
    if (candidate.IsNull()) break;
    const KUID replacement = gVadAssetIndex.TableB().Lookup(candidate);
    if (!replacement.IsNull() && replacement != candidate) continue;
    if (VADKuidInUse(candidate)) continue;
    break;
  }
  // Only a user the stored form cannot keep gives none; the base is then
  // left as it is, as a null base saved would start the anonymous range.
  if (base.IsNull()) {
    VADReportPath(log, ResultsLog::kError, "$vad_kuid_user_out_of_range", DisplayPath().c_str());
    return KUID::Null();
  }
  // A KUID the file does not remember would be handed out again.
  if (!SaveBase(base)) {
    VADReportPath(log, ResultsLog::kError, "$vad_kuid_base_unsaved", FilePath());
    return KUID::Null();
  }
  s.base = base;
  return base;
}

// The user's KUID base in "settings/kuid.txt" of arbitrary bytes, read at
// start-up, then two KUIDs generated from it with an empty asset index. The
// user id follows a real user's base; the user id asked for is -1 or the
// base's user, and what it saved reads back. Each KUID generated is null only
// for a damaged file (which is then never written), a user out of range or a
// used-up range, else in the user's range with the version the user's sign
// gives, one content id after the last, and saved as the new base.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "Vak/Bexlorn/File.h"
#include "assetdb/KuidBaseFile.h"
#include "content/KUID.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

// The base as the file now holds it.
KUID Stored() {
  KuidBaseFile::Load();
  return KuidBaseFile::Base();
}

void CheckGenerated(const KUID& last, const KUID& made) {
  if (made.IsNull()) {
    if (KuidBaseFile::Damaged()) return;
    if (VADKuidUserInRange(KuidBaseFile::UserId()) && last.content != std::numeric_limits<int32_t>::max())
      __builtin_trap();
    return;
  }
  if (!VADKuidUserInRange(made.user)) __builtin_trap();
  if (made.version != (made.user < 0 ? KUID::kMaxVersion : 0)) __builtin_trap();
  if (!last.IsNull() && (made.user != last.user || made.content != last.content + 1)) __builtin_trap();
  if (!(Stored() == made)) __builtin_trap();
}

// The file's bytes now.
std::string Content(const std::string& path) {
  platform::File file;
  if (file.Open(path.c_str(), platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
      platform::Error::None)
    return "(missing)";
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  size_t read = 0;
  if (!bytes.empty() && file.Read(bytes.data(), bytes.size(), read) != platform::Error::None) return "(unreadable)";
  bytes.resize(read);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::NameSweep sweep;
  const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
  static const bool made = platform::MakeFolder(scratch.FileNamed("settings").c_str()) == platform::Error::None;
  (void)made;
  const fuzz::InputFile input(KuidBaseFile::kFileName);
  if (!input.Write(data, size)) return 0;
  const std::string before(reinterpret_cast<const char*>(data), size);

  KuidBaseFile::Reset();
  KuidBaseFile::Init((scratch.Path() + "/").c_str());
  const KUID base = KuidBaseFile::Base();
  const int32_t user = KuidBaseFile::UserId();
  if (!base.IsNull() && base.user != KuidBaseFile::kAnonymousUser) {
    if (user != base.user) __builtin_trap();
  } else if (user != KuidBaseFile::kAnonymousUser) {
    __builtin_trap();
  }

  const int32_t asked = KuidBaseFile::GetUserId();
  const KUID now = KuidBaseFile::Base();
  if (asked != -1 && asked != now.user) __builtin_trap();
  if (asked == -1 && !now.IsNull() && (now.user < -9 || now.user > 0)) __builtin_trap();
  // A base moved to the user's first KUID was saved.
  if (!(now == base) && !(Stored() == now)) __builtin_trap();

  const KUID first = VADGenerateKuid();
  // A null base starts at a random content id; the first KUID shows where.
  CheckGenerated(now.IsNull() ? KUID::Null() : now, first);
  if (!first.IsNull()) CheckGenerated(first, VADGenerateKuid());
  if (KuidBaseFile::Damaged() && Content(input.Path()) != before) __builtin_trap();
  KuidBaseFile::Reset();
  return 0;
}

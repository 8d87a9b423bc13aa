// What the patch program does with the archives a user is given: every file
// of an arbitrary archive is carried into a new archive in its stored form
// (FileSubstList::StoreStoredForm), and stored again into another from a
// content of its own that takes the old file's blocks where they stand alike
// (FileSubstList::StoreReusingBlocks). Both new archives are read back: a
// carried file has the old file's content, a stored one the content given,
// each with the content's checksum; a carry or store refused left nothing.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "fuzz/ArchiveWalk.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"

namespace {

constexpr unsigned kMaxEntries = 64;
// Contents past this are not read: a damaged length may claim gigabytes.
constexpr uint32_t kMaxContent = 1u << 20;

// The whole content of `path`; false when it does not read whole.
bool ReadWhole(const std::string& path, std::string& out) {
  out.clear();
  Vak::File file;
  if (!file.Open(path.c_str(), Vak::File::kRead).Ok()) return false;
  const uint32_t size = file.Size();
  char buffer[16384];
  for (unsigned long got; out.size() <= kMaxContent && (got = file.Read(buffer, sizeof buffer, 1)) > 0;)
    out.append(buffer, got);
  const bool whole = !file.ReadFailed() && out.size() == size;
  file.Close();
  return whole;
}

// The checksum stored for `name` in the substitute `prefix`.
bool StoredChecksum(const std::string& prefix, const std::string& name, uint32_t& checksum) {
  Vak::File::Find find;
  const bool found = find.Open((prefix + name).c_str());
  checksum = find.reserved;
  find.Close();
  return found;
}

// The content stored again in place of the old one: the same, one byte
// changed, longer, or shorter, so that some pieces stand alike and some not.
std::string Patched(const std::string& old, size_t k) {
  std::string content = old;
  switch (k % 4) {
    case 1:
      if (!content.empty()) content[content.size() / 2] ^= 0x5A;
      break;
    case 2: content.append(std::string(3000, static_cast<char>('a' + k % 26))); break;
    case 3: content.resize(content.size() * 2 / 3); break;
    default: break;
  }
  return content;
}

void Check(bool holds, int line) {
  if (holds) return;
  std::fprintf(stderr, "ArchiveCarryFuzz: the check of line %d failed\n", line);
  std::abort();
}
#define CHECK(holds) Check(holds, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::NameSweep sweep;
  const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
  static const fuzz::InputFile input("old.va");
  static const std::string carried = scratch.FileNamed("carried.va"), patched = scratch.FileNamed("patched.va");
  if (!input.Write(data, size)) return 0;
  // Stores stage their files in the current folder.
  const fuzz::InFolder inScratch(scratch.Path());
  const Vak::PString old("old"), carry("carry"), patch("patch");

  Vak::File::Subst(old, input.Path().c_str(), false);
  std::vector<std::string> files;
  unsigned budget = kMaxEntries;
  fuzz::CollectFiles("old:", "", files, budget);

  // What each file should read back as from the new archives, the carried
  // ones with their old content, the patched ones with theirs; the names
  // refused.
  std::vector<std::pair<std::string, std::string>> carriedFiles, patchedFiles;
  std::vector<std::string> carriedAbsent, patchedAbsent;
  Vak::File::Unlink(carried.c_str());
  Vak::File::Unlink(patched.c_str());
  if (Vak::File::Subst(carry, carried.c_str(), true) && Vak::File::Subst(patch, patched.c_str(), true)) {
    for (size_t k = 0; k < files.size(); ++k) {
      const std::string& name = files[k];
      std::string content;
      const bool whole = ReadWhole("old:" + name, content);
      // Names of their own: two old names may differ in case only.
      const std::string to = "f" + std::to_string(k);
      if (Vak::FileSubstList::Get().StoreStoredForm(old, name.c_str(), carry, to.c_str())) {
        // Only a file that reads whole is in the form a write makes; one
        // past the reading limit is not compared.
        CHECK(whole || content.size() > kMaxContent);
        if (whole) carriedFiles.emplace_back(to, content);
      } else {
        carriedAbsent.push_back(to);
      }
      if (content.size() > kMaxContent) continue;
      const std::string edited = Patched(content, k);
      // Refused when the old file is not found the way a read takes.
      if (Vak::FileSubstList::Get().StoreReusingBlocks(old, name.c_str(), patch, to.c_str(),
                                                       reinterpret_cast<const uint8_t*>(edited.data()),
                                                       static_cast<uint32_t>(edited.size())))
        patchedFiles.emplace_back(to, edited);
      else
        patchedAbsent.push_back(to);
    }
  }
  Vak::File::Subst(carry, nullptr, false);
  Vak::File::Subst(patch, nullptr, false);
  Vak::File::Subst(old, nullptr, false);

  for (const auto& [substitute, path, expected, absent] :
       {std::tuple{&carry, &carried, &carriedFiles, &carriedAbsent},
        std::tuple{&patch, &patched, &patchedFiles, &patchedAbsent}}) {
    if (expected->empty() && absent->empty()) continue;
    CHECK(Vak::File::Subst(*substitute, path->c_str(), false));
    const std::string prefix = std::string(substitute->c_str()) + ":";
    for (const auto& [name, content] : *expected) {
      std::string back;
      CHECK(ReadWhole(prefix + name, back) && back == content);
      uint32_t checksum = 0;
      CHECK(StoredChecksum(prefix, name, checksum) && checksum == Vak::Archive::Crc::Of(content.data(), content.size()));
    }
    for (const std::string& name : *absent) CHECK(!Vak::File::Exists((prefix + name).c_str()).Ok());
    Vak::File::Subst(*substitute, nullptr, false);
  }
  return 0;
}

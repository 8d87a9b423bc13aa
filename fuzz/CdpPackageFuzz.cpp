// Reads arbitrary bytes as a content package and does with each item what
// installing does: checks its signature, makes its summary and dependency
// list and extracts its files into a folder of the scratch space, with the
// package's values decoded ahead on a helper thread while the items are
// written (PackageDecodeAhead), as every install runs. The input's last byte
// picks an item the install passes over (as one that installs nothing) and
// one it stops before (as a cancel). The same extraction without the
// decode-ahead must leave the same files and the same outcomes. Nothing may
// land anywhere but the output folder, whatever the names in the package.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Vak/Bexlorn/Archive.h"
#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "content/ACSChunkPtr.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

constexpr const char* kInput = "input.cdp";
constexpr const char* kOutput = "out";

// Everything in the scratch folder must be the input or the output folder.
void CheckScratch(const std::string& scratch) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(scratch.c_str(), entries);
  for (const platform::FolderEntry& entry : entries) {
    if (entry.name != kInput && entry.name != kOutput) std::abort();
  }
}

// The tree under `folder`: each entry's path, and a file's length and checksum.
void Snapshot(const std::string& folder, const std::string& under, std::string& out) {
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(folder.c_str(), entries);
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    out += under + entry.name;
    if (entry.info.isFolder) {
      out += "/\n";
      Snapshot(path, under + entry.name + "/", out);
      continue;
    }
    platform::File file;
    std::vector<uint8_t> bytes;
    if (file.Open(path.c_str(), platform::File::Access::Read, platform::File::Disposition::OpenExisting) ==
        platform::Error::None) {
      bytes.resize(static_cast<size_t>(file.Size()));
      size_t got = 0;
      file.Read(bytes.data(), bytes.size(), got);
      bytes.resize(got);
    }
    out += " " + std::to_string(bytes.size()) + " " +
           std::to_string(Vak::Archive::Crc::Of(bytes.data(), bytes.size())) + "\n";
  }
}

// Installs the items as the install does, into a fresh output folder; what
// each item gave and the files it left.
std::string Install(const ContentPackage& package, const std::string& scratch, const std::string& output,
                    bool decodeAhead, int passOver, int stopBefore) {
  std::string outcome;
  PackageDecodeAhead ahead;
  const int count = package.GetAssetCount();
  if (decodeAhead) {
    for (int i = 0; i < count; ++i) {
      const ContentPackageItem item = package.GetAsset(i);
      ahead.Add(item.GetFiles(), item.GetCompression());
    }
    ahead.Start();
  }
  for (int i = 0; i < count && i != stopBefore; ++i) {
    ContentPackageItem item = package.GetAsset(i);
    if (i == passOver) continue;
    (void)item.VerifyDSID();
    (void)MakePackageAssetSummary(item);
    KUIDList dependencies;
    CollectAssetDependencies(item.GetChildKUID("kuid", KUID::Null()), item, dependencies);
    Vak::String error;
    const bool written = WritePackageFiles(error, item.GetFiles(), output.c_str(), item.GetCompression());
    outcome += std::to_string(i) + (written ? " written\n" : " failed: " + std::string(static_cast<const char*>(error)) + "\n");
    CheckScratch(scratch);
  }
  Snapshot(output, "", outcome);
  platform::DeleteTree(output.c_str());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::NameSweep sweep;
  const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
  const fuzz::InputFile input(kInput);
  if (!input.Write(data, size)) return 0;
  const std::string output = scratch.FileNamed(kOutput);
  platform::DeleteTree(output.c_str());
  ContentPackage package;
  Vak::String error;
  if (!package.Read(error, scratch.Path().c_str(), kInput)) {
    if (package.GetAssetCount() != 0) std::abort();  // a package that failed to read is empty
    return 0;
  }
  // Low bits: the item passed over, high bits: the item stopped before
  // (none for 0).
  const uint8_t choice = size ? data[size - 1] : 0;
  const int passOver = (choice & 0x0F) - 1;
  const int stopBefore = (choice >> 4) - 1;
  const std::string ahead = Install(package, scratch.Path(), output, true, passOver, stopBefore);
  if (Install(package, scratch.Path(), output, false, passOver, stopBefore) != ahead) std::abort();
  return 0;
}

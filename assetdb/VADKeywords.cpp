#include "assetdb/VADKeywords.h"

#include <cstring>
#include <string>

#include "Vak/Bexlorn/File.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADLock.h"
#include "content/ACSChunkPtr.h"
#include "content/DynamicBuffer.h"
#include "content/FileHelpers.h"
#include "content/KUID.h"
#include "content/TStream.h"
#include "content/TextChunkFile.h"

namespace {

bool IsTextFormat(const char* format) { return format && std::strcmp(format, "txt") == 0; }

// A root child that names no KUID, so every reader skips it: the file holds
// each asset's keyword text. Without it each value is a built keyword list.
const char kFormatTag[] = "keywords-format";
const char kTextFormat[] = "keyword-text";

// The keyword text a built list was made of: the list less the words of the
// display name before it and the class words after it, when the record's
// build of that text gives the list back; else the list as it is.
std::string KeywordTextOf(const VADAssetInfo& record, const char* list) {
  const Vak::String name = record.DisplayName();
  std::string built;
  VADAssetInfo::BuildKeywordList(built, name, "", "");
  const std::string head = built;
  VADAssetInfo::BuildKeywordList(built, "", "", record.categoryClasses);
  const std::string tail = built;
  std::string text(list);
  if (text.compare(0, head.size(), head) != 0) return list;
  text.erase(0, head.size());
  if (!head.empty() && head.back() != ';' && !text.empty() && text.front() == ';') text.erase(0, 1);
  if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return list;
  text.resize(text.size() - tail.size());
  // The ';' before the class words is the list's own unless the text ended
  // in one.
  for (const std::string& candidate : {text.ends_with(';') ? text.substr(0, text.size() - 1) : text, text}) {
    VADAssetInfo::BuildKeywordList(built, name, candidate.c_str(), record.categoryClasses);
    if (built == list) return candidate;
  }
  return list;
}

// The folder is a folder of the file system here, never a substitute name.
bool OpenFile(Vak::File& file, const char* folder, const char* name, unsigned long mode) {
  Vak::File::Path path(folder && *folder ? folder : "");
  if (!path.AddPath(name)) return false;
  return file.Open(path, mode).Ok();
}

bool LoadTree(ACSChunkPtr& tree, const char* folder, const char* name, const char* format) {
  if (!name) return false;
  if (!IsTextFormat(format)) return tree.Load(folder, name);
  Vak::File file;
  if (!OpenFile(file, folder, name, Vak::File::kRead)) return false;
  TFile stream(&file);
  ReadChunkFileText(tree, stream, false);
  return true;
}

bool SaveTree(const ACSChunkPtr& tree, const char* folder, const char* name, const char* format) {
  if (!name) return false;
  if (!IsTextFormat(format)) return tree.Save(folder, name);
  DynamicBuffer buffer;
  {
    TBuffer stream(&buffer);
    WriteChunkFileText(tree, stream);
  }
  Vak::File::Path path(folder && *folder ? folder : "");
  return path.AddPath(name) && WriteWholeFile(path, buffer.Data(), buffer.Size());
}

}  // namespace

bool VADBackupKeywords(const char* folder, const char* fileName, const char* format) {
  ACSChunkPtr tree;
  tree.MakeContainer();
  // The keyword texts, which an import takes back as they are: a built list
  // would gain the name's and class words again at each round.
  tree.SetChildString(Vak::PString(kFormatTag), kTextFormat);
  {
    VADLock lock;
    lock.AcquireShared();
    for (uint64_t n = 0;; ++n) {
      const VADAssetInfo* record = gVadAssetIndex.RecordAt(n);
      if (!record) break;
      tree.SetChildString(record->kuid.ToConfigText(), record->keywords);
    }
  }
  return SaveTree(tree, folder, fileName, format);
}

bool VADImportKeywords(const char* folder, const char* fileName, const char* format) {
  ACSChunkPtr tree;
  if (!LoadTree(tree, folder, fileName, format)) return false;
  // Exclusive, and the index marked changed: the records are written, and
  // an unmarked change would never reach the index file.
  VADLock lock;
  lock.AcquireExclusive();
  bool changed = false;
  const bool texts = std::strcmp(tree.GetChildString(Vak::PString(kFormatTag)).c_str(), kTextFormat) == 0;
  const int count = tree.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString name = tree.GetChildName(i);
    const KUID kuid = KUID::Parse(name.c_str(), false);
    if (kuid.IsNull()) continue;
    VADAssetInfo* record = gVadAssetIndex.Find(kuid);
    if (!record || record->kuid != kuid) continue;
    const Vak::PString value = tree.GetChildString(name);
    const std::string text = texts ? value.c_str() : KeywordTextOf(*record, value.c_str());
    if (std::strcmp(record->keywords, text.c_str()) == 0) continue;
    record->keywords = text.c_str();
    record->BuildKeywords();
    changed = true;
  }
  if (changed) gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  return true;
}

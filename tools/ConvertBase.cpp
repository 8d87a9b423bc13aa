/*
 * ParseArguments finds the program's own folder, checks that the input archive exists and ends in
 * .va, and acquires its database from the archive cache under the archive's lower-case name
 * without its extension. Run then walks the archive from its root through ProcessDirectory, which
 * passes each folder back to itself and each file to ProcessFile; a result of 1 from either stops
 * the whole walk. The destructor gives the cached database back.
 */
#include "tools/ConvertBase.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "assetdb/AssetArchiveCache.h"
#include "platform/os/Program.h"

ConvertBase::~ConvertBase() { ReleaseInputDatabase(); }

void ConvertBase::ReleaseInputDatabase() {
  // Setting null after the release makes any later call, such as the destructor's after an
  // explicit release, do nothing.
  if (inputDatabase_) AssetArchiveCache::Release(inputDatabase_);
  inputDatabase_ = nullptr;
}

void ConvertBase::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::putchar('\n');
  std::fflush(stdout);
}

std::string ConvertBase::Shown(const char* stored) {
  return Vak::CodePage::AnsiToUtf8(stored, std::strlen(stored));
}

void ConvertBase::PrintUsage() { Print("usage: VAConverter <operation> <input archive>.va <arguments...>"); }

bool ConvertBase::ParseArguments(int argc, char** argv) {
  // At least four arguments are needed: the program, the operation, the archive and one more.
  if (argc < 4 || !argv) return false;
  programFolder_ = platform::ProgramPath().c_str();
  programFolder_.DelName(false);
  programFolder_.DelSlash();

  inputArchivePath_ = argv[2];
  if (!Vak::File::Exists(inputArchivePath_).Ok()) {
    Print("Failed to find input archive \"%s\"", argv[2]);
    return false;
  }
  if (!inputArchivePath_.IsExt("va")) {
    Print("Invalid input archive \"%s\"", argv[2]);
    return false;
  }
  Vak::File::Path folder(inputArchivePath_);
  folder.DelName(false);
  Vak::File::Path name(inputArchivePath_.GetFileName());
  // Dropping the extension and lowering the case turns "Shed.va" into "shed", which with the
  // archive's folder is what the cache is asked for.
  name.SetExt(nullptr);
  inputSubstituteName_ = Vak::PString(static_cast<const char*>(name));
  inputSubstituteName_.ToLower();
  inputDatabase_ = AssetArchiveCache::Acquire(inputSubstituteName_, folder);
  return true;
}

int ConvertBase::Run() { return ProcessDirectory(""); }

int ConvertBase::ProcessDirectory(const char* path) {
  Vak::File::Path pattern(path);
  pattern.AddPath("*");
  Vak::File::Find find;
  bool found = false;
  try {
    found = find.Open(pattern, inputSubstituteName_);
  } catch (...) {
    // Settle runs first so work a handler left running finishes before the error is printed; when
    // that work failed, 1 is returned with no message.
    if (!Settle()) return 1;
    Print("Unable to open search path \"%s\"", Shown(pattern).c_str());
    return 1;
  }
  int result = 0;
  for (; found; found = find.Next()) {
    if (std::strcmp(find.name, ".") == 0 || std::strcmp(find.name, "..") == 0) continue;
    const Vak::File::Path match = find.GetNameAndPath();
    result = (find.attributes & Vak::File::Entry::kFolder) ? ProcessDirectory(match) : ProcessFile(match);
    // Any other result keeps the walk going, and the last handler's result is what this returns.
    if (result == 1) break;
  }
  find.Close();
  return result;
}

int ConvertBase::ProcessFile(const char*) { return 0; }

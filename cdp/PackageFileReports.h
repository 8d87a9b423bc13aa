#pragma once
// What the package file code of this folder shares between its units: the
// keys of its messages, the way it reports them, and room for a value's bytes.
#include <cstdint>
#include <string>
#include <utility>

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/PString.h"
#include "cdp/PackageKeys.h"
#include "content/ACSChunkPtr.h"
#include "content/ResultsLog.h"

namespace package_files {

inline constexpr const char* kFileReadError = "$vad_package_file_read_err";
inline constexpr const char* kFileTooLarge = "$vad_package_file_too_large";
inline constexpr const char* kFileOverLimit = "$vad_package_file_over_limit";
inline constexpr const char* kUnknownCompression = "$vad_package_unknown_compression";
inline constexpr const char* kFolderReadError = "$vad_package_folder_read_err";
inline constexpr const char* kFolderError = "$vad_package_folder_err";
inline constexpr const char* kBadName = "$vad_package_file_bad_name";
inline constexpr const char* kBadExtension = "$vad_package_file_bad_ext";
inline constexpr const char* kLinkRefused = "$vad_package_file_link";


inline void Report(ResultsLog& log, int32_t severity, const char* key, const Vak::PString& name, const char* value,
            const Vak::PString* name2 = nullptr, const char* value2 = nullptr) {
  ACSChunkPtr parameters;
  parameters.SetChildString(name, value);
  if (name2) parameters.SetChildString(*name2, value2);
  log.AddMessage(severity, nullptr, key, parameters);
}

// A file larger than a value holds: its name, its size and the limit.
inline void ReportOverLimit(ResultsLog& log, const char* fileName, uint64_t size, uint64_t limit) {
  ACSChunkPtr parameters;
  parameters.SetChildString(CDPKeys::FilePath(), fileName);
  parameters.SetChildString(Vak::PString("file_size"), std::to_string(size).c_str());
  parameters.SetChildString(Vak::PString("limit"), std::to_string(limit).c_str());
  log.AddMessage(ResultsLog::kError, nullptr, kFileOverLimit, parameters);
}

// Memory from the engine's allocator, handed to a value on success.
struct AllocBlock {
  explicit AllocBlock(uint64_t size)
      : bytes(size ? static_cast<uint8_t*>(Vak::Alloc::New(static_cast<std::size_t>(size))) : nullptr) {}
  ~AllocBlock() {
    if (bytes) Vak::Alloc::Delete(bytes);
  }
  uint8_t* Take() { return std::exchange(bytes, nullptr); }
  uint8_t* bytes;
};

} // namespace package_files

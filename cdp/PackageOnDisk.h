#pragma once
// Writing a package file value that is still in a file on disk (a large file
// of a folder, or of a package read an asset at a time) without reading it
// in: its bytes copied as they are, or its LZSS block decoded through a
// fixed window, straight into the file it goes to.
#include "content/ACSFileValue.h"
#include "platform/os/File.h"

enum class OnDiskResult { kOk, kDecodeFailed, kWriteFailed };

// Appends the value's file bytes to `file`, open for writing: the value as
// it is or, with `lzss`, as the stored form (a 32-bit size, then one block)
// decodes. kDecodeFailed when the stored form does not decode to its size,
// kWriteFailed when the copy or a write fails.
OnDiskResult WriteOnDiskValue(ACSFileValue& value, bool lzss, platform::File& file);

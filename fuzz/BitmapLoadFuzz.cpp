// Images loaded from a file, as textures are: a plain 32-bit TGA is read
// from the file straight into the pixels, anything else whole into memory.
// Either way the result must be the in-memory loader's on the same bytes:
// the same verdict, size, format and pixels. Input: the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/BitmapFuzz.h"
#include "fuzz/FuzzInputFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::InputFile input("image.tga");
  if (!input.Write(data, size)) return 0;
  Vak::Bitmap fromFile;
  const bool loaded = fromFile.Load(input.Path().c_str());
  fuzz::CheckLoaded(fromFile, loaded);
  Vak::Bitmap fromMemory;
  if (fromMemory.LoadFromMemory(data, size) != loaded) __builtin_trap();
  if (fromFile.GetWidth() != fromMemory.GetWidth() || fromFile.GetHeight() != fromMemory.GetHeight() ||
      fromFile.GetFormat() != fromMemory.GetFormat() || fromFile.GetDataSize() != fromMemory.GetDataSize())
    __builtin_trap();
  if (fromFile.GetDataSize() && std::memcmp(fromFile.GetData(), fromMemory.GetData(), fromFile.GetDataSize()) != 0)
    __builtin_trap();
  return 0;
}

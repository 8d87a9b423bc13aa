#include "assets3d/TextureCompress.h"
#include "platform/os/PlainMutex.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace {

platform::PlainMutex gErrorLock;

Vak::PString& ErrorText() REQUIRES(gErrorLock) {
  static Vak::PString text;
  return text;
}

// A 5:6:5 colour widened to 8 bits a channel, as decoders do.
void Widen(uint16_t c, int out[3]) {
  const int r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  out[0] = (r << 3) | (r >> 2);
  out[1] = (g << 2) | (g >> 4);
  out[2] = (b << 3) | (b >> 2);
}

// nvtt's DXT1 coder leaves some colour indices of its four-colour blocks to
// what its stack happened to hold, so the same image came out as other bytes
// from run to run. Its end points do not vary: each index of those blocks is
// chosen again as the nearest of the block's four colours (ties to the lower
// index), from the level's pixels as nvtt saw them (B, G, R, A). Pixels past
// the edge of a small level repeat the level's own, as nvtt's do.
void ChooseColourIndices(uint8_t* blocks, std::size_t size, const uint8_t* pixels, uint32_t width, uint32_t height) {
  const uint32_t across = (width + 3) / 4, down = (height + 3) / 4;
  if (size < std::size_t{across} * down * 8) return;
  for (uint32_t by = 0; by < down; ++by) {
    for (uint32_t bx = 0; bx < across; ++bx) {
      uint8_t* block = blocks + (std::size_t{by} * across + bx) * 8;
      const uint16_t c0 = static_cast<uint16_t>(block[0] | block[1] << 8);
      const uint16_t c1 = static_cast<uint16_t>(block[2] | block[3] << 8);
      if (c0 <= c1) continue;  // three colours and transparency: nvtt's own are stable
      int a[3], b[3];
      Widen(c0, a);
      Widen(c1, b);
      // The palette in thirds, so that it stays whole.
      int palette[4][3];
      for (int k = 0; k < 3; ++k) {
        palette[0][k] = 3 * a[k];
        palette[1][k] = 3 * b[k];
        palette[2][k] = 2 * a[k] + b[k];
        palette[3][k] = a[k] + 2 * b[k];
      }
      const uint32_t wide = std::min(4u, width - bx * 4), high = std::min(4u, height - by * 4);
      uint32_t indices = 0;
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = bx * 4 + (i % 4) % wide, y = by * 4 + (i / 4) % high;
        const uint8_t* p = pixels + (std::size_t{y} * width + x) * 4;
        const int pixel[3] = {3 * p[2], 3 * p[1], 3 * p[0]};
        uint32_t best = 0;
        int bestDistance = INT_MAX;
        for (uint32_t j = 0; j < 4; ++j) {
          int distance = 0;
          for (int k = 0; k < 3; ++k) distance += (pixel[k] - palette[j][k]) * (pixel[k] - palette[j][k]);
          if (distance < bestDistance) bestDistance = distance, best = j;
        }
        indices |= best << (2 * i);
      }
      for (int k = 0; k < 4; ++k) block[4 + k] = static_cast<uint8_t>(indices >> (8 * k));
    }
  }
}

} // namespace

TextureCompress::~TextureCompress() = default;

Vak::PString TextureCompress::LastError() {
  platform::PlainMutexLock lock(gErrorLock);
  return ErrorText();
}

void OurErrorHandler::error(nvtt::Error e) {
  // Only the module's runs report errors, so it is loaded by now.
  std::string unused;
  const TextureCodecCalls* codec = TextureCodec(unused);
  platform::PlainMutexLock lock(gErrorLock);
  ErrorText() = codec != nullptr ? codec->errorString(e) : "";
}

void OurErrorHandler::Clear() {
  platform::PlainMutexLock lock(gErrorLock);
  ErrorText() = Vak::PString();
}

void OurOutputHandler::Finish() {
  if (current_) target_.Append(std::move(current_));
}

void OurOutputHandler::beginImage(int size, int width, int height, int, int, int) {
  Finish();
  size_ = size > 0 ? static_cast<std::size_t>(size) : 0;
  current_ = std::make_unique<Vak::Bitmap>(static_cast<uint32_t>(width > 0 ? width : 0),
                                           static_cast<uint32_t>(height > 0 ? height : 0), size_);
  offset_ = 0;
}

bool OurOutputHandler::writeData(const void* data, int size) {
  if (!current_ || size < 0 || static_cast<std::size_t>(size) > size_ - offset_) return false;
  std::memcpy(current_->GetData() + offset_, data, static_cast<std::size_t>(size));
  offset_ += static_cast<std::size_t>(size);
  return true;
}

bool TextureCompress::Run(const Vak::Bitmap& source, int code, bool alpha, bool wrap, bool normalMap, bool mipMaps,
                          bool cudaAllowed) {
  nvtt::Format format;
  switch (code) {
  case 1:
  case 3: format = nvtt::Format_RGBA; break;
  case 10: format = alpha ? nvtt::Format_DXT1a : nvtt::Format_DXT1; break;
  case 11: format = nvtt::Format_DXT3; break;
  case 12: format = nvtt::Format_DXT5; break;
  default: return false;
  }
  if (source.GetFormat() != Vak::Bitmap::kFormatARGB && source.GetFormat() != Vak::Bitmap::kFormatXRGB) return false;
  // Only an image whose alpha is forced needs a copy of its own.
  std::unique_ptr<Vak::Bitmap> opaque;
  if (source.GetFormat() == Vak::Bitmap::kFormatXRGB || code == 3) {
    opaque = std::make_unique<Vak::Bitmap>(source);
    uint8_t* pixels = opaque->GetData();
    for (std::size_t i = 0; i < opaque->GetDataSize(); i += 4)
      if (pixels[i] | pixels[i + 1] | pixels[i + 2] | pixels[i + 3]) pixels[i + 3] = 255;
  }
  const Vak::Bitmap& image = opaque ? *opaque : source;
  const int width = static_cast<int>(image.GetWidth());
  const int height = static_cast<int>(image.GetHeight());

  OurErrorHandler::Clear();
  std::string loadError;
  const TextureCodecCalls* codec = TextureCodec(loadError);
  if (codec == nullptr) {
    platform::PlainMutexLock lock(gErrorLock);
    ErrorText() = loadError.c_str();
    return false;
  }
  TextureCodecInput input;
  input.pixels = image.GetData();
  input.width = width;
  input.height = height;
  input.mipMaps = mipMaps;
  input.normalMap = normalMap;
  input.wrap = wrap;
  input.cudaAllowed = cudaAllowed;
  const std::unique_ptr<void, void (*)(void*)> run(codec->open(input), codec->close);
  if (run == nullptr) return false;
  if (!Process(*codec, run.get(), format, *this)) return false;
  if (format != nvtt::Format_DXT1 && format != nvtt::Format_DXT1a) return true;
  TextureCompress levels;
  if (!Process(*codec, run.get(), nvtt::Format_RGBA, levels) || levels.Count() != Count()) return false;
  for (std::size_t i = 0; i < Count(); ++i) {
    Vak::Bitmap& blocks = *images_[i];
    const Vak::Bitmap& pixels = *levels.Image(i);
    if (pixels.GetDataSize() < std::size_t{blocks.GetWidth()} * blocks.GetHeight() * 4) return false;
    ChooseColourIndices(blocks.GetData(), blocks.GetDataSize(), pixels.GetData(), blocks.GetWidth(),
                        blocks.GetHeight());
  }
  return true;
}

bool TextureCompress::Process(const TextureCodecCalls& codec, void* run, nvtt::Format format,
                              TextureCompress& target) {
  OurOutputHandler output(target);
  OurErrorHandler errors;
  if (!codec.process(run, format, output, errors)) return false;
  output.Finish();
  return true;
}

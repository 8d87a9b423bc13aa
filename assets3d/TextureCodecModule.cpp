// The texture module: the only code that calls into nvtt.
#include "assets3d/TextureCodec.h"

#include <new>

namespace {

// Holds the nvtt input and compressor for one image between Open and Close, so that several
// Process calls can reuse the same input.
struct Run {
  nvtt::InputOptions input;
  nvtt::Compressor compressor;
};

void* Open(const TextureCodecInput& image) {
  // Null when the allocation fails; the caller takes a null handle as a failed run.
  Run* run = new (std::nothrow) Run;
  if (run == nullptr) return nullptr;
  run->input.setMipmapGeneration(image.mipMaps, -1);
  if (image.normalMap) run->input.setNormalMap(true);
  run->input.setWrapMode(image.wrap ? nvtt::WrapMode_Repeat : nvtt::WrapMode_Clamp);
  run->input.setTextureLayout(nvtt::TextureType_2D, image.width, image.height, 1);
  run->input.setMipmapData(image.pixels, image.width, image.height, 1, 0, 0);
  run->compressor.enableCudaAcceleration(image.cudaAllowed);
  return run;
}

// Fresh compression and output options on each call let one run be processed into several formats
// in turn; with the header turned off, only image data reaches the output handler.
bool Process(void* handle, nvtt::Format format, nvtt::OutputHandler& output, nvtt::ErrorHandler& errors) {
  Run& run = *static_cast<Run*>(handle);
  nvtt::CompressionOptions compression;
  compression.setFormat(format);
  compression.setQuality(nvtt::Quality_Highest);
  nvtt::OutputOptions outputOptions;
  outputOptions.setOutputHandler(&output);
  outputOptions.setErrorHandler(&errors);
  outputOptions.setOutputHeader(false);
  return run.compressor.process(run.input, compression, outputOptions);
}

void Close(void* handle) { delete static_cast<Run*>(handle); }

const char* ErrorString(nvtt::Error error) { return nvtt::errorString(error); }

// The order must follow the fields of TextureCodecCalls: open, process, close, errorString.
const TextureCodecCalls kCalls = {Open, Process, Close, ErrorString};

} // namespace

// C linkage and default visibility keep this entry point's name unmangled and exported from the
// module.
extern "C" __attribute__((visibility("default"))) const TextureCodecCalls* VakTextureCodecCalls() { return &kCalls; }

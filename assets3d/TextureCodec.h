#pragma once
// nvtt and the libraries it pulls in live in a module of their own
// (TextureCodecModule.cpp), loaded at the first texture compressed: the
// programs link only nvtt's header, whose handler bases are inline, so that
// a command that compresses nothing never loads them. The module exports one
// table of calls.
#include <string>

#include <nvtt/nvtt.h>

// One image to compress: 32-bit pixels, B, G, R, A.
struct TextureCodecInput {
  const void* pixels = nullptr;
  int width = 0;
  int height = 0;
  bool mipMaps = false;
  bool normalMap = false;
  bool wrap = false;
  bool cudaAllowed = false;
};

struct TextureCodecCalls {
  // One run over `input`: its input options and compressor, kept for every
  // format asked of it. Null when out of memory.
  void* (*open)(const TextureCodecInput& input);
  bool (*process)(void* run, nvtt::Format format, nvtt::OutputHandler& output, nvtt::ErrorHandler& errors);
  void (*close)(void* run);
  const char* (*errorString)(nvtt::Error error);
};

// The module's one export.
extern "C" const TextureCodecCalls* VakTextureCodecCalls();

// The module's file name, beside the program (or in the build folder, for
// the tests and benches that run from there).
inline constexpr const char* kTextureCodecModule = "VelmarTextureCodec.so";

// The module's calls, loaded at the first call of the process; null when it
// cannot be loaded, with the reason in `error`.
const TextureCodecCalls* TextureCodec(std::string& error);
// Loads the module `fileName` from the program's folder, else the build
// folder, into a handle kept for the process; null with the reason in
// `error` when neither has it.
const TextureCodecCalls* LoadTextureCodec(const char* fileName, std::string& error);

/*
 * Loads the texture compression module at run time and returns its table of calls.
 * LoadTextureCodec tries the program's folder, then the build folder, keeping each loaded module
 * for the life of the process. TextureCodec loads once per process with std::call_once and gives
 * every later caller the same table, or the same failure reason, with no retry.
 */
#include "assets3d/TextureCodec.h"

#include <mutex>
#include <vector>

#include "platform/os/Module.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Program.h"

const TextureCodecCalls* LoadTextureCodec(const char* fileName, std::string& error) {
  using Entry = const TextureCodecCalls* (*)();
  // A loaded module stays for the process: the calls it hands out stay
  // valid to the end.
  static platform::PlainMutex lock;
  static auto* kept = new std::vector<platform::Module*>;
  std::string reason;
  for (const std::string& folder : {platform::ProgramFolder(), std::string(VAK_TEXTURE_CODEC_DIR)}) {
    // An empty place, such as an unknown program folder, is skipped.
    if (folder.empty()) continue;
    auto* module = new platform::Module;
    const std::string path = folder + "/" + fileName;
    void* entry = nullptr;
    if (module->Load(path.c_str())) entry = module->Symbol("VakTextureCodecCalls");
    if (entry != nullptr) {
      // Only the shared list needs the lock; loading is done outside it.
      platform::PlainMutexLock hold(lock);
      kept->push_back(module);
      error.clear();
      return reinterpret_cast<Entry>(entry)();
    }
    // The first place's reason says the most: the program's own folder.
    if (reason.empty()) reason = module->LastError();
    delete module;
  }
  error = std::string("cannot load the texture library ") + fileName + ": " + reason;
  return nullptr;
}

const TextureCodecCalls* TextureCodec(std::string& error) {
  static std::once_flag once;
  static const TextureCodecCalls* calls = nullptr;
  static std::string* reason = nullptr;
  // Reason and table are on the heap and never freed, so they stay valid at process exit.
  std::call_once(once, [] {
    reason = new std::string;
    calls = LoadTextureCodec(kTextureCodecModule, *reason);
  });
  error = *reason;
  return calls;
}

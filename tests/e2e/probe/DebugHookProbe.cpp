// A plug-in module that reports, from inside a running VelmarUtil, whether
// the debug-draw hook is set. It links nothing: the hook's symbol comes from
// the program, so a program without the hook cannot load it at all.
#include <cstdio>

#include "assets3d/VLDebugVp.h"

extern "C" __attribute__((visibility("default"))) void VakGetPlugins() {
  VLDebugVp* hook = VLDebugVp::Hook();
  if (hook == nullptr) {
    std::fputs("debug-draw hook: none\n", stderr);
    return;
  }
  hook->DrawLine({0, 0, 0}, {1, 2, 3}, 0xFF00FF00u);
  std::fprintf(stderr, "debug-draw hook: set%s%s\n", hook->IsReady() ? ", ready" : "",
               hook->IsActive() ? ", active" : "");
}

/*
 * Keeps the installed render hook in one atomic pointer, which Installed reads and Install
 * replaces.
 */
#include "engine/dorvix/RenderHook.h"

#include <atomic>

namespace Vak {

namespace {

std::atomic<RenderHook*> gHook{nullptr};

} // namespace

RenderHook* RenderHook::Installed() { return gHook.load(); }

void RenderHook::Install(RenderHook* hook) { gHook.store(hook); }

} // namespace Vak

/*
 * Gives the material tests a common setup. NewPlugin turns a type name into a fresh plug-in, or
 * null for an unknown name. Kernel wraps an initialized render kernel whose display has
 * capabilities 1, 14 and 18 and four texture stages, plus a view through a default camera. Tests
 * usually clear the display's call log, act, then filter the log with Named and compare it with
 * ExpectCalls.
 */
#pragma once
// A kernel whose display shows the bump materials, a view through an
// identity camera, and a comparison of recorded calls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "engine/dorvix/Camera.h"
#include "engine/dorvix/Display.h"
#include "engine/dorvix/RenderKernel.h"

namespace materials_test {

// The program's plug-in of a material type.
inline Vak::MaterialPlugin* NewPlugin(const char* type) {
  using Make = Vak::MaterialPlugin* (*)();
  // Callers release the plug-in they get with ReleaseReference.
  const std::pair<const char*, Make> plugins[] = {
      {"tbumpgloss", []() -> Vak::MaterialPlugin* { return new Vak::VelmarBumpGlossMaterialPlugin; }},
      {"tbumptex", []() -> Vak::MaterialPlugin* { return new Vak::VelmarBumpMaterialPlugin; }},
      {"tbumpenv", []() -> Vak::MaterialPlugin* { return new Vak::VelmarBumpEnvMaterialPlugin; }},
      {"tonetexnoalpha", []() -> Vak::MaterialPlugin* { return new Vak::VelmarOneTexNoAlphaMaterialPlugin; }},
      {"tglossrust", []() -> Vak::MaterialPlugin* { return new Vak::VelmarGlossRustMaterialPlugin; }},
      {"tmpfx", []() -> Vak::MaterialPlugin* { return new Vak::VelmarMultiPFXMaterialPlugin; }},
      {"nofogtex", []() -> Vak::MaterialPlugin* { return new Vak::VelmarNoFogMaterialPlugin; }},
  };
  for (const auto& [name, make] : plugins)
    if (std::string(name) == type) return make();
  return nullptr;
}

using Call = Vak::Display::Call;
using Calls = std::vector<Call>;

struct Kernel {
  // Members are built in declaration order, so kernel exists before view takes its display.
  Kernel() : kernel(nullptr, 1.0f), view(&kernel.GetDisplay()) {
    kernel.Init(nullptr, 0);
    // The bump plug-ins are supported on this set of capabilities with four stages; PluginTest's
    // "everything" case uses the same setup.
    for (int capability : {1, 14, 18}) display().SetCapability(capability, true);
    display().SetNumTextureStages(4);
    view.SetCamera(&camera);
  }
  Vak::Display& display() { return kernel.GetDisplay(); }
  Vak::RenderKernel kernel;
  Vak::Camera camera;
  Vak::View view;
};

inline std::string Describe(const Calls& calls) {
  std::string text;
  for (const Call& call : calls) {
    text += call.name + "(";
    for (double a : call.args) text += std::to_string(a) + " ";
    text += ")\n";
  }
  return text;
}

// Names equal and arguments within float rounding.
inline void ExpectCalls(const Calls& actual, const Calls& expected) {
  // Calls are compared in order, and each pair must agree on name, argument count and every
  // argument to within 1e-5. The comparison stops at the first difference, and a failure prints
  // both lists.
  bool same = actual.size() == expected.size();
  for (std::size_t i = 0; same && i < actual.size(); ++i) {
    same = actual[i].name == expected[i].name && actual[i].args.size() == expected[i].args.size();
    for (std::size_t j = 0; same && j < actual[i].args.size(); ++j)
      same = std::fabs(actual[i].args[j] - expected[i].args[j]) < 1e-5;
  }
  EXPECT_TRUE(same) << "actual:\n" << Describe(actual) << "expected:\n" << Describe(expected);
}

// The calls whose name starts with `prefix`.
inline Calls Named(const Calls& calls, const std::string& prefix) {
  Calls found;
  for (const Call& call : calls)
    if (call.name.rfind(prefix, 0) == 0) found.push_back(call);
  return found;
}

inline std::vector<double> IdentityArgs() { return Vak::Display::Flatten(Vak::Matrix4()); }

} // namespace materials_test

// The debug-draw hook is set while VelmarUtil runs: a plug-in module that
// the program's start-up loads (the bitmap plug-in look-up) asks for it from
// inside the process and says what it found on standard error.
#include <filesystem>

#include "tests/e2e/E2ESupport.h"

namespace {

TEST(VelmarUtilDebugHook, IsSetWhileTheProgramRuns) {
  e2e::Installation installation;
  const e2e::Result plain = installation.Run({"echo", "hello"});
  ASSERT_EQ(plain.code, 0) << plain.err;

  const std::string bin = installation.Root() + "/bin";
  std::filesystem::copy_file(E2E_DEBUG_HOOK_PROBE, bin + "/DebugHookProbe_7s.so");
  const std::string ini = bin + "/plugins.ini";
  // By its path: a bare module name is looked for in the system's library
  // folders only.
  e2e::WriteText(ini, e2e::ReadText(ini) + "+Plugin=bmp:" + bin +
                          "/DebugHookProbe:3D5B7A10-6C2E-4F81-9B0D-2E7C4A6F1B35:"
                          "4C414E80-BBDA-11d4-9AD7-0001025364B8\n");
  const e2e::Result probed = installation.Run({"echo", "hello"});
  EXPECT_EQ(probed.code, 0) << probed.err;
  EXPECT_EQ(probed.out, plain.out);
  // No line at all: the module did not load, the program lacking the hook.
  EXPECT_EQ(probed.err, plain.err + "debug-draw hook: set, ready, active\n");
}

} // namespace

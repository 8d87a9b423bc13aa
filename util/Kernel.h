#pragma once
// Start-up and shutdown of everything a command stands on: the data
// manager, the engine kernel and render kernel, the installation's data
// folders and the asset database.
struct EngineContext;

// What the program fills for the libraries to call above themselves (the
// asset database's and the data manager's services): InitKernel runs it once
// the scene is set up, before anything reads them. The program sets it
// before it starts (programs/VelmarUtil.cpp); none set, none run.
using InstallServices = void (*)();
void SetInstallServices(InstallServices install);

// 0 on success; 255 after printing the failed step's line to standard error.
int InitKernel(EngineContext& context, const char* programPath, int argc, char** argv);
enum class IndexAtShutdown {
  kOnDisk,
  // Not written, and the next start restores it from the backup and the
  // asset folders: what the commands did in the folders is kept.
  kRestoredAtNextStart,
  // Not written, and the next start reads the file as it was.
  kNotWritten,
};
IndexAtShutdown ShutdownKernel(EngineContext& context);

// The engine's option line for these arguments (the program path included):
// the null renderer when any of them, lower-cased, is "norender".
const char* KernelOptionLine(int argc, char** argv);

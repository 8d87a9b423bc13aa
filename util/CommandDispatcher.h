#pragma once
// The command dispatcher: one command line, from the program's arguments or
// from a batch line, picked by its first word and run. Messages for the user
// go into the command's results log; a few commands print directly.
#include <cstdint>

class ResultsLog;
struct EngineContext;

constexpr int32_t kVelmarUtilBuild = 38841;

// argv[0] is the program path, argv[1] the command word. False on success,
// true on failure.
bool RunCommand(ResultsLog& log, EngineContext& context, int argc, char** argv);
// Whether the command of this word only reads the asset folders.
bool CommandReadsFoldersOnly(const char* word);

// Where the changes a command makes are kept, for a run whose asset index
// could not be written at its end. Ordered: a batch counts as the greatest
// kind among its lines.
enum class CommandChanges {
  kNothing,  // it changes nothing the index holds
  kFolders,  // the asset folders hold them; a restore of the index takes them in
  kIndex,    // only the index holds them
};
CommandChanges CommandChangesOf(const char* word);

// The working directory the program started in (the compile and encrypt
// commands run there); set by start-up.
void SetStartDirectory(const char* folder);
const char* GetStartDirectory();

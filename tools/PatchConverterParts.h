#pragma once
// The pieces of work PatchConverter's units share: a changed pair being
// diffed, a changed file on its way through the patch chain, an added file
// and a file the walk queued.
#include <atomic>
#include <memory>
#include <string>

#include "Vak/Bexlorn/Thread.h"
#include "platform/os/Process.h"
#include "tools/PatchConverter.h"
#include "tools/PatchFiles.h"

struct PatchConverter::PendingDiff {
  std::string path;
  std::string digests;  // old and new, as the patched list holds them
  Vak::File::Path sourceWork;
  Vak::File::Path destinationWork;
  Vak::File::Path difference;
  platform::Process program;
};

struct PatchConverter::PatchInput {
  bool opened = false;
  bool contentRead = false;
  bool differenceRead = false;
  FileBytes content;
  Vak::PString digest;
  FileBytes difference;
};

struct PatchConverter::PendingPatch {
  std::string path;
  std::string digests;  // old and new, as the patched list holds them
  PatchInput input;     // the old content and the difference
  PreparedCopy old;     // its stored bytes, checked with the files around it
  const char* failure = nullptr;  // the message when the program did not run
  // The source work file is written: from here a source of another digest
  // decides the message, whatever came after.
  bool sourceWritten = false;
  // The work files' slot once the patch has taken them, or -1.
  int slot = -1;
  platform::Process program;
  int code = -1;
  // The program's result, read by its lane once the program has ended, and
  // its store, made ahead by the lane when both digests are the recorded
  // ones.
  bool resultRead = false;
  bool resultTooLarge = false;  // more than an archive entry holds
  FileBytes result;
  bool prepared = false;
  Vak::PreparedStore store;
  // Set under chainLock_, and read there where a wait or a count
  // depends on them.
  std::atomic<bool> started{false};  // its program runs
  std::atomic<bool> done{false};     // by the chain
  // Taken by the lane while the program runs and once it has ended; null
  // when they could not be (the store takes them again).
  Vak::PString sourceDigest;
  Vak::PString resultDigest;
};

struct PatchConverter::ChainLane {
  PatchConverter* converter = nullptr;
  int slot = 0;
  std::unique_ptr<Vak::Thread> thread;
};

struct PatchConverter::AddedFile {
  std::string path;
  std::string digest;  // listed
  bool safe = false;
  bool large = false;  // digested in pieces, copied without being read whole
  PatchInput input;
  PreparedCopy prepared;
};

// A file the walk met, stored (or reported) in its turn.
struct PatchConverter::QueuedCopy {
  enum Kind { kUnchanged, kChanged, kRemoved, kRefused } kind = kUnchanged;
  std::string path;
  PreparedCopy prepared;            // kUnchanged
  PendingPatch* patch = nullptr;    // kChanged
};


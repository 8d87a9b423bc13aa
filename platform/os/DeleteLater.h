#pragma once
// Deleting a large file without making the process's later syncs wait for it.
// On a file system mounted with online discard, the journal commit that
// frees a file's blocks also discards them, and every sync that follows in
// that commit waits for the discard: tens of milliseconds a megabyte here.
// The name goes at once; the blocks are freed when the process ends (or when
// enough files are held that the oldest is let go), after its last sync.
// The last close of such a file is part of the process's exit, which its
// parent waits for: HandOnDeletedFiles makes it another's.
#include "platform/os/Error.h"

namespace platform {

// Removes the file's name now, like DeleteFile, and holds it open so its
// blocks outlive the name. Falls back to a plain delete when it cannot be
// opened.
Error DeleteFileLater(const char* path);

// Holds the file open, like a file DeleteFileLater deleted, so that a rename
// over its name does not free its blocks then; false when it cannot be
// opened (the rename then frees them as usual).
bool HoldBeforeReplacing(const char* path);

// Closes every file held so far, which frees their blocks now (for a write
// the free space cannot hold while they are held); the number let go.
unsigned LetGoOfDeletedFiles();

// For a process about to end: the files held so far are passed to a small
// child process that closes them once this one is gone, so the freeing of
// their blocks is not part of this process's exit. The child shares this
// process's memory instead of a copy of its page tables, so it starts at
// once, and the freeing of that memory is its end's too, not this exit's.
// Where the child cannot be made, they stay held and are freed at exit as
// before.
void HandOnDeletedFiles();

// How many deleted files the process holds at most; past that the oldest is
// closed (its blocks freed) before another is taken.
constexpr unsigned kDeletedFilesHeld = 4;

} // namespace platform

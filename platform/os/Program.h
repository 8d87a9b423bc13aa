#pragma once
// Where the running program's executable lives.
#include <string>

namespace platform {

// Absolute path of the executable, links resolved; empty when it cannot be read.
std::string ProgramPath();
// Its folder, without a trailing separator ("/" for the root); empty as above.
std::string ProgramFolder();
// The value of an environment variable; false when it is not set.
bool GetEnvironment(const char* name, std::string& value);
// Freed large blocks stay with the process for its next allocations instead
// of going back to the system each time: for a program that makes and drops
// blocks of the same few sizes in turn, each new one would otherwise come as
// fresh pages, every page a fault to fill. Call once at start-up.
void KeepFreedBlocks();
// The heaps grow 16 MB at a time instead of by what each allocation lacks,
// and a thread's arena starts at that size: each growth changes the address
// space's map, which holds up the page faults of every thread. A step left
// untouched costs no memory. The main heap's first step is taken at once
// and lies on huge pages where the system offers them; freed blocks are
// kept as KeepFreedBlocks says. Call once at start-up, before the first
// allocation where possible.
void GrowHeapsInSteps();
// Every thread allocates from the one heap instead of an arena of its own.
// A thread's first allocation would map and trim an arena, and its growth
// change the address space's map again: each change holds up the page
// faults of every thread. For a program whose threads allocate little and
// fault much. Call once at start-up, before any thread starts.
void ShareOneHeap();

// Built with AddressSanitizer or ThreadSanitizer: memory left to the end of
// the process would then show as leaks, so everything is freed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

} // namespace platform

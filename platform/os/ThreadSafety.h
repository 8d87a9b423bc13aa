#pragma once
// Clang's thread-safety attributes: which lock guards which data, which
// functions need a lock held and which take or let go of one. The clang
// build checks them (-Wthread-safety, as errors); other compilers see
// nothing.
#if defined(__clang__)
#define VAK_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define VAK_THREAD_ATTRIBUTE(x)
#endif

// On a lock type; the name is what the warnings call it.
#define CAPABILITY(name) VAK_THREAD_ATTRIBUTE(capability(name))
// On a type whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY VAK_THREAD_ATTRIBUTE(scoped_lockable)

// On data: read with the lock held (shared at least), written with it held
// exclusively. PT_ for what a pointer points at.
#define GUARDED_BY(x) VAK_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) VAK_THREAD_ATTRIBUTE(pt_guarded_by(x))

// On functions: the caller holds the locks (exclusively, or at least shared),
// or must not hold them.
#define REQUIRES(...) VAK_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) VAK_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) VAK_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

// On functions that take or let go of a lock (no argument: the object itself).
#define ACQUIRE(...) VAK_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VAK_THREAD_ATTRIBUTE(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) VAK_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VAK_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) VAK_THREAD_ATTRIBUTE(release_generic_capability(__VA_ARGS__))
// Takes the lock (shared) when it returns the first argument.
#define TRY_ACQUIRE(...) VAK_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) VAK_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))

// On functions after which the lock counts as held: for holds taken where
// the analysis cannot follow.
#define ASSERT_CAPABILITY(x) VAK_THREAD_ATTRIBUTE(assert_capability(x))
#define ASSERT_SHARED_CAPABILITY(x) VAK_THREAD_ATTRIBUTE(assert_shared_capability(x))
// On a function returning a lock: the lock it returns.
#define RETURN_CAPABILITY(x) VAK_THREAD_ATTRIBUTE(lock_returned(x))

// A function the analysis leaves alone; say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS VAK_THREAD_ATTRIBUTE(no_thread_safety_analysis)

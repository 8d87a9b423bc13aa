#pragma once
// System calls made without the C library, for code that runs where the C
// library's state is not its own: a child that shares this process's memory
// and runs with its thread's TLS pointer must write neither errno nor any
// other thread-local, and call nothing a sanitizer watches. A failure is
// returned as the negative error number.
#include <sched.h>
#include <sys/syscall.h>

#include <csignal>

// Code that may run in such a child: no sanitizer checks, no coverage or
// profile counters, no stack protector (its canary is read through the TLS
// pointer), nothing that writes memory but its own stack.
#if defined(__clang__)
#define VAK_RAW_CODE                                                                                  \
  __attribute__((disable_sanitizer_instrumentation,                                                   \
                 no_sanitize("address", "undefined", "float-cast-overflow", "thread", "coverage"),    \
                 no_stack_protector, no_profile_instrument_function, no_instrument_function))
#else
#define VAK_RAW_CODE                                                                                  \
  __attribute__((no_sanitize("address", "undefined", "float-cast-overflow", "thread"),                \
                 no_sanitize_coverage, no_stack_protector, no_profile_instrument_function,            \
                 no_instrument_function))
#endif

#if !defined(__x86_64__)
#error "the raw system calls are written for x86_64"
#endif

namespace platform::raw {

VAK_RAW_CODE __attribute__((always_inline)) inline long Syscall(long number, long a = 0, long b = 0, long c = 0,
                                                               long d = 0) {
  register long r10 asm("r10") = d;
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory", "cc");
  return result;
}

// Starts a process that shares this one's memory and runs `body(arg)` on
// `stackTop` (16-byte aligned), then ends with its answer as exit code. It
// gets its own copy of the descriptor table and of the signal handlers;
// its end is signalled with SIGCHLD, as a fork's. The child's pid, or the
// negative error.
VAK_RAW_CODE __attribute__((always_inline)) inline long CloneSharingMemory(int (*body)(void*), void* arg,
                                                                          void* stackTop) {
  register long r10 asm("r10") = 0;  // no child tid
  register long r8 asm("r8") = 0;    // no TLS of its own: it must not touch it
  register void* r12 asm("r12") = reinterpret_cast<void*>(body);
  register void* r13 asm("r13") = arg;
  long result;
  // The child returns from the system call on the new stack, so it never
  // comes back into the compiler's code: it calls the body and ends here.
  asm volatile(
      "syscall\n\t"
      "testq %%rax, %%rax\n\t"
      "jnz 1f\n\t"
      "xorl %%ebp, %%ebp\n\t"
      "movq %%r13, %%rdi\n\t"
      "callq *%%r12\n\t"
      "movl %%eax, %%edi\n\t"
      "movl %[exit], %%eax\n\t"
      "syscall\n\t"
      "hlt\n"
      "1:"
      : "=a"(result)
      : "0"(long{SYS_clone}), "D"(long{CLONE_VM | SIGCHLD}), "S"(stackTop), "d"(0L), "r"(r10), "r"(r8), "r"(r12),
        "r"(r13), [exit] "i"(SYS_exit)
      : "rcx", "r11", "memory", "cc");
  return result;
}
} // namespace platform::raw

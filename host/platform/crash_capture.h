// Crash capture on Linux: fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT) caught on an alternate stack, the faulting context, stack frames
// through backtrace and dladdr, and the process's threads from /proc/self/task.
// Everything a handler may call here is async-signal-safe in practice: no
// allocation, no stdio, only system calls and static buffers (backtrace is
// warmed up at install time so its first call does not load the unwinder).
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>

extern "C" {

// What the handler was given.
struct HostCrashContext {
  int signal;
  const siginfo_t *info;
  const void *ucontext;  // ucontext_t of the interrupted thread
};

typedef void (*HostCrashHandler)(const HostCrashContext *crash);

// Installs handler for the five fatal signals on a per-process alternate
// stack (the installing thread's; other threads use their own stacks), and the
// capture signal that other threads answer with their stacks. Returns false
// when sigaction fails. Installing again replaces the handler.
bool host_crash_install(HostCrashHandler handler);

// "SIGSEGV" and the like; "signal" for others.
const char *host_crash_signal_name(int signal);

// Registers of a context (zeros without one).
struct HostCrashRegisters {
  uint64_t rip, rsp, rbp;
  uint64_t fault_addr;  // si_addr for SIGSEGV/SIGBUS/SIGILL/SIGFPE, else 0
  int access;           // for SIGSEGV/SIGBUS: 0 read, 1 write, 2 execute; -1 unknown
};
void host_crash_registers(const HostCrashContext *crash, HostCrashRegisters *out);

// One stack frame.
struct HostCrashFrame {
  uint64_t pc;
  const char *symbol;  // dynamic symbol, or null (points into the loader's tables)
  const char *module;  // file of the module holding pc, or null
  uint64_t offset;     // pc relative to the module's load address
};

// The calling thread's stack, starting at the faulting instruction when
// crash is given (the handler's own frames are dropped), else at the caller.
// Returns the number of frames written (at most max).
int host_crash_own_frames(const HostCrashContext *crash, HostCrashFrame *frames, int max);

// Asks thread tid of this process for its stack through the capture signal
// and waits at most timeout_ms. False when the thread did not answer (it
// blocks the signal, or is gone). Registers come from its signal context.
bool host_crash_thread_frames(int tid, int timeout_ms, HostCrashRegisters *regs, HostCrashFrame *frames, int max,
                              int *count);

// Whether thread tid blocks the capture signal (its SigBlk mask in
// /proc/self/task/<tid>/status): such a thread can never answer, so it is not
// asked. False when the status cannot be read.
bool host_crash_thread_blocks_capture(int tid);

// Every thread the process starts after host_crash_install gets an alternate
// signal stack of its own, so a stack overflow off the main thread is still
// caught and reported (threads are started through an interposed
// pthread_create). False in builds where a sanitizer owns pthread_create.
bool host_crash_thread_stacks_active(void);

// The kernel's id of the calling thread.
int host_crash_gettid(void);
// Thread ids of this process in directory order; returns the count (at most
// max), or -1 when /proc/self/task cannot be read.
int host_crash_list_threads(int *tids, int max);
// The thread's name from /proc/self/task/<tid>/comm (empty when unreadable).
void host_crash_thread_name(int tid, char *out, size_t out_size);

}  // extern "C"

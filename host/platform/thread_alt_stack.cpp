#include "host/platform/thread_alt_stack.h"

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "host/platform/crash_capture.h"
#include "runtime/base/sanitizer_build.h"

// A sanitizer's runtime intercepts pthread_create itself; there the threads
// keep the plain start (and a stack overflow off the main thread is the
// sanitizer's to report).
#if TINDRAL_ASAN_BUILD || TINDRAL_TSAN_BUILD
#define TINDRAL_THREAD_STACKS 0
#else
#define TINDRAL_THREAD_STACKS 1
#endif

namespace {

std::atomic<bool> s_enabled{false};

#if TINDRAL_THREAD_STACKS
// As large as the main thread's: the report is written on it.
constexpr size_t kAltStackBytes = 256 * 1024;

struct Start {
  void *(*routine)(void *);
  void *arg;
};

// Owns the thread's stack; released when the thread ends (returned or exited).
struct AltStack {
  void *memory = nullptr;
  ~AltStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(memory, kAltStackBytes);
  }
};
thread_local AltStack t_alt_stack;

void *Boot(void *p) {
  const Start start = *static_cast<Start *>(p);
  std::free(p);
  void *memory = mmap(nullptr, kAltStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory != MAP_FAILED) {
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) == 0) t_alt_stack.memory = memory;
    else munmap(memory, kAltStackBytes);
  }
  return start.routine(start.arg);
}

using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
CreateFn RealCreate() {
  static CreateFn real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
  return real;
}
#endif

}  // namespace

extern "C" {

void host_crash_enable_thread_stacks(void) { s_enabled.store(TINDRAL_THREAD_STACKS != 0); }

bool host_crash_thread_stacks_active(void) { return s_enabled.load(); }

#if TINDRAL_THREAD_STACKS
int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg) noexcept {
  const CreateFn real = RealCreate();
  if (!real) return EAGAIN;
  if (!s_enabled.load()) return real(thread, attr, routine, arg);
  auto *start = static_cast<Start *>(std::malloc(sizeof(Start)));
  if (!start) return real(thread, attr, routine, arg);
  *start = Start{routine, arg};
  const int r = real(thread, attr, Boot, start);
  if (r != 0) std::free(start);
  return r;
}
#endif

}  // extern "C"

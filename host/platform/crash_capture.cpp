#include "host/platform/crash_capture.h"

#include "host/platform/thread_alt_stack.h"

#include <atomic>
#include <cstring>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Real-time signal that other threads answer with their stacks.
int CaptureSignal() { return SIGRTMIN + 7; }

// Big enough for the report writer's formatting and the unwinder.
alignas(16) char s_alt_stack[256 * 1024];
std::atomic<HostCrashHandler> s_handler{nullptr};

// One capture request at a time (the crash path is serialised).
constexpr int kMaxCaptureFrames = 64;
struct CaptureSlot {
  std::atomic<int> tid{0};
  std::atomic<int> done{0};
  HostCrashRegisters regs;
  void *pcs[kMaxCaptureFrames];
  int count;
};
CaptureSlot s_capture;

void ReadRegisters(const void *uc, HostCrashRegisters *out) {
  if (!uc) return;
#if defined(__x86_64__)
  const mcontext_t &m = static_cast<const ucontext_t *>(uc)->uc_mcontext;
  out->rip = uint64_t(m.gregs[REG_RIP]);
  out->rsp = uint64_t(m.gregs[REG_RSP]);
  out->rbp = uint64_t(m.gregs[REG_RBP]);
#else
  (void)out;
#endif
}

void Dispatch(int sig, siginfo_t *info, void *uc) {
  const HostCrashContext crash{sig, info, uc};
  HostCrashHandler h = s_handler.load();
  if (h) h(&crash);
  // No handler, or it returned: end the way the signal would.
  _exit(128 + sig);
}

void OnCapture(int, siginfo_t *, void *uc) {
  if (s_capture.tid.load() != host_crash_gettid() || s_capture.done.load()) return;
  s_capture.regs = HostCrashRegisters{};
  ReadRegisters(uc, &s_capture.regs);
  s_capture.count = backtrace(s_capture.pcs, kMaxCaptureFrames);
  s_capture.done.store(1);
}

void Describe(uint64_t pc, bool return_address, HostCrashFrame *f) {
  f->pc = pc;
  f->symbol = nullptr;
  f->module = nullptr;
  f->offset = 0;
  Dl_info info;
  // A return address lies after the call: look up the byte before it.
  const uint64_t probe = return_address && pc ? pc - 1 : pc;
  if (dladdr(reinterpret_cast<void *>(probe), &info)) {
    f->symbol = info.dli_sname;
    f->module = info.dli_fname;
    f->offset = pc - uint64_t(reinterpret_cast<uintptr_t>(info.dli_fbase));
  }
}

// Frames from backtrace's list, starting at the context's instruction when it
// is in the list (the signal machinery above it dropped).
int FramesFrom(void *const *pcs, int n, uint64_t rip, HostCrashFrame *frames, int max) {
  int start = 0;
  if (rip) {
    start = -1;
    for (int i = 0; i < n; i++)
      if (uint64_t(reinterpret_cast<uintptr_t>(pcs[i])) == rip) {
        start = i;
        break;
      }
  }
  int out = 0;
  if (start < 0) {  // not found: the faulting instruction first, then the walk
    if (out < max) Describe(rip, false, &frames[out++]);
    start = 0;
  }
  for (int i = start; i < n && out < max; i++)
    Describe(uint64_t(reinterpret_cast<uintptr_t>(pcs[i])), i != start || !rip, &frames[out++]);
  return out;
}

// Appends "/proc/self/task/<tid>/<leaf>" to path (room for 64 bytes).
void TaskPath(int tid, const char *leaf, char path[64]) {
  std::memcpy(path, "/proc/self/task/", 17);
  size_t p = 16;
  char digits[16];
  int d = 0;
  unsigned v = unsigned(tid);
  do {
    digits[d++] = char('0' + v % 10);
    v /= 10;
  } while (v && d < 15);
  while (d) path[p++] = digits[--d];
  path[p++] = '/';
  const size_t n = std::strlen(leaf);
  std::memcpy(path + p, leaf, n + 1 < 64 - p ? n + 1 : 64 - p);
  path[63] = 0;
}

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

bool host_crash_install(HostCrashHandler handler) {
  s_handler.store(handler);
  // Load the unwinder now: its first use would allocate.
  void *warm[4];
  backtrace(warm, 4);
  Dl_info info;
  dladdr(reinterpret_cast<void *>(&host_crash_install), &info);

  stack_t ss{};
  ss.ss_sp = s_alt_stack;
  ss.ss_size = sizeof s_alt_stack;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = Dispatch;
  // SA_NODEFER: a crash inside the handler re-enters it (it then ends at once).
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  bool ok = true;
  for (int sig : kFatalSignals) ok = sigaction(sig, &sa, nullptr) == 0 && ok;

  struct sigaction cap;
  std::memset(&cap, 0, sizeof cap);
  cap.sa_sigaction = OnCapture;
  cap.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&cap.sa_mask);
  ok = sigaction(CaptureSignal(), &cap, nullptr) == 0 && ok;
  host_crash_enable_thread_stacks();
  return ok;
}

const char *host_crash_signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void host_crash_registers(const HostCrashContext *crash, HostCrashRegisters *out) {
  if (!out) return;
  *out = HostCrashRegisters{};
  out->access = -1;
  if (!crash) return;
  ReadRegisters(crash->ucontext, out);
  const int sig = crash->signal;
  if (crash->info && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE))
    out->fault_addr = uint64_t(reinterpret_cast<uintptr_t>(crash->info->si_addr));
#if defined(__x86_64__)
  if (crash->ucontext && (sig == SIGSEGV || sig == SIGBUS)) {
    // The page-fault error code: bit 1 a write, bit 4 an instruction fetch.
    const uint64_t err = uint64_t(static_cast<const ucontext_t *>(crash->ucontext)->uc_mcontext.gregs[REG_ERR]);
    out->access = (err & 16) ? 2 : (err & 2) ? 1 : 0;
  }
#endif
}

int host_crash_own_frames(const HostCrashContext *crash, HostCrashFrame *frames, int max) {
  if (!frames || max <= 0) return 0;
  void *pcs[kMaxCaptureFrames];
  const int n = backtrace(pcs, kMaxCaptureFrames);
  HostCrashRegisters regs{};
  if (crash) ReadRegisters(crash->ucontext, &regs);
  if (crash && regs.rip) return FramesFrom(pcs, n, regs.rip, frames, max);
  // No context: skip this function's own frame.
  return n > 1 ? FramesFrom(pcs + 1, n - 1, 0, frames, max) : 0;
}

bool host_crash_thread_blocks_capture(int tid) {
  char path[64];
  TaskPath(tid, "status", path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[2048];
  const ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return false;
  buf[got] = 0;
  const char *line = std::strstr(buf, "\nSigBlk:");
  if (!line) return false;
  line += 8;
  while (*line == ' ' || *line == '\t') line++;
  // The mask in hexadecimal, signal n at bit n - 1 (the last digits hold the low signals).
  const char *end = line;
  while ((*end >= '0' && *end <= '9') || (*end >= 'a' && *end <= 'f')) end++;
  const int bit = CaptureSignal() - 1;
  const char *digit = end - 1 - bit / 4;
  if (digit < line) return false;
  const int value = *digit <= '9' ? *digit - '0' : *digit - 'a' + 10;
  return (value >> (bit % 4)) & 1;
}

bool host_crash_thread_frames(int tid, int timeout_ms, HostCrashRegisters *regs, HostCrashFrame *frames, int max,
                              int *count) {
  if (count) *count = 0;
  if (regs) *regs = HostCrashRegisters{};
  // A thread that blocks the signal would only use up the wait.
  if (host_crash_thread_blocks_capture(tid)) return false;
  s_capture.done.store(0);
  s_capture.tid.store(tid);
  if (syscall(SYS_tgkill, getpid(), tid, CaptureSignal()) != 0) {
    s_capture.tid.store(0);
    return false;
  }
  const uint64_t until = NowMs() + uint64_t(timeout_ms > 0 ? timeout_ms : 0);
  while (!s_capture.done.load() && NowMs() < until) sched_yield();
  const bool answered = s_capture.done.load() != 0;
  s_capture.tid.store(0);  // a late answer is ignored
  if (!answered) return false;
  if (regs) {
    *regs = s_capture.regs;
    regs->access = -1;
  }
  // Drop the capture handler's own frame and the signal trampoline: start at
  // the interrupted instruction.
  const int n = FramesFrom(s_capture.pcs, s_capture.count, s_capture.regs.rip, frames, max);
  if (count) *count = n;
  return true;
}

int host_crash_gettid(void) { return int(syscall(SYS_gettid)); }

int host_crash_list_threads(int *tids, int max) {
  const int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  alignas(8) char buf[4096];
  int n = 0;
  for (;;) {
    const long got = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      // linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short reclen;
      std::memcpy(&reclen, buf + off + 16, sizeof reclen);
      const char *name = buf + off + 19;
      int tid = 0;
      bool digits = *name != 0;
      for (const char *c = name; *c; c++) {
        if (*c < '0' || *c > '9') {
          digits = false;
          break;
        }
        tid = tid * 10 + (*c - '0');
      }
      if (digits && n < max && tids) tids[n++] = tid;
      if (reclen == 0) break;
      off += reclen;
    }
  }
  close(fd);
  return n;
}

void host_crash_thread_name(int tid, char *out, size_t out_size) {
  if (!out || out_size == 0) return;
  out[0] = 0;
  char path[64];
  TaskPath(tid, "comm", path);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t got = read(fd, out, out_size - 1);
  close(fd);
  size_t n = got > 0 ? size_t(got) : 0;
  while (n && (out[n - 1] == '\n' || out[n - 1] == 0)) n--;
  out[n] = 0;
}

}  // extern "C"

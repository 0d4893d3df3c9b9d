/*
 * Composes a JSON report of the process and the console in one static buffer and writes it on a
 * crash, at exit, or when asked. recomp_post_mortem_dump drives it: it takes the dump lock,
 * empties the buffer, prints the sections through a stdio stream that ends in StreamWrite, and
 * moves the finished text into place as one file. crash_handler logs a short summary to standard
 * error first, then makes the same report and ends the process. The stream should exist before a
 * crash, so host_report_init and the handler installation both create it. The buffer, its length
 * and the breadcrumb snapshot are shared by all reports, which is what the lock protects.
 */
#include "overlays/host_report.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "host/base/die.h"
#include "host/base/monotonic_clock.h"
#include "host/platform/system_info.h"
#include "overlays/diagnostics/ppudma_record.h"
#include "overlays/report_json.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"

char g_game_name[64] = "unknown";
char g_build_version[64] = "dev";
// Only the time-stamped crash copies go here. The report itself is written under a bare file name,
// so it lands in the working directory.
char g_output_directory[512] = ".";

namespace {

constexpr const char *kReportName = "last_run_report.json";
// It has no folder part, like the final name, so the rename stays within one directory and
// replaces the old report in a single step.
constexpr const char *kReportTemp = "last_run_report.json.tmp";
constexpr int kMaxModules = 256;
constexpr int kMaxThreads = 256;
constexpr int kMaxThreadFrames = 24;
constexpr int kThreadAnswerMs = 1000;    // per thread (a busy machine may be slow to schedule it)
// The budget is tested before each thread is asked, not during the wait, so the last one asked can
// stretch the total to almost 4 seconds.
constexpr int kThreadBudgetMs = 3000;    // for all other threads together

// The report is composed here. Static storage: the crash path must not allocate.
constexpr size_t kReportCap = size_t(4) << 20;
char s_report[kReportCap];
size_t s_report_len = 0;
bool s_report_cut = false;
char s_stream_buf[8192];
FILE *s_stream = nullptr;
// Filled by host_report_dump_json and read again at the end of the dump, where a recorded fatal
// message decides whether a copy is kept.
HostBreadcrumbSnapshot s_snapshot;
// Also the return value of host_report_preserve_crash_copy, so the next call overwrites it. The
// longest path is 511 characters of folder, 14 of "/crash_report_", 15 of stamp and 5 of ".json",
// 545 in all.
char s_copy_path[768];

// Recursive, so a crash inside a report on the thread that holds the lock gets it at once instead
// of waiting for itself.
std::recursive_mutex s_dump_lock;
RecompPostMortemGameSection s_game_section = nullptr;
std::atomic<int> s_crash_depth{0};
// Set while a report is being written; a crash then reports without the
// game's section, the likeliest culprit.
std::atomic<int> s_dumping{0};
std::atomic<bool> s_skip_game_section{false};
bool s_atexit_installed = false;

// The stream's write callback. What does not fit in the buffer is dropped and noted in
// s_report_cut, yet the full n is returned: a smaller count would put the stream into its error
// state.
ssize_t StreamWrite(void *, const char *data, size_t n) {
  const size_t room = kReportCap - s_report_len;
  const size_t take = n < room ? n : room;
  if (take < n) s_report_cut = true;
  std::memcpy(s_report + s_report_len, data, take);
  s_report_len += take;
  return ssize_t(n);  // a cut report still ends cleanly
}

// Made once, outside any handler: fopencookie allocates.
FILE *Stream() {
  if (!s_stream) {
    cookie_io_functions_t io{};
    io.write = StreamWrite;
    s_stream = fopencookie(nullptr, "w", io);
    if (s_stream) setvbuf(s_stream, s_stream_buf, _IOFBF, sizeof s_stream_buf);
  }
  return s_stream;
}

// A line to standard error without stdio (its lock may be held by the crashed code).
void SafeLog(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SafeLog(const char *format, ...) {
  static char line[1536];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text would have had, so a 2,000-character message is
  // clipped here to the 1,535 that are in the buffer.
  size_t len = size_t(n) < sizeof line ? size_t(n) : sizeof line - 1;
  for (size_t off = 0; off < len;) {
    const ssize_t w = write(2, line + off, len - off);
    if (w <= 0) break;
    off += size_t(w);
  }
}

// Flushes a standard stream only when no one else holds it.
void FlushIfFree(FILE *f) {
  if (ftrylockfile(f) == 0) {
    fflush_unlocked(f);
    funlockfile(f);
  }
}

// Returns the buffer it was given so that it can stand as a printf argument. Two calls within one
// printf need two buffers, or both fields would show the later text.
const char *Escaped(const char *text, char *buf, size_t size) {
  host_report_json_escape(text, buf, size);
  return buf;
}

// Civil UTC time from the system clock (gmtime takes a lock; this does not).
struct Utc {
  int year, month, day, hour, minute, second;
};
bool NowUtc(Utc *u) {
  timespec ts;
  // Times before 1970 are refused, so the divisions below only meet values from zero up and need
  // no rounding for negatives.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return false;
  int64_t days = ts.tv_sec / 86400;
  int64_t rem = ts.tv_sec % 86400;
  u->hour = int(rem / 3600);
  u->minute = int(rem % 3600 / 60);
  u->second = int(rem % 60);
  // Days since 1970-01-01 to a Gregorian date.
  days += 719468;
  // The shift above counts days from 1 March of year 0, so a leap day falls at the end of its
  // year. An era is 400 years, or 146,097 days. Day 0 of the system clock becomes 719468: era 4,
  // day 135080 of it, year 369, day 306 of that year, month index 10, which is 1 January. January
  // and February belong to the next calendar year, so 369 + 1600 + 1 = 1970.
  const int64_t era = days / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  u->day = int(doy - (153 * mp + 2) / 5 + 1);
  u->month = int(mp < 10 ? mp + 3 : mp - 9);
  u->year = int(yoe + era * 400 + (u->month <= 2));
  return true;
}

// Carries the stream through the module callback, with the number written so far to decide whether
// a comma goes before the next entry.
struct ModuleList {
  FILE *f;
  int written;
};

void ModuleLine(void *context, uint64_t base, uint64_t size, const char *path) {
  auto *list = static_cast<ModuleList *>(context);
  static char exe[1024];
  if (!path || !*path) {  // the loader lists the executable without a name
    // readlink adds no terminator, so one byte is held back for it. When the call fails the path
    // becomes an empty string.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[n > 0 ? n : 0] = 0;
    path = exe;
  }
  char esc[kReportTextModule];
  std::fprintf(list->f, "%s\n    {\"base\": %llu, \"size\": %llu, \"path\": \"%s\"}", list->written++ ? "," : "",
               (unsigned long long)base, (unsigned long long)size, Escaped(path, esc, sizeof esc));
}

// Prints count bytes as decimal numbers from ram[offset]. The last member of an object must pass
// true, since JSON allows no comma after it.
void WriteByteArray(FILE *f, const char *name, const uint8_t *ram, uint32_t offset, uint32_t count, bool last) {
  std::fprintf(f, "    \"%s\": [", name);
  for (uint32_t i = 0; i < count; i++) std::fprintf(f, "%s%u", i ? "," : "", unsigned(ram[offset + i]));
  std::fprintf(f, "]%s\n", last ? "" : ",");
}

void WriteFrames(FILE *f, const HostCrashFrame *frames, int n) {
  std::fputs("[", f);
  char name[kReportTextName], module[kReportTextSource];
  for (int i = 0; i < n; i++) {
    const HostCrashFrame &fr = frames[i];
    // A zero address ends the list early, even when n promises more frames.
    if (fr.pc == 0) break;
    std::fprintf(f,
                 "%s\n        {\"i\": %d, \"pc\": %llu, \"name\": \"%s\", \"file\": \"?\", \"line\": 0, "
                 "\"module\": \"%s\", \"offset\": %llu}",
                 i ? "," : "", i, (unsigned long long)fr.pc, Escaped(fr.symbol ? fr.symbol : "?", name, sizeof name),
                 Escaped(fr.module ? fr.module : "?", module, sizeof module), (unsigned long long)fr.offset);
  }
  // The choice depends on n alone and changes only the layout; the bracket is closed either way.
  std::fputs(n ? "\n      ]" : "]", f);
}

// Both names stand for a crash. The answer decides only whether a copy is kept; how the dump waits
// for its lock depends on s_crash_depth instead.
bool IsCrash(const char *reason) {
  return reason && (std::strcmp(reason, "signal") == 0 || std::strcmp(reason, "seh") == 0);
}

// Copies a file with plain system calls; false when either side fails.
bool CopyFile(const char *from, const char *to) {
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    close(in);
    return false;
  }
  char block[4096];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(in, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Zero bytes read is the end of the file and the only way out that counts as success.
      ok = got == 0;
      break;
    }
    // write may take fewer bytes than it was offered, so the rest of the block goes out in further
    // turns.
    for (ssize_t off = 0; off < got;) {
      const ssize_t w = write(out, block + off, size_t(got - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      off += w;
    }
    if (!ok) break;
  }
  close(in);
  close(out);
  return ok;
}

// Writes the composed report beside its final name, then moves it into place.
bool WriteReportFile() {
  const int fd = open(kReportTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t off = 0; off < s_report_len;) {
    const ssize_t w = write(fd, s_report + off, s_report_len - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    off += size_t(w);
  }
  // close stands first so that it runs even after a failed write, and an error it returns keeps
  // the incomplete file from replacing the last good report.
  ok = close(fd) == 0 && ok;
  if (ok && rename(kReportTemp, kReportName) == 0) return true;
  unlink(kReportTemp);
  return false;
}

// Takes the dump lock; a crash handler waits a bounded time (the holder may
// be the code that crashed) and goes on without it.
bool LockDump(bool crash) {
  // A false result means the lock is not held, so the caller must remember it and not unlock.
  if (!crash) {
    s_dump_lock.lock();
    return true;
  }
  const unsigned long long until = host_monotonic_ms() + 2000;
  while (!s_dump_lock.try_lock()) {
    if (host_monotonic_ms() >= until) return false;
    sched_yield();
  }
  return true;
}

}  // namespace

extern "C" {

// A null argument keeps the default name or version. Creating the stream here means its allocation
// is done before any crash needs it.
void host_report_init(const char *game, const char *version) {
  if (game) std::snprintf(g_game_name, sizeof g_game_name, "%s", game);
  if (version) std::snprintf(g_build_version, sizeof g_build_version, "%s", version);
  host_system_info_init();
  Stream();
  host_report_breadcrumb("host_report: %s %s", g_game_name, g_build_version);
}

void host_report_set_output_directory(const char *path) {
  if (path && *path) std::snprintf(g_output_directory, sizeof g_output_directory, "%s", path);
}

// Writes members without the enclosing braces, each followed by a comma. The caller prints the
// opening brace first and must add at least one more member afterwards.
void host_report_dump_json(FILE *f) {
  if (!f) return;
  char a[kReportTextReason], b[kReportTextReason];
  const HostSystemInfo *sys = host_system_info();
  std::fprintf(f, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"pe_timestamp\": %lld},\n",
               Escaped(g_game_name, a, sizeof a), Escaped(g_build_version, b, sizeof b), (long long)sys->exe_mtime);
  uint64_t total_mb = 0, avail_mb = 0;
  host_system_memory(&total_mb, &avail_mb);
  char machine[kReportTextDriver];
  std::fprintf(f,
               "  \"os\": {\"platform\": \"linux\", \"version\": \"%u.%u.%u\", \"arch\": \"%s\", \"cpus\": %d, "
               "\"cpu_brand\": \"%s\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
               sys->version_major, sys->version_minor, sys->version_build,
               Escaped(sys->machine, machine, sizeof machine), sys->cpus, Escaped(sys->cpu_brand, a, sizeof a),
               (unsigned long long)total_mb, (unsigned long long)avail_mb);
  HostSdlInfo sdl;
  host_sdl_info(&sdl);
  char video[kReportTextDriver], audio[kReportTextDriver];
  std::fprintf(f,
               "  \"sdl\": {\"compiled\": \"%s\", \"linked\": \"%s\", \"video_driver\": \"%s\", "
               "\"audio_driver\": \"%s\"},\n",
               sdl.compiled, sdl.linked, Escaped(sdl.video_driver ? sdl.video_driver : "(none)", video, sizeof video),
               Escaped(sdl.audio_driver ? sdl.audio_driver : "(none)", audio, sizeof audio));
  std::fputs("  \"modules\": [", f);
  ModuleList list{f, 0};
  host_for_each_module(ModuleLine, &list, kMaxModules);
  std::fputs(list.written ? "\n  ],\n" : "],\n", f);

  // A crash handler must not wait for the ring's lock.
  host_breadcrumb_snapshot(&s_snapshot, s_crash_depth.load() == 0);
  std::fprintf(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", s_snapshot.write_idx);
  char msg[kReportTextCrumb];
  for (int i = 0; i < s_snapshot.count; i++)
    std::fprintf(f, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", s_snapshot.events[i].ms,
                 Escaped(s_snapshot.events[i].text, msg, sizeof msg));
  std::fputs(s_snapshot.count ? "\n  ]},\n" : "]},\n", f);
  // The member is left out when no fatal message was recorded, so a reader of the report must
  // treat it as optional.
  if (s_snapshot.has_fatal) {
    char fatal[kReportTextFatal];
    std::fprintf(f, "  \"fatal\": \"%s\",\n", Escaped(s_snapshot.fatal, fatal, sizeof fatal));
  }
}

// Writes nothing and returns null whatever the context.
const char *host_report_write_minidump(const HostCrashContext *) { return nullptr; }

const char *host_report_preserve_crash_copy(const char *path) {
  if (!path || !*path) return nullptr;
  Utc u;
  char stamp[32];
  // The stamp has a resolution of one second, as in "19700101_000000". Two copies made within the
  // same second share a name, and the later replaces the earlier.
  if (NowUtc(&u))
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", u.year, u.month, u.day, u.hour, u.minute,
                  u.second);
  else
    std::snprintf(stamp, sizeof stamp, "unknown");
  const int n = std::snprintf(s_copy_path, sizeof s_copy_path, "%s/crash_report_%s.json", g_output_directory, stamp);
  // A path that does not fit is refused, because a shortened one would name a different file.
  if (n < 0 || size_t(n) >= sizeof s_copy_path) return nullptr;
  return CopyFile(path, s_copy_path) ? s_copy_path : nullptr;
}

// Writes the last member of the report, so no comma follows it, in the failure branch as well.
// Sections added to the report belong before this call.
void dump_all_threads_json(FILE *f, const HostCrashContext *crash) {
  if (!f) return;
  static int tids[kMaxThreads];
  const int count = host_crash_list_threads(tids, kMaxThreads);
  if (count < 0) {
    std::fputs("  \"threads\": [],\n  \"threads_error\": \"snapshot_failed\"\n", f);
    return;
  }
  const int self = host_crash_gettid();
  const unsigned long long budget_end = host_monotonic_ms() + kThreadBudgetMs;
  static HostCrashFrame frames[kMaxThreadFrames];
  std::fputs("  \"threads\": [", f);
  char name[kReportTextName], esc[kReportTextName];
  for (int t = 0; t < count; t++) {
    HostCrashRegisters regs{};
    int n = 0;
    // The calling thread walks its own stack and is not asked through the signal. With a crash
    // context its registers come from there; otherwise the address of its first frame and this
    // function's frame address stand in for them.
    if (tids[t] == self) {
      n = host_crash_own_frames(crash, frames, kMaxThreadFrames);
      if (crash) {
        host_crash_registers(crash, &regs);
      } else {
        regs.rip = n ? frames[0].pc : 0;
        regs.rsp = uint64_t(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
        regs.rbp = regs.rsp;
      }
    } else if (host_monotonic_ms() < budget_end) {
      // The thread answers the capture signal with its own stack; one at a time.
      if (!host_crash_thread_frames(tids[t], kThreadAnswerMs, &regs, frames, kMaxThreadFrames, &n)) n = 0;
    }
    host_crash_thread_name(tids[t], name, sizeof name);
    std::fprintf(f, "%s\n    {\"tid\": %d, \"name\": \"%s\", \"rip\": %llu, \"rsp\": %llu, \"rbp\": %llu, \"frames\": ",
                 t ? "," : "", tids[t], Escaped(name, esc, sizeof esc), (unsigned long long)regs.rip,
                 (unsigned long long)regs.rsp, (unsigned long long)regs.rbp);
    WriteFrames(f, frames, n);
    std::fputs("}", f);
  }
  std::fputs(count ? "\n  ]\n" : "]\n", f);
}

// May run with or without a crash context. Without one, "seh" is null and "signal" is absent.
// Members are printed one after another into an open object, so each section before the thread
// list must end in a comma.
void recomp_post_mortem_dump(const char *reason, const HostCrashContext *crash) {
  const bool is_crash = IsCrash(reason);
  const bool locked = LockDump(s_crash_depth.load() > 0);
  s_dumping.fetch_add(1);
  FlushIfFree(stdout);
  FlushIfFree(stderr);
  FILE *f = Stream();
  if (!f) {
    SafeLog("[post_mortem] cannot write %s: %s\n", kReportName, "no report stream");
    s_dumping.fetch_sub(1);
    if (locked) s_dump_lock.unlock();
    return;
  }
  // Bytes left in the stream by an interrupted report are pushed out before the length goes back
  // to 0. In the other order they would turn up at the head of the new report.
  fflush(f);
  s_report_len = 0;
  s_report_cut = false;

  char esc[kReportTextReason];
  char stamp[32] = "?";
  Utc u;
  if (NowUtc(&u))
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", u.year, u.month, u.day, u.hour, u.minute,
                  u.second);
  std::fprintf(f, "{\n  \"reason\": \"%s\",\n  \"timestamp\": \"%s\",\n",
               Escaped(reason ? reason : "unknown", esc, sizeof esc), stamp);
  host_report_dump_json(f);

  const char *last = g_last_recomp_func ? g_last_recomp_func : "(none)";
  char last_esc[kReportTextName];
  Escaped(last, last_esc, sizeof last_esc);
  if (crash) {
    HostCrashRegisters regs;
    host_crash_registers(crash, &regs);
    std::fprintf(f, "  \"seh\": {\"code\": %d, \"address\": %llu, \"last_recomp_func\": \"%s\"", crash->signal,
                 (unsigned long long)regs.rip, last_esc);
    // A negative access means the registers describe no memory access, so both fields are left
    // out. Otherwise 0 is a read, 1 a write and anything else an execute.
    if (regs.access >= 0)
      std::fprintf(f, ", \"access\": \"%s\", \"fault_addr\": %llu",
                   regs.access == 0 ? "read" : regs.access == 1 ? "write" : "execute",
                   (unsigned long long)regs.fault_addr);
    std::fputs("},\n", f);
    std::fprintf(f, "  \"signal\": {\"number\": %d, \"name\": \"%s\", \"si_code\": %d},\n", crash->signal,
                 host_crash_signal_name(crash->signal), crash->info ? crash->info->si_code : 0);
  } else {
    std::fputs("  \"seh\": null,\n", f);
  }
  std::fprintf(f,
               "  \"status\": {\"frame\": %u, \"main_cycles\": %llu, \"trace_write_idx\": 0, \"dbpb_write_idx\": 0},\n",
               unsigned(snes_frame_counter), (unsigned long long)g_main_cpu_cycles_estimate);
  std::fprintf(f,
               "  \"cpu\": {\"A\": %u, \"X\": %u, \"Y\": %u, \"S\": %u, \"D\": %u, \"DB\": %u, \"PB\": %u, \"P\": %u, "
               "\"m_flag\": %u, \"x_flag\": %u, \"emulation\": %u},\n",
               g_cpu.a, g_cpu.x, g_cpu.y, g_cpu.s, g_cpu.d, g_cpu.db, g_cpu.pb, g_cpu.p, g_cpu.flag_m, g_cpu.flag_x,
               g_cpu.flag_e);
  if (const uint8_t *ram = g_cpu.ram) {
    std::fputs("  \"wram\": {\n", f);
    WriteByteArray(f, "GameMode_0100", ram, 0x100, 16, false);
    WriteByteArray(f, "DP_0080", ram, 0x80, 32, false);
    WriteByteArray(f, "DP_low_0000", ram, 0x00, 32, false);
    WriteByteArray(f, "sprite_type_009E", ram, 0x9E, 12, false);
    WriteByteArray(f, "sprite_status_14C8", ram, 0x14C8, 12, false);
    WriteByteArray(f, "player_state_1925", ram, 0x1925, 32, false);
    // The offset counts from the start of work RAM at 7E0000, so 7F8000 lies at 0x18000. This is
    // the last array of the object and therefore passes true.
    WriteByteArray(f, "init_sig_7F8000", ram, 0x18000, 4, true);
    std::fputs("  },\n", f);
  } else {
    std::fputs("  \"wram\": null,\n", f);  // no console yet
  }
  int top = g_recomp_stack_top;
  if (top < 0) top = 0;
  // Only stored levels are indexed: the depth is held between 0 and kRecompStackLevels, while
  // "top" prints the counter as it stands. Frames run from the newest down, so a depth of 3 prints
  // entries 2, 1 and 0.
  const int shown = top < kRecompStackLevels ? top : kRecompStackLevels;
  std::fprintf(f, "  \"recomp_stack\": {\"top\": %d, \"last_func\": \"%s\", \"frames\": [", int(g_recomp_stack_top),
               last_esc);
  char name[kReportTextName];
  for (int i = 0; i < shown; i++)
    std::fprintf(f, "%s\"%s\"", i ? ", " : "",
                 Escaped(g_recomp_stack[shown - 1 - i] ? g_recomp_stack[shown - 1 - i] : "?", name, sizeof name));
  std::fputs("]},\n", f);
  // The game's section prints straight into the open object, so it has to supply whole members,
  // each ending in a comma.
  if (s_game_section && !s_skip_game_section.load()) s_game_section(f);
  RecompStackBalDumpJson(f);
  CpuUnresolvedAbandonDumpJson(f);
  CpuDispatchLogDumpJson(f);
  ppudma_dump_json(f);
  for (const char *fixed : {"trace_recent", "dbpb_recent", "scoped_tripwire", "px_tripwire"})
    std::fprintf(f, "  \"%s\": {\"disabled\": true},\n", fixed);
  dump_all_threads_json(f, crash);
  std::fputs("}\n", f);
  fflush(f);
  if (s_report_cut) {
    // Keep the file parseable: end it where it was cut.
    static const char kTail[] = "\n\"report_cut\": true}\n";
    if (s_report_len > kReportCap - sizeof kTail) s_report_len = kReportCap - sizeof kTail;
    std::memcpy(s_report + s_report_len, kTail, sizeof kTail - 1);
    s_report_len += sizeof kTail - 1;
  }

  if (!WriteReportFile()) {
    SafeLog("[post_mortem] cannot write %s: %s\n", kReportName, strerrordesc_np(errno));
  } else if (is_crash || s_snapshot.has_fatal) {
    if (const char *copy = host_report_preserve_crash_copy(kReportName))
      SafeLog("[post_mortem] crash report preserved: %s\n", copy);
  }
  if (locked) s_dump_lock.unlock();
}

// A real write to address 0, kept from the sanitizers so that it reaches the
// signal handler as the hardware raises it.
__attribute__((noinline, no_sanitize("address", "undefined"))) void host_report_crash_drill_fault(void) {
  // Being volatile, the zero is unknown to the compiler, which could otherwise see a write through
  // a null pointer and drop or replace it.
  volatile uintptr_t zero = 0;
  *reinterpret_cast<volatile int *>(zero) = 1;
}

// Does not return. Leaving through _exit skips the atexit handlers, so post_mortem_atexit cannot
// replace the crash report with an ordinary one. The exit code follows the shell's convention:
// signal 11 gives 139.
void crash_handler(const HostCrashContext *crash) {
  const int sig = crash ? crash->signal : SIGABRT;
  // Raising the depth also changes how the report is made: LockDump then gives up after 2 seconds,
  // and the breadcrumb snapshot no longer waits for its ring's lock.
  if (s_crash_depth.fetch_add(1) > 0) _exit(128 + sig);  // crashed while reporting a crash
  if (s_dumping.load() > 0) s_skip_game_section.store(true);
  FlushIfFree(stdout);
  FlushIfFree(stderr);
  // The summary goes out before the report is attempted, so the signal and the last function are
  // on standard error even if the report fails.
  SafeLog("\n*** CRASH (signal %d) in recomp func: %s ***\n", sig,
          g_last_recomp_func ? g_last_recomp_func : "(unknown)");
  HostCrashRegisters regs;
  host_crash_registers(crash, &regs);
  if (regs.access >= 0)
    SafeLog("    access violation: %s at 0x%llx\n",
            regs.access == 0 ? "read" : regs.access == 1 ? "write" : "execute", (unsigned long long)regs.fault_addr);
  SafeLog("  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n", g_cpu.a, g_cpu.x,
          g_cpu.y, g_cpu.s, g_cpu.d, g_cpu.db, g_cpu.pb, g_cpu.p, g_cpu.flag_m, g_cpu.flag_x, g_cpu.flag_e);
  // The shadow stack prints through stdio: only when no one holds standard error.
  if (ftrylockfile(stderr) == 0) {
    RecompStackDump();
    fflush_unlocked(stderr);
    funlockfile(stderr);
  }
  recomp_post_mortem_dump("signal", crash);
  _exit(128 + sig);
}

// Gives a run that ends through exit a report as well, with the reason "atexit" and no crash
// context.
void post_mortem_atexit(void) { recomp_post_mortem_dump("atexit", nullptr); }

// May be called again: the exit hook is registered only once, while the crash handler is installed
// anew each time. The result is that of the installation.
bool host_report_install_crash_handlers(void) {
  Stream();
  if (!s_atexit_installed) {
    s_atexit_installed = true;
    std::atexit(post_mortem_atexit);
  }
  return host_crash_install(crash_handler);
}

// Null takes the section out again, since the dump tests the pointer before calling it.
void recomp_post_mortem_set_game_section(RecompPostMortemGameSection fn) { s_game_section = fn; }

// Does nothing unless the environment variable holds a non-empty value. Then the 120th call sets
// off the drill: "die" goes through Die, and any other value causes the memory fault.
void host_report_crash_test_tick(void) {
  static EnvSwitch s_mode("QUILLON_CRASH_TEST");
  static bool s_read = false, s_armed = false;
  static char s_value[64];
  static unsigned s_calls = 0;
  if (!s_read) {  // read once; never again
    s_read = true;
    const char *v = s_mode.value();
    s_armed = v && *v;
    if (s_armed) std::snprintf(s_value, sizeof s_value, "%s", v);
  }
  if (!s_armed || ++s_calls != 120) return;
  host_report_breadcrumb("QUILLON_CRASH_TEST firing (mode=%s)", s_value);
  if (std::strcmp(s_value, "die") == 0) Die("QUILLON_CRASH_TEST=die drill");
  host_report_crash_drill_fault();
  asm volatile("" ::: "memory");  // not a tail call: the report's stack shows this caller
}

}  // extern "C"

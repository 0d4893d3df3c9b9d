/*
 * Gathers facts about the machine, the process and SDL for a report. The init call fills a local
 * struct and copies it whole into a static one, whose address the getter hands out; no lock guards
 * that copy, so init must finish before other threads read it. Memory, modules and SDL state are
 * read afresh on each call.
 */
#include "host/platform/system_info.h"

#include <cstdio>
#include <cstring>

#include <cpuid.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#ifdef TINDRAL_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

HostSystemInfo s_info;

// Moves the caller's pointer past the digits, so successive calls take "6.8.0-45" apart as 6, 8
// and 0; without a digit it gives 0 and the pointer stays.
unsigned ParseNumber(const char **p) {
  unsigned v = 0;
  while (**p >= '0' && **p <= '9') v = v * 10 + unsigned(*(*p)++ - '0');
  return v;
}

void CpuBrand(char *out) {
  out[0] = 0;
  unsigned a, b, c, d;
  // Leaf 0x80000000 reports the highest extended leaf; the brand string fills 0x80000002 to
  // 0x80000004, 16 bytes each, so out must hold 49 with the terminator.
  if (!__get_cpuid(0x80000000u, &a, &b, &c, &d) || a < 0x80000004u) return;
  unsigned regs[12];
  for (unsigned leaf = 0; leaf < 3; leaf++)
    __get_cpuid(0x80000002u + leaf, &regs[leaf * 4], &regs[leaf * 4 + 1], &regs[leaf * 4 + 2], &regs[leaf * 4 + 3]);
  std::memcpy(out, regs, 48);
  out[48] = 0;
  // The brand string is often padded with leading spaces.
  size_t lead = 0;
  while (out[lead] == ' ') lead++;
  // The count includes the terminator: with 2 leading spaces, 47 bytes move.
  std::memmove(out, out + lead, 49 - lead);
  size_t n = std::strlen(out);
  while (n && out[n - 1] == ' ') out[--n] = 0;
}

struct ModuleWalk {
  HostModuleFn fn;
  void *context;
  int left;
};

int OnModule(dl_phdr_info *info, size_t, void *data) {
  auto *w = static_cast<ModuleWalk *>(data);
  if (w->left <= 0) return 1;
  // Inverted start values let the first loadable segment set both ends. Segments at 0 (size
  // 0x1000) and 0x3000 (size 0x500) give a span of 0x3500, gap included; a module with none is
  // skipped without using up the limit.
  uint64_t lo = ~0ull, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_vaddr < lo) lo = ph.p_vaddr;
    if (ph.p_vaddr + ph.p_memsz > hi) hi = ph.p_vaddr + ph.p_memsz;
  }
  if (hi <= lo) return 0;
  w->fn(w->context, uint64_t(info->dlpi_addr) + lo, hi - lo, info->dlpi_name ? info->dlpi_name : "");
  w->left--;
  return 0;
}

// "MemAvailable:   123456 kB" from /proc/meminfo, in kB; 0 when absent.
uint64_t MemAvailableKb() {
  const int fd = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buf[4096];
  const ssize_t got = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (got <= 0) return 0;
  buf[got] = 0;
  const char *p = std::strstr(buf, "MemAvailable:");
  if (!p) return 0;
  p += 13;
  while (*p == ' ' || *p == '\t') p++;
  uint64_t v = 0;
  while (*p >= '0' && *p <= '9') v = v * 10 + uint64_t(*p++ - '0');
  return v;
}

}  // namespace

extern "C" {

void host_system_info_init(void) {
  HostSystemInfo info{};
  utsname u;
  if (uname(&u) == 0) {
    const char *p = u.release;
    info.version_major = ParseNumber(&p);
    if (*p == '.') p++, info.version_minor = ParseNumber(&p);
    if (*p == '.') p++, info.version_build = ParseNumber(&p);
    std::snprintf(info.machine, sizeof info.machine, "%s", u.machine);
  }
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  info.cpus = cpus > 0 ? int(cpus) : 0;
  CpuBrand(info.cpu_brand);
  struct stat st;
  if (stat("/proc/self/exe", &st) == 0) info.exe_mtime = int64_t(st.st_mtime);
  s_info = info;
}

const HostSystemInfo *host_system_info(void) { return &s_info; }

void host_system_memory(uint64_t *total_mb, uint64_t *avail_mb) {
  uint64_t total = 0, avail = 0;
  struct sysinfo si;
  if (sysinfo(&si) == 0) {
    total = uint64_t(si.totalram) * si.mem_unit;
    // Only a fallback: MemAvailable, which also counts reclaimable cache, replaces it when it can
    // be read.
    avail = (uint64_t(si.freeram) + si.bufferram) * si.mem_unit;
  }
  if (const uint64_t kb = MemAvailableKb()) avail = kb * 1024;
  if (total_mb) *total_mb = total / 1048576;
  if (avail_mb) *avail_mb = avail / 1048576;
}

void host_for_each_module(HostModuleFn fn, void *context, int max) {
  if (!fn || max <= 0) return;
  ModuleWalk w{fn, context, max};
  dl_iterate_phdr(OnModule, &w);
}

void host_sdl_info(HostSdlInfo *out) {
  if (!out) return;
  *out = HostSdlInfo{};
#ifdef TINDRAL_HAVE_SDL3
  std::snprintf(out->compiled, sizeof out->compiled, "%d.%d.%d", SDL_MAJOR_VERSION, SDL_MINOR_VERSION,
                SDL_MICRO_VERSION);
  const int v = SDL_GetVersion();
  // SDL packs its version in decimal: 3002010 is 3.2.10.
  std::snprintf(out->linked, sizeof out->linked, "%d.%d.%d", v / 1000000, (v / 1000) % 1000, v % 1000);
  // Asked only of running subsystems: asking an idle one sets SDL's error
  // text, which allocates (and a crash handler must not).
  out->video_driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
  out->audio_driver = SDL_WasInit(SDL_INIT_AUDIO) ? SDL_GetCurrentAudioDriver() : nullptr;
#else
  std::snprintf(out->compiled, sizeof out->compiled, "0.0.0");
  std::snprintf(out->linked, sizeof out->linked, "0.0.0");
#endif
}

}  // extern "C"

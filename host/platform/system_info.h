// Facts about the machine and the process for the host report: the kernel
// version and machine name (uname), processor count and brand string (cpuid),
// memory (sysinfo and /proc/meminfo), the executable's modification time, the
// loaded modules (dl_iterate_phdr) and the SDL versions and drivers.
// host_system_info_init gathers the fixed facts once; the other calls are
// safe from a crash handler (system calls and static buffers only).
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct HostSystemInfo {
  unsigned version_major, version_minor, version_build;  // from the kernel release, 0.0.0 when unknown
  char machine[65];                                      // "x86_64"
  int cpus;
  char cpu_brand[49];        // empty when the processor offers none
  int64_t exe_mtime;         // seconds since 1970 of the running executable, 0 when unknown
};

// Gathers the fixed facts (call once at start-up, outside any handler).
void host_system_info_init(void);
// The facts gathered (zeros before host_system_info_init).
const HostSystemInfo *host_system_info(void);
// Physical memory in MiB (0 when unknown); available memory from MemAvailable.
void host_system_memory(uint64_t *total_mb, uint64_t *avail_mb);

// Calls fn for each loaded module (at most max): load address, the span of its
// loadable segments, and its path (the executable's is empty in the loader's list).
typedef void (*HostModuleFn)(void *context, uint64_t base, uint64_t size, const char *path);
void host_for_each_module(HostModuleFn fn, void *context, int max);

// SDL versions as "major.minor.patch" and the current drivers (null when none).
struct HostSdlInfo {
  char compiled[24];
  char linked[24];
  const char *video_driver;
  const char *audio_driver;
};
void host_sdl_info(HostSdlInfo *out);

}  // extern "C"

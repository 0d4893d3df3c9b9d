// The host report: at every exit, normal or not, "last_run_report.json" in
// the working folder describes the run (identity, machine, SDL, modules, the
// breadcrumb ring and the fatal record, the console's registers, work-RAM
// probes and translated-call stack, the runtime's diagnostic members and every
// thread's stack). A crash or a recorded fatal error also keeps a dated copy
// "crash_report_<UTC time>.json" in the output folder.
//
// The report is composed in static buffers through a stream made once at
// start-up and written with plain system calls, so the crash path allocates
// nothing and cannot deadlock on a lock the crashed code held. Linux has no
// minidump writer: host_report_write_minidump always answers null and the
// report is written without one.
#pragma once
#include <cstdio>

#include "host/base/breadcrumbs.h"
#include "host/platform/crash_capture.h"

extern "C" {

// Host identity, cut to fit.
extern char g_game_name[64];          // "unknown" until host_report_init
extern char g_build_version[64];      // "dev"
extern char g_output_directory[512];  // "." : where dated copies go

// Copies each non-null text into the identity (cut to 63 characters), gathers
// the machine's fixed facts and records the breadcrumb "host_report: <game> <version>".
void host_report_init(const char *game, const char *version);
// A non-empty path replaces the output folder (cut to 511 characters).
void host_report_set_output_directory(const char *path);

// Writes the host members ("build", "os", "sdl", "modules", "breadcrumbs" and,
// when recorded, "fatal"), each ending with a comma and a newline.
void host_report_dump_json(FILE *f);
// No minidump writer on this platform: always null.
const char *host_report_write_minidump(const HostCrashContext *crash);
// Copies a finished report to "<output folder>/crash_report_<%Y%m%d_%H%M%S>.json"
// in 4,096-byte blocks; the copy's path (a static buffer valid until the next
// call), or null when the source cannot be opened or the copy not created.
const char *host_report_preserve_crash_copy(const char *path);

// Crash drill, called once per main-loop iteration: armed when
// QUILLON_CRASH_TEST is set and not empty (read once); on the 120th call it
// records "QUILLON_CRASH_TEST firing (mode=<value>)" and either ends through
// Die ("die") or writes to address 0 (any other value).
void host_report_crash_test_tick(void);
// The drill's fault (exported, so the report's stack names it).
void host_report_crash_drill_fault(void);

// The fatal-signal handler: prints the crash, the console's registers and the
// translated-call stack to standard error, writes the report with reason
// "signal" and ends the process at once with status 128 + the signal.
[[noreturn]] void crash_handler(const HostCrashContext *crash);
// Exit hook: writes the report with reason "atexit".
void post_mortem_atexit(void);
// Installs crash_handler for the fatal signals and post_mortem_atexit as an
// exit hook (once; later calls only re-install the signal handlers).
bool host_report_install_crash_handlers(void);

// A game's own members, written after the translated-call stack; each must
// end with a comma and a newline. Null removes it. When a crash hits while a
// report is being written, the crash's report leaves the section out.
typedef void (*RecompPostMortemGameSection)(FILE *f);
void recomp_post_mortem_set_game_section(RecompPostMortemGameSection fn);

// Writes "last_run_report.json" (reason "unknown" for null). For "signal" the
// run counts as a crash; a crash or a recorded fatal error keeps a dated copy.
void recomp_post_mortem_dump(const char *reason, const HostCrashContext *crash);
// Writes the "threads" member: every thread of the process with its name,
// registers and up to 24 frames (the calling thread from the crash context).
void dump_all_threads_json(FILE *f, const HostCrashContext *crash);

}  // extern "C"

// quillon_desktop_main: the life of the desktop program. This file holds the
// first steps of start-up: the descriptor, the crash plumbing and the host
// report, and the command line.
#include <cstdio>

#include "host/breadcrumbs.h"
#include "host/desktop_game.h"
#include "host/host_api.h"
#include "host/host_args.h"
#include "overlays/host_report.h"

const char *g_program_path = nullptr;

namespace {

// Standard output and error are fully buffered from start-up on (breadcrumbs
// and the crash path flush them).
char s_stdout_buf[4096];
char s_stderr_buf[4096];
QuillonHostArgs s_args;

}  // namespace

extern "C" int quillon_desktop_main(const DesktopGameDescriptor *game, int argc, char **argv) {
  if (!quillon_desktop_check_descriptor(game)) return 2;
  quillon_desktop_apply_descriptor(game);

  // Crash plumbing before anything can fail, then the report.
  host_report_install_crash_handlers();
  std::setvbuf(stdout, s_stdout_buf, _IOFBF, sizeof s_stdout_buf);
  std::setvbuf(stderr, s_stderr_buf, _IOFBF, sizeof s_stderr_buf);
  host_report_init(game->display_name, quillon_desktop_version(game));

  g_program_path = argc > 0 && argv ? argv[0] : nullptr;
  if (!quillon_host_args_parse(&argc, &argv, &s_args)) return 2;
  if (s_args.help) {
    quillon_host_args_usage(g_program_path, nullptr);
    return 0;
  }
  if (!quillon_host_args_reject_unknown(argc, argv, g_program_path, nullptr)) return 2;

  // Configuration, the ROM, the devices and the frame loop come next; this
  // build stops here.
  host_report_breadcrumb("start-up: command line parsed; no frame loop in this build");
  std::fprintf(stderr, "quillon_desktop_main: this build cannot run the game yet\n");
  return 1;
}

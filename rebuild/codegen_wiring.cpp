/*
 * Turns one configuration into the host state and the launcher's callbacks, then decides whether
 * this process goes on as the setup form or gives way to the rebuilt program.
 * quillon_codegen_host_apply fills g_codegen_host step by step: project root, generator script,
 * tools, build folder, executable path. Each step needs the one before, and handoff_decision can
 * compare the two programs only once the executable path is known.
 * quillon_codegen_host_relaunch_or_exit reads the same state when the launcher is done. Both start
 * programs and end the process through g_codegen_process.
 */
#include "rebuild/codegen_wiring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "host/base/paths.h"
#include "launcher/launcher_entry.h"
#include "host/platform/child_process.h"
#include "rebuild/generate_job.h"
#include "rebuild/rebuild_script.h"
#include "rebuild/toolchain.h"
#include "runtime/base/file_replace.h"
#include "runtime/base/hashes.h"
#include "runtime/cart/cart.h"

namespace {

// handoff_decision compares this with the rebuilt program's version file. While it stays "dev", a
// rebuilt program marked "1.2" counts as out of date.
std::string g_setup_version = "dev";

// On means a non-empty text whose first character is not '0': "1" and "yes" switch it on, while
// "", "0" and "01" leave it off.
bool switch_on(const char *name) {
  const char *v = rebuild_switch(name);
  return v && *v && *v != '0';
}
// This process sets the hand-off switch for the game it starts, so it is read
// from the environment each time rather than through the cache.
bool setup_handoff_on() {
  const char *v = std::getenv("QUILLON_SETUP_HANDOFF");
  return v && *v && *v != '0';
}

bool default_start(const std::vector<std::string> &argv, const char *cwd, bool detached, const char *) {
  // Not waited for: this process ends right after and the child carries on. A
  // detached child (the rebuild) keeps this terminal for its output and writes
  // its log itself.
  return (detached ? child_spawn_session(argv, cwd) : child_spawn(argv, cwd)) > 0;
}

// _Exit skips exit handlers, static destructors and the flushing of stdio, so the open output
// streams are flushed by hand first.
[[noreturn]] void default_exit(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

// A null source becomes an empty text, and one that is too long is cut to cap - 1 characters; the
// result is terminated either way.
void copy_text(char *dst, size_t cap, const char *src) { std::snprintf(dst, cap, "%s", src ? src : ""); }

// Cuts at the last slash: "/a/b/game" gives "/a/b", "/game" gives "/", and a bare "game" or a null
// path gives ".".
std::string folder_of(const char *path) {
  std::string p = path ? path : "";
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : p.substr(0, slash);
}

// The first line of the rebuilt program's version file, empty when missing.
std::string build_version() {
  // Reads g_codegen_host.cfg without a test, so the host must be configured before this runs.
  std::string name = std::string(g_codegen_host.cfg->exe_name) + ".build-version";
  char path[1400];
  if (!join_path(g_codegen_host.build_dir, name.c_str(), path, sizeof path)) return {};
  std::ifstream f(path);
  std::string line;
  // getline drops the '\n' itself; the loop below then takes off the '\r' that a file with CRLF
  // line ends leaves. A missing file leaves the line empty.
  std::getline(f, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line.substr(0, 127);
}

// Compares device and inode, so a link or another spelling of the path still counts as the same
// file. When either file cannot be examined, only the texts are compared.
bool same_file(const char *a, const char *b) {
  struct stat sa, sb;
  if (stat(a, &sa) == 0 && stat(b, &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  return std::strcmp(a, b) == 0;
}

// Expected digests handed to the generator (the launcher configuration's catalog).
char g_expected_sha256[65];
char g_expected_crc32[9];
// The host keeps a pointer to this record, and the record points into the two digest buffers
// above, so all three must live as long as the process.
QuillonCodegenHostConfig g_default_cfg;

}  // namespace

CodegenProcessHooks g_codegen_process = {default_start, default_exit, recomp_launcher_relaunch_exe};

namespace {

// The process's end through the hook; one that returns anyway ends it here.
[[noreturn]] void end_process(int status) {
  g_codegen_process.exit(status);
  std::abort();
}

}  // namespace

// Must be called before quillon_codegen_host_apply, which makes the hand-off decision while it
// runs.
extern "C" void quillon_codegen_host_set_version(const char *version) {
  g_setup_version = version && *version ? version : "dev";
}

// The version file decides alone when it holds something other than "dev": with "1.4" on both
// sides the answer is kHandOff even if this program's file is newer. File times count only when
// that version is empty or "dev".
HandoffVerdict handoff_decision(const char *self_path, std::string *message) {
  message->clear();
  if (switch_on("QUILLON_NO_HANDOFF") || setup_handoff_on()) return HandoffVerdict::kNotTried;
  if (!is_file(g_codegen_host.exe_path)) return HandoffVerdict::kNotTried;
  // Without this test, a rebuilt program that was started directly would launch another copy of
  // itself.
  if (self_path && *self_path && same_file(self_path, g_codegen_host.exe_path)) return HandoffVerdict::kNotTried;
  std::string v = build_version();
  char text[1600];
  if (!v.empty() && v != "dev") {
    if (v == g_setup_version) return HandoffVerdict::kHandOff;
    std::snprintf(text, sizeof text,
                  "quillon-codegen: the rebuilt game is version %s, this setup is %s — rebuild before playing\n",
                  v.c_str(), g_setup_version.c_str());
    *message = text;
    return HandoffVerdict::kOutOfDate;
  }
  // Only a strictly later write time makes the rebuilt program out of date. Without a known path
  // for this program there is nothing to compare, and the hand-off goes ahead.
  if (self_path && *self_path && file_is_newer(self_path)) {
    std::snprintf(text, sizeof text,
                  "quillon-codegen: %s is newer than the rebuilt game in build/ — rebuild before playing, or the "
                  "update does nothing\n",
                  self_path);
    *message = text;
    return HandoffVerdict::kOutOfDate;
  }
  return HandoffVerdict::kHandOff;
}

// Settings files are copied only where the target folder has none, so changes made there survive,
// whereas rom.cfg is replaced whenever a ROM path is given. The source names are relative and so
// come from the working folder.
void carry_player_files_to(const char *folder, const char *rom_path) {
  char cwd[1024];
  bool have_cwd = getcwd(cwd, sizeof cwd) != nullptr;
  for (const char *name : {"config.ini", "keybinds.ini"}) {
    char dst[1400];
    // If `folder` is the working folder itself, an existing source is also an existing target, so
    // a file is never copied onto itself.
    if (!have_cwd || !join_path(folder, name, dst, sizeof dst) || is_file(dst) || !is_file(name)) continue;
    std::ifstream in(name, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ReplaceFileContents(dst, data.data(), data.size());
  }
  // The hand-off at start-up passes null here, which leaves the target folder's rom.cfg as it is.
  if (!rom_path || !*rom_path) return;
  char stored[1024];
  if (!quillon_portable_path(rom_path, stored, sizeof stored)) copy_text(stored, sizeof stored, rom_path);
  std::string line = std::string(stored) + "\n";
  // Where the started program reads it, and in the working folder as before.
  char dst[1400];
  if (join_path(folder, "rom.cfg", dst, sizeof dst)) ReplaceFileContents(dst, line.data(), line.size());
  // Skipped when both folders are the same, because the file has just been written there.
  if (have_cwd && !same_file(cwd, folder)) ReplaceFileContents("rom.cfg", line.data(), line.size());
}

extern "C" void quillon_codegen_host_autowire(RecompLauncherCConfig *launcher, const char *display_name) {
  if (!launcher) return;
  // Starting from an empty record keeps the digest pointers of an earlier call from surviving when
  // the new launcher configuration has none.
  g_default_cfg = QuillonCodegenHostConfig{};
  g_default_cfg.display_name = display_name;
  g_default_cfg.cmake_target = "TindralQuillon";
  g_default_cfg.exe_name = "TindralQuillon";
  g_default_cfg.cfg_roots = 1;
  // In the player's words: what the button does and what happens next.
  g_default_cfg.rebuild_hint =
      "Makes the game program from your ROM and builds it on this computer; this takes a few minutes. Setup "
      "closes while it builds, the progress shows in a small window (and in the terminal setup was started from), "
      "and the game starts by itself. You must legally own this ROM.";
  // The generator checks the ROM against the same identity the launcher verifies.
  g_expected_sha256[0] = g_expected_crc32[0] = 0;
  if (launcher->rom_sha256 && launcher->rom_sha256_count > 0) {
    // Only the first digest of the launcher's list is passed on; its 32 bytes become 64
    // hexadecimal digits.
    hash_to_hex(launcher->rom_sha256[0], 32, g_expected_sha256);
    g_default_cfg.expected_sha256 = g_expected_sha256;
  }
  if (launcher->rom_crc32_given) {
    // Padded to eight digits, so 0x1A2B becomes "00001A2B". Presence is a separate flag because 0
    // is a possible checksum.
    std::snprintf(g_expected_crc32, sizeof g_expected_crc32, "%08X", launcher->rom_crc32);
    g_default_cfg.expected_crc32 = g_expected_crc32;
  }
  quillon_codegen_host_apply(launcher, &g_default_cfg);
}

extern "C" void quillon_codegen_host_apply(RecompLauncherCConfig *launcher, const QuillonCodegenHostConfig *host) {
  CodegenHostState &h = g_codegen_host;
  // Tested before anything is written, so an unusable call leaves the host's previous state as it
  // was.
  if (!launcher || !host || !host->cmake_target || !host->exe_name) return;
  // The record is kept by pointer, not copied; later reads go through it.
  h.cfg = host;
  h.ready = 0;
  h.relaunch_is_helper = 0;
  // discover_project_root leaves project_root unchanged when it finds nothing, so the paths of an
  // earlier call have to be cleared here.
  h.project_root[0] = h.cli_path[0] = h.python[0] = h.cmake[0] = 0;
  h.build_dir[0] = h.exe_path[0] = h.helper_path[0] = 0;
  copy_text(h.display, sizeof h.display, cfg_text(host->display_name, "Game"));
  copy_text(h.cfg_dir, sizeof h.cfg_dir, cfg_text(host->cfg_dir, "recomp"));
  copy_text(h.out_dir, sizeof h.out_dir, cfg_text(host->out_dir, "src/gen"));
  // Handled apart from the other texts because null and empty differ here: cfg_text would turn an
  // empty text into the default, while empty has to drop the header argument.
  if (!host->funcs_h) {
    copy_text(h.funcs_h, sizeof h.funcs_h, "recomp/funcs.h");
    h.has_funcs_h = 1;
  } else {
    copy_text(h.funcs_h, sizeof h.funcs_h, host->funcs_h);
    h.has_funcs_h = host->funcs_h[0] != 0;
  }
  copy_text(h.cmake_target, sizeof h.cmake_target, host->cmake_target);
  h.cfg_roots = host->cfg_roots ? 1 : 0;
  // Must come before discover_project_root, which also searches from the executable's folder.
  if (!quillon_exe_dir_path(".", h.exe_dir, sizeof h.exe_dir)) h.exe_dir[0] = 0;

  // Returning here or just below leaves `ready` at 0, so host_prepare_generate refuses to run, and
  // the launcher's setup fields stay untouched.
  if (!discover_project_root()) return;
  if (!join_path(h.project_root, cfg_cli_path(), h.cli_path, sizeof h.cli_path) || !is_file(h.cli_path)) {
    h.cli_path[0] = 0;
    return;
  }
  char reason[256];
  // Unresolved tools do not stop the setup: `ready` is set regardless, the launcher gets a
  // callback to obtain them, and host_prepare_generate resolves them again. The result only
  // decides whether the update query starts.
  bool tools = resolve_tools(reason, sizeof reason);
  h.ready = 1;
  launcher->setup_jobs_present = 1;
  // Before a rebuild of minutes, the stricter check the generator makes.
  launcher->check_rom = [](void *, const uint8_t *bytes, size_t size, char *why, size_t why_size) {
    return cart_image_check(bytes, size, why, why_size) ? 1 : 0;
  };
  launcher->check_rom_user = nullptr;
  launcher->toolchain_step = 1;
  launcher->toolchain_is_ready = host_toolchain_is_ready;
  launcher->ensure_toolchain = host_ensure_toolchain_with_progress;
  launcher->toolchain_update_available = host_toolchain_update_available;
  launcher->prepare_generate = host_prepare_generate;
  launcher->generate_offered = 1;
  launcher->setup_step_title = "Generate C sources & rebuild";
  launcher->setup_progress_title = "Generating sources…";
  // The release query runs while the window opens, never on its thread.
  if (tools) host_toolchain_update_check_start();

  const char *env_build = rebuild_switch(cfg_text(host->build_dir_env, "QUILLON_BUILD_DIR"));
  // A folder from the environment is used as given, not joined to the project root. One that is
  // too long is refused rather than cut, since a shortened path would name another folder.
  bool fits = env_build && *env_build
                  ? std::strlen(env_build) < sizeof h.build_dir
                  : join_path(h.project_root, cfg_text(host->build_dir, "build"), h.build_dir, sizeof h.build_dir);
  if (fits && env_build && *env_build) copy_text(h.build_dir, sizeof h.build_dir, env_build);
  fits = fits && join_path(h.build_dir, host->exe_name, h.exe_path, sizeof h.exe_path);
  if (!fits) {
    // Cleared together, so that later tests for an empty path see that there is no build. This
    // branch installs no rebuild callback and words the texts for a manual build.
    h.build_dir[0] = h.exe_path[0] = 0;
    launcher->generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    launcher->generate_label = "Generate sources…";
    launcher->generate_help = cfg_text(host->manual_hint,
                                       "Regenerates sources with the local quillon SDK. CMake/build dir not found — "
                                       "rebuild manually with cmake --build, then relaunch.");
  } else {
    launcher->generate_done_text = "Sources ready — building…";
    launcher->generate_label = "Generate & rebuild…";
    launcher->generate_help = cfg_text(host->rebuild_hint,
                                       "Regenerates sources with the local quillon SDK, then quits and rebuilds via a "
                                       "helper so the running program is not replaced under itself. You must legally "
                                       "own this ROM.");
    launcher->rebuild = host_rebuild_game;
    launcher->scheduling_text = "Scheduling rebuild…";
    launcher->exiting_text = "Exiting for the rebuild — it finishes in the background and starts the game…";
    launcher->auto_build_after_prepare = 1;
    launcher->relaunch_after_build = 1;

    char self[1100] = {};
    quillon_exe_path(self, sizeof self);
    std::string message;
    // Asked only now because the decision needs exe_path and build_dir.
    HandoffVerdict v = handoff_decision(self, &message);
    if (!message.empty()) std::fputs(message.c_str(), stderr);
    if (v == HandoffVerdict::kHandOff) {
      std::fprintf(stderr, "quillon-codegen: this is the setup build; the rebuilt game is %s — starting it instead\n",
                   h.exe_path);
      // The child inherits this variable and its own handoff_decision then answers kNotTried, so
      // programs cannot keep handing over to each other.
      setenv("QUILLON_SETUP_HANDOFF", "1", 1);
      carry_player_files_to(folder_of(h.exe_path).c_str(), nullptr);
      // The process ends only after a successful start. Otherwise control falls through and the
      // setup form opens as usual.
      if (g_codegen_process.start({h.exe_path, "--launcher"}, h.project_root[0] ? h.project_root : nullptr, false,
                                  nullptr))
        end_process(0);
      std::fprintf(stderr, "quillon-codegen: could not start it (%d) — staying in the setup host\n", errno);
    }
  }
  launcher->setup_step_required = 1;
  launcher->setup_required = 1;
  if (h.exe_path[0] && is_file(h.exe_path)) {
    char marker[1400];
    join_path(h.build_dir, "quillon_rebuild_failed.txt", marker, sizeof marker);
    // A failure marker in the build folder keeps a failing build from starting again by itself at
    // each launch; the player can still start it from the form.
    if (!is_file(marker) && !switch_on("QUILLON_NO_AUTO_REBUILD")) {
      launcher->auto_rebuild = 1;
      std::fputs("quillon-codegen: the rebuilt game is out of date; Generate & rebuild starts automatically\n",
                 stderr);
    }
  }
}

extern "C" void quillon_codegen_host_relaunch_or_exit(const char *rom_path) {
  CodegenHostState &h = g_codegen_host;
  char path[512];
  if (!g_codegen_process.relaunch_exe(path, sizeof path)) {
    std::fputs("quillon-codegen: relaunch requested but no path\n", stderr);
    end_process(1);
  }
  // The rebuilt program's folder holds its rom.cfg and settings.
  carry_player_files_to(folder_of(h.relaunch_is_helper ? h.exe_path : path).c_str(), rom_path);
  bool started;
  const char *cwd = h.project_root[0] ? h.project_root : nullptr;
  // The recorded path is a shell script in this case, so it is passed to /bin/sh as an argument
  // and needs no execute permission. It gets its own session because it has to outlive this
  // process.
  if (h.relaunch_is_helper) {
    char log[1400];
    join_path(h.build_dir, "quillon_rebuild.log", log, sizeof log);
    std::fprintf(stderr,
                 "quillon-codegen: starting deferred rebuild helper; the build's progress follows here (also in "
                 "%s)\n",
                 log);
    std::fflush(stderr);
    started = g_codegen_process.start({"/bin/sh", path}, cwd, true, log);
  } else {
    std::fprintf(stderr, "quillon-codegen: relaunching %s\n", path);
    started = g_codegen_process.start({path, "--launcher"}, cwd, false, nullptr);
  }
  if (!started) {
    std::fputs("quillon-codegen: could not start the program\n", stderr);
    end_process(1);
  }
  // Status 0 says only that the child was started, not that the rebuild or the game succeeded.
  end_process(0);
}

// Connects the regeneration host to the launcher and to the program's start
// and end: autowire fills the launcher configuration's setup fields and job
// callbacks; at the same moment, before any window opens, the setup form
// hands over to a rebuilt program that is up to date, or arms the automatic
// rebuild when it is out of date; after the launcher's relaunch result the
// relaunch starts the deferred rebuild script (or the recorded program) and
// ends this process.
//
// Files of the player (rom.cfg, config.ini, keybinds.ini, saves) live in the
// folder each program anchors to, its own folder: before it starts the rebuilt
// program, the setup form writes the chosen ROM into that folder's rom.cfg and
// copies its config.ini and keybinds.ini there when the folder has none.
#pragma once
#include <string>
#include <vector>

#include "launcher/launcher_records.h"
#include "rebuild/codegen_host.h"

extern "C" {
// The default configuration ("TindralQuillon" target and program, the
// generator's --cfg-roots, the launcher configuration's expected digests), applied.
void quillon_codegen_host_autowire(RecompLauncherCConfig *launcher, const char *display_name);
// Configures the host and fills the launcher's setup fields; may hand over
// to the rebuilt program (this process then ends).
void quillon_codegen_host_apply(RecompLauncherCConfig *launcher, const QuillonCodegenHostConfig *host);
// Starts the deferred rebuild script (or relaunches the recorded program) and ends the process.
[[noreturn]] void quillon_codegen_host_relaunch_or_exit(const char *rom_path);
// The version of this setup ("dev" when unset), compared with ".build-version".
void quillon_codegen_host_set_version(const char *version);
}

// What the start-up does about an existing rebuilt program.
enum class HandoffVerdict {
  kNotTried,   // switched off, nothing rebuilt, or this is the rebuilt program
  kHandOff,    // up to date: start it instead
  kOutOfDate,  // built for another version or older than this program
};
// The decision for the current host state and the running program's path,
// with the message for standard error (empty when none).
HandoffVerdict handoff_decision(const char *self_path, std::string *message);

// How the wiring starts programs and ends the process (tests replace them).
struct CodegenProcessHooks {
  // argv in folder cwd; detached: a session of its own. False when it could not start.
  bool (*start)(const std::vector<std::string> &argv, const char *cwd, bool detached, const char *log_path);
  // Must not return (the callers go on as if the process ended).
  void (*exit)(int status);
  // The program the launcher recorded for its relaunch result (recomp_launcher_relaunch_exe).
  int (*relaunch_exe)(char *buf, size_t size);
};
extern CodegenProcessHooks g_codegen_process;
// Copies config.ini and keybinds.ini of the working folder into `folder` when
// it has none, and writes the ROM's stored form to its rom.cfg (when given).
void carry_player_files_to(const char *folder, const char *rom_path);

// The desktop program's command line: an optional ROM path and a handful of
// options. The parser compacts the argument vector in place, leaving the
// arguments it does not know (after the program name) for the caller to
// reject; what each option does is up to the start-up code.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kHostArgsPathMax = 1024;
constexpr int kHostArgsReturnCodeMax = 64;

// How a restart after a lobby match names the room it came back from.
enum QuillonLobbyReturn : int32_t { kLobbyReturnNone = 0, kLobbyReturnLan = 1, kLobbyReturnOnline = 2 };

// Cleared before parsing. Paths are absolute when they could be made absolute
// (then they point into the buffers below), else the argument as given.
struct QuillonHostArgs {
  const char *rom_path;           // --rom, else the positional ROM; null when neither
  const char *config_path;        // --config
  const char *script_path;        // --script
  const char *framedump_dir;      // --framedump
  const char *resume_state_path;  // --resume-state
  int32_t paused;                 // --paused
  int32_t launcher;               // --launcher
  int32_t no_launcher;            // --no-launcher
  int32_t expose_coverage_mod;    // --expose-coverage-mod
  int32_t coverage_capture;       // --coverage-capture=: -1 not given, 1 on, 0 off
  int32_t help;                   // --help or -h
  int32_t lobby_return;           // --lobby-return: a QuillonLobbyReturn
  char lobby_return_code[kHostArgsReturnCodeMax];  // why that match ended (a room error code), or ""
  char rom_buf[kHostArgsPathMax];
  char config_buf[kHostArgsPathMax];
  char script_buf[kHostArgsPathMax];
  char framedump_buf[kHostArgsPathMax];
  char resume_state_buf[kHostArgsPathMax];
};

// Parses *argv (argc entries after the program name; null entries are
// skipped), fills out and compacts the vector to the program name and the
// arguments it did not take, null-terminated (the vector needs the slot after
// its last entry, as main's has), with *argc their count. False on
// a parse error after printing the reason (and the usage where it helps); the
// caller exits with status 2. --help succeeds at once without further checks.
bool quillon_host_args_parse(int *argc, char ***argv, QuillonHostArgs *out);
// False after printing "unknown option: %s" and the usage when a remaining
// argument begins with "-" and has at least one more character; true otherwise.
// The program name defaults to argv[0].
bool quillon_host_args_reject_unknown(int argc, char **argv, const char *program, const char *extra);
// Prints the usage to standard error, then the extra text when not empty.
void quillon_host_args_usage(const char *program, const char *extra);

}  // extern "C"

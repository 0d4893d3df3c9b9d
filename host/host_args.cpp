/*
 * Turns the argument vector into a QuillonHostArgs and prints the usage text. The parse walks the
 * vector once, setting flags straight into the struct but holding path arguments as raw pointers,
 * and moves whatever it does not take to the front of the same vector. Once the walk is over it
 * checks for conflicts, merges the two ways of naming a ROM and resolves the paths into the
 * struct's own buffers. The reject function is meant for the compacted vector, so a caller can
 * take options of its own between the two calls.
 */
#include "host/host_args.h"

#include <cstdio>
#include <cstring>

#include "host/base/paths.h"

namespace {

struct UsageLine {
  const char *option;
  // The second line is null when one is enough; the usage skips it then.
  const char *lines[2];
};

const UsageLine kUsage[] = {
    {"<rom>", {"ROM to run. Optional: the launcher or a", "cached rom.cfg supplies one otherwise."}},
    {"--rom <path>", {"the same thing under a flag, for callers", "that build a command line programmatically."}},
    {"--no-launcher", {"boot straight into the game.", nullptr}},
    {"--launcher", {"force the launcher even with a ROM given.", nullptr}},
    {"--config <path>", {"use this config.ini instead of anchoring to", "the executable's directory."}},
    {"--expose-coverage-mod", {"show the optional Coverage Capture mod.", nullptr}},
    {"--coverage-capture=on|off", {"override capture for this run.", nullptr}},
    {"--paused", {"start paused.", nullptr}},
    {"--script <path>", {"run an input script.", nullptr}},
    {"--framedump <dir>", {"write frames to this directory.", nullptr}},
    {"--resume-state <path>",
     {"load this save state before the first frame,", "then delete it (the in-game launcher's restart)."}},
    {"--help, -h", {"this message.", nullptr}},
};

// An option that takes the next argument as its path.
struct PathOption {
  const char *name;
  // Pointers to members let one loop at the end of the parse fill every path field and its buffer.
  const char *QuillonHostArgs::*field;
  char (QuillonHostArgs::*buf)[kHostArgsPathMax];
};

// The order and the count matter: the parse treats entry 0 as the ROM when it merges the
// positional argument, and its local array and loops have the size 5 written out. A new entry
// needs those changed too.
const PathOption kPathOptions[] = {
    {"--rom", &QuillonHostArgs::rom_path, &QuillonHostArgs::rom_buf},
    {"--config", &QuillonHostArgs::config_path, &QuillonHostArgs::config_buf},
    {"--script", &QuillonHostArgs::script_path, &QuillonHostArgs::script_buf},
    {"--framedump", &QuillonHostArgs::framedump_dir, &QuillonHostArgs::framedump_buf},
    {"--resume-state", &QuillonHostArgs::resume_state_path, &QuillonHostArgs::resume_state_buf},
};

// The absolute form in buf when it can be made, else the argument unchanged.
const char *Absolute(const char *path, char *buf) {
  if (!path) return nullptr;
  // The result may point into the QuillonHostArgs itself, so a copy of that struct still refers to
  // the original's buffers.
  return quillon_abspath(path, buf, kHostArgsPathMax) ? buf : path;
}

// --lobby-return, which only the program's own restart after a lobby match
// passes (so the usage leaves it out): "online" or "lan", then optionally ':'
// and a room error code of letters,
// digits and underscores (the code the launcher turns into its message).
bool ParseLobbyReturn(const char *v, QuillonHostArgs *out) {
  const char *colon = std::strchr(v, ':');
  // The length is compared before the text, so "online2" or "lan_x" does not pass as a prefix
  // match. For "online:room_full" the colon is at index 6, kind is 6 and the code is "room_full".
  const size_t kind = colon ? size_t(colon - v) : std::strlen(v);
  if (kind == 6 && !std::strncmp(v, "online", 6)) out->lobby_return = kLobbyReturnOnline;
  else if (kind == 3 && !std::strncmp(v, "lan", 3)) out->lobby_return = kLobbyReturnLan;
  else return false;
  // Clears the code of an earlier --lobby-return when the option is repeated without one.
  out->lobby_return_code[0] = 0;
  if (!colon) return true;
  const char *code = colon + 1;
  const size_t len = std::strlen(code);
  // With a 64-byte array, 63 characters and the terminator fit. A longer code fails the option
  // instead of being cut short. By now lobby_return is already set, so out means nothing after a
  // false return.
  if (len >= sizeof out->lobby_return_code) return false;
  for (const char *c = code; *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
  std::memcpy(out->lobby_return_code, code, len + 1);
  return true;
}

}  // namespace

extern "C" void quillon_host_args_usage(const char *program, const char *extra) {
  std::fprintf(stderr, "usage: %s [options] [<rom>]\n\n", program && *program ? program : "<game>");
  for (const UsageLine &u : kUsage) {
    // Two spaces, the option padded to column 24 (a longer option gets one space).
    std::fprintf(stderr, "  %-21s %s\n", u.option, u.lines[0]);
    // An empty string padded to 24 columns puts the second line under the first one's text.
    if (u.lines[1]) std::fprintf(stderr, "%24s%s\n", "", u.lines[1]);
  }
  // Written with fputs, so percent signs in the extra text are printed as they are; it must bring
  // its own newline.
  if (extra && *extra) std::fputs(extra, stderr);
}

extern "C" bool quillon_host_args_parse(int *argc, char ***argv, QuillonHostArgs *out) {
  if (!argc || !argv || !*argv || !out) return false;
  std::memset(out, 0, sizeof *out);
  // Zero already means "off" here, so "not given" needs its own value after the memset.
  out->coverage_capture = -1;
  char **av = *argv;
  const int n = *argc;
  const char *program = n > 0 ? av[0] : nullptr;
  const char *rom_flag = nullptr;
  const char *rom_positional = nullptr;
  // Raw arguments, resolved only after the walk, so a repeated option costs one resolution and
  // --help none.
  const char *paths[5] = {};
  // The program name keeps its place at index 0; an empty vector keeps nothing.
  int kept = n > 0 ? 1 : 0;
  for (int i = 1; i < n; i++) {
    const char *a = av[i];
    if (!a) continue;
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      // The walk goes on after this, so a later option without its value still makes the parse
      // fail.
      out->help = 1;
    } else if (!std::strcmp(a, "--no-launcher")) {
      out->no_launcher = 1;
    } else if (!std::strcmp(a, "--launcher")) {
      out->launcher = 1;
    } else if (!std::strcmp(a, "--lobby-return")) {
      if (i + 1 >= n || !av[i + 1] || !ParseLobbyReturn(av[i + 1], out)) {
        std::fprintf(stderr, "--lobby-return requires online or lan, optionally followed by ':' and a reason code\n\n");
        quillon_host_args_usage(program, nullptr);
        return false;
      }
      i++;
    } else if (!std::strcmp(a, "--paused")) {
      out->paused = 1;
    } else if (!std::strcmp(a, "--expose-coverage-mod")) {
      out->expose_coverage_mod = 1;
    } else if (!std::strncmp(a, "--coverage-capture=", 19)) {
      // The prefix is 19 characters long, so v starts right after the equals sign.
      const char *v = a + 19;
      if (!std::strcmp(v, "on")) {
        out->coverage_capture = 1;
      } else if (!std::strcmp(v, "off")) {
        out->coverage_capture = 0;
      } else {
        std::fprintf(stderr, "--coverage-capture requires on or off\n");
        return false;
      }
    } else {
      int which = -1;
      for (int k = 0; k < 5; k++)
        if (!std::strcmp(a, kPathOptions[k].name)) which = k;
      if (which >= 0) {
        if (i + 1 >= n || !av[i + 1]) {
          std::fprintf(stderr, "%s requires a path\n\n", a);
          quillon_host_args_usage(program, nullptr);
          return false;
        }
        // The next argument is taken whatever it looks like: "--rom --paused" makes "--paused" the
        // ROM path.
        paths[which] = av[++i];  // a repeated option keeps the last value
      } else if (!rom_positional && a[0] != '-' && a[0] != 0) {
        rom_positional = a;
      } else {
        // kept is never greater than i, so this write cannot overtake the reading. From "game
        // --paused a.sfc --foo" the vector becomes "game --foo" with a count of 2.
        av[kept++] = av[i];  // unknown options and further arguments stay, in order
      }
    }
  }
  av[kept] = nullptr;
  *argc = kept;
  // Leaves before the paths are resolved, so with --help the path fields stay null.
  if (out->help) return true;
  if (out->launcher && out->no_launcher) {
    std::fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    quillon_host_args_usage(program, nullptr);
    return false;
  }
  rom_flag = paths[0];
  if (rom_flag && rom_positional && std::strcmp(rom_flag, rom_positional) != 0)
    std::fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", rom_flag, rom_positional);
  // The flag wins over the positional ROM; the note above appears only when the two strings
  // differ.
  paths[0] = rom_flag ? rom_flag : rom_positional;
  for (int k = 0; k < 5; k++) out->*kPathOptions[k].field = Absolute(paths[k], out->*kPathOptions[k].buf);
  return true;
}

extern "C" bool quillon_host_args_reject_unknown(int argc, char **argv, const char *program, const char *extra) {
  if (!argv) return true;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    // A lone "-" and leftover positional arguments pass, and the first match ends the check.
    if (a && a[0] == '-' && a[1] != 0) {
      std::fprintf(stderr, "unknown option: %s\n\n", a);
      quillon_host_args_usage(program ? program : (argc > 0 ? argv[0] : nullptr), extra);
      return false;
    }
  }
  return true;
}

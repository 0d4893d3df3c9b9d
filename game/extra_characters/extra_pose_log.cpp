// The optional pose log: with TND_DK_POSE_LOG set (any value), one line per
// change of what the seats' native animations and the figures shown were,
// appended to "drav_kings_pose.log" in the working folder. For tuning the
// pose tables against the game; nothing reads it back. A file that cannot
// be opened (or is not a regular file) is skipped for that line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_seats.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

constexpr size_t kLine = 600, kSeatsUntil = 520;
constexpr uint32_t kMode = 0x1031, kSeatObject = 0x17FA, kObjAnimation = 0x079F, kSeatCell = 0x16AA,
                   kSeatFlags = 0x1782, kSeatSheet = 0x15A2, kSeatState = 0x15BA;
constexpr char kFile[] = "drav_kings_pose.log";

EnvSwitch s_switch("TND_DK_POSE_LOG");
char s_last[kLine] = {};

// Appends, cut to what fits; never blocks on or follows into something that
// is not a plain file.
void Append(const char *text, size_t length) {
  const int fd = open(kFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    size_t done = 0;
    for (int tries = 0; done < length && tries < 4; tries++) {
      const ssize_t n = write(fd, text + done, length - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  close(fd);
}

}  // namespace

void reset_pose_log() { s_last[0] = 0; }

void pose_log() {
  if (!s_switch.present()) return;
  const uint8_t mode = Ram(kMode);
  char line[kLine];
  int used = std::snprintf(line, sizeof line, "mode=%02x draw=%d", mode, mode == 10 ? 1 : 0);
  for (uint32_t s = 0; s < 5 && used >= 0 && size_t(used) < kSeatsUntil; s++) {
    const uint32_t o = Ram(kSeatObject + s);
    const int n = std::snprintf(line + used, sizeof line - size_t(used),
                                " s%u:anim=%02x,vrl=%d%c,trap=%d,cell=%02x,f1782=%02x,f15a2=%02x,f15ba=%02x", s,
                                o >= 96 ? 255u : unsigned(Ram(kObjAnimation + o)), int(g_seats.frame[s]),
                                g_seats.source[s], trapped_by_bomb(int(s)) ? 1 : 0, unsigned(Ram(kSeatCell + s)),
                                unsigned(Ram(kSeatFlags + s)), unsigned(Ram(kSeatSheet + s)),
                                unsigned(Ram(kSeatState + s)));
    if (n < 0) break;
    used += n;
    if (size_t(used) >= sizeof line) used = int(sizeof line - 1);  // cut
  }
  if (std::strcmp(line, s_last) == 0) return;
  char out[kLine + 16];
  const int length = std::snprintf(out, sizeof out, "%u %s\n", snes_frame_counter, line);
  if (length > 0) Append(out, size_t(length) < sizeof out ? size_t(length) : sizeof out - 1);
  std::memcpy(s_last, line, sizeof s_last);
}

}  // namespace extra_characters

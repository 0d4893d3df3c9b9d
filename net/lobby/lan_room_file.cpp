/*
 * Keeps one two-seat room as a small text file that programs on the same machine share, one field
 * per line in a fixed order. A change takes an exclusive lock, parses the file into a room record,
 * edits the record and writes a whole new file that replaces the old one by rename. Three layouts
 * can be read, but only the third is written, so any successful change upgrades an older file.
 * Results are 0 for success, -1 for a file that cannot be used, -4 for a mismatched identity, and
 * for a join -2 when the seat is taken and -3 for a wrong password.
 */
#include "net/lobby/lan_room_file.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char *kMagic1 = "RNET_LAN_LOBBY_1";
constexpr const char *kMagic2 = "RNET_LAN_LOBBY_2";
constexpr const char *kMagic3 = "RNET_LAN_LOBBY_3";
// Room files are small; anything larger is not one of ours and is refused.
constexpr size_t kMaxFile = 64 * 1024;
// Lines after the ones we know (a newer writer's) are kept on rewrite, up to this much.
constexpr size_t kMaxForeign = 16 * 1024;

// Cuts to size - 1 bytes and always terminates; null counts as empty. Bytes after the terminator
// stay as they were, which matters to password_equal.
void copy_cut(char *dst, size_t size, const char *src) {
  if (size == 0) return;
  if (!src) src = "";
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The bounds are tested while the value is still a long, so one too large for int is limited
// before the cast.
int clamp(long v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : (int)v); }

// Text without leading digits gives 0, so an input delay line of "abc" ends up as 2 after
// clamping.
long leading(const std::string &s) { return strtol(s.c_str(), nullptr, 10); }

// Holds the advisory lock beside the room file for one operation.
struct FileLock {
  // The lock sits on a separate file because store replaces the room file by rename; a lock on the
  // room file itself would stay with the replaced one.
  int fd = -1;
  FileLock(const char *path, bool exclusive) {
    std::string lock = std::string(path) + ".lock";
    fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Waits until the lock is free. A signal only restarts the wait; another error leaves fd at
    // -1, which ok() reports.
    while (flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) {
        close(fd);
        fd = -1;
        return;
      }
    }
  }
  ~FileLock() {
    if (fd >= 0) close(fd);  // closing drops the lock
  }
  bool ok() const { return fd >= 0; }
};

struct Parsed {
  RNetLanRoom room{};
  std::string foreign;  // lines after the last known one, kept verbatim
};

// Reads the whole file; -1 when it is missing, too large, or does not end in a
// line feed (a file cut off mid-write is never taken for a room).
int load(const char *path, std::vector<std::string> *lines, std::string *tail_after16) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The sign test comes first, so a negative n never reaches the cast to size_t.
    if (n < 0 || text.size() + (size_t)n > kMaxFile) {
      close(fd);
      return -1;
    }
    if (n == 0) break;
    text.append(buf, (size_t)n);
  }
  close(fd);
  if (text.empty() || text.back() != '\n') return -1;
  size_t pos = 0;
  while (pos < text.size()) {
    // The text is known to end in a line feed, so find always succeeds here.
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Sixteen lines are the known fields of the third layout. The rest is taken raw, carriage
    // returns included, and dropped whole if it is over the limit, never cut in the middle of a
    // line.
    if (lines->size() == 16) {
      *tail_after16 = text.substr(pos);
      if (tail_after16->size() > kMaxForeign) tail_after16->clear();
      break;
    }
    lines->push_back(line);
    pos = nl + 1;
  }
  return 0;
}

std::string cut(const std::string &s, size_t width) { return s.size() > width ? s.substr(0, width) : s; }

// Null or empty game and version skip the identity check, which is how rewrite and publish call
// this. Fewer than ten lines gives -1 before the magic is judged; ten or more under an unknown
// magic give -4.
int parse(const char *path, const char *game, const char *version, Parsed *out) {
  std::vector<std::string> l;
  std::string tail;
  if (!path || !*path || load(path, &l, &tail) != 0) return -1;
  if (l.size() < 10) return -1;
  std::string magic = cut(l[0], 31);
  int form = magic == kMagic1 ? 1 : magic == kMagic2 ? 2 : magic == kMagic3 ? 3 : 0;
  RNetLanRoom &r = out->room;
  r = RNetLanRoom{};
  copy_cut(r.room_name, sizeof r.room_name, cut(l[1], 95).c_str());
  copy_cut(r.game, sizeof r.game, cut(l[2], 63).c_str());
  copy_cut(r.version, sizeof r.version, cut(l[3], 31).c_str());
  copy_cut(r.endpoint, sizeof r.endpoint, cut(l[4], 63).c_str());
  copy_cut(r.host_name, sizeof r.host_name, cut(l[5], 63).c_str());
  copy_cut(r.guest_name, sizeof r.guest_name, cut(l[6], 63).c_str());
  copy_cut(r.password, sizeof r.password, cut(l[7], 63).c_str());
  r.started = cut(l[8], 15) == "1" ? 1 : 0;
  r.host_slot = cut(l[9], 15) == "1" ? 1 : 0;
  // The first layout has none of these settings, so these values stand; the second replaces only
  // the delay.
  r.input_delay = 2;
  r.rollback = 0;
  r.input_prediction = 4;
  if (form >= 2) {
    if (l.size() < 11) return -1;
    r.input_delay = clamp(leading(cut(l[10], 15)), 2, 20);
  }
  if (form == 3) {
    // The third layout needs 13 lines. Session id, variant and mod plan are optional, and stay
    // zero or empty when the file ends earlier.
    if (l.size() < 13) return -1;
    r.rollback = leading(cut(l[11], 15)) != 0 ? 1 : 0;
    r.input_prediction = clamp(leading(cut(l[12], 15)), 2, 16);
    if (l.size() > 13) r.session_id = (unsigned)strtoul(cut(l[13], 15).c_str(), nullptr, 10);
    if (l.size() > 14) r.session_variant = (int)clamp(leading(cut(l[14], 15)), -2147483647, 2147483647);
    if (l.size() > 15) copy_cut(r.mod_plan, sizeof r.mod_plan, cut(l[15], 511).c_str());
    out->foreign = tail;
  }
  if (form == 0 || !r.endpoint[0]) return -4;
  if (game && *game && strcmp(game, r.game) != 0) return -4;
  if (version && *version && strcmp(version, r.version) != 0) return -4;
  return 0;
}

// Line breaks become spaces because fields are found by line position: a name "a\nb" written as is
// would push every later field down by one.
void add_line(std::string *s, const char *text) {
  for (const char *p = text; *p; ++p) s->push_back(*p == '\r' || *p == '\n' ? ' ' : *p);
  s->push_back('\n');
}

void add_number(std::string *s, long long v, bool is_unsigned = false) {
  char t[32];
  if (is_unsigned) snprintf(t, sizeof t, "%llu", (unsigned long long)(unsigned)v);
  else snprintf(t, sizeof t, "%lld", v);
  add_line(s, t);
}

// Writes the room (normalised) and the kept lines through a temporary file in
// the same folder, made 0600, synced, then renamed over the room file.
int store(const char *path, const RNetLanRoom &r, const std::string &foreign) {
  std::string s;
  add_line(&s, kMagic3);
  add_line(&s, r.room_name);
  add_line(&s, r.game);
  add_line(&s, r.version);
  add_line(&s, r.endpoint);
  add_line(&s, r.host_name);
  add_line(&s, r.guest_name);
  add_line(&s, r.password);
  add_line(&s, r.started ? "1" : "0");
  add_line(&s, r.host_slot == 1 ? "1" : "0");
  add_number(&s, clamp(r.input_delay, 2, 20));
  add_line(&s, r.rollback ? "1" : "0");
  // Below 2 means unset and becomes 4, while 30 becomes 16.
  add_number(&s, r.input_prediction < 2 ? 4 : clamp(r.input_prediction, 2, 16));
  add_number(&s, r.session_id, true);
  add_number(&s, r.session_variant);
  add_line(&s, r.mod_plan);
  s += foreign;
  // The same folder keeps both names on one file system, which rename needs. Readers then find
  // either the old file or the complete new one.
  std::string tmp = std::string(path) + ".XXXXXX";
  std::vector<char> name(tmp.begin(), tmp.end());
  name.push_back(0);
  int fd = mkostemp(name.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return -1;
  bool ok = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (ok && done < s.size()) {
    // A write may take only part of the data, so the loop goes on from what was accepted.
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += (size_t)n;
  }
  ok = ok && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  if (ok && rename(name.data(), path) != 0) ok = false;
  // On any failure the temporary file is removed and the old room file stays as it was.
  if (!ok) unlink(name.data());
  return ok ? 0 : -1;
}

// Read-modify-write under the exclusive lock.
template <typename F>
int rewrite(const char *path, F change) {
  if (!path || !*path) return -1;
  FileLock lock(path, true);
  if (!lock.ok()) return -1;
  Parsed p;
  // The parse happens inside the lock, so the change starts from the latest stored room. A nonzero
  // result from change stops before anything is written.
  int rc = parse(path, nullptr, nullptr, &p);
  if (rc != 0) return rc;
  rc = change(p.room);
  if (rc != 0) return rc;
  return store(path, p.room, p.foreign);
}

bool password_equal(const char *a, const char *b) {
  // Both buffers start zeroed so the bytes after the terminators match, and all 64 are compared in
  // a time that does not depend on where they differ.
  char pa[64] = {0}, pb[64] = {0};
  copy_cut(pa, sizeof pa, a);
  copy_cut(pb, sizeof pb, b);
  return CRYPTO_memcmp(pa, pb, sizeof pa) == 0;
}

}  // namespace

extern "C" {

int rnet_lan_lobby_publish(const char *path, const RNetLanRoom *room) {
  if (!path || !*path || !room) return -1;
  if (!room->game[0] || !room->version[0] || !room->endpoint[0]) return -4;
  RNetLanRoom r = *room;
  r.started = r.started ? 1 : 0;
  r.rollback = r.rollback ? 1 : 0;
  r.host_slot = r.host_slot == 1 ? 1 : 0;
  r.input_delay = clamp(r.input_delay, 2, 20);
  r.input_prediction = r.input_prediction < 2 ? 4 : clamp(r.input_prediction, 2, 16);
  FileLock lock(path, true);
  if (!lock.ok()) return -1;
  Parsed old;
  std::string foreign;
  // Replacing a readable room keeps its unknown trailing lines; a missing or unreadable one simply
  // leaves none to keep.
  if (parse(path, nullptr, nullptr, &old) == 0) foreign = old.foreign;
  return store(path, r, foreign);
}

int rnet_lan_lobby_read(const char *path, const char *game, const char *version, RNetLanRoom *out) {
  if (!path || !*path) return -1;
  FileLock lock(path, false);
  Parsed p;
  int rc = parse(path, game, version, &p);
  if (out) *out = rc == 0 ? p.room : RNetLanRoom{};
  return rc;
}

int rnet_lan_lobby_join(const char *path, const char *game, const char *version, const char *password,
                        const char *name, RNetLanRoom *out) {
  if (!path || !*path) return -1;
  FileLock lock(path, true);
  if (!lock.ok()) return -1;
  Parsed p;
  int rc = parse(path, game, version, &p);
  // The password is checked before the seat, so a wrong one gives -3 even when the room is full.
  if (rc == 0 && !password_equal(password ? password : "", p.room.password)) rc = -3;
  if (rc == 0 && p.room.guest_name[0]) rc = -2;
  if (rc == 0) {
    // An empty guest name is what marks the seat as free, so a nameless guest is stored as
    // "Player".
    copy_cut(p.room.guest_name, sizeof p.room.guest_name, name && *name ? name : "Player");
    p.room.started = 0;
    rc = store(path, p.room, p.foreign);
  }
  // On failure the caller gets a zeroed room, not the one that was parsed.
  if (out) *out = rc == 0 ? p.room : RNetLanRoom{};
  return rc;
}

int rnet_lan_lobby_leave(const char *path, int as_host) {
  if (!path || !*path) return -1;
  if (as_host) {
    FileLock lock(path, true);
    // A room file that is already gone counts as success.
    return unlink(path) == 0 || errno == ENOENT ? 0 : -1;
  }
  return rewrite(path, [](RNetLanRoom &r) {
    r.guest_name[0] = 0;
    r.started = 0;
    return 0;
  });
}

int rnet_lan_lobby_kick(const char *path) {
  return rewrite(path, [](RNetLanRoom &r) {
    r.guest_name[0] = 0;
    r.started = 0;
    return 0;
  });
}

int rnet_lan_lobby_set_started(const char *path, int started) {
  return rewrite(path, [started](RNetLanRoom &r) {
    r.started = started ? 1 : 0;
    return 0;
  });
}

int rnet_lan_lobby_set_host_slot(const char *path, int slot) {
  return rewrite(path, [slot](RNetLanRoom &r) {
    r.host_slot = slot == 1 ? 1 : 0;
    // Changing seats also clears the started flag, as joining, leaving and kicking do.
    r.started = 0;
    return 0;
  });
}

}  // extern "C"

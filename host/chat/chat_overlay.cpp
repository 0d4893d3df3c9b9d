/*
 * Holds the chat's data and rules without drawing anything. host_chat_tick polls the source and
 * rebuilds the line list when its count or newest number changed; the key and text functions edit
 * the input line and send it through the same source; the getters serve the drawing code. It all
 * sits in g_chat without a lock, and losing the source clears the lot, typing and tags included.
 * Times are passed in by callers and must come from one clock.
 */
#include "host/chat/chat_overlay.h"

#include <cstring>

namespace {

struct Tag {
  char name[64];
  int visible;
  int x, y;
};

// The overlay's whole state: a source going away resets it by one assignment.
struct ChatOverlayState {
  bool active = false;        // a source was live at the last tick
  HostChatSource src{};       // that source
  int src_count = 0;          // its message count at the last tick
  uint32_t src_tail = 0;      // and its newest sequence number
  uint32_t seen_seq = 0;      // highest sequence number ever recorded
  HostChatLine lines[kHostChatLines] = {};
  int count = 0;
  bool typing = false;
  char input[256] = {};
  int input_len = 0;
  double open_at = 0;
  char notice[256] = {};
  // Negative means that there is no notice.
  double notice_at = -1;
  Tag tags[kHostChatSeats] = {};
};

ChatOverlayState g_chat;

const char kNotAvailable[] = "Chat is not available in this match.";

// Cuts by bytes to the smaller of max_chars and cap - 1. Null gives an empty string; cap must be
// at least 1.
void CopyCut(char *dst, size_t cap, const char *src, size_t max_chars) {
  size_t n = 0;
  if (src)
    while (n < max_chars && n + 1 < cap && src[n]) ++n;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

void Reset() { g_chat = ChatOverlayState{}; }

// Length of the UTF-8 sequence at p (lead byte plus continuations), 0 when malformed.
int SequenceLength(const unsigned char *p) {
  int extra;
  if (p[0] >= 0xC0 && p[0] <= 0xDF) extra = 1;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF) extra = 2;
  else if (p[0] >= 0xF0 && p[0] <= 0xF7) extra = 3;
  else return 0;
  // The terminator fails this test as well, so a cut-off sequence is not read past its end.
  for (int i = 1; i <= extra; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return extra + 1;
}

}  // namespace

extern "C" {

void host_chat_tick(const HostChatSource *source, int active, double now) {
  if (!active || !source || !source->count || !source->get) {
    if (g_chat.active) Reset();
    return;
  }
  const bool was_active = g_chat.active;
  g_chat.active = true;
  // Copied, so opening and sending between ticks do not need the caller's struct.
  g_chat.src = *source;
  int c = g_chat.src.count(g_chat.src.user);
  if (c < 0) c = 0;
  uint32_t newest = 0;
  if (c > 0) {
    HostChatMessage m{};
    if (g_chat.src.get(g_chat.src.user, c - 1, &m) == 1) newest = m.seq;
  }
  // Both are compared because a feed that drops its oldest message for each new one keeps its
  // count while its newest number moves on.
  if (was_active && c == g_chat.src_count && newest == g_chat.src_tail) return;

  static HostChatLine fresh[kHostChatLines];
  int n = 0;
  uint32_t seen = g_chat.seen_seq;
  // Fetches only the newest kHostChatLines messages.
  for (int i = c > kHostChatLines ? c - kHostChatLines : 0; i < c; ++i) {
    HostChatMessage m{};
    if (g_chat.src.get(g_chat.src.user, i, &m) != 1) continue;
    m.name[sizeof m.name - 1] = 0;
    m.text[sizeof m.text - 1] = 0;
    m.account_id[sizeof m.account_id - 1] = 0;
    if (g_chat.src.hidden && g_chat.src.hidden(g_chat.src.user, &m)) continue;
    double popup = -1;
    bool kept = false;
    if (m.seq != 0)
      for (int k = 0; k < g_chat.count; ++k)
        if (g_chat.lines[k].msg.seq == m.seq) {
          // A line already listed keeps its time, so a rebuild does not make it pop up again.
          popup = g_chat.lines[k].popup;
          kept = true;
          break;
        }
    // On the first tick the lines are history and get -1. Later, with seen at 7, messages 6, 7 and
    // 8 that are not listed give a popup to 8 alone. Number 0 never pops up.
    if (!kept) popup = (was_active && m.seq > seen) ? now : -1;
    if (m.seq > seen) seen = m.seq;
    fresh[n].msg = m;
    fresh[n].popup = popup;
    ++n;
  }
  // Built apart because the loop above still searches the old lines.
  std::memcpy(g_chat.lines, fresh, sizeof(HostChatLine) * n);
  g_chat.count = n;
  g_chat.seen_seq = seen;
  g_chat.src_count = c;
  g_chat.src_tail = newest;
}

int host_chat_active(void) { return g_chat.active; }
int host_chat_typing(void) { return g_chat.typing; }
const char *host_chat_input(void) { return g_chat.input; }
int host_chat_line_count(void) { return g_chat.count; }
// Points into the live list, whose contents change at a later tick; null when out of range.
const HostChatLine *host_chat_line(int index) { return index >= 0 && index < g_chat.count ? &g_chat.lines[index] : nullptr; }

int host_chat_line_popup(int index, double now) {
  const HostChatLine *l = host_chat_line(index);
  if (!l || l->popup < 0) return 0;
  return now - l->popup < kHostChatShowSeconds + kHostChatFadeSeconds;
}

// Returns 1 when opened, -1 when the source refuses, and 0 when inactive or already typing, which
// leaves the typed text alone.
int host_chat_open(double now) {
  if (!g_chat.active || g_chat.typing) return 0;
  // Said when the player asks to type, not after the line was typed.
  if (g_chat.src.can_send && !g_chat.src.can_send(g_chat.src.user)) {
    host_chat_notice(kNotAvailable, now);
    return -1;
  }
  g_chat.typing = true;
  g_chat.input[0] = 0;
  g_chat.input_len = 0;
  g_chat.open_at = now;
  return 1;
}

void host_chat_close(void) {
  g_chat.typing = false;
  g_chat.input[0] = 0;
  g_chat.input_len = 0;
}

double host_chat_open_time(void) { return g_chat.open_at; }

// Returns 1 for any key while typing, even one without effect, and 0 otherwise.
int host_chat_key(int kind, double now) {
  if (!g_chat.typing) return 0;
  if (kind == kHostChatKeyDelete) {
    if (g_chat.input_len == 0) return 1;
    // Steps back over continuation bytes to remove a whole character: for C3 A9 it moves from A9
    // to C3 and drops both.
    int i = g_chat.input_len - 1;
    while (i > 0 && (unsigned char)g_chat.input[i] >= 0x80 && (unsigned char)g_chat.input[i] <= 0xBF) --i;
    g_chat.input_len = i;
    g_chat.input[i] = 0;
    return 1;
  }
  if (kind == kHostChatKeyCancel) {
    host_chat_close();
    return 1;
  }
  if (kind == kHostChatKeySend) {
    int b = 0, e = g_chat.input_len;
    while (b < e && g_chat.input[b] == ' ') ++b;
    while (e > b && g_chat.input[e - 1] == ' ') --e;
    // A line of spaces alone is closed without being sent.
    if (b < e) {
      char text[256];
      std::memcpy(text, g_chat.input + b, e - b);
      text[e - b] = 0;
      // A failed send raises the notice, and the line closes all the same.
      if (!g_chat.src.send || g_chat.src.send(g_chat.src.user, text) != 0) host_chat_notice(kNotAvailable, now);
    }
    host_chat_close();
    return 1;
  }
  return 1;
}

void host_chat_text(const char *utf8) {
  if (!g_chat.typing || !utf8) return;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
  while (*p) {
    int len;
    if (*p < 0x80) {
      // Drops control characters and DEL.
      if (*p < 32 || *p > 126) {
        ++p;
        continue;
      }
      len = 1;
    } else {
      len = SequenceLength(p);
      if (len == 0) {
        ++p;
        continue;
      }
    }
    // Stops before a character that would not fit whole: with 254 bytes used, a two-byte one is
    // refused, leaving room for the terminator.
    if (g_chat.input_len + len >= 256) break;
    std::memcpy(g_chat.input + g_chat.input_len, p, len);
    g_chat.input_len += len;
    g_chat.input[g_chat.input_len] = 0;
    p += len;
  }
}

void host_chat_notice(const char *text, double now) {
  CopyCut(g_chat.notice, sizeof g_chat.notice, text, 255);
  // Null or empty text therefore removes the current notice.
  g_chat.notice_at = g_chat.notice[0] ? now : -1;
}

const char *host_chat_notice_text(void) { return g_chat.notice; }
double host_chat_notice_time(void) { return g_chat.notice_at; }
void host_chat_clear_notice(void) {
  g_chat.notice[0] = 0;
  g_chat.notice_at = -1;
}

void host_chat_set_seat_name(unsigned seat, const char *name) {
  if (seat >= kHostChatSeats) return;
  CopyCut(g_chat.tags[seat].name, sizeof g_chat.tags[seat].name, name, 63);
}

const char *host_chat_seat_name(unsigned seat) { return seat < kHostChatSeats ? g_chat.tags[seat].name : ""; }

void host_chat_set_tag(unsigned seat, int visible, int x, int y) {
  if (seat >= kHostChatSeats) return;
  g_chat.tags[seat].visible = visible ? 1 : 0;
  g_chat.tags[seat].x = x;
  g_chat.tags[seat].y = y;
}

// Needs both the flag and a name, so a seat without a name shows no tag.
int host_chat_tag_visible(unsigned seat) {
  return seat < kHostChatSeats && g_chat.tags[seat].visible && g_chat.tags[seat].name[0];
}

// An unknown seat leaves *x and *y as they were.
void host_chat_tag_point(unsigned seat, int *x, int *y) {
  if (seat >= kHostChatSeats) return;
  if (x) *x = g_chat.tags[seat].x;
  if (y) *y = g_chat.tags[seat].y;
}

void host_chat_reset_for_tests(void) { Reset(); }
}

#include "host/chat/chat_overlay.h"

#include <cstring>

namespace {

struct Tag {
  char name[64];
  int visible;
  int x, y;
};

bool g_active = false;
HostChatSource g_src{};
int g_src_count = 0;
uint32_t g_src_tail = 0;
uint32_t g_seen_seq = 0;
HostChatLine g_lines[kHostChatLines];
int g_count = 0;
bool g_typing = false;
char g_input[256];
int g_input_len = 0;
double g_open_at = 0;
char g_notice[256];
double g_notice_at = -1;
Tag g_tags[kHostChatSeats];

const char kNotAvailable[] = "Chat is not available in this match.";

void CopyCut(char *dst, size_t cap, const char *src, size_t max_chars) {
  size_t n = 0;
  if (src)
    while (n < max_chars && n + 1 < cap && src[n]) ++n;
  if (n) std::memcpy(dst, src, n);
  dst[n] = 0;
}

void Reset() {
  for (Tag &t : g_tags) {
    t.visible = 0;
    t.name[0] = 0;
  }
  g_active = false;
  g_typing = false;
  g_count = 0;
  g_seen_seq = 0;
  g_src_count = 0;
  g_src_tail = 0;
  g_input[0] = 0;
  g_input_len = 0;
  g_notice[0] = 0;
  g_notice_at = -1;
  g_src = HostChatSource{};
}

// Length of the UTF-8 sequence at p (lead byte plus continuations), 0 when malformed.
int SequenceLength(const unsigned char *p) {
  int extra;
  if (p[0] >= 0xC0 && p[0] <= 0xDF) extra = 1;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF) extra = 2;
  else if (p[0] >= 0xF0 && p[0] <= 0xF7) extra = 3;
  else return 0;
  for (int i = 1; i <= extra; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return extra + 1;
}

}  // namespace

extern "C" {

void host_chat_tick(const HostChatSource *source, int active, double now) {
  if (!active || !source || !source->count || !source->get) {
    if (g_active) Reset();
    return;
  }
  const bool was_active = g_active;
  g_active = true;
  g_src = *source;
  int c = g_src.count(g_src.user);
  if (c < 0) c = 0;
  uint32_t newest = 0;
  if (c > 0) {
    HostChatMessage m{};
    if (g_src.get(g_src.user, c - 1, &m) == 1) newest = m.seq;
  }
  if (was_active && c == g_src_count && newest == g_src_tail) return;

  static HostChatLine fresh[kHostChatLines];
  int n = 0;
  uint32_t seen = g_seen_seq;
  for (int i = c > kHostChatLines ? c - kHostChatLines : 0; i < c; ++i) {
    HostChatMessage m{};
    if (g_src.get(g_src.user, i, &m) != 1) continue;
    m.name[sizeof m.name - 1] = 0;
    m.text[sizeof m.text - 1] = 0;
    m.account_id[sizeof m.account_id - 1] = 0;
    if (g_src.hidden && g_src.hidden(g_src.user, &m)) continue;
    double popup = -1;
    bool kept = false;
    if (m.seq != 0)
      for (int k = 0; k < g_count; ++k)
        if (g_lines[k].msg.seq == m.seq) {
          popup = g_lines[k].popup;
          kept = true;
          break;
        }
    if (!kept) popup = (was_active && m.seq > seen) ? now : -1;
    if (m.seq > seen) seen = m.seq;
    fresh[n].msg = m;
    fresh[n].popup = popup;
    ++n;
  }
  std::memcpy(g_lines, fresh, sizeof(HostChatLine) * n);
  g_count = n;
  g_seen_seq = seen;
  g_src_count = c;
  g_src_tail = newest;
}

int host_chat_active(void) { return g_active; }
int host_chat_typing(void) { return g_typing; }
const char *host_chat_input(void) { return g_input; }
int host_chat_line_count(void) { return g_count; }
const HostChatLine *host_chat_line(int index) { return index >= 0 && index < g_count ? &g_lines[index] : nullptr; }

int host_chat_line_popup(int index, double now) {
  const HostChatLine *l = host_chat_line(index);
  if (!l || l->popup < 0) return 0;
  return now - l->popup < kHostChatShowSeconds + kHostChatFadeSeconds;
}

int host_chat_open(double now) {
  if (!g_active || g_typing) return 0;
  g_typing = true;
  g_input[0] = 0;
  g_input_len = 0;
  g_open_at = now;
  return 1;
}

void host_chat_close(void) {
  g_typing = false;
  g_input[0] = 0;
  g_input_len = 0;
}

double host_chat_open_time(void) { return g_open_at; }

int host_chat_key(int kind, double now) {
  if (!g_typing) return 0;
  if (kind == kHostChatKeyDelete) {
    if (g_input_len == 0) return 1;
    int i = g_input_len - 1;
    while (i > 0 && (unsigned char)g_input[i] >= 0x80 && (unsigned char)g_input[i] <= 0xBF) --i;
    g_input_len = i;
    g_input[i] = 0;
    return 1;
  }
  if (kind == kHostChatKeyCancel) {
    host_chat_close();
    return 1;
  }
  if (kind == kHostChatKeySend) {
    int b = 0, e = g_input_len;
    while (b < e && g_input[b] == ' ') ++b;
    while (e > b && g_input[e - 1] == ' ') --e;
    if (b < e) {
      char text[256];
      std::memcpy(text, g_input + b, e - b);
      text[e - b] = 0;
      if (!g_src.send || g_src.send(g_src.user, text) != 0) host_chat_notice(kNotAvailable, now);
    }
    host_chat_close();
    return 1;
  }
  return 1;
}

void host_chat_text(const char *utf8) {
  if (!g_typing || !utf8) return;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(utf8);
  while (*p) {
    int len;
    if (*p < 0x80) {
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
    if (g_input_len + len >= 256) break;
    std::memcpy(g_input + g_input_len, p, len);
    g_input_len += len;
    g_input[g_input_len] = 0;
    p += len;
  }
}

void host_chat_notice(const char *text, double now) {
  CopyCut(g_notice, sizeof g_notice, text, 255);
  g_notice_at = g_notice[0] ? now : -1;
}

const char *host_chat_notice_text(void) { return g_notice; }
double host_chat_notice_time(void) { return g_notice_at; }
void host_chat_clear_notice(void) {
  g_notice[0] = 0;
  g_notice_at = -1;
}

void host_chat_set_seat_name(unsigned seat, const char *name) {
  if (seat >= kHostChatSeats) return;
  CopyCut(g_tags[seat].name, sizeof g_tags[seat].name, name, 63);
}

const char *host_chat_seat_name(unsigned seat) { return seat < kHostChatSeats ? g_tags[seat].name : ""; }

void host_chat_set_tag(unsigned seat, int visible, int x, int y) {
  if (seat >= kHostChatSeats) return;
  g_tags[seat].visible = visible ? 1 : 0;
  g_tags[seat].x = x;
  g_tags[seat].y = y;
}

int host_chat_tag_visible(unsigned seat) {
  return seat < kHostChatSeats && g_tags[seat].visible && g_tags[seat].name[0];
}

void host_chat_tag_point(unsigned seat, int *x, int *y) {
  if (seat >= kHostChatSeats) return;
  if (x) *x = g_tags[seat].x;
  if (y) *y = g_tags[seat].y;
}

void host_chat_reset_for_tests(void) {
  Reset();
  g_open_at = 0;
}
}

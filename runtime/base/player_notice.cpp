/*
 * Formats warnings, makes them printable and writes them to standard error, and keeps some in a
 * queue for later display. player_notice does both, warning_line only writes, and
 * player_notice_keep only queues. The queue is shared by all threads under one lock, and
 * player_notice_take empties it oldest first.
 */
#include "runtime/base/player_notice.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

namespace {

constexpr size_t kLineMax = 512;

struct NoticeQueue {
  std::mutex lock;
  std::deque<std::string> kept;
};

// Built on first use, so it is ready even for a call made during static initialisation.
NoticeQueue &queue() {
  static NoticeQueue q;
  return q;
}

// Formats the line as printable text into `out` and writes it to standard error.
void say_line(char *out, size_t size, const char *format, va_list args) {
  char raw[kLineMax];
  std::vsnprintf(raw, sizeof raw, format, args);
  printable_copy(out, size, raw);
  std::fprintf(stderr, "%s\n", out);
  std::fflush(stderr);
}

}  // namespace

void printable_copy(char *out, size_t size, const char *text) {
  if (!out || size == 0) return;
  size_t n = 0;
  for (const char *p = text ? text : ""; *p && n + 1 < size; p++) {
    const unsigned char c = (unsigned char)*p;
    out[n++] = c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  out[n] = 0;
}

void warning_line(const char *format, ...) {
  char line[kLineMax];
  va_list args;
  va_start(args, format);
  say_line(line, sizeof line, format, args);
  va_end(args);
}

void player_notice(const char *format, ...) {
  char line[kLineMax];
  va_list args;
  va_start(args, format);
  say_line(line, sizeof line, format, args);
  va_end(args);
  player_notice_keep(line);
}

void player_notice_keep(const char *text) {
  char line[kLineMax];
  printable_copy(line, sizeof line, text);
  NoticeQueue &q = queue();
  std::lock_guard<std::mutex> g(q.lock);
  if (q.kept.size() >= kPlayerNoticeKept) q.kept.pop_front();
  q.kept.emplace_back(line);
}

bool player_notice_take(char *out, size_t size) {
  NoticeQueue &q = queue();
  std::lock_guard<std::mutex> g(q.lock);
  if (q.kept.empty()) return false;
  // With no room in out, the notice is still removed.
  if (out && size) std::snprintf(out, size, "%s", q.kept.front().c_str());
  q.kept.pop_front();
  return true;
}

void player_notice_reset(void) {
  NoticeQueue &q = queue();
  std::lock_guard<std::mutex> g(q.lock);
  q.kept.clear();
}

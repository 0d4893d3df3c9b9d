// The chat_report message: which lines a player reports, why, and where.
#include <cstdio>
#include <cstring>
#include <string>

#include "chat_filter.h"

namespace {

constexpr size_t kMemberLimit = 1024;

// Escapes into out, cut before the escaped value would reach the member limit.
void json_escape(const char *text, std::string &out) {
  size_t start = out.size();
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p; p++) {
    char buf[8];
    const char *piece = buf;
    switch (*p) {
      case '\t': piece = "\\t"; break;
      case '\n': piece = "\\n"; break;
      case '\r': piece = "\\r"; break;
      case '"': piece = "\\\""; break;
      case '\\': piece = "\\\\"; break;
      default:
        if (*p < 32) std::snprintf(buf, sizeof buf, "\\u%04x", *p);
        else { buf[0] = static_cast<char>(*p); buf[1] = '\0'; }
    }
    size_t l = std::strlen(piece);
    // A piece goes in whole or not at all, so no escape is split. After 1022 bytes a plain byte
    // still fits (1023), but a two-byte escape would make 1024 and ends the value there.
    if (out.size() - start + l >= kMemberLimit) break;
    out += piece;
  }
}

void append_str(std::string &out, const char *key, const char *value) {
  out += '"';
  out += key;
  out += "\":\"";
  json_escape(value, out);
  // Ends in a comma, so another member has to follow each call; here the mids array comes last.
  out += "\",";
}

std::string cut(const char *text, size_t bytes) {
  std::string s = text ? text : "";
  if (s.size() > bytes) {
    // Steps back over UTF-8 continuation bytes. With a limit of 500 and a two-byte character at
    // 499 and 500, s[500] is a continuation byte, so n becomes 499 and the whole character goes.
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    s.resize(n);
  }
  return s;
}

}  // namespace

extern "C" int rnet_chat_report_build(char *out, size_t out_size, const char *const *message_ids, int id_count,
                                      const char *reason, const char *note, const RNetChatReportContext *context) {
  if (out && out_size) out[0] = '\0';
  if (!out || id_count <= 0 || !message_ids || out_size < 64) return 0;
  std::string s = "{\"op\":\"chat_report\",\"v\":1,";
  append_str(s, "reason", reason && reason[0] ? reason : "other");
  append_str(s, "note", cut(note, 500).c_str());
  const RNetChatReportContext none{};
  const RNetChatReportContext &c = context ? *context : none;
  append_str(s, "game", c.game);
  append_str(s, "game_version", c.game_version);
  append_str(s, "platform", c.platform);
  append_str(s, "server", c.server);
  append_str(s, "lobby", c.lobby);
  append_str(s, "scope", c.scope);
  s += "\"mids\":[";
  int written = 0;
  // The bound is on ids written, not on ids looked at, so null and empty ids take none of the 16
  // places.
  for (int i = 0; i < id_count && written < 16; i++) {
    const char *id = message_ids[i];
    if (!id || !id[0]) continue;
    if (written) s += ',';
    s += '"';
    json_escape(cut(id, 95).c_str(), s);
    s += '"';
    written++;
  }
  s += "]}";
  // out was emptied at the top, so a refused message leaves an empty string; the added 1 is the
  // terminating NUL.
  if (written == 0 || s.size() + 1 > out_size) return 0;
  std::memcpy(out, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}

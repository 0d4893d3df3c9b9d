/*
 * Writes the ranking as the JSON of a chat message and reads it back from one. Each category
 * becomes an embed with lines for people in its description and a compact record of the same
 * entries in its footer; the parser uses only the footers. A footer reads like "tndbr1 c=1
 * 3725,-,0,AB~1": frames, date, online flag, then each player's name and character. The writer and
 * parser must change together, since the message is the stored ranking. Writers return the length,
 * or 0 when the message does not fit.
 */
#include "game/boss_rush/ranking_message.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint32_t kColours[kBrCategories] = {0xF5C542, 0x42A5F5, 0x66BB6A, 0xAB47BC, 0xEF5350};

// Output with an overflow flag: any piece that does not fit refuses the message.
struct Out {
  char *p;
  size_t cap;
  size_t len = 0;
  bool overflow = false;
  void raw(const char *s, size_t n) {
    // One byte is kept for the terminator: with cap 10 and 6 used, 3 more fit and 4 do not. Once
    // set, the flag blocks later pieces too, so no message continues after a hole.
    if (overflow || len + n >= cap) {
      overflow = true;
      return;
    }
    std::memcpy(p + len, s, n);
    len += n;
    p[len] = 0;
  }
  void raw(const char *s) { raw(s, std::strlen(s)); }
  void format(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // A piece of 256 bytes or more is refused like one that does not fit, so long text must go
    // through raw or text.
    if (n < 0 || size_t(n) >= sizeof buf) {
      overflow = true;
      return;
    }
    raw(buf, size_t(n));
  }
  // Text inside a JSON string.
  void text(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '\n') raw("\\n", 2);
      else if (c == '"' || c == '\\') {
        const char e[2] = {'\\', char(c)};
        raw(e, 2);
      } else if (c < 32) format("\\u%04x", c);
      else raw(reinterpret_cast<const char *>(&c), 1);
    }
  }
  void text(const std::string &s) { text(s.data(), s.size()); }
};

// Trusts the lead byte for the length but stops at the terminator, so a cut sequence never leads
// past the end of the string.
size_t Utf8Piece(const char *s) {
  const unsigned char c = static_cast<unsigned char>(*s);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  for (size_t i = 1; i < n; i++)
    if (!s[i]) return i;
  return n;
}

// The name with Markdown's characters escaped, shorter than 31 characters.
std::string MarkdownName(const char *name) {
  static const char kSpecial[] = "\\*_~`|>[]()#@:";
  std::string out;
  for (const char *p = name; *p;) {
    const size_t n = Utf8Piece(p);
    const bool esc = n == 1 && std::strchr(kSpecial, *p);
    // Counts bytes and keeps a character with its backslash, so neither is cut apart. Of sixteen
    // '*' fifteen stay, taking 30 bytes.
    if (out.size() + n + (esc ? 1 : 0) >= 31) break;
    if (esc) out += '\\';
    out.append(p, n);
    p += n;
  }
  return out;
}

const char *Players(unsigned n) { return n == 1 ? "jogador" : "jogadores"; }
const char *PlayersEn(unsigned n) { return n == 1 ? "player" : "players"; }

// Must refuse the same characters that FooterName encodes.
bool FooterSafe(const char *s) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++)
    if (*p <= 32 || *p == 127 || std::strchr("%,;~|\"\\", *p)) return false;
  return true;
}

// Encodes the record's separators, so a name cannot split a record: "A B" becomes "A%20B". Quote
// and backslash are included because this output goes through raw, with no JSON escaping.
void FooterName(Out &o, const char *name) {
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
    if (*p <= 32 || *p == 127 || std::strchr("%,;~|\"\\", *p)) o.format("%%%02X", *p);
    else o.raw(reinterpret_cast<const char *>(p), 1);
  }
}

// c and highlight count from 1, and a highlight of 0 marks no line. Only the board message asks
// for the footer; the notice is never read back.
void Embed(Out &o, const BrBoard *board, unsigned c, unsigned highlight, bool footer) {
  o.format("{\"color\":%u,\"title\":\"Boss Rush \\u2014 %u %s / %u %s\",\"description\":\"", kColours[c - 1], c,
           Players(c), c, PlayersEn(c));
  // The stored count is a byte and could exceed the array, so it is limited before indexing.
  const unsigned count = board->count[c - 1] > kBrPlaces ? kBrPlaces : board->count[c - 1];
  if (count == 0) o.text(std::string("Sem tempos ainda / No times yet"));
  for (unsigned p = 1; p <= count; p++) {
    const BrEntry &e = board->entries[c - 1][p - 1];
    char time[16];
    BrFormatTime(e.frames, time, sizeof time);
    char head[48];
    std::snprintf(head, sizeof head, p == highlight ? "**%u. `%s`** " : "**%u.** `%s` ", p, time);
    std::string line = head;
    const unsigned players = e.player_count > kBrMaxPlayers ? kBrMaxPlayers : e.player_count;
    for (unsigned i = 0; i < players; i++) {
      if (i) line += ", ";
      line += MarkdownName(e.players[i].name);
      if (e.players[i].character) {
        line += " (";
        line += BrCharacterName(e.players[i].character);
        line += ")";
      }
    }
    line += " \xC2\xB7 ";
    line += e.online ? "online" : "offline";
    line += " \xC2\xB7 ";
    line += e.date[0] ? e.date : "?";
    line += "\n";
    // Names may still contain a quote or backslash here, so the line is escaped for JSON as it is
    // written.
    o.text(line);
  }
  o.raw("\"");
  if (footer) {
    o.format(",\"footer\":{\"text\":\"tndbr1 c=%u", c);
    for (unsigned p = 0; p < count; p++) {
      const BrEntry &e = board->entries[c - 1][p];
      o.format(" %u,", e.frames);
      // A date the record form cannot carry (from an edited message) is left out.
      const bool date_ok = e.date[0] && FooterSafe(e.date);
      // A lone "-" is not ten bytes long, so the parser reads it back as an empty date.
      o.raw(date_ok ? e.date : "-");
      o.format(",%u,", e.online ? 1u : 0u);
      const unsigned players = e.player_count > kBrMaxPlayers ? kBrMaxPlayers : e.player_count;
      for (unsigned i = 0; i < players; i++) {
        if (i) o.raw(";");
        FooterName(o, e.players[i].name);
        o.format("~%u", e.players[i].character);
      }
    }
    o.raw("\"}");
  }
  o.raw("}");
}

// An empty parse list tells the chat service to notify nobody, whatever a player's name contains.
const char kMentions[] = "\"allowed_mentions\":{\"parse\":[]}";

}  // namespace

size_t BrBoardPayload(const BrBoard *board, char *out, size_t capacity) {
  if (!board || !out || capacity == 0) return 0;
  Out o{out, capacity};
  o.raw("{\"content\":\"\\ud83c\\udfc6 **Boss Rush \\u2014 ranking**\",");
  o.raw(kMentions);
  o.raw(",\"embeds\":[");
  for (unsigned c = 1; c <= kBrCategories; c++) {
    if (c > 1) o.raw(",");
    Embed(o, board, c, 0, true);
  }
  o.raw("]}");
  // Overflow is checked once at the end, since the flag stays set; the buffer is emptied so that
  // no partial JSON is left in it.
  if (o.overflow) {
    out[0] = 0;
    return 0;
  }
  return o.len;
}

size_t BrNoticePayload(const BrBoard *board, unsigned category, unsigned place, char *out, size_t capacity) {
  if (!board || !out || capacity == 0) return 0;
  // The place must exist on the board, so the notice is built after the insertion, from the same
  // board.
  if (category < 1 || category > kBrCategories || place < 1 || place > board->count[category - 1] ||
      place > kBrPlaces)
    return 0;
  Out o{out, capacity};
  char time[16];
  BrFormatTime(board->entries[category - 1][place - 1].frames, time, sizeof time);
  o.format("{\"content\":\"\\ud83c\\udfc6 **Novo top 5 no Boss Rush / New Boss Rush top 5** \\u2014 %u %s: "
           "**#%u** `%s`\",",
           category, category == 1 ? "jogador / player" : "jogadores / players", place, time);
  o.raw(kMentions);
  o.raw(",\"embeds\":[");
  Embed(o, board, category, place, false);
  o.raw("]}");
  if (o.overflow) {
    out[0] = 0;
    return 0;
  }
  return o.len;
}

namespace {

constexpr size_t kTextCap = 8192;

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // The terminator also gives -1, which stops Hex4 from reading beyond the end of a string.
  return -1;
}

bool Hex4(const char *p, unsigned *v) {
  unsigned r = 0;
  for (int i = 0; i < 4; i++) {
    const int h = Hex(p[i]);
    if (h < 0) return false;
    r = r << 4 | unsigned(h);
  }
  *v = r;
  return true;
}

// Example: 0x2014 takes three bytes, E2 80 94.
void PutUtf8(std::string &out, unsigned cp) {
  if (cp < 0x80) out += char(cp);
  else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// The JSON string from p up to its closing quote, decoded (at most 8 KiB).
std::string DecodeJsonString(const char *p) {
  std::string out;
  // The margin of 4 leaves room for the longest character a single turn can add.
  while (*p && *p != '"' && out.size() < kTextCap - 4) {
    if (*p != '\\') {
      out += *p++;
      continue;
    }
    p++;
    const char e = *p;
    if (!e) break;
    p++;
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'b': case 'f': case 'r': break;
      case 'u': {
        unsigned cp;
        // A broken escape ends the string here; what was decoded so far is still returned.
        if (!Hex4(p, &cp)) return out;
        p += 4;
        unsigned low;
        if (cp >= 0xD800 && cp <= 0xDBFF && p[0] == '\\' && p[1] == 'u' && Hex4(p + 2, &low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
          // Joins a surrogate pair: D83C and DFC6 give 0x10000 + 0xF000 + 0x3C6 = 0x1F3C6.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        PutUtf8(out, cp);
        break;
      }
      // Covers the quote, backslash and slash, which stand for themselves.
      default: out += e;
    }
  }
  return out;
}

std::string PercentDecode(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < 48; i++) {
    // A '%' without two hex digits after it is kept as it is.
    if (s[i] == '%' && i + 2 < s.size() + 0 && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
      out += char(Hex(s[i + 1]) << 4 | Hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool ParseFrames(const std::string &s, uint32_t *out) {
  // Seven digits cannot overflow 32 bits, so the range check below sees the true value.
  if (s.empty() || s.size() > 7) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  if (v < 1 || v > kBrMaxFrames) return false;
  *out = v;
  return true;
}

// Keeps empty parts and returns at least one: "a,,b" gives three, and an empty string gives one
// empty part.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

// On false, e may be partly filled and must be discarded.
bool ParseRecord(const std::string &record, unsigned category, BrEntry *e) {
  const std::vector<std::string> f = Split(record, ',');
  if (f.size() != 4) return false;
  *e = BrEntry{};
  if (!ParseFrames(f[0], &e->frames)) return false;
  // The entry was zeroed, so the eleventh byte ends the string; a date of another length stays
  // empty.
  if (f[1].size() == 10) std::memcpy(e->date, f[1].data(), 10);
  e->online = !f[2].empty() && f[2][0] == '1';
  const std::vector<std::string> players = Split(f[3], ';');
  // Checked before the loop, which indexes the players array without a test of its own.
  if (players.size() > kBrMaxPlayers) return false;
  for (const std::string &p : players) {
    const size_t tilde = p.find('~');
    if (tilde == std::string::npos) return false;
    BrPlayer &out = e->players[e->player_count++];
    // Decoded only after the splits, so an encoded comma or semicolon in a name stays in the name.
    BrSetName(out.name, PercentDecode(p.substr(0, tilde)).c_str());
    const unsigned long ch = std::strtoul(p.c_str() + tilde + 1, nullptr, 10);
    out.character = ch >= 20 ? 0 : uint8_t(ch);
  }
  // A record listed under the wrong category is refused, because BrInsert files it by player
  // count.
  return e->player_count == category && e->player_count >= 1;
}

}  // namespace

bool BrParseBoard(const char *text, BrBoard *board) {
  if (!board) return false;
  *board = BrBoard{};
  if (!text) return false;
  bool any = false;
  static const char kMark[] = "tndbr1 c=";
  for (const char *at = std::strstr(text, kMark); at; at = std::strstr(at + 1, kMark)) {
    const std::string footer = DecodeJsonString(at);
    // The mark is nine characters long, so index 9 is the category digit, 10 the space and 11 the
    // first record.
    if (footer.size() < 10 || footer[9] < '1' || footer[9] > '5') continue;
    if (footer.size() > 10 && footer[10] != ' ') continue;
    const unsigned c = unsigned(footer[9] - '0');
    any = true;
    BrBoard scratch{};
    // BrInsert sorts the records and keeps the best five, so their order in the message does not
    // matter. A bad record is skipped without losing the others.
    for (const std::string &record : Split(footer.size() > 10 ? footer.substr(11) : std::string(), ' ')) {
      if (record.empty() || record.size() > 1023) continue;
      BrEntry e;
      if (ParseRecord(record, c, &e)) BrInsert(&scratch, &e);
    }
    // Replaces the category rather than merging, so when a category appears twice the later footer
    // stands.
    board->count[c - 1] = scratch.count[c - 1];
    std::memcpy(board->entries[c - 1], scratch.entries[c - 1], sizeof board->entries[c - 1]);
  }
  // True means that a usable footer was found, even one without records.
  return any;
}

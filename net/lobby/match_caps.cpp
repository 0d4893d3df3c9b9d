/*
 * Turns a room's match capabilities into the "match_caps" member and back. Writing joins the fixed
 * keys, the game codec's own keys and the mod plan as text, and yields an empty text when a part
 * fails or the whole grows too long. Reading zeroes the struct, fills in defaults, clamps the
 * delay and prediction, and calls the codec last, before the caps are marked valid.
 */
#include "match_caps.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace lobby_json;

namespace {

// size bounds the escaped text, not the input; the buffer is then shrunk to the count the escaper
// returned.
std::string esc(const char *text, size_t size) {
  std::string buf(size, '\0');
  size_t n = rnet_lobby_json_escape(text ? text : "", buf.data(), size);
  buf.resize(n);
  return buf;
}

// Builds the plan array in out and returns false when it reaches 4112 bytes. The count is clamped
// to the array's 16 rows before it is used as an index.
bool build_plan(const RNetMatchCaps &c, std::string &out) {
  out = "\"mod_plan\":[";
  bool first = true;
  int count = c.mod_plan_count < 0 ? 0 : (c.mod_plan_count > 16 ? 16 : c.mod_plan_count);
  for (int i = 0; i < count; i++) {
    const RNetLobbyModPackage &p = c.mod_plan[i];
    if (!p.id[0] || !p.ver[0]) continue;
    // The comma depends on what was written, not on i, because rows without id or ver are skipped
    // and row 0 may be one of them.
    if (!first) out += ',';
    first = false;
    out += "{\"id\":\"" + esc(p.id, 198) + "\",\"ver\":\"" + esc(p.ver, 70) + "\",\"n\":\"" + esc(p.n, 130) +
           "\",\"f\":\"" + esc(p.f, 386) + "\"";
    if (p.nf[0]) out += ",\"nf\":\"" + esc(p.nf, 386) + "\"";
    out += '}';
  }
  out += ']';
  return out.size() < 4112;
}

// Leaves the empty text, so the caller's frame can still go out, only without its caps.
void fail(char *out, const char *op) {
  out[0] = '\0';
  std::fprintf(stderr, "rnet_lobby: match caps would not serialise for `%s` -- sending it without them\n",
               op ? op : "?");
}

}  // namespace

extern "C" {

void rnet_lobby_caps_json_build(char *out, size_t capacity, const RNetMatchCaps *caps, const char *op,
                                const RNetLobbyCapsCodec *codec, int relay_via_ice) {
  if (!out || capacity == 0) return;
  out[0] = '\0';
  if (!caps || !caps->valid) return;
  const RNetMatchCaps &c = *caps;
  std::string plan;
  if (!build_plan(c, plan)) return fail(out, op);
  std::string game;
  if (codec && codec->write) {
    char buf[1024];
    int n = codec->write(&c, buf, static_cast<int>(sizeof buf), codec->user);
    // A count equal to the buffer size is a failure too, as the codec's contract says.
    if (n < 0 || n >= static_cast<int>(sizeof buf)) {
      std::fprintf(stderr, "rnet_lobby: the engine's match caps keys did not fit; nothing was published\n");
      return fail(out, op);
    }
    game.assign(buf, static_cast<size_t>(n));
    // The game's keys are spliced in straight after "rollback", so a non-empty text must bring its
    // own leading comma or the object would not parse.
    if (!game.empty() && game[0] != ',') return fail(out, op);
  }
  std::string m = ",\"match_caps\":{\"v\":1,\"input_delay\":" + std::to_string(c.input_delay);
  if (c.input_prediction > 0) m += ",\"input_prediction\":" + std::to_string(c.input_prediction);
  if (c.session_variant != 0) m += ",\"session_variant\":" + std::to_string(c.session_variant);
  if (c.match_live) {
    m += ",\"match_live\":true";
    // A "lobby_kind" written by the codec wins; adding this one as well would put the same key in
    // the object twice.
    if (game.find("\"lobby_kind\"") == std::string::npos) m += ",\"lobby_kind\":256";
  }
  // The trailing comma is right with or without the relay keys, because "rollback" always follows.
  m += std::string(",\"force_turn\":") + (c.force_turn ? "true" : "false") +
       ",\"force_input_relay\":" + (c.force_input_relay ? "true" : "false") + ",";
  if (c.relay_host) m += relay_via_ice ? "\"relay\":\"host\",\"relay_via\":\"ice\"," : "\"relay\":\"host\",";
  m += std::string("\"rollback\":") + (c.rollback ? "true" : "false");
  m += game;
  m += "," + plan;
  m += ",\"mod_set\":\"" + esc(c.mod_set, 1026) + "\",\"mod_cosmetic_allow\":\"" +
       esc(c.mod_cosmetic_allow, 1026) + "\"}";
  // Stops 96 bytes short of the 4096 that the message names, as this member is only part of a
  // frame.
  if (m.size() > 4000) {
    std::fprintf(stderr,
                 "rnet_lobby: match caps are %d bytes with %d mod(s); the lobby server discards anything over "
                 "4096, so nothing was published -- reduce the enabled mod set\n",
                 static_cast<int>(m.size()), c.mod_plan_count);
    return fail(out, op);
  }
  // The text goes out whole or not at all; the extra byte is the terminator.
  if (m.size() + 1 > capacity) return fail(out, op);
  std::memcpy(out, m.c_str(), m.size() + 1);
}

void rnet_lobby_parse_match_caps_object(const char *text, RNetMatchCaps *caps, const RNetLobbyCapsCodec *codec) {
  if (!text || !caps || text[0] != '{') return;
  auto j = parse_object(text);
  if (!j) return;
  parse_match_caps(*j, caps, codec);
}

}  // extern "C"

namespace lobby_json {

int parse_mod_pkg_array(const Json &obj, const char *key, RNetLobbyModPackage *rows, int max) {
  const Json *arr = get_array(obj, key);
  if (!arr || !rows) return 0;
  int count = 0;
  for (const Json &e : *arr) {
    if (count >= max) break;
    if (!e.is_object()) continue;
    // Entries are small; a huge one is someone else's data, not a package.
    if (e.dump(-1, ' ', false, Json::error_handler_t::replace).size() >= 1024) continue;
    // Zeroed for each entry, so that fields the entry lacks do not carry over from the one before.
    RNetLobbyModPackage p{};
    get_str(e, "id", p.id, sizeof p.id);
    get_str(e, "ver", p.ver, sizeof p.ver);
    get_str(e, "n", p.n, sizeof p.n);
    get_str(e, "f", p.f, sizeof p.f);
    get_str(e, "nf", p.nf, sizeof p.nf);
    if (!p.id[0] || !p.ver[0]) continue;
    // count moves only for kept entries, so the rows are filled without gaps and max limits the
    // kept ones, not the ones looked at.
    rows[count++] = p;
  }
  return count;
}

void parse_match_caps(const Json &obj, RNetMatchCaps *caps, const RNetLobbyCapsCodec *codec) {
  if (!caps) return;
  RNetMatchCaps &c = *caps;
  // Nothing of the earlier caps survives a parse, the codec's game bytes included.
  std::memset(&c, 0, sizeof c);
  c.input_delay = kRNetCapsDefaultInputDelay;
  c.mod_plan_count = parse_mod_pkg_array(obj, "mod_plan", c.mod_plan, 16);
  get_str(obj, "mod_set", c.mod_set, sizeof c.mod_set);
  get_str(obj, "mod_cosmetic_allow", c.mod_cosmetic_allow, sizeof c.mod_cosmetic_allow);
  if (obj.contains("input_delay")) {
    int d = get_int(obj, "input_delay", kRNetCapsDefaultInputDelay);
    // 1 becomes 2 and 30 becomes 20; an absent key keeps the default of 6.
    c.input_delay = d < 2 ? 2 : (d > 20 ? 20 : d);
  }
  int p = get_int(obj, "input_prediction", 0);
  // 0 leaves the choice to the engine and 1 lies outside the valid range, so 1 is raised to 2; -3
  // gives 0 and 40 gives 16.
  c.input_prediction = p < 0 ? 0 : (p == 1 ? 2 : (p > 16 ? 16 : p));
  c.session_variant = get_int(obj, "session_variant", 0);
  c.force_turn = get_bool(obj, "force_turn", 0);
  c.force_input_relay = get_bool(obj, "force_input_relay", 0);
  // Unlike the other flags, rollback is on when the key is absent.
  c.rollback = get_bool(obj, "rollback", 1);
  c.match_live = get_bool(obj, "match_live", 0);
  char word[12];
  get_str(obj, "relay", word, sizeof word);
  c.relay_host = std::strcmp(word, "host") == 0;
  get_str(obj, "relay_via", word, sizeof word);
  c.relay_via_ice = std::strcmp(word, "ice") == 0;
  // The codec runs after the shared fields are filled, so it can read them and has the last word
  // on them.
  if (codec && codec->parse) {
    std::string text = obj.dump(-1, ' ', false, Json::error_handler_t::replace);
    codec->parse(text.c_str(), &c, codec->user);
  }
  c.valid = 1;
}

}  // namespace lobby_json

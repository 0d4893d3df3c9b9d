/*
 * Builds a match's configuration from built-in values and environment variables, and remembers who
 * chose the net mode. A caller fills the record with the defaults first and applies the
 * environment last, since only variables that are set and not empty replace a field. The start-up
 * defaults write into the environment itself, so the player's own choice is captured before that.
 */
#include "netplay/netplay_config.h"

#include <cstdlib>
#include <cstring>

namespace {

// -1: no start-up default was applied; then 0 or 1 as the player's choice.
int s_mode_by_player = -1;

// Keeps at most 63 bytes; strncpy adds no terminator to a longer source, so the last byte is set
// by hand.
void CopyEndpoint(char (&dst)[64], const char *src) {
  std::strncpy(dst, src, sizeof dst - 1);
  dst[sizeof dst - 1] = 0;
}

// Optional sign, then digits up to the first non-digit; no digits give 0.
int32_t ParseSigned(const char *v) {
  bool neg = false;
  if (*v == '-' || *v == '+') neg = *v++ == '-';
  uint32_t n = 0;
  for (; *v >= '0' && *v <= '9'; v++) n = n * 10u + uint32_t(*v - '0');
  // Digits gather in an unsigned value, where overflow wraps instead of being undefined. "-12ab"
  // gathers 12 and gives -12.
  return neg ? int32_t(0u - n) : int32_t(n);
}

// Takes no sign or leading space: "-5" stops at its first character and gives 0.
uint32_t ParseUnsigned(const char *v) {
  uint32_t n = 0;
  for (; *v >= '0' && *v <= '9'; v++) n = n * 10u + uint32_t(*v - '0');
  return n;
}

const char *SetValue(const char *name) {
  const char *v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

extern "C" {

int snes_netplay_env_set(const char *name) { return SetValue(name) ? 1 : 0; }

int snes_netplay_env_flag(const char *name) {
  const char *v = SetValue(name);
  return v && v[0] != '0' ? 1 : 0;
}

uint32_t env_u(const char *name, uint32_t fallback) {
  const char *v = SetValue(name);
  // The fallback covers only an unset or empty variable; a value without leading digits gives 0.
  return v ? ParseUnsigned(v) : fallback;
}

void snes_netplay_config_defaults(SnesNetplayConfig *c) {
  if (!c) return;
  std::memset(c, 0, sizeof *c);
  c->slots = 2;
  c->input_player = -1;
  c->input_delay = 2;
  c->rollback = 1;
  c->session_id = 1;
  CopyEndpoint(c->bind, "0.0.0.0:7777");
  CopyEndpoint(c->peer, "127.0.0.1:7778");
}

void snes_netplay_apply_env(SnesNetplayConfig *c) {
  if (!c) return;
  const char *v;
  if ((v = SetValue("SNES_NETPLAY")) && v[0] != '0') c->enabled = 1;
  if ((v = SetValue("SNES_NET_SLOT"))) c->slot = ParseSigned(v);
  if ((v = SetValue("SNES_NET_SLOTS"))) c->slots = ParseSigned(v);
  if ((v = SetValue("SNES_NET_INPUT_PLAYER"))) c->input_player = ParseSigned(v);
  if ((v = SetValue("SNES_NET_DELAY"))) c->input_delay = ParseSigned(v);
  if ((v = SetValue("SNES_NET_SESSION_ID"))) c->session_id = ParseUnsigned(v);
  if ((v = SetValue("SNES_NET_BIND"))) CopyEndpoint(c->bind, v);
  if ((v = SetValue("SNES_NET_PEER"))) CopyEndpoint(c->peer, v);
  if ((v = SetValue("SNES_RB_PREDICTION"))) c->prediction = ParseSigned(v);
  // Any other value, a misspelt one included, selects delay-sync.
  if ((v = SetValue("SNES_NET_MODE"))) c->rollback = std::strcmp(v, "rollback") == 0 || std::strcmp(v, "rb") == 0;
  // A developer's switch: the host serves every guest from one UDP hub (the host relay).
  if ((v = SetValue("SNES_NET_LAN_HUB")) && v[0] != '0') {
    c->lan_hub = 1;
    // Runs after SNES_NET_SLOT and SNES_NET_PEER were read, because it tests the final seat and
    // must clear even a peer given there.
    if (c->slot <= 0) c->peer[0] = 0;  // the hub learns its guests
  }
  if ((v = SetValue("SNES_NET_TRANSPORT"))) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
    else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
  }
}

void snes_netplay_set_env_defaults(void) {
  // Must precede the setenv below, and only the first call counts: a second would find "delay" and
  // take it for the player's choice.
  if (s_mode_by_player < 0) s_mode_by_player = snes_netplay_env_set("SNES_NET_MODE");
  setenv("SNES_NET_HOST_AUTHORITY", "1", 0);
  setenv("SNES_NET_MODE", "delay", 0);
}

int snes_netplay_mode_set_by_player(void) {
  return s_mode_by_player < 0 ? snes_netplay_env_set("SNES_NET_MODE") : s_mode_by_player;
}

const char *snes_netplay_player_net_mode(void) {
  return snes_netplay_mode_set_by_player() ? std::getenv("SNES_NET_MODE") : nullptr;
}

void snes_netplay_config_reset_process_state(void) { s_mode_by_player = -1; }

}  // extern "C"

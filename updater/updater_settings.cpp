/*
 * Reads the environment afresh on each call and keeps nothing between calls; a malformed or
 * out-of-range number quietly becomes its default instead of failing the run.
 */
#include "updater/updater_settings.h"

#include <cstdlib>

#include "updater/release_reader.h"

#ifndef TINDRAL_UPDATE_RELEASE_URL
#define TINDRAL_UPDATE_RELEASE_URL ""
#endif
#ifndef TINDRAL_UPDATE_SERVICE_NAME
#define TINDRAL_UPDATE_SERVICE_NAME ""
#endif
#ifndef TINDRAL_UPDATE_DOWNLOAD_HOST
#define TINDRAL_UPDATE_DOWNLOAD_HOST ""
#endif
#ifndef TINDRAL_UPDATE_SIGNING_KEY
#define TINDRAL_UPDATE_SIGNING_KEY ""
#endif

namespace {

std::string setting(const char *env, const char *built_in) {
  const char *v = std::getenv(env);
  // An empty variable counts as unset, so it cannot blank out a built-in value.
  return v && *v ? std::string(v) : std::string(built_in);
}

// A whole number in [low, high] from the environment, else the default.
long number(const char *env, long fallback, long low, long high) {
  const std::string text = setting(env, "");
  char *end = nullptr;
  const long v = text.empty() ? fallback : std::strtol(text.c_str(), &end, 10);
  // The whole text must parse: "30s" leaves end at the "s" and gives the fallback, as does an
  // overflowing number, which strtol clamps beyond the range.
  return text.empty() || (end && !*end && v >= low && v <= high) ? v : fallback;
}

}  // namespace

UpdaterSettings updater_settings(void) {
  UpdaterSettings s;
  s.release_url = setting("TND_UPDATE_RELEASE_URL", TINDRAL_UPDATE_RELEASE_URL);
  s.service_name = setting("TND_UPDATE_SERVICE_NAME", TINDRAL_UPDATE_SERVICE_NAME);
  if (s.service_name.empty()) s.service_name = "the release service";
  s.download_host = setting("TND_UPDATE_DOWNLOAD_HOST", TINDRAL_UPDATE_DOWNLOAD_HOST);
  // Must follow release_url, whose host is the default here; if that URL is refused, download_host
  // stays empty.
  if (s.download_host.empty()) {
    char host[256];
    if (TndUrlAllowed(s.release_url.c_str(), host, sizeof host)) s.download_host = host;
  }
  s.signing_key = setting("TND_UPDATE_SIGNING_KEY", TINDRAL_UPDATE_SIGNING_KEY);
  s.ca_file = setting("TND_UPDATE_CA_FILE", "");
  const std::string wait = setting("TND_UPDATE_WAIT_MS", "60000");
  char *end = nullptr;
  s.wait_ms = std::strtol(wait.c_str(), &end, 10);
  // Zero is accepted; "600001" or "5s" gives 60000.
  if (!end || *end || s.wait_ms < 0 || s.wait_ms > 600000) s.wait_ms = 60000;
  s.stall_s = number("TND_UPDATE_STALL_S", 30, 1, 3600);
  return s;
}

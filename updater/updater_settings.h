// The updater's settings: built-in defaults from the build (empty unless the
// packager set them), each overridden by a non-empty environment variable.
//   TND_UPDATE_RELEASE_URL   the release service's latest-release query (https)
//   TND_UPDATE_SERVICE_NAME  the service's name in "Could not reach ..."
//   TND_UPDATE_DOWNLOAD_HOST the host every asset must come from (default: the query's host)
//   TND_UPDATE_SIGNING_KEY   Ed25519 public key of the releases (64 hexadecimal digits); empty: checksums only
//   TND_UPDATE_CA_FILE       trust anchors (PEM) in place of the system's, for a private or test service
//   TND_UPDATE_WAIT_MS       how long to wait for the game to close (default 60,000)
//   TND_UPDATE_STALL_S       the stretch over which a download must bring at least 16 KiB (or its
//                            rest), else it ends: a silent link, a service that never answers, a
//                            trickle (default 30 seconds)
#pragma once
#include <string>

struct UpdaterSettings {
  std::string release_url;
  std::string service_name;
  std::string download_host;
  std::string signing_key;
  std::string ca_file;
  long wait_ms;
  long stall_s;
};

// The settings in force for this process.
UpdaterSettings updater_settings(void);

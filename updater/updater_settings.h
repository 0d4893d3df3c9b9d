// The updater's settings: built-in defaults from the build (empty unless the
// packager set them), each overridden by a non-empty environment variable.
//   TND_UPDATE_RELEASE_URL   the release service's latest-release query (https)
//   TND_UPDATE_SERVICE_NAME  the service's name in "Could not reach ..."
//   TND_UPDATE_DOWNLOAD_HOST the host every asset must come from (default: the query's host)
//   TND_UPDATE_SIGNING_KEY   Ed25519 public key of the releases (64 hexadecimal digits); empty: checksums only
//   TND_UPDATE_CA_FILE       trust anchors (PEM) in place of the system's, for a private or test service
//   TND_UPDATE_WAIT_MS       how long to wait for the game to close (default 60,000)
//   TND_UPDATE_STALL_S       seconds without a byte that end a download (default 30)
//   TND_UPDATE_KILL_AFTER    tests only: the updater kills itself after this many installed files,
//                            as a power cut or a closed terminal would (default 0: never)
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
  long kill_after_files;
};

// The settings in force for this process.
UpdaterSettings updater_settings(void);

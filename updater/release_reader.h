// The release service's latest-release answer: its tag, the Linux package and
// the checksum list (and its signature when published). The answer is outside
// input: every name that becomes a file name and every address is checked here.
#pragma once
#include <cstddef>
#include <cstdint>

struct TndRelease {
  char tag[64];              // as published (it may start with "v")
  char package_url[1024];
  char package_name[1024];   // the part of the package's address after the last "/"
  char checksum_url[1024];   // the "SHA256SUMS" asset
  char signature_url[1024];  // the "SHA256SUMS.sig" asset, or empty
  int64_t package_size;      // as published; 0 when not published
};

// The ending that marks this platform's package among a release's assets.
constexpr const char *kTndPackageSuffix = "-linux-x64.zip";

// Parses the answer (JSON). `allowed_host` is the host every asset address must
// name ("" or null: any host). 1 when both the package and the checksum list
// were found; the record is cleared first. On failure `why` (when given)
// names the cause, e.g. "the answer is not JSON" or "the package's address is
// not on the release host 127.0.0.1".
// `missing` (when given) is set to 1 when the release simply lacks this
// platform's package or the checksum list, and 0 when it was refused for what
// it holds (not JSON, an address or name not allowed).
int TndParseRelease(const char *text, size_t length, const char *allowed_host, TndRelease *release,
                    char *why = nullptr, size_t why_size = 0, int *missing = nullptr);
// 1 when `name` may become a file name: 1 to 200 of A-Z a-z 0-9 . _ - + and not
// starting with "." or "-".
int TndAssetNameAllowed(const char *name);
// 1 when `url` is "https://HOST[:PORT]/..." with a plain host name or address
// and no user part; the host (without the port) goes to `host` when given.
int TndUrlAllowed(const char *url, char *host, size_t host_size);

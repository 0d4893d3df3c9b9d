// The release answer and the checksum list as the updater reads them: the
// bytes as the answer (with and without a required host), and as the list in
// which the named package (or a fixed name) is looked up. Any bytes are read
// without a fault, and whatever is accepted is a usable name and address.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "updater/checksums.h"
#include "updater/release_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  TndRelease r;
  for (const char *host : {"", "127.0.0.1"}) {
    if (!TndParseRelease(text, size, host, &r)) continue;
    if (!TndAssetNameAllowed(r.package_name) || !TndUrlAllowed(r.package_url, nullptr, 0) ||
        !TndUrlAllowed(r.checksum_url, nullptr, 0))
      std::abort();
  }
  char digest[65];
  if (TndExpectedDigest(text, size, r.package_name[0] ? r.package_name : "T-linux-x64.zip", digest) &&
      std::strlen(digest) != 64)
    std::abort();
  return 0;
}

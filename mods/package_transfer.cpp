// The flat entry points of package transfer between peers: the digest of an
// installed version, export of a version as a heap blob with its digest, and
// install of a received blob after its digest was checked.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "mods/mod_boundary.h"
#include "mods/archive_installer.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/mod_validation.h"
#include "mods/package_image.h"
#include "mods/zip_reader.h"

namespace {

using namespace Quillon;
namespace fs = std::filesystem;

// Cut to fit, always terminated.
void Put(char *out, uint32_t size, const std::string &text) {
  if (!out || size == 0) return;
  // Size 0 has already returned, so size - 1 cannot wrap, and one byte stays free for the
  // terminator: "abcdef" into a buffer of 4 leaves "abc".
  const size_t n = std::min<size_t>(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

void Clear(char *out, uint32_t size) {
  if (out && size) out[0] = 0;
}

// Text a caller left in a buffer, read no further than its size.
std::string Given(const char *buf, uint32_t size) {
  // When no terminator lies within size bytes, the whole buffer is the text; a null buffer or size
  // 0 gives an empty string.
  if (!buf || size == 0) return {};
  return std::string(buf, strnlen(buf, size));
}

std::string Lower(std::string text) {
  // Only ASCII letters change, whatever the locale, which is enough for hex digits.
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// write may take fewer bytes than offered, so the loop advances by what was taken. A call
// interrupted by a signal is repeated; another error ends the loop with false.
bool WriteAll(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

extern "C" {

// A null or empty version stands for the selected one. With a null out or size 0 the call only
// asks whether a digest can be had, and still returns 1 if so.
int snes_mod_runtime_package_digest_c(const char *package_id, const char *version, char *out, uint32_t out_size) {
  Clear(out, out_size);
  return mod_boundary_int("snes_mod_runtime_package_digest_c", [&]() -> int {
    Runtime &rt = state();
    if (!package_id || !rt.initialized) return 0;
    std::string wanted = version ? version : "";
    if (wanted.empty()) {
      const Package *p = selected_package(rt, package_id);
      if (!p) return 0;
      wanted = p->version;
    }
    std::string digest;
    if (!package_digest(package_id, wanted, &digest)) return 0;
    if (!out || out_size == 0) return 1;
    // 64 hex digits and the terminator need 65 bytes; a smaller buffer is refused, because Put
    // would cut the digest without a sign.
    if (out_size < 65) return 0;
    Put(out, out_size, digest);
    return 1;
  });
}

// The outputs are emptied first and *blob and *size are set last, so a failure leaves null and 0.
// On success the caller owns the blob and gives it back through snes_mod_runtime_free_blob_c.
int snes_mod_runtime_export_package_c(const char *package_id, const char *version, void **blob, uint32_t *size,
                                      char *digest_out, uint32_t digest_size, char *error, uint32_t error_size) {
  if (blob) *blob = nullptr;
  if (size) *size = 0;
  Clear(digest_out, digest_size);
  Clear(error, error_size);
  return mod_boundary_int("snes_mod_runtime_export_package_c", [&]() -> int {
    // The comma expression writes the message first and then yields 0 as the result; the other
    // failure returns work the same way.
    if (!package_id || !version || !blob || !size) return Put(error, error_size, "bad arguments"), 0;
    Runtime &rt = state();
    if (!rt.initialized) return Put(error, error_size, "mod runtime is not initialized"), 0;
    auto installed = rt.packages.find(package_id);
    if (installed == rt.packages.end())
      return Put(error, error_size, std::string("not installed: ") + package_id), 0;
    auto v = installed->second.find(version);
    if (v == installed->second.end())
      return Put(error, error_size, std::string(package_id) + " is not installed at version " + version), 0;
    std::vector<uint8_t> image;
    std::string why;
    if (v->second.root.empty() || !zip_store_tree(v->second.root, &image, &why))
      return Put(error, error_size, why.empty() ? "could not pack the package" : why), 0;
    // Hashed from the bytes about to be handed out, not taken from package_digest, whose
    // remembered value could predate a change in the folder.
    const std::string digest = sha256_hex(image.data(), image.size());
    if (digest_out && digest_size) {
      if (digest_size < 65) return Put(error, error_size, "digest buffer too small"), 0;
      Put(digest_out, digest_size, digest);
    }
    // malloc(0) may return null, which would be mistaken for running out of memory, so an empty
    // image still asks for one byte.
    void *block = std::malloc(image.empty() ? 1 : image.size());
    if (!block) {
      // The digest is already in the caller's buffer by now; it is taken back so that a failed
      // export leaves none.
      Clear(digest_out, digest_size);
      return Put(error, error_size, "out of memory packing the package"), 0;
    }
    std::memcpy(block, image.data(), image.size());
    *blob = block;
    *size = uint32_t(image.size());
    return 1;
  });
}

// Pairs with the malloc in the export; null is accepted.
void snes_mod_runtime_free_blob_c(void *blob) { std::free(blob); }

// id_out and version_out work both ways: on entry they may hold the id and version the caller
// expects, on success they receive what was installed. They must therefore hold a terminated
// string, possibly empty, before the call.
int snes_mod_runtime_install_blob_c(const void *data, uint32_t size, const char *expected_digest, char *id_out,
                                    uint32_t id_size, char *version_out, uint32_t version_size, char *error,
                                    uint32_t error_size) {
  // What the caller asked for, when it said so in the buffers.
  ArchiveInstallOptions options;
  options.replace = true;
  // Both expectations have to be copied out before the Clear calls below, which erase them.
  options.expected_id = Given(id_out, id_size);
  options.expected_version = Given(version_out, version_size);
  Clear(id_out, id_size);
  Clear(version_out, version_size);
  Clear(error, error_size);
  return mod_boundary_int("snes_mod_runtime_install_blob_c", [&]() -> int {
    if (!data || size == 0) return Put(error, error_size, "nothing was received"), 0;
    if (!expected_digest || !*expected_digest)
      return Put(error, error_size, "refusing to install without a digest to check against"), 0;
    Runtime &rt = state();
    if (!rt.initialized) return Put(error, error_size, "mod runtime is not initialized"), 0;
    const std::string got = sha256_hex(static_cast<const uint8_t *>(data), size);
    // Up to 65 characters are read, one more than a digest has, so a longer string cannot pass on
    // its first 64. Uppercase hex is accepted, since sha256_hex gives lowercase.
    if (Lower(std::string(expected_digest, strnlen(expected_digest, 65))) != got || std::strlen(expected_digest) != 64)
      return Put(error, error_size,
                 "the package that arrived is not the one the host sent (digest mismatch); nothing was installed"),
             0;
    if (size > kArchiveFileLimit) return Put(error, error_size, "archive is too large"), 0;

    std::error_code ec;
    fs::create_directories(rt.mods_dir, ec);
    // A name of its own, made exclusively, removed whatever the outcome.
    fs::path incoming;
    int fd = -1;
    const int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
      incoming = rt.mods_dir / (".incoming-" + std::to_string(ns + attempt) + ".snesmod");
      // O_EXCL makes the open fail if the name exists, so a file already there is never
      // overwritten; the next attempt then adds one to the number in the name.
      fd = ::open(incoming.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      // Only a taken name is worth another try; a missing folder or a full disk would fail the
      // same way under each name.
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Put(error, error_size, "cannot write the incoming package"), 0;
    const bool written = WriteAll(fd, static_cast<const uint8_t *>(data), size);
    // close comes first in the condition so that the descriptor is released even after a failed
    // write; it can also report a write error that surfaced late.
    if (::close(fd) != 0 || !written) {
      fs::remove(incoming, ec);
      return Put(error, error_size, "cannot write the incoming package"), 0;
    }
    std::string id, version, why;
    const bool installed = install_archive(rt, incoming, options, &id, &version, &why);
    fs::remove(incoming, ec);
    if (!installed) return Put(error, error_size, why.empty() ? "the package could not be installed" : why), 0;
    // Emptied so that text left by the install cannot pass for the reason of a failed scan.
    why.clear();
    if (!scan(rt, &why))
      return Put(error, error_size, why.empty() ? "installed, but the mod catalog could not be re-read" : why), 0;
    // The received version becomes the selected one, with an entry made if the id had none;
    // validation is refreshed afterwards so that it sees the new choice.
    rt.selections[id].version = version;
    refresh_validation(rt);
    Put(id_out, id_size, id);
    Put(version_out, version_size, version);
    return 1;
  });
}

}  // extern "C"

/*
 * Reads the JSON description of a release and picks out its tag and the addresses of the package,
 * the checksum list and the signature. Tag, addresses and file names must pass checks of length
 * and characters before they are copied into the TndRelease. An entry that fails is passed over
 * rather than ending the parse, and its reason is used only if no other entry fills the place.
 * Success needs a package and a checksum list; a release without a signature still passes, with
 * that field left empty.
 */
#include "updater/release_reader.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The terminator needs a byte too, so a text as long as the buffer is refused and `out` stays
// untouched.
bool copy_into(char *out, size_t size, const std::string &s) {
  if (s.size() >= size) return false;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return true;
}

bool ends_with(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// A tag is printed to the main program and into messages: a plain word.
bool tag_allowed(const std::string &t) {
  if (t.empty() || t.size() > 63) return false;
  // Unsigned because isalnum is undefined for negative values, which a plain char may hold.
  for (unsigned char c : t)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '+')) return false;
  return true;
}

}  // namespace

int TndAssetNameAllowed(const char *name) {
  if (!name) return 0;
  const size_t n = std::strlen(name);
  // The first character rules out "..", hidden files and names that a command would read as an
  // option; the loop below leaves no room for a path separator.
  if (n == 0 || n > 200 || name[0] == '.' || name[0] == '-') return 0;
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = (unsigned char)name[i];
    if (!(std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+')) return 0;
  }
  return 1;
}

// Splits the address by hand into scheme, host, optional port and path. `host` receives the name
// without the port and in the case it was written; null skips that step.
int TndUrlAllowed(const char *url, char *host, size_t host_size) {
  if (!url || std::strncmp(url, "https://", 8) != 0) return 0;
  const char *h = url + 8;
  size_t len = std::strcspn(h, "/?#");
  // A path must follow the host directly, so one that ends there or runs into "?" or "#" is
  // refused.
  if (len == 0 || h[len] != '/') return 0;
  std::string authority(h, len);
  std::string name = authority;
  // Splits at the last colon: "host:443" leaves "host", while in "a:b:443" the colon left in "a:b"
  // fails the character test below.
  const size_t colon = authority.rfind(':');
  if (colon != std::string::npos) {
    name = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return 0;
  }
  if (name.empty() || name.size() > 253) return 0;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '-')) return 0;  // no "@" user part, no brackets
  for (const char *p = h + len; *p; p++)
    if ((unsigned char)*p <= ' ' || *p == 0x7f || *p == '\\') return 0;
  if (host && host_size) {
    // Refused rather than cut short, since the caller compares this name with the allowed host.
    if (name.size() >= host_size) return 0;
    std::memcpy(host, name.c_str(), name.size() + 1);
  }
  return 1;
}

int TndParseRelease(const char *text, size_t length, const char *allowed_host, TndRelease *r, char *why,
                    size_t why_size, int *missing) {
  // Zeroing leaves every text field empty and terminated; the tests at the end take an empty
  // address as not found.
  std::memset(r, 0, sizeof *r);
  if (missing) *missing = 0;
  // The release lists no file for this platform at all (rather than one refused).
  const auto lacks = [&](const std::string &text_of_cause) {
    if (missing) *missing = 1;
    if (why && why_size) std::snprintf(why, why_size, "%s", text_of_cause.c_str());
    return 0;
  };
  const auto refuse = [&](const std::string &text_of_cause) {
    if (why && why_size) std::snprintf(why, why_size, "%s", text_of_cause.c_str());
    return 0;
  };
  if (!text) return refuse("the answer is empty");
  // With exceptions off, malformed text yields a discarded value, which is not an object and so is
  // refused on the next line.
  const nlohmann::json doc = nlohmann::json::parse(text, text + length, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return refuse("the answer is not a release (not a JSON object)");
  const auto tag = doc.find("tag_name");
  if (tag == doc.end() || !tag->is_string()) return refuse("the release has no tag");
  if (!tag_allowed(tag->get<std::string>())) return refuse("the release's tag is not a version name");
  copy_into(r->tag, sizeof r->tag, tag->get<std::string>());
  const auto assets = doc.find("assets");
  if (assets == doc.end() || !assets->is_array()) return refuse("the release lists no files");
  // Why a file that would have been the package or the checksum list was passed over.
  std::string package_skipped, sums_skipped;
  for (const nlohmann::json &a : *assets) {
    if (!a.is_object()) continue;
    const auto u = a.find("browser_download_url");
    if (u == a.end() || !u->is_string()) continue;
    const std::string url = u->get<std::string>();
    // The name comes from the address itself, not from a separate field of the entry. A query
    // stays part of it, so "SHA256SUMS?x=1" does not match.
    const std::string name = url.substr(url.rfind('/') + 1);
    // Strictly longer, so a file named just like the suffix is no package.
    const bool package = name.size() > std::strlen(kTndPackageSuffix) && ends_with(name, kTndPackageSuffix);
    const bool sums = name == "SHA256SUMS";
    std::string &skipped = package ? package_skipped : sums_skipped;
    const char *what = package ? "the package's" : "the checksum list's";
    char host[256];
    if (url.size() >= sizeof r->package_url || !TndUrlAllowed(url.c_str(), host, sizeof host)) {
      if (package || sums) skipped = std::string(what) + " address is not a plain https address";
      continue;
    }
    // An exact, case-sensitive match; a null or empty `allowed_host` admits any host.
    if (allowed_host && *allowed_host && std::strcmp(host, allowed_host) != 0) {
      if (package || sums) skipped = std::string(what) + " address is not on the release host " + allowed_host;
      continue;
    }
    if (!TndAssetNameAllowed(name.c_str())) {
      if (package) skipped = "the package's file name is not allowed";
      continue;
    }
    if (package) {
      copy_into(r->package_url, sizeof r->package_url, url);  // a later package replaces an earlier one
      copy_into(r->package_name, sizeof r->package_name, name);
      const auto size = a.find("size");
      // A missing, negative or fractional size becomes 0, as does one too large for the signed
      // type once it turns negative.
      r->package_size = size != a.end() && size->is_number_unsigned() ? size->get<int64_t>() : 0;
      if (r->package_size < 0) r->package_size = 0;
    } else if (sums) {
      copy_into(r->checksum_url, sizeof r->checksum_url, url);
    } else if (name == "SHA256SUMS.sig") {
      copy_into(r->signature_url, sizeof r->signature_url, url);
    }
  }
  // A refused package matters only when no other was accepted. `missing` is set only if none was
  // listed, so the caller can tell the two apart.
  if (!r->package_url[0]) {
    if (!package_skipped.empty()) return refuse(package_skipped);
    return lacks(std::string("the release has no file ending in ") + kTndPackageSuffix);
  }
  if (!r->checksum_url[0]) {
    if (!sums_skipped.empty()) return refuse(sums_skipped);
    return lacks("the release has no SHA256SUMS checksum list");
  }
  return 1;
}

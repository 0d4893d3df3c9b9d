// Fixtures of the updater's tests: the regeneration tests' temporary tree,
// environment and zip writer, an Ed25519 release key, and the release service
// (tests/support/release_service.py) started on a loopback port with a test
// certificate.
#pragma once
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/platform/child_process.h"
#include "tests/rebuild/rebuild_fixture.h"

namespace updater_test {

using rebuild_test::read_file;
using rebuild_test::ScopedEnv;
using rebuild_test::TempTree;
using rebuild_test::write_zip;
using rebuild_test::ZipEntry;

inline std::string hex(const unsigned char *p, size_t n) {
  static const char *d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) s += {d[p[i] >> 4], d[p[i] & 15]};
  return s;
}

// A release key made for the test: its public half as the setting expects it,
// and signatures (64 raw bytes) over any text.
class ReleaseKey {
 public:
  ReleaseKey() { key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }
  ~ReleaseKey() { EVP_PKEY_free(key_); }
  std::string public_hex() const {
    unsigned char pub[32];
    size_t n = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_, pub, &n);
    return hex(pub, n);
  }
  std::string sign(const std::string &data) const {
    unsigned char sig[64];
    size_t n = sizeof sig;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return std::string(reinterpret_cast<char *>(sig), n);
  }

 private:
  EVP_PKEY *key_ = nullptr;
};

// The release service over a folder, with a certificate for 127.0.0.1 made by openssl.
class ReleaseService {
  // The service outlives any test on a starved machine: the destructor ends
  // it, the lifetime only one whose test died first.
  static constexpr const char *kLifetimeSeconds = "3600";
  // The wait for its port line: a hang bound only (a service that died
  // closes the pipe and ends the wait at once).
  static constexpr int kStartBoundMs = 10 * 60 * 1000;

 public:
  // `extra`: the service's hostile modes ("--silent", "--trickle-every" and its seconds).
  explicit ReleaseService(const std::string &dir, const std::vector<std::string> &extra = {}) : dir_(dir) {
    cert_ = dir + "/cert.pem";
    int code = -1;
    if (!run_cmdline_wait({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                           "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                           "-keyout", dir + "/key.pem", "-out", cert_},
                          &code) ||
        code != 0)
      return;
    make_dirs((dir + "/www").c_str());
    std::vector<std::string> argv = {TINDRAL_PYTHON3, TINDRAL_RELEASE_SERVICE, "--root", dir + "/www", "--cert",
                                     cert_, "--key", dir + "/key.pem", "--lifetime", kLifetimeSeconds};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!child_spawn_reading(argv, nullptr, &child_)) return;
    const std::string line = read_line();
    if (line.rfind("port ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    for (const std::string &e : extra)
      if (e == "--silent") {
        const std::string quiet = read_line();
        if (quiet.rfind("silent ", 0) == 0) silent_port_ = std::atoi(quiet.c_str() + 7);
      }
  }
  ~ReleaseService() {
    if (child_.pid > 0) kill(child_.pid, SIGTERM);
    child_finish(&child_);
  }
  int port() const { return port_; }
  // The port that accepts and never says a word (with "--silent").
  int silent_port() const { return silent_port_; }
  const std::string &ca_file() const { return cert_; }
  std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  // Puts a file where the service serves it.
  void put(const std::string &name, const std::string &bytes) const {
    std::ofstream(dir_ + "/www/" + name, std::ios::binary) << bytes;
  }

 private:
  std::string read_line() {
    std::string line;
    char c;
    pollfd p{child_.out_fd, POLLIN, 0};
    while (line.size() < 32 && poll(&p, 1, kStartBoundMs) > 0 && read(child_.out_fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  std::string dir_, cert_;
  ChildPipe child_;
  int port_ = 0, silent_port_ = 0;
};

}  // namespace updater_test

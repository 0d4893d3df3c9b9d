// Fixtures of the regeneration tests: a temporary folder tree, environment
// variables set for one test, zip archives written with libzip, and a
// loopback HTTP server started by the test itself.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rebuild/codegen_host.h"
#include "rebuild/generate_job.h"
#include "runtime/base/env_switch.h"

namespace rebuild_test {

// A private folder under TMPDIR (mode 0700), removed afterwards.
class TempTree {
 public:
  TempTree() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/regen-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    root_ = mkdtemp(buf.data());
  }
  ~TempTree() { remove_tree(root_.c_str()); }
  const std::string &root() const { return root_; }
  std::string path(const std::string &rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }
  std::string dir(const std::string &rel) const {
    make_dirs(path(rel).c_str());
    return path(rel);
  }
  std::string file(const std::string &rel, const std::string &text = "", mode_t mode = 0644) const {
    std::string p = path(rel);
    std::string folder = p.substr(0, p.rfind('/'));
    make_dirs(folder.c_str());
    std::ofstream(p, std::ios::binary) << text;
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  std::string root_;
};

inline std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Sets (or unsets, with null) variables for the scope and restores them; the
// cached switches are read again after each change.
class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
    env_switch_reset();
  }
  ScopedEnv &set(const char *name, const char *value) {
    const char *old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value) setenv(name, value, 1);
    else unsetenv(name);
    env_switch_reset();
    return *this;
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One entry of a test zip: a file (mode's execute bits kept), a folder
// (name ending in "/"), or a symbolic link to `data`.
struct ZipEntry {
  std::string name;
  std::string data;
  mode_t mode = 0644;
  bool link = false;
};

inline void write_zip(const std::string &path, const std::vector<ZipEntry> &entries) {
  int err = 0;
  zip_t *z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const ZipEntry &e : entries) {
    zip_int64_t i;
    if (!e.name.empty() && e.name.back() == '/') {
      i = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      if (i >= 0) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (040755u) << 16);
      continue;
    }
    char *copy = static_cast<char *>(std::malloc(e.data.size() + 1));
    std::memcpy(copy, e.data.data(), e.data.size());
    zip_source_t *src = zip_source_buffer(z, copy, e.data.size(), 1);
    i = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    uint32_t type = e.link ? 0120000u : 0100000u;
    if (i >= 0) zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, (type | e.mode) << 16);
  }
  zip_close(z);
}

// A fake toolchain pack under `top` ("" for the zip's root): bin/cmake,
// clang, clang++, ninja (scripts that succeed), python/bin/python3 unless
// `with_python` is false, and the version stamp.
inline std::vector<ZipEntry> fake_pack(const std::string &top, const std::string &version, bool with_python = true) {
  std::string p = top.empty() ? "" : top + "/";
  std::vector<ZipEntry> v = {
      {p + "bin/cmake", "#!/bin/sh\nexit 0\n", 0755},
      {p + "bin/clang", "#!/bin/sh\nexit 0\n", 0755},
      {p + "bin/clang++", "#!/bin/sh\nexit 0\n", 0755},
      {p + "bin/ninja", "#!/bin/sh\nexit 0\n", 0755},
      {p + "varnel-toolchain.json", "{\n  \"version\" : \"" + version + "\"\n}\n"},
  };
  if (with_python) v.push_back({p + "python/bin/python3", "#!/bin/sh\nexit 0\n", 0755});
  return v;
}

// A loopback HTTP/1.0 server on 127.0.0.1 answering from a table of paths.
class LoopbackHttp {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // a redirect target
  };
  LoopbackHttp() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackHttp() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void route(const std::string &path, Reply r) {
    std::lock_guard<std::mutex> g(lock_);
    routes_[path] = std::move(r);
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      std::string path;
      size_t sp = req.find(' ');
      if (sp != std::string::npos) path = req.substr(sp + 1, req.find(' ', sp + 1) - sp - 1);
      Reply r{404, "not found", ""};
      {
        std::lock_guard<std::mutex> g(lock_);
        requests_.push_back(path);
        auto it = routes_.find(path);
        if (it != routes_.end()) r = it->second;
      }
      std::string head = "HTTP/1.0 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                         std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
      if (!r.location.empty()) head += "Location: " + r.location + "\r\n";
      head += "\r\n";
      std::string all = head + r.body;
      size_t off = 0;
      while (off < all.size()) {
        ssize_t n = send(c, all.data() + off, all.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
      close(c);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::map<std::string, Reply> routes_;
  std::vector<std::string> requests_;
};

// Every test starts from an unconfigured host.
inline void reset_host() {
  codegen_host_reset_for_tests();
  generate_job_reset_for_tests();
}

}  // namespace rebuild_test

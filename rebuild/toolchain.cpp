/*
 * Finds, installs and activates the cmake/clang pack that rebuilds use, and asks the release
 * service whether a newer one exists. resolve_tools is the centre: it activates a pack, or falls
 * back to the system's tools, and records the paths in g_codegen_host. Installing unpacks beside
 * the old pack, swaps the two, runs resolve_tools on the result and then keeps the new pack or
 * restores the old one. The release query runs on its own thread and shares its answer through one
 * UpdateCheck under a lock. Activation changes the process environment, so it belongs on the
 * calling thread and not on the query's.
 */
#include "rebuild/toolchain.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/platform/child_process.h"
#include "rebuild/http_fetch.h"
#include "rebuild/json_text.h"
#include "rebuild/zip_unpack.h"
#include "runtime/base/hashes.h"

#ifndef TINDRAL_TOOLCHAIN_PACK_VERSION
// The build may define this and the three values below; the fallbacks apply when it does not.
#define TINDRAL_TOOLCHAIN_PACK_VERSION ""
#endif
#ifndef TINDRAL_TOOLCHAIN_PACK_SHA256
#define TINDRAL_TOOLCHAIN_PACK_SHA256 ""
#endif
#ifndef TINDRAL_TOOLCHAIN_DOWNLOAD_BASE
#define TINDRAL_TOOLCHAIN_DOWNLOAD_BASE ""
#endif
#ifndef TINDRAL_TOOLCHAIN_API_BASE
#define TINDRAL_TOOLCHAIN_API_BASE ""
#endif

namespace {

// Both the installer and the release query read the pin from here, so a replaced pin affects the
// two alike.
ToolchainPin g_pin{TINDRAL_TOOLCHAIN_PACK_VERSION, TINDRAL_TOOLCHAIN_PACK_SHA256};

void report(QuillonProgressFn progress, void *user, float f, const char *msg) {
  if (progress) progress(user, f, msg);
}

void set_err(char *err, size_t size, const char *text) {
  if (err && size) std::snprintf(err, size, "%s", text);
}

// bin/cmake is what marks a folder as a pack's root; other tools are checked later by
// resolve_tools.
bool pack_root_at(const char *folder) {
  char p[1400];
  return join_path(folder, "bin/cmake", p, sizeof p) && is_file(p);
}

bool copy_out(const char *text, char *out, size_t out_size) {
  size_t n = std::strlen(text);
  // The terminator has to fit too. When it does not, the output is left as it was rather than cut,
  // since a shortened path would name something else.
  if (n + 1 > out_size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// PATH holds the folder as one of its parts (not merely as text inside another part).
bool path_has(const char *path, const std::string &dir) {
  if (!path) return false;
  std::string p = std::string(":") + path + ":";
  // The added colons let the first and last parts match like the middle ones. In "/usr/bin:/bin"
  // the folder "/bin" is found as ":/bin:", but "/usr" is not.
  return p.find(":" + dir + ":") != std::string::npos;
}

// Activation runs many times in one process, and skipping a folder already listed keeps PATH from
// growing. An empty old value is not appended, because a trailing colon would add the current
// folder to the search.
void prepend_path(const std::string &dir) {
  const char *old = std::getenv("PATH");
  if (path_has(old, dir)) return;
  std::string v = old && *old ? dir + ":" + old : dir;
  setenv("PATH", v.c_str(), 1);
}

// Depends on toolchain_root being set. It does not look whether the file exists, so callers test
// that themselves.
std::string pack_file(const char *name) {
  char p[1400];
  return join_path(g_codegen_host.toolchain_root, name, p, sizeof p) ? std::string(p) : std::string();
}

// A file the environment variable names (not a folder), else empty.
std::string env_file(const char *var) {
  const char *v = std::getenv(var);
  return v && *v && is_file(v) ? std::string(v) : std::string();
}

// The order of the names decides, not the order of folders on PATH: "python3" anywhere on PATH
// wins over "python".
std::string first_on_path(std::initializer_list<const char *> names) {
  for (const char *n : names) {
    std::string p = find_on_path(n);
    if (!p.empty()) return p;
  }
  return {};
}

// An empty or overlong value is refused and leaves dst untouched, so callers can chain sources
// with && and || until one fits.
bool store(char *dst, size_t cap, const std::string &v) {
  if (v.empty() || v.size() + 1 > cap) return false;
  std::memcpy(dst, v.c_str(), v.size() + 1);
  return true;
}

// The first line's "version" string of the active pack's stamp.
bool read_local_version(char *out, size_t out_size) {
  std::string stamp = pack_file("varnel-toolchain.json");
  FILE *f = std::fopen(stamp.c_str(), "rb");
  if (!f) return false;
  char buf[4096];
  // One byte is held back for the terminator, so at most the first 4095 bytes of the stamp are
  // searched.
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  return json_get_string(buf, "version", out, out_size) == 1;
}

// The file is mapped rather than read into a buffer, which suits a large pack. Every exit after
// the open closes the descriptor.
bool file_sha256_hex(const char *path, char out[65]) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  uint8_t d[32];
  // mmap rejects a length of zero, so an empty file is hashed without a mapping.
  if (st.st_size == 0) {
    sha256_compute("", 0, d);
  } else {
    void *m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (m == MAP_FAILED) {
      close(fd);
      return false;
    }
    sha256_compute(m, size_t(st.st_size), d);
    munmap(m, size_t(st.st_size));
  }
  close(fd);
  hash_to_hex(d, 32, out);
  return true;
}

// Letter case is ignored because a pin may be written in capitals while the computed digest is
// not.
bool same_hex(const std::string &a, const char *b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Read a decimal number at *p; false when there is none.
bool read_number(const char **p, unsigned long long *v) {
  // The pointer moves past the digits and stops at the first other character; without a digit
  // neither output changes.
  if (!std::isdigit(static_cast<unsigned char>(**p))) return false;
  *v = 0;
  while (std::isdigit(static_cast<unsigned char>(**p))) *v = *v * 10 + unsigned(*(*p)++ - '0');
  return true;
}

// ---- the release query's thread and its answer
struct UpdateCheck {
  // Held for each access to the fields below once a query may be running, since the query's thread
  // writes its answer there.
  std::mutex lock;
  std::thread thread;
  // Set from the start of a query until it is joined, so it can still be true after the thread has
  // delivered. finished is what tells that the answer is in.
  bool running = false;
  bool finished = false;
  bool newer = false;
  char local[64] = {};
  char latest[64] = {};
  // A query still running when the program ends is left to finish with it.
  ~UpdateCheck() {
    // Destroying a std::thread that is still joinable ends the program through std::terminate, so
    // it is detached first.
    if (thread.joinable()) thread.detach();
  }
};
UpdateCheck &update_check() {
  // A function's static is made on first use and lasts until the program exits, so the reference
  // held by the query's thread outlives the call that started it.
  static UpdateCheck u;
  return u;
}

}  // namespace

const ToolchainPin &toolchain_pin() { return g_pin; }

// Null becomes an empty string, and a download is refused while the version is empty or the digest
// is not 64 characters long.
void toolchain_set_pin_for_tests(const char *version, const char *sha256) {
  g_pin.version = version ? version : "";
  g_pin.sha256 = sha256 ? sha256 : "";
}

// A non-empty environment variable wins over the value built in, and it is read anew on every
// call.
std::string toolchain_download_base() {
  const char *v = std::getenv("VARNEL_TOOLCHAIN_DOWNLOAD_BASE");
  return v && *v ? v : TINDRAL_TOOLCHAIN_DOWNLOAD_BASE;
}

std::string toolchain_api_base() {
  const char *v = std::getenv("VARNEL_TOOLCHAIN_API_BASE");
  return v && *v ? v : TINDRAL_TOOLCHAIN_API_BASE;
}

// Looks at the folder itself, then at "latest" and "offline", then at its other subfolders, one
// level deep. The output is written only on success.
int resolve_pack_under(const char *folder, char *out, size_t out_size) {
  if (!is_dir(folder)) return 0;
  char cand[1400];
  if (pack_root_at(folder)) return copy_out(folder, out, out_size) ? 1 : 0;
  // "latest" holds downloads and "offline" holds packs from a chosen zip, so a downloaded pack is
  // preferred when both are there.
  for (const char *sub : {"latest", "offline"}) {
    if (join_path(folder, sub, cand, sizeof cand) && pack_root_at(cand)) return copy_out(cand, out, out_size) ? 1 : 0;
  }
  DIR *d = opendir(folder);
  if (!d) return 0;
  int found = 0;
  // readdir promises no order, so with several packs here the choice is not fixed. Skipping names
  // with a leading dot also skips "." and "..".
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    if (join_path(folder, e->d_name, cand, sizeof cand) && is_dir(cand) && pack_root_at(cand) &&
        copy_out(cand, out, out_size)) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

// Gives the candidate folders in order of preference. The caller's array must have room for five,
// one per entry of the table.
int collect_cache_bases(char (*bases)[kCacheRootMax]) {
  struct Base {
    const char *var;
    const char *sub;
  };
  static const Base kBases[] = {
      {"VARNEL_TOOLCHAIN_CACHE", ""},
      {"VARNEL_DATA_HOME", "toolchains/cmake-clang-v1"},
      {"LOCALAPPDATA", "varnel/toolchains/cmake-clang-v1"},
      {"XDG_DATA_HOME", "varnel/toolchains/cmake-clang-v1"},
      {"HOME", ".local/share/varnel/toolchains/cmake-clang-v1"},
  };
  int n = 0;
  for (const Base &b : kBases) {
    const char *v = std::getenv(b.var);
    if (!v || !*v) continue;
    bool ok = *b.sub ? join_path(v, b.sub, bases[n], kCacheRootMax) : copy_out(v, bases[n], kCacheRootMax);
    // n advances on success alone, so a path that does not fit is overwritten by the next
    // candidate and leaves no gap.
    if (ok) n++;
  }
  return n;
}

// Only the first candidate is tried: if it cannot be created the result is 0, even when later ones
// could be. The output must hold kCacheRootMax bytes.
int preferred_cache_root(char *out) {
  char bases[5][kCacheRootMax];
  if (collect_cache_bases(bases) == 0) return 0;
  make_dirs(bases[0]);
  if (!is_dir(bases[0])) return 0;
  std::strcpy(out, bases[0]);
  return 1;
}

// The search goes from the most explicit place to the most general: the environment variable, a
// "toolchain" folder beside the program, one in the project, then the caches. The first pack found
// ends it.
void activate_toolchain() {
  // Cleared before the search, because an empty root is how resolve_tools and the release query
  // learn that no pack is active.
  g_codegen_host.toolchain_root[0] = 0;
  char root[1100] = {};
  char dir[1400];
  bool found = false;
  const char *env = std::getenv("VARNEL_TOOLCHAIN_DIR");
  if (env && *env) found = resolve_pack_under(env, root, sizeof root);
  if (!found && g_codegen_host.exe_dir[0] && join_path(exe_folder().c_str(), "toolchain", dir, sizeof dir))
    found = resolve_pack_under(dir, root, sizeof root);
  if (!found && g_codegen_host.project_root[0] && join_path(g_codegen_host.project_root, "toolchain", dir, sizeof dir))
    found = resolve_pack_under(dir, root, sizeof root);
  if (!found) {
    char bases[5][kCacheRootMax];
    int n = collect_cache_bases(bases);
    for (int i = 0; i < n && !found; i++) found = resolve_pack_under(bases[i], root, sizeof root);
  }
  if (!found) return;
  std::strcpy(g_codegen_host.toolchain_root, root);
  prepend_path(pack_file("bin"));
  // Each folder goes in front of the last, so on a fresh PATH the order is python, python/bin,
  // then bin.
  for (const char *sub : {"python/bin", "python"}) {
    std::string p = pack_file(sub);
    if (is_dir(p.c_str())) prepend_path(p);
  }
  // Child processes inherit the chosen pack, and later activations in this process look there
  // first.
  setenv("VARNEL_TOOLCHAIN_DIR", root, 1);
  // CMake takes its compilers from CC and CXX when it first configures a tree. Each variable is
  // set just when the pack has the file, so a missing one leaves the user's own setting alone.
  if (is_file(pack_file("bin/clang").c_str())) setenv("CC", pack_file("bin/clang").c_str(), 1);
  if (is_file(pack_file("bin/clang++").c_str())) setenv("CXX", pack_file("bin/clang++").c_str(), 1);
  if (is_dir(pack_file("deps/lib/cmake/SDL3").c_str())) setenv("SDL3_DIR", pack_file("deps/lib/cmake/SDL3").c_str(), 1);
  if (is_file(pack_file("deps/include/zlib.h").c_str())) setenv("ZLIB_ROOT", pack_file("deps").c_str(), 1);
  // Keeps packages from the user's own site folder out of Python runs, so they cannot shadow the
  // pack's.
  setenv("PYTHONNOUSERSITE", "1", 1);
}

// Activates first and then checks each tool, stopping at the first one missing with its reason in
// err. The paths it stores are what rebuild_script_text later writes out, so call it again after
// the pack has changed.
int resolve_tools(char *err, size_t err_size) {
  activate_toolchain();
  // Emptied so that a failed search does not leave paths from an earlier one.
  g_codegen_host.cmake[0] = g_codegen_host.python[0] = 0;
  bool pack = g_codegen_host.toolchain_root[0] != 0;
  if (pack) {
    store(g_codegen_host.cmake, sizeof g_codegen_host.cmake, pack_file("bin/cmake"));
    for (const char *c : {"python/bin/python3", "python/bin/python", "python/python3", "python/python"}) {
      std::string p = pack_file(c);
      if (is_file(p.c_str()) && store(g_codegen_host.python, sizeof g_codegen_host.python, p)) break;
    }
    // A pack without its interpreter cannot run the generator.
    if (!g_codegen_host.python[0]) {
      // There is no fallback to the system's Python here, so an incomplete pack is reported
      // instead of being mixed with other tools.
      set_err(err, err_size, "python3 was not found in the toolchain pack (pack incomplete?).");
      return 0;
    }
  } else if (!store(g_codegen_host.cmake, sizeof g_codegen_host.cmake, env_file("CMAKE")) &&
             !store(g_codegen_host.cmake, sizeof g_codegen_host.cmake, find_on_path("cmake"))) {
    set_err(err, err_size, "cmake was not found (no toolchain pack, none on PATH).");
    return 0;
  }
  // With a pack the interpreter is already stored and this whole test is skipped. Otherwise PYTHON
  // comes before PATH, just as CMAKE does above.
  if (!g_codegen_host.python[0] && !store(g_codegen_host.python, sizeof g_codegen_host.python, env_file("PYTHON")) &&
      !store(g_codegen_host.python, sizeof g_codegen_host.python, first_on_path({"python3", "python"}))) {
    set_err(err, err_size, "python3 was not found (no toolchain pack, none on PATH).");
    return 0;
  }
  // A pack must bring its own clang, whereas without a pack any of the usual compiler names on
  // PATH will do.
  bool cc = pack ? is_file(pack_file("bin/clang").c_str()) : !first_on_path({"cc", "clang", "gcc"}).empty();
  if (!cc) {
    set_err(err, err_size, "No C compiler found (toolchain pack incomplete?).");
    return 0;
  }
  bool cxx = pack ? is_file(pack_file("bin/clang++").c_str()) : !first_on_path({"c++", "clang++", "g++"}).empty();
  if (!cxx) {
    set_err(err, err_size, "No C++ compiler found (toolchain pack incomplete?).");
    return 0;
  }
  // The rebuild configures with Ninja; a pack brings it in bin/ (now on PATH).
  if (find_on_path("ninja").empty()) {
    set_err(err, err_size, "ninja was not found (no toolchain pack, none on PATH).");
    return 0;
  }
  return 1;
}

// On success the new pack is at dest and the one it replaced waits at dest.old, where
// settle_previous must deal with it. Until the renames near the end the old pack is not touched.
int extract_zip(const char *zip_path, const char *dest, char *err, size_t err_size) {
  char msg[1500];
  if (!is_file(zip_path)) {
    std::snprintf(msg, sizeof msg, "Toolchain zip not found: %s", zip_path ? zip_path : "");
    set_err(err, err_size, msg);
    return 0;
  }
  // Unpacked beside the destination first: the pack in use stays until the new one is checked.
  std::string staging = std::string(dest) + ".new";
  std::string previous = std::string(dest) + ".old";
  // An interrupted install may have left files here, and they must not mix with the new ones.
  remove_tree(staging.c_str());
  if (!make_dirs(staging.c_str())) {
    set_err(err, err_size, "Failed to create the toolchain folder.");
    return 0;
  }
  std::string why;
  if (!zip_unpack(zip_path, staging.c_str(), &why)) {
    remove_tree(staging.c_str());
    set_err(err, err_size, why.c_str());
    return 0;
  }
  char root[1100];
  // The pack may lie at the top of the zip or one folder down: with latest.new/pack/bin/cmake the
  // root becomes latest.new/pack.
  if (!resolve_pack_under(staging.c_str(), root, sizeof root)) {
    remove_tree(staging.c_str());
    set_err(err, err_size, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
    return 0;
  }
  // A folder cannot be renamed onto one that has content, so an older leftover has to go before
  // dest can take that name.
  remove_tree(previous.c_str());
  if (is_dir(dest) && std::rename(dest, previous.c_str()) != 0) {
    remove_tree(staging.c_str());
    set_err(err, err_size, "Failed to replace the old toolchain folder.");
    return 0;
  }
  // The pack root itself becomes the destination (a zip's top folder is
  // lifted), so the cache's "latest" or "offline" is where activation looks.
  if (std::rename(root, dest) != 0) {
    // Puts the old pack back under its name, so a failed move leaves the previous state.
    std::rename(previous.c_str(), dest);
    remove_tree(staging.c_str());
    set_err(err, err_size, "Failed to move the new toolchain into place.");
    return 0;
  }
  // When the root was a subfolder, its now superfluous parent is still here; when it was the
  // staging folder itself, that has already moved.
  remove_tree(staging.c_str());
  return 1;
}

// After a new pack proved usable the one it replaced goes; else the old one comes back.
static void settle_previous(const std::string &dest, bool keep_new) {
  std::string previous = dest + ".old";
  if (keep_new) {
    remove_tree(previous.c_str());
    return;
  }
  // On a first install there is no old pack to return to, and the new one stays where it is.
  if (is_dir(previous.c_str())) {
    remove_tree(dest.c_str());
    std::rename(previous.c_str(), dest.c_str());
  }
}

// Compares part by part as numbers, not as text: from "v1.2" to "1.10" is newer because 10 > 2. A
// leading v is ignored, and equal versions are not newer.
bool toolchain_version_newer(const char *local, const char *latest) {
  const char *a = local ? local : "";
  const char *b = latest ? latest : "";
  if (*a == 'v' || *a == 'V') a++;
  if (*b == 'v' || *b == 'V') b++;
  if (!*a && !*b) return false;
  while (true) {
    // The shared parts were equal, so the longer version wins: "1.2" to "1.2.1" is newer, "1.2.1"
    // to "1.2" is not.
    if (!*a) return *b != 0;
    if (!*b) return false;
    unsigned long long x, y;
    bool ra = read_number(&a, &x), rb = read_number(&b, &y);
    // A part that is not a number ends the comparison as not newer, as between "1.2-a" and
    // "1.2-b". Each further round uses up at least one digit, so the loop ends.
    if (!ra || !rb) return false;
    if (x != y) return y > x;
    if (*a == '.') a++;
    if (*b == '.') b++;
  }
}

// More than a question: it activates the pack, which changes the environment and the paths in
// g_codegen_host.
extern "C" int host_toolchain_is_ready(void) {
  char reason[256];
  return resolve_tools(reason, sizeof reason);
}

// Mode 0 never downloads, mode 1 downloads when the tools are missing, and mode 2 installs even
// when they are usable. A given zip takes the place of the download in each mode.
extern "C" int host_ensure_toolchain_with_progress(int mode, const char *zip_path, char *err, size_t err_size,
                                                   QuillonProgressFn progress, void *user) {
  char reason[256] = {};
  // Mode 2 skips this, because an update has to replace a pack that works. In the other modes
  // reason keeps what was missing for the message below.
  if (mode != 2 && resolve_tools(reason, sizeof reason)) return 1;
  char cache[kCacheRootMax];
  if (!preferred_cache_root(cache)) {
    set_err(err, err_size, "No writable toolchain cache (set VARNEL_TOOLCHAIN_CACHE).");
    return 0;
  }
  char msg[1800];
  char dest[kCacheRootMax + 16];
  if (zip_path && *zip_path) {
    report(progress, user, 0.05f, "Installing toolchain from zip…");
    join_path(cache, "offline", dest, sizeof dest);
    if (!extract_zip(zip_path, dest, err, err_size)) return 0;
  } else if (mode == 0) {
    std::snprintf(msg, sizeof msg,
                  "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set "
                  "VARNEL_TOOLCHAIN_DIR. (%s)",
                  reason);
    set_err(err, err_size, msg);
    return 0;
  } else {
    const ToolchainPin &pin = toolchain_pin();
    std::string base = toolchain_download_base();
    // A SHA-256 digest is 64 hex digits, so a pin of any other length could never match and is
    // refused before the large download.
    if (pin.version.empty() || pin.sha256.size() != 64 || base.empty()) {
      set_err(err, err_size,
              "This build has no pinned toolchain download. Pick a cmake-clang-v1 zip, or install cmake, ninja, "
              "g++ and python3.");
      return 0;
    }
    char zip[kCacheRootMax + 64];
    // Keeping the folder below kCacheRootMax leaves 64 characters of the buffer for the asset's
    // name.
    if (!join_path(cache, "dl/", zip, sizeof zip) || std::strlen(zip) >= kCacheRootMax) {
      set_err(err, err_size, "Bad download destination.");
      return 0;
    }
    make_dirs(zip);
    // The name is appended directly, which is why "dl/" above ends in a slash.
    std::strncat(zip, kPackAsset, sizeof zip - std::strlen(zip) - 1);
    report(progress, user, 0.05f,
           mode == 2 ? "Downloading toolchain update…"
                     : "Downloading portable cmake/clang (this is large; one time per machine)…");
    // The version in the address is the pin's and not the release query's answer, since the digest
    // is known for the pinned pack alone.
    std::string url = base + "/" + kPackRepository + "/releases/download/" + pin.version + "/" + kPackAsset;
    // Three retries after the first try make at most four, with two seconds between them.
    int rc = http_download(url.c_str(), zip, 3, 2);
    if (rc != 0) {
      std::snprintf(msg, sizeof msg,
                    "Toolchain download failed (curl exit %d). Check your network, or pick a cmake-clang-v1 zip "
                    "you downloaded.",
                    rc);
      set_err(err, err_size, msg);
      return 0;
    }
    if (!is_file(zip)) return 0;
    // The download is trusted only when it is exactly the pinned pack.
    char digest[65];
    // Checked before unpacking, so a damaged or different file never reaches the toolchain folder.
    if (!file_sha256_hex(zip, digest) || !same_hex(pin.sha256, digest)) {
      std::remove(zip);
      std::snprintf(msg, sizeof msg,
                    "The downloaded toolchain is not the expected pack (SHA-256 %s, expected %s); nothing was "
                    "installed.",
                    digest, pin.sha256.c_str());
      set_err(err, err_size, msg);
      return 0;
    }
    report(progress, user, 0.70f, "Unpacking toolchain…");
    join_path(cache, "latest", dest, sizeof dest);
    // The result is kept aside so that the zip is removed whether or not unpacking worked.
    int ok = extract_zip(zip, dest, err, err_size);
    std::remove(zip);
    if (!ok) return 0;
  }
  report(progress, user, 0.95f, "Checking toolchain…");
  // Beyond checking, this activates the pack now in place, so g_codegen_host is ready for the
  // caller on success.
  if (resolve_tools(reason, sizeof reason)) {
    settle_previous(dest, true);
    report(progress, user, 1.0f, "Toolchain ready");
    return 1;
  }
  // Restoring comes before the message is built; reason still holds what the new pack lacked.
  settle_previous(dest, false);
  std::snprintf(msg, sizeof msg, "Toolchain installed but unusable: %s", reason);
  set_err(err, err_size, msg);
  return 0;
}

// Starts a query in the background; host_toolchain_update_available gives its answer. An earlier
// query is joined first, so the call can wait for that one to end.
extern "C" void host_toolchain_update_check_start(void) {
  UpdateCheck &u = update_check();
  // Must come before the lock: the join takes the same mutex, which is not recursive. It also
  // leaves u.thread empty, as assigning to a joinable std::thread would end the program.
  host_toolchain_update_check_join();
  std::lock_guard<std::mutex> g(u.lock);
  u.finished = u.newer = false;
  u.local[0] = u.latest[0] = 0;
  // The environment and the pack are looked at here, on the caller's thread;
  // the thread only asks the release service.
  activate_toolchain();
  char local[64] = {};
  char cache[kCacheRootMax];
  std::string api = toolchain_api_base();
  // The local version is read before the later conditions, so it can be reported even when no
  // query is made. finished is then set without running, meaning the answer is simply that nothing
  // newer is known.
  if (!g_codegen_host.toolchain_root[0] || !read_local_version(local, sizeof local) || !preferred_cache_root(cache) ||
      api.empty()) {
    std::snprintf(u.local, sizeof u.local, "%s", local);
    u.finished = true;
    return;
  }
  std::snprintf(u.local, sizeof u.local, "%s", local);
  std::string url = api + "/repos/" + kPackRepository + "/releases/latest";
  // Set under the lock that is held until the thread is stored, so a join on another thread cannot
  // see running without a thread to wait for.
  u.running = true;
  std::string pinned = g_pin.version;
  // The address and pin are copied in, because this function's locals may be gone before the
  // thread reads them.
  u.thread = std::thread([url, pinned, &u] {
    std::string answer;
    char tag[64] = {};
    // At most 8191 bytes are taken, with 5 seconds to connect and 15 in all, which also bounds how
    // long a join waits.
    int rc = http_fetch_text(url.c_str(), &answer, 8191, 5, 15);
    bool have = rc == 0 && json_get_string(answer.c_str(), "tag_name", tag, sizeof tag);
    // Taken after the transfer, so callers asking for the answer are not held up by the network.
    std::lock_guard<std::mutex> g2(u.lock);
    if (have) {
      std::snprintf(u.latest, sizeof u.latest, "%s", tag);
      // What the download can install is the pinned pack, so only a newer pin is an update.
      u.newer = toolchain_version_newer(u.local, tag) && toolchain_version_newer(u.local, pinned.c_str());
    }
    // Set after a failed query as well; newer is then still false and the latest version empty.
    u.finished = true;
  });
}

// Does not wait for the query. While it runs the result is 0, though the local version is already
// given; before any query both texts are empty.
extern "C" int host_toolchain_update_available(char *local, size_t local_size, char *latest, size_t latest_size) {
  if (local && local_size) local[0] = 0;
  if (latest && latest_size) latest[0] = 0;
  UpdateCheck &u = update_check();
  std::lock_guard<std::mutex> g(u.lock);
  if (!u.running && !u.finished) return 0;
  if (local && local_size) std::snprintf(local, local_size, "%s", u.local);
  if (latest && latest_size) std::snprintf(latest, latest_size, "%s", u.latest);
  return u.finished && u.newer ? 1 : 0;
}

// Waits for a running query and does nothing when there is none. The answer stays readable
// afterwards, because finished is not reset here.
extern "C" void host_toolchain_update_check_join(void) {
  UpdateCheck &u = update_check();
  std::thread t;
  {
    std::lock_guard<std::mutex> g(u.lock);
    if (!u.running) return;
    // The thread is moved out under the lock and joined after its release. Joining while holding
    // the lock would deadlock, since the query needs it to store its answer.
    t = std::move(u.thread);
    u.running = false;
  }
  if (t.joinable()) t.join();
}

// The build toolchain of the regeneration: the distribution's cmake, ninja,
// C and C++ compilers and python3 on PATH, or a "cmake-clang-v1" pack (bin/
// with cmake and clang, python/, deps/) that was unpacked into a per-user
// cache. Packs are found and activated (PATH, CC, CXX, SDL3_DIR, ZLIB_ROOT),
// installed from a zip the player picked or downloaded at a version and
// SHA-256 pinned in the program, and checked for a newer published version.
#pragma once
#include <cstddef>
#include <string>

#include "rebuild/codegen_host.h"

constexpr size_t kCacheRootMax = 1400;
constexpr const char *kPackAsset = "cmake-clang-v1-linux-x64.zip";
constexpr const char *kPackRepository = "Saldrith/varnel-toolchains";

// 1 and the pack root written when a pack (bin/cmake as a file) is at or under
// the folder: the folder, its "latest", its "offline", then each subfolder.
int resolve_pack_under(const char *folder, char *out, size_t out_size);
// Candidate cache roots, in order; the number written (0 to 5).
int collect_cache_bases(char (*bases)[kCacheRootMax]);
// The first candidate, created with its parents; 1 when it is a folder.
int preferred_cache_root(char *out);
// Finds the active pack and sets the environment from it; no pack leaves the
// environment as it was and the host record's toolchain_root empty.
void activate_toolchain();
// 1 when cmake, ninja, python3 and C and C++ compilers are usable (the host
// record's cmake and python set); else 0 and a one-line reason (at least 57
// bytes of room).
int resolve_tools(char *err, size_t err_size);
// 1 when the zip was unpacked and holds a pack, which then is the destination
// (a pack in the zip's top folder is lifted into it). The destination is
// replaced only after the new tree was unpacked and checked; the one it
// replaced waits beside it as "<destination>.old".
int extract_zip(const char *zip_path, const char *dest, char *err, size_t err_size);
// True when `latest` is a newer version than `local` (one leading "v" skipped on each).
bool toolchain_version_newer(const char *local, const char *latest);

// The pack the download installs: its release tag and the SHA-256 (64 hex
// digits) that the downloaded zip must have. Built in; tests replace it.
struct ToolchainPin {
  std::string version;
  std::string sha256;
};
const ToolchainPin &toolchain_pin();
void toolchain_set_pin_for_tests(const char *version, const char *sha256);
// Scheme and host of the release service (download and API addresses), from
// VARNEL_TOOLCHAIN_DOWNLOAD_BASE and VARNEL_TOOLCHAIN_API_BASE, else the built-in ones.
std::string toolchain_download_base();
std::string toolchain_api_base();

extern "C" {
// resolve_tools with a private reason.
int host_toolchain_is_ready(void);
// Mode 0: only from the zip given; 1: download when nothing is usable;
// 2: download even when usable (update). 1 when usable afterwards, else 0 and the reason.
int host_ensure_toolchain_with_progress(int mode, const char *zip_path, char *err, size_t err_size,
                                        QuillonProgressFn progress, void *user);
// Starts the release query on a thread of its own (the launcher's window thread never waits for it).
void host_toolchain_update_check_start(void);
// Never blocks: 1 when the finished query found a newer published pack than
// the active one; both versions written as far as known. 0 while it still runs.
int host_toolchain_update_available(char *local, size_t local_size, char *latest, size_t latest_size);
// Waits for a running release query to end (tests and shut-down).
void host_toolchain_update_check_join(void);
}

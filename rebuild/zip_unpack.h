// Unpacking a zip archive in process (libzip). Every entry must stay inside
// the destination: absolute names, ".." parts and "\" are refused, and so are
// links; nothing is unpacked from an archive with such an entry. Regular files
// keep their execute permission.
#pragma once
#include <string>

// Unpacks into `dest` (an existing, empty folder). False with the reason in
// `err`, which names the archive as `what` (e.g. "toolchain zip").
bool zip_unpack(const char *zip_path, const char *dest, std::string *err, const char *what = "toolchain zip");

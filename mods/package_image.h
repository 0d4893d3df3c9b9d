// The package image: one installed package version as an uncompressed ZIP
// archive built so that the same folder always gives the same bytes (zero
// times and attributes, no extra fields or directory entries, files in a fixed
// path order), and the package digest, the SHA-256 of that image in lowercase
// hex. The image is what peers send each other; the digest is what the
// netplay policy and the receiver compare.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quillon {

// Appends the image of the folder at root to *image (pass it empty). False
// with one message in *error; the buffer then holds a partial archive.
// Regular files are taken (a link to a file is read through, a link to a
// folder is not entered); at most 4,096 files and kPackageSizeLimit bytes.
bool zip_store_tree(const std::filesystem::path &root, std::vector<uint8_t> *image, std::string *error);

// The order of the image: element by element, each compared as UTF-16 code
// units, a prefix first.
bool package_path_less(const std::filesystem::path &a, const std::filesystem::path &b);

// The digest of an installed version, remembered per "id@version" until the
// runtime is initialised again (a failure is remembered too). False when the
// version is not installed or cannot be packed; *digest is then left alone
// unless the failure was remembered, which empties it.
bool package_digest(const std::string &package_id, const std::string &version, std::string *digest);

// SHA-256 of bytes as 64 lowercase hex digits.
std::string sha256_hex(const uint8_t *data, size_t size);

}  // namespace Quillon

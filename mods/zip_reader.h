// The ZIP subset that mod archives use, read from an archive held whole in
// memory: the end record found at the end or by a backward search over the
// last 65,557 bytes, at most 4,096 central headers, stored and DEFLATE
// entries only, none encrypted, no links or special files, names that stay
// inside the archive root and are not repeated, and a cap on the unpacked
// total. Sizes and checksums come from the central directory; every entry's
// CRC-32 is checked. DEFLATE itself is zlib's raw inflate. Disk numbers and
// ZIP64 records are not read, so archives that need them fail the checks.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Quillon {

constexpr size_t kZipMaxEntries = 4096;
// The most a package may hold: the sum of its files' sizes, in an archive and
// in the package image alike.
constexpr uint64_t kPackageSizeLimit = 64ull * 1024 * 1024;
// The largest archive file taken: a full package plus room for headers and a comment.
constexpr uint64_t kArchiveFileLimit = kPackageSizeLimit + 16ull * 1024 * 1024;
constexpr size_t kZipNameMax = 512;

struct ZipEntry {
  std::string name;        // with '\' turned into '/'
  std::string normalized;  // the path it unpacks to, relative, '/'-separated
  uint16_t method = 0;     // 0 stored, 8 deflate
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t size = 0;
  uint32_t local_header_offset = 0;
  bool is_directory = false;
};

// The archive name rule: 1 to 512 bytes, no leading separator, no drive
// prefix, no NUL, and once "." is dropped and ".." cancels the folder before
// it, something is left and nothing climbs above the root or ends in a
// separator. Both '/' and '\' separate.
bool safe_archive_name(std::string_view name);
// The name as the path it stands for ("a/./b/../c" gives "a/c"); empty when unsafe.
std::string normalize_archive_name(std::string_view name);

// Reads and checks the central directory. False with one message.
bool zip_read_directory(std::span<const uint8_t> archive, std::vector<ZipEntry> *entries, std::string *error);
// The unpacked bytes of a file entry, checked against its size and CRC-32.
bool zip_read_entry(std::span<const uint8_t> archive, const ZipEntry &entry, std::vector<uint8_t> *data,
                    std::string *error);

// Little-endian appends for the archive writer.
void put16(std::vector<uint8_t> &out, uint16_t value);
void put32(std::vector<uint8_t> &out, uint32_t value);

}  // namespace Quillon

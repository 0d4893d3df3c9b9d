// Value parsers and rules shared by the manifest reader and the saved
// selection file: trimming, comments outside quotes, quoted strings with their
// escapes, integers, booleans, 32-bit numbers in C notation, work-RAM
// predicates, boot pokes, the identifier, version and digest rules, and the
// option value check. Each parser returns false for text it refuses; its
// output is then not to be used.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mods/mod_records.h"

namespace Quillon {

// Without leading and trailing space, tab, LF, VT, FF and CR.
std::string trim(std::string_view text);
// The line up to the first '#' outside double quotes (a backslash inside
// quotes makes the next character ordinary).
std::string strip_comment(std::string_view line);
// A double-quoted value with the escapes \\ \" \n \r \t.
bool parse_string(std::string_view value, std::string *out);
// A whole base-10 signed 64-bit integer (optional sign, no overflow).
bool parse_int(std::string_view value, int64_t *out);
// Exactly "true" or "false".
bool parse_bool(std::string_view value, bool *out);
// An unsigned 32-bit number: 0x/0X hexadecimal, leading 0 octal, else decimal;
// a quoted value is unquoted first.
bool parse_hex_u32(std::string_view value, uint32_t *out);
// "address=value": the address below 0x20000 (work RAM), the value below 256.
bool parse_wram_predicate(std::string_view text, uint32_t *address, uint8_t *value);
// Comma-separated "address=value" pairs (24-bit addresses, byte values), at
// most 8; empty items are skipped. Clears the list first.
bool parse_boot_pokes(std::string_view text, std::vector<BootPoke> *pokes);

// 1 to 96 characters of a-z, 0-9, '-', '.', '_', not starting or ending with '.'.
bool valid_id(std::string_view id);
// A package version becomes a folder name: 1 to 31 characters of ASCII letters,
// digits, '.', '_', '+', '-', not starting or ending with '.'.
bool valid_version(std::string_view version);
// Exactly 40 (SHA-1) or 64 (SHA-256) characters of 0-9 and a-f.
bool valid_sha1(std::string_view text);
bool valid_sha256(std::string_view text);

// True when the value suits the option; otherwise the reason (starting with
// the option's label) goes to *error when given.
bool validate_option_value(const Option &option, std::string_view value, std::string *error);

}  // namespace Quillon

// UTF-8 as the lobby reads it from outside: one code point decoded with the
// strict rules (no overlong forms, no surrogates, nothing past U+10FFFF), a
// whole text checked, and a text repaired so that each malformed stretch
// reads as U+FFFD instead of losing the message around it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace lobby_utf8 {

// Decodes one sequence at p (n bytes left); its length, or 0 when malformed.
int decode_one(const unsigned char *p, size_t n, uint32_t *out);
// Whether the whole text is well-formed UTF-8.
bool valid(std::string_view text);
// The text with every malformed sequence (a lead byte and the continuation
// bytes that follow it, or a stray continuation byte) replaced by U+FFFD.
std::string repaired(std::string_view text);
// A text from outside as one line a player reads: terminal escape sequences
// (ESC [ ... final byte, ESC ] ... BEL or ST, ESC P/X/^/_ ... ST, and their
// one-byte C1 forms) are removed whole; tab, line feed, vertical tab, form
// feed, carriage return and the line and paragraph separators U+2028 and
// U+2029 become a space; every other control character (C0, DEL, C1) is
// dropped. Malformed UTF-8 is repaired first.
std::string one_line(std::string_view text);
// JSON text with each \u escape of a lone surrogate (a high one not followed
// by a low one, or a low one alone) written as \uFFFD; the rest unchanged.
std::string json_surrogates_repaired(std::string_view json);

}  // namespace lobby_utf8

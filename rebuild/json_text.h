// The few JSON values the regeneration host reads (a toolchain stamp, a
// release answer, the generator's progress lines), found by key without a
// full parser. White space around the ':' is accepted, so pretty-printed
// answers read like compact ones.
#pragma once
#include <cstddef>

// The string value of the first "key" followed by ':' and a string. Escapes
// \b \f \n \r \t, \uXXXX (printable ASCII, else "?") and \<c> are decoded;
// the copy stops at the closing quote, the end of the text or when the output
// is full, and is always terminated. 1 only when at least one character was copied.
int json_get_string(const char *json, const char *key, char *out, size_t out_size);

// The number after "key" and ':' (decimal floating point). False when the key
// is absent or no number follows.
bool json_get_number(const char *json, const char *key, double *out);

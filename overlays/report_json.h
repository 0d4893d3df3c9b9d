// JSON text escaping for the host report. Every text value of the report is
// escaped into a field of a fixed size, cut (never overflowed) at a limit.
#pragma once
#include <cstddef>

extern "C" {

// Escapes text for a JSON string into out (out_size bytes; the limit L is
// out_size - 1): tab, newline and carriage return become \t, \n, \r; a quote
// or backslash gets a backslash; any other byte below 32 becomes \u00XX; all
// other bytes (128 and above too) are copied. Escaping stops before the next
// character once the escaped length plus 6 exceeds L, so an escape is never
// split. Null text gives "". Returns the length written. Allocates nothing.
size_t host_report_json_escape(const char *text, char *out, size_t out_size);

}  // extern "C"

// Field sizes of the report's text values (limit + 1).
constexpr size_t kReportTextReason = 128;    // reason, game, version, processor brand
constexpr size_t kReportTextDriver = 64;     // video and audio driver
constexpr size_t kReportTextModule = 1024;   // module path
constexpr size_t kReportTextCrumb = 384;     // breadcrumb message
constexpr size_t kReportTextFatal = 1024;    // fatal message
constexpr size_t kReportTextName = 256;      // shadow-stack, thread and symbol names
constexpr size_t kReportTextSource = 512;    // frame source file

// HTTP(S) transfers of the toolchain download and release query, in process
// through libcurl. Redirects are followed over http and https only. Results
// are curl's codes (0 success; 22 for an HTTP error status, as the curl tool's
// exit codes), so messages can name them as the tool would.
#pragma once
#include <cstddef>
#include <string>

// Downloads the URL into a new file at `dest` (an old one is replaced), retrying
// up to `retries` times after transient failures (time-outs, 408, 429, 5xx)
// with `retry_delay_s` seconds between tries.
int http_download(const char *url, const char *dest, int retries, int retry_delay_s);
// Fetches at most `max_bytes` of the URL's body into `out`, within the given
// connection and total time limits (seconds).
int http_fetch_text(const char *url, std::string *out, size_t max_bytes, long connect_timeout_s, long max_time_s);

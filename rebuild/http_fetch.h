// HTTP(S) transfers of the toolchain download and release query, and of the
// updater's downloads, in process through libcurl. Redirects are followed over
// http and https only (https only when the options ask for it). Results
// are curl's codes (0 success; 22 for an HTTP error status, as the curl tool's
// exit codes), so messages can name them as the tool would.
#pragma once
#include <cstddef>
#include <string>

// Downloads the URL into a new file at `dest` (an old one is replaced), retrying
// up to `retries` times after transient failures (time-outs, 408, 429, 5xx)
// with `retry_delay_s` seconds between tries.
int http_download(const char *url, const char *dest, int retries, int retry_delay_s);

// What a download may add to the defaults above.
struct HttpOptions {
  bool https_only = false;         // the address and every redirect
  const char *ca_file = nullptr;   // trust anchors (PEM) in place of the system's; null or "": the system's
  const char *user_agent = nullptr;
  long connect_timeout_s = 0;      // 0: curl's default
  // A longer body fails the transfer (CURLE_FILESIZE_EXCEEDED): one whose
  // announced length is longer before any of it is read; 0: no limit.
  long long max_bytes = 0;
  // Called as bytes arrive with the amount so far and the announced total (0
  // when unknown); a nonzero return stops the transfer.
  int (*progress)(void *user, long long done, long long total) = nullptr;
  void *progress_user = nullptr;
  // Called with every piece of the body as it is written to the file (so a
  // digest is taken while writing), and with null and 0 when a retry starts
  // the file again.
  void (*data)(void *user, const void *bytes, size_t length) = nullptr;
  void *data_user = nullptr;
  // Asked before every try after the first (and before a retry's pause ends
  // it early): 0 gives up, and the last try's result stands.
  int (*may_try)(void *user) = nullptr;
  void *may_try_user = nullptr;
};
// http_download with the options.
int http_download_with(const char *url, const char *dest, int retries, int retry_delay_s, const HttpOptions &opt);
// The result of a body longer than HttpOptions::max_bytes, and of a transfer
// that the progress callback stopped (curl's codes).
constexpr int kHttpTooLarge = 63;
constexpr int kHttpStopped = 42;
// The transfer result's reason as curl words it ("Timeout was reached").
const char *http_result_text(int code);
// Fetches at most `max_bytes` of the URL's body into `out`, within the given
// connection and total time limits (seconds).
int http_fetch_text(const char *url, std::string *out, size_t max_bytes, long connect_timeout_s, long max_time_s);

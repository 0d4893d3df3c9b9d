/*
 * Fetches URLs with libcurl, either into a file with retries or into a string of limited length.
 * Both ways take a prepared handle from new_handle, attach a sink and return the CURLcode as an
 * int, 0 for success. The sinks live on the caller's stack, which works because curl_easy_perform
 * returns only when the transfer is over.
 */
#include "rebuild/http_fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

namespace {

// libcurl's global set-up has to precede the first handle; call_once makes threads that arrive
// together wait until it is done.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL *new_handle(const char *url, const HttpOptions &opt = HttpOptions()) {
  global_init();
  CURL *h = curl_easy_init();
  if (!h) return nullptr;
  const char *protocols = opt.https_only ? "https" : "http,https";
  curl_easy_setopt(h, CURLOPT_URL, url);
  // Turns statuses of 400 and above into CURLE_HTTP_RETURNED_ERROR, the code that transient()
  // looks for.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects get the same limit as the first address, so an https-only download cannot be led to
  // plain http.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Keeps libcurl from using signals for timeouts, which would disturb a program with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, opt.user_agent ? opt.user_agent : "tindral-regeneration");
  if (opt.ca_file && *opt.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, opt.ca_file);
  if (opt.connect_timeout_s > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, opt.connect_timeout_s);
  // Acts on the size the server announces; write_file also counts the bytes that arrive.
  if (opt.max_bytes > 0) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(opt.max_bytes));
  return h;
}

struct FileSink {
  FILE *f;
  const HttpOptions *opt;
  long long written;
};

size_t write_file(char *data, size_t size, size_t n, void *user) {
  FileSink *s = static_cast<FileSink *>(user);
  const size_t len = size * n;
  if (s->opt->max_bytes > 0 && s->written + (long long)len > s->opt->max_bytes) return 0;  // too long: stop
  s->written += (long long)len;
  const size_t put = std::fwrite(data, 1, len, s->f);
  // The receiver sees a block only after it was written in full.
  if (put == len && s->opt->data) s->opt->data(s->opt->data_user, data, len);
  return put;
}

int on_progress(void *user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
  const HttpOptions *o = static_cast<const HttpOptions *>(user);
  // A nonzero answer from the callback makes libcurl abort the transfer.
  return o->progress(o->progress_user, (long long)done, (long long)total);
}

struct TextSink {
  std::string *out;
  size_t max;
};

size_t write_text(char *data, size_t size, size_t n, void *user) {
  TextSink *s = static_cast<TextSink *>(user);
  size_t len = size * n;
  // The comparison keeps the unsigned subtraction from wrapping when the text has already reached
  // the limit.
  size_t room = s->max > s->out->size() ? s->max - s->out->size() : 0;
  s->out->append(data, len < room ? len : room);
  return len;  // the rest of an over-long answer is dropped, not an error
}

// Timeouts, 408, 429 and 5xx may pass with time and are tried again; a 404 is final.
bool transient(CURLcode rc, long status) {
  if (rc == CURLE_OPERATION_TIMEDOUT) return true;
  return rc == CURLE_HTTP_RETURNED_ERROR && (status == 408 || status == 429 || status >= 500);
}

}  // namespace

int http_download(const char *url, const char *dest, int retries, int retry_delay_s) {
  return http_download_with(url, dest, retries, retry_delay_s, HttpOptions());
}

int http_download_with(const char *url, const char *dest, int retries, int retry_delay_s, const HttpOptions &opt) {
  // `retries` counts the extra attempts, so 2 allows up to three transfers.
  for (int attempt = 0;; attempt++) {
    std::remove(dest);
    FILE *f = std::fopen(dest, "wbx");  // never through a file or link planted in its place
    if (!f) return CURLE_WRITE_ERROR;
    CURL *h = new_handle(url, opt);
    if (!h) {
      std::fclose(f);
      return CURLE_FAILED_INIT;
    }
    // A null block marks the start of an attempt, so the receiver can discard what it gathered
    // from the one before.
    if (opt.data) opt.data(opt.data_user, nullptr, 0);
    FileSink sink{f, &opt, 0};
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_file);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    if (opt.progress) {
      curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(h, CURLOPT_XFERINFODATA, &opt);
      curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_WRITE_ERROR && opt.max_bytes > 0 && sink.written + 1 > opt.max_bytes) rc = CURLE_FILESIZE_EXCEEDED;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(h);
    // Closing writes out buffered data, so a full disk may show up only here.
    if (std::fclose(f) != 0 && rc == CURLE_OK) rc = CURLE_WRITE_ERROR;
    if (rc != CURLE_OK) std::remove(dest);
    if (rc == CURLE_OK || attempt >= retries || !transient(rc, status)) return int(rc);
    if (opt.may_try && !opt.may_try(opt.may_try_user)) return int(rc);
    sleep(unsigned(retry_delay_s));
    // Asked again because the answer may have changed during the wait.
    if (opt.may_try && !opt.may_try(opt.may_try_user)) return int(rc);
  }
}

const char *http_result_text(int code) { return curl_easy_strerror(CURLcode(code)); }

// Makes a single attempt; after a failure `out` may hold part of the answer, so callers must check
// the result first.
int http_fetch_text(const char *url, std::string *out, size_t max_bytes, long connect_timeout_s, long max_time_s) {
  out->clear();
  CURL *h = new_handle(url);
  if (!h) return CURLE_FAILED_INIT;
  TextSink sink{out, max_bytes};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_text);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, max_time_s);
  CURLcode rc = curl_easy_perform(h);
  curl_easy_cleanup(h);
  return int(rc);
}

// One line per event for the rollback engine, on standard error unless a sink
// is installed (tests capture the lines; a host may route them to its log).
#pragma once

extern "C" {

typedef void (*RNetRbLogSink)(void *user, const char *line);

// Routes every later line to the sink (null restores standard error).
void rnet_rb_log_set_sink(RNetRbLogSink sink, void *user);
// Formats one line (cut at 1,023 characters) and hands it on.
void rnet_rb_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

}  // extern "C"

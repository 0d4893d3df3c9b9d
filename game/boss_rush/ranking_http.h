// One HTTP request through the system's curl program, for the ranking's
// worker thread. curl is started with an argument vector (never a shell) and
// reads its options from standard input, so the webhook URL appears in no
// command line and no file; a body goes through a second pipe. Its output is
// drained while it runs, and it is killed when it outlives the time limit.
#pragma once
#include <cstddef>
#include <string>

struct BrHttpResult {
  int status;        // the HTTP status; 0 on any failure
  std::string body;  // at most 131,071 bytes
};

// method "GET", "PATCH" or "POST"; body null for none.
BrHttpResult br_http(const char *method, const char *url, const char *body, size_t body_length);
// The wait for curl (30 s by default); tests shorten it.
void br_http_set_time_limit_ms(int ms);
// The program to run (default "curl", looked up on PATH); tests point it elsewhere.
void br_http_set_program(const char *program);

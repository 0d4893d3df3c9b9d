// The browser launcher's parts, for the account worker (which reads the
// environment on the main thread before it starts). rnet_open_url in
// account.h puts them together.
#pragma once
#include <string>

// An http:// or https:// URL without control characters or blanks (logged when not).
bool open_url_acceptable(const char *url);
// The program that opens pages: the first of BROWSER, else xdg-open.
std::string open_url_browser_program();
// Checks the URL and starts program with it as the one argument; true when it started.
bool open_url_with(const char *program, const char *url);

// Fatal exit for start-up problems: the only way the program ends on an error.
#pragma once

extern "C" {

// Prints "Error: <message>" to standard error, records it for the crash report,
// shows it in a message box once the host has a window, and exits with status 1.
[[noreturn]] void Die(const char *message);

// Filled by the host once it has a window (null until then: standard error only).
typedef void (*DieMessageBoxFn)(const char *title, const char *message);
void host_die_set_message_box(DieMessageBoxFn fn, const char *title);
// Filled by the host report so the fatal reason reaches the crash report.
typedef void (*DieReportFn)(const char *message);
void host_die_set_report(DieReportFn fn);

}  // extern "C"

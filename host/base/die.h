// Fatal exit for start-up problems: the only way the program ends on an error.
#pragma once

extern "C" {

// Records the message as the run's fatal error in the host report, shows it in
// an error box titled with the window title (once the host installed one),
// prints "Error: <message>" to standard error and exits with status 1 (exit
// hooks run, so the report is written).
[[noreturn]] void Die(const char *message);

// Filled by the host once it knows its window title (null until then:
// standard error only). The title is copied.
typedef void (*DieMessageBoxFn)(const char *title, const char *message);
void host_die_set_message_box(DieMessageBoxFn fn, const char *title);

// Called by Die before exit handlers and static destructors run, to stop what
// another thread still reads (the sound device's callback); null: nothing.
typedef void (*DieBeforeExitFn)(void);
void host_die_set_before_exit(DieBeforeExitFn fn);

}  // extern "C"

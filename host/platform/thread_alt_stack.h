// Alternate signal stacks for threads the process starts: pthread_create is
// interposed (the program exports its symbols, so the libraries' threads come
// here too) and each new thread installs a stack of its own for the fatal
// signal handlers before its start routine runs, freed when it ends.
#pragma once

extern "C" {

// From now on new threads get their alternate stack (crash capture calls it).
void host_crash_enable_thread_stacks(void);

}  // extern "C"

// TindralUpdater's run: the command line, the check the main program asks
// for, and the update (download, verification, unpacking, installation and
// the restart). Exit codes: 0 done (or not newer), 1 failed, 2 bad command
// line, 3 the maker's launcher manages this copy, 10 check: a newer release.
#pragma once

// The whole run for the given command line; returns the exit code.
int TndUpdaterRun(int argc, char **argv);
// Waits up to `timeout_ms` for process `pid` to end. 1 when it ended (or was
// not there), 0 when it is still running.
int wait_for_pid(long pid, long timeout_ms);
// Deletes the folder tree without following links; failures are ignored.
void rm_tree(const char *dir);

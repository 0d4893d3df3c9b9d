// Starting other programs: always from an argument vector (posix_spawn), never
// through a command interpreter, so no path or ROM name can change what runs.
#pragma once
#include <string>
#include <vector>

// Full path of an executable file `name` found in the folders of PATH (a name
// with a "/" is checked as it stands). Empty when none is found.
std::string find_on_path(const char *name);

// Starts argv[0] (looked up on PATH when it has no "/") in the current folder
// and environment, with standard input closed, and waits without a time limit.
// 1 when it started, with its exit code stored (128 + signal for a program that
// was killed); 0 when it could not be started.
int run_cmdline_wait(const std::vector<std::string> &argv, int *exit_code);

// A started child whose standard output is a pipe the caller reads.
struct ChildPipe {
  int pid = -1;
  int out_fd = -1;  // read end of the child's standard output
};
// Starts argv in folder `cwd` (null: the current one) with standard output on
// a pipe; standard error stays the caller's unless `with_stderr` puts it on the
// same pipe. False when it could not start.
bool child_spawn_reading(const std::vector<std::string> &argv, const char *cwd, ChildPipe *child,
                         bool with_stderr = false);
// Starts argv in folder `cwd` with this process's standard output and error
// and a pipe on the child's descriptor `child_fd` (3 or more), whose read end
// the caller reads (child->out_fd); standard input is /dev/null. False when it
// could not start.
bool child_spawn_reporting(const std::vector<std::string> &argv, const char *cwd, int child_fd, ChildPipe *child);
// Closes the pipe, waits for the child and gives its exit code (1 when it cannot be read).
int child_finish(ChildPipe *child);
// Reads the child's output into `out` until it closes the pipe, `max` bytes
// have come or `deadline_ms` (CLOCK_MONOTONIC milliseconds) has passed; true
// when the pipe was closed by the child or `max` was reached.
bool child_read_until(ChildPipe *child, std::string *out, size_t max, long long deadline_ms);
// Closes the pipe and waits for the child until `deadline_ms`; a child still
// running then is killed. Its exit code, or -1 when it had to be killed.
int child_finish_by(ChildPipe *child, long long deadline_ms);
// CLOCK_MONOTONIC in milliseconds.
long long child_clock_ms(void);

// Starts argv in folder `cwd` (null: the current one) with this process's
// standard streams and environment; does not wait. The child's id, or -1.
int child_spawn(const std::vector<std::string> &argv, const char *cwd);

// Starts argv in folder `cwd` as the leader of a new session (it outlives this
// process and has no terminal); its standard streams go to /dev/null unless
// `log_path` names a file to append them to. Does not wait: the child's id, or
// -1 when it could not start.
int child_spawn_detached(const std::vector<std::string> &argv, const char *cwd, const char *log_path);

// Starts argv in folder `cwd` as the leader of a new session (it outlives this
// process and has no controlling terminal, so closing the terminal does not
// end it) with standard input from /dev/null and this process's standard
// output and error, so it can still be watched there. The child's id, or -1.
int child_spawn_session(const std::vector<std::string> &argv, const char *cwd);

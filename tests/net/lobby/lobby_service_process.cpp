/*
 * Runs external programs for the lobby tests and keeps one of them, a Python service, alive as a
 * child process. Both run_program and start go through spawn: the first waits for the child to
 * exit, the second reads the child's stdout through a pipe until a line with the port arrives. The
 * object owns a temporary folder, where the service writes its transcript and tests put their
 * script files. The child's pid links the calls: start sets it, stop ends the child and clears it,
 * and the destructor stops the child before it deletes the folder.
 */
#include "lobby_service_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace {

// A starved machine may take minutes over a test, so the service lives far
// longer than any test that uses it; stop() ends it, and the lifetime only
// ends one whose test died before it could.
constexpr const char *kServiceLifetimeSeconds = "3600";
// The time the service gets to say its port: a hang bound only (a service
// that died closes the pipe and ends the wait at once).
constexpr auto kStartBound = std::chrono::minutes(10);

// Gives the child's pid, or -1 when it could not be started. A negative stdout_fd leaves the child
// on this process's stdout. args points into argv's strings, so argv must stay unchanged until the
// call returns.
pid_t spawn(const std::vector<std::string> &argv, int stdout_fd) {
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  pid_t pid = -1;
  int r = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return r == 0 ? pid : -1;
}

}  // namespace

int run_program(const std::vector<std::string> &argv) {
  pid_t pid = spawn(argv, -1);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit status and gives -1 too, so callers compare with 0 for
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool make_test_certificate(const std::string &dir, const std::string &names, bool expired) {
  if (!expired)
    return run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "1", "-subj",
                        "/CN=lobby-test", "-addext", "subjectAltName=" + names, "-keyout", dir + "/key.pem", "-out",
                        dir + "/cert.pem"}) == 0;
  // A past validity needs the CA command, which takes its dates as given.
  const std::string ca = dir + "/expired-ca";
  if (run_program({"mkdir", "-p", ca}) != 0) return false;
  {
    // openssl ca expects its database file to exist, even if empty. Each temporary stream closes
    // at the end of its statement, so the text is on disk before openssl reads it.
    std::ofstream(ca + "/index.txt");
    std::ofstream(ca + "/serial") << "01\n";
    std::ofstream(ca + "/ca.cnf") << "[ca]\ndefault_ca=d\n[d]\ndatabase=" << ca << "/index.txt\nnew_certs_dir=" << ca
                                  << "\nserial=" << ca << "/serial\ndefault_md=sha256\npolicy=p\ncopy_extensions=copy\n"
                                  << "[p]\ncommonName=supplied\n";
  }
  // The names go into the request, and copy_extensions=copy above carries them into the
  // certificate. Signing runs only if the key and the request were made.
  return run_program({"openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=lobby-test", "-addext",
                      "subjectAltName=" + names, "-keyout", dir + "/key.pem", "-out", ca + "/req.pem"}) == 0 &&
         run_program({"openssl", "ca", "-batch", "-config", ca + "/ca.cnf", "-selfsign", "-keyfile", dir + "/key.pem",
                      "-in", ca + "/req.pem", "-out", dir + "/cert.pem", "-startdate", "20200101000000Z", "-enddate",
                      "20200102000000Z"}) == 0;
}

LobbyServiceProcess::LobbyServiceProcess() {
  char tmpl[] = "/tmp/lobby_service_XXXXXX";
  if (mkdtemp(tmpl)) dir_ = tmpl;
}

LobbyServiceProcess::~LobbyServiceProcess() {
  stop();
  if (!dir_.empty()) run_program({"rm", "-rf", dir_});
}

bool LobbyServiceProcess::start(const std::vector<std::string> &extra) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::vector<std::string> argv = {TINDRAL_PYTHON3, TINDRAL_LOBBY_SERVICE, "--lifetime", kServiceLifetimeSeconds,
                                   "--transcript", dir_ + "/transcript.jsonl"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  pid_ = spawn(argv, fds[1]);
  // With the parent's write end closed, the child's death ends the pipe and read returns 0 instead
  // of the loop running to its deadline.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + kStartBound;
  while (std::chrono::steady_clock::now() < deadline && out.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[128];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // "PORT 40123" gives 40123, as atoi starts after the five characters. Other or no output ends
  // the child.
  if (out.compare(0, 5, "PORT ") != 0) {
    stop();
    return false;
  }
  port_ = std::atoi(out.c_str() + 5);
  return port_ > 0;
}

void LobbyServiceProcess::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // A second stop(), such as the destructor's, then does nothing.
    pid_ = -1;
  }
}

std::vector<nlohmann::json> LobbyServiceProcess::transcript() const {
  std::vector<nlohmann::json> lines;
  std::ifstream in(dir_ + "/transcript.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, a line that does not parse, such as one still being written, is
    // skipped.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

std::vector<nlohmann::json> LobbyServiceProcess::messages() const {
  std::vector<nlohmann::json> out;
  for (const auto &l : transcript())
    if (l.contains("msg")) out.push_back(l["msg"]);
  return out;
}

std::string LobbyServiceProcess::write_file(const std::string &name, const std::string &text) const {
  std::string path = dir_ + "/" + name;
  std::ofstream(path) << text;
  return path;
}

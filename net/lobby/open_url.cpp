// Starting the player's browser on a sign-in page. The URL comes from the
// lobby service, so it is checked (http or https, no control characters or
// blanks) and handed to the program as one argument, never through a shell.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "account.h"
#include "open_url.h"

extern char **environ;

bool open_url_acceptable(const char *url) {
  if (!url) return false;
  if (std::strncmp(url, "http://", 7) != 0 && std::strncmp(url, "https://", 8) != 0) {
    std::fprintf(stderr, "rnet_account: refusing to open a non-http(s) URL\n");
    return false;
  }
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(url); *p; p++)
    if (*p <= 0x20 || *p == 0x7f) {
      std::fprintf(stderr, "rnet_account: refusing to open a URL with control characters or blanks\n");
      return false;
    }
  return true;
}

std::string open_url_browser_program() {
  // BROWSER may list several programs separated by ':'; the first is taken,
  // as a program name (a "%s" form would need a shell, which is not used).
  const char *b = std::getenv("BROWSER");
  std::string program = b && b[0] ? std::string(b).substr(0, std::string(b).find(':')) : "";
  if (program.empty() || program.find("%s") != std::string::npos) program = "xdg-open";
  return program;
}

bool open_url_with(const char *program, const char *url) {
  if (!open_url_acceptable(url)) return false;
  char *argv[] = {const_cast<char *>(program), const_cast<char *>(url), nullptr};
  pid_t pid = -1;
  int r = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  bool started = r == 0;
  if (started) {
    // xdg-open hands the page to the desktop and ends; a failure there shows
    // as its exit status. A program that keeps running (a browser named by
    // BROWSER) is waited for elsewhere, so it never lingers as a zombie.
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 50 && done == 0; i++) {
      done = waitpid(pid, &status, WNOHANG);
      if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (done == pid) {
      started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else if (done == 0) {
      std::thread([pid] {
        int st = 0;
        waitpid(pid, &st, 0);
      }).detach();
    }
  }
  if (!started) std::fprintf(stderr, "rnet_account: could not launch a browser; visit:\n  %s\n", url);
  return started;
}

extern "C" bool rnet_open_url(const char *url) {
  return open_url_with(open_url_browser_program().c_str(), url);
}

/*
 * Makes this program the user's handler for the join links of the current application id.
 * dc_register_launch finds the program's own path and the applications folder, writes a desktop
 * entry there under a temporary name, renames it into place, and then has xdg-mime make it the
 * default for the link scheme. Each step depends on the one before it, and a failure is logged and
 * ends the work with false.
 */
#include "dc_register.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dc_pump.h"

extern char **environ;

namespace {

// Returns false so that a caller can log, fill in the reason and leave in one statement.
bool fail(std::string *why, std::string text) {
  std::fprintf(stderr, "discord: %s\n", text.c_str());
  if (why) *why = std::move(text);
  return false;
}

std::string own_path() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink adds no terminator, so the length has to come from its result.
  return std::string(buf, static_cast<size_t>(n));
}

// A desktop entry's Exec argument: quoted, with the quoting's and the
// string value's escapes, and field codes' '%' doubled.
std::string exec_quoted(const std::string &path) {
  // Two layers are undone by the reader, first the string value's and then the quoting's. A path
  // /opt/a$b becomes "/opt/a\\$b", which reads as \$ after the first layer and $ after the second;
  // one backslash therefore needs four.
  std::string q = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$') {
      q += "\\\\";
      q += c;
    } else if (c == '\\') {
      q += "\\\\\\\\";
    } else if (c == '%') {
      q += "%%";
    } else {
      q += c;
    }
  }
  return q + "\"";
}

bool make_dirs(const std::string &path) {
  // Creates each prefix in turn, for /home/u/x first /home, then /home/u, then the whole path.
  // Starting at 1 avoids an empty name for the leading slash.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string find_on_path(const char *name) {
  const char *path = std::getenv("PATH");
  if (!path) return {};
  std::string all = path;
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string dir = all.substr(at, end - at);
    // Empty and relative entries would depend on the current folder, so they are passed over.
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + name;
      if (::access(full.c_str(), X_OK) == 0) return full;
    }
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string dc_desktop_file_name() { return std::string("tindral-discord-") + dc_app_id() + ".desktop"; }

bool dc_register_launch(std::string *why) {
  const std::string id = dc_app_id();
  if (id.empty()) return fail(why, "no application id; join links are not registered");
  std::string exe = own_path();
  if (exe.empty() || exe[0] != '/') return fail(why, "cannot find this program's path");
  // A line break in the path would end the Exec line and start another key.
  for (char c : exe)
    if (static_cast<unsigned char>(c) < 0x20) return fail(why, "this program's path cannot go into a desktop entry");

  std::string data_home;
  const char *xdg = std::getenv("XDG_DATA_HOME");
  const char *home = std::getenv("HOME");
  if (xdg && xdg[0] == '/') {
    data_home = xdg;
  } else if (home && home[0] == '/') {
    data_home = std::string(home) + "/.local/share";
  } else {
    return fail(why, "no home folder for the join-link entry");
  }
  const std::string dir = data_home + "/applications";
  if (!make_dirs(dir)) return fail(why, "cannot create " + dir + ": " + std::strerror(errno));

  const std::string scheme = "x-scheme-handler/discord-" + id;
  std::string text = "[Desktop Entry]\nType=Application\nName=Tindral Recomp\nComment=URL:Run game " + id +
                     " protocol\nExec=" + exec_quoted(exe) + "\nNoDisplay=true\nTerminal=false\nMimeType=" + scheme +
                     ";\nCategories=Game;\n";
  const std::string file = dir + "/" + dc_desktop_file_name();
  // The process id keeps two running copies from writing the same temporary file, and staying in
  // the same folder lets the rename replace the entry in one step.
  const std::string tmp = file + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return fail(why, "cannot write " + tmp + ": " + std::strerror(errno));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // The call stands before "&& ok" so that it runs even after a failed write; the close below must
  // likewise happen every time to release the descriptor.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), file.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return fail(why, "cannot write " + file);
  }

  std::string tool = find_on_path("xdg-mime");
  if (tool.empty()) return true;  // the entry alone serves desktops that read MimeType
  std::string name = dc_desktop_file_name();
  // xdg-mime takes the entry's file name, not its path. No shell is involved, so the arguments
  // need no quoting.
  char *argv[] = {const_cast<char *>("xdg-mime"), const_cast<char *>("default"), name.data(),
                  const_cast<char *>(scheme.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0)
    return fail(why, "cannot start xdg-mime");
  int status = 0;
  // A signal can interrupt the wait, and the child must still be collected.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(why, "xdg-mime did not register " + scheme);
  return true;
}

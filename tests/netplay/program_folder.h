// The desktop program as the match tests run it: from a folder of the test's
// own, on loopback ports the kernel hands out. The program keeps keybinds.ini,
// the LAN room file and its network settings beside itself, so programs run
// from the build folder would share those files with every other test that
// starts the program there; and ports picked from the process id can meet
// another test's. With both kept apart these tests run side by side.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// TINDRAL_PROGRAM linked (or, across file systems, copied) into `folder`;
// the path to start. Programs of one test share it, as two copies of the game
// installed in one folder would.
inline std::filesystem::path ProgramIn(const std::filesystem::path &folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path exe = folder / fs::path(TINDRAL_PROGRAM).filename();
  std::error_code ec;
  fs::remove(exe, ec);
  fs::create_hard_link(TINDRAL_PROGRAM, exe, ec);
  if (ec) fs::copy_file(TINDRAL_PROGRAM, exe, fs::copy_options::overwrite_existing);
  return exe;
}

// `n` distinct UDP ports free on every address at the time of the call: all
// bound at once to port 0 so the kernel cannot hand one out twice, then let go
// for the programs to bind.
inline std::vector<int> FreeUdpPorts(int n) {
  std::vector<int> fds, ports;
  for (int i = 0; i < n; i++) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
      if (fd >= 0) close(fd);
      break;
    }
    fds.push_back(fd);
    ports.push_back(ntohs(a.sin_port));
  }
  for (int fd : fds) close(fd);
  return ports;
}

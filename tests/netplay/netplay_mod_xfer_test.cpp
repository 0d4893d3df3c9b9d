// Two processes against the lobby test service, each with the real mod
// runtime on a mods folder of its own: the host turns a package on after the
// guest sat down, the guest downloads it from the host over ICE on loopback,
// and the guest's folder then holds the host's files byte for byte.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lobby_service_process.h"
#include "tests/support/hang_bound.h"

extern char **environ;

#ifdef TINDRAL_MOD_XFER_PEER
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const fs::path &p, const std::string &text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Starts a program in its own working folder (it keeps its config.ini and
// lock files there), its output in `out` and `out`.err.
pid_t Spawn(const std::vector<std::string> &args, const fs::path &cwd, const fs::path &out) {
  fs::create_directories(cwd);
  std::vector<std::string> argv = args;
  std::vector<char *> av;
  for (auto &a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string err = out.string() + ".err";
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string Manifest() {
  return "format_version = 1\nid = \"demo.pack\"\nversion = \"1.0.0\"\nname = \"Demo\"\n\n[[target]]\n"
         "game_id = \"tindral\"\nrom_sha256 = \"" + std::string(64, 'a') +
         "\"\n\n[[feature]]\nid = \"main\"\nname = \"Main\"\n";
}

TEST(ModDownload, AGuestDownloadsTheHostsPackageBetweenTwoProcesses) {
  char tmpl[] = "/tmp/tnd-modxfer-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  // The host holds demo.pack 1.0.0, installed but off; the guest holds nothing.
  std::string level(300000, '\0');
  for (size_t i = 0; i < level.size(); i++) level[i] = char((i * 131 + (i >> 9)) & 0xFF);
  Write(dir / "host/packages/demo.pack/1.0.0/manifest.toml", Manifest());
  Write(dir / "host/packages/demo.pack/1.0.0/data/level.bin", level);
  Write(dir / "host/state.toml",
        "format_version = 1\n\n[[package]]\nid = \"demo.pack\"\nversion = \"1.0.0\"\n\n[[feature]]\n"
        "package_id = \"demo.pack\"\nid = \"main\"\nenabled = false\n");
  fs::create_directories(dir / "guest");

  LobbyServiceProcess service;
  // The service outlives both players' bounds (its own minute ended a download
  // still running on a busy machine); the test stops it at its end.
  ASSERT_TRUE(service.start({"--lifetime", "400"}));
  const std::string url = "ws://127.0.0.1:" + std::to_string(service.port()) + "/";
  // The seconds given to each only bound a hang: the host serves until it is
  // stopped, the guest ends when its download has.
  const pid_t host =
      Spawn({TINDRAL_MOD_XFER_PEER, "host", url, (dir / "host").string(), "300"}, dir / "host.run", dir / "host.out");
  ASSERT_GT(host, 0);
  // The guest lists the rooms once the host's is in the lobby.
  bool room = false;
  const HangBound listed("the host program's room in the lobby");
  while (!room && listed.waiting()) {
    room = Slurp(dir / "host.out").find("ROOM\n") != std::string::npos;
    if (!room) usleep(10000);
  }
  if (!room) kill(host, SIGTERM);
  ASSERT_TRUE(room) << listed.message() << "\n" << Slurp(dir / "host.out") << Slurp(dir / "host.out.err");
  const pid_t guest =
      Spawn({TINDRAL_MOD_XFER_PEER, "guest", url, (dir / "guest").string(), "120"}, dir / "guest.run", dir / "guest.out");
  ASSERT_GT(guest, 0);
  const int guest_rc = Wait(guest);
  kill(host, SIGTERM);
  Wait(host);
  const std::string out = Slurp(dir / "guest.out"), err = Slurp(dir / "guest.out.err");
  EXPECT_EQ(guest_rc, 0) << out << err << Slurp(dir / "host.out.err");
  EXPECT_NE(out.find("MISSING 1"), std::string::npos) << out;
  EXPECT_NE(out.find("INSTALLED demo.pack@1.0.0"), std::string::npos) << out << err;
  EXPECT_NE(err.find("rnet_lobby: installed demo.pack@1.0.0 from the host"), std::string::npos) << err;
  EXPECT_EQ(Slurp(dir / "guest/packages/demo.pack/1.0.0/data/level.bin"), level);
  EXPECT_EQ(Slurp(dir / "guest/packages/demo.pack/1.0.0/manifest.toml"), Manifest());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
#endif

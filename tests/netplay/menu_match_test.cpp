// The synced save and load menu between desktop programs on 127.0.0.1,
// headless, driven by the netplay-menu self-test: two programs (bind and
// peer swapped by the environment) and three (the host serving both guests
// from one UDP hub). Every seat holds on the same tick, a forced divergence
// on one guest is repaired by the host's state and slot copies sent to that
// guest only, and the quick save and load commit with a hard resync and the
// cooldown.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/netplay/match_program.h"
#include "tests/netplay/program_folder.h"

#if defined(TINDRAL_PROGRAM) && defined(TINDRAL_TWO_PADS)
namespace {

namespace fs = std::filesystem;

int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Every "hold at tick N" of a log, in order.
std::vector<std::string> Holds(const std::string &out) {
  std::vector<std::string> ticks;
  static const std::regex re("menu serial=\\d+ hold at tick (\\d+)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) ticks.push_back((*it)[1]);
  return ticks;
}

std::string Digest(const std::string &out) {
  const size_t at = out.find("snes_netplay: final digest ");
  return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

struct Seat {
  std::string out;
  int status = -1;
};

class MenuPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("np_menu_" + std::to_string(getpid()));
    fs::remove_all(root_);
    program_ = ProgramIn(root_ / "program");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path Dir(int seat) { return root_ / ("seat" + std::to_string(seat)); }

  // One match of `seats` programs; extra[i] is seat i's own environment.
  std::vector<Seat> Match(int seats, int frames, const std::vector<std::string> &common_extra,
                          const std::vector<std::vector<std::string>> &extra) {
    const std::vector<int> ports = FreeUdpPorts(seats);
    EXPECT_EQ(int(ports.size()), seats);
    if (int(ports.size()) != seats) return std::vector<Seat>(seats);
    auto ep = [&](int i) { return "127.0.0.1:" + std::to_string(ports[i]); };
    std::vector<std::string> common = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                       "QUILLON_RUN_FRAMES=" + std::to_string(frames), "SNES_NETPLAY=1",
                                       "SNES_NET_SLOTS=" + std::to_string(seats),
                                       // A loaded machine can stall a program for longer than 1.5 s.
                                       "SNES_NET_DISCONNECT_TIMEOUT_MS=10000", "SNES_NET_MENU_SELFTEST=1",
                                       "SNES_NET_MENU_SELFTEST_HOLD_MS=300", "SNES_NET_MENU_SELFTEST_SHOTS=shots"};
    common.insert(common.end(), common_extra.begin(), common_extra.end());
    std::vector<pid_t> pids;
    for (int i = 0; i < seats; i++) {
      fs::create_directories(Dir(i) / "shots");
      fs::copy_file(TINDRAL_TWO_PADS, Dir(i) / "rom.sfc", fs::copy_options::overwrite_existing);
      std::vector<std::string> env = common;
      env.push_back("SNES_NET_SLOT=" + std::to_string(i));
      env.push_back("SNES_NET_BIND=" + ep(i));
      if (seats == 2) env.push_back("SNES_NET_PEER=" + ep(1 - i));
      else if (i == 0) env.push_back("SNES_NET_LAN_HUB=1");
      else env.push_back("SNES_NET_PEER=" + ep(0));
      if (i < int(extra.size())) env.insert(env.end(), extra[i].begin(), extra[i].end());
      pids.push_back(SpawnMatchProgram(program_, Dir(i), env));
      EXPECT_GT(pids.back(), 0);
    }
    std::vector<Seat> out(seats);
    for (int i = 0; i < seats; i++) {
      out[i].status = WaitProgram(pids[i]);
      out[i].out = SlurpFile(Dir(i) / "out.txt");
    }
    return out;
  }

  std::string HostSlot(int slot) { return SlurpFile(Dir(0) / "saves" / ("save" + std::to_string(slot) + ".sav")); }
  std::string GuestSlot(int seat, int slot) {
    return SlurpFile(Dir(seat) / "saves" / "netplay" / ("save" + std::to_string(slot) + ".sav"));
  }
  fs::path root_, program_;
};

// The self-test's order on the host: open, save, close, open, load, close,
// open, cancel, done; every hold on the same tick on both seats, the states
// equal at each, and the slot written alike on both.
TEST_F(MenuPrograms, TwoProgramsHoldOnTheAgreedTickAndSaveAndLoadAlike) {
  auto s = Match(2, 600, {}, {});
  ASSERT_EQ(s[0].status, 0) << s[0].out;
  ASSERT_EQ(s[1].status, 0) << s[1].out;
  const std::string &host = s[0].out, &guest = s[1].out;
  const size_t save = host.find("[netplay_menu_test] action=save"), load = host.find("[netplay_menu_test] action=load"),
               cancel = host.find("[netplay_menu_test] action=cancel"), done = host.find("[netplay_menu_test] done");
  ASSERT_NE(save, std::string::npos) << host;
  ASSERT_NE(load, std::string::npos) << host;
  ASSERT_NE(cancel, std::string::npos) << host;
  ASSERT_NE(done, std::string::npos) << host;
  EXPECT_LT(save, load);
  EXPECT_LT(load, cancel);
  EXPECT_LT(cancel, done);
  EXPECT_NE(guest.find("[netplay_menu_test] guest actions refused"), std::string::npos) << guest;
  EXPECT_EQ(Count(guest, "[netplay_menu_test] guest mirror open"), 3) << guest;
  // Three menus, each held on one tick that both seats name.
  const auto hh = Holds(host), gh = Holds(guest);
  ASSERT_EQ(hh.size(), 3u) << host;
  EXPECT_EQ(hh, gh) << guest;
  EXPECT_EQ(Count(host, " peers match"), 3 + 2) << host;  // three state checks, the save and the load slot checks
  EXPECT_EQ(Count(host, "MISMATCH"), 0) << host;
  EXPECT_EQ(Count(guest, "host=") - Count(guest, "MISMATCH"), 3) << guest;
  EXPECT_NE(guest.find("menu save slot=11 written locally"), std::string::npos) << guest;
  EXPECT_NE(guest.find("menu load slot=11 applied"), std::string::npos) << guest;
  // The load changed the state: resumed under a new epoch; the other two kept theirs.
  EXPECT_EQ(Count(host, "epoch=new"), 1) << host;
  EXPECT_EQ(Count(host, "epoch=kept"), 2) << host;
  EXPECT_EQ(Count(guest, "epoch=new"), 1) << guest;
  const std::string slot = HostSlot(11);
  ASSERT_GT(slot.size(), 1000u);
  EXPECT_EQ(slot, GuestSlot(1, 11));
  EXPECT_EQ(SlurpFile(Dir(1) / "saves" / "save11.sav"), "");  // the guest's own folder is left alone
  // Each seat's slot keeps the picture it was saved from as its thumbnail.
  EXPECT_TRUE(fs::exists(Dir(0) / "saves" / "save11.sav.thumb"));
  EXPECT_TRUE(fs::exists(Dir(1) / "saves" / "netplay" / "save11.sav.thumb"));
  ASSERT_FALSE(Digest(host).empty()) << host;
  EXPECT_EQ(Digest(host), Digest(guest));
  // Menu pictures: the host's before the save and the load, the guest's mirror with the slot chosen.
  EXPECT_GT(fs::file_size(Dir(0) / "shots" / "menu-host-1.bmp"), 512u * 448u * 4u);
  EXPECT_TRUE(fs::exists(Dir(0) / "shots" / "menu-host-4.bmp"));
  EXPECT_TRUE(fs::exists(Dir(1) / "shots" / "menu-guest-1.bmp"));
  const std::string bmp = SlurpFile(Dir(0) / "shots" / "menu-host-1.bmp");
  ASSERT_GE(bmp.size(), 54u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
}

// The guest's forced divergences: its state before the state check (the
// host's paused state is pushed to it), its written slot (the host's copy
// replaces it) and its slot file before the load check (the host's copy is
// sent, then loaded everywhere). The match ends with equal states.
TEST_F(MenuPrograms, AForcedDivergenceIsRepairedByTheHostsCopies) {
  auto s = Match(2, 600, {}, {{}, {"SNES_NET_MENU_FORCE_MISMATCH=1"}});
  ASSERT_EQ(s[0].status, 0) << s[0].out;
  ASSERT_EQ(s[1].status, 0) << s[1].out;
  const std::string &host = s[0].out, &guest = s[1].out;
  EXPECT_NE(guest.find("menu FORCED state divergence (validation knob)"), std::string::npos) << guest;
  EXPECT_NE(guest.find("MISMATCH - waiting for host state"), std::string::npos) << guest;
  EXPECT_NE(host.find("peers MISMATCH - sending host state"), std::string::npos) << host;
  EXPECT_NE(host.find("menu state sent; every peer paused on host state"), std::string::npos) << host;
  EXPECT_NE(guest.find("menu applied host state at tick " + Holds(host).at(0)), std::string::npos) << guest;
  EXPECT_NE(guest.find("menu FORCED save divergence (validation knob)"), std::string::npos) << guest;
  EXPECT_NE(host.find("menu save slot=11 verify peers MISMATCH - sending host slot"), std::string::npos) << host;
  EXPECT_NE(guest.find("menu save slot=11 replaced by host copy"), std::string::npos) << guest;
  EXPECT_NE(guest.find("menu FORCED empty slot=11 (validation knob)"), std::string::npos) << guest;
  EXPECT_NE(host.find("menu load slot=11 verify peers MISMATCH - sending host slot"), std::string::npos) << host;
  EXPECT_NE(guest.find("menu load slot=11 received host copy"), std::string::npos) << guest;
  EXPECT_NE(host.find("menu load slot=11 applied on every peer"), std::string::npos) << host;
  EXPECT_EQ(Count(host, "menu sync failed"), 0) << host;
  EXPECT_NE(host.find("[netplay_menu_test] done"), std::string::npos) << host;
  EXPECT_EQ(HostSlot(11), GuestSlot(1, 11));
  ASSERT_FALSE(Digest(host).empty()) << host;
  EXPECT_EQ(Digest(host), Digest(guest));
}

// The same repair under rollback netcode: the engine holds on the tick and
// restarts from the replaced state, and both seats end equal.
TEST_F(MenuPrograms, UnderRollbackTheHoldAndTheRepairWorkAlike) {
  auto s = Match(2, 600, {"SNES_NET_MODE=rollback"}, {{}, {"SNES_NET_MENU_FORCE_MISMATCH=1"}});
  ASSERT_EQ(s[0].status, 0) << s[0].out;
  ASSERT_EQ(s[1].status, 0) << s[1].out;
  const std::string &host = s[0].out, &guest = s[1].out;
  EXPECT_NE(host.find("rollback engine drives this match"), std::string::npos) << host;
  EXPECT_EQ(Holds(host).size(), 3u) << host;
  EXPECT_EQ(Holds(host), Holds(guest)) << guest;
  EXPECT_NE(guest.find("menu applied host state"), std::string::npos) << guest;
  EXPECT_NE(guest.find("menu load slot=11 received host copy"), std::string::npos) << guest;
  EXPECT_NE(host.find("[netplay_menu_test] done"), std::string::npos) << host;
  EXPECT_EQ(Count(host, "menu sync failed"), 0) << host;
  EXPECT_EQ(Count(host + guest, " FORK "), 0);
  ASSERT_FALSE(Digest(host).empty()) << host;
  EXPECT_EQ(Digest(host), Digest(guest));
}

// Three programs: the host holds both guests on one tick; only the guest
// whose state and slots were made to differ is sent the host's copies.
TEST_F(MenuPrograms, ThreeProgramsSendTheHostsCopiesOnlyToTheSeatThatDiffers) {
  auto s = Match(3, 600, {}, {{}, {}, {"SNES_NET_MENU_FORCE_MISMATCH=1"}});
  for (const Seat &seat : s) ASSERT_EQ(seat.status, 0) << seat.out;
  const std::string &host = s[0].out, &steady = s[1].out, &forced = s[2].out;
  EXPECT_NE(host.find("started transport=lan slot=0"), std::string::npos) << host;
  const auto hh = Holds(host);
  ASSERT_EQ(hh.size(), 3u) << host;
  EXPECT_EQ(Holds(steady), hh) << steady;
  EXPECT_EQ(Holds(forced), hh) << forced;
  EXPECT_NE(host.find("peers MISMATCH - sending host state"), std::string::npos) << host;
  EXPECT_NE(forced.find("menu applied host state"), std::string::npos) << forced;
  EXPECT_NE(forced.find("menu save slot=11 replaced by host copy"), std::string::npos) << forced;
  EXPECT_NE(forced.find("menu load slot=11 received host copy"), std::string::npos) << forced;
  // The seat that agreed all along verified, was sent nothing and wrote nothing from the host.
  EXPECT_EQ(Count(steady, "MISMATCH"), 0) << steady;
  EXPECT_EQ(Count(steady, "menu applied host state"), 0) << steady;
  EXPECT_EQ(Count(steady, "by host copy"), 0) << steady;
  EXPECT_EQ(Count(steady, "received host copy"), 0) << steady;
  EXPECT_EQ(Count(steady, "wrote synced save"), 0) << steady;
  EXPECT_NE(steady.find("menu save slot=11 verify match"), std::string::npos) << steady;
  EXPECT_NE(steady.find("menu load slot=11 verify match"), std::string::npos) << steady;
  EXPECT_EQ(HostSlot(11), GuestSlot(1, 11));
  EXPECT_EQ(HostSlot(11), GuestSlot(2, 11));
  ASSERT_FALSE(Digest(host).empty()) << host;
  EXPECT_EQ(Digest(host), Digest(steady));
  EXPECT_EQ(Digest(host), Digest(forced));
}

// After the menu: a quick save reaches the guest in the background, a quick
// load of it skips the transfer, a second load at once is refused by the
// cooldown, and a slot only the host holds is sent before the mutual ready;
// each load commits with a hard resync on both seats.
TEST_F(MenuPrograms, QuickLoadCommitsWithAHardResyncAndTheCooldown) {
  auto s = Match(2, 900, {"SNES_NET_MENU_SELFTEST_QUICK=1"}, {});
  ASSERT_EQ(s[0].status, 0) << s[0].out;
  ASSERT_EQ(s[1].status, 0) << s[1].out;
  const std::string &host = s[0].out, &guest = s[1].out;
  EXPECT_NE(host.find("snes_netplay: host saved; async sync slot=3 ("), std::string::npos) << host;
  EXPECT_NE(guest.find("snes_netplay: wrote synced save saves/netplay/save3.sav"), std::string::npos) << guest;
  EXPECT_NE(host.find("host load slot=3 — hashes match, skip transfer"), std::string::npos) << host;
  EXPECT_NE(guest.find("guest load slot=3 — hashes match, applied (skip transfer)"), std::string::npos) << guest;
  const size_t committed = host.find("[netplay_menu_test] quick load committed");
  ASSERT_NE(committed, std::string::npos) << host;
  EXPECT_NE(host.find("snes_netplay: load cooldown", committed), std::string::npos) << host;
  EXPECT_NE(host.find("host load slot=4 — transferring "), std::string::npos) << host;
  EXPECT_NE(guest.find("guest load slot=4 — hash miss, waiting transfer"), std::string::npos) << guest;
  EXPECT_NE(guest.find("applied synced load slot=4 ("), std::string::npos) << guest;
  EXPECT_NE(host.find("[netplay_menu_test] quick done"), std::string::npos) << host;
  EXPECT_EQ(Count(host, "load sync committed (hard_resync)"), 2) << host;
  EXPECT_EQ(Count(guest, "load sync committed (hard_resync)"), 2) << guest;
  EXPECT_EQ(HostSlot(3), GuestSlot(1, 3));
  EXPECT_EQ(HostSlot(4), GuestSlot(1, 4));
}

}  // namespace
#endif

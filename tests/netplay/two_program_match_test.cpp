// Two desktop programs play one match on 127.0.0.1, bind and peer swapped
// by the environment, headless, under the link simulator: every tick's
// published inputs are the same on both sides and the final state digests
// agree. A second run with the same test input ends in the same state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "lobby_service_process.h"
#include "tests/netplay/match_program.h"
#include "tests/netplay/program_folder.h"
#include "tests/support/hang_bound.h"

#if defined(TINDRAL_PROGRAM) && defined(TINDRAL_TWO_PADS) && defined(TINDRAL_TONE_PAD)
namespace {

namespace fs = std::filesystem;

// How long a program of a room's match may take to meet the other in the room
// before it gives up: a hang bound only (both programs start at once, and a
// starved or sanitized start takes a small part of this).
const std::string kAutoRoomBound = "SNES_NET_AUTO_TIMEOUT_MS=120000";

// The published rows below the frame limit, and the digest line.
struct Side {
  std::vector<std::string> rows;
  std::string digest;
  std::string out;
  int status = -1;
};

Side Read(const fs::path &dir, int frames, int status) {
  Side s;
  s.status = status;
  s.out = SlurpFile(dir / "out.txt");
  std::istringstream in(SlurpFile(dir / "pub.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("digest ", 0) == 0) s.digest = line;
    else if (int(s.rows.size()) < frames) s.rows.push_back(line);
  }
  return s;
}

class TwoPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("np_match_" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char *d : {"host", "guest"}) {
      fs::create_directories(root_ / d);
      fs::copy_file(TINDRAL_TWO_PADS, root_ / d / "rom.sfc");
    }
    program_ = ProgramIn(root_ / "program");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A program of the test's that never ends is ended with its stacks in its
  // output once the test's bound runs out (shorter than ctest's own).
  int Wait(pid_t pid, const fs::path &dir) const { return WaitProgramWithin(pid, dir / "out.txt", bound_); }
  const HangBound &bound() const { return bound_; }

  // One match of `frames` frames on two free ports.
  void Match(int frames, const std::vector<std::string> &extra, Side *host, Side *guest) {
    const std::vector<int> ports = FreeUdpPorts(2);
    ASSERT_EQ(ports.size(), 2u);
    const std::string a = "127.0.0.1:" + std::to_string(ports[0]), b = "127.0.0.1:" + std::to_string(ports[1]);
    std::vector<std::string> common = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                       "QUILLON_RUN_FRAMES=" + std::to_string(frames), "SNES_NETPLAY=1",
                                       "SNES_NET_PUBLISH_LOG=pub.txt",
                                       // A loaded machine can stall a program for longer than 1.5 s.
                                       "SNES_NET_DISCONNECT_TIMEOUT_MS=10000"};
    // A test's own switch replaces the common one of the same name.
    for (const std::string &e : extra)
      std::erase_if(common, [&](const std::string &c) { return c.substr(0, c.find('=')) == e.substr(0, e.find('=')); });
    common.insert(common.end(), extra.begin(), extra.end());
    std::vector<std::string> he = common, ge = common;
    he.insert(he.end(), {"SNES_NET_SLOT=0", "SNES_NET_BIND=" + a, "SNES_NET_PEER=" + b, "QUILLON_NET_TEST_INPUT=11"});
    ge.insert(ge.end(), {"SNES_NET_SLOT=1", "SNES_NET_BIND=" + b, "SNES_NET_PEER=" + a, "QUILLON_NET_TEST_INPUT=22"});
    pid_t h = SpawnMatchProgram(program_, root_ / "host", he);
    pid_t g = SpawnMatchProgram(program_, root_ / "guest", ge);
    ASSERT_GT(h, 0);
    ASSERT_GT(g, 0);
    const int hs = Wait(h, root_ / "host"), gs = Wait(g, root_ / "guest");
    *host = Read(root_ / "host", frames, hs);
    *guest = Read(root_ / "guest", frames, gs);
  }
  fs::path root_, program_;
  HangBound bound_{"the test's programs"};
};

void WriteBytes(const fs::path &p, const std::string &bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// 2 KiB of battery RAM: the program's running word starts from it.
std::string Sram(int salt) {
  std::string s(2048, 0);
  for (int i = 0; i < 2048; i++) s[i] = char(i * 37 + salt);
  return s;
}

TEST_F(TwoPrograms, ADelayMatchUnderTheLinkSimulatorAgreesOnEveryTickAndTheState) {
  // The host's battery RAM differs from the guest's own, which it keeps.
  WriteBytes(root_ / "host" / "saves" / "save.srm", Sram(5));
  WriteBytes(root_ / "guest" / "saves" / "save.srm", Sram(9));
  Side host, guest;
  Match(3600, {"RNET_SIM_LATENCY_MS=60", "RNET_SIM_JITTER_MS=10", "RNET_SIM_LOSS_PCT=2"}, &host, &guest);
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(guest.status, 0) << guest.out;
  EXPECT_NE(host.out.find("LINK SIMULATOR ENGAGED"), std::string::npos) << host.out;
  EXPECT_NE(host.out.find("host_authority=1"), std::string::npos) << host.out;  // the game's default
  EXPECT_NE(guest.out.find("exit: RUN_FRAMES reached after 3600 frames"), std::string::npos) << guest.out;
  ASSERT_EQ(host.rows.size(), 3600u);
  ASSERT_EQ(guest.rows.size(), 3600u);
  int differing = 0;
  for (size_t i = 0; i < host.rows.size(); i++) differing += host.rows[i] != guest.rows[i];
  EXPECT_EQ(differing, 0);
  // Both seats' inputs change over the match (the seeds differ).
  EXPECT_NE(host.rows[100], host.rows[3000]);
  ASSERT_FALSE(host.digest.empty()) << host.out;
  EXPECT_EQ(host.digest, guest.digest);
  EXPECT_NE(guest.out.find("guest restored personal save root"), std::string::npos) << guest.out;
  // The host's battery RAM reached the guest, which played with it in the netplay folder.
  EXPECT_NE(host.out.find("snes_netplay: syncing host SRAM (2048 bytes)"), std::string::npos) << host.out;
  EXPECT_NE(guest.out.find("snes_netplay: applied synced SRAM (2048 bytes)"), std::string::npos) << guest.out;
  const std::string netplay_copy = SlurpFile(root_ / "guest" / "saves" / "netplay" / "save.srm");
  ASSERT_EQ(netplay_copy.size(), 2048u);
  EXPECT_EQ(netplay_copy.substr(2, 2046), Sram(5).substr(2, 2046));  // the program rewrites its first word
  EXPECT_EQ(SlurpFile(root_ / "guest" / "saves" / "save.srm"), Sram(9));
}

// In lockstep (host authority off) each side's sample for a tick is taken
// at a fixed frame, so the seeded test input gives the same match over any
// link. Under host authority the host places the guest's input when it
// arrives, which depends on the link.
TEST_F(TwoPrograms, InLockstepTheSameTestInputReproducesTheSameMatchOverAnyLink) {
  Side h1, g1, h2, g2;
  Match(300, {"SNES_NET_HOST_AUTHORITY=0", "QUILLON_SCREENSHOT=shot.ppm", "QUILLON_SCREENSHOT_FRAME=250"}, &h1, &g1);
  // Both show the same picture of frame 250.
  const std::string shot = SlurpFile(root_ / "host" / "shot.ppm");
  EXPECT_GT(shot.size(), 256u * 224u * 3u);
  EXPECT_EQ(shot, SlurpFile(root_ / "guest" / "shot.ppm"));
  ASSERT_EQ(h1.status, 0) << h1.out;
  ASSERT_EQ(g1.status, 0) << g1.out;
  EXPECT_NE(h1.out.find("host_authority=0"), std::string::npos) << h1.out;
  // Both without battery RAM files: equal bytes, so nothing is sent.
  EXPECT_NE(h1.out.find("every guest holds the host's SRAM (2048 bytes) — not sent"), std::string::npos) << h1.out;
  EXPECT_NE(g1.out.find("battery RAM matches the host's (2048 bytes)"), std::string::npos) << g1.out;
  // The first match left its battery RAM behind; the second starts as the first did.
  fs::remove_all(root_ / "host" / "saves");
  fs::remove_all(root_ / "guest" / "saves");
  Match(300, {"SNES_NET_HOST_AUTHORITY=0", "RNET_SIM_LATENCY_MS=20", "RNET_SIM_LOSS_PCT=5"}, &h2, &g2);
  ASSERT_EQ(h2.status, 0) << h2.out;
  EXPECT_EQ(h1.rows, g1.rows);
  EXPECT_EQ(h1.rows, h2.rows);
  EXPECT_EQ(g1.rows, g2.rows);
  ASSERT_FALSE(h1.digest.empty());
  EXPECT_EQ(h1.digest, g1.digest);
  EXPECT_EQ(h1.digest, h2.digest);
  EXPECT_EQ(g2.digest, h2.digest);
}

// A pad word as the console takes it: a direction held together with its
// opposite (up and down, left and right: bits 6 and 7, 4 and 5) is released.
unsigned AsTheConsoleTakesIt(unsigned pad) {
  if ((pad & 0x030) == 0x030) pad &= ~0x030u;
  if ((pad & 0x0C0) == 0x0C0) pad &= ~0x0C0u;
  return pad;
}

// A rollback publish log repeats the ticks a correction replayed; the last
// line of a tick holds the inputs it was finally run with, each seat's pad as
// the console took it. A guess that differs from its owner's row only in
// opposite directions held together leaves the same state, and the peers'
// digests can agree past it before the row comes, so it is not replayed.
std::map<uint32_t, std::string> FinalRows(const fs::path &dir) {
  std::map<uint32_t, std::string> rows;
  std::istringstream in(SlurpFile(dir / "pub.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.rfind("digest ", 0) == 0) continue;
    std::istringstream words(line);
    uint32_t tick = 0;
    words >> tick;
    std::string pads;
    for (unsigned pad; words >> std::hex >> pad;) {
      char text[8];
      std::snprintf(text, sizeof text, " %03x", AsTheConsoleTakesIt(pad));
      pads += text;
    }
    rows[tick] = pads;
  }
  return rows;
}

int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Both peers run rollback with forced mispredicts under an 80 ms round trip
// with jitter and loss, at a delay of 2 (shorter than the one-way trip, so
// late inputs are guessed rather than waited for): corrections replay inside
// the frame, and both end on the same inputs for every tick and the same
// state, on the first try, also on a loaded machine. Which rule made a guess
// depends on the frame rate (a starved program's ticks outlast the trip, and
// its guesses come from the gap rules instead of the prediction at once), so
// only that guesses were made is checked.
TEST_F(TwoPrograms, ARollbackMatchWithForcedMispredictsConvergesUnderTheLinkSimulator) {
  Side host, guest;
  Match(3600,
        {"SNES_NET_MODE=rollback", "SNES_NET_DELAY=2", "SNES_RB_FORCE_MISPREDICT=50", "RNET_SIM_LATENCY_MS=40",
         "RNET_SIM_JITTER_MS=20", "RNET_SIM_LOSS_PCT=5", "SNES_NET_DIAG=1", "SNES_NET_DIAG_KEEP_STDERR=1"},
        &host, &guest);
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(guest.status, 0) << guest.out;
  for (const Side *s : {&host, &guest}) {
    EXPECT_NE(s->out.find("rollback engine drives this match"), std::string::npos) << s->out;
    EXPECT_NE(s->out.find("RB boot digest agreed"), std::string::npos) << s->out;
    EXPECT_EQ(s->out.find("did not settle"), std::string::npos) << s->out;
    EXPECT_EQ(s->out.find("falling back to delay-sync"), std::string::npos) << s->out;
    EXPECT_NE(s->out.find("final digest sim=3600 "), std::string::npos) << s->out;
    EXPECT_NE(s->out.find("rbe: invent sim="), std::string::npos) << s->out;
    EXPECT_EQ(s->out.find("RB correction LOST"), std::string::npos) << s->out;
  }
  // Corrections happened on both sides, and none forked. How many is up to
  // the timing: the scheduler cancels a forced row whose real input is
  // already in, and the other episodes come from guesses that depend on when
  // packets arrive. Loaded machines gave anything from 6 to 41 a side, and
  // every one of those matches converged; so the count only has to show that
  // corrections ran, not how many.
  EXPECT_GT(Count(host.out, "RESIM episode"), 0) << host.out;
  EXPECT_GT(Count(guest.out, "RESIM episode"), 0) << guest.out;
  EXPECT_EQ(Count(host.out + guest.out, " FORK "), 0);
  EXPECT_NE(host.out.find("desyncs=0"), std::string::npos) << host.out;
  EXPECT_NE(guest.out.find("desyncs=0"), std::string::npos) << guest.out;
  const auto hr = FinalRows(root_ / "host"), gr = FinalRows(root_ / "guest");
  ASSERT_GE(hr.size(), 3600u);
  int differing = 0;
  std::string where;  // the first ticks that differ, for reading a failure
  for (uint32_t t = 0; t < 3600; t++) {
    if (hr.count(t) && gr.count(t) && hr.at(t) == gr.at(t)) continue;
    if (differing++ < 4)
      where += std::to_string(t) + ": host" + (hr.count(t) ? hr.at(t) : " none") + " guest" +
               (gr.count(t) ? gr.at(t) : " none") + "\n";
  }
  EXPECT_EQ(differing, 0) << where << host.out << guest.out;
  ASSERT_FALSE(host.digest.empty()) << host.out;
  EXPECT_EQ(host.digest, guest.digest);
  // Each side's diagnostics file: a summary, then samples at 2 a second.
  for (const char *side : {"host", "guest"}) {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(root_ / side / "saves" / "netplay"))
      if (e.path().extension() == ".jsonl") files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << side;
    const std::string name = files[0].filename().string();
    EXPECT_NE(name.find(std::string("_") + side + "_slot" + (side[0] == 'h' ? "0" : "1") + ".jsonl"), std::string::npos)
        << name;
    std::istringstream in(SlurpFile(files[0]));
    std::string line;
    std::vector<nlohmann::json> lines;
    while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
    ASSERT_GT(lines.size(), 60u) << side;  // about a minute of play at 2 lines a second
    const auto &sum = lines[0];
    EXPECT_EQ(sum.at("type"), "summary");
    EXPECT_EQ(sum.at("match"), "direct_ip");
    EXPECT_EQ(sum.at("transport"), "lan");
    EXPECT_EQ(sum.at("ice_nat"), "lan");
    EXPECT_EQ(sum.at("is_host"), side[0] == 'h' ? 1 : 0);
    for (const char *k : {"t_ms", "lobby_server", "lobby_id", "slot", "session_id", "input_delay", "force_input_relay",
                          "bind", "peer", "turn_configured", "stun_host", "stun_port", "turn_host", "turn_port",
                          "ice_state", "ice_path", "ice_local", "ice_remote"})
      EXPECT_TRUE(sum.contains(k)) << k;
    uint32_t last_tick = 0, frames = 0;
    int64_t last_t = -1;
    for (size_t i = 1; i < lines.size(); i++) {
      const auto &l = lines[i];
      EXPECT_FALSE(l.contains("type"));
      for (const char *k : {"slot", "running", "sim_tick", "frames_finished", "delay", "stall", "remote_lead",
                            "peer_rx_age_ms", "desync", "pkts_rx", "frames", "presents", "frame_ms_avg",
                            "pump_gap_max_ms", "pump_dur_max_ms", "auth_buffer", "draw_skips_total"})
        ASSERT_TRUE(l.contains(k)) << k << " in " << l.dump();
      EXPECT_EQ(l.at("desync"), 0);
      const int64_t t = l.at("t_ms").get<int64_t>();
      if (last_t >= 0) {
        EXPECT_GE(t - last_t, 500 - 1);
      }
      last_t = t;
      last_tick = l.at("sim_tick").get<uint32_t>();
      frames += l.at("frames").get<uint32_t>();
    }
    EXPECT_GT(last_tick, 3000u);
    EXPECT_GT(frames, 3000u);
  }
}

// A disk driver recording's left channel from its first loud sample to its
// last (the silence of the device's cushion and of the device left open
// after the game's last frame left out): the root mean square of what
// carries the tone, and the silent stretches of 10 ms or more within it,
// which a player hears as the sound breaking up.
struct Loudness {
  double rms = 0;
  size_t frames = 0;      // sample frames that carry the tone
  size_t span = 0;        // sample frames from the first loud one to the last
  size_t gap_frames = 0;  // sample frames in silent stretches of 10 ms or more
  int gaps = 0;
  double gap_share() const { return span ? double(gap_frames) / double(span) : 1.0; }
};

// Recordings are made at 48 kHz (ToneFolder's settings).
constexpr size_t kGapFrames = 48000 / 100;  // 10 ms

// The level is the tone's own: silent stretches longer than a square wave's
// edge are left out of it, so a busy machine cannot lower it; those of 10 ms
// or more are counted as gaps.
Loudness MeasureRecording(const fs::path &file) {
  constexpr int kSilent = 1000;           // far under the tone's 14,112
  constexpr size_t kLongestEdge = 64;     // samples; an edge is a few
  const std::string raw = SlurpFile(file);
  const size_t frames = raw.size() / 4;
  std::vector<int16_t> left(frames);
  for (size_t i = 0; i < frames; i++) std::memcpy(&left[i], raw.data() + 4 * i, 2);
  Loudness l;
  double sum = 0;
  auto take = [&](size_t k) {
    sum += double(left[k]) * left[k];
    l.frames++;
  };
  size_t first = frames, last = 0;
  for (size_t i = 0; i < frames;) {
    if (std::abs(left[i]) >= kSilent) {
      first = std::min(first, i);
      last = i;
      take(i++);
      continue;
    }
    size_t j = i;
    while (j < frames && std::abs(left[j]) < kSilent) j++;
    const bool inside = i > 0 && j < frames;
    if (inside && j - i <= kLongestEdge)
      for (size_t k = i; k < j; k++) take(k);
    if (inside && first < frames && j - i >= kGapFrames) {
      l.gap_frames += j - i;
      l.gaps++;
    }
    i = j;
  }
  l.span = first < frames ? last - first + 1 : 0;
  l.rms = l.frames ? std::sqrt(sum / double(l.frames)) : 0;
  return l;
}

// The milliseconds of silence a seat's program puts down to its being behind
// its own schedule (its own ticks and corrections, or a machine that did not
// run it in time) rather than to waiting for its peers: from its line
// "sound silent W ms waiting for the peers, B ms behind its own schedule, S
// ms on schedule" at the match's end; -1 when it wrote none.
long SilentBehindMs(const std::string &out) {
  const std::string tag = "snes_netplay: sound silent ";
  const size_t at = out.find(tag);
  if (at == std::string::npos) return -1;
  unsigned waiting = 0, behind = 0, on_schedule = 0;
  if (std::sscanf(out.c_str() + at + tag.size(),
                  "%u ms waiting for the peers, %u ms behind its own schedule, %u ms on schedule", &waiting, &behind,
                  &on_schedule) != 3)
    return -1;
  return long(behind);
}

// The part of a seat's span the match's machine explains: every seat's
// silence behind its own schedule, since a seat that falls behind holds the
// others back as they wait for its inputs. A rollback seat replays ticks a
// solo run never does, so a sanitizer or a starved machine can keep it below
// real time, as no netcode fault does; the waits for the peers and the
// schedule itself must still keep the sound whole.
double MachineShare(const std::vector<std::string> &outs, const Loudness &seat) {
  double frames = 0;
  for (const std::string &out : outs) {
    const long ms = SilentBehindMs(out);
    EXPECT_GE(ms, 0) << out;
    if (ms > 0) frames += double(ms) * 48.0;  // recordings at 48 kHz
  }
  return seat.span ? frames / double(seat.span) : 0.0;
}

// The sample frames of a seat's span that the match's machine explains: a
// seat's program that fell behind its own schedule carries less of the tone
// in the run's time, as a starved solo run does, for no fault of the match.
double MachineFrames(double machine, const Loudness &seat) { return machine * double(seat.span); }

// A seat's sound breaks up no more than a program playing alone beside the
// match: under 3 % of the span in gaps, or the solo run's own share and 3 %
// more when the machine starves both; beyond that only by what the match's
// machine explains (MachineShare).
void ExpectNoMoreGapsThanAlone(const Loudness &seat, const Loudness &alone, double machine, const std::string &who) {
  char behind[32];
  std::snprintf(behind, sizeof behind, "%.1f %%", machine * 100);
  std::printf("%s: %.2f %% of the span in %d gaps (alone %.2f %%; the seats behind their own schedules %s)\n",
              who.c_str(), seat.gap_share() * 100, seat.gaps, alone.gap_share() * 100, behind);
  EXPECT_LE(seat.gap_share(), std::max(0.03, alone.gap_share() + 0.03) + machine)
      << who << ": " << seat.gaps << " gaps, " << seat.gap_frames << " of " << seat.span << " sample frames (alone "
      << alone.gaps << ", " << alone.gap_frames << " of " << alone.span << "; the seats behind their own schedules "
      << behind << ")";
}

// The measure itself, on recordings whose stretches are counted by hand: a
// second of tone, 20 ms of silence (960 frames, a gap), half a second of
// tone, 5 ms of silence (240 frames: under 10 ms, no gap), 9.98 ms (479, no
// gap), exactly 10 ms (480, a gap), a second of tone; the silence before the
// first and after the last loud sample is no gap. Span: 48,000 + 960 +
// 24,000 + 240 + 24,000 + 479 + 24,000 + 480 + 48,000 = 170,159 frames.
TEST(MatchSound, TheMeasureCountsSilencesOfTenMillisecondsOrMore) {
  const fs::path file = fs::path(::testing::TempDir()) / ("gaps_" + std::to_string(getpid()) + ".raw");
  std::string raw;
  auto put = [&](size_t n, int16_t v) {
    for (size_t i = 0; i < n; i++) {
      const int16_t s = int16_t(i % 16 < 8 ? v : -v);
      raw.append(reinterpret_cast<const char *>(&s), 2).append(reinterpret_cast<const char *>(&s), 2);
    }
  };
  put(4800, 0);
  put(48000, 14112);
  put(960, 0);
  put(24000, 14112);
  put(240, 0);
  put(24000, 14112);
  put(479, 0);
  put(24000, 14112);
  put(480, 0);
  put(48000, 14112);
  put(9600, 0);
  std::ofstream(file, std::ios::binary) << raw;
  const Loudness l = MeasureRecording(file);
  fs::remove(file);
  EXPECT_EQ(l.span, 170159u);
  EXPECT_EQ(l.gaps, 2);
  EXPECT_EQ(l.gap_frames, 960u + 480u);
  EXPECT_EQ(l.frames, 168000u);  // the silences are longer than an edge: out of the level
  EXPECT_DOUBLE_EQ(l.rms, 14112);
}

// The match plays its sound from the first frame: both seats' recordings of
// a ROM that loops a square wave carry it at the level a local run of the
// same ROM has. The wave's peak is 14,112 (the sample block's 14,336 at the
// envelope's 2,032/2,048, unity voice volume, main volume 127/128); a square
// wave's RMS is its peak, less what the interpolation rounds off its edges.
const std::vector<std::string> kDiskSound = {"SDL_AUDIODRIVER=disk", "SDL_AUDIO_DISK_OUTPUT_FILE=out.raw",
                                             "QUILLON_NO_FRAME_SKIP=1"};

// A folder with the looped square wave's ROM, its sound at 48 kHz.
void ToneFolder(const fs::path &dir) {
  fs::create_directories(dir);
  fs::copy_file(TINDRAL_TONE_PAD, dir / "rom.sfc", fs::copy_options::overwrite_existing);
  std::ofstream(dir / "config.ini") << kSeatRenderer << "[Sound]\nAudioFreq = 48000\n";
}

// A local run of the same ROM, no match, started beside a match so that both
// meet the same machine; the tone's level and its gaps once it ends.
pid_t StartLocalTone(const fs::path &program, const fs::path &dir, int frames) {
  ToneFolder(dir);
  std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                  "QUILLON_RUN_FRAMES=" + std::to_string(frames)};
  env.insert(env.end(), kDiskSound.begin(), kDiskSound.end());
  const pid_t l = SpawnMatchProgram(program, dir, env);
  EXPECT_GT(l, 0);
  return l;
}

Loudness LocalToneLevel(pid_t local_run, const fs::path &dir, const HangBound &bound) {
  EXPECT_EQ(WaitProgramWithin(local_run, dir / "out.txt", bound), 0) << SlurpFile(dir / "out.txt");
  const Loudness local = MeasureRecording(dir / "out.raw");
  EXPECT_GT(local.frames, 48000u) << SlurpFile(dir / "out.txt");
  EXPECT_LT(local.rms, 14112);
  EXPECT_GT(local.rms, 14112 * 0.85);
  return local;
}

// Both seats of a lockstep match on plain loopback, and of a rollback match
// at a delay of 3 over a link of 40 ms each way (where a late input is
// guessed rather than waited for), play the tone at the local run's level
// over all but half a second of their run, and break up no more than it.
TEST_F(TwoPrograms, BothSeatsOfAMatchPlayTheGamesSoundFromTheFirstFrame) {
  struct Case {
    const char *name;
    int frames;
    std::vector<std::string> env;
  } const cases[] = {
      {"lockstep", 180, {"SNES_NET_HOST_AUTHORITY=0"}},
      {"rollback", 300, {"SNES_NET_MODE=rollback", "SNES_NET_DELAY=3", "RNET_SIM_LATENCY_MS=40"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const char *d : {"host", "guest", "local"}) fs::remove_all(root_ / d);
    for (const char *d : {"host", "guest"}) ToneFolder(root_ / d);
    const pid_t local_run = StartLocalTone(program_, root_ / "local", c.frames);
    std::vector<std::string> extra = c.env;
    extra.insert(extra.end(), kDiskSound.begin(), kDiskSound.end());
    Side host, guest;
    Match(c.frames, extra, &host, &guest);
    const Loudness local = LocalToneLevel(local_run, root_ / "local", bound());
    ASSERT_EQ(host.status, 0) << host.out;
    ASSERT_EQ(guest.status, 0) << guest.out;
    for (const char *d : {"host", "guest"}) {
      const Loudness seat = MeasureRecording(root_ / d / "out.raw");
      const double machine = MachineShare({host.out, guest.out}, seat);
      EXPECT_GT(double(seat.frames), double(c.frames) * 800 - 24000 - MachineFrames(machine, seat))
          << d << "\n" << SlurpFile(root_ / d / "out.txt");
      EXPECT_NEAR(seat.rms, local.rms, local.rms * 0.05) << d;
      ExpectNoMoreGapsThanAlone(seat, local, machine, d);
    }
  }
}

// Three seats, the host the hub the guests reach it through: every seat's
// recording carries the tone at the local run's level from the first frame,
// and breaks up no more than it.
TEST_F(TwoPrograms, EverySeatOfAThreeSeatMatchPlaysTheGamesSound) {
  const pid_t local_run = StartLocalTone(program_, root_ / "local", 180);
  const std::vector<int> ports = FreeUdpPorts(3);
  ASSERT_EQ(ports.size(), 3u);
  auto ep = [&](int i) { return "127.0.0.1:" + std::to_string(ports[i]); };
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; i++) {
    const fs::path dir = root_ / ("seat" + std::to_string(i));
    ToneFolder(dir);
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "QUILLON_NO_LAUNCHER=1", "QUILLON_RUN_FRAMES=180",
                                    "SNES_NETPLAY=1", "SNES_NET_SLOTS=3", "SNES_NET_HOST_AUTHORITY=0",
                                    // A loaded machine can stall a program for longer than 1.5 s.
                                    "SNES_NET_DISCONNECT_TIMEOUT_MS=10000", "SNES_NET_SLOT=" + std::to_string(i),
                                    "SNES_NET_BIND=" + ep(i), i == 0 ? "SNES_NET_LAN_HUB=1" : "SNES_NET_PEER=" + ep(0)};
    env.insert(env.end(), kDiskSound.begin(), kDiskSound.end());
    pids.push_back(SpawnMatchProgram(program_, dir, env));
    ASSERT_GT(pids.back(), 0);
  }
  const Loudness local = LocalToneLevel(local_run, root_ / "local", bound());
  std::vector<std::string> outs;
  for (int i = 0; i < 3; i++) {
    const fs::path dir = root_ / ("seat" + std::to_string(i));
    ASSERT_EQ(Wait(pids[i], dir), 0) << SlurpFile(dir / "out.txt");
    outs.push_back(SlurpFile(dir / "out.txt"));
  }
  for (int i = 0; i < 3; i++) {
    const fs::path dir = root_ / ("seat" + std::to_string(i));
    const Loudness seat = MeasureRecording(dir / "out.raw");
    const double machine = MachineShare(outs, seat);
    // Three seconds of play: at least two and a half carry the tone.
    EXPECT_GT(double(seat.frames), 5.0 * 48000 / 2 - MachineFrames(machine, seat))
        << "seat " << i << "\n" << SlurpFile(dir / "out.txt");
    EXPECT_NEAR(seat.rms, local.rms, local.rms * 0.05) << "seat " << i;
    ExpectNoMoreGapsThanAlone(seat, local, machine, "seat " + std::to_string(i));
  }
}

// An input script steps with the match's ticks: the guest's script holds A
// for 27 ticks, and the published rows show A held on exactly 27 ticks,
// though the barrier samples a tick again whenever it waits for the 60 ms link.
TEST_F(TwoPrograms, AnInputScriptInAMatchHoldsItsButtonsForItsTicks) {
  std::ofstream(root_ / "guest" / "hold.txt") << "wait 100\npress a 27\n";
  const std::vector<int> ports = FreeUdpPorts(2);
  ASSERT_EQ(ports.size(), 2u);
  const std::string a = "127.0.0.1:" + std::to_string(ports[0]), b = "127.0.0.1:" + std::to_string(ports[1]);
  const std::vector<std::string> common = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                           "QUILLON_RUN_FRAMES=300", "SNES_NETPLAY=1", "SNES_NET_PUBLISH_LOG=pub.txt",
                                           "SNES_NET_DISCONNECT_TIMEOUT_MS=10000", "SNES_NET_HOST_AUTHORITY=0",
                                           "RNET_SIM_LATENCY_MS=30"};
  std::vector<std::string> he = common, ge = common;
  he.insert(he.end(), {"SNES_NET_SLOT=0", "SNES_NET_BIND=" + a, "SNES_NET_PEER=" + b});
  ge.insert(ge.end(), {"SNES_NET_SLOT=1", "SNES_NET_BIND=" + b, "SNES_NET_PEER=" + a});
  const pid_t h = SpawnMatchProgram(program_, root_ / "host", he);
  WriteSeatConfig(root_ / "guest");
  const pid_t g = SpawnProgramIn(root_ / "guest",
                                 {program_.string(), "--config", "config.ini", "--script", "hold.txt", "rom.sfc"}, ge,
                                 {"QUILLON_", "TND_", "SNES_", "RNET_"});
  ASSERT_GT(h, 0);
  ASSERT_GT(g, 0);
  const Side host = Read(root_ / "host", 300, Wait(h, root_ / "host"));
  const Side guest = Read(root_ / "guest", 300, Wait(g, root_ / "guest"));
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(guest.status, 0) << guest.out;
  ASSERT_EQ(host.rows.size(), 300u) << host.out;
  EXPECT_EQ(host.rows, guest.rows);
  // Each row is "tick p1 p2" in hexadecimal; the guest is the second pad.
  int held = 0, first = -1, last = -1;
  for (const std::string &row : guest.rows) {
    unsigned tick = 0, p1 = 0, p2 = 0;
    ASSERT_EQ(std::sscanf(row.c_str(), "%u %x %x", &tick, &p1, &p2), 3) << row;
    EXPECT_EQ(p1, 0u) << row;
    if (!p2) continue;
    held++;
    if (first < 0) first = int(tick);
    last = int(tick);
  }
  EXPECT_EQ(held, 27) << guest.out;
  EXPECT_EQ(last - first + 1, 27);
}

// A peer that ends its run says goodbye, and the other side says so rather
// than calling it silence.
TEST_F(TwoPrograms, APeerThatLeavesIsLoggedAsLeavingWithItsGoodbye) {
  const std::vector<int> ports = FreeUdpPorts(2);
  ASSERT_EQ(ports.size(), 2u);
  const std::string a = "127.0.0.1:" + std::to_string(ports[0]), b = "127.0.0.1:" + std::to_string(ports[1]);
  const std::vector<std::string> common = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                           "SNES_NETPLAY=1", "SNES_NET_DISCONNECT_TIMEOUT_MS=10000",
                                           "SNES_NET_HOST_AUTHORITY=0"};
  std::vector<std::string> he = common, ge = common;
  he.insert(he.end(), {"QUILLON_RUN_FRAMES=120", "SNES_NET_SLOT=0", "SNES_NET_BIND=" + a, "SNES_NET_PEER=" + b});
  ge.insert(ge.end(), {"QUILLON_RUN_FRAMES=100000", "SNES_NET_SLOT=1", "SNES_NET_BIND=" + b, "SNES_NET_PEER=" + a});
  const pid_t h = SpawnMatchProgram(program_, root_ / "host", he);
  const pid_t g = SpawnMatchProgram(program_, root_ / "guest", ge);
  ASSERT_GT(h, 0);
  ASSERT_GT(g, 0);
  EXPECT_EQ(Wait(h, root_ / "host"), 0);
  EXPECT_EQ(Wait(g, root_ / "guest"), 0);
  const std::string out = SlurpFile(root_ / "guest" / "out.txt");
  EXPECT_NE(out.find("snes_netplay: peer left the match (BYE) at sim="), std::string::npos) << out;
  EXPECT_NE(out.find("peer_disconnect_detail reason=received_bye"), std::string::npos) << out;
  EXPECT_EQ(out.find("silent for"), std::string::npos) << out;
  EXPECT_NE(out.find("leaving the match (peer_disconnect)"), std::string::npos) << out;
}

// SNES_NET_DIAG sends standard error into the netplay log file; the banner
// opens each match.
TEST_F(TwoPrograms, TheNetplayLogTakesStandardErrorWithTheMatchBanner) {
  Side host, guest;
  Match(120, {"SNES_NET_HOST_AUTHORITY=0", "SNES_NET_DIAG=1"}, &host, &guest);
  ASSERT_EQ(host.status, 0) << host.out;
  const std::string log = SlurpFile(root_ / "host" / "saves" / "netplay" / "netplay_log.txt");
  EXPECT_NE(log.find("===== netplay match: role=host slot=0 host_authority=0 session="), std::string::npos) << log;
  EXPECT_NE(log.find("snes_netplay: final digest sim=120"), std::string::npos) << log;
  EXPECT_NE(log.find("snes_netplay: diag writing saves/netplay/net_diag_"), std::string::npos) << log;
  EXPECT_EQ(host.out.find("final digest"), std::string::npos) << host.out;
  const std::string glog = SlurpFile(root_ / "guest" / "saves" / "netplay" / "netplay_log.txt");
  EXPECT_NE(glog.find("role=guest slot=1"), std::string::npos) << glog;
}

// The rollback self-test on a plain game session: with every field restored
// it finds nothing and the game goes on as without it; with one work-RAM
// byte left out of the restore (the test switch) it reports the divergence
// in work RAM.
TEST_F(TwoPrograms, TheRollbackProbeFindsAFieldLeftOutOfTheRestore) {
  auto run = [&](const std::vector<std::string> &extra) {
    fs::path dir = root_ / "host";
    fs::remove_all(dir / "saves");
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                    "QUILLON_RUN_FRAMES=200", "QUILLON_SCREENSHOT=shot.ppm",
                                    "QUILLON_SCREENSHOT_FRAME=199"};
    env.insert(env.end(), extra.begin(), extra.end());
    pid_t p = SpawnMatchProgram(program_, dir, env);
    EXPECT_GT(p, 0);
    EXPECT_EQ(Wait(p, dir), 0);
    return std::make_pair(SlurpFile(dir / "out.txt"), SlurpFile(dir / "shot.ppm"));
  };
  const auto plain = run({});
  const auto probed = run({"QUILLON_RB_PROBE=30:4"});
  EXPECT_NE(probed.first.find("rb_probe: armed — every 30 frames, replay depth 4 (QUILLON_RB_PROBE)"),
            std::string::npos)
      << probed.first;
  EXPECT_EQ(probed.first.find("DIVERGED"), std::string::npos) << probed.first;
  EXPECT_EQ(probed.first.find("ASYMMETRIC"), std::string::npos) << probed.first;
  EXPECT_EQ(probed.first.find("LOSSY"), std::string::npos) << probed.first;
  ASSERT_GT(plain.second.size(), 1000u);
  EXPECT_EQ(plain.second, probed.second);  // the probe left the live state as after each probed frame
  // The test program's frame count lives in the first bytes of work RAM.
  // Depth 1: the differing bytes are dumped at the last step. The NMI count
  // at $7E:0000 is one frame ahead in the replay (and its high byte agrees).
  const auto broken = run({"QUILLON_RB_PROBE=30:1", "QUILLON_RB_PROBE_TEST_UNRESTORED_WRAM=0"});
  EXPECT_NE(broken.first.find("rb_probe: DIVERGED frame=30 step=1/1 partition=wram"), std::string::npos)
      << broken.first;
  EXPECT_NE(broken.first.find("rb_probe:   wram bytes differ=1 first=$7E:0000 (bank 126)"), std::string::npos)
      << broken.first;
  EXPECT_NE(broken.first.find("NO (a replayed frame mutates unrestored host state)"), std::string::npos)
      << broken.first;
}

// A host whose guest never answers reports the wait after 3 s, naming the
// silent seat.
TEST_F(TwoPrograms, AHostWaitingForASilentGuestSaysSo) {
  fs::path dir = root_ / "host";
  pid_t h = SpawnMatchProgram(program_, dir, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1", "SNES_NETPLAY=1",
                        "SNES_NET_BIND=127.0.0.1:0", "SNES_NET_PEER=127.0.0.1:9", "SNES_NET_CONNECT_TIMEOUT_MS=4200"});
  ASSERT_GT(h, 0);
  EXPECT_EQ(Wait(h, root_ / "host"), 0);
  const std::string out = SlurpFile(dir / "out.txt");
  const size_t at = out.find("snes_netplay: waiting 3");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_NE(line.find(" ms for seats: P2=silent (nothing received) ready_mask=0x"), std::string::npos) << line;
  EXPECT_NE(line.find(" pkts_rx=0"), std::string::npos) << line;
  EXPECT_EQ(Count(out, " ms for seats:"), 1) << out;  // the next one would be 5 s later
}

TEST_F(TwoPrograms, AHostAloneGivesUpAfterTheConnectTimeOut) {
  fs::path dir = root_ / "host";
  pid_t h = SpawnMatchProgram(program_, dir, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1", "SNES_NETPLAY=1",
                        "SNES_NET_BIND=127.0.0.1:0", "SNES_NET_PEER=127.0.0.1:9", "SNES_NET_CONNECT_TIMEOUT_MS=800"});
  ASSERT_GT(h, 0);
  EXPECT_EQ(Wait(h, root_ / "host"), 0);
  const std::string out = SlurpFile(dir / "out.txt");
  EXPECT_NE(out.find("leaving the match (connect_timeout)"), std::string::npos) << out;
  EXPECT_NE(out.find("netplay barrier requested exit"), std::string::npos) << out;
}

// A match whose port another program holds (here a socket bound the way this
// program bound its own before, sharing allowed) does not start: it says why
// and ends with an error, instead of sharing the port and waiting in silence
// while the other socket takes its datagrams.
TEST_F(TwoPrograms, AMatchWhosePortAnotherProgramHoldsSaysSoAndDoesNotStart) {
  const int holder = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  const int on = 1;
  ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&a), &len), 0);
  const std::string bind_to = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  fs::path dir = root_ / "host";
  pid_t h = SpawnMatchProgram(program_, dir,
                              {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1", "SNES_NETPLAY=1",
                               "SNES_NET_BIND=" + bind_to, "SNES_NET_PEER=127.0.0.1:9",
                               "SNES_NET_CONNECT_TIMEOUT_MS=800"});
  ASSERT_GT(h, 0);
  EXPECT_EQ(Wait(h, root_ / "host"), 1);
  close(holder);
  const std::string out = SlurpFile(dir / "out.txt");
  EXPECT_NE(out.find("snes_netplay: UDP start failed (bind=" + bind_to + " peer=127.0.0.1:9): Address already in use"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("snes_netplay: the match did not start (code -3)"), std::string::npos) << out;
  EXPECT_EQ(out.find("waiting for peer"), std::string::npos) << out;
}

// The lobby self-test: a host and a guest program meet in a room of the
// lobby test service, the host starts it, and both launch records carry the
// same session with complementary slots; then they play 600 frames.
TEST_F(TwoPrograms, TheLobbySelfTestLaunchesBothSidesIntoOneMatch) {
  LobbyServiceProcess lobby;
  ASSERT_TRUE(lobby.start({}));
  const std::vector<int> ports = FreeUdpPorts(1);
  ASSERT_EQ(ports.size(), 1u);
  const std::string url = "ws://127.0.0.1:" + std::to_string(lobby.port()) + "/";
  std::vector<std::string> common = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                     "QUILLON_RUN_FRAMES=600", "SNES_NET_PUBLISH_LOG=pub.txt",
                                     "SNES_NET_LOBBY_URL=" + url, "SNES_NET_AUTO_ROOM=selftest-room",
                                     kAutoRoomBound, "SNES_NET_TRANSPORT=lan",
                                     // Lockstep delay play: the same ticks on any link and load.
                                     "SNES_NET_MODE=delay", "SNES_NET_HOST_AUTHORITY=0",
                                     "SNES_NET_AUTO_BIND=0.0.0.0:" + std::to_string(ports[0]),
                                     // A loaded machine can stall a program for longer than 1.5 s.
                                     "SNES_NET_DISCONNECT_TIMEOUT_MS=10000"};
  std::vector<std::string> he = common, ge = common;
  he.insert(he.end(), {"SNES_NET_AUTO_LAUNCH=host", "QUILLON_NET_TEST_INPUT=11"});
  ge.insert(ge.end(), {"SNES_NET_AUTO_LAUNCH=guest", "QUILLON_NET_TEST_INPUT=22"});
  pid_t h = SpawnMatchProgram(program_, root_ / "host", he);
  pid_t g = SpawnMatchProgram(program_, root_ / "guest", ge);
  ASSERT_GT(h, 0);
  ASSERT_GT(g, 0);
  const Side host = Read(root_ / "host", 600, Wait(h, root_ / "host"));
  const Side guest = Read(root_ / "guest", 600, Wait(g, root_ / "guest"));
  lobby.stop();
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(guest.status, 0) << guest.out;
  EXPECT_NE(host.out.find("[netplay selftest] role=host result=0"), std::string::npos) << host.out;
  EXPECT_NE(guest.out.find("[netplay selftest] role=guest result=0"), std::string::npos) << guest.out;
  // The launch lines: slot and session of each side.
  auto launch = [](const std::string &out, int *slot, unsigned *session) {
    const size_t at = out.find("stage=launch slot=");
    if (at == std::string::npos) return false;
    return std::sscanf(out.c_str() + at, "stage=launch slot=%d session=%u", slot, session) == 2;
  };
  int hs = -1, gs = -1;
  unsigned hid = 0, gid = 0;
  ASSERT_TRUE(launch(host.out, &hs, &hid)) << host.out;
  ASSERT_TRUE(launch(guest.out, &gs, &gid)) << guest.out;
  EXPECT_EQ(hs, 0);
  EXPECT_EQ(gs, 1);
  EXPECT_EQ(hid, gid);
  EXPECT_NE(hid, 0u);
  EXPECT_NE(host.out.find("session=" + std::to_string(hid)), std::string::npos);
  // Then the match: 600 frames with the same inputs on both sides and the same end.
  EXPECT_NE(guest.out.find("exit: RUN_FRAMES reached after 600 frames"), std::string::npos) << guest.out;
  ASSERT_EQ(host.rows.size(), 600u) << host.out;
  ASSERT_EQ(guest.rows.size(), 600u) << guest.out;
  EXPECT_EQ(host.rows, guest.rows);
  ASSERT_FALSE(host.digest.empty()) << host.out;
  EXPECT_EQ(host.digest, guest.digest);
}

// A LAN room without any server: the host program creates it through the
// launcher's table, the guest program joins it (by address, or through the
// same-machine room file), the host starts once the guest sits, and both
// launch records name one session with complementary slots; then 600 frames.
// Both programs start at once, or the guest first: the host then starts once
// the guest has found no room and waits for one.
void LanMatch(const fs::path &program, const fs::path &root, const HangBound &bound, const std::string &guest_peer,
              Side *host, Side *guest, bool guest_first = false) {
  const std::vector<int> ports = FreeUdpPorts(1);
  ASSERT_EQ(ports.size(), 1u);
  const std::string bind = "127.0.0.1:" + std::to_string(ports[0]);
  std::vector<std::string> common = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                     "QUILLON_RUN_FRAMES=600", "SNES_NET_PUBLISH_LOG=pub.txt",
                                     "SNES_NET_AUTO_ROOM=Den", kAutoRoomBound,
                                     "SNES_NET_MODE=delay", "SNES_NET_HOST_AUTHORITY=0",
                                     // A loaded machine can stall a program for longer than 1.5 s.
                                     "SNES_NET_DISCONNECT_TIMEOUT_MS=10000"};
  std::vector<std::string> he = common, ge = common;
  he.insert(he.end(), {"SNES_NET_AUTO_LAUNCH=lan-host", "SNES_NET_AUTO_NAME=Hana", "SNES_NET_AUTO_BIND=" + bind,
                       "QUILLON_NET_TEST_INPUT=11"});
  ge.insert(ge.end(), {"SNES_NET_AUTO_LAUNCH=lan-guest", "SNES_NET_AUTO_NAME=Gil", "QUILLON_NET_TEST_INPUT=22"});
  if (!guest_peer.empty()) ge.push_back("SNES_NET_AUTO_PEER=" + (guest_peer == "direct" ? bind : guest_peer));
  pid_t h = -1, g = -1;
  if (guest_first) {
    g = SpawnMatchProgram(program, root / "guest", ge);
    ASSERT_GT(g, 0);
    // Until it says so, or its self-test ended.
    const HangBound no_room("the guest program to find no room");
    auto told = [&] {
      const std::string out = SlurpFile(root / "guest" / "out.txt");
      return out.find("no room there yet") != std::string::npos || out.find("role=lan-guest result=") != std::string::npos;
    };
    while (!told() && no_room.waiting()) usleep(20 * 1000);
    h = SpawnMatchProgram(program, root / "host", he);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(no_room.waiting()) << no_room.message() << "\n" << SlurpFile(root / "guest" / "out.txt");
  } else {
    // Both at once: the guest looks for the room until the host has made it.
    h = SpawnMatchProgram(program, root / "host", he);
    ASSERT_GT(h, 0);
    g = SpawnMatchProgram(program, root / "guest", ge);
    ASSERT_GT(g, 0);
  }
  *host = Read(root / "host", 600, WaitProgramWithin(h, root / "host" / "out.txt", bound));
  *guest = Read(root / "guest", 600, WaitProgramWithin(g, root / "guest" / "out.txt", bound));
}

void ExpectOneLanMatch(const Side &host, const Side &guest) {
  ASSERT_EQ(host.status, 0) << host.out;
  ASSERT_EQ(guest.status, 0) << guest.out;
  EXPECT_NE(host.out.find("[netplay selftest] role=lan-host result=0"), std::string::npos) << host.out;
  EXPECT_NE(guest.out.find("[netplay selftest] role=lan-guest result=0"), std::string::npos) << guest.out;
  auto launch = [](const std::string &out, int *slot, unsigned *session, std::string *peer) {
    const size_t at = out.find("stage=launch slot=");
    if (at == std::string::npos) return false;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    const size_t p = line.find(" peer=");
    *peer = p == std::string::npos ? "?" : line.substr(p + 6);
    return std::sscanf(line.c_str(), "stage=launch slot=%d session=%u", slot, session) == 2;
  };
  int hs = -1, gs = -1;
  unsigned hid = 0, gid = 0;
  std::string hp, gp;
  ASSERT_TRUE(launch(host.out, &hs, &hid, &hp)) << host.out;
  ASSERT_TRUE(launch(guest.out, &gs, &gid, &gp)) << guest.out;
  EXPECT_EQ(hs, 0);
  EXPECT_EQ(gs, 1);
  EXPECT_EQ(hid, gid);
  EXPECT_NE(hid, 0u);
  EXPECT_EQ(hp, "");
  EXPECT_EQ(gp.rfind("127.0.0.1:", 0), 0u) << gp;
  EXPECT_NE(host.out.find("snes_netplay: started transport=lan slot=0"), std::string::npos) << host.out;
  EXPECT_NE(guest.out.find("exit: RUN_FRAMES reached after 600 frames"), std::string::npos) << guest.out;
  ASSERT_EQ(host.rows.size(), 600u) << host.out;
  ASSERT_EQ(guest.rows.size(), 600u) << guest.out;
  EXPECT_EQ(host.rows, guest.rows);
  ASSERT_FALSE(host.digest.empty()) << host.out;
  EXPECT_EQ(host.digest, guest.digest);
}

TEST_F(TwoPrograms, ALanRoomJoinedByAddressLaunchesBothSidesIntoOneMatch) {
  Side host, guest;
  LanMatch(program_, root_, bound(), "direct", &host, &guest);
  ExpectOneLanMatch(host, guest);
  EXPECT_NE(guest.out.find("over Direct IP"), std::string::npos) << guest.out;
  // The host announces nothing: a loopback endpoint is not a LAN address.
  EXPECT_NE(host.out.find("is not a private IPv4 address; not announcing it to the LAN"), std::string::npos)
      << host.out;
}

// Same machine: the guest takes the room from the list (the host's room file)
// and, in the second run, joins through the room file alone; in the third,
// started before the host, it waits for the room file and then joins.
TEST_F(TwoPrograms, ALanRoomOnTheSameMachineIsFoundAndJoinedThroughTheRoomFile) {
  Side host, guest;
  LanMatch(program_, root_, bound(), "", &host, &guest);
  ExpectOneLanMatch(host, guest);
  EXPECT_NE(guest.out.find("stage=lan_joined"), std::string::npos) << guest.out;
  for (bool guest_first : {false, true}) {
    SCOPED_TRACE(guest_first ? "the guest first" : "both at once");
    LanMatch(program_, root_, bound(), "file", &host, &guest, guest_first);
    ExpectOneLanMatch(host, guest);
    EXPECT_NE(guest.out.find("through the room file"), std::string::npos) << guest.out;
    EXPECT_NE(host.out.find("a guest on this machine joined the LAN room through the room file"), std::string::npos)
        << host.out;
  }
  EXPECT_NE(guest.out.find("[netplay selftest] role=lan-guest join lan:: no room there yet; trying again"),
            std::string::npos)
      << guest.out;
}

}  // namespace
#endif

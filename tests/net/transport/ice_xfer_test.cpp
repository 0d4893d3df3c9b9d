// Blob transfer over ICE on loopback: a transfer object against a plain agent
// the test speaks the datagrams with (chunking, go-back, acknowledgements,
// FAIL reasons, hostile lengths), and two objects carrying blobs to each
// other, directly and through a coturn relay started here.
#include "net/transport/ice_xfer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "coturn_server.h"
#include "ice_service_support.h"
#include "net/transport/stun_binding.h"
#include "tests/support/hang_bound.h"

namespace {

using namespace ice_service_test;

struct Emitted {
  std::deque<RNetIceSignal> out;
};
void xfer_collect(const RNetIceSignal *sig, void *user) { static_cast<Emitted *>(user)->out.push_back(*sig); }

std::string head(uint8_t kind) { return std::string("RNETXF1") + char(kind); }
void put(std::string &s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; i++) s.push_back(char(uint8_t(v >> (8 * i))));
}
uint64_t get(const std::string &s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}
std::string data_msg(uint32_t id, uint64_t total, uint64_t offset, const std::string &bytes, int claimed = -1) {
  std::string s = head(1);
  put(s, id, 4);
  put(s, total, 8);
  put(s, offset, 8);
  put(s, claimed < 0 ? bytes.size() : size_t(claimed), 2);
  return s + bytes;
}
std::string ack_msg(uint32_t id, uint64_t got) {
  std::string s = head(2);
  put(s, id, 4);
  put(s, got, 8);
  return s;
}
// The acknowledgement that names the chunks held past the count: a byte
// count, then a bit per chunk from the one after the count's, lowest first.
std::string ack_naming(uint32_t id, uint64_t got, const std::string &names) {
  return ack_msg(id, got) + char(names.size()) + names;
}

struct Chunk {
  uint32_t id;
  uint64_t total, offset;
  size_t len;
};

struct IceXfer : testing::Test {
  RNetIceXfer *x = nullptr;
  Emitted xe;
  Raw far;
  void SetUp() override { install_clock(1000); }
  void TearDown() override {
    rnet_ice_xfer_close(&x);
    rnet_ice_agent_destroy(far.agent);
    far.agent = nullptr;
    rnet_os_clock_reset();
  }
  // The object (offerer) connected to the plain agent.
  void connect(const RNetIceConfig *xc = nullptr, const RNetIceConfig *fc = nullptr) {
    RNetIceConfig a = xc ? *xc : loopback(true), b = fc ? *fc : loopback(false);
    ASSERT_EQ(rnet_ice_xfer_open(&x, &a, xfer_collect, &xe), 0);
    far.agent = rnet_ice_agent_create(&b, raw_collect, &far);
    ASSERT_NE(far.agent, nullptr);
    ASSERT_EQ(rnet_ice_agent_start_gathering(far.agent), 0);
    // libnice's checks run on the real clock; a loaded machine makes them slow.
    const HangBound bound("the ICE connection of the transfer object and the plain agent");
    while (bound.waiting()) {
      rnet_ice_xfer_pump(x);
      rnet_ice_agent_poll(far.agent);
      while (!xe.out.empty()) {
        RNetIceSignal s = as_remote(xe.out.front());
        xe.out.pop_front();
        rnet_ice_agent_push_signal(far.agent, &s);
      }
      while (!far.out.empty()) {
        RNetIceSignal s = as_remote(far.out.front());
        far.out.pop_front();
        rnet_ice_xfer_push_signal(x, &s);
      }
      const uint32_t mine = rnet_ice_xfer_state(x), theirs = rnet_ice_agent_state(far.agent);
      if (ice_up(mine) && ice_up(theirs)) return;
      if (mine == RNET_ICE_FAILED || theirs == RNET_ICE_FAILED) break;
      usleep(3000);
    }
    FAIL() << "no connection: " << bound.message() << " (the object " << rnet_ice_state_name(rnet_ice_xfer_state(x))
           << ", the plain agent " << rnet_ice_state_name(rnet_ice_agent_state(far.agent)) << ")";
  }
  void to_x(const std::string &d) {
    ASSERT_EQ(rnet_ice_agent_send(far.agent, reinterpret_cast<const uint8_t *>(d.data()), int(d.size())), int(d.size()));
  }
  // Waits for n datagrams at the plain agent (pumping the object).
  std::vector<std::string> at_far(size_t n, bool pump = true) {
    std::vector<std::string> got;
    const HangBound bound(std::to_string(n) + " datagrams at the plain agent");
    while (got.size() < n && bound.waiting()) {
      if (pump) rnet_ice_xfer_pump(x);
      for (auto &d : drain(far.agent)) got.push_back(d);
      if (got.size() < n) usleep(2000);
    }
    EXPECT_EQ(got.size(), n) << bound.message();
    return got;
  }
  // Nothing more arrives within 60 ms (pumping the object when asked): what
  // should not be sent is not, on a quiet machine as on a loaded one.
  bool quiet(bool pump = true) {
    for (int i = 0; i < 30; i++) {
      if (pump) rnet_ice_xfer_pump(x);
      if (!drain(far.agent).empty()) return false;
      usleep(2000);
    }
    return true;
  }
  // Pumps the object until its progress reads `percent` (what it took from
  // datagrams sent to it).
  int progress_reaches(int percent) {
    const HangBound bound("the object's progress to read " + std::to_string(percent) + "%");
    while (rnet_ice_xfer_progress(x) != percent && bound.waiting()) {
      rnet_ice_xfer_pump(x);
      usleep(2000);
    }
    EXPECT_EQ(rnet_ice_xfer_progress(x), percent) << bound.message();
    return rnet_ice_xfer_progress(x);
  }
  // Pumps the object until it has nothing left to send.
  void until_send_idle() {
    const HangBound bound("the object's queue to empty");
    while (!rnet_ice_xfer_send_idle(x) && bound.waiting()) {
      rnet_ice_xfer_pump(x);
      usleep(2000);
    }
    EXPECT_TRUE(rnet_ice_xfer_send_idle(x)) << bound.message();
  }
  // Delivers d to the object and waits until it acted (answer datagrams seen or a state change).
  void deliver(const std::string &d, size_t answers) {
    to_x(d);
    usleep(20000);
    last = at_far(answers);
  }
  std::vector<std::string> last;
  std::string failure() {
    char t[96] = "";
    rnet_ice_xfer_failed(x, t, sizeof t);
    return t;
  }
};

Chunk chunk_of(const std::string &d) {
  EXPECT_GE(d.size(), 30u);
  EXPECT_EQ(d.substr(0, 8), head(1));
  return Chunk{uint32_t(get(d, 8, 4)), get(d, 12, 8), get(d, 20, 8), size_t(get(d, 28, 2))};
}

uint8_t *blob(size_t n, uint8_t salt = 0) {
  auto *p = static_cast<uint8_t *>(malloc(n ? n : 1));
  for (size_t i = 0; i < n; i++) p[i] = uint8_t(i * 7 + salt);
  return p;
}

TEST_F(IceXfer, ChunksOf1024And452ThenGoBackAfterADroppedChunk) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(rnet_ice_xfer_queue_blob(x, blob(2500), 2500), 0);
  EXPECT_EQ(rnet_ice_xfer_progress(x), 0);
  auto sent = at_far(3);
  ASSERT_EQ(sent.size(), 3u);
  const uint64_t offsets[] = {0, 1024, 2048};
  const size_t lens[] = {1024, 1024, 452};
  for (int i = 0; i < 3; i++) {
    Chunk c = chunk_of(sent[size_t(i)]);
    EXPECT_EQ(c.id, 1u);
    EXPECT_EQ(c.total, 2500u);
    EXPECT_EQ(c.offset, offsets[i]);
    EXPECT_EQ(c.len, lens[i]);
    EXPECT_EQ(sent[size_t(i)].size(), 30 + lens[i]);
    EXPECT_EQ(uint8_t(sent[size_t(i)][30]), uint8_t(offsets[i] * 7));
  }
  // The middle chunk was lost: the receiver acknowledges 1,024 (twice).
  to_x(ack_msg(1, 1024));
  to_x(ack_msg(1, 1024));
  EXPECT_EQ(progress_reaches(40), 40);
  advance(199);  // 199 ms after the last send: nothing yet
  EXPECT_TRUE(quiet());
  EXPECT_EQ(rnet_ice_xfer_progress(x), 40);
  advance(1);
  auto again = at_far(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(chunk_of(again[0]).offset, 1024u);
  EXPECT_EQ(chunk_of(again[1]).offset, 2048u);
  EXPECT_FALSE(rnet_ice_xfer_send_idle(x));
  to_x(ack_msg(2, 2500));  // another blob's: ignored
  to_x(ack_msg(1, 9999));  // beyond the blob: ignored
  usleep(20000);
  rnet_ice_xfer_pump(x);
  EXPECT_FALSE(rnet_ice_xfer_send_idle(x));
  to_x(ack_msg(1, 2500));
  until_send_idle();
  EXPECT_EQ(rnet_ice_xfer_progress(x), -1);
}

TEST_F(IceXfer, ReceiverKeepsChunksPastAGapAndAnswersADuplicateOfACompletedBlob) {
  ASSERT_NO_FATAL_FAILURE(connect());
  std::string a(1024, 'a'), b(1024, 'b'), c(452, 'c');
  deliver(data_msg(1, 2500, 0, a), 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], ack_msg(1, 1024));
  EXPECT_EQ(rnet_ice_xfer_progress(x), 40);
  deliver(data_msg(1, 2500, 2048, c), 1);  // the middle one lost: the last is kept, and named
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], ack_naming(1, 1024, "\x01"));
  deliver(data_msg(1, 2500, 2048, std::string(100, 'x')), 1);  // past the count and not where a chunk ends: dropped
  EXPECT_EQ(last[0], ack_naming(1, 1024, "\x01"));
  deliver(data_msg(1, 2500, 1024, b), 1);  // the gap closes: the count runs over the kept chunk
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], ack_msg(1, 2500));
  deliver(data_msg(1, 2500, 2048, c), 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], ack_msg(1, 2500));
  EXPECT_EQ(rnet_ice_xfer_progress(x), 0);  // a completed blob waits
  // Our final ACK was lost and the sender resends its last chunk: it hears the full count again.
  deliver(data_msg(1, 2500, 2048, c), 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0], ack_msg(1, 2500));
  uint8_t *d = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(rnet_ice_xfer_take_blob(x, &d, &n), 1);
  EXPECT_EQ(n, 2500u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(d), 2500), a + b + c);
  free(d);
  EXPECT_EQ(rnet_ice_xfer_take_blob(x, &d, &n), 0);
  // Blob 3 half received, then blob 4 starts: blob 3's part is dropped.
  deliver(data_msg(3, 2048, 0, a), 1);
  deliver(data_msg(4, 5, 0, "hello"), 1);
  EXPECT_EQ(last[0], ack_msg(4, 5));
  ASSERT_EQ(rnet_ice_xfer_take_blob(x, &d, &n), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(d), size_t(n)), "hello");
  free(d);
  // Malformed: a 29-byte DATA, a chunk length past the datagram, a short ACK, another head.
  to_x(data_msg(5, 10, 0, "").substr(0, 29));
  to_x(data_msg(5, 10, 0, "abc", 4));
  to_x(ack_msg(1, 0).substr(0, 19));
  to_x("RNETXF2\x01 nothing");
  usleep(20000);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(rnet_ice_xfer_failed(x, nullptr, 0), 0);
  // A zero-length blob completes on its one empty chunk; five completed keep the oldest four.
  deliver(data_msg(6, 0, 0, ""), 1);
  EXPECT_EQ(last[0], ack_msg(6, 0));
  for (uint32_t id = 7; id <= 10; id++) deliver(data_msg(id, 1, 0, std::string(1, char('0' + id))), 1);
  ASSERT_EQ(rnet_ice_xfer_take_blob(x, &d, &n), 1);
  EXPECT_EQ(n, 0u);
  free(d);
  for (uint32_t id = 7; id <= 9; id++) {
    ASSERT_EQ(rnet_ice_xfer_take_blob(x, &d, &n), 1);
    EXPECT_EQ(d[0], uint8_t('0' + id));
    free(d);
  }
  EXPECT_EQ(rnet_ice_xfer_take_blob(x, &d, &n), 0);  // blob 10 was the fifth
}

// The sender's window: 32 chunks of 1,024 bytes at first; an acknowledgement
// that moves adds 8 KiB (40 KiB from the count 1,024: 9 more chunks); three
// that do not move are a loss: the chunk at the count alone goes again and the
// window halves (20 KiB). More repeats inside that recovery change nothing; a
// count that stops short of what was in flight sends the chunk there.
TEST_F(IceXfer, WindowStartsAt32KiBGrowsWithEachAcknowledgementAndHalvesOnALoss) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(rnet_ice_xfer_queue_blob(x, blob(200000), 200000), 0);
  auto first = at_far(32);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(chunk_of(first.back()).offset, 31u * 1024u);
  to_x(ack_msg(1, 1024));
  usleep(20000);
  auto more = at_far(9);
  ASSERT_EQ(more.size(), 9u);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(chunk_of(more.front()).offset, 32u * 1024u);
  EXPECT_EQ(chunk_of(more.back()).offset, 40u * 1024u);
  for (int i = 0; i < 2; i++) to_x(ack_msg(1, 1024));
  usleep(20000);
  EXPECT_TRUE(quiet());  // two repeats: not yet
  to_x(ack_msg(1, 1024));
  usleep(20000);
  auto again = at_far(1);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(chunk_of(again.front()).offset, 1024u);
  EXPECT_TRUE(quiet());
  EXPECT_EQ(x->queue[0].window, 20480u);
  for (int i = 0; i < 3; i++) to_x(ack_msg(1, 1024));  // later chunks still arriving
  usleep(20000);
  EXPECT_TRUE(quiet());
  to_x(ack_msg(1, 10 * 1024));  // the gap filled; the next one at 10 KiB
  usleep(20000);
  auto next = at_far(1);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(chunk_of(next.front()).offset, 10u * 1024u);
  EXPECT_TRUE(quiet());  // 10 KiB + 28 KiB: the window is still short of the cursor at 41 KiB
}

// The names of the chunks held past the count, for chunks first..end of a
// count's chunk: held lists the chunk indexes held.
std::string names_of(uint64_t count_chunk, const std::vector<uint64_t> &held) {
  std::string names;
  for (uint64_t k : held) {
    const uint64_t bit = k - (count_chunk + 1);
    if (names.size() <= bit / 8) names.resize(size_t(bit / 8 + 1), '\0');
    names[size_t(bit / 8)] = char(uint8_t(names[size_t(bit / 8)]) | (1u << (bit % 8)));
  }
  return names;
}

std::vector<uint64_t> offsets_of(const std::vector<std::string> &sent) {
  std::vector<uint64_t> o;
  for (const auto &d : sent) o.push_back(chunk_of(d).offset);
  return o;
}

// A receiver that names what it holds past its count. The 32 chunks of the
// first window left at 0 ms; 80 ms later (the round trip) the receiver holds
// all but chunks 1, 5 and 9. By hand: the window grows by the 29 chunks now
// held (32 + 29 = 61 KiB), loses a quarter for the loss (46,848 bytes), and
// from the count at 1,024 lets chunks up to offset 47,104 out: the three
// holes are repaired and chunks 32..46 go. Nothing else within the round
// trip and a half (120 ms); then whatever is still unanswered goes again,
// with no second cut of the window inside the recovery.
TEST_F(IceXfer, ASenderToldWhatIsHeldRepairsEveryHoleAndKeepsItsWindow) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(rnet_ice_xfer_queue_blob(x, blob(200000), 200000), 0);
  auto first = at_far(32);
  ASSERT_EQ(first.size(), 32u);
  advance(80);
  std::vector<uint64_t> held;
  for (uint64_t k = 2; k < 32; k++)
    if (k != 5 && k != 9) held.push_back(k);
  to_x(ack_naming(1, 1024, names_of(1, held)));
  usleep(20000);
  auto repaired = at_far(18);
  std::vector<uint64_t> want = {1024, 5 * 1024, 9 * 1024};
  for (uint64_t k = 32; k <= 46; k++) want.push_back(k * 1024);
  EXPECT_EQ(offsets_of(repaired), want);
  EXPECT_EQ(x->queue[0].window, 46848u);
  EXPECT_EQ(x->queue[0].rtt_ms, 80u);
  EXPECT_TRUE(quiet());
  advance(119);
  EXPECT_TRUE(quiet());
  advance(1);
  auto again = at_far(18);
  EXPECT_EQ(offsets_of(again), want);
  EXPECT_EQ(x->queue[0].window, 46848u);
  // The holes arrive, and the rest: the count runs to 48,128 and the window
  // grows by the 18 chunks newly held to 65,280 bytes, which reach 113,408:
  // chunks 47..110, 64 of them, one pump's burst.
  advance(80);
  to_x(ack_msg(1, 47 * 1024));
  usleep(20000);
  auto next = at_far(64);
  ASSERT_EQ(next.size(), 64u);
  EXPECT_EQ(chunk_of(next.front()).offset, 47u * 1024u);
  EXPECT_EQ(chunk_of(next.back()).offset, 110u * 1024u);
  EXPECT_EQ(x->queue[0].acked, 47u * 1024u);
  EXPECT_EQ(x->queue[0].window, 65280u);
  EXPECT_TRUE(quiet());
}

// Names that do not parse (no bytes, more than 32, more than the datagram
// holds) name nothing: the sender goes on as toward an older receiver.
TEST_F(IceXfer, MalformedNamesNameNothing) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(rnet_ice_xfer_queue_blob(x, blob(100000), 100000), 0);
  ASSERT_EQ(at_far(32).size(), 32u);
  for (const std::string &bad : {ack_msg(1, 1024) + std::string(1, '\0'), ack_msg(1, 1024) + char(33) + std::string(33, '\xff'),
                                 ack_msg(1, 1024) + char(4) + std::string(2, '\xff')}) {
    to_x(bad);
  }
  usleep(20000);
  rnet_ice_xfer_pump(x);
  EXPECT_EQ(x->queue[0].names_held, 0u);
  EXPECT_EQ(x->queue[0].acked, 1024u);
}

TEST_F(IceXfer, ZeroLengthBlobIsSentAsOneEmptyChunkUntilAcknowledged) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_EQ(rnet_ice_xfer_queue_blob(x, nullptr, 0), 0);
  auto sent = at_far(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], data_msg(1, 0, 0, ""));
  EXPECT_TRUE(quiet());
  advance(200);
  sent = at_far(1);
  ASSERT_EQ(sent.size(), 1u);  // resent after the go-back time
  to_x(ack_msg(1, 0));
  until_send_idle();
}

TEST_F(IceXfer, QueueLimitsAndProgress) {
  ASSERT_NO_FATAL_FAILURE(connect());
  for (int i = 0; i < 16; i++) ASSERT_EQ(rnet_ice_xfer_queue_blob(x, blob(10), 10), 0) << i;
  EXPECT_EQ(rnet_ice_xfer_queue_blob(x, blob(10), 10), -1);  // the 17th, freed
  rnet_ice_xfer_close(&x);
  drain(far.agent);
  rnet_ice_agent_destroy(far.agent);
  far.agent = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(rnet_ice_xfer_queue_blob(x, nullptr, 5), -1);
  EXPECT_EQ(rnet_ice_xfer_queue_blob(x, blob(8), int64_t(RNET_XFER_MAX_BLOB) + 1), -1);
  EXPECT_EQ(rnet_ice_xfer_queue_blob(x, blob(8), -1), -1);
  EXPECT_EQ(rnet_ice_xfer_queue_blob(nullptr, blob(8), 8), -1);
  EXPECT_EQ(rnet_ice_xfer_progress(x), -1);
  ASSERT_EQ(rnet_ice_xfer_queue_blob(x, blob(10000), 10000), 0);
  rnet_ice_xfer_pump(x);
  to_x(ack_msg(1, 5000));
  EXPECT_EQ(progress_reaches(50), 50);
  rnet_ice_xfer_fail(x, nullptr);
  EXPECT_EQ(rnet_ice_xfer_progress(x), -2);
  EXPECT_EQ(rnet_ice_xfer_queue_blob(x, blob(4), 4), -1);
  EXPECT_EQ(rnet_ice_xfer_progress(nullptr), -1);
  EXPECT_TRUE(rnet_ice_xfer_send_idle(nullptr));
  char path[16];
  rnet_ice_xfer_path(nullptr, path, sizeof path);
  EXPECT_STREQ(path, "unknown");
  rnet_ice_xfer_path(x, path, sizeof path);
  EXPECT_STREQ(path, "host");
}

TEST_F(IceXfer, FailureReasons) {
  struct Case {
    std::string datagram;  // empty: rnet_ice_xfer_fail
    const char *reason;
    bool tells_peer;
  } cases[] = {
      {head(3), "peer failed", false},
      {head(3) + char(9) + "disk full", "disk full", false},
      {head(3) + char(40) + "short", "peer failed", false},  // the length runs past the datagram
      {data_msg(1, RNET_XFER_MAX_BLOB + 1, 0, "x"), "package too large", true},
      {data_msg(1, 0x8000000000000000ull, 0, "x"), "package too large", true},
      {data_msg(1, 100, 0, std::string(200, 'z')), "chunk overrun", false},
      {"", "transfer failed", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.reason);
    ASSERT_NO_FATAL_FAILURE(connect());
    if (c.datagram.empty()) {
      rnet_ice_xfer_fail(x, "");
    } else {
      to_x(c.datagram);
      usleep(20000);
      const HangBound bound("the object to fail");
      while (!rnet_ice_xfer_failed(x, nullptr, 0) && bound.waiting()) {
        rnet_ice_xfer_pump(x);
        usleep(2000);
      }
      EXPECT_NE(rnet_ice_xfer_failed(x, nullptr, 0), 0) << bound.message();
    }
    EXPECT_EQ(failure(), c.reason);
    if (c.tells_peer) {
      auto told = at_far(1, false);
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0], head(3) + char(strlen(c.reason)) + c.reason);
    } else {
      EXPECT_TRUE(quiet(false));
    }
    // The first failure wins.
    rnet_ice_xfer_fail(x, "later");
    EXPECT_EQ(failure(), c.reason);
    rnet_ice_xfer_close(&x);
    rnet_ice_agent_destroy(far.agent);
    far.agent = nullptr;
  }
}

TEST_F(IceXfer, ConnectTimesOutAfter25Seconds) {
  RNetIceConfig c = loopback(true);
  ASSERT_EQ(rnet_ice_xfer_open(&x, &c, xfer_collect, &xe), 0);
  EXPECT_EQ(rnet_ice_xfer_open(nullptr, &c, xfer_collect, &xe), -1);
  RNetIceXfer *none = reinterpret_cast<RNetIceXfer *>(1);
  EXPECT_EQ(rnet_ice_xfer_open(&none, nullptr, xfer_collect, &xe), -1);
  EXPECT_EQ(none, nullptr);
  advance(24999);
  rnet_ice_xfer_pump(x);
  EXPECT_EQ(rnet_ice_xfer_failed(x, nullptr, 0), 0);
  advance(1);
  rnet_ice_xfer_pump(x);
  EXPECT_EQ(failure(), "ICE connect timed out");
}

// Two transfer objects carry a 5 MiB blob and a small one each way at once.
void two_way(const RNetIceConfig &ca, const RNetIceConfig &cb, const char *want_path) {
  Emitted ea, eb;
  RNetIceXfer *a = nullptr, *b = nullptr;
  ASSERT_EQ(rnet_ice_xfer_open(&a, &ca, xfer_collect, &ea), 0);
  ASSERT_EQ(rnet_ice_xfer_open(&b, &cb, xfer_collect, &eb), 0);
  const size_t big = 5u << 20;
  ASSERT_EQ(rnet_ice_xfer_queue_blob(a, blob(big, 3), int64_t(big)), 0);
  ASSERT_EQ(rnet_ice_xfer_queue_blob(b, blob(3000, 9), 3000), 0);
  uint8_t *got_b = nullptr, *got_a = nullptr;
  uint64_t len_b = 0, len_a = 0;
  const HangBound bound("both blobs across");
  while (!(got_a && got_b) && bound.waiting()) {
    rnet_ice_xfer_pump(a);
    rnet_ice_xfer_pump(b);
    while (!ea.out.empty()) {
      RNetIceSignal s = as_remote(ea.out.front());
      ea.out.pop_front();
      rnet_ice_xfer_push_signal(b, &s);
    }
    while (!eb.out.empty()) {
      RNetIceSignal s = as_remote(eb.out.front());
      eb.out.pop_front();
      rnet_ice_xfer_push_signal(a, &s);
    }
    if (!got_b) rnet_ice_xfer_take_blob(b, &got_b, &len_b);
    if (!got_a) rnet_ice_xfer_take_blob(a, &got_a, &len_a);
    advance(1);
    usleep(300);
  }
  char why[96] = "";
  EXPECT_EQ(rnet_ice_xfer_failed(a, why, sizeof why), 0) << why;
  ASSERT_NE(got_b, nullptr) << bound.message();
  ASSERT_NE(got_a, nullptr) << bound.message();
  ASSERT_EQ(len_b, big);
  ASSERT_EQ(len_a, 3000u);
  uint8_t *want = blob(big, 3);
  EXPECT_EQ(memcmp(got_b, want, big), 0);
  free(want);
  want = blob(3000, 9);
  EXPECT_EQ(memcmp(got_a, want, 3000), 0);
  free(want);
  free(got_a);
  free(got_b);
  const HangBound idle("the sender's queue to empty");
  while (!rnet_ice_xfer_send_idle(a) && idle.waiting()) {
    rnet_ice_xfer_pump(a);
    rnet_ice_xfer_pump(b);
    usleep(500);
  }
  EXPECT_TRUE(rnet_ice_xfer_send_idle(a)) << idle.message();
  char path[16];
  rnet_ice_xfer_path(a, path, sizeof path);
  EXPECT_STREQ(path, want_path);
  rnet_ice_xfer_close(&a);
  rnet_ice_xfer_close(&b);
}

TEST_F(IceXfer, FiveMiBBothWaysDirect) { two_way(loopback(true), loopback(false), "host"); }

// Starts coturn on loopback, waits until it answers STUN, and gives an
// offerer's and an answerer's loopback settings with it as their TURN server.
void start_relay(ice_test::Coturn &turn, RNetIceConfig *ca, RNetIceConfig *cb) {
  std::string why;
  ASSERT_TRUE(turn.start(&why)) << why;
  RNetExternalIpv4Config sc{"127.0.0.1", turn.port, 250};
  char out[64];
  bool up = false;
  rnet_os_clock_reset();  // the STUN client waits on the system clock (no agent exists yet)
  const HangBound bound("coturn to answer a STUN binding request");
  while (!up && bound.waiting()) up = rnet_external_ipv4_discover(&sc, out, sizeof out) == 0;
  install_clock(g_now.load());
  ASSERT_TRUE(up) << bound.message();
  *ca = loopback(true);
  *cb = loopback(false);
  for (RNetIceConfig *c : {ca, cb}) {
    c->turn_host = turn.listen_ip.c_str();
    c->turn_port = turn.port;
    c->turn_user = turn.user.c_str();
    c->turn_password = turn.password.c_str();
  }
}

TEST_F(IceXfer, FiveMiBThroughTheRelay) {
  ice_test::Coturn turn;
  RNetIceConfig ca, cb;
  start_relay(turn, &ca, &cb);
  if (HasFatalFailure()) return;
  ca.force_relay = cb.force_relay = 1;
  two_way(ca, cb, "relay");
}

// A direct path that has not come up 5 s after opening (here: the peer is
// not there yet) is tried again relay-only once the allocation exists, as
// the peer session does; the peer that then answers meets it over the relay
// and the blob goes through. Switched off, the object waits on.
TEST_F(IceXfer, ATransferWithoutADirectPathTriesAgainOverTheRelay) {
  ice_test::Coturn turn;
  RNetIceConfig ca, cb;
  start_relay(turn, &ca, &cb);
  if (HasFatalFailure()) return;
  for (const char *off : {"1", ""}) {
    SCOPED_TRACE(off);
    setenv("RNET_ICE_NO_RELAY_FALLBACK", off, 1);
    Emitted ea;
    RNetIceXfer *a = nullptr;
    ASSERT_EQ(rnet_ice_xfer_open(&a, &ca, xfer_collect, &ea), 0);
    const HangBound allocation("the relay allocation");
    while (rnet_ice_agent_relay_status(a->agent) != RNET_ICE_RELAY_ALLOCATED && allocation.waiting()) {
      rnet_ice_xfer_pump(a);
      usleep(1000);
    }
    ASSERT_EQ(rnet_ice_agent_relay_status(a->agent), uint32_t(RNET_ICE_RELAY_ALLOCATED)) << allocation.message();
    advance(4999);
    rnet_ice_xfer_pump(a);
    EXPECT_EQ(rnet_ice_agent_is_force_relay(a->agent), 0);
    ea.out.clear();  // what went to nobody
    advance(1);
    rnet_ice_xfer_pump(a);
    if (*off) {
      EXPECT_EQ(rnet_ice_agent_is_force_relay(a->agent), 0);
      EXPECT_EQ(rnet_ice_xfer_failed(a, nullptr, 0), 0);
      rnet_ice_xfer_close(&a);
      continue;
    }
    EXPECT_EQ(rnet_ice_agent_is_force_relay(a->agent), 1);
    // The first gather's end of candidates (5) may come out in the same pump
    // just before the restart, when the library's thread was slow to finish
    // that gather; what follows it is the new offer.
    while (!ea.out.empty() && ea.out.front().type == 5u) ea.out.pop_front();
    ASSERT_FALSE(ea.out.empty());
    EXPECT_EQ(ea.out.front().type, 1u);  // the new offer
    Emitted eb;
    RNetIceXfer *b = nullptr;
    ASSERT_EQ(rnet_ice_xfer_open(&b, &cb, xfer_collect, &eb), 0);
    ASSERT_EQ(rnet_ice_xfer_queue_blob(a, blob(100000, 5), 100000), 0);
    uint8_t *got = nullptr;
    uint64_t len = 0;
    const HangBound carried("the blob over the relay");
    while (!got && carried.waiting()) {
      rnet_ice_xfer_pump(a);
      rnet_ice_xfer_pump(b);
      for (auto *q : {&ea, &eb}) {
        while (!q->out.empty()) {
          RNetIceSignal sg = as_remote(q->out.front());
          q->out.pop_front();
          rnet_ice_xfer_push_signal(q == &ea ? b : a, &sg);
        }
      }
      rnet_ice_xfer_take_blob(b, &got, &len);
      advance(1);
      usleep(300);
    }
    ASSERT_NE(got, nullptr) << "the relay did not carry it: " << carried.message();
    EXPECT_EQ(len, 100000u);
    uint8_t *want = blob(100000, 5);
    EXPECT_EQ(memcmp(got, want, 100000), 0);
    free(want);
    free(got);
    char path[16];
    rnet_ice_xfer_path(a, path, sizeof path);
    EXPECT_STREQ(path, "relay");
    rnet_ice_xfer_close(&a);
    rnet_ice_xfer_close(&b);
  }
  unsetenv("RNET_ICE_NO_RELAY_FALLBACK");
}

}  // namespace

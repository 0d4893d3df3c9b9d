/*
 * Runs the ranking's network traffic on a detached worker so that callers never wait for a
 * request. The public functions take one lock, record a wish in the shared state (fetching or
 * submit_pending) and start the worker if none runs. The worker serves submissions before plain
 * reads, releases the lock around each request, stores the outcome under the lock and ends when no
 * wish is left. Callers learn the outcome by polling the board and submit states.
 */
#include "game/boss_rush/ranking_client.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/boss_rush/ranking_config.h"
#include "game/boss_rush/ranking_http.h"
#include "game/boss_rush/ranking_message.h"
#include "host/base/paths.h"

namespace {

// A message that does not fit makes the payload writer return 0, which fails the submission
// instead of sending a cut message.
constexpr size_t kPayloadCap = 32768;

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Shared with the worker, all under lock. Made once and never destroyed, so a
// worker still running at exit never finds it gone.
struct Shared {
  std::mutex lock;
  std::condition_variable idle;
  bool cfg_read = false;
  BrConfig cfg{};
  bool fetching = false;
  bool submitting = false;
  bool submit_pending = false;
  double fetched_at = -1e9;
  bool fetched_once = false;
  int board_state = 0;
  BrBoard board{};
  int submit_state = kBrSubmitIdle;
  BrEntry submit_entry{};
  unsigned submit_rank = 0;
  bool worker_running = false;
  double (*clock)() = MonotonicSeconds;
};

// C++ initialises a local static once even when two threads arrive together, so the first call may
// come from either side.
Shared &S() {
  static Shared *s = new Shared;
  return *s;
}

// The caller holds the lock. The flag is set before reading, so a missing or refused configuration
// is not looked up again on every query.
void EnsureConfig(Shared &s) {
  if (s.cfg_read) return;
  s.cfg_read = true;
  char root[1024];
  const bool have_root = quillon_game_root_dir(root, sizeof root);
  const BrConfigSources src = {std::getenv("TND_BOSS_RUSH_WEBHOOK"), std::getenv("TND_BOSS_RUSH_BOARD"),
                               std::getenv("TND_BOSS_RUSH_TEST_SERVER"), have_root ? root : nullptr};
  s.cfg = br_config_read(src);
}

std::string MessageUrl(const BrConfig &cfg) { return std::string(cfg.webhook) + "/messages/" + cfg.board; }

bool FetchBoard(const BrConfig &cfg, BrBoard *board) {
  const BrHttpResult r = br_http("GET", MessageUrl(cfg).c_str(), nullptr, 0);
  // On failure the board is left untouched and the caller must not use it as a ranking.
  if (r.status != 200) {
    std::fprintf(stderr, "[boss-rush] ranking fetch failed (HTTP %d)\n", r.status);
    return false;
  }
  BrParseBoard(r.body.c_str(), board);  // no footer at all: an empty board
  return true;
}

// One submission with the lock released; the result state and the place.
int RunSubmit(const BrConfig &cfg, const BrEntry &entry, BrBoard *board, unsigned *place) {
  *place = 0;
  // The edit replaces all five categories, so it must start from the message as it stands now.
  // Going on after a failed read would overwrite the ranking with an almost empty board.
  if (!FetchBoard(cfg, board)) return kBrSubmitFailed;
  const int at = BrInsert(board, &entry);
  // The board still holds what was just read, so the worker can publish it even though the run did
  // not enter.
  if (at == 0) return kBrSubmitNotTop;
  std::vector<char> buffer(kPayloadCap);
  char *payload = buffer.data();
  const size_t n = BrBoardPayload(board, payload, buffer.size());
  if (n == 0) {
    std::fprintf(stderr, "[boss-rush] ranking update failed (HTTP %d)\n", 0);
    return kBrSubmitFailed;
  }
  const BrHttpResult patched = br_http("PATCH", MessageUrl(cfg).c_str(), payload, n);
  if (patched.status != 200) {
    std::fprintf(stderr, "[boss-rush] ranking update failed (HTTP %d)\n", patched.status);
    return kBrSubmitFailed;
  }
  *place = unsigned(at);
  const size_t m = BrNoticePayload(board, entry.player_count, unsigned(at), payload, buffer.size());
  const int posted = m ? br_http("POST", (std::string(cfg.webhook) + "?wait=true").c_str(), payload, m).status : 0;
  // The ranking is already updated at this point, so a failed notice is only logged and the
  // submission still counts as sent.
  if (posted != 200) std::fprintf(stderr, "[boss-rush] notification failed (HTTP %d)\n", posted);
  return kBrSubmitSent;
}

void Worker() {
  Shared &s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  // Copied once, so requests can use it with the lock released.
  const BrConfig cfg = s.cfg;
  for (;;) {
    if (s.submit_pending) {
      // Cleared before the lock is released; a submission that arrives during the request sets it
      // again and is served on the next turn of the loop.
      s.submit_pending = false;
      s.submitting = true;
      const BrEntry entry = s.submit_entry;
      lk.unlock();
      BrBoard board{};
      unsigned place = 0;
      const int result = RunSubmit(cfg, entry, &board, &place);
      lk.lock();
      // Both outcomes carry a board that was really read. After a failure the previous board and
      // its time stay as they were.
      if (result == kBrSubmitSent || result == kBrSubmitNotTop) {
        s.board = board;
        s.board_state = 1;
        s.fetched_at = s.clock();
        s.fetched_once = true;
      }
      s.submit_state = result;
      s.submit_rank = result == kBrSubmitSent ? place : 0;
      lk.unlock();
      std::fprintf(stderr, "[boss-rush] ranking submit: %s (rank %u)\n",
                   result == kBrSubmitSent ? "top 5" : result == kBrSubmitNotTop ? "not top 5" : "failed", place);
      lk.lock();
      s.submitting = false;
    } else if (s.fetching) {
      lk.unlock();
      BrBoard board{};
      const bool ok = FetchBoard(cfg, &board);
      lk.lock();
      if (ok) s.board = board;
      s.board_state = ok ? 1 : -1;
      // Set after a failure too, so unforced retries also wait out the minute.
      s.fetched_at = s.clock();
      s.fetched_once = true;
      s.fetching = false;
    } else {
      // Cleared under the same hold of the lock that found no work. A request made afterwards sees
      // false and starts a new worker, so none is stranded.
      s.worker_running = false;
      s.idle.notify_all();
      return;
    }
  }
}

// Under the lock.
void StartWorker(Shared &s) {
  // Called under the lock. A running worker checks the flags again before it ends, so setting one
  // is enough.
  if (s.worker_running) return;
  s.worker_running = true;
  std::thread(Worker).detach();
}

}  // namespace

bool BrNetConfigured() {
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  EnsureConfig(s);
  return s.cfg.configured;
}

void BrNetRefresh(bool forced) {
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  EnsureConfig(s);
  // One read at a time, and none beside a submission, which reads the board itself.
  if (!s.cfg.configured || s.fetching || s.submitting || s.submit_pending) return;
  // With a read finished at second 100, an unforced request at 159 is ignored and one at 160 goes
  // through.
  if (!forced && s.fetched_once && s.clock() - s.fetched_at < 60.0) return;
  s.fetching = true;
  StartWorker(s);
}

int BrNetBoard(BrBoard *board) {
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  EnsureConfig(s);
  if (!s.cfg.configured) return -1;
  // The state stays 1 while a later read is under way, so callers keep getting the last board
  // until it ends. In other states the caller's board is not written.
  if (s.board_state == 1 && board) *board = s.board;
  return s.board_state;
}

void BrNetSubmit(const BrEntry *entry) {
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  EnsureConfig(s);
  if (!s.cfg.configured || !entry) {
    s.submit_state = kBrSubmitFailed;
    return;
  }
  // Copied, so the caller's entry need not outlive the call.
  s.submit_entry = *entry;
  s.submit_pending = true;
  s.submit_state = kBrSubmitPending;
  s.submit_rank = 0;
  StartWorker(s);
}

int BrNetSubmitState(unsigned *rank) {
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  if (rank) *rank = s.submit_rank;
  return s.submit_state;
}

void BrNetSubmitClear() {
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  // A pending submission keeps its state; the worker will still report its result.
  if (s.submit_state != kBrSubmitPending) {
    s.submit_state = kBrSubmitIdle;
    s.submit_rank = 0;
  }
}

bool BrNetWaitIdleForTests(int ms) {
  Shared &s = S();
  std::unique_lock<std::mutex> lk(s.lock);
  return s.idle.wait_for(lk, std::chrono::milliseconds(ms), [&] { return !s.worker_running; });
}

void BrNetResetForTests(double (*clock_seconds)()) {
  // A running worker would write its result over the fresh state, so it is given up to a minute to
  // end first.
  BrNetWaitIdleForTests(60000);
  Shared &s = S();
  std::lock_guard<std::mutex> lk(s.lock);
  s.cfg_read = false;
  s.cfg = BrConfig{};
  s.fetching = s.submitting = s.submit_pending = false;
  s.fetched_at = -1e9;
  s.fetched_once = false;
  s.board_state = 0;
  s.board = BrBoard{};
  s.submit_state = kBrSubmitIdle;
  s.submit_entry = BrEntry{};
  s.submit_rank = 0;
  s.clock = clock_seconds ? clock_seconds : MonotonicSeconds;
}

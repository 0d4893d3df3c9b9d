/*
 * Carries a finished boss run through its result screens: reading the ranking, entering names,
 * asking whether to send, sending, and showing the outcome. BossRushResultsBeforeFrame builds the
 * entry when the finish first shows and then advances s_state once per frame. While names or the
 * question are up offline it hides the pads from the game, and BossRushResultsAfterFrame must
 * follow to give them back. BossRushResultsDraw paints from the same state, or shows the chosen
 * player count's top five while the player menu is open.
 */
#include "game/boss_rush/boss_rush_results.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "game/boss_rush/boss_rush.h"
#include "game/boss_rush/ranking_board.h"
#include "game/boss_rush/ranking_client.h"
#include "game/ptbr/ptbr.h"
#include "netplay/netplay_session.h"
#include "overlays/osd.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/netplay_services.h"

namespace {

constexpr uint32_t kYellow = 0xF8E040, kWhite = 0xF8F8F8, kGreen = 0x60F060, kGrey = 0xA0A0A0, kRed = 0xF87060;
const char *const kGrid[4] = {"ABCDEFGHIJ", "KLMNOPQRST", "UVWXYZ0123", "456789-.!?"};
constexpr size_t kMaxName = 12;
constexpr int kSeats = 5;
enum : uint16_t { kB = 1 << 0, kStart = 1 << 3, kUp = 1 << 4, kDown = 1 << 5, kLeft = 1 << 6, kRight = 1 << 7,
                  kA = 1 << 8 };

// The empty name makes BuildEntry fall back to P1, P2 and so on.
const char *NoChatName(int) { return ""; }
const BossRushResultsSession kDefaultSession = {snes_netplay_active, snes_netplay_is_host, NoChatName};
const BossRushResultsSession *s_session = &kDefaultSession;

// 0 idle, 1 waiting for the board, 2 name entry, 3 send question, 4 sending, 5 outcome.
int s_state = 0;
bool s_was_active = false, s_was_finished = false;
BrEntry s_entry{};
bool s_online = false, s_host = false;
uint32_t s_rank = 0;
// -1 nothing submitted, 0 declined at the question; otherwise the final submit state: 2 sent, 3
// outside the top five, 4 failed.
int s_outcome = -1;
uint32_t s_timer = 0;
// Index into s_entry.players, not a seat number: the list is packed, so with seats 1 and 3
// playing, index 1 is seat 3.
uint32_t s_seat_index = 0;
std::string s_name;
int s_gy = 0, s_gx = 0;
bool s_ask_yes = true;
uint16_t s_prev_pads = 0;
bool s_masked = false;
uint16_t s_held[kSeats] = {};

const char *T(const char *pt, const char *en) { return PtbrEnabled() ? pt : en; }

// Centres on x 128: a text 100 wide starts at 78.
void Centered(int y, const char *text, uint32_t rgb) { BossRushText(128 - BossRushTextWidth(text) / 2, y, text, rgb); }

void BuildEntry() {
  s_online = s_session->active() != 0;
  s_host = s_online && s_session->is_host() != 0;
  s_entry = BrEntry{};
  s_entry.frames = BossRushFrames();
  s_entry.online = s_online ? 1 : 0;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(s_entry.date, sizeof s_entry.date, "%Y-%m-%d", &utc);
  uint8_t roster = BossRushRoster();
  // An empty roster counts as seat 1 alone, so the entry has at least one player.
  if (roster <= 1) roster = 1;
  for (int seat = 0; seat < kSeats && s_entry.player_count < kBrMaxPlayers; seat++) {
    if (!(roster & (1 << seat))) continue;
    const uint8_t extra = g_ram[0x1F828 + seat];
    const uint8_t index = g_ram[0x16C2 + seat];
    // A value of 11..19 in the first table wins; otherwise an index of 0..9 becomes 1..10, and
    // anything else 0.
    const uint8_t character = extra >= 11 && extra <= 19 ? extra : index < 10 ? uint8_t(index + 1) : 0;
    const char *chat = s_online ? s_session->seat_name(seat) : "";
    char fallback[8];
    std::snprintf(fallback, sizeof fallback, "P%d", seat + 1);
    BrPlayer &p = s_entry.players[s_entry.player_count++];
    BrSetName(p.name, chat && chat[0] ? chat : fallback);
    p.character = character;
  }
  s_timer = 0;
  s_rank = 0;
  s_outcome = -1;
  if (BrNetConfigured()) {
    // An online host submits at once with the chat names, skipping name entry and the question.
    // Everyone else reads the board first; with no service configured the outcome screen follows
    // directly.
    if (s_online && s_host) {
      BrNetSubmit(&s_entry);
      s_state = 4;
    } else {
      BrNetRefresh(true);
      s_state = 1;
    }
  } else {
    s_state = 5;
  }
}

void NameEntry(uint16_t press) {
  const size_t start_len = s_name.size();
  // Adding 4 modulo 5 is one step up with wrap-around: row 0 goes to 4, the action row below the
  // letters. Left does the same with 9 modulo 10.
  if (press & kUp) s_gy = (s_gy + 4) % 5;
  if (press & kDown) s_gy = (s_gy + 1) % 5;
  if (press & kLeft) s_gx = (s_gx + 9) % 10;
  if (press & kRight) s_gx = (s_gx + 1) % 10;
  bool done = (press & kStart) != 0;
  if (press & kA) {
    if (s_gy < 4) {
      if (s_name.size() < kMaxName) s_name += kGrid[s_gy][s_gx];
    } else if (s_gx <= 2) {
      // On the action row columns 0..2 add a space, 3..6 delete and 7..9 confirm. A space is
      // refused as the first character and past 12.
      if (!s_name.empty() && s_name.size() < kMaxName) s_name += ' ';
    } else if (s_gx <= 6) {
      if (!s_name.empty()) s_name.pop_back();
    } else {
      done = true;
    }
  }
  // Measured from the length before A acted, so A and B in one frame remove just one old letter:
  // AB with C typed becomes A.
  if ((press & kB) && start_len > 0) s_name.resize(start_len - 1);
  // An empty name cannot be confirmed; Start is ignored until something is typed.
  if (done && !s_name.empty()) {
    BrSetName(s_entry.players[s_seat_index].name, s_name.c_str());
    s_seat_index++;
    if (s_seat_index >= s_entry.player_count) {
      s_state = 3;
      s_ask_yes = true;
    } else {
      s_name.clear();
      s_gy = s_gx = 0;
    }
  }
}

}  // namespace

int BossRushResultsState() { return s_state; }
int BossRushResultsOutcome() { return s_outcome; }
void BossRushResultsSetSession(const BossRushResultsSession *session) {
  // Null goes back to the real netplay queries.
  s_session = session ? session : &kDefaultSession;
}

void BossRushResultsReset() {
  s_state = 0;
  s_was_active = s_was_finished = false;
  s_masked = false;
  s_prev_pads = 0;
}

void BossRushResultsBeforeFrame() {
  const bool active = BossRushActive(), finished = BossRushFinished();
  if (active && !s_was_active)
    snes_osd_push(T("Boss Rush: save states desativados ate o fim", "Boss Rush: save states are off until it ends"), 4000);
  // Built only on the change to finished, so the frame count, date and players are taken once per
  // run.
  if (finished && !s_was_finished) BuildEntry();
  s_was_active = active;
  s_was_finished = finished;
  // Leaving the run closes the screens, whichever state they were in.
  if (!finished && !active) s_state = 0;

  uint16_t pads[kSeats], all = 0;
  for (int s = 0; s < kSeats; s++) all |= pads[s] = RtlGetPadState(s);
  // Works on the union of the five pads: only a button that was up on all of them last frame
  // counts as pressed.
  const uint16_t press = uint16_t(all & ~s_prev_pads);
  s_prev_pads = all;
  // Comes after the pads are read, so the screens still see the press while the game sees none.
  // Online the pads are left alone.
  if ((s_state == 2 || s_state == 3) && !s_online) {
    for (int s = 0; s < kSeats; s++) {
      s_held[s] = pads[s];
      RtlSetPadState(s, 0);
    }
    s_masked = true;
  }
  switch (s_state) {
    case 1: {
      BrBoard board;
      const int b = BrNetBoard(&board);
      if (b == -1) {
        s_state = 5;
      } else if (b == 1) {
        s_rank = uint32_t(BrRankOf(&board, &s_entry));
        // Rank 0 is outside the top five. Online guests skip name entry even with a rank, as the
        // host submits.
        if (s_rank == 0 || s_online) {
          s_state = 5;
        } else {
          s_state = 2;
          s_seat_index = 0;
          s_name.clear();
          s_gy = s_gx = 0;
        }
      } else if (++s_timer >= 1201) {
        // Gives up on the 1201st frame without an answer, so a silent service cannot hold the
        // screen.
        s_state = 5;
      }
      break;
    }
    case 2: NameEntry(press); break;
    case 3:
      if (press & (kLeft | kRight)) s_ask_yes = !s_ask_yes;
      if ((press & kB) || (press & (kA | kStart))) {
        // B always means no, whatever is highlighted, even when A or Start is pressed with it.
        if (press & kB) s_ask_yes = false;
        if (s_ask_yes) {
          BrNetSubmit(&s_entry);
          s_state = 4;
        } else {
          s_outcome = 0;
          s_state = 5;
          s_timer = 0;
        }
      }
      break;
    case 4: {
      unsigned rank = 0;
      const int st = BrNetSubmitState(&rank);
      // Values below 2 mean the submission is not finished, and the state waits. The result is
      // copied before it is cleared.
      if (st >= 2) {
        s_outcome = st;
        s_rank = rank;
        s_state = 5;
        s_timer = 0;
        // The board is fetched anew so that the list drawn in state 5 can include the new entry.
        if (st == 2 || st == 3) BrNetRefresh(true);
        BrNetSubmitClear();
      }
      break;
    }
    case 5:
      s_timer++;
      // Closes by itself after 720 frames. Offline, A or Start closes it from frame 31 on, which
      // keeps the result readable for a moment.
      if (s_timer > 720 || (s_timer >= 31 && !s_online && (press & (kA | kStart)))) s_state = 0;
      break;
    default: break;
  }
}

void BossRushResultsAfterFrame() {
  // Without a mask the held values are stale, and writing them would overwrite live pads.
  if (!s_masked) return;
  for (int s = 0; s < kSeats; s++) RtlSetPadState(s, s_held[s]);
  s_masked = false;
}

void draw_top(int x0, int y0, int x1, unsigned category, const BrBoard *board, unsigned highlighted) {
  if (!board || category < 1 || category > 5) return;
  const int n = board->count[category - 1];
  // One row is reserved even for an empty list, for its message: 0 or 1 entries add 24 to y0, 5
  // add 64.
  BossRushShade(x0, y0, x1, y0 + 10 * (n > 1 ? n : 1) + 14);
  char line[96];
  std::snprintf(line, sizeof line, "TOP 5 - %uP", category);
  BossRushText(x0 + 4, y0 + 3, line, kYellow);
  if (n == 0) {
    BossRushText(x0 + 4, y0 + 13, T("SEM TEMPOS", "NO TIMES YET"), kGrey);
    return;
  }
  for (int p = 1; p <= n && p <= kBrPlaces; p++) {
    const BrEntry &e = board->entries[category - 1][p - 1];
    char time[16];
    BrFormatTime(e.frames, time, sizeof time);
    // Bytes from 0x80 up become question marks one by one, so a two-byte UTF-8 letter shows as
    // two.
    std::string name = e.player_count ? e.players[0].name : "?";
    for (char &c : name)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    // Cut from the end until it fits the box less 8 pixels, 144 for 52..204; a long name loses its
    // player suffix first.
    std::string text = std::to_string(p) + " " + time + " " + name;
    if (e.player_count > 1) {
      text += '+';  // appended in two steps: g++ 12 warns (-Wrestrict) on "+" + std::string
      text += std::to_string(e.player_count - 1);
    }
    while (text.size() > 3 && BossRushTextWidth(text.c_str()) > x1 - x0 - 8) text.pop_back();
    BossRushText(x0 + 4, y0 + 3 + 10 * p, text.c_str(), unsigned(p) == highlighted ? kGreen : kWhite);
  }
}

void BossRushResultsDraw() {
  // The menu list takes the whole call: while a category is shown, no result screen is drawn.
  if (const unsigned category = BossRushPlayerMenuCategory()) {
    if (BrNetConfigured()) {
      BrNetRefresh(false);
      BrBoard board;
      if (BrNetBoard(&board) == 1) draw_top(132, 4, 252, category, &board, 0);
    }
    return;
  }
  if (s_state == 0) return;
  BossRushShade(20, 28, 236, 200);
  Centered(34, T("BOSS RUSH CONCLUIDO!", "BOSS RUSH CLEAR!"), kYellow);
  char time[16], line[96];
  BrFormatTime(s_entry.frames, time, sizeof time);
  std::snprintf(line, sizeof line, T("TEMPO %s - %uP", "TIME %s - %uP"), time, unsigned(s_entry.player_count));
  Centered(46, line, kWhite);
  const bool configured = BrNetConfigured();
  BrBoard board;
  const bool ready = configured && BrNetBoard(&board) == 1;
  switch (s_state) {
    case 1:
      if (configured) Centered(62, T("LENDO O RANKING...", "READING THE RANKING..."), kGrey);
      break;
    case 2: {
      std::snprintf(line, sizeof line, T("NOVO TOP 5! POSICAO %u", "NEW TOP 5! RANK %u"), s_rank);
      Centered(62, line, kGreen);
      Centered(74, T("A: LETRA  B: APAGAR  START: OK", "A: LETTER  B: DELETE  START: OK"), kGrey);
      std::snprintf(line, sizeof line, T("NOME DO JOGADOR %u", "PLAYER %u NAME"), s_seat_index + 1);
      Centered(92, line, kYellow);
      Centered(104, (s_name + "_").c_str(), kWhite);
      for (int r = 0; r < 4; r++)
        for (int c = 0; c < 10; c++) {
          // Cells are 12 by 11 pixels: M, row 1 column 2, lands at 92, 129.
          const char ch[2] = {kGrid[r][c], 0};
          BossRushText(68 + 12 * c, 118 + 11 * r, ch, r == s_gy && c == s_gx ? kGreen : kWhite);
        }
      // Must use the same column bounds as NameEntry, or the highlighted word would differ from
      // what A does.
      const int action = s_gx <= 2 ? 0 : s_gx <= 6 ? 1 : 2;
      BossRushText(64, 164, T("ESPACO", "SPACE"), s_gy == 4 && action == 0 ? kGreen : kGrey);
      BossRushText(112, 164, T("APAGAR", "DELETE"), s_gy == 4 && action == 1 ? kGreen : kGrey);
      BossRushText(168, 164, "OK", s_gy == 4 && action == 2 ? kGreen : kGrey);
      break;
    }
    case 3:
      std::snprintf(line, sizeof line, T("NOVO TOP 5! POSICAO %u", "NEW TOP 5! RANK %u"), s_rank);
      Centered(62, line, kGreen);
      Centered(100, T("ENVIAR AO DISCORD?", "SEND TO DISCORD?"), kWhite);
      BossRushText(88, 116, T("SIM", "YES"), s_ask_yes ? kGreen : kGrey);
      BossRushText(148, 116, T("NAO", "NO"), s_ask_yes ? kGrey : kGreen);
      break;
    case 4: Centered(62, T("ENVIANDO AO DISCORD...", "SENDING TO DISCORD..."), kGrey); break;
    case 5:
      // With nothing submitted, rank 0 proves a miss only when the board is ready; otherwise it
      // may just mean that no ranking was read.
      if (s_outcome == 3 || (s_outcome == -1 && ready && s_rank == 0)) {
        Centered(62, T("FORA DO TOP 5", "NOT IN THE TOP 5"), kGrey);
      } else if (s_outcome == 2) {
        std::snprintf(line, sizeof line, T("ENVIADO! POSICAO %u", "SENT! RANK %u"), s_rank);
        Centered(62, line, kGreen);
      } else if (s_outcome == 4) {
        Centered(62, T("NAO FOI POSSIVEL ENVIAR", "COULD NOT SEND"), kRed);
      } else if (s_outcome == -1 && s_online && s_rank) {
        std::snprintf(line, sizeof line, T("TOP 5! POSICAO %u", "TOP 5! RANK %u"), s_rank);
        Centered(62, line, kGreen);
      }
      // A row is highlighted only after a successful send; 0 matches no place.
      if (ready) draw_top(52, 76, 204, s_entry.player_count, &board, s_outcome == 2 ? s_rank : 0);
      break;
    default: break;
  }
}

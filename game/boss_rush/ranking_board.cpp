/*
 * Keeps each category's list sorted by time and cleans what goes into it. An insertion first asks
 * for the rank and then shifts the slower entries down, so both agree on validity and ties. Names
 * are filtered into a fixed, zero-filled field, and times are formatted from a count of 60 frames
 * a second. Nothing here holds state; the caller owns the board and must guard it if threads share
 * it.
 */
#include "game/boss_rush/ranking_board.h"

#include <cstdio>
#include <cstring>

namespace {

const char *const kNames[20] = {
    "?",           "Dravix",      "Drav Fennic",  "Orrin Drav",  "Tobbel Drav",  "Corsel Drav",  "Brawnet Drav",
    "Visorn Drav", "Baron Quessel", "Lootrel Drav", "Hensel Drav", "Mirelle",     "Tovaski",      "Dravix (VRL)",
    "Gavelin Drav", "Skyrel Drav", "Lorell Drav",  "Tubrix Drav", "Drav Magnor", "Grelkor",
};

// Length of the valid UTF-8 sequence starting at p, 0 when none starts there.
size_t Utf8Length(const unsigned char *p) {
  size_t n = 0;
  if (p[0] >= 0xC0 && p[0] <= 0xDF) n = 2;
  else if (p[0] >= 0xE0 && p[0] <= 0xEF) n = 3;
  else if (p[0] >= 0xF0 && p[0] <= 0xF7) n = 4;
  else return 0;
  for (size_t i = 1; i < n; i++)
    if (p[i] < 0x80 || p[i] > 0xBF) return 0;
  return n;
}

}  // namespace

const char *BrCharacterName(unsigned index) { return index >= 1 && index <= 19 ? kNames[index] : "?"; }

int BrRankOf(const BrBoard *board, const BrEntry *entry) {
  if (!board || !entry || entry->player_count < 1 || entry->player_count > kBrMaxPlayers || entry->frames == 0)
    return 0;
  const int c = entry->player_count - 1;
  const int count = board->count[c] > kBrPlaces ? kBrPlaces : board->count[c];
  // Only a strictly slower entry gives way, so a tie ranks below the older time: 200 against 100,
  // 200, 300 takes place 3.
  for (int i = 0; i < count; i++)
    if (board->entries[c][i].frames > entry->frames) return i + 1;
  return count < kBrPlaces ? count + 1 : 0;
}

int BrInsert(BrBoard *board, const BrEntry *entry) {
  const int place = BrRankOf(board, entry);
  if (place == 0) return 0;
  const int c = entry->player_count - 1;
  BrEntry *list = board->entries[c];
  // Runs from the bottom up so that no entry is overwritten before it has been moved; in a full
  // list the fifth is lost.
  for (int i = kBrPlaces - 1; i >= place; i--) list[i] = list[i - 1];
  list[place - 1] = *entry;
  if (board->count[c] < kBrPlaces) board->count[c]++;
  return place;
}

void BrSetName(char field[kBrNameBytes + 1], const char *name) {
  size_t out = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(name ? name : "");
  while (*p) {
    if (*p < 32 || *p == 127) {
      p++;
      continue;
    }
    size_t n = *p < 0x80 ? 1 : Utf8Length(p);
    if (n == 0) {
      p++;
      continue;
    }
    if (out + n > kBrNameBytes) break;
    std::memcpy(field + out, p, n);
    out += n;
    p += n;
  }
  field[out] = 0;
  size_t start = 0;
  while (field[start] == ' ') start++;
  while (out > start && field[out - 1] == ' ') out--;
  std::memmove(field, field + start, out - start);
  // Clears the rest of the field, so no bytes of the untrimmed name stay behind the terminator.
  std::memset(field + (out - start), 0, kBrNameBytes + 1 - (out - start));
  if (!field[0]) std::strcpy(field, "?");
}

void BrFormatTime(uint32_t frames, char *buffer, size_t size) {
  if (!buffer || size == 0) return;
  unsigned minutes = frames / 3600;
  if (minutes > 99) minutes = 99;
  const unsigned seconds = (frames / 60) % 60;
  // Widened to 64 bits because frames * 100 can pass 32 bits. 3,725 frames give 1 minute, 2
  // seconds and 8 hundredths: "01:02.08".
  const unsigned hundredths = unsigned(uint64_t(frames) * 100 / 60 % 100);
  std::snprintf(buffer, size, "%02u:%02u.%02u", minutes, seconds, hundredths);
}

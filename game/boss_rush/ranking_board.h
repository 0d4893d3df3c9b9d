// The boss-rush ranking's board: the five best times of each category (1 to 5
// players), best first, and the pure routines around it (rank, insert, name
// cleaning, time format, character names). Any thread.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint32_t kBrMaxFrames = 356400;
constexpr int kBrCategories = 5;
constexpr int kBrPlaces = 5;
constexpr int kBrMaxPlayers = 5;
constexpr size_t kBrNameBytes = 16;

struct BrPlayer {
  char name[kBrNameBytes + 1];  // UTF-8
  uint8_t character;            // 0 to 19
};

struct BrEntry {
  uint32_t frames;  // 1 to 356,400 when valid
  char date[11];    // "%Y-%m-%d" in UTC; empty when missing
  uint8_t online;   // 1: played in a netplay match
  uint8_t player_count;
  BrPlayer players[kBrMaxPlayers];
};

struct BrBoard {
  uint8_t count[kBrCategories];  // entries of categories 1 to 5
  BrEntry entries[kBrCategories][kBrPlaces];
};

// The character's name for index 1 to 19; "?" otherwise.
const char *BrCharacterName(unsigned index);
// The place (1 to 5) the entry would take in its category; 0 when it would
// not be in the top 5 or is not a valid entry (player count, frames).
int BrRankOf(const BrBoard *board, const BrEntry *entry);
// Inserts it at that place (later entries move down, a sixth is dropped) and
// returns the place; 0 leaves the board unchanged.
int BrInsert(BrBoard *board, const BrEntry *entry);
// Copies a name, dropping control characters and bytes that do not start a
// valid UTF-8 sequence, stopping before a sequence that would pass 16 bytes,
// trimming spaces; an empty result becomes "?".
void BrSetName(char field[kBrNameBytes + 1], const char *name);
// "%02u:%02u.%02u": minutes (at most 99), seconds, hundredths.
void BrFormatTime(uint32_t frames, char *buffer, size_t size);

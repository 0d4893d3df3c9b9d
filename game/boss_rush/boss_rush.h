// Boss rush: an entry on the game's title menu that takes the players, after
// their player count (and, with the picker, their characters), into a run set
// up by calling the game's own routines, timed, with save states refused
// while it runs. Works through a title-menu script patch, a pre-opcode hook
// on the script interpreter's dispatch and calls injected into the guest.
// Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct StateStream;

void register_boss_rush();

// Queries (false or 0 while the plug-in is off).
bool BossRushEnabled();
bool BossRushActive();
bool BossRushFinished();
uint32_t BossRushFrames();
bool BossRushSnapshotsAllowed();
uint8_t BossRushRoster();
bool BossRushKeepChoices();
bool BossRushTitleMenu();
unsigned BossRushPlayerMenuCategory();

// Commands.
void BossRushPickerDone(bool cancelled);
void BossRushQuitToTitle();

// The glue's hooks.
void BossRushBeforeFrame();
void BossRushAfterFrame();
void BossRushDraw();
void BossRushReset();
void BossRushSave(StateStream *st);
void BossRushLoad(StateStream *st, uint32_t version);

// Picture text of the boss-rush screens, into the game's 256 x 224 picture.
int BossRushTextWidth(const char *text);
void BossRushText(int x, int y, const char *text, uint32_t rgb);
void BossRushShade(int x0, int y0, int x1, int y1);
void BossRushFormat(uint32_t frames, char *buffer, size_t size);
void draw_text_rgb(uint32_t *pixels, int pitch_pixels, int x, int y, const char *text, uint32_t colour);
// While set, every text handed to BossRushText also goes to the probe with its
// place and colour (tests read the screens' texts as drawn); null: none.
using BossRushTextProbe = void (*)(int x, int y, const char *text, uint32_t rgb);
void BossRushSetTextProbe(BossRushTextProbe probe);

// Game locations and script addresses.
namespace rush_ram {
constexpr uint32_t kMode = 0x1031, kCursor = 0x1032, kMenuLevel = 0x1036;
constexpr uint32_t kScript = 0x000A;  // 16-bit low word, then the bank at $000C
constexpr uint32_t kTask0 = 0x0C90, kTask2 = 0x0C92;  // low; high +$28, bank +$50
constexpr uint32_t kActiveMask1 = 0x1D24, kActiveMask2 = 0x1D25;
constexpr uint32_t kFlags = 0x1D1A, kPauseFlag = 0x1D1D, kFlags2 = 0x1D1E;
constexpr uint32_t kDisplay = 0x0300;
constexpr uint32_t kSetting = 0x6274, kSetting2 = 0x6248, kSetting3 = 0x6254;
constexpr uint32_t kDispatch = 0xC20230, kAfterDispatch = 0xC20234, kReturnToDispatch = 0xC2022F;
constexpr uint32_t kTitleChoice = 0xC718A8, kTitleLimit = 0xC719DB, kNormalScreens = 0xC70B82;
constexpr uint32_t kSiteA = 0xC71918, kSiteB = 0xC7193A;
constexpr uint32_t kPark0 = 0xC73100, kPark1 = 0xC73108, kPark2 = 0xC73110;
constexpr uint32_t kCallFirst = 0xC0499C, kCallSecond = 0xC2033A, kCallThird = 0xC4286F;
}  // namespace rush_ram

// HUD faces and death stock ("tindral.normal.hud-faces"): in the normal game
// seats 0 and 1 keep a face object in their HUD panels. The plug-in patches
// the game's HUD tick, death point and respawn call to routines it places in
// free ROM at $C5:7200, rebuilds a face whose frame no longer matches the
// seat's character, and while faces are shown rewrites the HUD's picture for
// the frame being drawn (the fixed head painted over, the text under the face
// cleared, a dead seat's text squeezed). When the game runs out of video
// memory for its objects the faces are freed and the plug-in stays off for
// the rest of that stage. Emulation thread only.
#pragma once
#include <cstdint>

struct CpuState;
struct Ppu;

void register_normal_hud();
bool NormalHudEnabled();
void NormalHudBeforeFrame();
void NormalHudObserve(Ppu *ppu, int line, void *user);
void NormalHudReset();

namespace normal_hud {

// The patch sites and free areas.
constexpr uint32_t kCallSite = 0xC505F1, kGuardSite = 0xC5126B, kDeathSite = 0xC436FF, kRespawnSite = 0xC42B33,
                   kTickSite = 0xC50608, kScratch = 0xC57200, kRelease = 0xC57300, kVramFull = 0xC0193A,
                   kRetry = 0xC57360, kFrameTableLoad = 0xC51319;
constexpr uint32_t kScratchLength = 0x100, kReleaseLength = 0x140;

// The expected bytes of every site (the $C0:193A instructions are only
// checked, never written).
extern const uint8_t kCall[4], kGuard[2], kDeathStock[5], kRespawn[4], kTick[3], kVramFullBytes[4];
// The release tick's call, written at $C5:0608 while the faces are freed.
extern const uint8_t kReleaseCall[3];

// The pre-opcode hook at $C0:193A and $C0:193C.
void vram_full(CpuState *cpu, uint32_t pc24);
// Paints over the middle rows of the seat's fixed head picture.
void hide_fixed_head(Ppu *ppu, int seat);
// Whether the seat's face object is live.
bool face_live(int seat);

// State (tests).
bool installed();
bool alloc_failed();
bool releasing();
uint8_t suspended_stage();
bool drawn();
int undo_used();

}  // namespace normal_hud

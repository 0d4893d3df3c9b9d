// Sounds the running game's own sound program cannot make: the prequel's
// sound effects and a sound of one of this game's stages that is not loaded.
// Each is rendered once, offline, on a private audio unit, kept as a 32 kHz
// stereo clip in the mod audio mixer and played as a mod voice. The first
// play of a sound renders it inside that frame; TndStageSoundPrepare pays
// that ahead. Main thread (the emulation thread) only.
#pragma once
#include <cstdint>

// Prequel sound effect id AND $7F: rendered on first use (never retried),
// then the id's previous voice is stopped and a new one started.
void VrlSoundPlay(int id);
// Unregisters every prequel clip and forgets what was tried.
void VrlSoundReset();
// Finds or claims (and renders) the slot of a stage sound without playing;
// the slot index, or -1 when all four slots belong to other sounds.
int TndStageSoundPrepare(uint32_t stage, uint16_t sound);
void TndStageSoundPlay(uint32_t stage, uint16_t sound);

// Developer audition: with TND_VRL_SOUND_AUDITION=ID[@FRAME] the prequel
// sound ID plays once at FRAME (default 60) of the run, whatever plug-ins are
// on, so a sound can be listened to in the running program.
void register_stage_sound_audition();

namespace stage_sound {
// The mixer clip of a prequel id or a stage slot (0: none).
uint32_t prequel_clip(int id);
uint32_t stage_clip(int slot);
int32_t prequel_voice(int id);
// Tests: forgets the stage slots and the prequel entries (clips unregistered).
void reset_for_tests();
}  // namespace stage_sound

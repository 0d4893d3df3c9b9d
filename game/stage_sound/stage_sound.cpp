/*
 * Renders each sound on first use, registers it as a mod audio clip and replays that clip
 * afterwards. Prequel sounds are cached by id, stage sounds in a few slots keyed by stage and
 * sound. A clip of 0 means that rendering gave nothing, and the tried or used mark keeps it from
 * being attempted on every play. An environment switch can also play one prequel sound after a
 * number of frames.
 */
#include "game/stage_sound/stage_sound.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/drav_kings/vrl_rom.h"
#include "game/stage_sound/sound_render.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/env_switch.h"
#include "runtime/console/mod_audio.h"
#include "runtime/translated/translated_program.h"

namespace {

constexpr int kPrequelIds = 128;
constexpr int kStageSlots = 4;
constexpr int32_t kGain = 100;
constexpr uint32_t kClipRate = 32000;

bool s_tried[kPrequelIds];
uint32_t s_clips[kPrequelIds];
int32_t s_voices[kPrequelIds];

struct Slot {
  uint32_t stage;
  uint16_t sound;
  bool used;
  uint32_t clip;
  int32_t voice;
};
Slot s_slots[kStageSlots];

bool ImageByte(const void *user, uint32_t offset, uint8_t *out) {
  if (offset >= kVrlImageBytes) return false;
  *out = static_cast<const uint8_t *>(user)[offset];
  return true;
}

// The game ROM as the console maps it: HiROM offsets through the bus.
bool RomByte(const void *, uint32_t offset, uint8_t *out) {
  if (!g_rom || offset > 0x3FFFFF) return false;
  // Offset $05F69B is read at $C5F69B, the reverse of the masking done by the renderer.
  const uint8_t *p = SnesRomPtr(0xC00000 | offset);
  if (!p) return false;
  *out = *p;
  return true;
}

uint32_t Register(const std::vector<int16_t> &pcm) {
  if (pcm.empty()) return 0;
  // The vector interleaves two channels, so the frame count is half its size.
  return snes_mod_audio_register_pcm_s16(pcm.data(), uint32_t(pcm.size() / 2), kClipRate, 2);
}

// Keeps one voice per clip: a replay cuts off the earlier one and does not overlap it.
void Restart(uint32_t clip, int32_t *voice) {
  if (!clip) return;
  if (*voice) snes_mod_audio_stop_voice(*voice);
  *voice = snes_mod_audio_play_voice(clip, kGain);
}

// All slots are searched for a match before a free one is claimed, so a sound is not rendered
// twice. Returns -1 when every slot is taken by other sounds.
int SlotOf(uint32_t stage, uint16_t sound) {
  for (int i = 0; i < kStageSlots; i++)
    if (s_slots[i].used && s_slots[i].stage == stage && s_slots[i].sound == sound) return i;
  for (int i = 0; i < kStageSlots; i++) {
    if (s_slots[i].used) continue;
    // The slot is claimed even if the render comes back empty, so later calls find it with clip 0.
    s_slots[i] = Slot{stage, sound, true, 0, 0};
    s_slots[i].clip = Register(stage_sound::render_stage({RomByte, nullptr}, stage, sound));
    return i;
  }
  return -1;
}

EnvSwitch s_audition("TND_VRL_SOUND_AUDITION");
uint32_t s_audition_frames = 0;
bool s_auditioned = false;

// "ID" or "ID@FRAME"; false for anything else.
bool ParseAudition(const char *text, int *id, uint32_t *frame) {
  // "12@300" gives id 12 at frame 300 and "12" uses frame 60, while "12@" and "12x" are refused.
  // The outputs are written only on success.
  if (!text || !*text) return false;
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || v < 0 || v > 127) return false;
  long at = 60;
  if (*end == '@') {
    const char *f = end + 1;
    at = std::strtol(f, &end, 10);
    if (end == f || at < 1 || at > 1000000) return false;
  }
  if (*end) return false;
  *id = int(v);
  *frame = uint32_t(at);
  return true;
}

void AuditionFrame() {
  int id;
  uint32_t frame;
  if (s_auditioned || !ParseAudition(s_audition.value(), &id, &frame)) return;
  if (++s_audition_frames < frame) return;
  // Set before playing, so the audition happens once per process even if there is no clip.
  s_auditioned = true;
  VrlSoundPlay(id);
  std::fprintf(stderr, "[drav-kings] audition of sound %d: %s\n", id,
               stage_sound::prequel_clip(id) ? "playing" : "no clip");
}

// A commit empties the frame callbacks before it runs the resets.
void AuditionReset() { snes_mod_register_frame_callback(AuditionFrame); }

}  // namespace

void register_stage_sound_audition() {
  if (!s_audition.present()) return;
  snes_mod_register_reset_callback(AuditionReset);
  snes_mod_register_frame_callback(AuditionFrame);
}

void VrlSoundPlay(int id) {
  const int k = id & 0x7F;
  if (!s_tried[k]) {
    // Marked before the image is looked up, so a missing image is remembered too, until
    // VrlSoundReset clears the mark.
    s_tried[k] = true;
    if (const uint8_t *image = VrlRom()) s_clips[k] = Register(stage_sound::render_prequel({ImageByte, image}, k));
  }
  Restart(s_clips[k], &s_voices[k]);
}

// Clears the tried marks along with the clips, so the next play renders again. The stage slots
// keep theirs.
void VrlSoundReset() {
  for (int k = 0; k < kPrequelIds; k++) {
    if (s_clips[k]) snes_mod_audio_unregister(s_clips[k]);
    s_clips[k] = 0;
    s_voices[k] = 0;
    s_tried[k] = false;
  }
}

// Does the slow render ahead of time, so that a later play only restarts the clip.
int TndStageSoundPrepare(uint32_t stage, uint16_t sound) { return SlotOf(stage, sound); }

void TndStageSoundPlay(uint32_t stage, uint16_t sound) {
  const int i = SlotOf(stage, sound);
  if (i >= 0) Restart(s_slots[i].clip, &s_slots[i].voice);
}

namespace stage_sound {
uint32_t prequel_clip(int id) { return s_clips[id & 0x7F]; }
int32_t prequel_voice(int id) { return s_voices[id & 0x7F]; }
uint32_t stage_clip(int slot) { return slot >= 0 && slot < kStageSlots ? s_slots[slot].clip : 0; }
void reset_for_tests() {
  VrlSoundReset();
  for (Slot &s : s_slots) {
    if (s.clip) snes_mod_audio_unregister(s.clip);
    s = Slot{};
  }
}
}  // namespace stage_sound

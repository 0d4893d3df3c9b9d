// Rendering one sound offline on a private audio unit: the sound program is
// sent through the boot ROM's upload protocol from a source image (the
// prequel's, or the game ROM), the sound command is given, and the output is
// captured until the sound has died away. The console's own audio unit is
// never touched. Every wait runs against a cycle budget, and every read of
// the source image is bounds-checked, so a damaged image ends the render
// without a clip.
#pragma once
#include <cstdint>
#include <vector>

namespace stage_sound {

// A source image: bytes by image offset (false past its end).
struct Source {
  bool (*byte)(const void *user, uint32_t offset, uint8_t *out);
  const void *user;
};

constexpr uint64_t kPrequelBudget = 200000000;
constexpr uint64_t kStageBudget = 400000000;
constexpr uint32_t kCaptureFrames = 96000;
constexpr uint32_t kTailFrames = 6400;     // quiet frames after the last loud one that end the capture
constexpr uint32_t kSilentFrames = 16000;  // frames without a loud one that give up
constexpr int kLoud = 16;                  // a frame is loud when a channel's magnitude exceeds this

// The prequel's sound effect id (0 to 127): streams 49, 46 and 47 of the
// stream table at $000190, then the command. Stereo 16-bit frames up to just
// after the last loud one; empty when nothing was heard or anything failed.
std::vector<int16_t> render_prequel(const Source &image, int id);
// A sound of the game's stage music set (only stage 24, sounds $200-$2FF with
// a command byte): the stage's program and samples, then the command.
std::vector<int16_t> render_stage(const Source &rom, uint32_t stage, uint16_t sound);

}  // namespace stage_sound

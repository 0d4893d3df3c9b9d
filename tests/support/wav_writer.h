// A 16-bit PCM WAV file, so a person (or sox) can listen to rendered audio.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes frames interleaved frames of channels samples; false when the file cannot be written.
bool write_wav_s16(const char *path, const int16_t *samples, size_t frames, uint32_t channels, uint32_t rate);

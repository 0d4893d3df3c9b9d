// The state dump (the input script's "dump"): one moment of the console as a
// family of files sharing a path stem: the picture (raw and BMP), work RAM,
// VRAM, CGRAM, OAM, battery RAM, the picture and DMA registers, the frame's
// register-write log, the DMA log, the SuperFX job log, the audio-port events
// and general facts. Each file stands alone and lands whole; a failure skips
// only that file. Main thread, between frames.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes "<dir>/<name><ext>" (or "<name><ext>" for an empty dir) in binary;
// 0 when every byte landed, -1 (with a message) otherwise.
int write_blob(const char *dir, const char *name, const char *ext, const void *data, size_t len);
// The whole family; 0 when every binary file was written, -1 when one failed
// or the picture could not be copied. Text files only report their failures.
// pixels: the host frame (may be null), pitch its bytes per row, x_offset
// the pixels before the game picture in each row, height its rows.
int snes_state_dump(const char *dir, const char *name, const uint32_t *pixels, int pitch, int x_offset, int height,
                    uint32_t frame);

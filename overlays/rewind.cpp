/*
 * Saves a snapshot into a ring of slots every interval frames, each with a small picture, and
 * loads the one picked in the filmstrip. All state is in s_rw: head is the slot written next and
 * count the slots held, so the snapshot n back from the newest sits at head - 1 - n, wrapped.
 * Pictures are noted by pointer and sampled when a snapshot takes them, or just before by
 * snes_rewind_note_presented. The picture of a frame must be noted before snes_rewind_note_frame,
 * and nothing is recorded until snes_rewind_configure has run. While the filmstrip is open the
 * ring stands still.
 */
#include "overlays/rewind.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "overlays/overlay_draw.h"
#include "overlays/overlay_image.h"
#include "overlays/overlay_state.h"
#include "overlays/savestate_menu.h"
#include "runtime/base/env_switch.h"

namespace {

// Size of the scratch buffer for the first save, which only measures how long a snapshot is.
constexpr size_t kMeasureBytes = 2097152;
constexpr int kStripFrames = 6;
// The picture inside a filmstrip frame, sampled from the snapshot's thumbnail.
constexpr int kStripPictureW = 72, kStripPictureH = 63;
constexpr size_t kStripPixels = size_t(kStripPictureW) * kStripPictureH;

// The buffer is allocated on the slot's first use and reused until shutdown. After a failed save
// valid is false, so a slot counted in the ring may have nothing to load.
struct Slot {
  uint8_t *buffer = nullptr;
  size_t length = 0, capacity = 0;
  RtlSnapshotZeros zeros;  // the stretch of zeros the buffer holds, not written again
  // The snapshot's thumbnail as the filmstrip shows it, the only way the ring
  // shows it: the 72 x 63 pixels the strip samples are taken from the picture
  // when the snapshot is, not the whole 128 x 112 thumbnail. One of the ring's
  // strips (kStripPixels each), which a strip taken early trades places with.
  uint32_t *strip = nullptr;
  bool has_thumb = false;
  bool valid = false;
};

struct Rewind {
  bool host_enabled = true;
  // The host's wishes, 0 for none; depth and interval hold the values in force once configured.
  int host_depth = 0, host_interval = 0;
  int depth = 0, interval = 0;
  bool configured = false, disabled = false;
  Slot *ring = nullptr;
  uint32_t *strips = nullptr;  // depth + 1 strips: one a slot and the early one
  int head = 0, count = 0, frames = 0;
  // Length of the first successful snapshot, 0 until then; the slot buffers are sized from it.
  size_t size = 0;
  // The slot whose thumbnail is the last picture shrunk (-1: none yet): a
  // snapshot with no picture noted since takes that one.
  int live_slot = -1;
  // True once a picture has been noted; slots saved before that have no thumbnail and show a flat
  // colour.
  bool live_valid = false;
  // The last noted picture, shrunk into its slot when a snapshot takes it.
  const uint32_t *pending = nullptr;
  int pending_w = 0, pending_h = 0;
  // The strip of the picture presented just before the frame whose snapshot
  // will take it, made while the picture was still in the cache; used when
  // that picture is the one noted, dropped at every frame.
  uint32_t *early_strip = nullptr;
  const uint32_t *early_from = nullptr;
  int early_w = 0, early_h = 0;
  bool open = false;
  int selection = 0;
  uint32_t image[kSnesRewindImageWidth * kSnesRewindImageHeight] = {};
};
Rewind s_rw;

bool Netplay() { return snes_overlay_netplay_ops()->active() != 0; }

EnvSwitch s_rewind_switch("QUILLON_REWIND");
EnvSwitch s_depth_switch("QUILLON_REWIND_DEPTH");
EnvSwitch s_interval_switch("QUILLON_REWIND_INTERVAL");

// Text that is not a number reads as 0 and is then raised to lo, so a depth of "abc" gives 4.
// Unset or empty gives the fallback.
int EnvClamp(EnvSwitch &sw, int lo, int hi, int fallback) {
  const char *v = sw.value();
  if (!v || !*v) return fallback;
  long n = std::strtol(v, nullptr, 10);
  if (n < lo) n = lo;
  if (n > hi) n = hi;
  return int(n);
}

// Brings an index that may be negative onto the ring: with depth 60, -3 becomes 57. The depth must
// be above 0, which holds whenever a ring exists.
int Wrap(int index) {
  while (index < 0) index += s_rw.depth;
  return index % s_rw.depth;
}

void Put(int x, int y, uint32_t colour) {
  if (x >= 0 && x < kSnesRewindImageWidth && y >= 0 && y < kSnesRewindImageHeight)
    s_rw.image[y * kSnesRewindImageWidth + x] = colour;
}

// The thumbnail's pixels the filmstrip frame samples, from the picture.
void TakeStripPicture(const uint32_t *pixels, int width, int height, uint32_t *strip) {
  // Worked out once for all rows. Strip column 71 is thumbnail column 71 * 128 / 72 = 126, which
  // is column 252 of a picture 256 wide.
  long column[kStripPictureW];
  for (int x = 0; x < kStripPictureW; ++x) column[x] = snes_thumb_source_column(width, x * kSnesThumbWidth / kStripPictureW);
  for (int y = 0; y < kStripPictureH; ++y) {
    const uint32_t *row =
        pixels + size_t(snes_thumb_source_row(height, y * kSnesThumbHeight / kStripPictureH)) * size_t(width);
    // Alpha is forced to 255, so the frame is opaque whatever the picture's top byte holds.
    for (int x = 0; x < kStripPictureW; ++x) strip[y * kStripPictureW + x] = row[column[x]] | 0xFF000000u;
  }
}

// The 74 by 65 border leaves one pixel round the picture, and frames start 78 apart, so position 5
// spans columns 401 to 474. The second outline of a selected frame covers the picture's own edge
// pixels.
void DrawFrame(int position, const Slot &slot, bool selected) {
  const int left = 11 + 78 * position;
  constexpr int kTop = 41;
  for (int y = 0; y < kStripPictureH; ++y)
    for (int x = 0; x < kStripPictureW; ++x)
      Put(left + 1 + x, kTop + 1 + y, slot.has_thumb ? slot.strip[y * kStripPictureW + x] : 0xFF202028u);
  uint32_t *px = s_rw.image;
  snes_ovl_stroke_rect(px, kSnesRewindImageWidth, kSnesRewindImageHeight, left, kTop, 74, 65, 0xFF404048u);
  if (selected) {
    snes_ovl_stroke_rect(px, kSnesRewindImageWidth, kSnesRewindImageHeight, left, kTop, 74, 65, 0xFFFFFFFFu);
    snes_ovl_stroke_rect(px, kSnesRewindImageWidth, kSnesRewindImageHeight, left + 1, kTop + 1, 72, 63, 0xFFFFFFFFu);
  }
}

void DrawImage() {
  uint32_t *px = s_rw.image;
  constexpr int W = kSnesRewindImageWidth, H = kSnesRewindImageHeight;
  snes_ovl_fill_rect(px, W, H, 0, 0, W, H, 0xE0101014u);
  snes_ovl_draw_text(px, W, H, 12, 10, "REWIND", 0xFFFFD24Du, 2);
  char label[32];
  snes_rewind_time_label(s_rw.interval, s_rw.selection, label, sizeof label);
  // At scale 2 a character is 16 wide, so the label ends level with the right end of the bar below
  // it.
  snes_ovl_draw_text(px, W, H, 500 - 16 * int(std::strlen(label)), 10, label, 0xFFE2E5EBu, 2);
  snes_ovl_fill_rect(px, W, H, 12, 30, 488, 4, 0xFF303030u);
  if (s_rw.count >= 2) {
    // Full at the newest snapshot, shorter towards the oldest: with 5 held, selection 1 gives 488
    // - 488 / 4 = 366. The oldest gives 0 and is drawn 2 wide to stay visible.
    int n = 488 - (s_rw.selection * 488) / (s_rw.count - 1);
    if (n < 3) n = 2;
    snes_ovl_fill_rect(px, W, H, 12, 30, n, 4, 0xFFE0E0E0u);
  }
  snes_ovl_fill_rect(px, W, H, 0, 132, 512, 44, 0xFF171B25u);
  snes_ovl_draw_button(px, W, H, 12, 145, 'A', 0xFF6BE06Bu);
  snes_ovl_draw_text(px, W, H, 36, 150, "SELECT", 0xFFE2E5EBu, 1);
  snes_ovl_draw_button(px, W, H, 120, 145, 'B', 0xFFFF6B6Bu);
  snes_ovl_draw_text(px, W, H, 144, 150, "BACK", 0xFFE2E5EBu, 1);
  for (int p = 0; p < kStripFrames; ++p) {
    const int back = snes_rewind_strip_entry(s_rw.selection, s_rw.count, p);
    if (back < 0) continue;
    DrawFrame(p, s_rw.ring[Wrap(s_rw.head - 1 - back)], back == s_rw.selection);
  }
}

}  // namespace

// A window of six slides over the ring and stops at its ends. With 60 held and selection 10, first
// is 7, so positions 0 to 5 show 12 down to 7 and the selected one is at position 2. Selection 59
// gives first 54 and sits at position 0. With 4 held, positions 0 and 1 are empty.
int snes_rewind_strip_entry(int selection, int count, int position) {
  const int s = selection > 3 ? selection : 3;
  int first = s + 3 <= count ? s - 3 : count - kStripFrames;
  if (first <= 0) first = 0;
  const int back = first + 5 - position;
  return back >= 0 && back < count ? back : -1;
}

void snes_rewind_time_label(int interval, int selection, char *out, size_t size) {
  const float x = float(interval) * float(selection) / 60.0f;
  int whole = int(x);
  int tenths = int((x - float(whole)) * 10.0f + 0.5f);
  // Rounding can reach ten tenths: interval 1 and selection 58 is 0.967 seconds, which must read
  // -1.0S and not -0.10S.
  if (tenths >= 10) {
    whole += 1;
    tenths = 0;
  }
  std::snprintf(out, size, "-%d.%dS", whole, tenths);
}

extern "C" {

// A depth or interval of 0 or less keeps the earlier wish. These values are read by
// snes_rewind_configure alone, so a later call counts only after a shutdown and a new configure.
void snes_rewind_set_defaults(int enabled, int depth, int interval) {
  s_rw.host_enabled = enabled != 0;
  if (depth > 0) s_rw.host_depth = depth;
  if (interval > 0) s_rw.host_interval = interval;
}

void snes_rewind_configure(void) {
  if (s_rw.configured) return;
  // Set before any exit, so a switched-off or failed setup is not tried again until shutdown
  // clears it.
  s_rw.configured = true;
  if (!s_rw.host_enabled) {
    s_rw.disabled = true;
    return;
  }
  const char *sw = s_rewind_switch.value();
  if (sw && sw[0] == '0') {
    s_rw.disabled = true;
    return;
  }
  s_rw.depth = EnvClamp(s_depth_switch, kSnesRewindMinDepth, kSnesRewindMaxDepth,
                        s_rw.host_depth > 0 ? s_rw.host_depth : kSnesRewindDefaultDepth);
  s_rw.interval = EnvClamp(s_interval_switch, 1, kSnesRewindMaxInterval,
                           s_rw.host_interval > 0 ? s_rw.host_interval : kSnesRewindDefaultInterval);
  s_rw.ring = new (std::nothrow) Slot[size_t(s_rw.depth)]();
  // One block for all strips; slots and early_strip only point into it, so strips can trade places
  // and a single delete[] still frees them.
  s_rw.strips = new (std::nothrow) uint32_t[(size_t(s_rw.depth) + 1) * kStripPixels];
  if (!s_rw.ring || !s_rw.strips) {
    std::fprintf(stderr, "[snes_rewind] could not allocate %d slots; disabled\n", s_rw.depth);
    delete[] s_rw.ring;
    delete[] s_rw.strips;
    s_rw.ring = nullptr;
    s_rw.strips = nullptr;
    s_rw.disabled = true;
    return;
  }
  for (int i = 0; i < s_rw.depth; ++i) s_rw.ring[i].strip = s_rw.strips + size_t(i) * kStripPixels;
  s_rw.early_strip = s_rw.strips + size_t(s_rw.depth) * kStripPixels;
  std::fprintf(stderr, "[snes_rewind] %d snapshots every %d frames (%.1fs of history)\n", s_rw.depth, s_rw.interval,
               s_rw.interval * s_rw.depth / 60.0);
}

// The slot buffers are freed while the ring still holds their addresses. The noted picture belongs
// to the caller and is only forgotten. The host's wishes stay for the next configure.
void snes_rewind_shutdown(void) {
  if (s_rw.ring) {
    for (int i = 0; i < s_rw.depth; ++i) std::free(s_rw.ring[i].buffer);
    delete[] s_rw.ring;
  }
  delete[] s_rw.strips;
  s_rw.ring = nullptr;
  s_rw.strips = s_rw.early_strip = nullptr;
  s_rw.early_from = nullptr;
  s_rw.head = s_rw.count = s_rw.selection = s_rw.frames = 0;
  s_rw.size = 0;
  s_rw.live_slot = -1;
  s_rw.live_valid = s_rw.disabled = s_rw.open = s_rw.configured = false;
  s_rw.pending = nullptr;
}

int snes_rewind_enabled(void) { return s_rw.ring && !s_rw.disabled; }

void snes_rewind_note_framebuffer(const uint32_t *pixels, int width, int height) {
  if (!pixels || width < 1 || height <= 0 || !snes_rewind_enabled() || s_rw.open) return;
  s_rw.pending = pixels;  // shrunk only for the frames the ring keeps
  s_rw.pending_w = width;
  s_rw.pending_h = height;
  s_rw.live_valid = true;
}

void snes_rewind_note_presented(const uint32_t *pixels, int width, int height) {
  s_rw.early_from = nullptr;  // an early strip is always of the picture presented last
  if (!pixels || width < 1 || height <= 0 || !snes_rewind_enabled() || s_rw.open) return;
  // The next frame raises the counter before comparing it, hence the + 1: with interval 6 the
  // early strip is made when frames is 5.
  if (s_rw.frames + 1 < s_rw.interval || Netplay()) return;  // the next frame takes no snapshot
  TakeStripPicture(pixels, width, height, s_rw.early_strip);
  s_rw.early_from = pixels;
  s_rw.early_w = width, s_rw.early_h = height;
}

void snes_rewind_note_frame(void) {
  // An early strip serves only the frame right after its present.
  const bool early = s_rw.early_from && s_rw.early_from == s_rw.pending && s_rw.early_w == s_rw.pending_w &&
                     s_rw.early_h == s_rw.pending_h;
  s_rw.early_from = nullptr;
  if (!snes_rewind_enabled() || s_rw.open || Netplay()) return;
  if (++s_rw.frames < s_rw.interval) return;
  // Reset before anything can fail, so a failed allocation or save is tried again a whole interval
  // later, not on the next frame.
  s_rw.frames = 0;
  const SnesOverlayStateOps &st = *snes_overlay_state_ops();
  if (!s_rw.size) {
    uint8_t *scratch = static_cast<uint8_t *>(std::malloc(kMeasureBytes));
    if (!scratch) return;
    const size_t size = st.save_memory(scratch, kMeasureBytes);
    std::free(scratch);
    if (!size) return;
    s_rw.size = size;
    std::fprintf(stderr, "[snes_rewind] snapshot is %zu bytes; ring is %.1f MB\n", size,
                 double(s_rw.depth) * double(size) / 1048576.0);
  }
  Slot &slot = s_rw.ring[s_rw.head];
  if (!slot.buffer) {
    // Room for later snapshots to be longer than the first: 400000 bytes gives a capacity of
    // 454096.
    const size_t cap = s_rw.size + s_rw.size / 8 + 4096;
    slot.buffer = static_cast<uint8_t *>(std::malloc(cap));
    if (!slot.buffer) return;
    slot.capacity = cap;
  }
  // A save that does not tell its zeros leaves none known in the buffer.
  if (!st.save_memory_over) slot.zeros = {};
  const size_t length = st.save_memory_over ? st.save_memory_over(slot.buffer, slot.capacity, &slot.zeros)
                                            : st.save_memory(slot.buffer, slot.capacity);
  // head and count stay as they are. In a full ring this slot was the oldest snapshot and is still
  // counted, so valid is what keeps commit from loading it.
  if (!length) {
    slot.valid = false;
    return;
  }
  slot.length = length;
  slot.valid = true;
  if (s_rw.pending) {
    // Trading pointers avoids a copy; the slot's old strip becomes the space for the next early
    // one.
    if (early)
      std::swap(slot.strip, s_rw.early_strip);
    else
      TakeStripPicture(s_rw.pending, s_rw.pending_w, s_rw.pending_h, slot.strip);
    s_rw.pending = nullptr;
    s_rw.live_slot = s_rw.head;
  } else if (s_rw.live_valid && s_rw.live_slot >= 0 && s_rw.live_slot != s_rw.head) {
    // With no new picture the last one is shown again. If live_slot is head itself, the strip is
    // already in place.
    std::memcpy(slot.strip, s_rw.ring[s_rw.live_slot].strip, kStripPixels * sizeof *slot.strip);
  }
  slot.has_thumb = s_rw.live_valid;
  s_rw.head = (s_rw.head + 1) % s_rw.depth;
  if (s_rw.count < s_rw.depth) ++s_rw.count;
}

int snes_rewind_open(void) {
  if (!snes_rewind_enabled() || Netplay() || s_rw.count < 2) return 0;
  s_rw.open = true;
  s_rw.selection = 0;
  s_rw.early_from = nullptr;  // the picture under the filmstrip may change before the next snapshot
  return 1;
}

int snes_rewind_is_open(void) { return s_rw.open; }

void snes_rewind_step(int direction) {
  if (!s_rw.open) return;
  // A negative direction goes back in time, which raises the selection; the clamps below stop it
  // at the oldest and the newest.
  int sel = s_rw.selection + (direction < 0 ? 1 : -1);
  if (sel > s_rw.count - 1) sel = s_rw.count - 1;
  if (sel < 0) sel = 0;
  s_rw.selection = sel;
}

float snes_rewind_selected_seconds(void) { return float(s_rw.interval) * float(s_rw.selection) / 60.0f; }

int snes_rewind_commit(void) {
  if (s_rw.selection < 0 || s_rw.selection >= s_rw.count) {
    snes_rewind_close();
    return 0;
  }
  if (!s_rw.open) return 0;
  // Kept aside because closing resets the selection; the slot is not touched by it.
  const int sel = s_rw.selection;
  const Slot &slot = s_rw.ring[Wrap(s_rw.head - 1 - sel)];
  snes_rewind_close();
  if (!slot.valid) return 0;
  if (!snes_overlay_state_ops()->load_memory(slot.buffer, slot.length)) {
    std::fprintf(stderr, "[snes_rewind] snapshot %d refused; staying put\n", sel);
    return 0;
  }
  // The loaded snapshot becomes the newest and those after it are dropped. With depth 60, 60 held,
  // head 5 and selection 7, slot 57 was loaded, count becomes 53 and head 58. A refused load
  // leaves the ring unchanged.
  s_rw.count -= sel;
  s_rw.head = Wrap(s_rw.head - sel);
  s_rw.selection = 0;
  s_rw.frames = 0;
  return 1;
}

void snes_rewind_close(void) {
  s_rw.open = false;
  s_rw.selection = 0;
}

int snes_rewind_overlay_image(const uint32_t **pixels, int *width, int *height) {
  if (!s_rw.open) return snes_ovl_hand_out(0, nullptr, 0, 0, pixels, width, height);
  // Drawn anew on each call, so a step or a reopening needs no redraw flag.
  DrawImage();
  return snes_ovl_hand_out(1, s_rw.image, kSnesRewindImageWidth, kSnesRewindImageHeight, pixels, width, height);
}

int snes_rewind_depth(void) { return s_rw.depth; }
int snes_rewind_interval(void) { return s_rw.interval; }
int snes_rewind_count(void) { return s_rw.count; }
int snes_rewind_selection(void) { return s_rw.selection; }
size_t snes_rewind_snapshot_size(void) { return s_rw.size; }

}  // extern "C"

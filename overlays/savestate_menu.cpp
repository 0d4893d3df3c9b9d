/*
 * Runs the save-state menu from one state, s_menu: button polls and keys move the selection or
 * submit a save or load, and the panel is drawn from that state when its image is asked for.
 * Changes to what it shows call Redraw, and the panel is kept until then. Offline, saves and loads
 * happen at once; in netplay they are requests, and the netplay functions near the end show, hide,
 * follow and write. A thumbnail is stored beside each slot file, made from the compose function or
 * the last noted picture, whose pointer must stay readable until it is shrunk or replaced.
 */
#include "overlays/savestate_menu.h"

#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "overlays/osd.h"
#include "overlays/overlay_draw.h"
#include "overlays/overlay_image.h"
#include "overlays/overlay_state.h"
#include "runtime/base/regular_file.h"

namespace {

constexpr uint32_t kB = 1u << 0, kSelect = 1u << 2, kUp = 1u << 4, kDown = 1u << 5, kA = 1u << 8, kX = 1u << 9,
                   kR = 1u << 11;
constexpr int kThumbPixels = kSnesThumbWidth * kSnesThumbHeight;
// Wait before a held direction first repeats, and between later repeats.
constexpr uint32_t kFirstRepeatMs = 350, kRepeatMs = 90;
constexpr int kStatusChars = 47;
// The title bar: "SAVE STATES" at twice the font's size on its left.
constexpr const char *kTitle = "SAVE STATES";
constexpr int kBarHeight = 40, kTitleX = 20, kTitleY = 12, kTitleScale = 2;
constexpr int kTitleWidth = int(std::char_traits<char>::length(kTitle)) * 8 * kTitleScale;  // 8-pixel cells
constexpr int kMessageMargin = 4;
constexpr uint32_t kGold = 0xFFFFD24Du, kText = 0xFFE2E5EB, kDim = 0xFF7F8796, kBar = 0xFF171B25,
                   kHint = 0xFFB8BDC8, kBoxEdge = 0xFF3A4352;

struct Menu {
  bool open = false;
  int selected = 0;
  // Set on a peer that is not the host. It only chooses the hint line; a guest's input is held
  // back by HostReady.
  bool mirror = false;
  char status[kStatusChars + 1] = {};
  // Buttons at the last poll; a press is a bit set now and clear here.
  uint32_t prev_buttons = 0;
  // Buttons held when the menu closed, hidden from the game until each has been let go.
  uint32_t guard = 0;
  // The host's presses (A, X, B) and its last slot key while the synced menu
  // still pauses every peer: taken as soon as the menu is ready.
  uint32_t early_presses = 0;
  uint32_t early_key = 0;
  // The held direction: 1 down, -1 up, 0 none. repeat_at is the tick at which it moves again.
  int repeat_dir = 0;
  uint32_t repeat_at = 0;
  SnesThumbnailComposeFn compose = nullptr;
  uint32_t live[kThumbPixels] = {};
  // Set as soon as a picture is noted, before it is shrunk, so TakeLiveThumbnail must run before
  // live is read.
  bool live_valid = false;
  // The last noted picture, shrunk into `live` only when a thumbnail is needed.
  const uint32_t *pending = nullptr;
  int pending_w = 0, pending_h = 0;
  uint32_t compose_buf[kSnesMenuComposePixels] = {};
  uint32_t slot_thumb[kSnesMenuSlots][kThumbPixels] = {};
  bool slot_has_thumb[kSnesMenuSlots] = {};
  // False when the thumbnail files must be read again. The next drawing does it, so several marks
  // in a row cost one scan.
  bool scanned = false;
  uint32_t panel[kSnesMenuPanelWidth * kSnesMenuPanelHeight] = {};
  bool panel_current = false;
};
Menu s_menu;

const SnesOverlayNetplayOps &Net() { return *snes_overlay_netplay_ops(); }
const SnesOverlayStateOps &State() { return *snes_overlay_state_ops(); }
bool Netplay() { return Net().active() != 0; }
int Count() { return Netplay() ? kSnesMenuNetplaySlots : kSnesMenuSlots; }
// The host drives a netplay menu only once every peer has paused.
bool HostReady() { return Net().is_host() && Net().menu_ready(); }

void Redraw() { s_menu.panel_current = false; }

void SetStatus(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SetStatus(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(s_menu.status, sizeof s_menu.status, format, ap);
  va_end(ap);
  Redraw();
}
void ClearStatus() {
  s_menu.status[0] = 0;
  Redraw();
}

// The path is emptied first, so a slot without one leaves an empty string and not the buffer's old
// contents.
bool SlotPath(int slot, char *path, size_t size) {
  path[0] = 0;
  return State().slot_path(slot, path, size) > 0 && path[0];
}
// The slot file's modification time, or false when it is absent or empty.
bool SlotFile(int slot, time_t *mtime) {
  char path[1024];
  struct stat st;
  if (!SlotPath(slot, path, sizeof path) || ::stat(path, &st) != 0 || st.st_size <= 0) return false;
  if (mtime) *mtime = st.st_mtime;
  return true;
}
void ThumbPath(int slot, char *out, size_t size) {
  char path[1024];
  if (!SlotPath(slot, path, sizeof path)) {
    out[0] = 0;
    return;
  }
  // The suffix fits: a path has at most 1023 characters and the callers pass 1100 bytes.
  std::snprintf(out, size, "%s.thumb", path);
}

void StopRepeat() {
  s_menu.repeat_dir = 0;
  s_menu.repeat_at = 0;
}

void CloseLocally() {
  s_menu.open = false;
  s_menu.mirror = false;
  StopRepeat();
  // The button that closed the menu may still be down, and the game must not take it as its own.
  s_menu.guard = s_menu.prev_buttons;
  ClearStatus();
}
// A close request from the player: during a synchronised pause the host asks
// every peer to resume (a guest never closes on its own).
void RequestClose() {
  // In this case the menu stays open here after the request; snes_savestate_menu_netplay_hide is
  // what closes it.
  if (Netplay() && Net().menu_pausing()) {
    if (Net().is_host()) Net().menu_close();
    return;
  }
  CloseLocally();
}

void Select(int slot) {
  s_menu.selected = slot;
  ClearStatus();
  Net().menu_cursor(slot);
}
void Move(int step) {
  const int count = Count();
  // The remainder of a negative number is negative, so count is added once more: from slot 0 with
  // step -1 and 12 slots, -1 + 12 gives 11.
  Select(((s_menu.selected + step) % count + count) % count);
}

void Rescan() {
  for (int i = 0; i < kSnesMenuSlots; ++i) {
    char path[1100], reason[96];
    ThumbPath(i, path, sizeof path);
    s_menu.slot_has_thumb[i] = path[0] && snes_thumb_read(path, s_menu.slot_thumb[i], reason, sizeof reason);
    // A missing thumbnail is ordinary and stays silent, so this text must match the one
    // snes_thumb_read gives. Without a path nothing has filled reason, hence the test of path
    // before it is compared.
    if (!s_menu.slot_has_thumb[i] && path[0] && std::strcmp(reason, "no file") != 0)
      std::fprintf(stderr, "savestate: %s refused: %s\n", path, reason);
  }
  s_menu.scanned = true;
}
void MarkRescan() { s_menu.scanned = false; }

// Writes the state first and the thumbnail after it, so a failed save leaves the slot's thumbnail
// file alone. The netplay flag picks the snapshot that comes out alike on every peer.
bool WriteSlot(int slot, bool netplay) {
  const SnesOverlayStateOps &st = State();
  st.ensure_save_dir();
  char path[1024];
  if (!SlotPath(slot, path, sizeof path)) return false;
  if (!(netplay ? st.save_file_ring_blanked(path) : st.save_file(path))) return false;
  if (s_menu.compose) {
    int w = 0, h = 0;
    // A compose that fails or reports a size beyond the buffer is passed over, and the last noted
    // picture serves instead.
    if (s_menu.compose(s_menu.compose_buf, kSnesMenuComposePixels, &w, &h) && w > 0 && h > 0 &&
        long(w) * h <= kSnesMenuComposePixels) {
      snes_thumb_shrink(s_menu.compose_buf, w, h, s_menu.live);
      // Otherwise the call below would shrink the noted picture over the composed one.
      s_menu.pending = nullptr;
      s_menu.live_valid = true;
    }
  }
  snes_savestate_menu_note_slot_saved(slot);
  return true;
}

// Saves to or loads from the selected slot. In netplay this only sends a request, a load only if
// this peer has the slot's file, and the status tells whether it was accepted. Offline, a
// successful load closes the menu; the other outcomes leave it open with a status.
void Submit(bool save) {
  const int slot = s_menu.selected;
  const bool quick = slot == kSnesMenuQuickSlot;
  if (Netplay()) {
    if (save) {
      if (Net().menu_save(slot)) SetStatus("SAVING SLOT %02d ON EVERY PEER", slot + 1);
      else SetStatus("BUSY - TRY AGAIN: SLOT %02d", slot + 1);
    } else if (!SlotFile(slot, nullptr)) {
      SetStatus("SLOT %02d IS EMPTY", slot + 1);
    } else if (Net().menu_load(slot)) {
      SetStatus("LOADING SLOT %02d ON EVERY PEER", slot + 1);
    } else {
      SetStatus("BUSY - TRY AGAIN: SLOT %02d", slot + 1);
    }
    return;
  }
  if (save) {
    if (WriteSlot(slot, false)) {
      if (quick) {
        SetStatus("QUICK STATE SAVED");
        snes_osd_push("Quick state saved", 0);
      } else {
        SetStatus("SAVED SLOT %02d", slot + 1);
        snes_osd_push_slot_saved(slot);
      }
    } else if (quick) {
      SetStatus("QUICK SAVE FAILED");
    } else {
      SetStatus("SAVE FAILED: SLOT %02d", slot + 1);
    }
    return;
  }
  char path[1024];
  if (!SlotFile(slot, nullptr) || !SlotPath(slot, path, sizeof path)) {
    if (quick) {
      SetStatus("QUICK SLOT IS EMPTY");
      snes_osd_push("Quick slot is empty", 0);
    } else {
      SetStatus("SLOT %02d IS EMPTY", slot + 1);
      snes_osd_push_slot_empty(slot);
    }
    return;
  }
  if (State().load_file(path)) {
    if (quick) snes_osd_push("Quick state loaded", 0);
    else snes_osd_push_slot_loaded(slot);
    CloseLocally();
  } else if (quick) {
    SetStatus("QUICK LOAD FAILED");
  } else {
    SetStatus("LOAD FAILED: SLOT %02d", slot + 1);
  }
}

void Text(int x, int y, const char *text, uint32_t colour, int scale = 1) {
  snes_ovl_draw_text(s_menu.panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, text, colour, scale);
}
void Rect(int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_fill_rect(s_menu.panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, w, h, colour);
}
void Stroke(int x, int y, int w, int h, uint32_t colour) {
  snes_ovl_stroke_rect(s_menu.panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, w, h, colour);
}
void Button(int x, int y, char c, uint32_t colour) {
  snes_ovl_draw_button(s_menu.panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, x, y, c, colour);
}

void DrawCard(int i, int top) {
  const bool sel = i == s_menu.selected;
  Rect(20, top, 472, 106, sel ? 0xFF2B2830 : 0xFF191D27);
  Stroke(20, top, 472, 106, sel ? kGold : 0xFF303746);
  char label[16];
  if (i == kSnesMenuQuickSlot) std::snprintf(label, sizeof label, "QUICK");
  else std::snprintf(label, sizeof label, "SLOT %02d", i + 1);
  Text(32, top + 14, label, sel ? kGold : kText);

  time_t mtime = 0;
  const bool saved = SlotFile(i, &mtime);
  constexpr int kBoxX = 108, kBoxW = 116, kBoxH = 100;
  const int box_y = top + 3;
  if (s_menu.slot_has_thumb[i]) {
    for (int y = 0; y < kBoxH; ++y) {
      // Samples 128 by 112 down to 116 by 100: row 99 reads thumbnail row 110 and column 115 reads
      // column 126. These writes are not clipped, so the box has to lie inside the panel.
      const uint32_t *row = s_menu.slot_thumb[i] + (y * kSnesThumbHeight / kBoxH) * kSnesThumbWidth;
      uint32_t *out = s_menu.panel + (box_y + y) * kSnesMenuPanelWidth + kBoxX;
      for (int x = 0; x < kBoxW; ++x) out[x] = row[x * kSnesThumbWidth / kBoxW] | 0xFF000000u;
    }
    // Drawn after the picture, since the outline covers its edge pixels.
    Stroke(kBoxX, box_y, kBoxW, kBoxH, kBoxEdge);
  } else {
    Rect(kBoxX, box_y, kBoxW, kBoxH, 0xFF242A35);
    Stroke(kBoxX, box_y, kBoxW, kBoxH, kBoxEdge);
    Text(142, top + 46, saved ? "SAVED" : "NEW", saved ? 0xFF9AA3B2 : 0xFF707887);
  }
  char date[32] = "NEW SLOT";
  if (saved) {
    struct tm local;
    if (localtime_r(&mtime, &local)) std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  }
  Text(242, top + 42, date, sel ? 0xFFFFFFFF : 0xFFB2B8C2);
  if (sel) Text(420, top + 84, "SELECT", kGold);
}

void DrawPanel() {
  Rect(0, 0, kSnesMenuPanelWidth, kSnesMenuPanelHeight, 0xFF0F1118);
  Rect(0, 0, 512, kBarHeight, kBar);
  Text(kTitleX, kTitleY, kTitle, kGold, kTitleScale);
  Text(384, 16, "SELECT+R MENU", kHint);
  if (!s_menu.scanned) Rescan();

  const int count = Count();
  // Keeps the selection on the middle one of three cards except at the ends. With 12 slots, index
  // 0 starts at 0, index 5 at 4 and index 11 at 9, where the range reads 10-12 / 12.
  int first = s_menu.selected == count - 1 ? count - 3 : s_menu.selected - 1;
  if (first < 0) first = 0;
  char range[32];
  std::snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, count);
  Text(20, 42, range, kDim);
  // Cards start at rows 52, 164 and 276 and are 106 high, so the last ends at row 381, above the
  // bottom bar at 388.
  for (int i = first; i < first + 3 && i < count; ++i) DrawCard(i, 52 + 112 * (i - first));

  Rect(0, 388, 512, 60, kBar);
  Button(20, 398, 'A', 0xFF6BE06B);
  Text(44, 402, "LOAD", kText);
  Button(116, 398, 'X', 0xFF5FA8FF);
  Text(140, 402, "SAVE", kText);
  Button(212, 398, 'B', 0xFFFF6B6B);
  Text(236, 402, "BACK", kText);
  Text(316, 402, "UP DOWN SLOT", kDim);
  Text(20, 422,
       s_menu.mirror ? "NETPLAY: THE HOST CONTROLS THIS MENU" : "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK",
       kHint);
  if (s_menu.status[0]) Text(20, 436, s_menu.status, kGold);
  // Set last, as it vouches for the whole panel; the image is then handed out unchanged until the
  // next Redraw.
  s_menu.panel_current = true;
}

// Shrinks the last noted picture into the live thumbnail, once.
void TakeLiveThumbnail() {
  if (!s_menu.pending) return;
  snes_thumb_shrink(s_menu.pending, s_menu.pending_w, s_menu.pending_h, s_menu.live);
  // Forgotten once used, so later calls keep this thumbnail and do not read the caller's picture
  // again.
  s_menu.pending = nullptr;
}

// Clears the status, so a caller with a message of its own must set it after this call.
void OpenFresh() {
  TakeLiveThumbnail();  // the picture behind the menu; later frames must not replace it
  s_menu.open = true;
  StopRepeat();
  ClearStatus();
  MarkRescan();
}

// Joins single bytes, so the file is little-endian on every machine. Each byte is widened before
// its shift, because 128 or more shifted by 24 does not fit a signed int.
uint32_t Le32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
void Reason(char *reason, size_t size, const char *text) {
  if (reason && size) std::snprintf(reason, size, "%s", text);
}

}  // namespace

// Accepts 12 header bytes (magic, width, height) followed by exactly 128 * 112 * 4 pixel bytes.
// The pixels are stored only after every check has passed, so a refused file leaves the caller's
// buffer as it was.
bool snes_thumb_read(const char *path, uint32_t *pixels, char *error, size_t error_size) {
  // One byte longer than a good file, so that surplus bytes show up in the count read.
  static uint8_t bytes[kSnesThumbFileSize + 1];
  std::FILE *f = path ? OpenRegularFile(path) : nullptr;
  if (!f) {
    Reason(error, error_size, errno == ENOENT || !path ? "no file" : RegularFileReason(errno));
    return false;
  }
  const size_t got = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  // The buffer is static and may still hold an earlier file, so no header field is looked at
  // unless this read delivered it.
  if (got < 12) {
    Reason(error, error_size, "shorter than its header");
    return false;
  }
  if (Le32(bytes) != kSnesThumbMagic) {
    Reason(error, error_size, "not a thumbnail (wrong magic)");
    return false;
  }
  if (Le32(bytes + 4) != uint32_t(kSnesThumbWidth) || Le32(bytes + 8) != uint32_t(kSnesThumbHeight)) {
    Reason(error, error_size, "size is not 128 by 112");
    return false;
  }
  if (got < kSnesThumbFileSize) {
    Reason(error, error_size, "pixels cut short");
    return false;
  }
  if (got > kSnesThumbFileSize) {
    Reason(error, error_size, "bytes after the pixels");
    return false;
  }
  for (int i = 0; i < kThumbPixels; ++i) pixels[i] = Le32(bytes + 12 + 4 * size_t(i));
  Reason(error, error_size, "");
  return true;
}

// Writes to a temporary file beside the target and renames it into place once complete, so a
// failed write leaves the earlier thumbnail untouched. The temporary file is removed on failure.
bool snes_thumb_write(const char *path, const uint32_t *pixels) {
  static uint8_t bytes[kSnesThumbFileSize];
  PutLe32(bytes, kSnesThumbMagic);
  PutLe32(bytes + 4, kSnesThumbWidth);
  PutLe32(bytes + 8, kSnesThumbHeight);
  for (int i = 0; i < kThumbPixels; ++i) PutLe32(bytes + 12 + 4 * size_t(i), pixels[i]);
  char tmp[1100];
  // A path cut short would name some other file, so one that does not fit is refused.
  if (std::snprintf(tmp, sizeof tmp, "%s.tmp", path) >= int(sizeof tmp)) return false;
  std::FILE *f = std::fopen(tmp, "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes;
  // The call stands before ok in each test, so the file is flushed and closed even after a failed
  // write.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(tmp, path) == 0) return true;
  std::remove(tmp);
  return false;
}

// The fast path below halves a 256 x 224 picture the same way.
long snes_thumb_source_column(int width, int x) { return long(width) * x / kSnesThumbWidth; }
long snes_thumb_source_row(int height, int y) { return long(height) * y / kSnesThumbHeight; }

void snes_thumb_shrink(const uint32_t *pixels, int width, int height, uint32_t *thumb) {
#if defined(__SSE2__)
  // The console's own picture halves exactly: even columns of even rows, four
  // at a time (the rewind ring shrinks one every few frames).
  if (width == 2 * kSnesThumbWidth && height == 2 * kSnesThumbHeight) {
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    for (int y = 0; y < kSnesThumbHeight; ++y) {
      const float *row = reinterpret_cast<const float *>(pixels + size_t(2 * y) * size_t(width));
      uint32_t *out = thumb + y * kSnesThumbWidth;
      for (int x = 0; x < kSnesThumbWidth; x += 4) {
        // Takes lanes 0 and 2 of both loads, which are pixels 2x, 2x + 2, 2x + 4 and 2x + 6. The
        // float types only move the bits and do no arithmetic on them. At x 124 the loads cover
        // columns 248 to 255, the end of the row.
        const __m128 even = _mm_shuffle_ps(_mm_loadu_ps(row + 2 * x), _mm_loadu_ps(row + 2 * x + 4), _MM_SHUFFLE(2, 0, 2, 0));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(_mm_castps_si128(even), opaque));
      }
    }
    return;
  }
#endif
  // The source column of each thumbnail column, worked out once for all rows.
  long column[kSnesThumbWidth];
  for (int x = 0; x < kSnesThumbWidth; ++x) column[x] = snes_thumb_source_column(width, x);
  for (int y = 0; y < kSnesThumbHeight; ++y) {
    const uint32_t *row = pixels + size_t(snes_thumb_source_row(height, y)) * size_t(width);
    // Forces the pixel opaque, as the fast path does.
    for (int x = 0; x < kSnesThumbWidth; ++x) thumb[y * kSnesThumbWidth + x] = row[column[x]] | 0xFF000000u;
  }
}

// Pixel buffers keep their contents; with their flags cleared they are not read before being
// filled again. The compose function is dropped too and has to be set again.
void snes_savestate_menu_reset(void) {
  s_menu.open = s_menu.mirror = s_menu.live_valid = s_menu.scanned = s_menu.panel_current = false;
  s_menu.pending = nullptr;
  s_menu.selected = 0;
  s_menu.status[0] = 0;
  s_menu.prev_buttons = s_menu.guard = 0;
  s_menu.early_presses = s_menu.early_key = 0;
  StopRepeat();
  s_menu.compose = nullptr;
  for (bool &b : s_menu.slot_has_thumb) b = false;
}

extern "C" {

int snes_savestate_menu_poll_open(uint32_t buttons) {
  const uint32_t prev = s_menu.prev_buttons;
  // Noted before any exit, so a held chord opens the menu once, and a chord netplay refused must
  // be let go and pressed again.
  s_menu.prev_buttons = buttons;
  const bool chord = (buttons & kSnesMenuChord) == kSnesMenuChord;
  const bool was = (prev & kSnesMenuChord) == kSnesMenuChord;
  if (!chord || was || s_menu.open) return 0;
  const bool netplay = Netplay();
  if (netplay && !Net().menu_open()) return 0;
  // The quick slot is not offered in a session, so the selection must leave it.
  if (netplay && s_menu.selected == kSnesMenuQuickSlot) s_menu.selected = 0;
  OpenFresh();
  s_menu.mirror = false;
  if (netplay) SetStatus("PAUSING EVERY PEER ON ONE FRAME...");
  return 1;
}

int snes_savestate_menu_is_open(void) { return s_menu.open; }
int snes_savestate_menu_selected(void) { return s_menu.selected; }
const char *snes_savestate_menu_status(void) { return s_menu.status; }

// Acts on one thing at most in a poll: a kept key, then close, load, save, and last a move. A
// guest, or a host whose peers have not all paused, gets no further than noting the buttons.
void snes_savestate_menu_poll_nav(uint32_t buttons, uint32_t tick_ms) {
  if (!s_menu.open) {
    s_menu.prev_buttons = buttons;
    // Choices kept for a menu that has closed must not act on the next one.
    s_menu.early_presses = s_menu.early_key = 0;
    return;
  }
  if (Netplay() && !HostReady()) {
    // Moves wait for the menu, but a choice the host made while every peer
    // was still pausing is kept for it.
    if (Net().is_host()) s_menu.early_presses |= buttons & ~s_menu.prev_buttons & (kA | kX | kB);
    s_menu.prev_buttons = buttons;
    return;
  }
  if (const uint32_t key = s_menu.early_key) {  // first the slot, then what was pressed on it
    s_menu.early_key = 0;
    // A press arriving in this same poll is kept for the next, where it acts on the slot just
    // chosen.
    s_menu.early_presses |= buttons & ~s_menu.prev_buttons & (kA | kX | kB);
    s_menu.prev_buttons = buttons;
    snes_savestate_menu_handle_key(key, 0);
    return;
  }
  const uint32_t pressed = (buttons & ~s_menu.prev_buttons) | s_menu.early_presses;
  s_menu.early_presses = 0;
  s_menu.prev_buttons = buttons;
  // The chord closes the menu only when one of its buttons is newly pressed, so still holding it
  // after opening does nothing.
  if ((pressed & kB) || ((buttons & kSnesMenuChord) == kSnesMenuChord && (pressed & kSnesMenuChord))) {
    RequestClose();
    return;
  }
  if (pressed & kA) {
    Submit(false);
    return;
  }
  if (pressed & kX) {
    Submit(true);
    return;
  }
  // Down wins when both are held.
  const int dir = (buttons & kDown) ? 1 : (buttons & kUp) ? -1 : 0;
  if (!dir) {
    StopRepeat();
  } else if (dir == s_menu.repeat_dir) {
    // The signed difference survives the wrap of the tick counter: with repeat_at 16 just past the
    // wrap and a tick of 4294967280, it is -32, so the menu waits.
    if (int32_t(tick_ms - s_menu.repeat_at) >= 0) {
      Move(dir);
      s_menu.repeat_at = tick_ms + kRepeatMs;
    }
  } else {
    // A new direction moves at once. Pressed at tick 1000, it moves then, again at the first poll
    // from 1350 on, and after that at least 90 ms apart.
    Move(dir);
    s_menu.repeat_dir = dir;
    s_menu.repeat_at = tick_ms + kFirstRepeatMs;
  }
}

// Returns 1 when the key was taken. A key held down does not repeat here, unlike a held direction
// button.
int snes_savestate_menu_handle_key(uint32_t key, int repeat) {
  if (repeat || !s_menu.open) return 0;
  if (Netplay() && !HostReady()) {
    if (!Net().is_host()) return 0;
    // Only the last key is kept, and it is reported as taken before anyone knows whether it names
    // a slot.
    s_menu.early_key = key;  // the menu takes it once it is ready
    return 1;
  }
  if (key == 27 || key == 8) {
    RequestClose();
    return 1;
  }
  int slot = -1;
  // The number keys count from 1 and slots from 0: key 1 is index 0, key 9 is index 8 and key 0 is
  // index 9.
  if (key >= '1' && key <= '9') slot = int(key - '1');
  else if (key == '0') slot = 9;
  else if (key == '-') slot = 10;
  else if (key == '=') slot = 11;
  else if (key == 'q' && !Netplay()) slot = kSnesMenuQuickSlot;
  // Also turns away keys for slots beyond the count a session offers.
  if (slot < 0 || slot >= Count()) return 0;
  Select(slot);
  return 1;
}

int snes_savestate_menu_close(void) {
  RequestClose();
  return 1;
}

// Hides the guarded buttons and drops each from the guard once it is seen released. With A
// guarded, polls of A, nothing and A pass on nothing, nothing and A.
uint32_t snes_savestate_menu_filter_guest_input(uint32_t buttons) {
  const uint32_t out = buttons & ~s_menu.guard;
  s_menu.guard &= buttons;
  return out;
}

void snes_savestate_menu_set_compose(SnesThumbnailComposeFn fn) { s_menu.compose = fn; }

void snes_savestate_menu_note_frame(const uint32_t *pixels, int width, int height) {
  if (!pixels || width <= 0 || height <= 0) return;
  // The game still runs up to the agreed pause frame of a netplay pause.
  if (s_menu.open && !(Netplay() && !Net().menu_ready())) return;
  // Shrinking every frame would cost a frame's share for a picture only a save uses.
  s_menu.pending = pixels;
  s_menu.pending_w = width;
  s_menu.pending_h = height;
  s_menu.live_valid = true;
}

void snes_savestate_menu_note_slot_saved(int slot) {
  if (slot < 0 || slot > kSnesMenuQuickSlot) return;
  TakeLiveThumbnail();
  if (s_menu.live_valid) {
    char path[1100];
    ThumbPath(slot, path, sizeof path);
    if (path[0]) snes_thumb_write(path, s_menu.live);  // a missing thumbnail only costs the picture
  }
  // Reads the files back at once, so the card shows what was stored on disk.
  Rescan();
  Redraw();
}

int snes_savestate_menu_overlay_image(const uint32_t **pixels, int *width, int *height) {
  if (!s_menu.open) return snes_ovl_hand_out(0, nullptr, 0, 0, pixels, width, height);
  if (!s_menu.panel_current) DrawPanel();
  return snes_ovl_hand_out(1, s_menu.panel, kSnesMenuPanelWidth, kSnesMenuPanelHeight, pixels, width, height);
}

void snes_savestate_menu_message_box(int *x, int *y, int *w, int *h) {
  // 20 + 11 * 16 + 8 = 204, just right of the title; the box is 40 - 8 = 32 high.
  const int left = kTitleX + kTitleWidth + 2 * kMessageMargin;
  if (x) *x = left;
  if (y) *y = kMessageMargin;
  if (w) *w = kSnesMenuPanelWidth - kMessageMargin - left;
  if (h) *h = kBarHeight - 2 * kMessageMargin;
}

// Finds the largest centred 4:3 area. 1920 by 1080 is wider than that, so it gives 1440 by 1080 at
// x 240; 800 by 1000 is narrower and gives 800 by 600 at y 200. A width or height of 0 or less
// gives all zeros.
void snes_savestate_menu_viewport(int width, int height, int *x, int *y, int *w, int *h) {
  int rx = 0, ry = 0, rw = 0, rh = 0;
  if (width > 0 && height > 0) {
    if (long(height) * 4 < long(width) * 3) {
      rw = int(long(height) * 4 / 3);
      rh = height;
    } else {
      rw = width;
      rh = int((long(width) * 3) >> 2);
    }
    rx = rw ? (width - rw) / 2 : 0;
    ry = rh ? (height - rh) / 2 : 0;
  }
  if (x) *x = rx;
  if (y) *y = ry;
  if (w) *w = rw;
  if (h) *h = rh;
}

void snes_savestate_menu_netplay_show(void) {
  if (s_menu.selected == kSnesMenuQuickSlot) s_menu.selected = 0;
  // A menu already opened with the chord stays as it is, with its status and thumbnail.
  if (!s_menu.open) OpenFresh();
  s_menu.mirror = !Net().is_host();
  MarkRescan();
  Redraw();
  // Sends the host's slot at once, without waiting for the first move.
  if (Net().is_host()) Net().menu_cursor(s_menu.selected);
}

// Closes without RequestClose, which during a pause would ask for a resume and leave the menu
// open.
void snes_savestate_menu_netplay_hide(void) {
  if (s_menu.open) CloseLocally();
}

void snes_savestate_menu_netplay_cursor(int slot) {
  if (slot < 0 || slot >= kSnesMenuNetplaySlots) return;
  // Set directly, because Select would send the cursor out again.
  s_menu.selected = slot;
  ClearStatus();
}

// The format gets one argument, the slot counted from 1. The return value is the length of the
// whole text, which can be more than the status keeps; a null format gives an empty status.
int snes_savestate_menu_netplay_status(const char *format, int slot) {
  MarkRescan();
  char full[256];
  const int n = std::snprintf(full, sizeof full, format ? format : "", slot + 1);
  const size_t len = std::min(std::strlen(full), sizeof s_menu.status - 1);  // cut to 47 characters
  std::memcpy(s_menu.status, full, len);
  s_menu.status[len] = 0;
  Redraw();
  return n;
}

int snes_savestate_menu_netplay_write_slot(int slot) {
  if (slot < 0 || slot >= kSnesMenuNetplaySlots) return 0;
  return WriteSlot(slot, true) ? 1 : 0;
}

}  // extern "C"

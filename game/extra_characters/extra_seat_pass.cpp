// The seat figures in play. The game draws a seat on an extra character as
// the base character; each frame this finds that seat's native sprites in
// OAM, composes the frame the native animation calls for in the character's
// own art (the game's extras' archive, Grelkor's tables or a prequel frame),
// gives it a palette and emits it over the native entries. Whatever is
// missing for a seat (no match, no palette, no block, no entry, no art)
// leaves that seat as the game drew it.
#include <cstring>

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_compose.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_palette.h"
#include "game/extra_characters/extra_seats.h"
#include "game/extra_characters/extra_state.h"
#include "game/special_abilities/special_abilities.h"
#include "ppu/ppu.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

SeatsShown g_seats;

namespace {

constexpr uint32_t kMode = 0x1031, kSeatObject = 0x17FA, kSeatHidden = 0x16C2, kSeatFlags = 0x1782,
                   kSeatSheet = 0x15A2;
constexpr uint32_t kObjPalette = 0x06DF, kObjAnimation = 0x079F, kObjCounter = 0x07FF, kObjX = 0x055F,
                   kObjY = 0x05BF;
constexpr uint32_t kDying = 22, kGrelkorFamily = 8, kAll = 0xFFFFFFFFu;
constexpr uint32_t kChampionAnim[2] = {80, 78};

uint32_t Pointer(uint32_t at) { return uint32_t(Rom(at + 2)) << 16 | Rom16(at); }

// The piece list of frame id of the tables whose frame pointer is at
// frame_pointer; 0 for id 0.
uint32_t FrameList(uint32_t frame_pointer, uint32_t id) {
  if (id < 1) return 0;
  const uint32_t frames = Pointer(frame_pointer);
  return (frames & 0xFF0000) | Rom16(frames + 2 * (id - 1));
}

// The champion animation loops over its (frame id, duration) pairs: the
// list of the pair whose slot holds this frame.
uint32_t ChampionList(uint32_t animation) {
  const uint32_t animations = Pointer(kChampionAnimations);
  const uint32_t sequence = (animations & 0xFF0000) | Rom16(animations + 2 * (animation - 1));
  uint32_t total = 0, n = 0;
  for (; n < 8 && Rom(sequence + 2 * n); n++) total += Rom(sequence + 2 * n + 1);
  if (!n) return 0;
  const uint32_t at = snes_frame_counter % (total ? total : 1);
  uint32_t end = 0;
  for (uint32_t k = 0; k < n; k++) {
    end += Rom(sequence + 2 * k + 1);
    if (at < end) return FrameList(kChampionFrames, Rom(sequence + 2 * k));
  }
  return FrameList(kChampionFrames, Rom(sequence));
}

// The seat's native sprites: the entries, where the figure sits against the
// object, its foot, and the priority to draw with.
struct Native {
  int32_t slots[16] = {};
  int count = 0;
  int32_t dx = 0, dy = 0, bottom = 0;
  int32_t priority = 2;
};

// What a composed frame needs after the canvas: its figure key, the
// vertical anchor (screen y of canvas row 0 less dy and the object's y), and
// Grelkor's detached piece.
struct Composed {
  uint32_t key = 0;
  int32_t anchor = -42;
  bool detached = false;
  int32_t detached_dx = 0;
  uint32_t list = 0;
  int32_t frame = -1;
  char source = '-';
};

bool ComposeArchive(int family, int32_t pose, uint32_t step, uint32_t animation, uint32_t counter, uint8_t flags,
                    const Native &nat, Composed *out) {
  const State &st = g_state;
  const int f = family & 1;
  const bool riding = flags & 0x80;
  const ArchiveChoice ch = archive_choice(f, pose, step, animation, counter, riding);
  out->key = uint32_t(f) * 8;
  if (ch.champion) {
    const uint32_t list = ChampionList(kChampionAnim[f]);
    if (!list) return false;
    compose_pieces(list, st.champion, kChampionBytes, 8, 42, true, kAll);
    out->anchor = -42;
    return true;
  }
  const uint32_t list = step_piece_list(kArchiveAnimations, kArchiveFrames, ch.animation, ch.step);
  if (!list) return false;
  // The small pieces are the base character's hands and feet: left out
  // while it rides or carries.
  compose_pieces(list, st.archive, kArchiveBytes, 16, 40, !(flags & 0x82), kAll);
  out->anchor = riding ? nat.bottom - 41 : -42;
  return true;
}

bool ComposeGrelkor(int seat, int32_t pose, uint32_t step, uint32_t animation, uint32_t counter, uint8_t flags,
                    const Native &nat, Composed *out) {
  const State &st = g_state;
  const bool riding = flags & 0x80;
  const GrelkorChoice ch = grelkor_choice(seat, pose, step, animation, counter, riding);
  const uint32_t id = ch.death ? grelkor_death_frame(seat) : grelkor_frame(ch.animation, ch.step);
  const uint32_t list = FrameList(kGrelkorFrames, id);
  if (!list) return false;
  uint32_t mask = kAll;
  // The death frames whose first piece flies off to the right: drawn on
  // its own, so it need not fit the canvas.
  if (id >= 153 && id <= 165 && Rom(list) == 3) {
    const int32_t d = int16_t(Rom16(list + 1)) + 8;
    if (d >= 0) {
      mask = ~1u;
      out->detached = true;
      out->detached_dx = d;
    }
  }
  const int32_t b = riding ? nat.bottom : st.drav_bottom;
  compose_pieces(list, st.grelkor, kGrelkorBytes, st.drav_cx - st.grelkor_cx + 16, b - st.grelkor_bottom + 41, true,
                 mask);
  out->list = list;
  out->anchor = -42;
  out->key = 64;
  return true;
}

struct Box {
  int left = 32, right = -1, bottom = -1;
};
Box Measure(const uint8_t *picture) {
  Box b;
  for (int i = 0; i < 32; i++)
    for (int j = 0; j < 32; j++)
      if (picture[32 * i + j]) {
        if (j < b.left) b.left = j;
        if (j > b.right) b.right = j;
        b.bottom = i;
      }
  return b;
}

bool ComposePrequel(int seat, int family, int32_t pose, int32_t pose_address, uint32_t animation, uint32_t counter,
                    uint8_t flags, uint8_t mode, const Native &nat, Composed *out) {
  const State &st = g_state;
  const int k = family - 2;
  const bool riding = flags & 0x80;
  uint32_t address = 0;
  bool own_measure = riding;
  if (Ram(kSeatSheet + uint32_t(seat)) & 0x80) {
    int frame = -1;
    if (animation >= 66 && animation <= 69) {
      address = VrlBadDravPc(k, int(animation - 66), 0);
      frame = 0;
    } else if (animation >= 59 && animation <= 62) {
      address = VrlBadDravPc(k, int(animation - 59), 1);
      frame = 1;
    }
    if (address) {
      out->source = 'b';
      out->frame = frame;
      own_measure = true;
    }
  }
  if (!address && pose >= 0 && pose_address) {
    address = uint32_t(pose_address);
    out->source = 'a';
    out->frame = 2000 + pose;
  }
  if (!address) {
    int sub = 0;
    const int cls = drav_pose(animation, &sub);
    out->source = 'p';
    if (!(flags & 2) && mode == 5 && !riding && cls == 3) {
      const uint32_t age = pose_age(seat, 4);
      const int h = age > 15 && (age < 33 || (age - 33) % 24 > 10) ? 1 : 0;
      address = VrlChampionPc(k, h);
      out->frame = 1000 + h;
    } else {
      const int g = prequel_pose_frame(seat, animation, counter, flags, mode);
      address = VrlFramePc(k, g);
      out->frame = g;
    }
  }
  static VrlPicture picture, reference;
  if (!VrlFrameAt(address, picture)) return false;
  // Ordinary poses share frame 6's centre and baseline, so the figure does
  // not sway between frames of different widths.
  if (!own_measure && !VrlFrame(k, 6, reference)) return false;
  const Box box = Measure(own_measure ? picture : reference);
  if (box.bottom < 0) return false;
  const int32_t b = own_measure ? nat.bottom : st.drav_bottom;
  const int32_t x0 = st.drav_cx - (box.left + box.right + 1) / 2 + 16, y0 = b - box.bottom + 41;
  for (int i = 0; i < 32; i++)
    for (int j = 0; j < 32; j++) {
      const uint8_t v = picture[32 * i + j];
      const int32_t r = y0 + i, c = x0 + j;
      if (v && r >= 0 && r < Blocks::kRows && c >= 0 && c < Blocks::kColumns) g_blocks.canvas[r][c] = v;
    }
  out->anchor = -42;
  out->key = uint32_t(family) * 8 + Ram(kSeatColors + uint32_t(seat)) % 5;
  return true;
}

void Seat(Ppu *ppu, int s, uint8_t mode, uint8_t *taken) {
  SeatsShown &shown = g_seats;
  const State &st = g_state;
  const int family = seat_family(s);
  shown.frame[s] = -1;
  shown.source[s] = '-';
  if (family < 0) return;
  const uint32_t o = Ram(kSeatObject + uint32_t(s));
  if (o >= 96 || Ram(kSeatHidden + uint32_t(s))) return;
  const int32_t native_palette = Ram(kObjPalette + o);
  if (native_palette > 7) return;
  const uint32_t animation = Ram(kObjAnimation + o), counter = Ram(kObjCounter + o);
  const int32_t ox = Ram16(kObjX + o), oy = Ram16(kObjY + o);
  const bool grelkor = family == int(kGrelkorFamily);

  Native nat;
  if (grelkor && animation == kDying) {
    if (!g_poses.death_seen[s]) {
      g_poses.death_seen[s] = true;
      g_poses.death_start[s] = snes_frame_counter;
    }
    nat.count = match_native(ppu, o, native_palette, nat.slots, &nat.dx, &nat.dy, &nat.bottom);
    if (!nat.count) {
      // The game has stopped drawing the dying figure: keep its last place.
      nat.dx = shown.last_ox[s];
      nat.dy = shown.last_oy[s];
      nat.bottom = shown.last_bottom[s];
    }
  } else {
    if (grelkor) g_poses.death_seen[s] = false;
    nat.count = match_native(ppu, o, native_palette, nat.slots, &nat.dx, &nat.dy, &nat.bottom);
    if (!nat.count) return;
  }
  if (nat.count) {
    shown.last_ox[s] = nat.dx;
    shown.last_oy[s] = nat.dy;
    shown.last_bottom[s] = nat.bottom;
    if (!grelkor && animation == kDying && counter > 7) return;  // the game's own dying figure stays
    nat.priority = ppu->oam[2 * nat.slots[0] + 1] >> 12 & 3;
  }

  uint32_t pose_step = 0;
  int32_t pose_address = 0;
  const int32_t pose = SpecialAbilityPose(uint32_t(s), &pose_step, &pose_address);
  clear_canvas();
  const uint8_t flags = Ram(kSeatFlags + uint32_t(s));
  Composed c;
  bool composed;
  if (family <= 1)
    composed = ComposeArchive(family, pose, pose_step, animation, counter, flags, nat, &c);
  else if (grelkor)
    composed = ComposeGrelkor(s, pose, pose_step, animation, counter, flags, nat, &c);
  else
    composed = ComposePrequel(s, family, pose, pose_address, animation, counter, flags, mode, nat, &c);
  const int top = canvas_top(), bottom = canvas_bottom();
  // An empty frame would only hide the seat: keep the native figure.
  if (!composed || bottom < top) return;

  uint32_t key = c.key;
  bool black = true;
  for (int i = 1; i <= 7; i++) black &= g_frame.frame_obj_colors[16 * native_palette + i] == 0;
  if (black) key |= kBlackKey;
  const int32_t y0 = c.anchor + nat.dy + oy;
  int32_t palette;
  if (nat.count && !c.detached) {
    int32_t t = (y0 + top) & 0xFF;
    if (t >= 240) t -= 256;
    palette = figure_palette(ppu, key, native_palette, nat.slots, nat.count, t, t + bottom - top);
  } else {
    palette = figure_palette(ppu, key, native_palette, nat.slots, nat.count, 0, -1);
  }
  if (palette < 0) return;
  if (!emit(ppu, nat.dx + ox - 16, y0, palette, nat.priority, nat.slots, nat.count, taken)) return;
  shown.frame[s] = c.frame;
  shown.source[s] = c.source;
  if (!c.detached) return;
  clear_canvas();
  compose_pieces(c.list, st.grelkor, kGrelkorBytes, st.drav_cx - st.grelkor_cx - c.detached_dx + 16,
                 st.drav_bottom - st.grelkor_bottom + 41, true, 1);
  emit(ppu, nat.dx + ox + c.detached_dx - 16, y0, palette, nat.priority, nullptr, 0, taken);
}

}  // namespace

void seat_pass(Ppu *ppu, uint8_t *taken) {
  if (!ppu || !taken) return;
  const uint8_t mode = Ram(kMode);
  for (int s = 0; s < 5; s++) Seat(ppu, s, mode, taken);
}

}  // namespace extra_characters

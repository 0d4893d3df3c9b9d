// Portal labels and seat name tags: portals found from synthetic object
// scripts (the conditional mini-language, destination scripts, the list's
// edge cases), label text and placement written into BG3 tiles at line 1 and
// every VRAM word and both layer registers back after line 224, the drawn
// picture, and the name-tag positions handed to the chat overlay.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "game/glue/game_records.h"
#include "game/portal_labels/portal_labels.h"
#include "host/chat/chat_overlay.h"
#include "ppu/ppu.h"
#include "tests/game/support/plugin_kit.h"
#include "tests/support/golden_image.h"

// The game's work RAM that the labels and the tags read, as the game has it:
// the mode, the mode of the previous step, the game-state bytes, the scroll.
namespace labels_ram {
// Offsets into the work RAM. The two scroll values are 16 bits wide and are written with
// set_ram16; the others are single bytes. In kBattleFlags bit 0 marks the battle game, and the
// portal tests also expect bit 3 there and bits 1 and 2 of kStageFlags to suppress portals.
constexpr uint32_t kMode = 0x1031, kPreviousMode = 0x102F, kBattleFlags = 0x1D1A, kPaused = 0x1D1D,
                   kStageFlags = 0x1D1E, kPlayState = 0x0AEE, kScrollX = 0x1D3B, kScrollY = 0x1D3D;
}  // namespace labels_ram

namespace {

using kit::PluginConsole;
using Bytes = std::vector<uint8_t>;

// A gate's script triple: the spot (command 17), its check (command 18) and
// the destination script, each planted at its own place.
struct Gate {
  // The position counts in steps of 16 pixels: the picture tests put map x 5 at pixel 80 when the
  // scroll is 0.
  uint8_t x, y;         // command 17's arguments
  // Command 18's arguments. They have to equal x and y for the gate to count as a portal, which
  // the other_check gate puts to the test.
  uint8_t check_x, check_y;
  Bytes target;         // the destination script
  // A script given here is planted as it is, so it must already contain the addresses it refers
  // to.
  Bytes script = {};    // the object script R (empty: the standard one)
  // This byte goes into the list entry even when entry_offset is 0, so it has to stay $C6 for a
  // gate at the standard place.
  uint8_t entry_bank = 0xC6;
  uint16_t entry_offset = 0;  // 0: the standard place
};

// A long address as the scripts store it, low byte first: $C61000 becomes 00 10 C6.
Bytes Ptr(uint32_t a) { return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)}; }

// The object list of mode m (at $C6:1000 + $80 (m mod 8), a zero entry after
// the gates) and each gate's scripts, apart from every other mode's.
uint32_t ListOf(uint8_t m) { return 0xC61000 + 0x80u * (m % 8u); }
// Writes the mode's pointer into the table at $C60000, three bytes per mode counted from 1, then
// one list entry and four scripts for each gate. Mode 20, for example, has its pointer at $C60039
// and its list at $C61200. Modes planted in one image need different values of m mod 8, since the
// places depend on that alone.
void PlantStage(kit::PluginImage &image, uint8_t m, const std::vector<Gate> &gates) {
  image.plant(0xC60000 + 3u * (m - 1u), Ptr(ListOf(m)));
  uint32_t at = ListOf(m);
  const uint32_t area = 0x400u * (m % 8u);
  for (size_t k = 0; k < gates.size(); k++) {
    const Gate &g = gates[k];
    // Gates lie 0x20 or 0x40 bytes apart. The standard object script takes 13 bytes and so fits
    // its 0x20; a longer custom script would run into the next gate's.
    const uint32_t r = 0xC62000 + area + 0x20u * uint32_t(k), place = 0xC73000 + area + 0x40u * uint32_t(k),
                   check = 0xC74000 + area + 0x40u * uint32_t(k), target = 0xC65000 + area + 0x20u * uint32_t(k);
    // Only the list entry follows entry_bank and entry_offset. The scripts are still planted at
    // their usual places, so a gate pointing elsewhere leads to whatever the image holds there.
    const uint32_t entry = g.entry_offset ? uint32_t(g.entry_bank) << 16 | g.entry_offset : r;
    image.plant(at, {uint8_t(entry), uint8_t(entry >> 8), g.entry_bank});
    at += 3;
    Bytes script = g.script;
    if (script.empty()) {
      // Three commands, each followed by a long address: 13 for the spot, 11 for the destination,
      // 12 for the check. The closing 0 ends the script.
      script = {13};
      for (uint8_t b : Ptr(place)) script.push_back(b);
      script.push_back(11);
      for (uint8_t b : Ptr(target)) script.push_back(b);
      script.push_back(12);
      for (uint8_t b : Ptr(check)) script.push_back(b);
      script.push_back(0);
    }
    image.plant(r, script);
    // Three arguments and then the 0 that must follow them; x and y are the first two.
    image.plant(place, {17, g.x, g.y, 1, 0});
    image.plant(check, {18, g.check_x, g.check_y, 0});
    image.plant(target, g.target);
  }
  // The zero entry comes right after the last gate, since at has moved on by three bytes for each.
  image.plant(at, {0, 0, 0});
}

// An ordinary working gate: the check repeats the position, and the destination script is just
// command 15 with the mode.
Gate At(uint8_t x, uint8_t y, uint8_t destination) { return {x, y, x, y, {15, destination}}; }

// Equal current and previous modes mean that no mode change is under way. The battle and stage
// flags are left as they are, so a test that sets them must clear them itself.
void Settle(uint8_t m) {
  PluginConsole::set_ram(labels_ram::kMode, m);
  PluginConsole::set_ram(labels_ram::kPreviousMode, m);
  PluginConsole::set_ram(labels_ram::kPlayState, 1);
}

class PortalLabels : public ::testing::Test {
 protected:
  // Can be called again within one test. The reset comes first because a plain assignment would
  // build the new console while the old one still exists, and both are reached through globals
  // such as g_ppu. A failed ASSERT here leaves only this function, not the calling test.
  void Start(const kit::PluginImage &image) {
    console_.reset();
    console_ = std::make_unique<PluginConsole>(image, &kGameInfo);
    ASSERT_TRUE(console_->loaded());
    register_portal_labels();
    mods_.activate({"tindral.normal.portal-labels"});
    ASSERT_TRUE(PortalLabelsEnabled());
  }
  // The resets switch the labels off again while the console still exists, as members are
  // destroyed only after TearDown.
  void TearDown() override { mods_.run_resets(); }
  kit::ModRegistryProbe mods_;
  std::unique_ptr<PluginConsole> console_;
};

// conditional returns the index at which the wanted command stands, or -1. The walk starts with
// its condition clear, which is why $83 alone is enough to make $47 go on.
TEST(PortalScripts, ConditionalWalk) {
  kit::PluginImage image;
  PluginConsole console(image);
  struct Case {
    const char *what;
    Bytes script;
    bool flag;  // story flag 9 (byte $2901 bit 1)
    int expected;
  };
  // Two complete commands of five bytes each, so a skip of 5 lands exactly on the second. Behind a
  // four-byte head the answer is 4 without the skip and 9 with it.
  const Bytes tail = {17, 1, 2, 3, 0, 17, 4, 5, 6, 0};
  auto with = [&](Bytes head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Parentheses matter here: they give 15 and 16 copies of $83, where braces would give two bytes.
  Bytes fifteen(15, 0x83), sixteen(16, 0x83);
  const Case cases[] = {
      {"plain", {17, 1, 2, 3, 0}, false, 0},
      {"no 0 after the arguments", {17, 1, 2, 3, 5}, false, -1},
      {"another command first", {20, 17, 1, 2, 3, 0}, false, -1},
      {"$47 goes on when the flag is set", with({0x08, 9, 0x47, 5}), true, 4},
      {"$47 skips when the flag is clear", with({0x08, 9, 0x47, 5}), false, 9},
      {"$49 skips when the flag is set", with({0x08, 9, 0x49, 5}), true, 9},
      {"$49 goes on when the flag is clear", with({0x08, 9, 0x49, 5}), false, 4},
      {"$83 inverts", with({0x83, 0x47, 5}), false, 3},
      {"$5B with both zero is clear", with({0x5B, 0, 0, 0x49, 5}), true, 5},
      {"$5B with one non-zero is set", with({0x5B, 0, 1, 0x49, 5}), false, 10},
      {"a flag of 128 or more reads clear", with({0x08, 200, 0x49, 5}), true, 4},
      {"a skip of 128 or more is no skip", with({0x08, 9, 0x47, 0x80}), false, -1},
      {"a skip past the end", {0x47, 9, 17, 1, 2, 3, 0}, false, -1},
      {"fifteen steps then the command", with(fifteen), false, 15},
      {"sixteen steps are the limit", with(sixteen), false, -1},
  };
  for (const Case &c : cases) {
    // Flag 9 is bit 9 mod 8 = 1 of byte $2900 + 9 / 8. The two values are complements, so reading
    // any other bit of the byte gives the opposite answer.
    PluginConsole::set_ram(0x2901, c.flag ? 0x02 : 0xFD);
    // 200 / 8 = 25 puts flag 200 in byte $2919, bit 0. It is set here, so the case expecting it to
    // read clear would fail if the bit were consulted.
    PluginConsole::set_ram(0x2919, 0x01);  // flag 200's bit, were it read
    EXPECT_EQ(portal::conditional(c.script.data(), c.script.size(), 17, 3), c.expected) << c.what;
  }
  // The array does hold the closing 0, but the length passed is 4, so the walk must go by the
  // length and not by the bytes behind it.
  const Bytes cut = {17, 1, 2, 3, 0};
  EXPECT_EQ(portal::conditional(cut.data(), 4, 17, 3), -1) << "the 0 lies past the length";
  EXPECT_EQ(portal::conditional(nullptr, 4, 17, 3), -1);
}

TEST(PortalScripts, DestinationScriptsAndLabelText) {
  struct Case {
    Bytes script;
    int mode, sub;
  };
  // Command 15 gives the mode, and a 5 pair before it gives the sub-number. When several 5 pairs
  // occur the last one counts: five times 7 and then 8 yields 2, not 1. Six pairs may come before
  // command 15, a seventh makes the result 0, and modes 12 and 116 lie just outside the accepted
  // range.
  const Case cases[] = {
      {{15, 40}, 40, 0},
      {{5, 7, 15, 105}, 105, 1},
      {{5, 9, 15, 105}, 105, 3},
      {{5, 10, 15, 105}, 105, 1},
      {{5, 11, 15, 105}, 105, 2},
      {{5, 13, 15, 105}, 105, 2},
      {{5, 14, 15, 105}, 105, 1},
      {{5, 15, 15, 105}, 105, 2},
      {{5, 6, 15, 105}, 105, 0},              // below 7: no sub-number
      {{6, 1, 5, 9, 15, 110}, 110, 3},         // a 6 pair is passed over
      {{5, 7, 5, 7, 5, 7, 5, 7, 5, 7, 5, 8, 15, 20}, 20, 2},  // six pairs
      {{6, 0, 6, 0, 6, 0, 6, 0, 6, 0, 6, 0, 6, 0, 15, 20}, 0, 0},  // seven
      {{15, 12}, 0, 0},
      {{15, 116}, 0, 0},
      {{14, 40}, 0, 0},
  };
  kit::PluginImage image;
  for (size_t k = 0; k < std::size(cases); k++) image.plant(0xC66000 + 0x20u * uint32_t(k), cases[k].script);
  // A script that would be valid in bank $C6, so that the bank alone can be the reason for
  // refusing it.
  image.plant(0xC56000, {15, 40});
  image.plant(0xC6FFF0, {15, 40});
  PluginConsole console(image);
  for (size_t k = 0; k < std::size(cases); k++) {
    // 99 is no possible sub-number, so a call that left sub unwritten would show. Even a refused
    // script has to set it to 0.
    uint8_t sub = 99;
    EXPECT_EQ(portal::destination(uint16_t(0x6000 + 0x20 * k), 0xC6, &sub), cases[k].mode) << k;
    EXPECT_EQ(sub, cases[k].sub) << k;
  }
  uint8_t sub = 0;
  EXPECT_EQ(portal::destination(0x6000, 0xC5, &sub), 0) << "bank $C5 holds no scripts";
  EXPECT_EQ(portal::destination(0xFFF0, 0xC6, &sub), 40);
  EXPECT_EQ(portal::destination(0xFFF1, 0xC6, &sub), 0) << "too near the bank's end";

  struct Text {
    int d, sub;
    const char *text;
  };
  // Modes 13 to 72 fit fifteen stages to a zone: 72 is 59 past 13, and 59 = 3 x 15 + 14 gives zone
  // 4, stage 15. Zone 5 then has thirty, 73 to 102. Letters follow from 103, with the sub-number
  // appended as in "Z2-B2", while the S labels ignore it: 115 with 3 is still "Z3-S".
  for (const Text &t : {Text{13, 0, "Z1-1"}, Text{27, 0, "Z1-15"}, Text{28, 0, "Z2-1"}, Text{29, 0, "Z2-2"},
                        Text{72, 0, "Z4-15"}, Text{73, 0, "Z5-1"}, Text{102, 0, "Z5-30"}, Text{103, 0, "Z1-A"},
                        Text{104, 2, "Z2-B2"}, Text{105, 0, "Z2-C"}, Text{106, 0, "Z3-D"}, Text{107, 0, "Z3-E"},
                        Text{108, 0, "Z4-F"}, Text{109, 0, "Z4-G"}, Text{110, 0, "Z4-H"}, Text{111, 0, "Z5-I"},
                        Text{112, 1, "Z5-J1"}, Text{113, 0, "Z1-S"}, Text{114, 0, "Z2-S"}, Text{115, 3, "Z3-S"},
                        Text{12, 0, ""}, Text{116, 0, ""}}) {
    char out[16];
    portal::label_text(t.d, t.sub, out, sizeof out);
    EXPECT_STREQ(out, t.text) << t.d;
  }
  // Room for three characters and the terminator.
  char small[4];
  portal::label_text(104, 2, small, sizeof small);
  EXPECT_STREQ(small, "Z2-") << "cut to the buffer";
}

// Mode 20 mixes three good gates with seven that each break one rule, mode 21 has more gates than
// fit, and mode 22 has a list cut short. The results must keep list order, with the refused gates
// leaving no gaps.
TEST_F(PortalLabels, PortalsFromTheStageList) {
  kit::PluginImage image;
  Gate c5_entry = At(2, 2, 30);
  c5_entry.entry_bank = 0xC5;
  c5_entry.entry_offset = 0x2000;
  Gate near_end = At(2, 2, 30);
  near_end.entry_offset = 0xFFF4;
  Gate no_command_11 = At(3, 3, 30);
  // Command 10 stands where the standard script has 11, so no destination is found.
  no_command_11.script = {13, 0, 0x30, 0xC7, 10, 0, 0x50, 0xC6, 12, 0, 0x40, 0xC7, 0};
  Gate other_check = At(4, 4, 30);
  other_check.check_x = 5;
  Gate no_destination = At(4, 4, 30);
  no_destination.target = {14, 30};
  // The two position limits are tried from both sides: x 13 with y 11 is accepted, while x 14 and
  // y 0 are refused.
  PlantStage(image, 20,
             {c5_entry, At(1, 1, 29), near_end, no_command_11, other_check, At(14, 5, 30), At(6, 0, 30),
              At(13, 11, 104), no_destination, At(7, 7, 113)});
  // The 5 pair with 8 gives sub-number 2, checked below through found[2].
  Gate sub_gate = At(2, 3, 104);
  sub_gate.target = {5, 8, 15, 104};
  // Six good gates against a limit of five; the last, leading to 18, must be dropped.
  PlantStage(image, 21, {At(1, 1, 13), At(2, 2, 14), sub_gate, At(4, 4, 16), At(5, 5, 17), At(6, 6, 18)});
  PlantStage(image, 22, {At(1, 1, 13), At(2, 2, 14)});
  // Planted over the second gate's entry, whose scripts stay in place, so only the list can hide
  // that gate.
  image.plant(ListOf(22) + 3, {0, 0, 0});  // the list ends after its first entry
  Start(image);

  portal::Portal found[portal::kMaxPortals];
  Settle(20);
  ASSERT_EQ(portal::portals(found), 3);
  EXPECT_EQ(found[0].map_x, 1);
  EXPECT_EQ(found[0].destination, 29);
  EXPECT_EQ(found[1].map_x, 13);
  EXPECT_EQ(found[1].map_y, 11);
  EXPECT_EQ(found[1].destination, 104);
  EXPECT_EQ(found[2].destination, 113);

  Settle(22);
  EXPECT_EQ(portal::portals(found), 1) << "a zero entry ends the list";
  Settle(21);
  ASSERT_EQ(portal::portals(found), 5) << "at most five";
  EXPECT_EQ(found[2].destination, 104);
  EXPECT_EQ(found[2].sub, 2);
  EXPECT_EQ(found[4].destination, 17);

  // Not a settled stage of the normal game: no portals.
  struct Gating {
    const char *what;
    uint32_t at;
    uint8_t value;
  };
  for (const Gating &g : {Gating{"mode still changing", labels_ram::kPreviousMode, 20},
                          Gating{"battle game", labels_ram::kBattleFlags, 0x01},
                          Gating{"bit 3 of $1D1A", labels_ram::kBattleFlags, 0x08},
                          Gating{"bit 1 of $1D1E", labels_ram::kStageFlags, 0x02},
                          Gating{"bit 2 of $1D1E", labels_ram::kStageFlags, 0x04},
                          Gating{"play state 0", labels_ram::kPlayState, 0x80}}) {
    // Each pass starts again from mode 21, which has just given five portals, and then changes one
    // byte. Settle does not touch the two flag bytes, so they are cleared separately. The last
    // case writes $80 to the play state, so its top bit must not count.
    Settle(21);
    PluginConsole::set_ram(labels_ram::kBattleFlags, 0);
    PluginConsole::set_ram(labels_ram::kStageFlags, 0);
    PluginConsole::set_ram(g.at, g.value);
    EXPECT_EQ(portal::portals(found), 0) << g.what;
  }
  // Cleared so that the mode is the only thing left to refuse in the next check.
  PluginConsole::set_ram(labels_ram::kBattleFlags, 0);
  PluginConsole::set_ram(labels_ram::kStageFlags, 0);
  Settle(116);
  EXPECT_EQ(portal::portals(found), 0) << "mode 116";
  Settle(23);  // its list pointer reads $FF: no list
  EXPECT_EQ(portal::portals(found), 0);
  // Mode 21 is settled once more afterwards, so the switched-off feature is the only difference
  // from the run that found five.
  mods_.run_resets();
  Settle(21);
  EXPECT_EQ(portal::portals(found), 0) << "switched off";
}

// One stage with portals whose gates show, the BG3 layout of the game's
// stage maps (mode 1, characters at $5000, map at $4800), a backdrop.
class PortalPicture : public PortalLabels {
 protected:
  static constexpr uint32_t kMap = 0x4800;
  struct Place {
    uint8_t map_x, map_y, destination;
  };
  // Makes a new console with mode 40's gates, then sets up the layer registers, a map that uses
  // only tile 5, and for every gate its object bytes in RAM with a matching sprite. Tests may
  // therefore spoil any of this and call Build again. The scroll may be negative, which moves the
  // gates right or down.
  void Build(const std::vector<Place> &places, int16_t scroll_x = 0, int16_t scroll_y = 0) {
    kit::PluginImage image;
    std::vector<Gate> gates;
    for (const Place &p : places) gates.push_back(At(p.map_x, p.map_y, p.destination));
    // Gives the second gate sub-number 2 when it leads to 104, so its label reads "Z2-B2". This
    // works for the second place only.
    if (places.size() > 1 && places[1].destination == 104) gates[1].target = {5, 8, 15, 104};
    PlantStage(image, 40, gates);
    Start(image);
    Settle(40);
    PluginConsole::set_ram16(labels_ram::kScrollX, uint16_t(scroll_x));
    PluginConsole::set_ram16(labels_ram::kScrollY, uint16_t(scroll_y));
    Ppu *p = g_ppu;
    p->inidisp = 0x0F;
    p->bgmode = 0x01;
    // Characters at $5000: tile 256 is at $5800, and tile 512 would be at $6000, where sprite base
    // 3 starts.
    p->bg34nba = 0x05;
    p->obsel = 0x03;
    p->bgsc[2] = 0x48;
    // BG3 begins off the main screen but inside its window mask, so drawing a label has to change
    // both registers and undoing it has to restore both.
    p->tm = 0x00;
    p->tmw = 0x04;
    p->cgram[0] = 0x5140;  // backdrop
    p->cgram[1] = 0x0000;  // outline
    p->cgram[2] = 0x2D6B;
    p->cgram[3] = 0x7FFF;  // text
    for (uint32_t i = 0; i < 1024; i++) p->vram[kMap + i] = 0x0005;
    for (int r = 0; r < 8; r++) p->vram[0x5000 + 8 * 5 + r] = (r % 4 == 0) ? 0x8800 : 0;  // sparse dots, colour 2
    // Even words hold x in the low byte and y in the high one: $F000 is y 240, beneath the 224
    // lines shown.
    for (int i = 0; i < 256; i++) p->oam[i] = i % 2 ? 0 : 0xF000;  // sprites below the picture
    for (size_t k = 0; k < places.size(); k++) {
      const int x = 16 * places[k].map_x - scroll_x, y = 16 * places[k].map_y - scroll_y;
      const uint32_t s = 2 * uint32_t(k);
      PluginConsole::set_ram(0x03D7 + s, 0x38);
      PluginConsole::set_ram(0x04A0 + s, 0x26);
      PluginConsole::set_ram(0x04FF + s, 6);
      // The object's x is 8 less than the portal's. Its sprite, written below, stands at that same
      // x but 6 lines above the portal's y: for a portal at (80, 96) that is (72, 90).
      PluginConsole::set_ram16(0x055F + s, uint16_t(x - 8));
      PluginConsole::set_ram16(0x05BF + s, uint16_t(y + 8));
      PluginConsole::set_ram(0x049F + s, 1);
      PluginConsole::set_ram(0x06DF + s, 3);
      p->oam[2 * (10 + k)] = uint16_t((x - 8) & 0xFF) | uint16_t((y - 6) & 0xFF) << 8;
      // The sprite's palette sits in bits 9 to 11 and must match the palette 3 just written to
      // RAM, or the gate does not count as showing.
      p->oam[2 * (10 + k) + 1] = 3 << 9;
    }
  }
  // Everything a label may change: all 32768 words of video memory and both layer registers. The
  // defaulted comparison covers each field.
  struct Memories {
    std::vector<uint16_t> vram;
    uint8_t tm, tmw;
    bool operator==(const Memories &) const = default;
  };
  static Memories Take() { return {std::vector<uint16_t>(g_ppu->vram, g_ppu->vram + 32768), g_ppu->tm, g_ppu->tmw}; }
};

TEST_F(PortalPicture, OneLabelIsLetteredAtItsPlaceAndPutBackAtLine224) {
  Build({{5, 6, 29}});  // x 80, y 96: "Z2-2", 23 pixels wide from x0 = 69; top 107
  const Memories before = Take();
  // Drawing and putting back must each raise this counter once, however many words they write.
  const uint32_t counter = g_ppu->vram_writes;
  PortalLabelsObserve(g_ppu, 1, nullptr);
  ASSERT_TRUE(portal::drawn());
  EXPECT_EQ(g_ppu->tm, 0x04) << "BG3 on the main screen";
  EXPECT_EQ(g_ppu->tmw, 0x00) << "BG3 out of the main-screen window";
  EXPECT_EQ(g_ppu->vram_writes, counter + 1);
  // 4 tile columns (pen 5 to 28) by 3 rows (text rows 4 to 17 of the canvas):
  // map rows 13 to 15, columns 8 to 11, tiles 256 + 5 x row + column.
  for (uint32_t tr = 0; tr < 3; tr++)
    for (uint32_t tc = 0; tc < 5; tc++) {
      // Bit 13 is the priority bit, set with palette 0. Tiles are numbered five to a row whether
      // or not the fifth is needed, so the rows start at 256, 261 and 266.
      const uint16_t entry = g_ppu->vram[kMap + 32 * (13 + tr) + 8 + tc];
      if (tc < 4)
        EXPECT_EQ(entry, 0x2000 | (256 + 5 * tr + tc)) << tr << "," << tc;
      else
        EXPECT_EQ(entry, 0x0005) << "the fifth column is not needed";
    }
  // Twelve tiles, each with eight character words and one map entry to put back.
  EXPECT_EQ(portal::undo_used(), 12 * 9);
  // "Z" row 0 doubled on canvas row 4, columns 5 to 10: tile 256's row 4 holds
  // text in pixels 5 to 7 and outline from pixel 4; row 3 the outline alone.
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 256 + 2], 0x0000);
  // The low byte is the first bit plane and the high byte the second. $000F thus makes pixels 4 to
  // 7 colour 1, the outline, and $070F in the next row turns pixels 5 to 7 into colour 3, the
  // text.
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 256 + 3], 0x000F);
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 256 + 4], 0x070F);
  // Tile 257 (canvas columns 8 to 15): the rest of the "Z" (8 to 10) and the
  // "2"'s top row (pen 12, columns 13 to 15), outlined from column 8 on.
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 257 + 4], 0xE7FF);
  PortalLabelsObserve(g_ppu, 100, nullptr);
  EXPECT_TRUE(portal::drawn()) << "other lines do nothing";
  PortalLabelsObserve(g_ppu, 224, nullptr);
  EXPECT_FALSE(portal::drawn());
  EXPECT_TRUE(Take() == before);
  EXPECT_EQ(g_ppu->vram_writes, counter + 2);
  PortalLabelsObserve(g_ppu, 224, nullptr);
  EXPECT_EQ(g_ppu->vram_writes, counter + 2) << "nothing to put back";
}

TEST_F(PortalPicture, PlacementEdgeCases) {
  struct Case {
    const char *what;
    uint8_t map_x, map_y;
    int16_t scroll_x, scroll_y;
    int map_row, map_column;  // of the label's first tile; -1: no label
    int rows;
  };
  // The label starts 11 pixels left of the portal and is 23 wide. Map x 1 without scroll gives x0
  // = 5, and a scroll of 8 gives -3, which is refused. At the other side 208 + 42 - 11 = 239, and
  // 239 + 23 passes 256. A label that does not fit across is dropped whole, never shifted.
  const Case cases[] = {
      {"middle", 5, 6, 0, 0, 13, 8, 3},
      {"left edge: x0 = 5", 1, 6, 0, 0, 13, 0, 3},
      {"crosses the left edge", 1, 6, 8, 0, -1, 0, 0},
      {"crosses the right edge", 13, 6, -42, 0, -1, 0, 0},
      {"off the picture", 5, 6, 100, 0, -1, 0, 0},
      {"above line 16", 5, 1, 0, 8, -1, 0, 0},
      // y 200: 10 rows from top 211 (ends on 221); y 205: moved up to end on line 223.
      {"low: 10 rows", 5, 11, 0, -24, 26, 8, 2},
      {"bottom: moved up", 5, 11, 0, -29, 26, 8, 3},
      {"below line 207", 5, 11, 0, -32, -1, 0, 0},
  };
  for (const Case &c : cases) {
    Build({{c.map_x, c.map_y, 29}}, c.scroll_x, c.scroll_y);
    const Memories before = Take();
    PortalLabelsObserve(g_ppu, 1, nullptr);
    if (c.map_row < 0) {
      EXPECT_FALSE(portal::drawn()) << c.what;
      EXPECT_TRUE(Take() == before) << c.what;
      continue;
    }
    ASSERT_TRUE(portal::drawn()) << c.what;
    EXPECT_EQ(g_ppu->vram[kMap + 32 * uint32_t(c.map_row) + uint32_t(c.map_column)], 0x2100) << c.what;
    // The 10-row label at y 200 fits in two tile rows, 4 x 2 x 9 = 72 words. Moved up from y 205,
    // its outline reaches into a third, which makes 108.
    EXPECT_EQ(portal::undo_used(), 4 * c.rows * 9) << c.what;
    PortalLabelsObserve(g_ppu, 224, nullptr);
    EXPECT_TRUE(Take() == before) << c.what;
  }
  // The 10-row label: y = 200, top 211 (text rows 212 to 221, pen row 4); the
  // moved one: y = 205, top 213 (text rows 214 to 223, pen row 6). Canvas
  // row r of 10 shows glyph row 7r / 10: the last text row of each is "Z"'s
  // row 6 (0x1F), canvas row 13 (tile row 1, row 5) and row 15 (row 7).
  Build({{5, 11, 29}}, 0, -24);
  PortalLabelsObserve(g_ppu, 1, nullptr);
  // The shift keeps only the second bit plane, which the text sets and the outline does not.
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 261 + 5] >> 8, 0x07);
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 261 + 6] >> 8, 0x00);
  PortalLabelsObserve(g_ppu, 224, nullptr);
  Build({{5, 11, 29}}, 0, -29);
  PortalLabelsObserve(g_ppu, 1, nullptr);
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 261 + 7] >> 8, 0x07);
  // Canvas row 14 is row 8 of the ten, and 7 x 8 / 10 = 5; the line after it is row 7, with 49 /
  // 10 = 4.
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 261 + 6] >> 8, 0x06);  // glyph row 5
  EXPECT_EQ(g_ppu->vram[0x5000 + 8 * 261 + 5] >> 8, 0x03);  // glyph row 4
  PortalLabelsObserve(g_ppu, 224, nullptr);
}

TEST_F(PortalPicture, NothingWithoutAGateSpriteFreeTilesOrTheStageLayout) {
  struct Case {
    const char *what;
    std::function<void()> change;
  };
  // Each change spoils one condition of a picture that would otherwise get its label. The sprite
  // cases probe the match by palette, by x including the ninth bit, and by y.
  const Case cases[] = {
      {"gate not visible", [] { PluginConsole::set_ram(0x049F, 0); }},
      {"gate palette 8", [] { PluginConsole::set_ram(0x06DF, 8); }},
      {"no sprite in that palette", [] { g_ppu->oam[2 * 10 + 1] = 2 << 9; }},
      {"sprite too far left", [] { g_ppu->oam[2 * 10] = uint16_t((g_ppu->oam[2 * 10] & 0xFF00) | 70); }},
      {"sprite's ninth x bit", [] { g_ppu->high_oam[10 / 4] = uint8_t(1 << (2 * (10 % 4))); }},
      {"sprite below the gate", [] { g_ppu->oam[2 * 10] = uint16_t((g_ppu->oam[2 * 10] & 0xFF) | 104 << 8); }},
      {"gate elsewhere", [] { PluginConsole::set_ram16(0x055F, 80); }},
      {"not a gate", [] { PluginConsole::set_ram(0x03D7, 0x39); }},
      {"every tile from 256 used",
       [] {
         for (uint32_t i = 0; i < 256; i++) g_ppu->vram[kMap + 512 + i] = uint16_t(256 + i);
       }},
      {"tile 300 used", [] { g_ppu->vram[kMap + 700] = 300; }},
      {"BG mode 0", [] { g_ppu->bgmode = 0; }},
      {"BG3 characters at $4000", [] { g_ppu->bg34nba = 4; }},
      {"sprite base 2", [] { g_ppu->obsel = 2; }},
      {"BG3 map doubled across", [] { g_ppu->bgsc[2] = 0x49; }},
      {"a doubled-down map reaching $5000", [] { g_ppu->bgsc[2] = 0x4A; }},
      {"paused", [] { PluginConsole::set_ram(labels_ram::kPaused, 1); }},
  };
  for (const Case &c : cases) {
    Build({{5, 6, 29}});
    // The change comes after Build, which would overwrite it, and before Take, so that it belongs
    // to the state that must be preserved.
    c.change();
    const Memories before = Take();
    PortalLabelsObserve(g_ppu, 1, nullptr);
    // The one case that still draws is picked out by its text, so renaming it in the table sends
    // it to the wrong checks.
    if (std::string(c.what) == "tile 300 used") {
      // 256 to 330 is no longer free: the run starts after tile 300.
      ASSERT_TRUE(portal::drawn());
      // The run needs 75 free tiles, five labels of 15, so with 300 taken it moves to 301 to 375,
      // still below 512.
      EXPECT_EQ(g_ppu->vram[kMap + 32 * 13 + 8], 0x2000 | 301) << c.what;
      PortalLabelsObserve(g_ppu, 224, nullptr);
      EXPECT_TRUE(Take() == before);
      continue;
    }
    EXPECT_FALSE(portal::drawn()) << c.what;
    EXPECT_TRUE(Take() == before) << c.what;
  }
  // The sprite may also stand at the portal's own x.
  Build({{5, 6, 29}});
  // Only the x byte is replaced: 80 instead of the usual 72.
  g_ppu->oam[2 * 10] = uint16_t((g_ppu->oam[2 * 10] & 0xFF00) | 80);
  PortalLabelsObserve(g_ppu, 1, nullptr);
  EXPECT_TRUE(portal::drawn());
  PortalLabelsObserve(g_ppu, 224, nullptr);
}

// Three labels as the picture processor draws them through the glue's
// overlay observer; the picture is stored as a golden, and every memory is
// back as it was once drawn.
TEST_F(PortalPicture, ThreeLabelsAsThePictureProcessorDrawsThem) {
  // 104 must stay in second place for Build to give it a sub-number. The labels read "Z2-2",
  // "Z2-B2" and "Z2-S".
  Build({{5, 6, 29}, {10, 3, 104}, {8, 11, 114}});
  const Memories before = Take();
  console_->draw();
  // Setting the variable also saves the picture as a PNG for viewing; the comparison below runs
  // either way.
  if (const char *dir = std::getenv("TND_PICTURE_DIR"))
    golden::WritePng(std::string(dir) + "/portal_labels.png", console_->pixels().data(), 256, 224, 256);
  EXPECT_TRUE(golden::MatchesGolden("portal_labels", console_->pixels().data(), 256, 224, 256, 0x4a09c313cef8b8f5ull));
  EXPECT_TRUE(Take() == before);
  EXPECT_FALSE(portal::drawn());
}

}  // namespace

namespace {

class NameTags : public ::testing::Test {
 protected:
  // Chat state outlives a single test, so it is reset here and again in TearDown. Seat0 has to
  // follow the memset, which would wipe its values.
  void SetUp() override {
    console_ = std::make_unique<PluginConsole>(kit::PluginImage());
    ASSERT_TRUE(console_->loaded());
    host_chat_reset_for_tests();
    std::memset(g_ram, 0, 0x8000);
    Seat0();
  }
  void TearDown() override { host_chat_reset_for_tests(); }
  // Seat 0 in play at world (288, 128) with the scroll at (256, 32): screen
  // (32, 96), 8 lower for a standing character, the tag 25 above: (32, 79).
  static void Seat0() {
    PluginConsole::set_ram(labels_ram::kMode, 20);
    PluginConsole::set_ram(labels_ram::kPlayState, 1);
    PluginConsole::set_ram(0x17FA, 0x10);
    PluginConsole::set_ram(0x1D25, 0x01);
    // World x is split over two bytes, high here and low in $182A: $0120 = 288. The high byte of y
    // is at $188A and stays 0 from the memset, so $80 in $1872 is 128.
    PluginConsole::set_ram(0x1842, 0x01);
    PluginConsole::set_ram(0x182A, 0x20);
    PluginConsole::set_ram(0x1872, 0x80);
    PluginConsole::set_ram16(labels_ram::kScrollX, 0x0100);
    PluginConsole::set_ram16(labels_ram::kScrollY, 0x0020);
  }
  std::unique_ptr<PluginConsole> console_;
};

TEST_F(NameTags, PlaceCases) {
  struct Case {
    const char *what;
    std::function<void()> change;
    int seat;
    bool shown;
    int x, y;
  };
  // The limits apply to the position before the 25 lines are taken off: 33 and 248 are shown, with
  // tags at 8 and 223, while 32 and 249 are not. In the battle game mode 116 is allowed, and the
  // seat's bit in $6269 decides as well.
  const Case cases[] = {
      {"in play", [] {}, 0, true, 32, 79},
      {"airborne (byte $1782 negative)", [] { PluginConsole::set_ram(0x1782, 0x80); }, 0, true, 32, 71},
      {"seat 5", [] {}, 5, false, 0, 0},
      {"seat 1 not in the seat mask", [] {}, 1, false, 0, 0},
      {"mode 12", [] { PluginConsole::set_ram(labels_ram::kMode, 12); }, 0, false, 0, 0},
      {"mode 116", [] { PluginConsole::set_ram(labels_ram::kMode, 116); }, 0, false, 0, 0},
      {"mode 116 in the battle game",
       [] {
         PluginConsole::set_ram(labels_ram::kMode, 116);
         PluginConsole::set_ram(labels_ram::kBattleFlags, 1);
         PluginConsole::set_ram(0x6269, 0x81);
       },
       0, true, 32, 79},
      {"battle game, seat out", [] {
         PluginConsole::set_ram(labels_ram::kBattleFlags, 1);
         PluginConsole::set_ram(0x6269, 0x02);
       }, 0, false, 0, 0},
      {"play state 2", [] { PluginConsole::set_ram(labels_ram::kPlayState, 2); }, 0, false, 0, 0},
      {"paused", [] { PluginConsole::set_ram(labels_ram::kPaused, 1); }, 0, false, 0, 0},
      {"no player object", [] { PluginConsole::set_ram(0x17FA, 0xFF); }, 0, false, 0, 0},
      {"seat state bit 7", [] { PluginConsole::set_ram(0x15A2, 0x80); }, 0, false, 0, 0},
      {"seat waiting ($101F)", [] { PluginConsole::set_ram(0x101F, 1); }, 0, false, 0, 0},
      {"left of the picture", [] { PluginConsole::set_ram16(labels_ram::kScrollX, 0x0121); }, 0, false, 0, 0},
      {"x 255", [] { PluginConsole::set_ram16(labels_ram::kScrollX, 0x0021); }, 0, true, 255, 79},
      {"y 33", [] { PluginConsole::set_ram16(labels_ram::kScrollY, 0x0067); }, 0, true, 32, 8},
      {"y 32", [] { PluginConsole::set_ram16(labels_ram::kScrollY, 0x0068); }, 0, false, 0, 0},
      {"y 248", [] { PluginConsole::set_ram(0x188A, 1); PluginConsole::set_ram(0x1872, 0x10); }, 0, true, 32, 223},
      {"y 249", [] { PluginConsole::set_ram(0x188A, 1); PluginConsole::set_ram(0x1872, 0x11); }, 0, false, 0, 0},
  };
  for (const Case &c : cases) {
    std::memset(g_ram, 0, 0x8000);
    Seat0();
    c.change();
    // Starting from -1 shows that a hidden tag sets both coordinates to 0 and does not merely
    // leave them alone.
    int x = -1, y = -1;
    EXPECT_EQ(NameTagPlace(g_ram, c.seat, &x, &y), c.shown) << c.what;
    EXPECT_EQ(x, c.x) << c.what;
    EXPECT_EQ(y, c.y) << c.what;
  }
  // Null RAM must be refused before anything is read or written, as the output pointers are null
  // too.
  EXPECT_FALSE(NameTagPlace(nullptr, 0, nullptr, nullptr));
}

// A source with no messages, which is enough for the tick below to make chat active.
int NoMessages(void *) { return 0; }
int NoMessage(void *, int, HostChatMessage *) { return 0; }

TEST_F(NameTags, TheOverlayGetsEverySeatsTagWhileChatIsActive) {
  host_chat_set_seat_name(0, "Ana");
  // A visible tag at (7, 7), a place the game state would not give, so any update made while chat
  // is inactive would be noticed.
  host_chat_set_tag(0, 1, 7, 7);
  NameTagsAfterFrame();
  EXPECT_TRUE(host_chat_tag_visible(0)) << "chat inactive: the tags are left alone";
  int x = 0, y = 0;
  host_chat_tag_point(0, &x, &y);
  EXPECT_EQ(x, 7);
  const HostChatSource source = {nullptr, nullptr, NoMessages, NoMessage, nullptr, nullptr};
  host_chat_tick(&source, 1, 1.0);
  ASSERT_TRUE(host_chat_active());
  host_chat_set_seat_name(0, "Ana");
  host_chat_set_seat_name(1, "");
  host_chat_set_seat_name(2, "Bo");
  PluginConsole::set_ram(0x1D25, 0x07);  // seats 0 to 2 in play, all at seat 0's place
  for (uint32_t s = 1; s < 3; s++) {
    PluginConsole::set_ram(0x17FA + s, 0x10);
    PluginConsole::set_ram(0x1842 + s, 0x01);
    // Each seat stands 10 pixels right of the one before, so seat 2 has low byte 52 and its tag is
    // expected at x 52.
    PluginConsole::set_ram(0x182A + s, uint8_t(0x20 + 10 * s));
    PluginConsole::set_ram(0x1872 + s, 0x80);
  }
  // Shown in advance, so the seat with the empty name must be hidden actively and not just
  // skipped.
  host_chat_set_tag(1, 1, 5, 5);
  NameTagsAfterFrame();
  EXPECT_TRUE(host_chat_tag_visible(0));
  host_chat_tag_point(0, &x, &y);
  EXPECT_EQ(x, 32);
  EXPECT_EQ(y, 79);
  EXPECT_FALSE(host_chat_tag_visible(1)) << "no chat name";
  EXPECT_TRUE(host_chat_tag_visible(2));
  host_chat_tag_point(2, &x, &y);
  EXPECT_EQ(x, 52);
  EXPECT_FALSE(host_chat_tag_visible(3));
  // 288 - 512 is far left of the picture, so tags that were visible a moment ago must be taken
  // down.
  PluginConsole::set_ram16(labels_ram::kScrollX, 0x0200);  // everyone off the picture
  NameTagsAfterFrame();
  EXPECT_FALSE(host_chat_tag_visible(0));
  EXPECT_FALSE(host_chat_tag_visible(2));
}

}  // namespace

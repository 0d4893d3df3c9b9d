// A synthetic battle-stage data set planted into a plug-in image, laid out
// as the game keeps its stage data: the stage directory of record lists,
// graphics scripts, tile-load and palette-load tables, layout streams,
// metatile definitions and attributes. Data the tables point at is placed
// from $E4:0000 on.
#pragma once
#include <cstdint>
#include <vector>

#include "tests/game/support/plugin_kit.h"

namespace stage_data {

struct Record {
  uint8_t kind;
  std::vector<uint8_t> bytes;
};

class Builder {
 public:
  explicit Builder(kit::PluginImage &image) : image_(image) {}
  // Bytes placed at the next free address; returns it.
  uint32_t place(const std::vector<uint8_t> &bytes) {
    const uint32_t at = next_;
    image_.plant(at, bytes);
    next_ += uint32_t(bytes.size()) + 16;
    return at;
  }
  static std::vector<uint8_t> ptr(uint32_t a) { return {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)}; }
  // Directory entry e (1-based) with its records.
  void entry(int e, const std::vector<Record> &records) {
    std::vector<uint8_t> list;
    for (const Record &r : records) {
      const uint32_t at = place(r.bytes);
      list.push_back(r.kind);
      for (uint8_t b : ptr(at)) list.push_back(b);
    }
    list.push_back(0);
    const uint32_t list_at = place(list);
    const uint32_t p = place(ptr(list_at));
    image_.plant(0xC60000 + 3u * uint32_t(e - 1), ptr(p));
  }
  // Layout stream v (1-based), stored as literal runs.
  void layout(int v, const std::vector<uint8_t> &ids) {
    const uint32_t at = place(literal(ids));
    const uint32_t p = place(ptr(at));
    image_.plant(0xD0A000 + 3u * uint32_t(v - 1), ptr(p));
  }
  static std::vector<uint8_t> literal(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bytes.size(); i += 32) {
      const size_t n = bytes.size() - i < 32 ? bytes.size() - i : 32;
      out.push_back(uint8_t(n - 1));
      out.insert(out.end(), bytes.begin() + long(i), bytes.begin() + long(i + n));
    }
    return out;
  }
  // Map u's metatile definitions (four tile words each) and attributes.
  void map(int u, const std::vector<std::vector<uint16_t>> &metatiles, const std::vector<uint8_t> &attributes) {
    const uint16_t defs = uint16_t(0x1000 + 0x800 * (u - 1)), attrs = uint16_t(0x9000 + 0x100 * (u - 1));
    std::vector<uint8_t> d;
    for (const auto &m : metatiles)
      for (uint16_t w : m) {
        d.push_back(uint8_t(w));
        d.push_back(uint8_t(w >> 8));
      }
    image_.plant(0xD00000u | defs, d);
    image_.plant(0xD00000u | attrs, attributes);
    image_.plant(0xD00000 + 2u * uint32_t(u - 1), {uint8_t(defs), uint8_t(defs >> 8)});
    image_.plant(0xD08000 + 2u * uint32_t(u - 1), {uint8_t(attrs), uint8_t(attrs >> 8)});
  }
  // Graphics set w's tile loads: {VRAM word address, bytes, stored data, plain}.
  struct TileLoad {
    uint16_t vram_word;
    std::vector<uint8_t> data;  // plain bytes, or the compressed stream
    uint16_t length;
    bool plain;
  };
  void tile_loads(int w, const std::vector<TileLoad> &loads) {
    const uint16_t offset = uint16_t(0x1000 + 0x200 * w);
    std::vector<uint8_t> records;
    for (const TileLoad &l : loads) {
      const uint32_t src = place(l.data);
      const std::vector<uint8_t> r = {uint8_t(l.vram_word), uint8_t(l.vram_word >> 8), uint8_t(l.length),
                                      uint8_t(l.length >> 8), uint8_t(src), uint8_t(src >> 8), uint8_t(src >> 16),
                                      uint8_t(l.plain ? 0x80 : 0)};
      records.insert(records.end(), r.begin(), r.end());
    }
    image_.plant(0xE30000u | offset, records);
    image_.plant(0xC01C96 + 2u * uint32_t(w), {uint8_t(offset), uint8_t(offset >> 8)});
  }
  // Graphics set w's palette load 1: colours from first.
  void palette(int w, uint8_t first, const std::vector<uint16_t> &colours) {
    const uint16_t table = uint16_t(0x4000 + 0x100 * w), block = uint16_t(0x5000 + 0x400 * w);
    std::vector<uint8_t> b = {first, 0, uint8_t(colours.size()), uint8_t(colours.size() >> 8)};
    for (uint16_t c : colours) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    image_.plant(0x810000u | block, b);
    image_.plant(0x810000u | table, {uint8_t(block), uint8_t(block >> 8)});
    image_.plant(0xC00379 + 2u * uint32_t(w), {uint8_t(table), uint8_t(table >> 8)});
  }

 private:
  kit::PluginImage &image_;
  uint32_t next_ = 0xE40000;
};

// Stage 1 as the variant tests use it (see stage_previews_test.cpp):
// layout 0 rendered from a graphics script, layout 1 with the set-up flag
// that takes the second layout id, layout 2 without a graphics script (the
// schematic), layout 3 missing; stage 1 offers the items variant.
inline void plant_stage_one(kit::PluginImage &image) {
  Builder b(image);
  // Tiles: 1 solid colour 1; 2 a single colour-3 pixel at its top-left; 3 (compressed) solid colour 4.
  std::vector<uint8_t> tiles(64, 0);
  for (int r = 0; r < 8; r++) tiles[size_t(2 * r)] = 0xFF;
  tiles[32] = 0x80;
  tiles[33] = 0x80;
  // 16 zeros (mode 2 repeats the window's 0), FF 00, then mode 3 (two back) for 14 more.
  const std::vector<uint8_t> packed = {0x4F, 0x01, 0xFF, 0x00, 0x6D};
  b.tile_loads(4, {{0x0010, tiles, 64, true}, {0x0000, packed, 32, false}});
  b.palette(4, 0, {0x7C00, 0x001F, 0x0000, 0x03E0, 0x7FFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x03FF});
  // Map 1: 0 empty, 1 red, 2 tile 2 flipped both ways in its top-left quarter,
  // 3 white (blocked), 4 colour 17, 5 red with priority.
  b.map(1,
        {{0, 0, 0, 0}, {1, 1, 1, 1}, {0xC002, 0, 0, 0}, {3, 3, 3, 3}, {0x0401, 0x0401, 0x0401, 0x0401},
         {0x2001, 0x2001, 0x2001, 0x2001}},
        {0, 0, 0, 0x80, 0, 0});
  std::vector<uint8_t> a(256, 1), l2(256, 0);
  a[1] = 2;
  a[2] = 3;
  a[16] = 4;
  a[16 * 3 + 3] = 5;
  l2[16 * 2 + 2] = 4;
  l2[16 * 3 + 3] = 4;
  b.layout(1, a);
  b.layout(2, l2);
  // Tile load 2 goes to word $30 (tile 3) through the $29 form.
  const std::vector<uint8_t> script = {0x26, 0x04, 0x29, 0x02, 0x30, 0x00, 0x2A, 0x01, 0x27, 0x01, 0x0A, 0x01, 0x01,
                                       0x0C, 0x02, 0xFF};
  const std::vector<uint8_t> starts = {0x00, 0x11, 0x22, 0x01, 0x03, 0x04, 0x22, 0x05, 0x0E, 0x0C, 0x33, 0x22, 0x02, 0x01, 0x01};
  b.entry(116, {{1, {0x00, 0x00, 0x08, 0x03, 0x49, 0x00}}, {2, script}, {4, starts}});
  b.entry(117, {{1, {0x00, 0xFF, 0x79, 0x01}}, {2, script}, {4, starts}});
  b.entry(118, {{1, {0x00}}, {6, script}, {4, starts}});
}

}  // namespace stage_data

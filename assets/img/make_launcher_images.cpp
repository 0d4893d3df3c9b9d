// Draws the launcher's own images (box art, pad, brand mark, verdict icons,
// memory card, cartridges, the window icon, the flag sheet) into a folder. They are simple
// shapes made here so the repository carries no image files.
//   make_launcher_images OUTPUT_FOLDER
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Builds each picture in memory and writes it to the output folder as a TGA or PNG. A picture
// function makes a Canvas, paints over it in call order so that later shapes cover earlier ones,
// then saves the result. Shapes are distance functions: shape() samples one at each pixel centre,
// turns the distance into coverage and lets plot() blend the colour in. Gradients and flag bands
// skip the blending and set pixels directly. A failed write is reported and clears g_ok, the state
// the writers share with main, so the remaining pictures are still attempted before the exit code
// tells of the failure.
struct Rgba {
  uint8_t r, g, b, a;
};

// Pixels lie row by row from the top, four bytes each in the order r, g, b, a, with no padding
// between rows. The stb writers are handed this buffer as it is, so the layout must not change.
struct Canvas {
  int w, h;
  std::vector<uint8_t> px;
  Canvas(int w_, int h_, Rgba fill) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4) {
    for (int i = 0; i < w * h; ++i) set_index(i, fill);
  }
  // Replaces all four bytes, alpha included, without blending or a bounds check. The index counts
  // pixels (y * w + x), not bytes.
  void set_index(int i, Rgba c) {
    px[i * 4] = c.r;
    px[i * 4 + 1] = c.g;
    px[i * 4 + 2] = c.b;
    px[i * 4 + 3] = c.a;
  }
  // Blends c over the pixel with coverage k (0..1).
  void plot(int x, int y, Rgba c, float k = 1.0f) {
    // Clips here, so shapes may hang over the canvas edge.
    if (x < 0 || y < 0 || x >= w || y >= h || k <= 0) return;
    uint8_t *p = &px[(static_cast<size_t>(y) * w + x) * 4];
    const float a = k * c.a / 255.0f;
    // The cast drops the fraction: white at half coverage over black gives 127.5, stored as 127.
    p[0] = static_cast<uint8_t>(p[0] + (c.r - p[0]) * a);
    p[1] = static_cast<uint8_t>(p[1] + (c.g - p[1]) * a);
    p[2] = static_cast<uint8_t>(p[2] + (c.b - p[2]) * a);
    // Coverage adds to the alpha already there: an opaque colour at half coverage takes 0 to 127,
    // while a pixel at 255 stays at 255.
    p[3] = static_cast<uint8_t>(std::min(255.0f, p[3] + (255 - p[3]) * a));
  }
  // Signed-distance shapes, filled with a one-pixel soft edge (no edge for keyed images).
  template <class F>
  void shape(F dist, Rgba c, bool soft = true) {
    // Every shape visits the whole canvas, so a distance function needs no bounding box.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float d = dist(x + 0.5f, y + 0.5f);
        // Distances are negative inside. A soft edge gives full coverage at -0.5, half at 0 and
        // none at 0.5; a hard one gives only 0 or 1, so an opaque colour never mixes with what
        // lies under it.
        const float k = soft ? std::clamp(0.5f - d, 0.0f, 1.0f) : (d <= 0 ? 1.0f : 0.0f);
        plot(x, y, c, k);
      }
  }
  void circle(float cx, float cy, float r, Rgba c, bool soft = true) {
    shape([=](float x, float y) { return std::hypot(x - cx, y - cy) - r; }, c, soft);
  }
  void rrect(float x0, float y0, float x1, float y1, float rad, Rgba c, bool soft = true) {
    shape(
        [=](float x, float y) {
          // Measures from a box shrunk by rad on each side, then takes rad off again, which rounds
          // the corners. For x 4 to 44, y 2 to 62 and rad 5, the point (44, 32) has qx 5 and qy 0,
          // so the result is 0, on the edge. rad must not exceed half the shorter side; at exactly
          // half, the ends become semicircles.
          const float qx = std::max(std::abs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - rad), 0.0f);
          const float qy = std::max(std::abs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - rad), 0.0f);
          const float ox = std::abs(x - (x0 + x1) / 2) - ((x1 - x0) / 2 - rad);
          const float oy = std::abs(y - (y0 + y1) / 2) - ((y1 - y0) / 2 - rad);
          // The min term counts only inside the shrunken box, where qx and qy are both 0; it keeps
          // the distance falling towards the middle.
          return std::hypot(qx, qy) + std::min(std::max(ox, oy), 0.0f) - rad;
        },
        c, soft);
  }
  // A thick segment with round ends.
  void line(float ax, float ay, float bx, float by, float t, Rgba c, bool soft = true) {
    shape(
        [=](float x, float y) {
          const float vx = bx - ax, vy = by - ay;
          // u is how far along the segment the nearest point lies, 0 at a and 1 at b. Clamping it
          // makes points past an end measure to that end, hence the round ends. The two ends must
          // differ, or this divides by zero.
          const float u = std::clamp(((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
          return std::hypot(x - (ax + u * vx), y - (ay + u * vy)) - t / 2;
        },
        c, soft);
  }
  // Overwrites the whole canvas with opaque pixels, so it has to come before any shape.
  void vgradient(Rgba top, Rgba bottom) {
    for (int y = 0; y < h; ++y) {
      // Dividing by h - 1 makes the last row exactly the bottom colour; the canvas needs at least
      // two rows.
      const float f = static_cast<float>(y) / static_cast<float>(h - 1);
      const Rgba c{static_cast<uint8_t>(top.r + (bottom.r - top.r) * f), static_cast<uint8_t>(top.g + (bottom.g - top.g) * f),
                   static_cast<uint8_t>(top.b + (bottom.b - top.b) * f), 255};
      for (int x = 0; x < w; ++x) set_index(y * w + x, c);
    }
  }
};

// Only ever goes from true to false, so a later success cannot hide an earlier failure.
bool g_ok = true;

// comp is 3 to drop the alpha or 4 to keep it; any value but 3 passes the four-byte pixels
// straight through.
void write_tga(const std::string &dir, const char *name, const Canvas &c, int comp) {
  std::vector<uint8_t> out;
  if (comp == 3) {
    out.reserve(static_cast<size_t>(c.w) * c.h * 3);
    // The end pointer is exclusive, so this copies r, g and b and leaves out the alpha.
    for (int i = 0; i < c.w * c.h; ++i) out.insert(out.end(), &c.px[i * 4], &c.px[i * 4 + 3]);
  }
  const std::string path = dir + "/" + name;
  // A global of the stb writer, so it must be set before the call below.
  stbi_write_tga_with_rle = 0;  // the pad test reads the header's bits per pixel
  if (!stbi_write_tga(path.c_str(), c.w, c.h, comp, comp == 3 ? out.data() : c.px.data())) {
    std::fprintf(stderr, "make_launcher_images: cannot write %s\n", path.c_str());
    g_ok = false;
  }
}

constexpr Rgba kMagenta{255, 0, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kWhite{255, 255, 255, 255};

void boxart(const std::string &dir) {
  Canvas c(240, 320, kWhite);
  c.vgradient({38, 22, 86, 255}, {12, 16, 40, 255});
  c.circle(168, 120, 44, {255, 190, 90, 255});                    // low sun
  // y grows downwards, so this is negative below a peak at (80, 150) and fills everything under
  // its slopes. The next ridge peaks at (175, 175) and covers part of this one.
  c.shape([](float x, float y) { return 150 + std::abs(x - 80) * 0.9f - y; }, {52, 40, 110, 255});     // ridges
  c.shape([](float x, float y) { return 175 + std::abs(x - 175) * 0.8f - y; }, {70, 52, 140, 255});
  c.rrect(0, 250, 240, 320, 0, {10, 12, 28, 255});                // title band
  c.rrect(24, 268, 216, 278, 4, {154, 92, 255, 255});
  c.rrect(56, 288, 184, 296, 4, {200, 200, 220, 255});
  write_tga(dir, "boxart.tga", c, 3);
}

void pad(const std::string &dir) {
  // Keyed on its magenta corner, so edges are hard.
  Canvas c(320, 144, kMagenta);
  // Two discs of radius 64 and a rectangle 128 high between them form the body; the corners keep
  // the key colour.
  c.circle(72, 72, 64, {196, 198, 210, 255}, false);
  c.circle(248, 72, 64, {196, 198, 210, 255}, false);
  c.rrect(72, 8, 248, 136, 0, {196, 198, 210, 255}, false);
  c.rrect(44, 60, 100, 84, 3, {52, 54, 64, 255}, false);   // d-pad
  c.rrect(60, 44, 84, 100, 3, {52, 54, 64, 255}, false);
  c.rrect(128, 80, 152, 90, 5, {96, 98, 110, 255}, false);  // select, start
  c.rrect(168, 80, 192, 90, 5, {96, 98, 110, 255}, false);
  c.circle(248, 44, 13, {70, 110, 220, 255}, false);        // face buttons
  c.circle(220, 72, 13, {70, 180, 90, 255}, false);
  c.circle(276, 72, 13, {220, 70, 70, 255}, false);
  c.circle(248, 100, 13, {230, 190, 60, 255}, false);
  write_tga(dir, "pad.tga", c, 3);
}

void brand(const std::string &dir) {
  Canvas c(64, 64, kClear);
  // The sum of the two offsets makes a diamond whose tips lie 28 pixels from the centre. It grows
  // faster than true distance across the slanted sides, so their soft edge is a little narrower
  // than a circle's.
  c.shape([](float x, float y) { return (std::abs(x - 32) + std::abs(y - 32)) - 28; }, {154, 92, 255, 255});
  c.shape([](float x, float y) { return (std::abs(x - 32) + std::abs(y - 32)) - 16; }, {110, 63, 207, 255});
  c.line(22, 24, 42, 24, 5, kWhite);
  c.line(32, 24, 32, 44, 5, kWhite);
  write_tga(dir, "brand_mark.tga", c, 4);
}

void verdicts(const std::string &dir) {
  struct V {
    const char *name;
    Rgba colour;
    int mark;
  } vs[] = {{"verdict_ok.tga", {70, 227, 155, 255}, 0},
            {"verdict_warn.tga", {245, 178, 60, 255}, 1},
            {"verdict_bad.tga", {235, 80, 80, 255}, 2},
            {"verdict_none.tga", {135, 144, 168, 255}, 3}};
  for (const V &v : vs) {
    Canvas c(48, 48, kClear);
    c.circle(24, 24, 22, v.colour);
    const Rgba ink{12, 14, 24, 255};
    // Mark 0 is a tick, 1 a bar over a dot, 2 a cross; 3 falls to the default, a dash.
    switch (v.mark) {
      case 0:
        c.line(13, 25, 21, 33, 5, ink);
        c.line(21, 33, 35, 16, 5, ink);
        break;
      case 1:
        c.line(24, 11, 24, 28, 5, ink);
        c.circle(24, 36, 3, ink);
        break;
      case 2:
        c.line(15, 15, 33, 33, 5, ink);
        c.line(33, 15, 15, 33, 5, ink);
        break;
      default:
        c.line(14, 24, 34, 24, 5, ink);
        break;
    }
    write_tga(dir, v.name, c, 4);
  }
}

void memcard(const std::string &dir) {
  Canvas c(48, 64, kClear);
  c.rrect(4, 2, 44, 62, 5, {70, 74, 92, 255});
  c.rrect(10, 8, 38, 30, 3, {154, 92, 255, 255});
  // Six contacts 3 wide, 5.5 apart: the first spans 9 to 12, the last 36.5 to 39.5, inside the
  // card's right edge at 44.
  for (int i = 0; i < 6; ++i) c.rrect(9 + i * 5.5f, 48, 12 + i * 5.5f, 60, 1, {230, 190, 60, 255});
  write_tga(dir, "memcard.tga", c, 4);
}

void carts(const std::string &dir) {
  struct K {
    const char *name;
    Rgba colour;
  } ks[] = {{"cart_empty.tga", {90, 94, 110, 255}},
            {"cart_red.tga", {220, 70, 70, 255}},
            {"cart_blue.tga", {70, 110, 220, 255}},
            {"cart_yellow.tga", {230, 190, 60, 255}},
            {"cart_green.tga", {70, 180, 90, 255}}};
  for (const K &k : ks) {
    Canvas c(64, 56, kClear);
    c.rrect(4, 4, 60, 52, 6, k.colour);
    c.rrect(12, 12, 52, 34, 3, {240, 240, 246, 255});
    write_tga(dir, k.name, c, 4);
  }
  Canvas t(64, 56, kClear);
  t.rrect(6, 10, 58, 50, 6, {60, 62, 74, 255});
  t.rrect(14, 4, 50, 18, 3, {110, 114, 130, 255});
  write_tga(dir, "tpak_empty.tga", t, 4);
}

void icon(const std::string &dir) {
  Canvas c(64, 64, kClear);
  c.rrect(2, 2, 62, 62, 14, {20, 26, 42, 255});
  // The brand mark's diamond and T again, smaller, on a rounded plate.
  c.shape([](float x, float y) { return (std::abs(x - 32) + std::abs(y - 32)) - 22; }, {154, 92, 255, 255});
  c.line(24, 26, 40, 26, 5, kWhite);
  c.line(32, 26, 32, 42, 5, kWhite);
  const std::string path = dir + "/icon.png";
  // The last argument is the bytes from one row to the next.
  if (!stbi_write_png(path.c_str(), c.w, c.h, 4, c.px.data(), c.w * 4)) {
    std::fprintf(stderr, "make_launcher_images: cannot write %s\n", path.c_str());
    g_ok = false;
  }
}

// The flag sheet: a 26 x 26 grid of 40 x 30 cells, row the region code's first
// letter, column its second. Only flags made of bands, crosses and discs are
// drawn here; the other cells stay transparent and the launcher draws those
// flags with the colour emoji font instead.
void flags(const std::string &dir) {
  constexpr int kW = 40, kH = 30;
  Canvas sheet(kW * 26, kH * 26, kClear);
  auto cell = [&](const char *code, auto &&paint) {
    // Each flag is painted on a canvas of its own, so nothing can spill into a neighbouring cell.
    Canvas c(kW, kH, kClear);
    paint(c);
    // The code must start with two capitals A to Z, as nothing checks it: "FR" is column 17, row
    // 5, so its cell starts at (680, 150).
    const int ox = (code[1] - 'A') * kW, oy = (code[0] - 'A') * kH;
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        std::copy_n(&c.px[(size_t(y) * kW + x) * 4], 4, &sheet.px[(size_t(oy + y) * sheet.w + ox + x) * 4]);
  };
  // The right and bottom limits are exclusive, so bands that share a limit meet without overlap.
  // Nothing is clipped; limits must stay within the canvas.
  auto fill = [](Canvas &c, int x0, int y0, int x1, int y1, Rgba col) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) c.set_index(y * c.w + x, col);
  };
  auto vertical = [&](const char *code, Rgba a, Rgba b, Rgba c3) {
    cell(code, [&](Canvas &c) {
      // 40 does not divide by three, so the bands are 13, 14 and 13 wide.
      fill(c, 0, 0, 13, kH, a), fill(c, 13, 0, 27, kH, b), fill(c, 27, 0, kW, kH, c3);
    });
  };
  auto horizontal = [&](const char *code, Rgba a, Rgba b, Rgba c3) {
    cell(code, [&](Canvas &c) {
      fill(c, 0, 0, kW, 10, a), fill(c, 0, 10, kW, 20, b), fill(c, 0, 20, kW, kH, c3);
    });
  };
  auto two = [&](const char *code, Rgba a, Rgba b) {
    cell(code, [&](Canvas &c) { fill(c, 0, 0, kW, 15, a), fill(c, 0, 15, kW, kH, b); });
  };
  auto nordic = [&](const char *code, Rgba field, Rgba cross, Rgba inner) {
    cell(code, [&](Canvas &c) {
      fill(c, 0, 0, kW, kH, field);
      fill(c, 10, 0, 18, kH, cross), fill(c, 0, 11, kW, 19, cross);
      // An inner colour with alpha 0 means a plain cross. Otherwise 4-pixel bars go over the
      // 8-pixel ones, after both of those, leaving a 2-pixel border.
      if (inner.a) fill(c, 12, 0, 16, kH, inner), fill(c, 0, 13, kW, 17, inner);
    });
  };
  // cx is given per flag because some discs sit left of the cell's middle at 20.
  auto disc = [&](const char *code, Rgba field, Rgba dot, float cx) {
    cell(code, [&](Canvas &c) {
      fill(c, 0, 0, kW, kH, field);
      c.circle(cx, 15, 9, dot);
    });
  };
  const Rgba white{255, 255, 255, 255}, red{206, 17, 38, 255}, blue{0, 56, 168, 255}, green{0, 146, 70, 255},
      black{20, 20, 20, 255}, gold{255, 206, 0, 255}, orange{255, 130, 0, 255}, sky{0, 91, 187, 255},
      yellow{255, 213, 0, 255}, none{0, 0, 0, 0};
  vertical("FR", blue, white, red);
  vertical("IT", green, white, red);
  vertical("IE", green, white, orange);
  vertical("BE", black, gold, red);
  vertical("RO", blue, yellow, red);
  vertical("TD", blue, yellow, red);
  vertical("ML", green, yellow, red);
  vertical("GN", red, yellow, green);
  vertical("NG", green, white, green);
  vertical("PE", red, white, red);
  horizontal("DE", black, red, gold);
  horizontal("NL", red, white, blue);
  horizontal("RU", white, blue, red);
  horizontal("AT", red, white, red);
  horizontal("HU", red, white, green);
  horizontal("LU", red, white, {0, 161, 222, 255});
  horizontal("EE", {0, 114, 206, 255}, black, white);
  horizontal("LT", yellow, green, red);
  horizontal("BG", white, green, red);
  horizontal("AM", red, blue, orange);
  horizontal("YE", red, white, black);
  horizontal("GA", green, yellow, blue);
  horizontal("SL", green, white, blue);
  two("UA", sky, yellow);
  two("PL", white, red);
  two("ID", red, white);
  two("MC", red, white);
  nordic("SE", {0, 106, 167, 255}, {254, 204, 0, 255}, none);
  nordic("DK", {200, 16, 46, 255}, white, none);
  nordic("FI", white, {0, 47, 108, 255}, none);
  nordic("NO", {186, 12, 47, 255}, white, {0, 32, 91, 255});
  nordic("IS", {2, 82, 156, 255}, white, {220, 30, 53, 255});
  disc("JP", white, {188, 0, 45, 255}, 20);
  disc("BD", {0, 106, 78, 255}, {244, 42, 65, 255}, 18);
  disc("PW", {0, 153, 255, 255}, yellow, 17);
  cell("CH", [&](Canvas &c) {
    fill(c, 0, 0, kW, kH, {218, 41, 28, 255});
    // Two bars 18 long and 6 wide cross at the cell's centre, (20, 15).
    fill(c, 17, 6, 23, 24, white), fill(c, 11, 12, 29, 18, white);
  });
  const std::string path = dir + "/flags.png";
  if (!stbi_write_png(path.c_str(), sheet.w, sheet.h, 4, sheet.px.data(), sheet.w * 4)) {
    std::fprintf(stderr, "make_launcher_images: cannot write %s\n", path.c_str());
    g_ok = false;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Wrong usage exits with 2, apart from the 1 of a failed write.
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_launcher_images OUTPUT_FOLDER\n");
    return 2;
  }
  // The folder must already exist, since nothing here creates it.
  const std::string dir = argv[1];
  boxart(dir);
  pad(dir);
  brand(dir);
  verdicts(dir);
  memcard(dir);
  carts(dir);
  icon(dir);
  flags(dir);
  return g_ok ? 0 : 1;
}

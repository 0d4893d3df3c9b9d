// The launcher's colours and sizes, one record per console family. A short
// console key chooses the theme; every key without a family of its own gets
// the default (SNES) look. Plain values, header-level so the launcher window
// and the runtime settings menu both compile them in.
#pragma once
#include <cstdint>

// Channels run from 0 to 1; the window loop copies them one for one into ImGui's ImVec4 and SDL's
// float draw colour.
struct LauncherColour {
  float r, g, b, a;
};

// A flat value without pointers, so it can be copied whole. make fills the fields that differ by
// console and with_shared the rest.
struct LauncherTheme {
  LauncherColour bg, bg_glow, surface, card, control, control_hover, border, accent, accent_deep, on_accent, link,
      text, text_muted, success, warning, focus, scanline;
  // Logical units: the window loop hands font and style sizes to ImGui unscaled and enlarges the
  // finished frame, so a space_m of 16 at scale 1.5 covers 24 pixels.
  float space_xs, space_s, space_m, space_l, rounding_s, rounding_l, row_height, font_size, focus_width;
  int32_t scanline_overlay;
};

namespace launcher_theme_detail {

// Fixes alpha at 1; a translucent colour such as scanline has to be written out in full.
constexpr LauncherColour rgb(float r, float g, float b) { return LauncherColour{r, g, b, 1.0f}; }

// The parts every theme shares: sizes and the state colours.
constexpr LauncherTheme with_shared(LauncherTheme t) {
  t.success = rgb(0.275f, 0.89f, 0.608f);
  t.warning = rgb(0.961f, 0.698f, 0.235f);
  t.focus = rgb(0.22f, 0.882f, 0.902f);
  // Black at alpha 0.18: blended over white it leaves 0.82.
  t.scanline = LauncherColour{0.0f, 0.0f, 0.0f, 0.18f};
  t.space_xs = 4;
  t.space_s = 8;
  t.space_m = 16;
  t.space_l = 24;
  t.rounding_s = 6;
  t.rounding_l = 14;
  t.row_height = 44;
  t.font_size = 18;
  t.focus_width = 2.5f;
  return t;
}

// Colours in field order: bg, bg_glow, surface, card, control, control_hover, border,
// accent, accent_deep, on_accent, link, text, text_muted; then the overlay switch.
constexpr LauncherTheme make(LauncherColour bg, LauncherColour bg_glow, LauncherColour surface, LauncherColour card,
                             LauncherColour control, LauncherColour control_hover, LauncherColour border,
                             LauncherColour accent, LauncherColour accent_deep, LauncherColour on_accent,
                             LauncherColour link, LauncherColour text, LauncherColour text_muted, int32_t overlay) {
  // Zeroed first, so the fields make leaves alone hold 0 until with_shared sets them. The colour
  // parameters share one type, so the compiler cannot catch two swapped arguments.
  LauncherTheme t{};
  t.bg = bg;
  t.bg_glow = bg_glow;
  t.surface = surface;
  t.card = card;
  t.control = control;
  t.control_hover = control_hover;
  t.border = border;
  t.accent = accent;
  t.accent_deep = accent_deep;
  t.on_accent = on_accent;
  t.link = link;
  t.text = text;
  t.text_muted = text_muted;
  t.scanline_overlay = overlay;
  return with_shared(t);
}

// The on_accent of the themes here except gb and nds, which put a near-black on their bright
// accents.
constexpr LauncherColour kWhite = rgb(1, 1, 1);
// Same values as the default theme's accent. The gbc and gb themes also use it, so their links
// differ from their accents.
constexpr LauncherColour kDefaultLink = rgb(0.604f, 0.361f, 1.0f);

// ASCII only and independent of the C locale; digits and the terminating zero pass through
// unchanged, which launcher_theme_by_name relies on.
constexpr char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace launcher_theme_detail

// Serves as the fallback twice: for keys launcher_theme_by_name does not match, and in
// launcher_backend_run when the theme is null.
inline LauncherTheme launcher_theme_default() {
  using namespace launcher_theme_detail;
  return make(rgb(0.039f, 0.051f, 0.086f), rgb(0.071f, 0.09f, 0.145f), rgb(0.078f, 0.102f, 0.157f),
              rgb(0.125f, 0.165f, 0.243f), rgb(0.106f, 0.137f, 0.208f), rgb(0.145f, 0.188f, 0.278f),
              rgb(0.169f, 0.208f, 0.314f), rgb(0.604f, 0.361f, 1.0f), rgb(0.431f, 0.247f, 0.812f), kWhite,
              kDefaultLink, rgb(0.925f, 0.933f, 0.965f), rgb(0.529f, 0.565f, 0.659f), 1);
}

// The link repeats the accent's values, so a new accent must be entered in both places to keep
// them alike.
inline LauncherTheme launcher_theme_psx() {
  using namespace launcher_theme_detail;
  return make(rgb(0.039f, 0.047f, 0.078f), rgb(0.063f, 0.078f, 0.122f), rgb(0.071f, 0.094f, 0.149f),
              rgb(0.11f, 0.153f, 0.251f), rgb(0.086f, 0.114f, 0.18f), rgb(0.129f, 0.176f, 0.271f),
              rgb(0.157f, 0.196f, 0.282f), rgb(0.18f, 0.49f, 1.0f), rgb(0.102f, 0.353f, 0.839f), kWhite,
              rgb(0.18f, 0.49f, 1.0f), rgb(0.91f, 0.925f, 0.961f), rgb(0.494f, 0.541f, 0.639f), 0);
}

inline LauncherTheme launcher_theme_gba() {
  using namespace launcher_theme_detail;
  return make(rgb(0.047f, 0.043f, 0.09f), rgb(0.082f, 0.075f, 0.145f), rgb(0.094f, 0.086f, 0.165f),
              rgb(0.145f, 0.133f, 0.247f), rgb(0.118f, 0.11f, 0.2f), rgb(0.161f, 0.149f, 0.271f),
              rgb(0.204f, 0.188f, 0.325f), rgb(0.463f, 0.427f, 0.945f), rgb(0.325f, 0.29f, 0.741f), kWhite,
              rgb(0.463f, 0.427f, 0.945f), rgb(0.922f, 0.918f, 0.957f), rgb(0.525f, 0.51f, 0.647f), 0);
}

inline LauncherTheme launcher_theme_gbc() {
  using namespace launcher_theme_detail;
  return make(rgb(0.055f, 0.039f, 0.063f), rgb(0.09f, 0.063f, 0.102f), rgb(0.102f, 0.071f, 0.114f),
              rgb(0.157f, 0.106f, 0.176f), rgb(0.129f, 0.09f, 0.145f), rgb(0.18f, 0.125f, 0.204f),
              rgb(0.235f, 0.161f, 0.263f), rgb(0.859f, 0.239f, 0.616f), rgb(0.643f, 0.157f, 0.451f), kWhite,
              kDefaultLink, rgb(0.937f, 0.918f, 0.945f), rgb(0.596f, 0.541f, 0.62f), 0);
}

// on_accent repeats bg, since dark text stands out more on this light green than white would.
inline LauncherTheme launcher_theme_gb() {
  using namespace launcher_theme_detail;
  return make(rgb(0.043f, 0.055f, 0.031f), rgb(0.071f, 0.09f, 0.051f), rgb(0.082f, 0.102f, 0.059f),
              rgb(0.122f, 0.153f, 0.086f), rgb(0.098f, 0.125f, 0.071f), rgb(0.141f, 0.176f, 0.098f),
              rgb(0.18f, 0.22f, 0.125f), rgb(0.545f, 0.675f, 0.059f), rgb(0.376f, 0.51f, 0.098f),
              rgb(0.043f, 0.055f, 0.031f), kDefaultLink, rgb(0.914f, 0.929f, 0.878f), rgb(0.545f, 0.573f, 0.475f),
              0);
}

inline LauncherTheme launcher_theme_genesis() {
  using namespace launcher_theme_detail;
  return make(rgb(0.035f, 0.047f, 0.075f), rgb(0.059f, 0.082f, 0.129f), rgb(0.067f, 0.094f, 0.149f),
              rgb(0.106f, 0.153f, 0.235f), rgb(0.082f, 0.114f, 0.176f), rgb(0.122f, 0.173f, 0.263f),
              rgb(0.149f, 0.204f, 0.298f), rgb(0.09f, 0.635f, 0.902f), rgb(0.055f, 0.451f, 0.702f), kWhite,
              rgb(0.09f, 0.635f, 0.902f), rgb(0.914f, 0.929f, 0.961f), rgb(0.498f, 0.545f, 0.643f), 1);
}

// The link is a blue of its own here, equal neither to the accent nor to kDefaultLink.
inline LauncherTheme launcher_theme_nds() {
  using namespace launcher_theme_detail;
  return make(rgb(0.035f, 0.043f, 0.055f), rgb(0.059f, 0.071f, 0.086f), rgb(0.075f, 0.086f, 0.102f),
              rgb(0.114f, 0.133f, 0.157f), rgb(0.094f, 0.11f, 0.129f), rgb(0.133f, 0.165f, 0.192f),
              rgb(0.204f, 0.235f, 0.267f), rgb(0.078f, 0.788f, 0.886f), rgb(0.047f, 0.553f, 0.667f),
              rgb(0.02f, 0.043f, 0.055f), rgb(0.329f, 0.573f, 0.929f), rgb(0.925f, 0.941f, 0.957f),
              rgb(0.557f, 0.596f, 0.639f), 0);
}

inline LauncherTheme launcher_theme_n64() {
  using namespace launcher_theme_detail;
  return make(rgb(0.075f, 0.078f, 0.086f), rgb(0.106f, 0.11f, 0.122f), rgb(0.098f, 0.102f, 0.114f),
              rgb(0.145f, 0.153f, 0.169f), rgb(0.125f, 0.129f, 0.145f), rgb(0.176f, 0.184f, 0.204f),
              rgb(0.204f, 0.212f, 0.235f), rgb(0.878f, 0.227f, 0.184f), rgb(0.686f, 0.145f, 0.114f), kWhite,
              rgb(0.204f, 0.451f, 0.878f), rgb(0.929f, 0.933f, 0.945f), rgb(0.541f, 0.557f, 0.596f), 0);
}

inline LauncherTheme launcher_theme_nes() {
  using namespace launcher_theme_detail;
  return make(rgb(0.051f, 0.055f, 0.063f), rgb(0.086f, 0.094f, 0.106f), rgb(0.098f, 0.106f, 0.118f),
              rgb(0.149f, 0.161f, 0.18f), rgb(0.125f, 0.137f, 0.153f), rgb(0.173f, 0.188f, 0.212f),
              rgb(0.2f, 0.216f, 0.239f), rgb(0.898f, 0.196f, 0.153f), rgb(0.659f, 0.118f, 0.09f), kWhite,
              rgb(0.898f, 0.196f, 0.153f), rgb(0.925f, 0.925f, 0.933f), rgb(0.541f, 0.557f, 0.588f), 1);
}

// The theme for a console key: letters compare without case, only the first two
// or three characters count, and anything unrecognised (null included) is the default.
inline LauncherTheme launcher_theme_by_name(const char *key) {
  using launcher_theme_detail::lower;
  // Past this test key[0] is a real character, so key[1] is at worst the terminator and can be
  // read.
  if (!key || !key[0]) return launcher_theme_default();
  const char c0 = lower(key[0]);
  const char c1 = lower(key[1]);
  // key[2] is read only when key[1] is not the terminator; for the key "g" it would lie past the
  // end.
  const char c2 = c1 ? lower(key[2]) : '\0';
  switch (c0) {
    case 'p':
      // Two letters decide, so "psx", "PS1" and "ps" give the same theme.
      return c1 == 's' ? launcher_theme_psx() : launcher_theme_default();
    case 'g':
      // The three-letter tests must come before the bare "gb" test, which would catch them too:
      // "GBA" gives gba, while "gb" and "gbx" reach gb.
      if (c1 == 'b' && c2 == 'a') return launcher_theme_gba();
      if (c1 == 'b' && c2 == 'c') return launcher_theme_gbc();
      if (c1 == 'b') return launcher_theme_gb();
      // "gen" and "genesis" both match; "md" starts with another letter and gets the default.
      if (c1 == 'e') return launcher_theme_genesis();
      return launcher_theme_default();
    case 'n':
      if (c1 == 'd' && c2 == 's') return launcher_theme_nds();
      // Digits have no case, so the raw characters are compared; key[2] is read only after key[1]
      // proved to be '6'.
      if (key[1] == '6' && key[2] == '4') return launcher_theme_n64();
      // The third letter counts here: "nes" matches, "ne" and "new" get the default.
      if (c1 == 'e' && c2 == 's') return launcher_theme_nes();
      return launcher_theme_default();
    default:
      // "snes" ends here, as no case starts with 's'.
      return launcher_theme_default();
  }
}

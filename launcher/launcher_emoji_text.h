// Colour emoji in the launcher's Dear ImGui text. Each emoji sequence met in
// displayed text becomes one sprite: a private-use code point from U+F0000
// whose glyph is the sequence drawn in colour. Display code passes names,
// rooms and chat lines through emoji_display; input fields show the sprites
// through emoji_input_callback, and emoji_restore turns a field's text back
// into the sequences as typed, which is what the program stores and sends.
// At most 1,024 sprites and about 8 MiB of sprite pixels per process; beyond
// that, or when drawing fails, emoji stay plain UTF-8 text. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct ImFontAtlas;
struct ImFontLoader;
struct ImGuiInputTextCallbackData;

constexpr uint32_t kEmojiFirstCodepoint = 0xF0000;
constexpr size_t kEmojiMaxSprites = 1024;
constexpr size_t kEmojiMaxSpriteBytes = 8 * 1024 * 1024 - 1;  // no new drawing while the total exceeds this

// Writes the display form of the text into out (always terminated when out_size > 0).
void emoji_display(const char *text, char *out, size_t out_size);
// Writes the stored form (each sprite code point replaced by its sequence), at most out_size - 1 bytes.
void emoji_restore(const char *text, char *out, size_t out_size);
// An input field's callback (ImGuiInputTextFlags_CallbackEdit): keeps the field showing sprites.
int emoji_input_callback(ImGuiInputTextCallbackData *data);

// The pixel size sprites are drawn at (the text size times the display scale);
// a change draws every sprite again, in index order, within the byte budget.
void emoji_sprites_set_pixel_size(int px);
// Adds the sprites to the last font of the atlas as a merged source whose
// glyphs are drawn from the sprites at every size the font is used at.
void emoji_sprites_add_to_font(ImFontAtlas *atlas, float font_size);
// The glyph source behind emoji_sprites_add_to_font.
const ImFontLoader *emoji_sprites_font_loader(void);
// A new sprite was drawn since the last call (the frame loop then lets the fonts see it).
bool emoji_sprites_take_dirty(void);

// Inspection and reset for tests and diagnostics.
size_t emoji_sprite_count(void);
size_t emoji_sprite_bytes(void);
int emoji_sprite_pixel_size(void);
// The sequence of a sprite code point, or null.
const char *emoji_sprite_text(uint32_t codepoint);
bool emoji_sprite_ready(uint32_t codepoint);
// Forgets every sprite and the pixel size.
void emoji_sprites_reset(void);

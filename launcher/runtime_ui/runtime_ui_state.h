// The runtime settings menu's record, shared by the model, its renderers and
// the standard item set (hosts only see the opaque type).
#pragma once
#include <cstdint>

#include "launcher/runtime_ui/runtime_ui.h"

inline constexpr int kRuntimeUiMaxDepth = 8;
inline constexpr int kRuntimeUiFolderMax = 191;  // characters of the folder path
inline constexpr int kRuntimeUiStatusFrames = 180;
inline constexpr int kRuntimeUiDoneFrames = 90;

struct RecompRuntimeUi {
  RecompRuntimeUiConfig config;
  char **sections;
  uint64_t section_count;
  uint64_t section;
  uint64_t selected;
  int32_t open;
  int32_t in_section;
  char folder[kRuntimeUiFolderMax + 1];
  int32_t depth;
  uint64_t folder_rows[kRuntimeUiMaxDepth];
  char status[48];
  int32_t status_frames;
  float status_carry;
  const RecompRuntimeUiItem *pending;
  int32_t text_entry;
  char text[128];
  float dim;
  float opacity;
  char toast_title[96];
  char toast_body[320];
  // Owned by a menu from recomp_runtime_ui_create_standard.
  RecompRuntimeUiItem *owned_items;
  const char **owned_view_labels;
  int32_t *owned_view_values;
  const char **confirm_texts;  // one per item, null entries without one
};

// Copies text into a buffer of size bytes, cut to fit, always terminated.
void runtime_ui_copy(char *out, uint64_t size, const char *text);
// An item's value as the rows show it (at most 95 characters).
void runtime_ui_format_value(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, char *out, uint64_t size);
// The current page's path (section, then '/' and the folder), cut at 255.
void runtime_ui_page_path(const RecompRuntimeUi *ui, char *out, uint64_t size);
// A page row: its item, or null with the folder name (cut to size);
// false past the page's end.
bool runtime_ui_page_row(const RecompRuntimeUi *ui, uint64_t row, const RecompRuntimeUiItem **item, char *name,
                         uint64_t size);
// Shows text as the status line for frames (0 when the text is empty).
void runtime_ui_status(RecompRuntimeUi *ui, const char *text, int32_t frames);
// Makes section index current with its page reset (folder cleared, first row).
void runtime_ui_select_section(RecompRuntimeUi *ui, uint64_t index);

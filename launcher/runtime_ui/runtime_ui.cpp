/*
 * Keeps the state of a settings menu and turns button input into navigation and value changes;
 * drawing is left to its callers. The menu has two levels: a list of sections, then pages whose
 * rows are items or folders taken from the '/' separated item paths. No page is stored: walk_page
 * derives its rows from the section, the folder and the item list whenever they are needed, so row
 * numbers hold only for the current page. Values stay with the host and are read and written
 * through the config callbacks. Status text and a pending item together carry the two-press
 * confirmation.
 */
#include "launcher/runtime_ui/runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "launcher/runtime_ui/runtime_ui_state.h"

namespace {

constexpr const char *kDefaultPath = "Settings";
constexpr uint64_t kPagePathMax = 256;

// An item with a null or empty path lands in the "Settings" section.
const char *effective_path(const RecompRuntimeUiItem &item) {
  return (item.path && item.path[0]) ? item.path : kDefaultPath;
}

// Rejecting empty paths, outer slashes and double slashes means that every folder or section name
// cut from a valid path has at least one character. Items with a rejected path get no section and
// no row.
bool path_valid(const char *p) {
  const size_t n = std::strlen(p);
  if (n == 0 || p[0] == '/' || p[n - 1] == '/') return false;
  return std::strstr(p, "//") == nullptr;
}

size_t first_name_length(const char *p) {
  const char *slash = std::strchr(p, '/');
  return slash ? size_t(slash - p) : std::strlen(p);
}

// A missing item or id becomes an empty string, so same_id never passes null to strcmp.
const char *id_of(const RecompRuntimeUiItem *item) { return (item && item->id) ? item->id : ""; }

bool same_id(const RecompRuntimeUiItem *a, const RecompRuntimeUiItem *b) {
  return std::strcmp(id_of(a), id_of(b)) == 0;
}

// Where an item's path continues the page path with '/', the next folder
// name (start and length); false when it does not continue it.
bool folder_after(const char *path, const char *page, size_t page_len, const char **name, size_t *len) {
  // Equal prefixes prove that path has at least page_len characters, so path[page_len] can be
  // read. The slash test keeps "Video2/x" out of the page "Video", where that character is '2'.
  if (std::strncmp(path, page, page_len) != 0 || path[page_len] != '/') return false;
  *name = path + page_len + 1;
  *len = first_name_length(*name);
  return true;
}

// Walks the current page's rows in order; visit(row index, item or null,
// folder name, folder length) returns false to stop.
template <typename Visit>
void walk_page(const RecompRuntimeUi *ui, Visit visit) {
  char page[kPagePathMax];
  runtime_ui_page_path(ui, page, sizeof page);
  // An empty page path means there is no valid section, hence no rows.
  if (!page[0]) return;
  const size_t page_len = std::strlen(page);
  const RecompRuntimeUiItem *items = ui->config.items;
  uint64_t row = 0;
  for (uint64_t i = 0; i < ui->config.item_count; i++) {
    const char *path = effective_path(items[i]);
    if (!path_valid(path)) continue;
    if (std::strcmp(path, page) == 0) {
      if (!visit(row++, &items[i], nullptr, size_t(0))) return;
      continue;
    }
    const char *name;
    size_t len;
    if (!folder_after(path, page, page_len, &name, &len)) continue;
    bool seen = false;
    // A folder gets its row at the first item beneath it, and this scan of earlier items drops the
    // repeats. On page "Settings", the paths "Settings/Audio", "Settings/Video" and
    // "Settings/Audio/More" give two rows, Audio and Video.
    for (uint64_t j = 0; j < i && !seen; j++) {
      const char *other = effective_path(items[j]);
      const char *oname;
      size_t olen;
      if (path_valid(other) && folder_after(other, page, page_len, &oname, &olen) && olen == len &&
          std::strncmp(oname, name, len) == 0)
        seen = true;
    }
    if (!seen && !visit(row++, nullptr, name, len)) return;
  }
}

// Without an is_enabled callback every item counts as enabled.
bool item_enabled(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item) {
  return !ui->config.is_enabled || ui->config.is_enabled(ui->config.user, item) != 0;
}

// With the skip flag set, this is the first row that is a folder or an enabled item. It falls back
// to 0 when the page is empty or wholly disabled, so the result may still be a disabled row.
uint64_t first_row(const RecompRuntimeUi *ui) {
  if (!(ui->config.nav_flags & RECOMP_RUNTIME_UI_SKIP_DISABLED)) return 0;
  uint64_t found = 0;
  bool any = false;
  walk_page(ui, [&](uint64_t row, const RecompRuntimeUiItem *item, const char *, size_t) {
    if (!item || item_enabled(ui, item)) {
      found = row;
      any = true;
      return false;
    }
    return true;
  });
  return any ? found : 0;
}

void notify_open(RecompRuntimeUi *ui, int32_t open) {
  if (ui->config.open_changed) ui->config.open_changed(ui->config.user, open);
}

void clear_folder(RecompRuntimeUi *ui) {
  ui->folder[0] = '\0';
  ui->depth = 0;
}

void clear_status(RecompRuntimeUi *ui) {
  ui->status[0] = '\0';
  ui->status_frames = 0;
  ui->status_carry = 0;
}

// The folder name is of no interest, so a tiny buffer will do; runtime_ui_page_row truncates into
// it. Folders and missing rows count as not disabled.
bool row_is_disabled_item(const RecompRuntimeUi *ui, uint64_t row) {
  const RecompRuntimeUiItem *item = nullptr;
  char name[4];
  if (!runtime_ui_page_row(ui, row, &item, name, sizeof name)) return false;
  return item && !item_enabled(ui, item);
}

void move_selection(RecompRuntimeUi *ui, bool up) {
  if (!ui->in_section) {
    const uint64_t n = ui->section_count;
    if (n == 0) return;
    // Moves with wraparound; an index beyond the end is treated like the last row. With n = 3, Up
    // from 0 gives 2 and Down from 2 gives 0.
    ui->section = up ? (ui->section == 0 || ui->section >= n ? n - 1 : ui->section - 1)
                     : (ui->section + 1 >= n ? 0 : ui->section + 1);
    return;
  }
  const uint64_t n = recomp_runtime_ui_page_entry_count(ui);
  if (n == 0) return;
  const bool skip = ui->config.nav_flags & RECOMP_RUNTIME_UI_SKIP_DISABLED;
  uint64_t at = ui->selected;
  // At most n steps are tried, so a page of disabled items ends the loop with the selection
  // unchanged instead of circling forever.
  for (uint64_t steps = 0; steps < n; steps++) {
    at = up ? (at == 0 || at >= n ? n - 1 : at - 1) : (at + 1 >= n ? 0 : at + 1);
    if (!skip || !row_is_disabled_item(ui, at)) {
      ui->selected = at;
      return;
    }
  }
}

// confirm_texts runs parallel to config.items, so the item's position in that array is its index.
// The bounds test keeps a pointer from elsewhere from being turned into an index.
const char *confirm_text_of(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item) {
  if (!ui->confirm_texts || item < ui->config.items || item >= ui->config.items + ui->config.item_count)
    return nullptr;
  return ui->confirm_texts[item - ui->config.items];
}

// The caller must have checked that activate is set. If the host returns 0, the status and the
// pending item stay as they are.
void run_action(RecompRuntimeUi *ui, const RecompRuntimeUiItem *item) {
  if (ui->config.activate(ui->config.user, item)) {
    runtime_ui_status(ui, "Done", kRuntimeUiDoneFrames);
    ui->pending = nullptr;
  }
}

// C++ gives % the sign of its left operand, so a second step is needed: for a = -1 and n = 5, -1 +
// 5 = 4. n must be positive.
int64_t positive_mod(int64_t a, int64_t n) { return ((a % n) + n) % n; }

// The 64-bit input lets callers add a step to a value near the int32 limits without overflow. The
// lower bound is applied last, so it wins if the bounds are crossed.
int32_t clamp32(int64_t v, int64_t lo, int64_t hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return int32_t(v);
}

}  // namespace

// Copies at most size - 1 bytes and always terminates. Null text counts as empty, and a null or
// zero-sized buffer is left alone.
void runtime_ui_copy(char *out, uint64_t size, const char *text) {
  if (!out || size == 0) return;
  if (!text) text = "";
  uint64_t n = 0;
  while (text[n] && n + 1 < size) n++;
  std::memcpy(out, text, size_t(n));
  out[n] = '\0';
}

void runtime_ui_status(RecompRuntimeUi *ui, const char *text, int32_t frames) {
  runtime_ui_copy(ui->status, sizeof ui->status, text ? text : "");
  // Empty text gets no frames, so it never counts as a live prompt in the checks on status_frames.
  ui->status_frames = ui->status[0] ? frames : 0;
  ui->status_carry = 0;
}

// Joins section and folder, so section "Online" with folder "Advanced" gives "Online/Advanced".
// out must have room for at least one byte, because it is cleared before any check.
void runtime_ui_page_path(const RecompRuntimeUi *ui, char *out, uint64_t size) {
  out[0] = '\0';
  if (ui->section >= ui->section_count || !ui->sections[ui->section]) return;
  char page[kPagePathMax];
  if (ui->folder[0])
    std::snprintf(page, sizeof page, "%s/%s", ui->sections[ui->section], ui->folder);
  else
    std::snprintf(page, sizeof page, "%s", ui->sections[ui->section]);
  runtime_ui_copy(out, size, page);
}

// Finds a row by walking the page up to it. True with a null item means a folder, whose name is
// then copied, cut to fit; false means the row does not exist.
bool runtime_ui_page_row(const RecompRuntimeUi *ui, uint64_t row, const RecompRuntimeUiItem **item, char *name,
                         uint64_t size) {
  bool found = false;
  if (name && size) name[0] = '\0';
  *item = nullptr;
  walk_page(ui, [&](uint64_t at, const RecompRuntimeUiItem *it, const char *fname, size_t flen) {
    if (at != row) return true;
    found = true;
    *item = it;
    if (!it && fname && name && size) {
      uint64_t n = flen;
      if (n + 1 > size) n = size - 1;
      std::memcpy(name, fname, size_t(n));
      name[n] = '\0';
    }
    return false;
  });
  return found;
}

void runtime_ui_format_value(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, char *out, uint64_t size) {
  // Actions have no value, so they are answered before the host is asked for one.
  if (item->kind == RECOMP_RUNTIME_UI_ACTION) return runtime_ui_copy(out, size, ">");
  int32_t v = 0;
  if (!ui->config.get_value || !ui->config.get_value(ui->config.user, item, &v))
    return runtime_ui_copy(out, size, "?");
  if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) return runtime_ui_copy(out, size, v ? "On" : "Off");
  if (item->kind == RECOMP_RUNTIME_UI_CHOICE && item->choice_labels) {
    const char *label = nullptr;
    bool found = false;
    // With a value table the label is looked up by value; otherwise the value's distance from min
    // is the index. With min 2 and three labels, 4 gives the third label and 5 gives "?". The
    // subtraction is done in 64 bits so that extreme values cannot overflow.
    if (item->choice_values) {
      for (uint64_t i = 0; i < item->choice_count && !found; i++)
        if (item->choice_values[i] == v) {
          label = item->choice_labels[i];
          found = true;
        }
    } else if (v >= item->min && uint64_t(int64_t(v) - item->min) < item->choice_count) {
      label = item->choice_labels[int64_t(v) - item->min];
      found = true;
    }
    char cut[96];
    runtime_ui_copy(cut, sizeof cut, found ? (label ? label : "") : "?");
    return runtime_ui_copy(out, size, cut);
  }
  // Ranges, and choices without labels, end up here. The longest int32 text, "-2147483648", needs
  // 12 bytes with its terminator.
  char number[16];
  std::snprintf(number, sizeof number, "%d", int(v));
  runtime_ui_copy(out, size, number);
}

void runtime_ui_select_section(RecompRuntimeUi *ui, uint64_t index) {
  if (index >= ui->section_count) return;
  ui->section = index;
  // The folder must be cleared before first_row runs, because first_row walks the page that
  // section and folder describe.
  clear_folder(ui);
  ui->selected = first_row(ui);
}

extern "C" {

// The config struct is copied but not the item array it points to, so the items must outlive the
// menu. Returns null for a missing or empty item list or when memory runs out.
RecompRuntimeUi *recomp_runtime_ui_create(const RecompRuntimeUiConfig *config) {
  if (!config || !config->items || config->item_count == 0) return nullptr;
  // calloc matters here: zeroed fields mean closed, on the first section, with no folder, and with
  // null owned pointers that destroy can pass to free.
  auto *ui = static_cast<RecompRuntimeUi *>(std::calloc(1, sizeof(RecompRuntimeUi)));
  if (!ui) return nullptr;
  ui->config = *config;
  ui->dim = 150.0f / 255.0f;
  ui->opacity = 1.0f;
  // Each item adds at most one section, so item_count slots always suffice.
  ui->sections = static_cast<char **>(std::calloc(size_t(config->item_count), sizeof(char *)));
  if (!ui->sections) {
    std::free(ui);
    return nullptr;
  }
  for (uint64_t i = 0; i < config->item_count; i++) {
    const char *path = effective_path(config->items[i]);
    if (!path_valid(path)) continue;
    const size_t len = first_name_length(path);
    bool known = false;
    // Sections keep the order in which they first appear. The lengths are compared as well, so
    // "Video" and "Video2" stay apart, while "Online" and "Online/Advanced" share one section.
    for (uint64_t s = 0; s < ui->section_count && !known; s++)
      known = std::strlen(ui->sections[s]) == len && std::strncmp(ui->sections[s], path, len) == 0;
    if (known) continue;
    char *name = static_cast<char *>(std::malloc(len + 1));
    if (!name) continue;  // a name that cannot be copied is left out
    std::memcpy(name, path, len);
    name[len] = '\0';
    ui->sections[ui->section_count++] = name;
  }
  return ui;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi *ui) {
  if (!ui) return;
  // An open menu reports its closing while the object is still whole, before anything is freed.
  if (ui->open) notify_open(ui, 0);
  for (uint64_t s = 0; s < ui->section_count; s++) std::free(ui->sections[s]);
  std::free(ui->sections);
  std::free(ui->owned_items);
  std::free(ui->owned_view_labels);
  std::free(ui->owned_view_values);
  std::free(ui->confirm_texts);
  std::free(ui);
}

int32_t recomp_runtime_ui_is_open(const RecompRuntimeUi *ui) { return ui && ui->open ? 1 : 0; }

int32_t recomp_runtime_ui_wants_text_input(const RecompRuntimeUi *ui) {
  return ui && ui->open && ui->text_entry ? 1 : 0;
}

int32_t recomp_runtime_ui_toast_visible(const RecompRuntimeUi *ui) {
  return ui && (ui->toast_title[0] || ui->toast_body[0]) ? 1 : 0;
}

// The view functions cover both levels: the same index means a section in the list and a row
// inside a page.
uint64_t recomp_runtime_ui_view_row_count(const RecompRuntimeUi *ui) {
  if (!ui) return 0;
  return ui->in_section ? recomp_runtime_ui_page_entry_count(ui) : ui->section_count;
}

uint64_t recomp_runtime_ui_view_selected_row(const RecompRuntimeUi *ui) {
  if (!ui) return 0;
  return ui->in_section ? ui->selected : ui->section;
}

// Sections and folders are returned as enabled with a null item and an empty value, which is what
// the memset and the default below provide.
int32_t recomp_runtime_ui_view_row(const RecompRuntimeUi *ui, uint64_t index, RecompRuntimeUiRow *out) {
  if (!ui || !out || index >= recomp_runtime_ui_view_row_count(ui)) return 0;
  std::memset(out, 0, sizeof *out);
  out->enabled = 1;
  if (!ui->in_section) {
    runtime_ui_copy(out->label, sizeof out->label, ui->sections[index]);
    return 1;
  }
  const RecompRuntimeUiItem *item = nullptr;
  // A folder name is written straight into the label; for an item the label is replaced further
  // down.
  runtime_ui_page_row(ui, index, &item, out->label, sizeof out->label);
  if (!item) return 1;
  out->item = item;
  runtime_ui_copy(out->label, sizeof out->label, item->label);
  out->enabled = item_enabled(ui, item) ? 1 : 0;
  if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
    char text[96];
    recomp_runtime_ui_current_text(ui, item, text, sizeof text);
    runtime_ui_copy(out->value, sizeof out->value, text);
  } else {
    runtime_ui_format_value(ui, item, out->value, sizeof out->value);
  }
  return 1;
}

uint64_t recomp_runtime_ui_page_entry_count(const RecompRuntimeUi *ui) {
  if (!ui || ui->section >= ui->section_count) return 0;
  uint64_t count = 0;
  walk_page(ui, [&](uint64_t, const RecompRuntimeUiItem *, const char *, size_t) {
    count++;
    return true;
  });
  return count;
}

// Null is returned both for a folder and for a missing row. The name tells them apart: it is
// filled only for a folder.
const RecompRuntimeUiItem *recomp_runtime_ui_page_entry(const RecompRuntimeUi *ui, uint64_t row, char *name,
                                                        uint64_t size) {
  if (name && size) name[0] = '\0';
  if (!ui) return nullptr;
  const RecompRuntimeUiItem *item = nullptr;
  char folder[96];
  if (!runtime_ui_page_row(ui, row, &item, folder, sizeof folder)) return nullptr;
  if (!item) runtime_ui_copy(name, size, folder);
  return item;
}

void recomp_runtime_ui_page_title(const RecompRuntimeUi *ui, char *buffer, uint64_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  if (!ui || size < 5) return;
  char page[kPagePathMax];
  runtime_ui_page_path(ui, page, sizeof page);
  uint64_t w = 0;
  // One pass adds at most three bytes and starts with w no higher than size - 5, so w ends at size
  // - 2 at most and the terminator fits. "Online/Advanced" becomes "Online > Advanced".
  for (const char *p = page; *p && w < size - 4; p++) {
    if (*p == '/') {
      std::memcpy(buffer + w, " > ", 3);
      w += 3;
    } else {
      buffer[w++] = *p;
    }
  }
  buffer[w] = '\0';
}

// Only items whose path is exactly the section name count; those inside its folders do not.
uint64_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi *ui, uint64_t section) {
  if (!ui || section >= ui->section_count) return 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < ui->config.item_count; i++) {
    const char *path = ui->config.items[i].path ? ui->config.items[i].path : "";
    if (std::strcmp(path, ui->sections[section]) == 0) n++;
  }
  return n;
}

const RecompRuntimeUiItem *recomp_runtime_ui_section_item(const RecompRuntimeUi *ui, uint64_t section, uint64_t n) {
  if (!ui || section >= ui->section_count) return nullptr;
  for (uint64_t i = 0; i < ui->config.item_count; i++) {
    const char *path = ui->config.items[i].path ? ui->config.items[i].path : "";
    // The && makes n go down only on a matching item, so the match that finds n at 0 is the one
    // returned.
    if (std::strcmp(path, ui->sections[section]) == 0 && n-- == 0) return &ui->config.items[i];
  }
  return nullptr;
}

int32_t recomp_runtime_ui_item_enabled(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item) {
  if (!ui || !item) return 0;
  return item_enabled(ui, item) ? 1 : 0;
}

int32_t recomp_runtime_ui_current_value(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, int32_t *out) {
  if (!ui || !item || !out || !ui->config.get_value) return 0;
  return ui->config.get_value(ui->config.user, item, out) ? 1 : 0;
}

void recomp_runtime_ui_current_text(const RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, char *buffer,
                                    uint64_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  // When the host returns 0, whatever it wrote is discarded. The last byte is then set to zero, so
  // the text ends even if the host filled the whole buffer.
  if (ui && item && ui->config.get_text && !ui->config.get_text(ui->config.user, item, buffer, size))
    buffer[0] = '\0';
  buffer[size - 1] = '\0';
}

// Calling this on an open menu goes back to the section list, but the host is notified only when
// the menu was closed. The highlighted section is kept.
void recomp_runtime_ui_open(RecompRuntimeUi *ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->selected = 0;
  clear_folder(ui);
  if (!ui->open) {
    ui->open = 1;
    notify_open(ui, 1);
  }
}

void recomp_runtime_ui_close(RecompRuntimeUi *ui) {
  if (!ui) return;
  // Text entry and an unanswered confirmation are dropped even if the menu is already closed, so
  // an old prompt cannot be answered after reopening.
  ui->text_entry = 0;
  if (ui->pending) {
    ui->pending = nullptr;
    clear_status(ui);
  }
  if (!ui->open) return;
  clear_folder(ui);
  ui->open = 0;
  ui->in_section = 0;
  // Notification comes last, so a host that queries the menu from the callback finds it closed.
  notify_open(ui, 0);
}

int32_t recomp_runtime_ui_open_section(RecompRuntimeUi *ui, const char *name) {
  if (!ui || !name) return 0;
  for (uint64_t s = 0; s < ui->section_count; s++) {
    if (std::strcmp(ui->sections[s], name) != 0) continue;
    // Opening has to come first, since it resets the view to the section list.
    recomp_runtime_ui_open(ui);
    recomp_runtime_ui_enter_section(ui, s);
    return 1;
  }
  return 0;
}

void recomp_runtime_ui_enter_section(RecompRuntimeUi *ui, uint64_t index) {
  if (!ui || index >= ui->section_count) return;
  ui->in_section = 1;
  runtime_ui_select_section(ui, index);
}

// section is left alone, so the list highlights the section just left.
void recomp_runtime_ui_leave_section(RecompRuntimeUi *ui) {
  if (!ui) return;
  ui->in_section = 0;
  ui->selected = 0;
  clear_folder(ui);
}

int32_t recomp_runtime_ui_enter_folder(RecompRuntimeUi *ui, uint64_t row) {
  // The depth limit guards folder_rows, which stores one row for each level.
  if (!ui || ui->depth >= kRuntimeUiMaxDepth) return 0;
  const RecompRuntimeUiItem *item = nullptr;
  char name[kRuntimeUiFolderMax + 2];  // one more than fits: a longer name is refused below
  // Rows that hold an item are refused; only a folder can be entered.
  if (!runtime_ui_page_row(ui, row, &item, name, sizeof name) || item) return 0;
  const size_t have = std::strlen(ui->folder);
  // Counts the joining slash only when a folder is already open: "Advanced" plus "Net" is 8 + 4 =
  // 12 characters.
  const size_t add = std::strlen(name) + (have ? 1 : 0);
  if (have + add > size_t(kRuntimeUiFolderMax)) return 0;
  // Remembers the row so that leaving the folder can put the selection back on it.
  ui->folder_rows[ui->depth++] = row;
  if (have) ui->folder[have] = '/';
  std::memcpy(ui->folder + have + (have ? 1 : 0), name, std::strlen(name) + 1);
  ui->selected = first_row(ui);
  return 1;
}

// Cuts the last name from the folder path and restores the row it was entered from. The 0 at the
// top page of a section tells the Back button to leave the section instead.
int32_t recomp_runtime_ui_leave_folder(RecompRuntimeUi *ui) {
  if (!ui || ui->depth == 0) return 0;
  char *slash = std::strrchr(ui->folder, '/');
  if (slash)
    *slash = '\0';
  else
    ui->folder[0] = '\0';
  ui->depth--;
  ui->selected = ui->folder_rows[ui->depth];
  return 1;
}

// The result says whether the menu took the input. A closed menu takes only a fresh press of the
// menu button; an open one takes everything, including releases and unknown buttons.
int32_t recomp_runtime_ui_handle_input(RecompRuntimeUi *ui, int32_t button, int32_t pressed, int32_t repeat) {
  if (!ui) return 0;
  if (!ui->open) {
    if (button != RECOMP_RUNTIME_UI_MENU || !pressed || repeat) return 0;
    ui->selected = 0;
    clear_folder(ui);
    ui->open = 1;
    ui->in_section = 0;
    notify_open(ui, 1);
    return 1;
  }
  if (!pressed) return 1;
  switch (button) {
    case RECOMP_RUNTIME_UI_MENU:
      if (!repeat) recomp_runtime_ui_close(ui);
      break;
    case RECOMP_RUNTIME_UI_BACK:
      // A held Back acts once; otherwise it would run through folders and section and close the
      // menu.
      if (repeat) break;
      if (!ui->in_section)
        recomp_runtime_ui_close(ui);
      else if (!recomp_runtime_ui_leave_folder(ui))
        recomp_runtime_ui_leave_section(ui);
      break;
    case RECOMP_RUNTIME_UI_UP:
    case RECOMP_RUNTIME_UI_DOWN:
      move_selection(ui, button == RECOMP_RUNTIME_UI_UP);
      break;
    case RECOMP_RUNTIME_UI_LEFT:
    case RECOMP_RUNTIME_UI_RIGHT:
      if (ui->in_section) recomp_runtime_ui_adjust_current(ui, button == RECOMP_RUNTIME_UI_LEFT ? -1 : 1, 0, repeat);
      break;
    case RECOMP_RUNTIME_UI_ACCEPT:
      if (ui->in_section)
        recomp_runtime_ui_adjust_current(ui, 1, 1, repeat);
      else if (!repeat)
        recomp_runtime_ui_enter_section(ui, ui->section);
      break;
    default:
      break;
  }
  return 1;
}

// Only the sign of delta counts. Accept arrives with delta 1, so it also toggles, advances a
// choice or raises a range; folders, text items and actions respond to a first accept press only.
void recomp_runtime_ui_adjust_current(RecompRuntimeUi *ui, int32_t delta, int32_t accept, int32_t repeat) {
  if (!ui) return;
  const RecompRuntimeUiItem *item = nullptr;
  char name[4];
  if (!runtime_ui_page_row(ui, ui->selected, &item, name, sizeof name)) return;
  if (!item) {
    if (accept && !repeat && ui->depth < kRuntimeUiMaxDepth) recomp_runtime_ui_enter_folder(ui, ui->selected);
    return;
  }
  if (!item_enabled(ui, item)) return;
  if (item->kind == RECOMP_RUNTIME_UI_TEXT) {
    if (!accept || repeat) return;
    // Editing starts from the host's current text, copied into the menu's buffer. Nothing is
    // written back until recomp_runtime_ui_commit_text is called.
    recomp_runtime_ui_current_text(ui, item, ui->text, sizeof ui->text);
    ui->text_entry = 1;
    return;
  }
  if (item->kind == RECOMP_RUNTIME_UI_ACTION) {
    if (!accept || repeat || !ui->config.activate) return;
    const char *confirm = confirm_text_of(ui, item);
    if (confirm) {
      // The second press counts only for the same item id and while the prompt has frames left.
      // Otherwise the prompt is shown again and the item becomes pending, so the action does not
      // run.
      if (ui->pending && same_id(ui->pending, item) && ui->status_frames > 0) {
        ui->pending = nullptr;
      } else {
        runtime_ui_status(ui, confirm, kRuntimeUiStatusFrames);
        ui->pending = item;
        return;
      }
    }
    run_action(ui, item);
    return;
  }
  if (!ui->config.set_value || !ui->config.get_value) return;
  int32_t current = 0;
  if (!ui->config.get_value(ui->config.user, item, &current)) return;
  const int sign = delta < 0 ? -1 : 1;
  int32_t next = current;
  if (item->kind == RECOMP_RUNTIME_UI_TOGGLE) {
    if (repeat) return;
    next = current == 0 ? 1 : 0;
  } else if (item->kind == RECOMP_RUNTIME_UI_CHOICE) {
    // A value table without a count has nothing to index: the range counts.
    const bool table = item->choice_values && item->choice_count > 0;
    // max is widened before the subtraction, so a range across all int32 values does not overflow.
    // A reversed range gives n below 1 and is refused.
    const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
    if (n < 1) return;
    if (table) {
      // A current value missing from the table is treated as entry 0. Adding n keeps the sum from
      // going negative: with three entries, Left from 0 gives 0 + 3 - 1 = 2, the last one.
      int64_t pos = 0;
      for (int64_t i = 0; i < n; i++)
        if (item->choice_values[i] == current) {
          pos = i;
          break;
        }
      next = item->choice_values[positive_mod(pos + n + sign, n)];
    } else {
      // Works on the distance from min and then adds min back. With min 1, n 3 and current 3,
      // Right gives (3 + 1 + 3 - 1) mod 3 = 0, which wraps to 1.
      next = int32_t(positive_mod(int64_t(current) + sign + n - item->min, n) + item->min);
    }
  } else {
    // Steps below 2, including zero and negatives, count as 1. Ranges stop at their ends instead
    // of wrapping: with max 8 and step 3, 7 goes to 8.
    const int64_t step = item->step < 2 ? 1 : item->step;
    next = clamp32(int64_t(current) + sign * step, item->min, item->max);
  }
  // A value already at its limit, or one the host refuses, produces no "Saved" message and no
  // changed call.
  if (next == current || !ui->config.set_value(ui->config.user, item, next)) return;
  runtime_ui_status(ui, "Saved", kRuntimeUiDoneFrames);
  ui->pending = nullptr;
  if (ui->config.changed) ui->config.changed(ui->config.user);
}

// Offers the same two-press rule to calling code: the first call shows the prompt and returns 0,
// and a second for the same id returns 1 while the prompt lasts. Success clears pending, so the
// next use asks again.
int32_t recomp_runtime_ui_confirm(RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, const char *prompt) {
  if (!ui || !item) return 0;
  if (ui->pending && same_id(ui->pending, item) && ui->status_frames > 0) {
    ui->pending = nullptr;
    return 1;
  }
  runtime_ui_status(ui, prompt ? prompt : "Press again to confirm", kRuntimeUiStatusFrames);
  ui->pending = item;
  return 0;
}

void recomp_runtime_ui_set_status(RecompRuntimeUi *ui, const char *text) {
  if (!ui) return;
  runtime_ui_status(ui, text, kRuntimeUiStatusFrames);
  // The new text replaces any prompt on screen, so the question it asked must no longer be open to
  // an answer.
  ui->pending = nullptr;
}

// Null for both texts hides the toast, because recomp_runtime_ui_toast_visible looks only for
// non-empty text.
void recomp_runtime_ui_set_toast(RecompRuntimeUi *ui, const char *title, const char *body) {
  if (!ui) return;
  runtime_ui_copy(ui->toast_title, sizeof ui->toast_title, title ? title : "");
  runtime_ui_copy(ui->toast_body, sizeof ui->toast_body, body ? body : "");
}

void recomp_runtime_ui_set_backdrop(RecompRuntimeUi *ui, float dim, float opacity) {
  if (!ui) return;
  auto clamp01 = [](float v) { return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f; };  // NaN becomes 0
  ui->dim = clamp01(dim);
  ui->opacity = clamp01(opacity);
}

// Follows the order used for other values: the host accepts the text first, then comes the status,
// and the changed callback runs last. On refusal the status and any pending confirmation are kept.
int32_t recomp_runtime_ui_commit_text(RecompRuntimeUi *ui, const RecompRuntimeUiItem *item, const char *text) {
  if (!ui || !item || !text || !ui->config.set_text) return 0;
  if (!ui->config.set_text(ui->config.user, item, text)) return 0;
  runtime_ui_status(ui, "Saved", kRuntimeUiDoneFrames);
  ui->pending = nullptr;
  if (ui->config.changed) ui->config.changed(ui->config.user);
  return 1;
}

}  // extern "C"

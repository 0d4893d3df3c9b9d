// A fake host for the runtime settings menu tests: values and texts by item
// index, call counts, switchable failures.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "launcher/runtime_ui/runtime_ui.h"

// The callbacks are captureless lambdas, so they convert to plain function pointers and reach this
// object through the config's user pointer. The object must therefore stay at the same address for
// as long as the config is in use.
struct FakeRuntimeHost {
  const RecompRuntimeUiItem *items = nullptr;
  std::vector<int32_t> values;
  std::vector<std::string> texts;
  std::vector<int> disabled;
  std::vector<std::string> activated;
  std::vector<int32_t> open_events;
  int changed = 0;
  // Looked at on every call, so a test can flip them after config() has been built.
  bool fail_get = false, fail_set = false, fail_activate = false;

  // Works only for items inside the array given to config(). A copied item would yield a
  // meaningless index, and the vectors are not bounds-checked.
  size_t index(const RecompRuntimeUiItem *item) const { return size_t(item - items); }

  // Resets values, texts and disabled marks to one entry per item, but keeps the recorded calls
  // and failure switches from earlier use.
  RecompRuntimeUiConfig config(const RecompRuntimeUiItem *list, size_t count) {
    items = list;
    values.assign(count, 0);
    texts.assign(count, "");
    disabled.assign(count, 0);
    RecompRuntimeUiConfig c{};
    c.items = list;
    c.item_count = count;
    c.user = this;
    c.get_value = [](void *u, const RecompRuntimeUiItem *it, int32_t *out) -> int32_t {
      auto *h = static_cast<FakeRuntimeHost *>(u);
      if (h->fail_get) return 0;
      *out = h->values[h->index(it)];
      return 1;
    };
    c.set_value = [](void *u, const RecompRuntimeUiItem *it, int32_t v) -> int32_t {
      auto *h = static_cast<FakeRuntimeHost *>(u);
      if (h->fail_set) return 0;
      // Stored without clamping to min and max, so a test sees exactly what the menu sent.
      h->values[h->index(it)] = v;
      return 1;
    };
    c.activate = [](void *u, const RecompRuntimeUiItem *it) -> int32_t {
      auto *h = static_cast<FakeRuntimeHost *>(u);
      // Recorded before the failure switch is applied, so a failed activation is still listed.
      h->activated.push_back(it->id ? it->id : "");
      return h->fail_activate ? 0 : 1;
    };
    c.is_enabled = [](void *u, const RecompRuntimeUiItem *it) -> int32_t {
      auto *h = static_cast<FakeRuntimeHost *>(u);
      return h->disabled[h->index(it)] ? 0 : 1;
    };
    c.changed = [](void *u) { static_cast<FakeRuntimeHost *>(u)->changed++; };
    c.open_changed = [](void *u, int32_t open) { static_cast<FakeRuntimeHost *>(u)->open_events.push_back(open); };
    c.get_text = [](void *u, const RecompRuntimeUiItem *it, char *buf, uint64_t size) -> int32_t {
      auto *h = static_cast<FakeRuntimeHost *>(u);
      const std::string &t = h->texts[h->index(it)];
      // Fails the read for this one item; fail_get has no effect on texts.
      if (t == "!fail") return 0;
      std::snprintf(buf, size, "%s", t.c_str());
      return 1;
    };
    c.set_text = [](void *u, const RecompRuntimeUiItem *it, const char *text) -> int32_t {
      auto *h = static_cast<FakeRuntimeHost *>(u);
      if (h->fail_set) return 0;
      h->texts[h->index(it)] = text;
      return 1;
    };
    return c;
  }
};

inline RecompRuntimeUiItem runtime_item(const char *id, const char *path, int32_t kind = RECOMP_RUNTIME_UI_TOGGLE,
                                        int32_t min = 0, int32_t max = 1, int32_t step = 1) {
  RecompRuntimeUiItem it{};
  it.id = id;
  it.path = path;
  it.label = id;
  it.kind = kind;
  it.min = min;
  it.max = max;
  it.step = step;
  return it;
}

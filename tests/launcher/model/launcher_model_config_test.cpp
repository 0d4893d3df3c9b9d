// Every field of the host's launcher configuration reaches the model. Each
// field alone gets a value no default has, and the model must come out
// different from the model of an all-zero configuration. The fields are found
// by the compiler (aggregate initialisation, one initializer per field), so a
// field added to the configuration and forgotten in the copy fails here
// without this test having to name it.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "launcher/model/launcher_model.h"

// The fields after the planted one are left to their zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using Config = RecompLauncherCConfig;

// Converts to any field's type: zero.
struct Zero {
  template <class T>
  constexpr operator T() const {
    return T{};
  }
};
template <size_t>
using ZeroAt = Zero;

// The two values a field is planted with: 3 or 2 for a number (above every
// floor the copy clamps to, below every ceiling), an odd address that is
// never followed for a pointer (no field is followed unless another field is
// set as well, and the disc catalog is replaced by a real one).
constexpr uintptr_t kAddress[2] = {0x7F0000001001, 0x7F0000002001};
constexpr int kNumber[2] = {3, 2};
int s_variant = 0;

// Converts to any field's type: the value of the current variant.
struct Planted {
  template <class T>
  operator T() const {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<T>(kAddress[s_variant]);
    else
      return T(kNumber[s_variant]);
  }
};

template <size_t... I>
constexpr bool TakesInitializers(std::index_sequence<I...>) {
  return requires { Config{ZeroAt<I>{}...}; };
}
template <size_t N = 0>
constexpr size_t FieldCount() {
  if constexpr (!TakesInitializers(std::make_index_sequence<N + 1>{}))
    return N;
  else
    return FieldCount<N + 1>();
}
constexpr size_t kFields = FieldCount();

template <size_t... I>
Config PlantedAfter(std::index_sequence<I...>) {
  return Config{ZeroAt<I>{}..., Planted{}};
}
template <size_t F>
Config PlantOnly() {
  return PlantedAfter(std::make_index_sequence<F>{});
}
template <size_t... F>
constexpr std::array<Config (*)(), sizeof...(F)> PlantTable(std::index_sequence<F...>) {
  return {&PlantOnly<F>...};
}
constexpr auto kPlant = PlantTable(std::make_index_sequence<kFields>{});

// The configuration with nothing set, byte for byte.
Config ZeroConfig() {
  Config c;
  std::memset(&c, 0, sizeof c);
  return c;
}

// The bytes a field's value occupies starts at the first one that is not zero.
size_t OffsetOf(const Config &planted) {
  const auto *p = reinterpret_cast<const uint8_t *>(&planted);
  for (size_t i = 0; i < sizeof planted; i++)
    if (p[i]) return i;
  return sizeof planted;
}

// The configuration with the fields of every part set: their bytes together.
Config Merge(const std::vector<Config> &parts) {
  Config c = ZeroConfig();
  auto *out = reinterpret_cast<uint8_t *>(&c);
  for (const Config &part : parts) {
    const auto *in = reinterpret_cast<const uint8_t *>(&part);
    for (size_t i = 0; i < sizeof c; i++) out[i] |= in[i];
  }
  return c;
}

std::unique_ptr<LauncherModel> ModelOf(const Config &c) {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  launcher_model_copy_config(m.get(), &c);
  return m;
}

bool SameModel(const LauncherModel &a, const LauncherModel &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The field planted at each offset.
size_t FieldAt(size_t offset) {
  for (size_t f = 0; f < kFields; f++)
    if (OffsetOf(kPlant[f]()) == offset) return f;
  ADD_FAILURE() << "no field at offset " << offset;
  return 0;
}

#define FIELD(name) offsetof(Config, name)

// A field that counts only with others set: a count with its list, a list
// that is taken only with its count, the netplay table with its offer. With
// those set, the field must cross both with its own value (two values give
// two models) and at all (its value against none), so neither a forgotten
// count nor a forgotten list hides behind the other; a flag has only the
// second.
struct Gate {
  size_t field;
  std::vector<size_t> with;
  bool flag = false;
};
const std::vector<Gate> &Gates() {
  static const std::vector<Gate> gates = {
      {FIELD(netplay_offered), {FIELD(netplay)}, true},
      {FIELD(netplay_displays), {FIELD(netplay_offered), FIELD(netplay)}},
      {FIELD(netplay_display_count), {FIELD(netplay_offered), FIELD(netplay), FIELD(netplay_displays)}},
      {FIELD(aspect_choice_count), {FIELD(aspect_choices)}},
      {FIELD(display_layout_count), {FIELD(display_layouts)}},
      {FIELD(rom_sha256_count), {FIELD(rom_sha256)}},
      {FIELD(rom_sha1_count), {FIELD(rom_sha1_list)}},
      {FIELD(rom_catalog_count), {FIELD(rom_catalog)}},
      {FIELD(link_count), {FIELD(links)}},
      {FIELD(language_count), {FIELD(languages)}},
      {FIELD(rom_pattern_count), {FIELD(rom_patterns)}},
      {FIELD(bios_count), {FIELD(bios_list)}},
      {FIELD(discs), {FIELD(disc_count)}},
      {FIELD(disc_count), {FIELD(discs)}},
      {FIELD(assist_capture_default), {FIELD(assist_count)}},
      {FIELD(texture_filter_labels), {FIELD(texture_filter_values), FIELD(texture_filter_count)}},
      {FIELD(texture_filter_values), {FIELD(texture_filter_labels), FIELD(texture_filter_count)}},
      {FIELD(texture_filter_count), {FIELD(texture_filter_labels), FIELD(texture_filter_values)}},
  };
  return gates;
}

// Fields the copy does not take, each with where it goes instead.
const std::vector<size_t> &NotCopied() {
  static const std::vector<size_t> fields = {
      // The path layer keeps these two (lm_set_path_hooks).
      FIELD(portable_path), FIELD(resolve_stored_path),
      // launcher_model_init reads these itself after the copy.
      FIELD(defaults), FIELD(assist_default_keys), FIELD(assist_default_pad), FIELD(netplay_resume),
      FIELD(netplay_lan_room),
      // Slots of the record that nothing in this program fills or reads.
      FIELD(reserved0), FIELD(reserved1), FIELD(display_card_flag), FIELD(setup_panel_value), FIELD(pgo_title),
      FIELD(pgo_note), FIELD(fmv_timing_title), FIELD(fmv_timing_note), FIELD(pad_database), FIELD(bios_patterns),
      FIELD(bios_pattern_count), FIELD(bios_picker_filter), FIELD(update_busy_text), FIELD(update_done_text),
      FIELD(update_failed_text), FIELD(in_game_launcher_supported),
  };
  return fields;
}

// The disc catalog is read (its leading entries that name a file, as many
// as the count says, up to the most the model keeps): a planted catalog is
// this one, long enough for any count.
RecompLauncherCDisc Disc(int32_t number) { return {number, "Disc", "disc.bin"}; }
using Catalog = std::array<RecompLauncherCDisc, kLauncherMaxDiscs>;
Catalog MakeCatalog() {
  Catalog discs{};
  for (int32_t i = 0; i < kLauncherMaxDiscs; i++) discs[size_t(i)] = Disc(i + 1);
  return discs;
}
// One catalog per planted address.
const Catalog kDiscs[2] = {MakeCatalog(), MakeCatalog()};
Config WithRealDiscs(Config c) {
  if (c.discs) c.discs = kDiscs[reinterpret_cast<uintptr_t>(c.discs) == kAddress[0] ? 0 : 1].data();
  return c;
}

// The field with the other value.
Config PlantOther(size_t f) {
  s_variant = 1;
  const Config c = kPlant[f]();
  s_variant = 0;
  return c;
}

TEST(LauncherModelConfig, TheCompilerFindsEveryFieldAtItsOwnOffset) {
  // A struct of this size holds well over a hundred fields; each planted
  // value lands on a distinct offset, the first field's at 0.
  ASSERT_GT(kFields, 100u);
  std::vector<size_t> offsets;
  for (size_t f = 0; f < kFields; f++) offsets.push_back(OffsetOf(kPlant[f]()));
  EXPECT_EQ(offsets[0], 0u);
  for (size_t f = 1; f < kFields; f++) EXPECT_GT(offsets[f], offsets[f - 1]) << "field " << f;
  EXPECT_EQ(offsets[FieldAt(FIELD(title))], FIELD(title));
  EXPECT_EQ(offsets[FieldAt(FIELD(invite_user))], FIELD(invite_user));
}

TEST(LauncherModelConfig, EveryFieldReachesTheModel) {
  std::vector<size_t> missing;
  for (size_t f = 0; f < kFields; f++) {
    const Config planted = kPlant[f]();
    const size_t offset = OffsetOf(planted);
    bool listed = false;
    for (size_t n : NotCopied()) listed = listed || n == offset;
    if (listed) continue;
    const Gate *gate = nullptr;
    for (const Gate &g : Gates())
      if (g.field == offset) gate = &g;
    std::vector<Config> others;
    if (gate)
      for (size_t w : gate->with) others.push_back(kPlant[FieldAt(w)]());
    std::vector<Config> all = others;
    all.push_back(planted);
    const auto before = ModelOf(WithRealDiscs(Merge(others)));
    const auto after = ModelOf(WithRealDiscs(Merge(all)));
    bool crosses = !SameModel(*before, *after);
    if (gate && !gate->flag) {
      std::vector<Config> other_value = others;
      other_value.push_back(PlantOther(f));
      crosses = crosses && !SameModel(*after, *ModelOf(WithRealDiscs(Merge(other_value))));
    }
    if (!crosses) missing.push_back(offset);
  }
  lm_set_path_hooks(nullptr, nullptr);
  std::string text;
  for (size_t o : missing) text += " " + std::to_string(o);
  EXPECT_TRUE(missing.empty()) << "fields at these offsets of RecompLauncherCConfig do not reach the model:" << text;
}

}  // namespace

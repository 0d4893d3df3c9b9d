// Publication of the declared game variants: every variant row of the
// selected versions becomes a registry record (texts, selector test, the
// source ROM's and the patched image's digests decoded, the patch path in the
// package folder, boot pokes), rows without a source ROM or patch have no
// digests, a commit publishes again, and the registry reaches the runtime's
// feature state through the link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mod_fixture.h"
#include "mods/mod_runtime.h"
#include "overlays/variant_registry.h"

namespace {

using namespace mods_test;

const std::string kSourceSha = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const std::string kPatchSha(64, 'e');

std::string Manifest() {
  return manifest("demo.pack", "1.0.0",
                  "\n[[external_rom]]\nfeature = \"main\"\nid = \"alt_rom\"\nlabel = \"Alt\"\nsha256 = \"" + kSourceSha +
                      "\"\n"
                      "\n[[patch]]\nfeature = \"main\"\nid = \"fix\"\nfile = \"patches/fix.ips\"\ntarget_sha256 = \"" +
                      kPatchSha +
                      "\"\n"
                      "\n[[variant]]\nfeature = \"main\"\nid = \"hard\"\ndisplay_name = \"Hard Mode\"\nmodule = \"hard-module\"\n"
                      "selector_group = \"modes\"\nselector_order = -2\nsource_rom = \"alt_rom\"\npatch = \"fix\"\n"
                      "selector_wram = \"0x1031=4\"\nboot_pokes = \"0x7E0010=1,0x7E0011=2\"\nboot_entry = \"0x8000\"\n"
                      "\n[[variant]]\nfeature = \"main\"\nid = \"plain\"\nmodule = \"main\"\n");
}

TEST(VariantLink, SelectedVersionsArePublishedIntoTheRegistry) {
  TempDir dir;
  install(dir.path(), "demo.pack", "1.0.0", Manifest());
  init_runtime(dir.path());
  ASSERT_EQ(snes_variant_count(), 2u);
  const VariantRecord *hard = snes_variant_find("hard"), *plain = snes_variant_find("plain");
  ASSERT_TRUE(hard && plain);
  EXPECT_STREQ(hard->display_name, "Hard Mode");
  EXPECT_STREQ(hard->module, "hard-module");
  EXPECT_STREQ(hard->save_namespace, "hard");
  EXPECT_STREQ(hard->selector_group, "modes");
  EXPECT_EQ(hard->selector_order, -2);
  EXPECT_EQ(hard->has_selector_wram, 1u);
  EXPECT_EQ(hard->selector_wram_address, 0x1031u);
  EXPECT_EQ(hard->selector_wram_value, 4);
  EXPECT_STREQ(hard->package_id, "demo.pack");
  EXPECT_STREQ(hard->feature, "main");
  EXPECT_STREQ(hard->source_rom, "alt_rom");
  EXPECT_EQ(hard->has_source_sha256, 1u);
  EXPECT_EQ(hard->source_sha256[0], 0x00);
  EXPECT_EQ(hard->source_sha256[1], 0x11);
  EXPECT_EQ(hard->source_sha256[31], 0xFF);
  EXPECT_EQ(hard->has_patch_sha256, 1u);
  EXPECT_EQ(hard->patch_sha256[5], 0xEE);
  EXPECT_EQ(std::string(hard->patch_path),
            (dir.path() / "packages" / "demo.pack" / "1.0.0" / "patches" / "fix.ips").string());
  EXPECT_EQ(hard->boot_poke_count, 2u);
  EXPECT_EQ(hard->boot_pokes[1].address, 0x7E0011u);
  EXPECT_EQ(hard->boot_pokes[1].value, 2);
  EXPECT_EQ(hard->boot_entry, 0x8000u);
  EXPECT_EQ(hard->builtin, 0u);
  EXPECT_STREQ(hard->status, "not yet checked");
  EXPECT_EQ(plain->has_source_sha256, 0u);
  EXPECT_EQ(plain->has_patch_sha256, 0u);
  EXPECT_STREQ(plain->patch_path, "");
  // The feature is off (no default): the registry learns it from the runtime.
  const uint8_t rom[4] = {1, 2, 3, 4};
  snes_variant_refresh(rom, sizeof rom);
  EXPECT_STREQ(plain->status, "enable it in Mods");
}

TEST(VariantLink, PublicationReplacesTheDeclaredVariants) {
  TempDir dir;
  install(dir.path(), "demo.pack", "1.0.0", Manifest());
  snes_variant_register_builtin("title", "Title", "main", "modes", 0, 0, 0, 0);
  init_runtime(dir.path());
  EXPECT_EQ(snes_variant_count(), 3u);
  init_runtime(dir.path());  // published again: still one record a row
  EXPECT_EQ(snes_variant_count(), 3u);
  EXPECT_STREQ(snes_variant_at(0)->id, "title");
}

}  // namespace

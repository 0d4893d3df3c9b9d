/*
 * Turns manifest texts into package records through real files and compares either the record or
 * the exact error text. Most texts start from manifest(), which is twelve lines long and ends
 * inside its [[feature]] table, so added keys belong to that feature until a new section opens.
 * The expected line numbers rest on that length. One test covers values and defaults, one runs a
 * table of faulty texts, and two short ones take up quoting, repeated keys and file edges.
 */
#include "mods/manifest_reader.h"

#include <gtest/gtest.h>

#include "mod_fixture.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// What one read gave: error matters when ok is false, package when it is true.
struct Read {
  bool ok;
  std::string error;
  Package package;
};

// Each call writes into a directory of its own, so no text can see the file of another. The
// directory object ends with the call, and the caller works from the returned copy of the package
// alone.
Read ReadText(const std::string &text) {
  TempDir dir;
  const fs::path path = dir.path() / "manifest.toml";
  write_file(path, text);
  Read r;
  r.ok = read_manifest(path, &r.package, &r.error);
  return r;
}

// Has the form of a SHA-256 digest, 64 lower-case hex digits, which is enough here because no
// resource file is opened or hashed.
const std::string kSha2(64, 'b');

}  // namespace

// Fills in just enough of each section to show which fields are optional and what they become. The
// sections are tied together: the variant names n64, which has to be an external_rom of the same
// feature, and fix, which has to be a patch of that feature. Renaming either one breaks the whole
// read.
TEST(ManifestReader, ReadsEveryRecordWithItsDefaults) {
  const Read r = ReadText(manifest("demo.pack", "2.1", R"(default_enabled = true
description = "d"

[[plugin]]
id = "demo.plugin"
feature = "main"

[[plugin]]

[[option]]
feature = "main"
id = "level"
label = "Level"
type = "integer"
default = 007
min = 0
max = 10

[[option]]
feature = "main"
id = "flag"
label = "Flag"
default = true

[[option]]
feature = "main"
id = "colour"
label = "Colour"
type = "choice"
default = "red"   # quoted default, stored unquoted

[[option.choice]]
value = "red"
label = "Red"

[[resource]]
feature = "main"
id = "rom"
label = "Prequel ROM"
normalized_sha256 = ")" + kSha2 + R"("

[[external_rom]]
feature = "main"
id = "n64"
label = "N64"
format = "n64"
required = false
size = 1024

[[resource]]
feature = "main"
id = "music"
label = "Music"
format = "folder"

[[patch]]
feature = "main"
id = "fix"
file = "patches/fix.bps"

[[variant]]
feature = "main"
id = "hard"
module = "main"
source_rom = "n64"
patch = "fix"
selector_wram = "0x1FFFF=255"
boot_pokes = "0x7E0010=1, ,0x7E0011=2"
boot_entry = "0x8000"
)"));
  ASSERT_TRUE(r.ok) << r.error;
  const Package &p = r.package;
  EXPECT_EQ(p.format_version, 1);
  EXPECT_EQ(p.id, "demo.pack");
  EXPECT_EQ(p.version, "2.1");
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features[0].group, "General");
  EXPECT_TRUE(p.features[0].default_enabled);
  // The text holds a second [[plugin]] section with no keys; it adds nothing and is no error.
  EXPECT_EQ(p.features[0].plugins, std::vector<std::string>{"demo.plugin"});
  ASSERT_EQ(p.options.size(), 3u);
  // The default is written 007, read as a decimal number and kept as the text of that number, so
  // the leading zeros are gone.
  EXPECT_EQ(p.options[0].default_value, "7");
  EXPECT_EQ(p.options[0].step, 1);
  // This option names no type and is therefore boolean, with its default kept as text.
  EXPECT_EQ(p.options[1].default_value, "true");
  EXPECT_EQ(p.options[1].type, OptionType::kBoolean);
  EXPECT_EQ(p.options[2].default_value, "red");
  ASSERT_EQ(p.options[2].choices.size(), 1u);
  // [[resource]] and [[external_rom]] land in one list in the order of the text: rom, n64, music.
  ASSERT_EQ(p.resources.size(), 3u);
  // File patterns and description that are not given depend on the format. No format gives "*",
  // n64 gives its three extensions, and a folder gets empty texts.
  EXPECT_EQ(p.resources[0].file_patterns, "*");
  EXPECT_EQ(p.resources[0].file_description, "Owner resource");
  EXPECT_TRUE(p.resources[0].required);
  EXPECT_EQ(p.resources[1].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(p.resources[1].file_description, "Nintendo 64 ROM");
  EXPECT_FALSE(p.resources[1].required);
  EXPECT_EQ(p.resources[1].size, 1024);
  EXPECT_EQ(p.resources[2].file_patterns, "");
  EXPECT_EQ(p.resources[2].file_description, "");
  ASSERT_EQ(p.variants.size(), 1u);
  const VariantRow &v = p.variants[0];
  // Neither name is in the text, so both take the variant's id.
  EXPECT_EQ(v.display_name, "hard");
  EXPECT_EQ(v.save_namespace, "hard");
  EXPECT_TRUE(v.has_selector_wram);
  // 0x1FFFF is the highest address accepted, the last byte of 128 KiB; the failure table has
  // 0x20000 refused.
  EXPECT_EQ(v.selector_wram_address, 0x1FFFFu);
  EXPECT_EQ(v.selector_wram_value, 255);
  // The text has a blank entry between two commas, which is skipped, leaving two pokes of three
  // entries.
  ASSERT_EQ(v.boot_pokes.size(), 2u);
  EXPECT_EQ(v.boot_pokes[1].address, 0x7E0011u);
  EXPECT_EQ(v.boot_entry, 0x8000u);
}

// A read stops with one message, so a text must reach its intended fault before any other. Faults
// met while reading a key carry its line number; the rules for the package as a whole carry none.
TEST(ManifestReader, EveryFailureHasItsMessage) {
  const std::string option = "\n[[option]]\nfeature = \"main\"\nid = \"o\"\nlabel = \"Opt\"\n";
  const std::string resource = "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"Res\"\n";
  // Incomplete on its own, since a patch needs a file; the cases either leave that out or add one.
  // The variant below is complete, so there the added key is the fault.
  const std::string patch = "\n[[patch]]\nfeature = \"main\"\nid = \"p\"\n";
  const std::string variant = "\n[[variant]]\nfeature = \"main\"\nid = \"v\"\nmodule = \"main\"\n";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      // Lines and sections.
      {"format_version = 1\njust words\n", "invalid manifest line 2"},
      {"\n# c\n[feature]\n", "invalid manifest line 3"},
      {"[[feature]] extra\n", "invalid manifest line 1"},
      {"[[feature]] x = 1\n", "invalid or unsupported manifest field '[[feature]] x' on line 1"},
      {"format_version = \"1\"\n", "invalid or unsupported manifest field 'format_version' on line 1"},
      {"format_version = 2\n", "invalid or unsupported manifest field 'format_version' on line 1"},
      {"resolver = \"magic\"\n", "invalid or unsupported manifest field 'resolver' on line 1"},
      {"colour = \"red\"\n", "invalid or unsupported manifest field 'colour' on line 1"},
      {manifest() + "version = \"2\"\n", "invalid or unsupported manifest field 'version' on line 13"},
      {manifest() + "default_enabled = yes\n", "invalid or unsupported manifest field 'default_enabled' on line 13"},
      {"[[table]]\n", "unsupported manifest section [[table]]"},
      {"[[option.choice]]\n", "option.choice appears before option"},
      {"[[plugin]]\nid = \"x\"\nfeature = \"main\"\n[[feature]]\nid = \"main\"\nname = \"M\"\n",
       "plugin has an invalid feature or id"},
      {manifest() + "[[plugin]]\nid = \"Bad\"\nfeature = \"main\"\n", "plugin has an invalid feature or id"},
      {manifest() + option + "type = \"float\"\n", "invalid or unsupported manifest field 'type' on line 18"},
      {manifest() + resource + "size = 0\n", "invalid or unsupported manifest field 'size' on line 18"},
      {manifest() + variant + "boot_entry = 0x1000000\n",
       "invalid or unsupported manifest field 'boot_entry' on line 18"},
      {manifest() + variant + "selector_wram = \"0x20000=1\"\n",
       "invalid or unsupported manifest field 'selector_wram' on line 18"},
      {manifest() + variant + "boot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n",
       "invalid or unsupported manifest field 'boot_pokes' on line 18"},
      // Whole-package rules, in order.
      {"id = \"x\"\n", "manifest is missing required package fields"},
      {manifest("Demo"), "manifest is missing required package fields"},
      {manifest("demo", ""), "manifest is missing required package fields"},
      {manifest("demo", "1/../../x"), "manifest has an invalid version"},
      {manifest("demo", ".hidden"), "manifest has an invalid version"},
      {manifest("demo", std::string(32, '1')), "manifest has an invalid version"},
      {manifest("demo", "1.0", "", std::string(64, 'A')), "manifest has an invalid target"},
      {manifest() + "\n[[feature]]\nid = \"main\"\nname = \"Again\"\n", "manifest has an invalid or duplicate feature"},
      {manifest() + "\n[[feature]]\nid = \"other\"\n", "manifest has an invalid or duplicate feature"},
      {manifest() + "\n[[option]]\nfeature = \"none\"\nid = \"o\"\nlabel = \"Opt\"\n", "manifest has an invalid option"},
      {manifest() + option + option, "manifest has an invalid option"},
      {manifest() + option + "type = \"integer\"\n", "Opt is outside its allowed range"},
      {manifest() + option + "type = \"choice\"\n", "Opt has an unknown choice"},
      {manifest() + option + "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\n",
       "choice option has no valid choices"},
      {manifest() + resource + "shared_key = \"Bad\"\n", "manifest has an invalid shared resource key or sha256"},
      {manifest() + resource + "normalized_sha256 = \"" + std::string(64, 'F') + "\"\n",
       "manifest has an invalid shared resource key or sha256"},
      {manifest() + resource + resource, "manifest has an invalid resource"},
      {manifest() + resource + "normalized_sha1 = \"abc\"\n", "manifest has an invalid resource sha1"},
      {manifest() + resource + "sha256 = \"abc\"\n", "manifest has an invalid resource sha256"},
      {manifest() + patch, "manifest has an invalid patch"},
      {manifest() + patch + "file = \"../escape.bps\"\n", "manifest has an invalid patch"},
      {manifest() + patch + "file = \"/abs.bps\"\n", "manifest has an invalid patch"},
      {manifest() + patch + "file = \"\\\\abs.bps\"\n", "manifest has an invalid patch"},
      {manifest() + patch + "file = \"C:x.bps\"\n", "manifest has an invalid patch"},
      {manifest() + patch + "file = \"ok.bps\"\ntarget_sha256 = \"x\"\n",
       "manifest has an invalid patch target_sha256"},
      {manifest() + "\n[[variant]]\nfeature = \"main\"\nid = \"v\"\n", "manifest has an invalid or duplicate variant"},
      {manifest() + "\n[[feature]]\nid = \"second\"\nname = \"S\"\n" + variant +
           "\n[[variant]]\nfeature = \"second\"\nid = \"v\"\nmodule = \"m\"\n",
       "manifest has an invalid or duplicate variant"},
      {manifest() + variant + "source_rom = \"nothing\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {manifest() + variant + "patch = \"nothing\"\n", "variant 'v' names a patch that is not declared by its feature"},
  };
  for (const Case &c : cases) {
    // The checks do not stop the loop, so one wrong message does not hide the cases after it, and
    // the text is printed to tell which case failed.
    const Read r = ReadText(c.text);
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(ManifestReader, CommentsQuotesAndRepeatedKeys) {
  // A # inside quotes stays and the one after the closing quote starts a comment. The name was
  // already set by manifest(), so the later one wins, and the carriage return before its line feed
  // is not part of the value.
  const Read r = ReadText(manifest("demo", "1.0", "description = \"has # inside\" # trailing\nname = \"Later\"\r\n"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.package.features[0].description, "has # inside");
  EXPECT_EQ(r.package.features[0].name, "Later");
}

TEST(ManifestReader, MissingFileAndVersionWithoutFinalLineFeed) {
  Package p;
  std::string error;
  EXPECT_FALSE(read_manifest("/nonexistent/manifest.toml", &p, &error));
  EXPECT_EQ(error, "cannot open manifest: /nonexistent/manifest.toml");
  // Cuts the final line feed so that the last line ends with the file, which must not make the
  // read fail.
  std::string text = manifest();
  text.pop_back();  // no line feed after the last line
  EXPECT_TRUE(ReadText(text).ok);
}

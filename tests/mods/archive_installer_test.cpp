/*
 * Runs the mod installer on real archive files and checks both the message it reports and what it
 * leaves on disk. Each test builds an Install, which owns a temporary folder, a runtime and an
 * empty mods folder. It then writes an archive beside that mods folder with python_zip or info_zip
 * and passes it to install_archive. A good package must end up under packages/<id>/<version>. A
 * refused one must leave no staging, set-aside or package folder. Later tests use
 * ArchiveInstallOptions to pin the expected package and to act on the staging folder between
 * unpacking and the final placement.
 */
#include "mods/archive_installer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "archive_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/zip_reader.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// A runtime of the test's own on a mods folder (the installer touches nothing else).
struct Install {
  // Must stay the first member: members are built in declaration order, and the initialiser of
  // mods calls dir.path().
  TempDir dir;
  Runtime rt;
  fs::path mods;
  Install() : mods(dir.path() / "mods") {
    rt.mods_dir = mods;
    fs::create_directories(mods);
  }
  // Archives sit beside the mods folder, not in it, so they never show up in the leftover checks
  // or in a sweep of mods.
  fs::path archive(const std::string &name = "pack.snesmod") const { return dir.path() / name; }
  // Wraps the install_archive overload that takes a replace flag. Local strings receive the id and
  // version, so a caller that wants neither can leave those pointers null.
  bool run(const fs::path &archive, std::string *error, bool replace = false, std::string *id = nullptr,
           std::string *version = nullptr) {
    std::string i, v;
    const bool ok = install_archive(rt, archive, &i, &v, error, replace);
    // Copied on failure too, so after a refused install the caller sees whatever install_archive
    // left in the strings.
    if (id) *id = i;
    if (version) *version = v;
    return ok;
  }
  // Nothing of a failed install is left: no staging folder, no package folder.
  void expect_untouched(const std::string &label) const {
    // names_starting swallows directory errors and returns an empty list. This check therefore
    // means something only because the constructor has created the mods folder.
    EXPECT_TRUE(names_starting(mods, ".staging-").empty()) << label;
    EXPECT_TRUE(names_starting(mods, ".replaced-").empty()) << label;
    std::error_code ec;
    // Looks at the package's folder rather than a version folder, so an empty demo.pack left
    // behind also fails. For the same reason it can't be used once any version of demo.pack is
    // installed.
    EXPECT_FALSE(fs::exists(mods / "packages" / "demo.pack", ec)) << label;
  }
};

// An item in python_zip's "name=content" form. The script splits at the first '=' only, so the '='
// signs inside the manifest text stay in the content.
const std::string kManifest = "manifest.toml=" + manifest("demo.pack", "1.0.0");

}  // namespace

TEST(ArchiveInstaller, ArchivesFromPythonAndInfoZipInstall) {
  // The escaped name reaches the ZIP as dir\sub.txt with one backslash. A comment of 65535 bytes
  // is the longest the format's 16-bit length field allows, so the 22-byte end record starts 65557
  // bytes before the end of the file, the farthest a valid one can be.
  Install t;
  // zipfile: deflated entries, a backslash name, an archive comment found by
  // the backward search.
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive(), {kManifest, "data/a.bin=alpha", "empty.txt="},
                         "z.writestr(zipfile.ZipInfo('dir\\\\sub.txt'), 'bravo')\nz.comment = b'c' * 65535"));
  std::string error, id, version;
  ASSERT_TRUE(t.run(t.archive(), &error, false, &id, &version)) << error;
  EXPECT_EQ(id, "demo.pack");
  EXPECT_EQ(version, "1.0.0");
  const fs::path root = t.mods / "packages" / "demo.pack" / "1.0.0";
  EXPECT_EQ(read_text(root / "data" / "a.bin"), "alpha");
  // The backslash in the stored name has to act as a folder separator, not become part of a file
  // name.
  EXPECT_EQ(read_text(root / "dir" / "sub.txt"), "bravo");
  EXPECT_TRUE(fs::is_regular_file(root / "empty.txt"));
  EXPECT_EQ(fs::file_size(root / "empty.txt"), 0u);
  EXPECT_TRUE(names_starting(t.mods, ".staging-").empty());

  // Info-ZIP: directory entries, deflate and store as zip chooses.
  const fs::path tree = t.dir.path() / "tree";
  // Same id with a new version, so it installs next to 1.0.0 without needing replace.
  write_file(tree / "manifest.toml", manifest("demo.pack", "2.0.0"));
  // The long run of one byte compresses very well, and the different tail shows that the output is
  // complete to its last bytes.
  write_file(tree / "music" / "track-1.pcm", std::string(50000, 'x') + "end");
  write_file(tree / "music" / "notes.txt", "plain");
  // No file lives in this folder, so only its own directory entry in the archive can make it
  // appear after the install.
  fs::create_directories(tree / "unused");
  ASSERT_TRUE(info_zip(tree, t.archive("info.snesmod")));
  ASSERT_TRUE(t.run(t.archive("info.snesmod"), &error, false, &id, &version)) << error;
  EXPECT_EQ(version, "2.0.0");
  const fs::path root2 = t.mods / "packages" / "demo.pack" / "2.0.0";
  EXPECT_EQ(read_text(root2 / "music" / "track-1.pcm"), std::string(50000, 'x') + "end");
  EXPECT_EQ(read_text(root2 / "music" / "notes.txt"), "plain");
  EXPECT_TRUE(fs::is_directory(root2 / "unused"));
}

TEST(ArchiveInstaller, RefusesHostileAndDamagedArchivesLeavingNothingBehind) {
  struct Case {
    const char *label;
    std::vector<std::string> items;
    // Runs while the archive is still open. The link and FIFO cases set create_system to 3 (Unix)
    // and put a Unix mode in the upper 16 bits of external_attr: 0o120777 is a symbolic link and
    // 0o010644 a FIFO.
    std::string extra;
    std::string method;
    // Patches to the closed archive's bytes. Offsets are counted from the central header that
    // central(name) finds: +8 flags, +20 compressed size, +24 uncompressed size, +28 name length,
    // +42 position of the local header.
    std::string post;
    std::string message;  // the whole message, or its start when it ends with '*'
  };
  const std::string m = kManifest;
  // Some cases sit just past a limit. The manifest plus 4096 files makes 4097 entries, one more
  // than the accepted 4096. Appending 65558 bytes puts the end record beyond the reach of the
  // longest archive comment. Others make two records disagree, such as 300 bytes of data declared
  // as 100. Cases that search for PAYLOAD need ZIP_STORED, since deflated data need not contain
  // that text. In the expected messages \x1b is four printable characters, not the control byte.
  const std::vector<Case> cases = {
      {"climbing name", {m}, "z.writestr(zipfile.ZipInfo('../evil.txt'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: ../evil.txt"},
      {"climbing after a folder", {m}, "z.writestr(zipfile.ZipInfo('a/../../evil.txt'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: a/../../evil.txt"},
      {"absolute name", {m}, "z.writestr(zipfile.ZipInfo('/etc/evil'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: /etc/evil"},
      {"drive letter", {m}, "z.writestr(zipfile.ZipInfo('C:evil.txt'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: C:evil.txt"},
      {"name that is only a folder", {m}, "z.writestr(zipfile.ZipInfo('a/..'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: a/.."},
      {"control bytes shown escaped", {m}, "z.writestr(zipfile.ZipInfo('/x\\x1b[2J'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: /x\\x1b[2J"},
      {"escape in a name", {m}, "z.writestr(zipfile.ZipInfo('evil\\x1b[2J.txt'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: evil\\x1b[2J.txt"},
      {"bell in a name", {m}, "z.writestr(zipfile.ZipInfo('ring\\x07.txt'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: ring\\x07.txt"},
      {"line feed in a name", {m}, "z.writestr(zipfile.ZipInfo('two\\nlines.txt'), 'x')", "ZIP_DEFLATED", "",
       "unsafe ZIP path: two\\x0alines.txt"},
      {"link", {m},
       "i = zipfile.ZipInfo('link')\ni.create_system = 3\ni.external_attr = 0o120777 << 16\nz.writestr(i, '/etc/passwd')",
       "ZIP_DEFLATED", "", "ZIP entry is a link or a special file: link"},
      {"FIFO", {m},
       "i = zipfile.ZipInfo('pipe')\ni.create_system = 3\ni.external_attr = 0o010644 << 16\nz.writestr(i, '')",
       "ZIP_DEFLATED", "", "ZIP entry is a link or a special file: pipe"},
      {"duplicate", {m, "a.txt=one"},
       "import warnings\nwarnings.simplefilter('ignore')\nz.writestr('a.txt', 'two')", "ZIP_DEFLATED", "",
       "ZIP entry is repeated: a.txt"},
      {"duplicate after normalising", {m, "d/a.txt=one"}, "z.writestr(zipfile.ZipInfo('d/./a.txt'), 'two')",
       "ZIP_DEFLATED", "", "ZIP entry is repeated: d/./a.txt"},
      {"too many entries", {m}, "for i in range(4096): z.writestr('f%d' % i, '')", "ZIP_STORED", "",
       "ZIP central directory is invalid"},
      {"bad CRC", {m, "data.bin=PAYLOAD"}, "", "ZIP_STORED", "i = data.rfind(b'PAYLOAD')\ndata[i + 6] ^= 1",
       "ZIP entry checksum failed: data.bin"},
      {"unsupported method", {m, "data.bin=compressed"}, "", "ZIP_BZIP2", "", "ZIP compression method is not supported"},
      {"encrypted", {m, "data.bin=x"}, "", "ZIP_DEFLATED", "data[central('data.bin') + 8] |= 1",
       "encrypted ZIP entries are not supported"},
      {"oversized entry", {m}, "z.writestr('big.bin', bytes(65 * 1024 * 1024))", "ZIP_DEFLATED", "",
       "expanded archive exceeds the size limit"},
      {"declared size below the real one", {m, "data.bin=" + std::string(300, 'q')}, "", "ZIP_DEFLATED",
       "c = central('data.bin')\ndata[c + 24:c + 28] = (100).to_bytes(4, 'little')", "cannot inflate ZIP entry: data.bin"},
      {"stored sizes disagree", {m, "data.bin=abcdef"}, "", "ZIP_STORED",
       "c = central('data.bin')\ndata[c + 24:c + 28] = (5).to_bytes(4, 'little')",
       "stored ZIP entry has inconsistent size"},
      {"truncated", {m, "data.bin=" + std::string(2000, 'z')}, "", "ZIP_STORED", "data[:] = data[:len(data) // 2]",
       "ZIP end record is missing"},
      {"payload cut off", {m, "data.bin=abcdef"}, "", "ZIP_STORED",
       "c = central('data.bin')\ndata[c + 20:c + 24] = (4000).to_bytes(4, 'little')", "ZIP entry payload is invalid"},
      {"end record too far from the end", {m}, "", "ZIP_DEFLATED", "data += bytes(65558)", "ZIP end record is missing"},
      {"central header damaged", {m, "data.bin=x"}, "", "ZIP_DEFLATED", "data[central('data.bin')] = 0",
       "ZIP entry record is invalid"},
      {"name runs past the end", {m, "data.bin=x"}, "", "ZIP_DEFLATED",
       "c = central('data.bin')\ndata[c + 28:c + 30] = (60000).to_bytes(2, 'little')", "ZIP entry name is truncated"},
      {"local header damaged", {m, "data.bin=x"}, "", "ZIP_DEFLATED",
       "o = int.from_bytes(data[central('data.bin') + 42:central('data.bin') + 46], 'little')\ndata[o] = 0",
       "ZIP local entry is invalid"},
      {"manifest in a folder", {"sub/manifest.toml=" + manifest("demo.pack", "1.0.0")}, "", "ZIP_DEFLATED", "",
       "archive has no root manifest.toml"},
      {"broken manifest", {"manifest.toml=id = demo"}, "", "ZIP_DEFLATED", "",
       "invalid or unsupported manifest field 'id' on line 1"},
      {"built-in package id", {"manifest.toml=" + manifest("quillon.diagnostics.coverage", "1.0.0")}, "",
       "ZIP_DEFLATED", "", "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
  };
  // A new Install for each case keeps one case's files from affecting the next.
  for (const Case &c : cases) {
    Install t;
    // An assertion, because a script that failed to build its archive would otherwise look like a
    // refusal by the installer.
    ASSERT_TRUE(python_zip(t.dir.path(), t.archive(), c.items, c.extra, c.method, c.post)) << c.label;
    std::string error;
    EXPECT_FALSE(t.run(t.archive(), &error)) << c.label;
    EXPECT_EQ(error, c.message) << c.label;
    t.expect_untouched(c.label);
  }
}

TEST(ArchiveInstaller, RefusesLinksStoredByInfoZipAndOtherFileLevelFaults) {
  Install t;
  const fs::path tree = t.dir.path() / "tree";
  write_file(tree / "manifest.toml", manifest("demo.pack", "1.0.0"));
  fs::create_symlink("/etc/passwd", tree / "passwd");
  // Without "-y", zip would follow the link and store the target's content as an ordinary file,
  // and there would be no link to refuse.
  ASSERT_TRUE(info_zip(tree, t.archive(), "-y"));
  std::string error;
  EXPECT_FALSE(t.run(t.archive(), &error));
  EXPECT_EQ(error, "ZIP entry is a link or a special file: passwd");
  t.expect_untouched("link");

  // The extension is exact; the archive must be a regular file; tiny files are not archives.
  fs::copy_file(t.archive(), t.archive("pack.SNESMOD"));
  // This copy still contains the link, yet the error names the extension, so the extension is
  // checked before the contents.
  EXPECT_FALSE(t.run(t.archive("pack.SNESMOD"), &error));
  EXPECT_EQ(error, "SNES mod archives must use the .snesmod extension");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the test
  // instead of returning an error.
  ASSERT_EQ(mkfifo(t.archive("fifo.snesmod").c_str(), 0600), 0);
  EXPECT_FALSE(t.run(t.archive("fifo.snesmod"), &error));
  EXPECT_EQ(error, "cannot open " + t.archive("fifo.snesmod").string());
  // Two bytes are fewer than the 22 of the smallest end record, so this can't be an archive even
  // though it starts with the right letters.
  write_file(t.archive("tiny.snesmod"), "PK");
  EXPECT_FALSE(t.run(t.archive("tiny.snesmod"), &error));
  EXPECT_EQ(error, "not a ZIP archive");
  t.expect_untouched("file faults");
}

TEST(ArchiveInstaller, TakesTheMostEntriesAndNamesThatStayInside) {
  Install t;
  // Three named items plus 4093 generated ones make exactly 4096 entries, the most that is
  // accepted. The generated names run from many/f0 to many/f4092.
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive(), {kManifest, "a/./b.txt=dot", "c/../d.txt=cancel"},
                         "for i in range(4093): z.writestr('many/f%d' % i, '')", "ZIP_STORED"));
  std::string error;
  ASSERT_TRUE(t.run(t.archive(), &error)) << error;
  const fs::path root = t.mods / "packages" / "demo.pack" / "1.0.0";
  EXPECT_EQ(read_text(root / "a" / "b.txt"), "dot");
  EXPECT_EQ(read_text(root / "d.txt"), "cancel");
  EXPECT_TRUE(fs::exists(root / "many" / "f4092"));

  // A ".." is fine while it only cancels a folder named earlier in the same path: a/b/../c comes
  // to a/c.
  for (const char *name : {"a", "a/b", "./a", "a//b", "a/b/../c"}) EXPECT_TRUE(safe_archive_name(name)) << name;
  // Besides climbing and absolute names, this refuses names that leave no file to write: "a/.."
  // and "." both come to the root itself.
  for (const char *name : {"", "..", "../a", "a/../..", "/a", "\\a", "C:a", "z:\\a", "a/", "a/..", "."})
    EXPECT_FALSE(safe_archive_name(name)) << name;
  // 512 bytes is the longest accepted name, and 513 is refused.
  EXPECT_TRUE(safe_archive_name(std::string(512, 'n')));
  EXPECT_FALSE(safe_archive_name(std::string(513, 'n')));
  // The explicit length keeps the zero byte. Built from a plain C string, the name would end at
  // "a", which is valid.
  EXPECT_FALSE(safe_archive_name(std::string("a\0b", 3)));
}

TEST(ArchiveInstaller, ReplacingKeepsTheOldCopyUntilTheNewOneIsInPlace) {
  Install t;
  // only-old.txt is in the old package alone, so it tells a full replacement from new files merely
  // copied over the old folder.
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive("old.snesmod"), {kManifest, "data.txt=old", "only-old.txt=1"}));
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive("new.snesmod"), {kManifest, "data.txt=new"}));
  std::string error;
  ASSERT_TRUE(t.run(t.archive("old.snesmod"), &error)) << error;
  const fs::path root = t.mods / "packages" / "demo.pack" / "1.0.0";

  // The launcher's install refuses a second copy.
  EXPECT_FALSE(t.run(t.archive("new.snesmod"), &error));
  EXPECT_EQ(error, "demo.pack 1.0.0 is already installed");
  EXPECT_EQ(read_text(root / "data.txt"), "old");

  // A replacement that fails while unpacking leaves the installed copy whole.
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive("bad.snesmod"), {kManifest, "data.txt=PAYLOAD"}, "", "ZIP_STORED",
                         "i = data.rfind(b'PAYLOAD')\ndata[i] ^= 1"));
  // Replacing is allowed here, so the refusal comes from the flipped payload byte and not from the
  // copy already installed.
  EXPECT_FALSE(t.run(t.archive("bad.snesmod"), &error, true));
  EXPECT_EQ(error, "ZIP entry checksum failed: data.txt");
  EXPECT_EQ(read_text(root / "data.txt"), "old");
  EXPECT_TRUE(fs::exists(root / "only-old.txt"));

  // A host's package replaces it whole.
  ASSERT_TRUE(t.run(t.archive("new.snesmod"), &error, true)) << error;
  EXPECT_EQ(read_text(root / "data.txt"), "new");
  EXPECT_FALSE(fs::exists(root / "only-old.txt"));
  EXPECT_TRUE(names_starting(t.mods, ".staging-").empty());
  EXPECT_TRUE(names_starting(t.mods, ".replaced-").empty());
}

TEST(ArchiveInstaller, RefusesAPackageOtherThanTheOneAskedFor) {
  Install t;
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive(), {kManifest}));
  ArchiveInstallOptions options;
  options.expected_id = "other.pack";
  options.expected_version = "1.0.0";
  std::string id, version, error;
  // The archive itself is valid. Only the id differs from the one expected, and the version
  // matches.
  EXPECT_FALSE(install_archive(t.rt, t.archive(), options, &id, &version, &error));
  EXPECT_EQ(error, "the archive holds demo.pack 1.0.0, not the other.pack 1.0.0 that was asked for");
  t.expect_untouched("other id");
  // Now the id matches and the version doesn't, which shows that each is compared on its own.
  options.expected_id = "demo.pack";
  options.expected_version = "2.0.0";
  EXPECT_FALSE(install_archive(t.rt, t.archive(), options, &id, &version, &error));
  t.expect_untouched("other version");
  options.expected_version = "1.0.0";
  // The same archive goes in once both match, so the two refusals left nothing that blocks it.
  EXPECT_TRUE(install_archive(t.rt, t.archive(), options, &id, &version, &error)) << error;
}

// A second copy of the program that starts while an install unpacks runs the
// start-up sweep: it must leave the live install's staging folder alone, and
// the install ends with every file in place.
TEST(ArchiveInstaller, ASecondProgramsSweepLeavesALiveInstallAlone) {
  Install t;
  std::vector<std::string> files = {kManifest};
  for (int i = 0; i < 300; i++) files.push_back("data/f" + std::to_string(i) + ".txt=" + std::to_string(i));
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive(), files));
  ArchiveInstallOptions options;
  // Counts hook calls. If the hook never ran, the checks inside it would be skipped silently and
  // the test would prove nothing.
  int swept = 0;
  // Called with the staging folder after unpacking and before the package is put in place, which
  // is the moment a sweep could do harm.
  options.after_unpack = [&](const fs::path &staging) {
    remove_mod_leftovers(t.mods);  // what the second program's start does
    swept++;
    EXPECT_TRUE(fs::is_regular_file(staging / "manifest.toml"));
  };
  std::string id, version, error;
  ASSERT_TRUE(install_archive(t.rt, t.archive(), options, &id, &version, &error)) << error;
  EXPECT_EQ(swept, 1);
  const fs::path root = t.mods / "packages" / "demo.pack" / "1.0.0";
  EXPECT_TRUE(fs::is_regular_file(root / "manifest.toml"));
  EXPECT_EQ(read_text(root / "data/f299.txt"), "299");
  // Once no install holds the folder, a leftover staging folder is swept.
  fs::create_directories(t.mods / ".staging-42" / "data");
  // This folder was made by hand and no install holds it, so the same sweep that spared the live
  // one must remove it.
  remove_mod_leftovers(t.mods);
  EXPECT_FALSE(fs::exists(t.mods / ".staging-42"));
}

// Whatever took files from the staging folder before it was put in place (an
// older program's sweep), the install checks what it put in place and says
// it failed rather than "installed"; the package is not left half there, and
// the same archive installs afterwards.
TEST(ArchiveInstaller, AnInstallThatLostFilesSaysSoAndLeavesNothingHalfThere) {
  Install t;
  // Four entries, counting the manifest, which is where "of 4 files" in the messages comes from.
  ASSERT_TRUE(python_zip(t.dir.path(), t.archive(), {kManifest, "a.txt=1", "b.txt=2", "c/d.txt=3"}));
  struct Case {
    const char *name;
    // Passed as after_unpack, so it changes the staging folder when the files are already written
    // but not yet in place.
    std::function<void(const fs::path &)> damage;
    const char *error;
  } cases[] = {
      {"two files gone", [](const fs::path &s) { fs::remove(s / "a.txt"), fs::remove(s / "c/d.txt"); },
       "the package was not installed whole (2 of 4 files are missing or cut short); nothing was installed"},
      {"the manifest gone", [](const fs::path &s) { fs::remove(s / "manifest.toml"); },
       "the package was not installed whole (1 of 4 files are missing or cut short, manifest.toml among them); "
       "nothing was installed"},
      {"a file cut short", [](const fs::path &s) { fs::resize_file(s / "b.txt", 0); },
       "the package was not installed whole (1 of 4 files are missing or cut short); nothing was installed"},
  };
  // The cases share one Install and don't ask to replace, so a package folder left by one of them
  // would also get in the way of the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveInstallOptions options;
    options.after_unpack = c.damage;
    std::string id, version, error;
    EXPECT_FALSE(install_archive(t.rt, t.archive(), options, &id, &version, &error));
    EXPECT_EQ(error, c.error);
    t.expect_untouched(c.name);
  }
  std::string error;
  EXPECT_TRUE(t.run(t.archive(), &error)) << error;
  // A copy that lost its manifest earlier (no package, so no list shows it)
  // is no reason to refuse the install as "already installed".
  fs::remove(t.mods / "packages" / "demo.pack" / "1.0.0" / "manifest.toml");
  // Replace is off, yet the install succeeds: a version folder without a manifest.toml doesn't
  // count as an installed package.
  EXPECT_TRUE(t.run(t.archive(), &error)) << error;
  EXPECT_TRUE(fs::is_regular_file(t.mods / "packages" / "demo.pack" / "1.0.0" / "manifest.toml"));
  // The broken copy must not survive under a set-aside name either.
  EXPECT_TRUE(names_starting(t.mods, ".replaced-").empty());
}


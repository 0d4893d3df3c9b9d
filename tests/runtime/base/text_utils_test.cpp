/*
 * Pins the behaviour of small text, file and packed-data helpers. The splitters cut a writable
 * buffer in place and advance a cursor, so these tests hand them local char arrays and check both
 * the returned piece and what the cursor points at next. File helpers run against a real temporary
 * file, and byte blocks are assembled by hand with Put16 and Put24 so that offsets can be worked
 * out on paper. Failure results are pinned as well: null, a zero length or a status code,
 * depending on the helper.
 */
#include "runtime/base/text_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Running out of input shows in two ways: NextDelim and NextLineStripComments set the cursor to
// null with the last piece and return null afterwards, whereas NextPossiblyQuotedString goes on
// returning an empty string, so a caller must not loop on it until null.
TEST(TextUtils, Splitters) {
  {
    char buf[] = "  a, b";
    char *cur = buf;
    EXPECT_STREQ(NextDelim(&cur, ','), "a");
    EXPECT_STREQ(cur, " b");
    EXPECT_STREQ(NextDelim(&cur, ','), "b");
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(NextDelim(&cur, ','), nullptr);
  }
  {
    char buf[] = "key = 1 # note\r\nnext";
    char *cur = buf;
    EXPECT_STREQ(NextLineStripComments(&cur), "key = 1");
    EXPECT_STREQ(cur, "next");
    EXPECT_STREQ(NextLineStripComments(&cur), "next");
    EXPECT_EQ(cur, nullptr);
    EXPECT_EQ(NextLineStripComments(&cur), nullptr);
  }
  {
    char buf[] = "\"two words\" x";
    char *cur = buf;
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "two words");
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "x");
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "");
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "");
  }
  {
    char buf[] = "\"unterminated";
    char *cur = buf;
    EXPECT_STREQ(NextPossiblyQuotedString(&cur), "unterminated");
  }
  {
    char buf[] = "Name  =  value ";
    // The spaces around the equals sign go, but the value keeps its trailing one; without an
    // equals sign the result is null and the buffer stays as it was.
    char *v = SplitKeyValue(buf);
    EXPECT_STREQ(buf, "Name");
    EXPECT_STREQ(v, "value ");
    char none[] = "no equals";
    EXPECT_EQ(SplitKeyValue(none), nullptr);
    EXPECT_STREQ(none, "no equals");
  }
}

TEST(TextUtils, QuotedValuesKeepTheirHash) {
  struct Case {
    const char *line;
    const char *kept;
  };
  const Case cases[] = {
      {"Shader = \"a#b.glsl\"   # note\r", "Shader = \"a#b.glsl\""},
      {"Shader = \"a\"b#c\"", "Shader = \"a\"b#c\""},
      {"Shader = \"open#ended", "Shader = \"open"},  // no closing quote: an ordinary comment
      {"Shader = a#b", "Shader = a"},
      {"# Shader = \"a#b\"", ""},                   // the whole line is a comment
      {"  Key = \"x\" \"y#z\"", "Key = \"x\" \"y#z\""},  // the last quote closes it
      {"  Key = x \"y#z\"", "Key = x \"y"},             // only a value that opens with the quote
  };
  for (const auto &c : cases) {
    std::string text = c.line;
    // The splitter works in a writable, NUL-terminated buffer, so the literal is copied and the
    // original line stays available for the failure message.
    char *cur = text.data();
    EXPECT_STREQ(NextLineStripCommentsKeepQuoted(&cur), c.kept) << c.line;
  }
  char plain[] = "Shader = \"a#b\"";
  char *cur = plain;
  // The plain variant ignores quotes and cuts at the first #, unlike the function above.
  EXPECT_STREQ(NextLineStripComments(&cur), "Shader = \"a");
}

TEST(TextUtils, CaseAndPrefixes) {
  EXPECT_STREQ(SkipPrefix("--rom=x", "--rom="), "x");
  EXPECT_EQ(SkipPrefix("--ROM=x", "--rom="), nullptr);
  EXPECT_TRUE(StringEqualsNoCase("Hello", "hELLO"));
  EXPECT_FALSE(StringEqualsNoCase("Hello", "Hell"));
  EXPECT_FALSE(StringEqualsNoCase("\xC4", "\xE4"));  // only ASCII letters fold
  EXPECT_STREQ(StringStartsWithNoCase("Graphics.Scale", "graphics."), "Scale");
  EXPECT_STREQ(StringStartsWithNoCase("abc", ""), "abc");
  EXPECT_EQ(StringStartsWithNoCase("ab", "abc"), nullptr);
}

TEST(TextUtils, ParseBool) {
  struct Case { const char *text; bool recognised; bool value; };
  const Case cases[] = {{"ON", true, true},   {"Yes", true, true},  {"0", true, false},
                        {"off", true, false}, {"TRUE", true, true}, {"2", false, false},
                        {"y", false, false},  {"true ", false, false}, {"", false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // Starting from the opposite value proves that a recognised word is really written to v.
    bool v = !c.value;
    EXPECT_EQ(ParseBool(c.text, &v), c.recognised);
    if (c.recognised) {
      EXPECT_EQ(v, c.value);
    }
    // With a null output the result is the value itself, so "0" gives true with an output pointer
    // but false without one.
    EXPECT_EQ(ParseBool(c.text, nullptr), c.recognised && c.value);
  }
}

TEST(TextUtils, Paths) {
  char *a = ReplaceFilenameWithNewPath("C:\\dir\\a.ini", "b.ini");
  EXPECT_STREQ(a, "C:\\dir\\b.ini");
  char *b = ReplaceFilenameWithNewPath("a.ini", "b.ini");
  EXPECT_STREQ(b, "b.ini");
  char *c = ReplaceFilenameWithNewPath("/x/y/", "z");
  EXPECT_STREQ(c, "/x/y/z");
  // ReplaceFilenameWithNewPath returns heap strings that the caller releases with free.
  std::free(a);
  std::free(b);
  std::free(c);
  char *owned = nullptr;
  StrSet(&owned, "one");
  StrSet(&owned, "two");
  EXPECT_STREQ(owned, "two");
  // Setting null empties the slot, so nothing is left to free at the end.
  StrSet(&owned, nullptr);
  EXPECT_EQ(owned, nullptr);
}

TEST(TextUtils, ReadWholeFile) {
  // Unique per process: other build folders may run the same test at once.
  std::string path = ::testing::TempDir() + "text_utils_read_" + std::to_string(getpid()) + ".bin";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite("abc\0def", 1, 7, f);
  std::fclose(f);
  // The 99 is a marker: success has to overwrite it with 7, although the contents hold a NUL after
  // three bytes, and failure with 0.
  size_t len = 99;
  uint8_t *d = ReadWholeFile(path.c_str(), &len);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(std::memcmp(d, "abc\0def", 8), 0);  // NUL after the contents
  std::free(d);
  len = 99;
  EXPECT_EQ(ReadWholeFile((path + ".missing").c_str(), &len), nullptr);
  EXPECT_EQ(len, 0u);
  // A directory opens but cannot be read like a file: a failure, not an exit.
  EXPECT_EQ(ReadWholeFile(::testing::TempDir().c_str(), &len), nullptr);

  ReadFileStatus st;
  // The limit is inclusive: 7 accepts this 7-byte file and 6 reports kTooLarge.
  d = ReadFileBounded(path.c_str(), 7, &len, &st);
  EXPECT_EQ(st, ReadFileStatus::kOk);
  std::free(d);
  EXPECT_EQ(ReadFileBounded(path.c_str(), 6, &len, &st), nullptr);
  EXPECT_EQ(st, ReadFileStatus::kTooLarge);
  EXPECT_EQ(ReadFileBounded((path + ".missing").c_str(), 6, &len, &st), nullptr);
  EXPECT_EQ(st, ReadFileStatus::kCannotOpen);
  // Opening with "wb" truncates the file to zero bytes, a case reported apart from a missing file.
  f = std::fopen(path.c_str(), "wb");
  std::fclose(f);
  EXPECT_EQ(ReadFileBounded(path.c_str(), 6, &len, &st), nullptr);
  EXPECT_EQ(st, ReadFileStatus::kEmpty);
  std::remove(path.c_str());
}

TEST(TextUtils, ByteArray) {
  ByteArray a{};
  ByteArray_AppendData(&a, "hello", 5);
  EXPECT_EQ(a.size, 5u);
  EXPECT_GE(a.capacity, 8u);
  uint64_t cap = a.capacity;
  ByteArray_Resize(&a, cap + 1);
  // Growth is by half plus 8, unless the request is larger. From a capacity of 8, asking for 9
  // gives 8 + 4 + 8 = 20, and asking for 1000 then gives exactly 1000 because 20 + 10 + 8 = 38 is
  // too small.
  EXPECT_EQ(a.capacity, cap + cap / 2 + 8);
  ByteArray_Resize(&a, 1000);
  EXPECT_EQ(a.capacity, 1000u);
  EXPECT_EQ(std::memcmp(a.data, "hello", 5), 0);
  ByteArray_Destroy(&a);
  EXPECT_EQ(a.data, nullptr);
}

// Low byte first, the order in which the block lookups below read their words.
void Put16(std::vector<uint8_t> &v, uint32_t x) { v.push_back(uint8_t(x)); v.push_back(uint8_t(x >> 8)); }
void Put24(std::vector<uint8_t> &v, uint32_t x) { Put16(v, x); v.push_back(uint8_t(x >> 16)); }

TEST(TextUtils, FindAddrInMemblk) {
  std::vector<uint8_t> b;
  // Layout: a 16-bit count, the 24-bit keys, then 24-bit data offsets measured from the block
  // start. Two entries take 2 + 6 + 6 = 14 bytes. Address 0x008123 lies 0x123 past the first key,
  // so it resolves to 14 + 0x123.
  Put16(b, 2);
  Put24(b, 0x008000);
  Put24(b, 0x018000);
  Put24(b, 14);       // value of the first key: data starts after the tables
  Put24(b, 14 + 0x200);
  b.resize(14 + 0x300, 0xEE);
  MemBlk blk{b.data(), b.size()};
  EXPECT_EQ(FindAddrInMemblk(blk, 0x008123), b.data() + 14 + 0x123);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x018000), b.data() + 14 + 0x200);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x007FFF), nullptr);
  EXPECT_EQ(FindAddrInMemblk(blk, 0x018100), nullptr);  // past the block
  EXPECT_EQ(FindAddrInMemblk(MemBlk{b.data(), 13}, 0x008000), nullptr);  // tables do not fit
  EXPECT_EQ(FindAddrInMemblk(MemBlk{b.data(), 1}, 0x008000), nullptr);
}

TEST(TextUtils, FindIndexInMemblk) {
  // Three elements "ab", "cde", "" with 16-bit offsets, no remap.
  std::vector<uint8_t> b;
  // The words are end offsets into the data that follows them: element 0 spans 0 to 2, element 1
  // spans 2 to 5 and element 2 is empty at 5. The last word of the block carries the flags and the
  // count 3.
  Put16(b, 2);
  Put16(b, 5);
  Put16(b, 5);
  for (char c : std::string("abcde")) b.push_back(uint8_t(c));
  b.push_back('Z');  // bytes after the last offset belong to element n
  Put16(b, 0x8000 | 3);
  MemBlk blk{b.data(), b.size()}, out;
  FindIndexInMemblk(&out, blk, 0);
  EXPECT_EQ(std::string((const char *)out.ptr, out.size), "ab");
  FindIndexInMemblk(&out, blk, 1);
  EXPECT_EQ(std::string((const char *)out.ptr, out.size), "cde");
  FindIndexInMemblk(&out, blk, 2);
  EXPECT_EQ(out.size, 0u);
  FindIndexInMemblk(&out, blk, 3);
  EXPECT_EQ(std::string((const char *)out.ptr, out.size), "Z");
  FindIndexInMemblk(&out, blk, 4);
  EXPECT_EQ(out.ptr, nullptr);

  // With a byte remap: 2 entries mapping 0 -> 1, 1 -> 0, one spare byte.
  std::vector<uint8_t> r;
  Put16(r, 2);
  Put16(r, 5);
  for (char c : std::string("abcde")) r.push_back(uint8_t(c));
  r.push_back(1);
  r.push_back(0);
  r.push_back(0);   // spare
  Put16(r, 2);      // element count
  Put16(r, 0x8000 | 0x4000 | 2);
  FindIndexInMemblk(&out, MemBlk{r.data(), r.size()}, 0);
  EXPECT_EQ(std::string((const char *)out.ptr, out.size), "cde");
  FindIndexInMemblk(&out, MemBlk{r.data(), r.size()}, 1);
  EXPECT_EQ(std::string((const char *)out.ptr, out.size), "ab");
  // A remap count larger than the block cannot read before it.
  std::vector<uint8_t> bad = {0, 0, 2, 0, 0x10, 0xC0};
  // The trailing word is 0xC010, which claims 16 remap bytes in a block of 6.
  FindIndexInMemblk(&out, MemBlk{bad.data(), bad.size()}, 0);
  EXPECT_EQ(out.ptr, nullptr);
  FindIndexInMemblk(&out, MemBlk{bad.data(), 1}, 0);
  EXPECT_EQ(out.ptr, nullptr);
}

}  // namespace

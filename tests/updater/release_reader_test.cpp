// The release answer: tag, the Linux package and its size, the checksum list
// and its signature; names and addresses that may not be used are passed over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "updater/release_reader.h"

namespace {

constexpr const char *kHost = "dl.example.test";

// The name field is the same "x" for each asset, so the package name expected below has to come
// from the end of the address. Both arguments are pasted in as raw JSON: a row can pass escapes in
// the address or a quoted size, and an empty size leaves the field out.
std::string asset(const std::string &url, const std::string &size = "") {
  return "{\"name\":\"x\"," + (size.empty() ? std::string() : "\"size\":" + size + ",") +
         "\"browser_download_url\":\"" + url + "\"}";
}

// The tag is pasted in unescaped too. The spaces around the colon and the line feed make the plain
// rows cover white space between tokens.
std::string answer(const std::string &tag, const std::string &assets) {
  return "{ \"tag_name\" : \"" + tag + "\",\n \"assets\": [" + assets + "] }";
}

const std::string kPkg = "https://dl.example.test/r/v3.3.0/TindralRecomp-3.3.0-linux-x64.zip";
const std::string kSums = "https://dl.example.test/r/v3.3.0/SHA256SUMS";

}  // namespace

TEST(ReleaseReader, Table) {
  struct Case {
    const char *what;
    std::string text;
    int ok;
    const char *tag;
    const char *package;
    long long size;
  };
  // A usable release needs a tag, a Linux package and the checksum list; a size that is missing or
  // given as text reads as 0 and does not refuse it. With two packages, name and size must both
  // come from the later one. In the user-part row the real host follows the @, so comparing just
  // the beginning with the permitted host would accept it. The truncated row ends after 60
  // characters, inside the first asset's address key, when the tag is already complete.
  const Case cases[] = {
      {"package, list and size", answer("v3.3.0", asset(kPkg, "1234") + "," + asset(kSums)), 1, "v3.3.0",
       "TindralRecomp-3.3.0-linux-x64.zip", 1234},
      {"white space and escapes", "{\n\t\"tag_name\"\r\n:\n \"v3.3.0\", \"assets\" : [ " +
                                      asset("https:\\/\\/dl.example.test\\/r\\/TindralRecomp-3.3.0-linux-x64.zip", "7") +
                                      " , " + asset(kSums) + " ] }",
       1, "v3.3.0", "TindralRecomp-3.3.0-linux-x64.zip", 7},
      {"the later of two packages",
       answer("v3.3.0", asset("https://dl.example.test/a/Old-linux-x64.zip", "1") + "," + asset(kPkg, "2") + "," +
                            asset(kSums)),
       1, "v3.3.0", "TindralRecomp-3.3.0-linux-x64.zip", 2},
      {"no size", answer("3.3.0", asset(kPkg) + "," + asset(kSums)), 1, "3.3.0", "TindralRecomp-3.3.0-linux-x64.zip", 0},
      {"size as text", answer("3.3.0", asset(kPkg, "\"12\"") + "," + asset(kSums)), 1, "3.3.0",
       "TindralRecomp-3.3.0-linux-x64.zip", 0},
      {"no checksum list", answer("v3.3.0", asset(kPkg, "1")), 0, "", "", 0},
      {"only the Windows package",
       answer("v3.3.0", asset("https://dl.example.test/r/TindralRecomp-3.3.0-windows-x64.zip") + "," + asset(kSums)), 0,
       "", "", 0},
      {"plain http package", answer("v3.3.0", asset("http://dl.example.test/r/T-3.3.0-linux-x64.zip") + "," + asset(kSums)),
       0, "", "", 0},
      {"another host", answer("v3.3.0", asset("https://evil.test/r/T-3.3.0-linux-x64.zip") + "," + asset(kSums)), 0, "",
       "", 0},
      {"user part in the address",
       answer("v3.3.0", asset("https://dl.example.test@evil.test/T-3.3.0-linux-x64.zip") + "," + asset(kSums)), 0, "", "", 0},
      {"name with a quote and a space",
       answer("v3.3.0", asset("https://dl.example.test/r/a\\\" b-linux-x64.zip") + "," + asset(kSums)), 0, "", "", 0},
      {"name starting with a dot", answer("v3.3.0", asset("https://dl.example.test/r/.x-linux-x64.zip") + "," + asset(kSums)),
       0, "", "", 0},
      {"tag with a new line", answer("v3.3.0\\nlatest=9", asset(kPkg) + "," + asset(kSums)), 0, "", "", 0},
      {"tag too long", answer(std::string(64, '1'), asset(kPkg) + "," + asset(kSums)), 0, "", "", 0},
      {"not JSON", "tag_name: v3", 0, "", "", 0},
      {"truncated", answer("v3.3.0", asset(kPkg) + "," + asset(kSums)).substr(0, 60), 0, "", "", 0},
      {"assets not a list", "{\"tag_name\":\"v1\",\"assets\":{}}", 0, "", "", 0},
  };
  for (const Case &c : cases) {
    TndRelease r;
    // Filling the struct with x first means a field the parser leaves unset, or a text without its
    // closing zero, cannot pass for an empty one.
    std::memset(&r, 'x', sizeof r);
    EXPECT_EQ(TndParseRelease(c.text.data(), c.text.size(), kHost, &r), c.ok) << c.what;
    // For a refused answer the return value is all that is checked; the remaining columns of such
    // a row are placeholders.
    if (!c.ok) continue;
    EXPECT_STREQ(r.tag, c.tag) << c.what;
    EXPECT_STREQ(r.package_name, c.package) << c.what;
    EXPECT_EQ(r.package_size, c.size) << c.what;
    EXPECT_STREQ(r.checksum_url, kSums.c_str()) << c.what;
    // No row brings a signature, so its absence must leave an empty address and still let the
    // release through.
    EXPECT_STREQ(r.signature_url, "") << c.what;
  }
}

TEST(ReleaseReader, SignatureAssetAndAnyHostWithoutSetting) {
  const std::string text = answer("v3.3.0", asset("https://other.test:8443/p/T-3.3.0-linux-x64.zip", "5") + "," +
                                                asset("https://other.test:8443/p/SHA256SUMS") + "," +
                                                asset("https://other.test:8443/p/SHA256SUMS.sig"));
  TndRelease r;
  // An empty host setting accepts a host other than the one used above. The struct starts
  // uninitialized, so a failed parse has to end the test before its fields are read.
  ASSERT_EQ(TndParseRelease(text.data(), text.size(), "", &r), 1);
  EXPECT_STREQ(r.package_url, "https://other.test:8443/p/T-3.3.0-linux-x64.zip");
  // The signature's address begins with the whole address of the list, so the two must be told
  // apart by their full names.
  EXPECT_STREQ(r.signature_url, "https://other.test:8443/p/SHA256SUMS.sig");
}

TEST(ReleaseReader, UrlAndNameChecks) {
  struct Case {
    const char *url;
    int ok;
    const char *host;
  };
  // The host comes back without its port. An address needs https, a host that is not empty and a
  // slash after it; 99999999 is beyond the highest port, 65535.
  const Case urls[] = {
      {"https://127.0.0.1:4443/latest.json", 1, "127.0.0.1"}, {"https://a.example/x", 1, "a.example"},
      {"http://a.example/x", 0, ""},   {"https://a.example", 0, ""},        {"https://:443/x", 0, ""},
      {"https://a b/x", 0, ""},        {"https://a.example:99999999/x", 0, ""}, {"file:///etc/passwd", 0, ""},
      {"https://a.example/x y", 0, ""}, {"https://u:p@a.example/x", 0, ""},
  };
  for (const Case &c : urls) {
    // The buffer is new for each row, so a host from the row before cannot satisfy the comparison.
    char host[64] = "";
    EXPECT_EQ(TndUrlAllowed(c.url, host, sizeof host), c.ok) << c.url;
    if (c.ok) {
      EXPECT_STREQ(host, c.host) << c.url;
    }
  }
  for (const char *good : {"SHA256SUMS", "TindralRecomp-3.3.0-linux-x64.zip", "a+b_c.zip"})
    EXPECT_EQ(TndAssetNameAllowed(good), 1) << good;
  // These hold path separators, a leading dot, a leading hyphen that a command line would read as
  // an option, characters special to a shell, and a letter outside ASCII.
  for (const char *bad : {"", ".hidden", "-rf", "a/b", "..", "a b", "a;b", "a\\b", "\xc3\xa9.zip"})
    EXPECT_EQ(TndAssetNameAllowed(bad), 0) << bad;
  // Each character here is permitted, so the length of 201 is what refuses the name.
  EXPECT_EQ(TndAssetNameAllowed(std::string(201, 'a').c_str()), 0);
}

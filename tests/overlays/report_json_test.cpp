// JSON escaping of the report's text values, at their limits.
#include "overlays/report_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace {

TEST(ReportJson, EscapesControlQuoteAndBackslash) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("x\x01y\x1fz"), "x\\u0001y\\u001fz"},
      {"caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF"},  // bytes of 128 and above are copied
      {"", ""},
  };
  for (const auto &c : cases) {
    char out[128];
    const size_t n = host_report_json_escape(c.in.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), c.out) << c.in;
    EXPECT_EQ(n, c.out.size());
  }
  char out[8];
  EXPECT_EQ(host_report_json_escape(nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

TEST(ReportJson, StopsBeforeTheLimitWithoutSplittingAnEscape) {
  // Limit 127 (a 128-byte field): characters are taken while the escaped
  // length so far plus 6 does not exceed 127, so at most 122 plain bytes.
  char out[kReportTextReason];
  const std::string plain(300, 'a');
  EXPECT_EQ(host_report_json_escape(plain.c_str(), out, sizeof out), 122u);
  // 121 plain bytes, then a control byte: its six-character escape still fits (121 + 6 = 127).
  std::string mixed(121, 'a');
  mixed += '\x02';
  mixed += "tail";
  EXPECT_EQ(host_report_json_escape(mixed.c_str(), out, sizeof out), 127u);
  EXPECT_EQ(std::string(out).substr(121), "\\u0002");
  // 122 plain bytes, then a quote: nothing more is taken.
  std::string quoted(122, 'a');
  quoted += "\"b";
  EXPECT_EQ(host_report_json_escape(quoted.c_str(), out, sizeof out), 122u);
  // Every result parses as a JSON string.
  for (const std::string &s : {plain, mixed, quoted}) {
    host_report_json_escape(s.c_str(), out, sizeof out);
    std::string quoted(1, '"');
    quoted += out;
    quoted += '"';
    const auto parsed = nlohmann::json::parse(quoted, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
  }
  // Fields too small for any character stay empty but terminated.
  char tiny[6] = "xxxxx";
  EXPECT_EQ(host_report_json_escape("abc", tiny, sizeof tiny), 0u);
  EXPECT_STREQ(tiny, "");
  EXPECT_EQ(host_report_json_escape("abc", tiny, 0), 0u);
}

}  // namespace

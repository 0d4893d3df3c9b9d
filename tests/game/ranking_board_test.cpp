// The ranking's pure routines: rank and insert with ties, name cleaning, the
// time format, the message payloads (their JSON, the 32 KiB limit), the footer
// round trip and the parser's rules, and the configuration checks.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "game/boss_rush/ranking_board.h"
#include "game/boss_rush/ranking_config.h"
#include "game/boss_rush/ranking_message.h"

namespace {

// Names go through BrSetName, so a test sees them cleaned and cut the way the program stores them.
// The list is not checked against the room in players; the tests pass at most five.
BrEntry Entry(uint32_t frames, std::vector<std::pair<const char *, uint8_t>> players, const char *date = "2026-12-17",
              uint8_t online = 0) {
  // Zeroing matters beyond tidiness: whole boards are compared with memcmp later, so unused player
  // slots and the bytes after each name must be the same on both sides.
  BrEntry e{};
  e.frames = frames;
  std::snprintf(e.date, sizeof e.date, "%s", date);
  e.online = online;
  for (auto &[name, ch] : players) {
    // The name is written at the current player_count and only the next statement steps it, so
    // both fields land in the same slot. Swapping the two would put the name one slot too far.
    BrSetName(e.players[e.player_count].name, name);
    e.players[e.player_count++].character = ch;
  }
  return e;
}

// The entry made by Entry(), kept alive for the call it is passed to.
const BrEntry *ptr(const BrEntry &e) {
  // A ring of eight slots shared by all calls: the ninth call overwrites the first slot. A
  // returned pointer is good for the call it is passed to, not for keeping.
  static BrEntry held[8];
  static int next = 0;
  BrEntry *slot = &held[next++ % 8];
  *slot = e;
  return slot;
}

// Categories count from 1 and the arrays from 0, hence the -1. A category outside 1 to 5 would
// index past the board, as nothing is checked here.
std::vector<uint32_t> Frames(const BrBoard &b, int category) {
  std::vector<uint32_t> out;
  for (int i = 0; i < b.count[category - 1]; i++) out.push_back(b.entries[category - 1][i].frames);
  return out;
}

TEST(RankingBoard, InsertRanksTiesAfterAndDropsTheSixth) {
  BrBoard b{};
  EXPECT_EQ(BrInsert(&b, ptr(Entry(500, {{"a", 1}}))), 1);
  EXPECT_EQ(BrInsert(&b, ptr(Entry(300, {{"b", 1}}))), 1);
  // The category holds 300, 500 at this point, so the second 500 lands third and the two checks
  // below tell the equal times apart by name.
  EXPECT_EQ(BrInsert(&b, ptr(Entry(500, {{"c", 1}}))), 3);  // a tie goes after the one already there
  EXPECT_EQ(std::string(b.entries[0][1].players[0].name), "a");
  EXPECT_EQ(std::string(b.entries[0][2].players[0].name), "c");
  EXPECT_EQ(BrInsert(&b, ptr(Entry(900, {{"d", 1}}))), 4);
  // 700 goes before the 900 placed just above, which moves from fourth to fifth and fills the
  // category.
  EXPECT_EQ(BrInsert(&b, ptr(Entry(700, {{"e", 1}}))), 4);
  EXPECT_EQ(Frames(b, 1), (std::vector<uint32_t>{300, 500, 500, 700, 900}));
  // Kept to show that a refused insertion changes no byte of the board, not merely that it returns
  // 0.
  const BrBoard full = b;
  EXPECT_EQ(BrRankOf(&b, ptr(Entry(900, {{"f", 1}}))), 0);  // equal to the fifth: not better
  EXPECT_EQ(BrInsert(&b, ptr(Entry(901, {{"f", 1}}))), 0);
  EXPECT_EQ(std::memcmp(&b, &full, sizeof b), 0);
  EXPECT_EQ(BrInsert(&b, ptr(Entry(899, {{"g", 1}}))), 5);  // pushes the fifth out
  EXPECT_EQ(Frames(b, 1), (std::vector<uint32_t>{300, 500, 500, 700, 899}));
  // Two players make it category 2, stored in entries[1]. At 100 frames it would also beat the 300
  // of category 1, so rank 1 alone does not tell the categories apart; the count on the next line
  // does.
  EXPECT_EQ(BrInsert(&b, ptr(Entry(100, {{"h", 1}, {"i", 2}}))), 1);  // its own category
  EXPECT_EQ(b.count[1], 1);
  // Zero frames would beat every stored time, so the 0 here means the entry was refused as
  // invalid, not that it was too slow.
  EXPECT_EQ(BrRankOf(&b, ptr(Entry(0, {{"z", 1}}))), 0);
  BrEntry six = Entry(10, {{"a", 1}});
  // 10 frames would rank first in category 1, so the 0 can only come from the player count. Both
  // ends are tried, 6 and 0, since categories run from 1 to 5.
  six.player_count = 6;
  EXPECT_EQ(BrRankOf(&b, &six), 0);
  six.player_count = 0;
  EXPECT_EQ(BrRankOf(&b, &six), 0);
}

TEST(RankingBoard, NamesAreCleanedAndCutAtWholeCharacters) {
  // Some literals are split in two because a hex escape takes every hex digit that follows:
  // written together, \x01 and b would be read as one escape. The last case holds four characters
  // of four bytes each, which fill the 16 bytes exactly, so the exclamation mark is dropped.
  const std::pair<const char *, const char *> cases[] = {
      {"  Ana  ", "Ana"},
      {"A\x01" "b\x7F" "c\n", "Abc"},
      {"Jo\xC3\xA3o", "Jo\xC3\xA3o"},                  // ã kept
      {"bad\xC3(x\xFF\x80y", "bad(xy"},                 // a broken lead, a lone continuation and $FF dropped
      {"", "?"},
      {"   ", "?"},
      {"0123456789abcdefXYZ", "0123456789abcdef"},      // 16 bytes
      {"012345678901234\xC3\xA7", "012345678901234"},  // ç would pass 16 bytes
      {"\xF0\x9F\x8F\x86\xF0\x9F\x8F\x86\xF0\x9F\x8F\x86\xF0\x9F\x8F\x86!", "\xF0\x9F\x8F\x86\xF0\x9F\x8F\x86\xF0\x9F\x8F\x86\xF0\x9F\x8F\x86"},
  };
  for (auto [in, want] : cases) {
    // 16 bytes of name and the terminator.
    char field[17];
    BrSetName(field, in);
    EXPECT_EQ(std::string(field), want) << in;
  }
  const char *const names[21] = {"?",           "Dravix",       "Drav Fennic",  "Orrin Drav",   "Tobbel Drav",
                                 "Corsel Drav", "Brawnet Drav", "Visorn Drav",  "Baron Quessel", "Lootrel Drav",
                                 "Hensel Drav", "Mirelle",      "Tovaski",      "Dravix (VRL)", "Gavelin Drav",
                                 "Skyrel Drav", "Lorell Drav",  "Tubrix Drav",  "Drav Magnor",  "Grelkor",
                                 "?"};
  // Characters 1 to 19 have names. 0, 20 and the 255 below give a question mark, so an unknown
  // number still yields printable text and no read past the table.
  for (unsigned i = 0; i <= 20; i++) EXPECT_STREQ(BrCharacterName(i), names[i]) << i;
  EXPECT_STREQ(BrCharacterName(255), "?");
}

TEST(RankingBoard, TimesFormatAsMinutesSecondsAndHundredths) {
  // Sixty frames make a second and the hundredths are cut, not rounded: 59 * 100 / 60 is 98.3,
  // shown as 98. 3661 is 61 seconds and one frame, hence 01:01.01. 999999 frames are 277 minutes,
  // 46 seconds and 39 frames; the minutes stop at 99 while the seconds and hundredths stay, giving
  // 99:46.65.
  const std::pair<uint32_t, const char *> cases[] = {
      {0, "00:00.00"}, {59, "00:00.98"}, {60, "00:01.00"}, {3661, "01:01.01"}, {356400, "99:00.00"},
      {999999, "99:46.65"},
  };
  for (auto [frames, want] : cases) {
    char buf[16];
    BrFormatTime(frames, buf, sizeof buf);
    EXPECT_STREQ(buf, want) << frames;
  }
}

TEST(RankingMessage, BoardPayloadIsTheJsonTheChatServiceTakes) {
  BrBoard b{};
  BrInsert(&b, ptr(Entry(3661, {{"Ana", 3}}, "2026-12-17", 1)));
  char out[32768];
  // The length returned leaves out the terminator, which is why the exact buffer further down
  // needs n + 1 bytes.
  const size_t n = BrBoardPayload(&b, out, sizeof out);
  ASSERT_GT(n, 0u);
  const std::string text(out, n);
  EXPECT_EQ(text.substr(0, 97),
            "{\"content\":\"\\ud83c\\udfc6 **Boss Rush \\u2014 ranking**\",\"allowed_mentions\":{\"parse\":[]},"
            "\"embeds\":[");
  const std::string first =
      "{\"color\":16106818,\"title\":\"Boss Rush \\u2014 1 jogador / 1 player\",\"description\":\"**1.** `01:01.01` Ana "
      "(Orrin Drav) \xC2\xB7 online \xC2\xB7 2026-12-17\\n\",\"footer\":{\"text\":\"tndbr1 c=1 3661,2026-12-17,1,Ana~3\"}}";
  EXPECT_EQ(text.substr(97, first.size()), first);
  const nlohmann::json j = nlohmann::json::parse(text);
  // All five categories get an embed, though only the first has an entry.
  ASSERT_EQ(j["embeds"].size(), 5u);
  EXPECT_EQ(j["content"], "\xF0\x9F\x8F\x86 **Boss Rush \xE2\x80\x94 ranking**");
  EXPECT_EQ(j["embeds"][1]["title"], "Boss Rush \xE2\x80\x94 2 jogadores / 2 players");
  EXPECT_EQ(j["embeds"][1]["description"], "Sem tempos ainda / No times yet");
  EXPECT_EQ(j["embeds"][4]["color"], 0xEF5350);
  // An empty category still writes its marker, without records, so the parser can tell an empty
  // board from a message that holds no board.
  EXPECT_EQ(j["embeds"][2]["footer"]["text"], "tndbr1 c=3");
  // The capacity must hold the text and its terminator; one byte less refuses it whole.
  std::vector<char> exact(n + 1), short_by_one(n);
  EXPECT_EQ(BrBoardPayload(&b, exact.data(), exact.size()), n);
  EXPECT_EQ(BrBoardPayload(&b, short_by_one.data(), short_by_one.size()), 0u);
  EXPECT_EQ(BrBoardPayload(&b, out, 97), 0u);
}

TEST(RankingMessage, NoticeHighlightsThePlaceWithoutFooter) {
  BrBoard b{};
  // This entry covers the fallbacks of a line: an empty date prints as a question mark, character
  // 0 leaves out the brackets after the name, and the underscore gets a backslash so that it does
  // not start italics.
  BrInsert(&b, ptr(Entry(7200, {{"a_b", 0}, {"c", 12}}, "")));
  // 3600 frames beat 7200, so the entry inserted first is now second and is the one the notice
  // asks for: category 2, place 2.
  BrInsert(&b, ptr(Entry(3600, {{"x", 1}, {"y", 2}})));
  char out[4096];
  ASSERT_GT(BrNoticePayload(&b, 2, 2, out, sizeof out), 0u);
  const nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["content"], "\xF0\x9F\x8F\x86 **Novo top 5 no Boss Rush / New Boss Rush top 5** \xE2\x80\x94 2 "
                          "jogadores / players: **#2** `02:00.00`");
  EXPECT_FALSE(j["embeds"][0].contains("footer"));
  // On the highlighted line the bold runs over the place and the time; on the other lines it
  // covers the place alone.
  EXPECT_EQ(j["embeds"][0]["description"],
            "**1.** `01:00.00` x (Dravix), y (Drav Fennic) \xC2\xB7 offline \xC2\xB7 2026-12-17\n"
            "**2. `02:00.00`** a\\_b, c (Tovaski) \xC2\xB7 offline \xC2\xB7 ?\n");
  EXPECT_EQ(BrNoticePayload(&b, 2, 3, out, sizeof out), 0u);  // no third entry
  EXPECT_EQ(BrNoticePayload(&b, 0, 1, out, sizeof out), 0u);
  EXPECT_EQ(BrNoticePayload(&b, 6, 1, out, sizeof out), 0u);
  EXPECT_EQ(BrNoticePayload(&b, 1, 1, out, sizeof out), 0u);  // category 1 is empty
}

TEST(RankingMessage, FullBoardOfWorstCaseNamesStaysUnderThirtyTwoKibibytes) {
  BrBoard b{};
  for (int c = 1; c <= 5; c++)
    for (int p = 0; p < 5; p++) {
      BrEntry e{};
      // Times rise with p, so each entry goes after the ones before it and all 25 are kept.
      e.frames = uint32_t(1000 + p);
      std::snprintf(e.date, sizeof e.date, "2026-12-17");
      e.player_count = uint8_t(c);
      for (int i = 0; i < c; i++) {
        // Written straight into the field, without BrSetName. The doubled percent sign is one
        // character after formatting, which makes the 16.
        std::snprintf(e.players[i].name, sizeof e.players[i].name, "\"\\*_~`|>[]()#@:%%");  // 16 bytes, all escaped
        // Baron Quessel, at 13 characters, is the longest name in the table, so each line is as
        // long as the character name can make it.
        e.players[i].character = 8;
      }
      BrInsert(&b, &e);
    }
  std::vector<char> out(32768);
  const size_t n = BrBoardPayload(&b, out.data(), out.size());
  ASSERT_GT(n, 0u);
  EXPECT_LT(n, 32768u);
  EXPECT_NO_THROW(nlohmann::json::parse(std::string(out.data(), n)));
  BrBoard back;
  ASSERT_TRUE(BrParseBoard(out.data(), &back));
  // The board read into starts with indeterminate bytes, so equality also needs BrParseBoard to
  // set the whole structure, unused slots included.
  EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
}

TEST(RankingMessage, FooterRoundTripKeepsMarkdownQuotesAndNonAsciiNames) {
  BrBoard b{};
  BrInsert(&b, ptr(Entry(4000, {{"*Ana* `x`", 1}})));
  // The second name contains the footer's own separators: space, semicolon, tilde and comma.
  // Unless they are encoded on writing, the parser would split the record in the wrong places. The
  // empty date must come back empty too.
  BrInsert(&b, ptr(Entry(5000, {{"Jo\xC3\xA3o \"J\"", 13}, {"50% ; ~|,", 19}}, "", 1)));
  BrInsert(&b, ptr(Entry(5001, {{"\xE5\xA4\xAA\xE9\x83\x8E\\", 2}, {"a b", 0}})));
  BrInsert(&b, ptr(Entry(6000, {{"p1", 1}, {"p2", 2}, {"p3", 3}, {"p4", 4}, {"p5", 5}})));
  std::vector<char> out(32768);
  ASSERT_GT(BrBoardPayload(&b, out.data(), out.size()), 0u);
  BrBoard back;
  ASSERT_TRUE(BrParseBoard(out.data(), &back));
  EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
  // The chat service may hand back the non-ASCII letters as \u escapes, the
  // trophy as a surrogate pair.
  BrBoard escaped;
  ASSERT_TRUE(BrParseBoard("{\"footer\":{\"text\":\"tndbr1 c=1 4000,2026-12-17,0,Jo\\u00e3o\\ud83c\\udfc6~1\"}}",
                           &escaped));
  EXPECT_EQ(std::string(escaped.entries[0][0].players[0].name), "Jo\xC3\xA3o\xF0\x9F\x8F\x86");
}

TEST(RankingMessage, ParserKeepsTheLaterFooterAndDropsRecordsThatDoNotFit) {
  // In category 1, the records fail in turn for zero frames, a time one frame above 99:00.00, a
  // letter in the number, a player without a character, two players where one is due, and at the
  // end a record that stops early. Footers numbered 6 and 12 are ignored whole; 12 must not be
  // read as 1.
  const char *text =
      "{\"embeds\":[{\"footer\":{\"text\":\"tndbr1 c=2 100,2026-01-01,0,a~1;b~2\"}},"
      "{\"footer\":{\"text\":\"tndbr1 c=2 300,2026-01-02,1,c~1;d~2 200,bad,0,e~3;f~4\"}},"
      "{\"footer\":{\"text\":\"tndbr1 c=1 0,-,0,z~1 356401,-,0,z~1 12x,-,0,z~1 50,-,0,nobody 60,-,0,a~1;b~1 "
      "70,-,0,ok~25 80,-,0\"}},"
      "{\"footer\":{\"text\":\"tndbr1 c=6 10,-,0,a~1\"}},{\"footer\":{\"text\":\"tndbr1 c=12 10,-,0,a~1\"}}]}";
  BrBoard b;
  ASSERT_TRUE(BrParseBoard(text, &b));
  // The footer lists 300 before 200, so the parser sorts the records as it takes them in.
  EXPECT_EQ(Frames(b, 2), (std::vector<uint32_t>{200, 300}));  // the later footer of category 2
  EXPECT_STREQ(b.entries[1][0].date, "");                       // "bad" is not a date
  EXPECT_EQ(b.entries[1][1].online, 1);
  EXPECT_EQ(Frames(b, 1), (std::vector<uint32_t>{70}));  // only the record that fits category 1
  EXPECT_EQ(b.entries[0][0].players[0].character, 0);    // 25 is no character
  EXPECT_EQ(b.count[2] + b.count[3] + b.count[4], 0);
  BrBoard none;
  EXPECT_FALSE(BrParseBoard("{\"content\":\"hello\"}", &none));
  EXPECT_FALSE(BrParseBoard("tndbr1 c=9", &none));
  // A valid marker without records is a board with nothing in it, and counts as success.
  EXPECT_TRUE(BrParseBoard("tndbr1 c=3", &none));
  EXPECT_FALSE(BrParseBoard(nullptr, &none));
}

TEST(RankingConfig, UrlAndBoardRules) {
  struct Case {
    const char *url, *board;
    bool test_server, ok;
  };
  const Case cases[] = {
      {"https://discord.com/api/webhooks/1/tok", "123456", false, true},
      {"https://discordapp.com/api/webhooks/1/tok///", "12345", false, true},
      {"https://ptb.discord.com/api/webhooks/1/tok", "1234567890123456789012345678901", false, true},
      {"https://canary.discord.com/api/webhooks/1/tok", "12345", false, true},
      {"https://discord.com/api/webhooks/1/tok", "1234", false, false},    // 4 digits
      {"https://discord.com/api/webhooks/1/tok", "12345a", false, false},  // a letter
      {"https://discord.com/api/webhooks/1/tok", "12345678901234567890123456789012", false, false},
      {"http://discord.com/api/webhooks/1/tok", "12345", false, false},
      {"https://discord.com.evil.example/api/webhooks/1/tok", "12345", false, false},
      {"https://discord.com/api/other/1/tok", "12345", false, false},
      {"https://discord.com/api/webhooks/1/tok?x=1", "12345", false, false},
      {"https://discord.com/api/webhooks/1/t k", "12345", false, false},
      {"https://discord.com/api/webhooks/1/t\"k", "12345", false, false},
      {"https://discord.com/api/webhooks/1/t#k", "12345", false, false},
      {"https://discord.com/api/webhooks/1/t\\k", "12345", false, false},
      {"https://discord.com/api/webhooks/1/t'k", "12345", false, false},
      {"http://127.0.0.1:8080/api/webhooks/1/tok", "12345", false, false},
      {"http://127.0.0.1:8080/api/webhooks/1/tok", "12345", true, true},
      {"http://127.0.0.2:8080/x", "12345", true, false},
  };
  for (const Case &c : cases) {
    const BrConfig cfg = br_config_read({c.url, c.board, c.test_server ? "1" : nullptr, nullptr});
    EXPECT_EQ(cfg.configured, c.ok) << c.url << " " << c.board;
    if (c.ok) {
      // Each accepted URL ends in tok, so a final k shows that the slashes after it were removed.
      EXPECT_EQ(std::string(cfg.webhook).back(), 'k');
      EXPECT_STREQ(cfg.board, c.board);
    } else {
      // A refused pair leaves no half-filled configuration: the webhook is emptied even when only
      // the board number was wrong.
      EXPECT_STREQ(cfg.webhook, "");
    }
  }
  // 35 characters and 480 more make 515. Cut to fit, it would still look like a valid URL but lead
  // to another webhook.
  const std::string long_url = "https://discord.com/api/webhooks/1/" + std::string(480, 'a');
  EXPECT_FALSE(br_config_read({long_url.c_str(), "12345", nullptr, nullptr}).configured);  // refused, not cut
  EXPECT_FALSE(br_config_read({"https://discord.com/api/webhooks/1/tok", nullptr, nullptr, nullptr}).configured);
}

TEST(RankingConfig, FileLinesTrimmedLaterWinsOverlongRefused) {
  // The process number keeps two runs at the same time from writing to each other's file.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tnd_br_cfg_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Each call replaces the whole file, and the temporary stream closes at the end of the
  // statement, so the text is on disk before the next read. Binary mode keeps the line endings
  // exactly as given.
  auto write = [&](const std::string &text) { std::ofstream(dir / "boss_rush_ranking.cfg", std::ios::binary) << text; };
  write("# comment\r\n  webhook= https://discord.com/api/webhooks/1/old \r\nboard=\t99999\t\r\n"
        "\twebhook=https://discord.com/api/webhooks/1/new/\nother=1\n");
  BrConfig cfg = br_config_read({nullptr, nullptr, nullptr, dir.c_str()});
  EXPECT_TRUE(cfg.configured);
  EXPECT_STREQ(cfg.webhook, "https://discord.com/api/webhooks/1/new");
  EXPECT_STREQ(cfg.board, "99999");
  // A line longer than 511 characters is refused whole, never cut to a shorter URL.
  write("board=12345\nwebhook=https://discord.com/api/webhooks/1/" + std::string(520, 'k') + "\n");
  EXPECT_FALSE(br_config_read({nullptr, nullptr, nullptr, dir.c_str()}).configured);
  write("board=12345\nwebhook=https://discord.com/api/webhooks/1/tok\nwebhook=https://discord.com/api/webhooks/1/" +
        std::string(900, 'k') + "\n");
  // The directory is passed with a trailing slash this time, which must find the same file.
  cfg = br_config_read({nullptr, nullptr, nullptr, (dir.string() + "/").c_str()});
  EXPECT_TRUE(cfg.configured);  // the overlong line alone is refused, and its tail is no line of its own
  EXPECT_STREQ(cfg.webhook, "https://discord.com/api/webhooks/1/tok");
  // At most 699 characters a line, whatever they are: a line of 699 (the
  // value padded with spaces, before or after it) stands, one of 700 is
  // refused whole and an earlier value stays; the last line counts the same
  // without its line feed.
  const std::string hook = "webhook=https://discord.com/api/webhooks/1/tok\n", board = "board=54321";
  struct Edge {
    std::string text;
    const char *board;  // nullptr: not configured
  };
  // Where an earlier board=99999 exists, a refused line falls back to it; where there is none, the
  // refusal leaves the configuration without a board and so not configured.
  const Edge edges[] = {
      {hook + "board=99999\n" + board + std::string(699 - 11, ' ') + "\n", "54321"},
      {hook + "board=99999\n" + board + std::string(700 - 11, ' ') + "\n", "99999"},
      {hook + std::string(699 - 11, ' ') + board + "\n", "54321"},
      {hook + std::string(700 - 11, '\t') + board + "\n", nullptr},
      {hook + board + std::string(699 - 11, ' '), "54321"},
      {hook + board + std::string(700 - 11, ' '), nullptr},
  };
  for (const Edge &e : edges) {
    write(e.text);
    cfg = br_config_read({nullptr, nullptr, nullptr, dir.c_str()});
    EXPECT_EQ(cfg.configured, e.board != nullptr) << e.text.size();
    EXPECT_STREQ(cfg.board, e.board ? e.board : "") << e.text.size();
  }
  // The environment wins when both values are set.
  cfg = br_config_read({"https://discord.com/api/webhooks/2/env", "54321", nullptr, dir.c_str()});
  // The file still holds the webhook ending in tok from the last edge case, so this value can only
  // have come from the arguments.
  EXPECT_STREQ(cfg.webhook, "https://discord.com/api/webhooks/2/env");
  std::filesystem::remove_all(dir);
  // With the directory gone, a missing file reads as not configured and is no error.
  EXPECT_FALSE(br_config_read({nullptr, nullptr, nullptr, dir.c_str()}).configured);
}

}  // namespace

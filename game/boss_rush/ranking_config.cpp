/*
 * Finds the webhook and board id, checks them and hands back fixed buffers for the client to build
 * its URLs from. The environment pair comes first, then the file in the game root. Values from
 * either source pass the same checks at the end, and a single failure leaves the whole
 * configuration empty with configured false.
 */
#include "game/boss_rush/ranking_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "game/boss_rush/ranking_settings.h"

namespace {

constexpr size_t kMaxValue = 511;  // the longest value the buffers hold whole
constexpr size_t kMaxLine = 699;

bool StartsWith(const std::string &s, const char *prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string Trim(const std::string &s) {
  size_t a = 0, b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) a++;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r' || s[b - 1] == '\n')) b--;
  return s.substr(a, b - a);
}

// Reads the file's lines; a line longer than the buffers is refused (left
// out, with a log line), never cut.
void ReadFile(const std::string &path, std::string *webhook, std::string *board) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  // Room for kMaxLine characters, the line feed and the terminator.
  char buf[kMaxLine + 2];
  int number = 0;
  while (std::fgets(buf, sizeof buf, f)) {
    number++;
    std::string line = buf;
    const bool whole = !line.empty() && line.back() == '\n';
    const bool overlong = !whole && !std::feof(f);
    // Without this the tail would come back as a line of its own and could pass for a "board="
    // entry.
    if (overlong) {  // longer than the line buffer: drop the rest of it too
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    line = Trim(line);
    if (overlong || line.size() > kMaxValue) {
      std::fprintf(stderr, "[boss-rush] boss_rush_ranking.cfg line %d refused: longer than %zu characters\n", number,
                   kMaxValue);
      continue;
    }
    // When a key is repeated, the last accepted line wins.
    if (StartsWith(line, "webhook=")) *webhook = Trim(line.substr(8));
    else if (StartsWith(line, "board=")) *board = Trim(line.substr(6));
  }
  std::fclose(f);
}

}  // namespace

bool br_config_url_ok(const char *url, bool test_server) {
  if (!url) return false;
  const std::string u = url;
  // The URL is placed inside a quoted curl option, which a quote, backslash or line break would
  // end or alter. '?' and '#' are refused because the client appends a path or its own query.
  if (u.find_first_of(" \"'\\\r\n?#") != std::string::npos) return false;
  if (StartsWith(u, "https://")) {
    for (const char *host : kBrWebhookHosts) {
      // The slash after the host rules out longer host names that merely begin with an allowed
      // one.
      const std::string prefix = std::string("https://") + host + "/api/webhooks/";
      if (StartsWith(u, prefix.c_str()) && u.size() > prefix.size()) return true;
    }
  }
  return test_server && StartsWith(u, "http://127.0.0.1:");
}

BrConfig br_config_read(const BrConfigSources &src) {
  BrConfig cfg{};
  std::string webhook, board;
  // Both variables must be set; with only one, both values come from the file.
  if (src.env_webhook && src.env_board) {
    webhook = src.env_webhook;
    board = src.env_board;
  } else if (src.root_dir && src.root_dir[0]) {
    std::string path = src.root_dir;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    ReadFile(path + "boss_rush_ranking.cfg", &webhook, &board);
  }
  while (!webhook.empty() && webhook.back() == '/') webhook.pop_back();
  bool ok = !webhook.empty() && webhook.size() <= kMaxValue && br_config_url_ok(webhook.c_str(), src.test_server);
  // The id becomes part of a URL path, hence digits only.
  ok = ok && board.size() >= 5 && board.size() <= 31 && board.find_first_not_of("0123456789") == std::string::npos;
  if (ok) {
    // cfg was zeroed and the sizes are at most 511 and 31, so both strings stay terminated without
    // copying a zero.
    std::memcpy(cfg.webhook, webhook.data(), webhook.size());
    std::memcpy(cfg.board, board.data(), board.size());
    cfg.configured = true;
  }
  std::fprintf(stderr, "[boss-rush] online ranking %s\n", ok ? "configured" : "not configured");
  return cfg;
}

// The console progress line and durations, and what reaches a file that is not a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/updater/updater_fixture.h"
#include "updater/progress_line.h"
#include "updater/updater_log.h"

using namespace updater_test;

TEST(ProgressLine, DurationTable) {
  struct Case {
    double s;
    const char *text;
  };
  // Seconds are rounded before they are split: 59.6 becomes 60 and reads 1:00, 3599.5 becomes 3600
  // and gains an hour field. The upper bound is held against the unrounded value, since 359999.1
  // would round to 99:59:59 but gives dashes. The last row is a NaN, for which a plain "less than
  // zero" test is false.
  const Case cases[] = {{3725, "1:02:05"}, {59.6, "1:00"}, {0, "0:00"},       {59.4, "0:59"}, {3599.4, "59:59"},
                        {3599.5, "1:00:00"}, {359999, "99:59:59"}, {359999.1, "--:--"}, {-1, "--:--"},
                        {0.0 / 0.0, "--:--"}};
  for (const Case &c : cases) {
    char out[16];
    TndFormatDuration(c.s, out, sizeof out);
    EXPECT_STREQ(out, c.text) << c.s;
  }
}

TEST(ProgressLine, FormatTable) {
  const double MB = 1048576;
  struct Case {
    const char *what;
    int64_t done, total;
    double elapsed;
    int bytes;
    const char *unit;
    const char *line;
  };
  // The bar has 24 cells: 7 of 28 files is 25%, so 6 cells, and the 21 left at 7 a second take 3
  // s. An amount past the total is cut to it before the rate is taken: 8 MB in 4 s gives 2.0 MB/s,
  // where 9 MB would give 2.25.
  const Case cases[] = {
      {"bytes, half, 2 MB/s", int64_t(4 * MB), int64_t(8 * MB), 2, 1, nullptr,
       "Downloading  [############------------]  50%  4.0/8.0 MB  2.0 MB/s  ETA 0:02"},
      {"bytes, nothing yet", 0, int64_t(8 * MB), 0.1, 1, nullptr,
       "Downloading  [------------------------]   0%  0.0/8.0 MB  ETA --:--"},
      {"bytes, done", int64_t(8 * MB), int64_t(8 * MB), 4, 1, nullptr,
       "Downloading  [########################] 100%  8.0/8.0 MB  2.0 MB/s  done in 0:04"},
      {"bytes, more than the total", int64_t(9 * MB), int64_t(8 * MB), 4, 1, nullptr,
       "Downloading  [########################] 100%  8.0/8.0 MB  2.0 MB/s  done in 0:04"},
      {"bytes, no total", int64_t(3 * MB), 0, 3, 1, nullptr, "Downloading  3.0 MB  1.0 MB/s  0:03"},
      {"bytes, no total, too early for a rate", int64_t(3 * MB), 0, 0.2, 1, nullptr, "Downloading  3.0 MB  0:00"},
      {"files of a total", 7, 28, 1, 0, "files", "Installing   [######------------------]  25%  7/28 files  ETA 0:03"},
      {"items, no total, none", 0, 0, 61, 0, "", "Unpacking    ...  1:01"},
      {"items, no total, some", 5, 0, 1, 0, nullptr, "Unpacking    5   0:01"},
      {"negative amount", -5, 10, 1, 0, "files", "Installing   [------------------------]   0%  0/10 files  ETA --:--"},
  };
  for (const Case &c : cases) {
    char out[160];
    // The label follows from the row; the unit is tested for null before its first character is
    // read.
    const char *label = c.bytes ? "Downloading" : (c.unit && c.unit[0] ? "Installing" : "Unpacking");
    TndFormatProgress(out, sizeof out, label, c.done, c.total, c.elapsed, c.bytes, c.unit);
    EXPECT_STREQ(out, c.line) << c.what;
  }
}

namespace {
// The test sets this time by hand, so the redraw limit is checked without waiting.
double s_now = 0;
double fake_clock() { return s_now; }
}  // namespace

// On a terminal the line is redrawn in place at most five times a second; in a
// file only the final line appears, once.
TEST(ProgressLine, TerminalAndFile) {
  TempTree t;
  // The clock is global to the process, so it is put back after the loop for later tests.
  double (*saved)(void) = g_progress_clock;
  g_progress_clock = fake_clock;
  for (int terminal : {1, 0}) {
    const std::string path = t.path("out" + std::to_string(terminal));
    FILE *f = std::fopen(path.c_str(), "w");
    // Both rounds write to an ordinary file that can be read back; the flag alone makes one of
    // them a terminal.
    progress_set_output(f, terminal);
    // Starting at 100 shows that elapsed time is counted from the beginning of the work: the end
    // at 101 reads 0:01.
    s_now = 100;
    TndProgress p;
    progress_begin(&p, "Installing", 4, 0, "files");
    progress_update(&p, 0, 1);
    s_now = 100.1;
    progress_update(&p, 1, 0);  // too soon: not drawn
    s_now = 100.3;
    // 0.3 s after the first drawing this one is due. Two files in 0.3 s leave about 0.3 s for the
    // other two, shown as 0:00.
    progress_update(&p, 2, 0);
    s_now = 101;
    progress_end(&p, 4);
    // Closing writes out the buffered text before the file is read below.
    std::fclose(f);
    progress_set_output(nullptr, -1);
    const std::string out = read_file(path);
    const std::string end = "Installing   [########################] 100%  4/4 files  done in 0:01";
    if (terminal) {
      // Each drawing is filled to 79 columns, so a shorter line covers what a longer one left
      // behind. The subtraction is unsigned and needs a line of at most 79 characters.
      const std::string pad = [](std::string s) { return s.append(79 - s.size(), ' '); }(end);
      const std::string first = "Installing   [------------------------]   0%  0/4 files  ETA --:--";
      const std::string mid = "Installing   [############------------]  50%  2/4 files  ETA 0:00";
      EXPECT_EQ(out, "\r" + first + std::string(79 - first.size(), ' ') + "\r" + mid +
                         std::string(79 - mid.size(), ' ') + "\r" + pad + "\n");
    } else {
      EXPECT_EQ(out, end + "\n");
    }
  }
  g_progress_clock = saved;
}

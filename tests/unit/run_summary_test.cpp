/*
 * Checks a run's console output: the quiet-mode progress bar and the closing summary, whose
 * counts, plurals and per-file table are compared character for character. Each test gets a fresh
 * TestRun, whose context and captured streams the fixture aliases.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/core/console.h"
#include "app/core/context.h"
#include "app/core/progress.h"
#include "app/output/run_summary.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

class RunSummaryTest : public ::testing::Test {
 protected:
  testing::TestRun run_;
  AnalysisContext& _ctx = run_.ctx;
  std::ostringstream& out_ = run_.out;
  std::ostringstream& err_ = run_.err;
};

// The bar appears only in quiet mode, with a terminal as real stdout, and above ten items: 10 of
// 10 stays silent, 11 of 11 draws.
TEST_F(RunSummaryTest, ProgressOnlyInQuietModeAboveTenItemsOnATerminal) {
  std::ostringstream real;
  run_.console.set_real_stdout_is_terminal(true);
  _quiet_progress(_ctx, 5, 40, "dir/big.pem");
  EXPECT_EQ(out_.str() + err_.str(), "");
  _ctx._quiet_mode = true;
  run_.console.divert(out_, real);
  // A console that is no terminal (a scheduler's log) gets no bar.
  run_.console.set_real_stdout_is_terminal(false);
  _quiet_progress(_ctx, 5, 40, "dir/big.pem");
  EXPECT_EQ(real.str(), "");
  run_.console.set_real_stdout_is_terminal(true);
  _quiet_progress(_ctx, 10, 10, "dir/small.pem");
  EXPECT_EQ(real.str(), "");
  _quiet_progress(_ctx, 5, 40, "dir/big.pem");
  // 5 of 40 over 20 cells is 2.5, shown as two filled cells; the carriage return redraws the line
  // in place.
  EXPECT_EQ(real.str(), "\r  Analysing 'big.pem'  [··∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙∙]  5/40");
  real.str("");
  _quiet_progress(_ctx, 11, 11, "big.pem");
  // The last item fills all 20 cells and ends the line with a check mark.
  EXPECT_EQ(real.str(), "\r  Analysing 'big.pem'  [····················]  11/11  ✔\n");
}

TEST_F(RunSummaryTest, NoFilesUsesPluralsEverywhere) {
  print_run_summary(run_.console, {});
  EXPECT_EQ(err_.str(), "vantrel: done — 0 files, 0 certificates analyzed, ⚠  0 warnings in 0 file(s), ❌ 0 errors "
                        "in 0 file(s), 0 remediation actions\n");
}

TEST_F(RunSummaryTest, OneFileGetsOneLine) {
  // An entry is path, certificates, warnings, errors and actions; one file gets singular words and
  // a single detail line.
  print_run_summary(run_.console, {{"/x/a.pem", 1, 1, 0, 1}});
  EXPECT_EQ(err_.str(), "vantrel: done — 1 file, 1 certificate analyzed, ⚠  1 warning in 1 file(s), ❌ 0 errors "
                        "in 0 file(s), 1 remediation action\n"
                        "  a.pem: 1 cert(s), ⚠  1 warning(s), 0 error(s)\n");
}

TEST_F(RunSummaryTest, SeveralFilesGetAnAlignedTable) {
  print_run_summary(run_.console, {{"/x/store.kdb", 12, 0, 3, 4}, {"b.pem", 1, 2, 0, 0}, {"noext", 0, 0, 0, 0}});
  std::istringstream lines(err_.str());
  std::string first, heading, rule, r1, r2, r3;
  std::getline(lines, first);
  std::getline(lines, heading);
  std::getline(lines, rule);
  std::getline(lines, r1);
  std::getline(lines, r2);
  std::getline(lines, r3);
  EXPECT_EQ(heading, "  File       Type  Certs    Warnings    Errors  Actions");
  EXPECT_EQ(rule, "  ---------  ----  -----  ----------  --------  -------");
  // Rows keep input order, the type is the uppercased extension or FILE, and non-zero warnings and
  // errors get their sign before the count.
  EXPECT_EQ(r1, "  store.kdb  KDB      12           0       ❌ 3        4");
  EXPECT_EQ(r3, "  noext      FILE      0           0         0        0");
  EXPECT_EQ(r2, "  b.pem      PEM       1        ⚠  2         0        0");
}

}  // namespace
}  // namespace vantrel

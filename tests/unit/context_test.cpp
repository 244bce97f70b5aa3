/*
 * Tests the per-run analysis context and two related types. reset clears per-file state (actions,
 * diagnostics, alias filter, current file) in place but keeps the run-wide report items and file
 * stats; reset_all clears those as well while keeping show_cmd. move_actions_to_report appends a
 * file's actions to the report and empties them, so calling it after each file keeps file order.
 */
#include <gtest/gtest.h>

#include "app/core/context.h"
#include "tests/support/test_run.h"

namespace vantrel {
namespace {

TEST(AnalysisContext, ResetKeepsPerRunListsAndRecordsZeroCounters) {
  testing::TestRun run;
  AnalysisContext& ctx = run.ctx;
  // A file with no findings still gets a stats row, all counters zero.
  ctx.record_file_stats("empty.pem");
  ASSERT_EQ(ctx.file_stats.size(), 1u);
  EXPECT_EQ(ctx.file_stats[0].certificates + ctx.file_stats[0].warnings +
                ctx.file_stats[0].errors + ctx.file_stats[0].actions, 0);

  ctx.action_items.push_back(ActionItem{});
  ctx.report_items.push_back(ActionItem{});
  ctx.diag_errors.push_back("e");
  ctx.alias_filter = "web";
  ctx._current_file = "a.pem";
  // reset must clear the vector in place rather than replace it, so pointers and references into
  // the context stay valid.
  auto* live = &ctx.action_items;
  ctx.reset();
  EXPECT_TRUE(ctx.action_items.empty());
  EXPECT_EQ(live, &ctx.action_items);
  EXPECT_TRUE(ctx.diag_errors.empty());
  EXPECT_FALSE(ctx.alias_filter.has_value());
  EXPECT_EQ(ctx._current_file, "");
  EXPECT_EQ(ctx.report_items.size(), 1u);
  EXPECT_EQ(ctx.file_stats.size(), 1u);

  ctx.show_cmd = true;
  ctx._cacerts_mode = true;
  ctx.reference_date = 5;
  ctx.reset_all();
  EXPECT_TRUE(ctx.report_items.empty());
  EXPECT_TRUE(ctx.file_stats.empty());
  EXPECT_FALSE(ctx.reference_date.has_value());
  EXPECT_FALSE(ctx._cacerts_mode);
  // show_cmd survives reset_all, unlike the rest of the run state.
  EXPECT_TRUE(ctx.show_cmd);
}

TEST(AnalysisContext, FileActionsMoveToTheRunReportInFileOrder) {
  testing::TestRun run;
  AnalysisContext& ctx = run.ctx;
  for (const char* file : {"a.pem", "b.pem"}) {
    ctx.reset();
    for (const char* category : {"EXPIRY", "CA_FLAG"}) {
      ActionItem item;
      item.category = category;
      item.file = file;
      ctx.action_items.push_back(item);
    }
    // Empties action_items, so the next file starts with none.
    ctx.move_actions_to_report();
    EXPECT_TRUE(ctx.action_items.empty());
  }
  std::vector<std::string> got;
  for (const auto& a : ctx.report_items) got.push_back(a.file + ":" + a.category);
  EXPECT_EQ(got, (std::vector<std::string>{"a.pem:EXPIRY", "a.pem:CA_FLAG", "b.pem:EXPIRY", "b.pem:CA_FLAG"}));
}

TEST(CertificateInfo, RegistryEntryCarriesSharedFieldsAndDefaults) {
  CertificateInfo info;
  info.label = "alias_1";
  info.subject = "CN=a";
  info.basic_constraints.present = true;
  info.basic_constraints.ca = true;
  info.basic_constraints.path_length = 0;
  info.key_usage = {"Digital Signature"};
  // Both the copying and the moving overload must give the same entry; a path length of 0 must
  // stay present rather than read as absent.
  for (bool moved : {false, true}) {
    CertificateInfo source = info;
    auto e = moved ? std::move(source).to_registry_entry(false) : source.to_registry_entry(false);
    EXPECT_EQ(e.label, info.label);
    EXPECT_EQ(e.subject, "CN=a");
    EXPECT_EQ(e.key_usage, info.key_usage);
    EXPECT_FALSE(e.matched);
    EXPECT_EQ(e.type, "CERT");
    ASSERT_TRUE(e.basic_constraints.path_length.has_value());
    EXPECT_EQ(*e.basic_constraints.path_length, 0);
  }
}

// Without an explicit code the error exits with status 1.
TEST(VantrelError, DefaultsToUserErrorStatus) {
  VantrelError e("boom");
  EXPECT_EQ(e.exit_code(), 1);
  EXPECT_STREQ(e.what(), "boom");
}

}  // namespace
}  // namespace vantrel

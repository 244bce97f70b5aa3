// Fixture for the exporters: a scratch output root, a fixed clock, captured
// console streams, the empty palette and a fresh analysis context.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/core/context.h"
#include "tests/support/test_env.h"
#include "tests/support/test_run.h"

namespace vantrel {

// 2026-03-15T14:05:09.123456Z
inline constexpr int64_t kExportNowUs = testing::kTestNowUs;
// 2026-12-31T00:00:00Z
inline constexpr int64_t kDec31 = 1798675200LL;

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.settings.OUTPUT_ROOT_DIR = tmp_.path();
    _ctx._remote_hostname = "server01";
  }
  std::string root() const { return tmp_.path(); }

  testing::TempDir tmp_;
  testing::TestRun run_{kExportNowUs};
  AnalysisContext& _ctx = run_.ctx;
  Settings& settings_ = run_.settings;
  std::ostringstream& out_ = run_.out;
  std::ostringstream& err_ = run_.err;
};

}  // namespace vantrel

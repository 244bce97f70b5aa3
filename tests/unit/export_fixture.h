// Fixture for the exporters: a scratch output root, a fixed clock, captured
// console streams, the empty palette and a fresh analysis context.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/core/clock.h"
#include "app/core/config.h"
#include "app/core/console.h"
#include "app/core/context.h"
#include "tests/support/test_env.h"

namespace vantrel {

// 2026-03-15T14:05:09.123456Z
inline constexpr int64_t kExportNowUs = 1773583509LL * 1000000 + 123456;
// 2026-12-31T00:00:00Z
inline constexpr int64_t kDec31 = 1798675200LL;

class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_root_ = OUTPUT_ROOT_DIR;
    saved_palette_ = c_colors;
    OUTPUT_ROOT_DIR = tmp_.path();
    c_colors = empty_palette();
    _ctx = AnalysisContext{};
    _ctx._remote_hostname = "server01";
    set_clock_override(kExportNowUs);
    set_console_streams(&out_, &err_);
  }
  void TearDown() override {
    set_console_streams(nullptr, nullptr);
    set_clock_override(std::nullopt);
    _ctx = AnalysisContext{};
    OUTPUT_ROOT_DIR = saved_root_;
    c_colors = saved_palette_;
  }
  std::string root() const { return tmp_.path(); }

  testing::TempDir tmp_;
  std::ostringstream out_, err_;

 private:
  std::string saved_root_;
  Palette saved_palette_;
};

}  // namespace vantrel

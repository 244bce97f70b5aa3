// What one in-process run works with, made fresh for each test: captured
// console streams with the empty palette, default settings, a fixed clock
// reading, a scripted process runner and a new analysis context.
#pragma once

#include <sstream>
#include <string>

#include "app/core/context.h"
#include "tests/support/fake_process_runner.h"

namespace vantrel::testing {

// 2026-03-15T14:05:09.123456Z
inline constexpr int64_t kTestNowUs = 1773583509LL * 1000000 + 123456;

struct TestRun {
  explicit TestRun(std::optional<int64_t> now_us = kTestNowUs) : ctx(console, settings, runner, Clock{now_us}) {}

  std::ostringstream out, err;
  Console console{out, err};
  Settings settings;
  FakeProcessRunner runner;
  AnalysisContext ctx;

  // Console output so far, and the buffers emptied.
  std::string take_out() {
    std::string s = out.str();
    out.str("");
    return s;
  }
};

}  // namespace vantrel::testing

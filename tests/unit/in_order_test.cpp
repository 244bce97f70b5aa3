#include "app/core/in_order.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// Every item's outcome reaches use once, in order, on the calling thread,
// for list lengths on both sides of the helper threshold and of the run
// length, and for windows down to one run. Work done on another thread is
// done with CTRL+C blocked there, so that the signal reaches the caller.
TEST(InOrder, HandsEveryOutcomeOverInOrderOnTheCallingThread) {
  struct Case {
    size_t n, window;
  };
  for (Case c : {Case{0, 4}, Case{1, 4}, Case{15, 4}, Case{16, 4}, Case{100, 1}, Case{1000, 4}, Case{1001, 2},
                 Case{5000, 4}}) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " window=" + std::to_string(c.window));
    const auto caller = std::this_thread::get_id();
    std::vector<size_t> seen;
    std::atomic<bool> takes_sigint_elsewhere{false};
    for_each_in_order<size_t>(
        c.n,
        [&](size_t i) {
          sigset_t mask;
          pthread_sigmask(SIG_BLOCK, nullptr, &mask);
          if (std::this_thread::get_id() != caller && !sigismember(&mask, SIGINT)) takes_sigint_elsewhere = true;
          return i * 3;
        },
        [&](size_t i, Outcome<size_t>&& outcome) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          EXPECT_EQ(outcome.take(), i * 3);
          seen.push_back(i);
        },
        c.window);
    EXPECT_FALSE(takes_sigint_elsewhere);
    ASSERT_EQ(seen.size(), c.n);
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i);
  }
}

// What work throws for one item comes back at that item only; the items
// after it go on.
TEST(InOrder, WorkFailuresComeBackAtTheirItem) {
  std::vector<std::string> got;
  for_each_in_order<std::string>(
      200,
      [](size_t i) -> std::string {
        if (i % 50 == 7) throw std::runtime_error("bad " + std::to_string(i));
        return "ok";
      },
      [&](size_t, Outcome<std::string>&& outcome) {
        try {
          got.push_back(outcome.take());
        } catch (const std::runtime_error& e) {
          got.push_back(e.what());
        }
      });
  ASSERT_EQ(got.size(), 200u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], i % 50 == 7 ? "bad " + std::to_string(i) : "ok") << i;
}

// A throw from use (CTRL+C, say) leaves at once, with the helper stopped
// and joined: no item is used after it and the work stops short of the end.
TEST(InOrder, ThrowFromUseStopsTheHelper) {
  std::atomic<size_t> computed{0};
  size_t used = 0;
  EXPECT_THROW(for_each_in_order<int>(
                   100000,
                   [&](size_t) {
                     ++computed;
                     return 1;
                   },
                   [&](size_t i, Outcome<int>&&) {
                     ++used;
                     if (i == 40) throw std::runtime_error("interrupted");
                   }),
               std::runtime_error);
  EXPECT_EQ(used, 41u);
  EXPECT_LT(computed.load(), 100000u);
}

}  // namespace
}  // namespace vantrel

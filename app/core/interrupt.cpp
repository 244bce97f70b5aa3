#include "app/core/interrupt.h"

#include <atomic>
#include <csignal>

namespace vantrel {

namespace {
// Set by the signal handler and read by any thread: a lock-free atomic is
// safe for both.
std::atomic<int> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free);
extern "C" void on_sigint(int) { g_pending.store(1, std::memory_order_relaxed); }
}  // namespace

void install_sigint_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking waits return with EINTR
  sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_pending() { return g_pending.load(std::memory_order_relaxed) != 0; }

void check_interrupted() {
  if (g_pending.load(std::memory_order_relaxed)) throw Interrupted{};
}

void set_interrupt_pending(bool pending) { g_pending.store(pending ? 1 : 0, std::memory_order_relaxed); }

}  // namespace vantrel

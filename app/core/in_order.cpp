#include "app/core/in_order.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>

namespace vantrel::in_order_detail {

// A short list costs less on one thread than the hand-overs would.
bool worth_a_helper(size_t n) {
  constexpr size_t kMinItems = 16;
  return n >= kMinItems && std::thread::hardware_concurrency() > 1;
}

// The new thread inherits the signal mask in force when it starts: every
// signal is blocked around its creation only.
std::optional<std::thread> start_helper(std::function<void()> body) {
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::optional<std::thread> t;
  try {
    t.emplace(std::move(body));
  } catch (const std::system_error&) {
    t.reset();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return t;
}

}  // namespace vantrel::in_order_detail

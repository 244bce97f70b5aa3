#include "app/core/interrupt.h"

#include <csignal>

namespace vantrel {

namespace {
volatile std::sig_atomic_t g_pending = 0;
extern "C" void on_sigint(int) { g_pending = 1; }
}  // namespace

void install_sigint_handler() {
  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: blocking waits return with EINTR
  sigaction(SIGINT, &sa, nullptr);
}

bool interrupt_pending() { return g_pending != 0; }

void check_interrupted() {
  if (g_pending) throw Interrupted{};
}

void set_interrupt_pending(bool pending) { g_pending = pending ? 1 : 0; }

}  // namespace vantrel

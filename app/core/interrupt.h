// CTRL+C handling: SIGINT sets a flag; the main flow turns it into an
// Interrupted exception at its next check point.
#pragma once

namespace vantrel {

struct Interrupted {};

void install_sigint_handler();
bool interrupt_pending();
// Throws Interrupted when SIGINT arrived since the handler was installed.
void check_interrupted();
// Tests: simulate or clear a pending interrupt.
void set_interrupt_pending(bool pending);

}  // namespace vantrel

#include "app/core/in_order.h"

namespace vantrel::in_order_detail {

// A short list costs less on one thread than the hand-overs would.
bool worth_a_helper(size_t n) {
  constexpr size_t kMinItems = 16;
  return n >= kMinItems && std::thread::hardware_concurrency() > 1;
}

}  // namespace vantrel::in_order_detail

#include "app/core/run_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace vantrel {

void prepare_run_heap(size_t reserve) {
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the largest value glibc takes
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(reserve * 2));
  mallopt(M_TOP_PAD, static_cast<int>(reserve));
  // An allocation larger than the free space of the start-up heap makes it
  // grow by the whole reserve; freed, it stays in the heap as free space.
  void* probe = std::malloc(1 << 20);
  if (!probe) return;
  const auto start = (reinterpret_cast<uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  std::free(probe);
  // Only when the probe came from the heap that sbrk grew.
  if (start < end && end - start <= reserve * 2)
    madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace vantrel

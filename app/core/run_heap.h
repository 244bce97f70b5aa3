// Heap set-up for one run of the program.
#pragma once

#include <cstddef>

namespace vantrel {

// Grows the heap once by `reserve` bytes, keeps freed memory for reuse
// instead of returning it to the kernel, and asks for transparent huge pages
// on that region: a run's memory only grows, and a large bundle otherwise
// spends a good part of its time faulting in fresh 4 KB pages. Untouched
// pages cost nothing. Every step is advice: failures are ignored.
void prepare_run_heap(size_t reserve);

}  // namespace vantrel

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "app/core/run_heap.h"

namespace vantrel {
namespace {

bool huge_pages_possible() {
  std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  std::getline(f, modes);
  return !modes.empty() && modes.find("[never]") == std::string::npos;
}

// VmFlags of the process's heap mappings, one line each.
std::string heap_flags() {
  std::ifstream f("/proc/self/smaps");
  std::string line, flags;
  bool in_heap = false;
  while (std::getline(f, line)) {
    const bool header = !line.empty() && line.find(':') > line.find('-') && line.find(" r") != std::string::npos &&
                        line.find("VmFlags") == std::string::npos;
    if (header) in_heap = line.find("[heap]") != std::string::npos;
    if (in_heap && line.rfind("VmFlags:", 0) == 0) flags += line + "\n";
  }
  return flags;
}

// A sanitizer with an allocator of its own (address, thread), as GCC and
// clang each tell it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VANTREL_OWN_ALLOCATOR 1
#endif
#endif

TEST(RunHeap, HeapGrowsOnceWithHugePagesAdvisedAndStaysUsable) {
#if defined(VANTREL_OWN_ALLOCATOR)
  GTEST_SKIP() << "the sanitizer's allocator has no heap of its own to advise";
#endif
  if (!huge_pages_possible()) GTEST_SKIP() << "transparent huge pages are off on this machine";
  prepare_run_heap(size_t{16} << 20);
  EXPECT_NE(heap_flags().find(" hg"), std::string::npos) << heap_flags();
  // Memory from the prepared heap works like any other.
  const size_t n = size_t{6} << 20;
  auto* block = static_cast<unsigned char*>(std::malloc(n));
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xA5, n);
  EXPECT_EQ(block[n - 1], 0xA5);
  std::free(block);
}

}  // namespace
}  // namespace vantrel

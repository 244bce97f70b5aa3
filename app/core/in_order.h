// Work on the items of a list shared by this thread and one helper thread,
// the results handed over one by one in the list's order on this thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {

// The result of one item: its value, or what computing it threw.
template <class T>
class Outcome {
 public:
  Outcome() = default;
  explicit Outcome(T value) : value_(std::move(value)) {}
  explicit Outcome(std::exception_ptr error) : error_(std::move(error)) {}
  // The value, or what computing it threw, thrown again here.
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
};

namespace in_order_detail {

template <class T, class Work>
Outcome<T> compute(Work& work, size_t i) {
  try {
    return Outcome<T>(work(i));
  } catch (...) {
    return Outcome<T>(std::current_exception());
  }
}

// Whether a second thread is worth starting for n items.
bool worth_a_helper(size_t n);

// Starts body on a thread that takes no signals (CTRL+C stays with the
// thread that checks for it); nullopt when no thread can be started.
std::optional<std::thread> start_helper(std::function<void()> body);

}  // namespace in_order_detail

// Calls use(i, Outcome<T>&&) for i = 0 .. n-1 in that order on this thread,
// where the outcome is work(i) (T or what it threw). The work is shared with
// a helper thread when the machine has a second core and the list is long
// enough: the threads take runs of consecutive items, so that they meet
// once per run rather than once per item, and at most `window` runs wait
// ahead of use. `work` must be safe to run on two threads at once and must
// not depend on what `use` did; `use` may throw, which stops the helper and
// leaves here.
template <class T, class Work, class Use>
void for_each_in_order(size_t n, Work&& work, Use&& use, size_t window = 4) {
  if (!in_order_detail::worth_a_helper(n)) {
    for (size_t i = 0; i < n; ++i) use(i, in_order_detail::compute<T>(work, i));
    return;
  }
  const size_t run_length = std::clamp<size_t>(n / 64, 1, 16);
  const size_t runs = (n + run_length - 1) / run_length;
  window = std::max<size_t>(1, std::min(window, runs));
  struct Slot {
    std::vector<Outcome<T>> outcomes;
    bool ready = false;
  };
  std::vector<Slot> slots(window);
  std::mutex mu;
  std::condition_variable changed;
  size_t claimed = 0, used = 0;  // runs
  bool stop = false;

  // Claims the next run when its slot is free; runs with the lock held.
  auto claim = [&]() -> std::optional<size_t> {
    if (stop || claimed >= runs || claimed >= used + window) return std::nullopt;
    return claimed++;
  };
  // Computes run k outside the lock and files its outcomes.
  auto compute_run = [&](std::unique_lock<std::mutex>& lock, size_t k) {
    lock.unlock();
    std::vector<Outcome<T>> outcomes;
    const size_t first = k * run_length, last = std::min(n, first + run_length);
    outcomes.reserve(last - first);
    for (size_t i = first; i < last; ++i) outcomes.push_back(in_order_detail::compute<T>(work, i));
    lock.lock();
    slots[k % window] = Slot{std::move(outcomes), true};
    changed.notify_all();
  };

  // Without a helper, this thread claims every run itself below.
  std::optional<std::thread> helper = in_order_detail::start_helper([&] {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stop || claimed >= runs || claimed < used + window; });
      auto k = claim();
      if (!k) return;
      compute_run(lock, *k);
    }
  });
  struct Joiner {
    std::optional<std::thread>& t;
    std::mutex& mu;
    std::condition_variable& changed;
    bool& stop;
    ~Joiner() {
      if (!t) return;
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      changed.notify_all();
      t->join();
    }
  } joiner{helper, mu, changed, stop};

  for (size_t k = 0; k < runs; ++k) {
    std::unique_lock lock(mu);
    // While run k is not there, this thread works ahead too.
    while (!slots[k % window].ready) {
      if (auto j = claim()) compute_run(lock, *j);
      else changed.wait(lock);
    }
    std::vector<Outcome<T>> outcomes = std::move(slots[k % window].outcomes);
    slots[k % window] = Slot{};
    ++used;
    changed.notify_all();
    lock.unlock();
    for (size_t j = 0; j < outcomes.size(); ++j) use(k * run_length + j, std::move(outcomes[j]));
  }
}

}  // namespace vantrel

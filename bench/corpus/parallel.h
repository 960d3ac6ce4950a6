#pragma once
// The two-core machine the corpus is made on: tasks shared by two threads.
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kavrin::corpus {

inline constexpr int WORKERS = 2;

// Runs task(0 .. count-1) on WORKERS threads; the first failure is passed on
// once all have stopped. Callers make every task's output independent of the
// order, so the result does not depend on scheduling.
template <typename Task>
void in_parallel(std::size_t count, Task task) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex error_lock;
  const auto work = [&] {
    for (std::size_t i = next++; i < count && !failed; i = next++) {
      try {
        task(i);
      } catch (...) {
        const std::lock_guard<std::mutex> hold(error_lock);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> workers;
  for (int w = 1; w < WORKERS; ++w) workers.emplace_back(work);
  work();
  for (auto& worker : workers) worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace kavrin::corpus

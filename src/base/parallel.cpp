#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace morlo {

namespace {
thread_local bool threadsMayFailToStart = false;
}  // namespace

ThreadsMayFailToStart::ThreadsMayFailToStart() : outer_(threadsMayFailToStart) { threadsMayFailToStart = true; }
ThreadsMayFailToStart::~ThreadsMayFailToStart() { threadsMayFailToStart = outer_; }
bool ThreadsMayFailToStart::Here() { return threadsMayFailToStart; }

Result<> ParallelFor(size_t n, const std::function<Result<>(size_t)>& fn) {
  // Below this, starting threads costs more than it saves.
  constexpr size_t kMinPerThread = 32;
  size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n / kMinPerThread});
  if (threads <= 1) {
    for (size_t i = 0; i < n; ++i)
      if (auto r = fn(i); !r) return r;
    return {};
  }

  std::atomic<size_t> next{0};
  std::atomic<size_t> firstFailure{n};
  std::mutex mu;
  std::optional<Error> failure;
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < n && i < firstFailure.load();) {
      auto r = fn(i);
      if (r) continue;
      std::lock_guard lock(mu);
      if (i < firstFailure.load()) {
        firstFailure = i;
        failure = r.error();
      }
    }
  };
  std::vector<std::jthread> pool;
  try {
    ThreadsMayFailToStart coping;
    for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  } catch (const std::exception&) {
    // No more threads to be had (a limit on threads or memory): the work
    // goes to those that started, this one at least.
  }
  work();
  pool.clear();  // joins
  if (failure) return Fail(std::move(*failure));
  return {};
}

}  // namespace morlo

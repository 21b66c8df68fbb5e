#pragma once
// Spreads independent pieces of CPU-bound work (reading thousands of
// documents) over the machine's cores.

#include <cstddef>
#include <functional>

#include "base/error.h"

namespace morlo {

// Runs fn(i) for every i in [0, n), on several threads when n is large.
// Stops early on failure and returns the error of the lowest failing index,
// as running them in order would have.
Result<> ParallelFor(size_t n, const std::function<Result<>(size_t)>& fn);

// While one lives on a thread, the threads it starts may fail to start: the
// code starting them copes. Anywhere else a thread that cannot start ends
// the shipped program with an error (src/platform/posix/wrapped.cpp), since the RPC
// library would wait for ever for it.
class ThreadsMayFailToStart {
 public:
  ThreadsMayFailToStart();
  ~ThreadsMayFailToStart();
  ThreadsMayFailToStart(const ThreadsMayFailToStart&) = delete;
  ThreadsMayFailToStart& operator=(const ThreadsMayFailToStart&) = delete;
  // Whether one lives on the calling thread.
  static bool Here();

 private:
  bool outer_;
};

}  // namespace morlo

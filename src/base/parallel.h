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

}  // namespace morlo

#pragma once
// The program under limits on its resources (ulimit): what runs out where
// the code that needed it cannot fail ends the program with an error on
// standard error and exit status 1, never a signal or a hang.

#include <string_view>

namespace morlo {

// Ends the process at once with "Error: <what>" and, when errnum is set, the
// system's text for it ("Error: cannot start a thread: resource temporarily
// unavailable"). Allocates nothing, so that it serves where memory ran out.
[[noreturn]] void EndExhausted(std::string_view what, int errnum = 0);

// Runs fn(arg) and returns its result. Where the stack limit (ulimit -s)
// is below the usual 8 MiB, it runs on a stack of that size mapped apart,
// and the process ends (std::exit with the result) still on it: the limit
// bounds the main thread's stack only, and nothing the program does is
// tried with less.
int RunOnUsualStack(int (*fn)(void*), void* arg);

}  // namespace morlo

#pragma once
// What the allocator does with memory the program frees.

namespace morlo {

// From now on, pages freed go back to the system at once rather than being
// kept for reuse. For a command that takes a large input apart while it
// builds its result from it: the two then never add up. Costs time where
// much is allocated and freed, so commands that do that keep the default.
void ReturnFreedPagesAtOnce();

}  // namespace morlo

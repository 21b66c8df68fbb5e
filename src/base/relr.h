#pragma once
// Packed relative relocations (ELF's DT_RELR): an address, then bitmaps for
// the 63 words after it, as long as they have anything to say. Read here for
// both tools/start-layout/defer_relocs.cpp, which splits a table, and InitLibraries, which
// applies one.

#include <cstdint>
#include <span>

namespace morlo::relr {

constexpr std::uint64_t kWord = 8;
constexpr std::uint64_t kBitmapWords = 63;

// Calls visit(address) for each link-time address the table relocates, in
// its order.
template <class Visit>
void ForEachAddress(std::span<const std::uint64_t> table, Visit&& visit) {
  std::uint64_t next = 0;
  for (std::uint64_t entry : table) {
    if ((entry & 1) == 0) {
      visit(entry);
      next = entry + kWord;
      continue;
    }
    for (std::uint64_t bits = entry >> 1, i = 0; bits != 0; bits >>= 1, ++i)
      if (bits & 1) visit(next + i * kWord);
    next += kBitmapWords * kWord;
  }
}

}  // namespace morlo::relr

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

// What tools/start-layout/defer_relocs.cpp writes into the executable's
// .morlo_deferred_relocs for InitLibraries, as link-time addresses and
// sizes: the table of the deferred relocations, the pages they relocate and
// the deferred initialisers. All zero when nothing was set aside.
struct SetAside {
  std::uint64_t relocs = 0, relocsSize = 0, relro = 0, relroSize = 0, inits = 0, initsSize = 0;
  std::uint64_t format = 0;  // of the table
};
constexpr std::uint64_t kFormatRelr = 0;  // packed (DT_RELR)
constexpr std::uint64_t kFormatRela = 1;  // Elf64_Rela entries, all relative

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

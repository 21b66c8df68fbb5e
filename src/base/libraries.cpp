#include "base/libraries.h"

#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>

#include "base/relr.h"

extern "C" {
// The program's first byte: its load address, as it is linked at 0.
extern const char __ehdr_start[] __attribute__((weak, visibility("hidden")));
// OpenSSL's probe of the processor's features, which its piece of .init
// runs where the link keeps it; running it again does nothing.
void OPENSSL_cpuid_setup(void);
}

// What the program's link set aside (relr::SetAside), written into the
// executable by tools/start-layout/defer_relocs. Linker-defined bounds would
// do, but a static-pie link without the layout cannot leave them undefined.
__attribute__((section(".morlo_deferred_relocs"), used)) static const morlo::relr::SetAside setAside{};

namespace morlo {
namespace {

using Initialiser = void (*)();
using relr::SetAside;

// Read through volatile: the compiler sees zeros, the tool writes others.
SetAside written() {
  const auto* w = reinterpret_cast<const volatile std::uint64_t*>(&setAside);
  return {w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
}

void applyDeferredRelocations(const SetAside& aside, std::uintptr_t base) {
  if (aside.relocsSize == 0) return;
  auto* begin = reinterpret_cast<char*>(base + aside.relro);
  // Start-up has made these pages read-only; they are again once relocated.
  if (mprotect(begin, aside.relroSize, PROT_READ | PROT_WRITE) != 0) {
    std::perror("morloctl: cannot prepare the libraries");
    _exit(70);
  }
  if (aside.format == relr::kFormatRela) {
    std::span table(reinterpret_cast<const Elf64_Rela*>(base + aside.relocs), aside.relocsSize / sizeof(Elf64_Rela));
    for (const Elf64_Rela& r : table) *reinterpret_cast<std::uintptr_t*>(base + r.r_offset) = base + r.r_addend;
  } else {
    std::span table(reinterpret_cast<const std::uint64_t*>(base + aside.relocs),
                    aside.relocsSize / sizeof(std::uint64_t));
    relr::ForEachAddress(table, [base](std::uint64_t address) {
      *reinterpret_cast<std::uintptr_t*>(base + address) += base;
    });
  }
  (void)mprotect(begin, aside.relroSize, PROT_READ);
}

}  // namespace

void InitLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    const SetAside aside = written();
    if (aside.initsSize == 0 || __ehdr_start == nullptr) return;
    const auto base = reinterpret_cast<std::uintptr_t>(__ehdr_start);
    applyDeferredRelocations(aside, base);
    OPENSSL_cpuid_setup();
    const auto* inits = reinterpret_cast<const Initialiser*>(base + aside.inits);
    for (std::size_t i = 0; i < aside.initsSize / sizeof(Initialiser); ++i) inits[i]();
  });
}

}  // namespace morlo

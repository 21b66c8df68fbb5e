#include "base/libraries.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <span>

#include "base/relr.h"

// Bounds of what the program's link set aside (cmake/start-layout.ld.in);
// weak, so that a program linked without it sees empty ranges.
extern "C" {
using Initialiser = void (*)();
extern const Initialiser __morlo_deferred_init_start[] __attribute__((weak, visibility("hidden")));
extern const Initialiser __morlo_deferred_init_end[] __attribute__((weak, visibility("hidden")));
extern char __morlo_deferred_relro_start[] __attribute__((weak, visibility("hidden")));
extern char __morlo_deferred_relro_end[] __attribute__((weak, visibility("hidden")));
// The program's first byte: its load address, as it is linked at 0.
extern const char __ehdr_start[] __attribute__((weak, visibility("hidden")));
// OpenSSL's probe of the processor's features, which its piece of .init
// runs where the link keeps it; running it again does nothing.
void OPENSSL_cpuid_setup(void);
}

// Where the relocations of the set-aside tables are: link-time address and
// size of a packed (DT_RELR) table. tools/defer-relocs writes them into the
// executable; zero when nothing was set aside.
__attribute__((section(".morlo_deferred_relocs"), used)) static const std::uint64_t deferredRelocs[2] = {0, 0};

namespace morlo {
namespace {

void applyDeferredRelocations() {
  // Read through volatile: the compiler sees zeros, the tool writes others.
  const auto* written = static_cast<const volatile std::uint64_t*>(deferredRelocs);
  const std::uint64_t tableAddress = written[0], tableSize = written[1];
  if (tableSize == 0 || __ehdr_start == nullptr) return;
  const auto base = reinterpret_cast<std::uintptr_t>(__ehdr_start);
  auto* begin = __morlo_deferred_relro_start;
  const auto length = static_cast<std::size_t>(__morlo_deferred_relro_end - begin);
  // Start-up has made these pages read-only; they are again once relocated.
  if (mprotect(begin, length, PROT_READ | PROT_WRITE) != 0) {
    std::perror("morloctl: cannot prepare the libraries");
    _exit(70);
  }
  std::span table(reinterpret_cast<const std::uint64_t*>(base + tableAddress), tableSize / sizeof(std::uint64_t));
  relr::ForEachAddress(table, [base](std::uint64_t address) {
    *reinterpret_cast<std::uintptr_t*>(base + address) += base;
  });
  (void)mprotect(begin, length, PROT_READ);
}

}  // namespace

void InitLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    applyDeferredRelocations();
    OPENSSL_cpuid_setup();
    for (const Initialiser* f = __morlo_deferred_init_start; f != __morlo_deferred_init_end; ++f) (*f)();
  });
}

}  // namespace morlo

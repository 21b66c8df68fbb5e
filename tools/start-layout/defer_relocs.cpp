// defer-relocs: moves the relative relocations of one section of a static
// position-independent executable out of those that start-up applies.
//
// The RPC and TLS libraries bring some 120 pages of tables of pointers
// (.morlo_deferred_relro, cmake/start-layout.ld.in). Start-up would write
// each of those pages to relocate it, and commands that never use the
// libraries would pay for all of them. This tool splits the packed
// relocations (DT_RELR) in two: those outside the section stay where
// start-up finds them; those inside follow them in the same table, and the
// section
// .morlo_deferred_relocs is told where they are. InitLibraries
// (src/base/libraries.cpp) applies them before the first use, and finds the
// deferred initialisers through the same section.
//
// Usage: defer-relocs EXECUTABLE   (rewritten in place; run once per link)

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/relr.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "defer-relocs: %s\n", message.c_str());
  std::exit(1);
}

using morlo::relr::kBitmapWords;
using morlo::relr::kWord;

// The link-time addresses the packed table relocates, in its order.
std::vector<std::uint64_t> decode(std::span<const std::uint64_t> table) {
  std::vector<std::uint64_t> addresses;
  morlo::relr::ForEachAddress(table, [&](std::uint64_t a) { addresses.push_back(a); });
  return addresses;
}

// The packed form of ascending, word-aligned addresses.
std::vector<std::uint64_t> encode(const std::vector<std::uint64_t>& addresses) {
  std::vector<std::uint64_t> table;
  for (std::size_t i = 0; i < addresses.size();) {
    table.push_back(addresses[i]);
    std::uint64_t base = addresses[i] + kWord;
    ++i;
    for (;;) {
      std::uint64_t bitmap = 0;
      while (i < addresses.size() && addresses[i] - base < kBitmapWords * kWord) {
        bitmap |= std::uint64_t{1} << ((addresses[i] - base) / kWord + 1);
        ++i;
      }
      if (bitmap == 0) break;
      table.push_back(bitmap | 1);
      base += kBitmapWords * kWord;
    }
  }
  return table;
}

struct Image {
  std::vector<char> bytes;

  template <class T>
  T& at(std::uint64_t offset) {
    if (offset + sizeof(T) > bytes.size()) fail("truncated file");
    return *reinterpret_cast<T*>(bytes.data() + offset);
  }
  Elf64_Ehdr& header() { return at<Elf64_Ehdr>(0); }
  Elf64_Shdr& section(std::size_t i) { return at<Elf64_Shdr>(header().e_shoff + i * sizeof(Elf64_Shdr)); }

  std::optional<std::size_t> findSection(std::string_view name) {
    const Elf64_Shdr& names = section(header().e_shstrndx);
    for (std::size_t i = 0; i < header().e_shnum; ++i) {
      const char* n = &at<char>(names.sh_offset + section(i).sh_name);
      if (name == n) return i;
    }
    return std::nullopt;
  }
  Elf64_Shdr& needSection(std::string_view name) {
    auto i = findSection(name);
    if (!i) fail("no section " + std::string(name));
    return section(*i);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) fail("usage: defer-relocs EXECUTABLE");
  const std::string path = argv[1];
  Image image;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read " + path);
    image.bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const Elf64_Ehdr& h = image.header();
  if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 || h.e_type != ET_DYN)
    fail(path + " is not a 64-bit position-independent executable");

  // The relocations of this section are deferred.
  const Elf64_Shdr& relro = image.needSection(".morlo_deferred_relro");
  auto deferredAddress = [&](std::uint64_t a) { return a >= relro.sh_addr && a < relro.sh_addr + relro.sh_size; };
  const Elf64_Shdr& info = image.needSection(".morlo_deferred_relocs");
  const Elf64_Shdr& table = image.needSection(".relr.dyn");
  const Elf64_Shdr& spare = image.needSection(".morlo_relr_spare");
  if (spare.sh_offset != table.sh_offset + table.sh_size || spare.sh_addr != table.sh_addr + table.sh_size)
    fail("the spare room does not follow the relocation table");
  if (info.sh_size != 6 * sizeof(std::uint64_t)) fail("unexpected size of .morlo_deferred_relocs");
  const Elf64_Shdr& inits = image.needSection(".morlo_deferred_init");
  if (inits.sh_size == 0) fail("no initialiser was set aside");

  if (image.at<std::uint64_t>(info.sh_offset + 8 * 5) != 0) fail(path + " was already rewritten");

  // The dynamic section's DT_RELRSZ is what start-up reads.
  Elf64_Dyn* relrSize = nullptr;
  const Elf64_Shdr& dynamic = image.needSection(".dynamic");
  for (std::uint64_t off = dynamic.sh_offset; off + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
       off += sizeof(Elf64_Dyn)) {
    auto& d = image.at<Elf64_Dyn>(off);
    if (d.d_tag == DT_RELRSZ) relrSize = &d;
    if (d.d_tag == DT_RELR && d.d_un.d_ptr != table.sh_addr) fail("DT_RELR is not .relr.dyn");
  }
  if (!relrSize || relrSize->d_un.d_val != table.sh_size) fail("no DT_RELRSZ of .relr.dyn's size");

  auto* words = &image.at<std::uint64_t>(table.sh_offset);
  std::vector<std::uint64_t> kept, deferred;
  for (std::uint64_t a : decode({words, table.sh_size / 8}))
    (deferredAddress(a) ? deferred : kept).push_back(a);
  std::vector<std::uint64_t> keptTable = encode(kept), deferredTable = encode(deferred);
  if (decode(keptTable) != kept || decode(deferredTable) != deferred) fail("the split tables do not decode back");
  const std::uint64_t room = (table.sh_size + spare.sh_size) / 8;
  if (keptTable.size() + deferredTable.size() > room) fail("no room for the split table: enlarge .morlo_relr_spare");

  std::memset(words, 0, room * 8);
  std::memcpy(words, keptTable.data(), keptTable.size() * 8);
  std::memcpy(words + keptTable.size(), deferredTable.data(), deferredTable.size() * 8);
  relrSize->d_un.d_val = keptTable.size() * 8;
  // What InitLibraries (src/base/libraries.cpp) reads, in its order.
  const std::uint64_t setAside[6] = {table.sh_addr + keptTable.size() * 8,
                                     deferredTable.size() * 8,
                                     relro.sh_addr,
                                     relro.sh_size,
                                     inits.sh_addr,
                                     inits.sh_size};
  std::memcpy(&image.at<std::uint64_t[6]>(info.sh_offset), setAside, sizeof setAside);

  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(image.bytes.data(), static_cast<std::streamsize>(image.bytes.size()));
  if (!out.flush()) fail("cannot write " + path);
  std::printf("defer-relocs: %zu of %zu relocations deferred\n", deferred.size(), kept.size() + deferred.size());
  return 0;
}

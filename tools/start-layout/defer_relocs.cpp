// defer-relocs: moves the relative relocations of one section of a static
// position-independent executable out of those that start-up applies.
//
// The RPC and TLS libraries bring some 120 pages of tables of pointers
// (.morlo_deferred_relro, cmake/start-layout.ld.in). Start-up would write
// each of those pages to relocate it, and commands that never use the
// libraries would pay for all of them. This tool splits the packed
// relocations (DT_RELR) in two: those outside the section stay where
// start-up finds them; those inside follow them in the same table, and the
// section .morlo_deferred_relocs is told where they are. InitLibraries
// (src/base/libraries.cpp) applies them before the first use, and finds the
// deferred initialisers through the same section.
//
// Where the linker packs no relocations (GNU ld 2.40 packs them for x86-64
// only), the relative ones are entries of .rela.dyn: those of the section
// move to the table's end, past the size start-up reads.
//
// Usage: defer-relocs EXECUTABLE   (rewritten in place; run once per link)

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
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
using morlo::relr::kFormatRela;
using morlo::relr::kFormatRelr;
using morlo::relr::kWord;
using morlo::relr::SetAside;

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
  if (info.sh_size != 7 * sizeof(std::uint64_t)) fail("unexpected size of .morlo_deferred_relocs");
  const Elf64_Shdr& inits = image.needSection(".morlo_deferred_init");
  if (inits.sh_size == 0) fail("no initialiser was set aside");
  if (image.at<std::uint64_t>(info.sh_offset + 8 * 5) != 0) fail(path + " was already rewritten");

  // The dynamic section's sizes are what start-up reads.
  std::map<std::int64_t, Elf64_Dyn*> tags;
  const Elf64_Shdr& dynamic = image.needSection(".dynamic");
  for (std::uint64_t off = dynamic.sh_offset; off + sizeof(Elf64_Dyn) <= dynamic.sh_offset + dynamic.sh_size;
       off += sizeof(Elf64_Dyn)) {
    auto& d = image.at<Elf64_Dyn>(off);
    if (d.d_tag == DT_NULL) break;
    tags[d.d_tag] = &d;
  }
  auto write = [&](const SetAside& aside) {
    std::memcpy(&image.at<SetAside>(info.sh_offset), &aside, sizeof aside);
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.write(image.bytes.data(), static_cast<std::streamsize>(image.bytes.size()));
    if (!out.flush()) fail("cannot write " + path);
  };
  const SetAside common{.relro = relro.sh_addr, .relroSize = relro.sh_size, .inits = inits.sh_addr,
                        .initsSize = inits.sh_size};

  if (!image.findSection(".relr.dyn")) {
    // Unpacked: R_*_RELATIVE entries, which the linker puts first (their
    // number is DT_RELACOUNT).
    std::uint32_t relative = h.e_machine == EM_AARCH64 ? R_AARCH64_RELATIVE
                             : h.e_machine == EM_X86_64 ? R_X86_64_RELATIVE
                                                        : 0;
    if (relative == 0) fail("no relative relocation type known for this processor");
    const Elf64_Shdr& table = image.needSection(".rela.dyn");
    if (!tags.contains(DT_RELA) || tags[DT_RELA]->d_un.d_ptr != table.sh_addr || !tags.contains(DT_RELASZ) ||
        tags[DT_RELASZ]->d_un.d_val != table.sh_size)
      fail("DT_RELA and DT_RELASZ are not .rela.dyn");
    std::span entries(&image.at<Elf64_Rela>(table.sh_offset), table.sh_size / sizeof(Elf64_Rela));
    std::vector<Elf64_Rela> kept, deferred;
    std::uint64_t leadingRelative = 0;
    for (const Elf64_Rela& r : entries) {
      bool isRelative = ELF64_R_TYPE(r.r_info) == relative;
      if (isRelative && leadingRelative == kept.size() + deferred.size()) ++leadingRelative;
      (isRelative && deferredAddress(r.r_offset) ? deferred : kept).push_back(r);
    }
    if (tags.contains(DT_RELACOUNT)) {
      if (tags[DT_RELACOUNT]->d_un.d_val != leadingRelative) fail("DT_RELACOUNT does not count the relative entries");
      tags[DT_RELACOUNT]->d_un.d_val -= deferred.size();
    }
    std::copy(kept.begin(), kept.end(), entries.begin());
    std::copy(deferred.begin(), deferred.end(), entries.begin() + static_cast<std::ptrdiff_t>(kept.size()));
    tags[DT_RELASZ]->d_un.d_val = kept.size() * sizeof(Elf64_Rela);
    SetAside aside = common;
    aside.relocs = table.sh_addr + kept.size() * sizeof(Elf64_Rela);
    aside.relocsSize = deferred.size() * sizeof(Elf64_Rela);
    aside.format = kFormatRela;
    write(aside);
    std::printf("defer-relocs: %zu of %zu relocations deferred\n", deferred.size(), entries.size());
    return 0;
  }

  const Elf64_Shdr& table = image.needSection(".relr.dyn");
  const Elf64_Shdr& spare = image.needSection(".morlo_relr_spare");
  if (spare.sh_offset != table.sh_offset + table.sh_size || spare.sh_addr != table.sh_addr + table.sh_size)
    fail("the spare room does not follow the relocation table");
  if (tags.contains(DT_RELR) && tags[DT_RELR]->d_un.d_ptr != table.sh_addr) fail("DT_RELR is not .relr.dyn");
  Elf64_Dyn* relrSize = tags.contains(DT_RELRSZ) ? tags[DT_RELRSZ] : nullptr;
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
  SetAside aside = common;
  aside.relocs = table.sh_addr + keptTable.size() * 8;
  aside.relocsSize = deferredTable.size() * 8;
  aside.format = kFormatRelr;
  write(aside);
  std::printf("defer-relocs: %zu of %zu relocations deferred\n", deferred.size(), kept.size() + deferred.size());
  return 0;
}

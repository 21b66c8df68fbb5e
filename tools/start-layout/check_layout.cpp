// check-layout: fails the build when the start-up layout
// (cmake/start-layout.ld.in) no longer does what it says, read from the
// link's map:
//
// - every library it names is an archive of the link, and every archive of
//   the link is named (a library renamed by a Debian update, or dropped from
//   a list, would otherwise silently leave the layout or be set up too
//   early);
// - the deferred libraries' initialisers are all set aside, none left for
//   start-up to run, and the set-aside section is not empty;
// - they are in the order a normal link runs them: by priority across all
//   the libraries, then in link order (the order of the archives on the
//   command line; within one archive the linker's own order is kept by the
//   script's one pattern per library).
//
// Usage: check-layout MAP DEFERRED EARLY
// where each list is ';'-separated library names (lib<name>.a, shell
// patterns allowed), as cmake/StartLayout.cmake lists them: set up on first
// use, and set up at start-up.

#include <fnmatch.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int failures = 0;

void fail(const std::string& message) {
  std::fprintf(stderr, "check-layout: %s\n", message.c_str());
  ++failures;
}

std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == sep) {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// "/usr/lib/x86_64-linux-gnu/libgrpc.a(channel.o)" -> "libgrpc.a"; "" for a
// file that is not an archive member.
std::string archiveOf(const std::string& file) {
  size_t paren = file.find('(');
  if (paren == std::string::npos || file.back() != ')') return "";
  std::string archive = file.substr(0, paren);
  size_t slash = archive.rfind('/');
  return slash == std::string::npos ? archive : archive.substr(slash + 1);
}

bool named(const std::string& archive, const std::vector<std::string>& libraries) {
  for (const auto& l : libraries)
    if (fnmatch(("lib" + l + ".a").c_str(), archive.c_str(), 0) == 0) return true;
  return false;
}

struct InputSection {
  std::string outputSection;
  std::string name;
  std::string file;
};

struct Map {
  std::vector<std::string> loaded;  // archive members the link took
  std::vector<std::string> inputs;  // files and archives as the command line gives them
  std::vector<InputSection> sections;
};

// "/usr/lib/x86_64-linux-gnu/libgrpc.a(channel.o)" -> "/usr/lib/x86_64-linux-gnu/libgrpc.a"
std::string archivePathOf(const std::string& file) { return file.substr(0, file.find('(')); }

Map read(std::istream& in) {
  Map map;
  enum { Preamble, Members, Other, Layout } part = Preamble;
  std::string output, pendingName, line;
  while (std::getline(in, line)) {
    if (line == "Archive member included to satisfy reference by file (symbol)") {
      part = Members;
      continue;
    }
    if (line == "Linker script and memory map") {
      part = Layout;
      continue;
    }
    if (part == Members) {
      if (line.starts_with("Discarded input sections") || line.starts_with("Memory Configuration") ||
          line.starts_with("Allocating common symbols")) {
        part = Other;
      } else if (!line.empty() && line[0] != ' ') {
        // "archive(member)", then what needed it here or on the next line.
        std::string member = words(line)[0];
        if (member.back() == ')' && member.find('(') != std::string::npos) map.loaded.push_back(member);
      }
      continue;
    }
    if (part != Layout || line.empty()) continue;
    auto w = words(line);
    if (w.size() == 2 && w[0] == "LOAD") {
      map.inputs.push_back(w[1]);
      continue;
    }
    if (line[0] != ' ') {
      // An output section, named first.
      output = w[0];
      pendingName.clear();
      continue;
    }
    if (line.size() > 1 && line[1] != ' ' && line[1] != '*' && w.size() == 1) {
      // A long input section name; its address, size and file follow.
      pendingName = w[0];
      continue;
    }
    if (line.size() > 1 && line[1] != ' ' && line[1] != '*' && w.size() >= 4) {
      map.sections.push_back({output, w[0], w[3]});
      pendingName.clear();
      continue;
    }
    if (!pendingName.empty() && w.size() >= 3 && w[0].starts_with("0x")) {
      map.sections.push_back({output, pendingName, w[2]});
      pendingName.clear();
      continue;
    }
    pendingName.clear();
  }
  return map;
}

bool isInitArray(const std::string& name) { return name == ".init_array" || name.starts_with(".init_array."); }

// Normal links run initialisers with a priority first, lowest first; the
// others after them.
unsigned long priorityOf(const std::string& name) {
  return name == ".init_array" ? 65536 : std::strtoul(name.c_str() + std::strlen(".init_array."), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: check-layout MAP DEFERRED EARLY\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "check-layout: cannot read %s\n", argv[1]);
    return 1;
  }
  const Map map = read(in);
  const auto deferred = split(argv[2], ';'), early = split(argv[3], ';');
  if (map.loaded.empty()) fail(std::string(argv[1]) + " lists no archive member: not a link map?");

  std::map<std::string, size_t> linkIndex;  // first place on the command line
  for (size_t i = 0; i < map.inputs.size(); ++i) linkIndex.emplace(map.inputs[i], i);

  for (const auto* list : {&deferred, &early})
    for (const auto& library : *list) {
      bool found = false;
      for (const auto& member : map.loaded) found = found || named(archiveOf(member), {library});
      if (!found)
        fail("no archive of the link matches lib" + library +
             ".a: the start-up layout's lists in cmake/StartLayout.cmake are out of date");
    }
  std::set<std::string> unnamed;
  for (const auto& member : map.loaded)
    if (std::string a = archiveOf(member); !named(a, deferred) && !named(a, early)) unnamed.insert(a);
  for (const auto& a : unnamed)
    fail(a + " is linked but the start-up layout's lists in cmake/StartLayout.cmake do not name it");

  const std::string aside = ".morlo_deferred_init";
  std::optional<std::pair<unsigned long, size_t>> previous;
  std::string previousText;
  int setAside = 0;
  for (const auto& s : map.sections) {
    if (!isInitArray(s.name) || !named(archiveOf(s.file), deferred)) continue;
    if (s.outputSection != aside) {
      fail(s.name + " of " + s.file + " is in " + s.outputSection + ", not " + aside +
           ": start-up would run it (a priority the layout does not list?)");
      continue;
    }
    ++setAside;
    auto it = linkIndex.find(archivePathOf(s.file));
    std::pair key{priorityOf(s.name), it == linkIndex.end() ? map.inputs.size() : it->second};
    if (previous && key < *previous)
      fail(s.name + " of " + s.file + " runs after " + previousText + ", unlike in a normal link");
    previous = key;
    previousText = s.name + " of " + s.file;
  }
  if (setAside == 0) fail("no initialiser set aside in " + aside);
  if (failures) return 1;
  std::printf("check-layout: %d initialisers set aside in link order; %zu libraries found\n", setAside,
              deferred.size() + early.size());
  return 0;
}

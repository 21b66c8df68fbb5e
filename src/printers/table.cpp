// The table printer: elastic tab stops as the Kubernetes tools align them
// (each column as wide as its widest cell plus 3, at least 6; the last cell
// unpadded), and the NAME/AGE layout for plain documents.

#include <ctime>
#include <limits>

#include "base/strings.h"
#include "base/utf8.h"
#include "platform/time.h"
#include "printers/printers.h"

namespace morlo::printers {
namespace {

// A cell as shown: cut at the first line feed, and control characters made
// visible so that they can neither move the cursor nor break the columns.
std::string displayCell(std::string_view cell) { return EscapeLine(cell); }

// Two passes: the first fixes every column's width over all lines, the second writes. A width is
// at least the cell's own length plus 3, so the padding count can't go below zero. Lengths are in
// runes, not bytes, so multi-byte text still lines up.
void writeAligned(const std::vector<std::vector<std::string>>& lines, std::string& out) {
  size_t columns = 0;
  for (const auto& line : lines) columns = std::max(columns, line.size());
  // The starting value is the minimum width: a column whose widest cell is "ab" needs 2 + 3 = 5
  // and still gets 6.
  std::vector<size_t> width(columns, 6);
  for (const auto& line : lines)
    for (size_t c = 0; c + 1 < line.size(); ++c) width[c] = std::max(width[c], RuneCount(line[c]) + 3);
  for (const auto& line : lines) {
    for (size_t c = 0; c < line.size(); ++c) {
      out += line[c];
      if (c + 1 < line.size()) out.append(width[c] - RuneCount(line[c]), ' ');
    }
    out += '\n';
  }
}

std::string upper(std::string s) {
  for (char& ch : s)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return s;
}

// The time from `created` (seconds since 1970) to now, as Go's time.Since
// gives it: held in nanoseconds, it stops at the 292 years either way that
// 64 bits of them hold, where the clock's own arithmetic would overflow.
std::chrono::seconds since(int64_t created, std::chrono::system_clock::time_point now) {
  constexpr int64_t kGiga = 1000000000;
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / kGiga;
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const int64_t seconds = ns / kGiga - created;  // both far inside the range
  if (seconds >= kMaxSeconds) return std::chrono::seconds(kMaxSeconds);
  if (seconds <= -kMaxSeconds) return std::chrono::seconds(-kMaxSeconds);
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::nanoseconds(seconds * kGiga + ns % kGiga));
}

std::vector<std::string> nameAndAge(const Item& item, const Environment::Clock& now) {
  std::string age = "<unknown>";
  if (auto created = item.creationTimestamp.empty() ? std::nullopt : ParseUTCSeconds(item.creationTimestamp.c_str()))
    age = HumanDuration(since(*created, now()));
  return {displayCell(item.name), age};
}

}  // namespace

// Precision falls as the age grows: 119 gives "119s", 125 gives "2m5s", 600 gives "10m" and 11100
// gives "3h5m". The tests run from small to large and each relies on the ones before it.
std::string HumanDuration(std::chrono::seconds elapsed) {
  long long seconds = elapsed.count();
  // One second in the future is tolerated as clock skew and shown as "0s"; anything further ahead
  // is invalid.
  if (seconds < -1) return "<invalid>";
  if (seconds < 0) return "0s";
  if (seconds < 60 * 2) return std::to_string(seconds) + "s";
  long long minutes = seconds / 60;
  // A zero second part is dropped, so 120 seconds print as "2m", not "2m0s".
  auto pair = [](long long a, const char* ua, long long b, const char* ub) {
    return std::to_string(a) + ua + (b ? std::to_string(b) + ub : "");
  };
  if (minutes < 10) return pair(minutes, "m", seconds % 60, "s");
  if (minutes < 60 * 3) return std::to_string(minutes) + "m";
  long long hours = minutes / 60;
  if (hours < 8) return pair(hours, "h", minutes % 60, "m");
  if (hours < 48) return std::to_string(hours) + "h";
  if (hours < 24 * 8) return pair(hours / 24, "d", hours % 24, "h");
  if (hours < 24 * 365 * 2) return std::to_string(hours / 24) + "d";
  // Years are counted as 365 days, with no leap days: 800 days print as "2y70d".
  if (hours < 24 * 365 * 8) return pair(hours / 24 / 365, "y", (hours / 24) % 365, "d");
  return std::to_string(hours / 24 / 365) + "y";
}

ResourcePrinter NewTablePrinter(Environment::Clock now) {
  return [now = std::move(now)](const Object& object, std::ostream& out) -> Result<> {
    std::vector<std::vector<std::string>> lines;
    if (const auto* table = std::get_if<Table>(&object)) {
      // A table without rows prints nothing, not even its header, whereas an empty ItemList still
      // prints the NAME and AGE line.
      if (table->rows.empty()) return {};
      std::vector<std::string> header;
      for (const auto& column : table->columns) header.push_back(upper(column.name));
      lines.push_back(std::move(header));
      for (const auto& row : table->rows) {
        std::vector<std::string> cells;
        for (const auto& cell : row) cells.push_back(displayCell(cell));
        lines.push_back(std::move(cells));
      }
    } else {
      lines.push_back({"NAME", "AGE"});
      if (const auto* item = std::get_if<Item>(&object)) {
        lines.push_back(nameAndAge(*item, now));
      } else {
        // Only the rendering lambda runs in parallel. Rows are appended by the consuming lambda,
        // which RenderInOrder calls from its own loop after a batch is done, so `lines` needs no
        // lock.
        auto r = RenderInOrder<std::vector<std::string>>(
            std::get<ItemList>(object), [&](const Item& item) -> Result<std::vector<std::string>> { return nameAndAge(item, now); },
            [&](std::vector<std::string>& row) { lines.push_back(std::move(row)); });
        if (!r) return r;
      }
    }
    std::string text;
    writeAligned(lines, text);
    return WriteOut(out, text);
  };
}

}  // namespace morlo::printers

// The parts of files.h that are the same on every system.

#include "platform/files.h"

#include <cctype>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "platform/pending.h"

namespace morlo {

Error SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  // Paths come from flags, variables and configuration: shown, never replayed.
  std::string msg(op);
  msg += " ";
  msg += EscapeControls(path);
  msg += ": ";
  msg += text;
  return Error(std::move(msg)).WithCode(errnum);
}

std::string JoinPath(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (!out.empty() && pending::NeedsSeparatorAfter(out)) out += kPathSeparator;
    out += part;
  }
  return out;
}

TempFile::TempFile(TempFile&& other) noexcept
    : spec_(std::move(other.spec_)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::exchange(other.name_, {})),
      placed_(other.placed_) {}

void TempFile::Remove() {
  if (!placed_ && !name_.empty()) RemoveEntry(name_.c_str());
  name_.clear();
}

namespace pending {

bool IsPendingName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTempLetters || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string RandomLetters(uint64_t n) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string letters;
  for (size_t i = 0; i < kTempLetters; ++i, n /= sizeof kLetters - 1) letters += kLetters[n % (sizeof kLetters - 1)];
  return letters;
}

}  // namespace pending
}  // namespace morlo

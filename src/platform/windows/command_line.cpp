#include "platform/windows/command_line.h"

#include "base/strings.h"
#include "platform/windows/wide.h"

namespace morlo::windows {
namespace {

// One argument quoted as CommandLineToArgvW reads it: backslashes are
// literal unless they precede a quote, so those before a quote (and before
// the closing quote) are doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

Result<std::wstring> CommandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].find('\0') != std::string::npos) return Fail("invalid argument");
    if (i > 0) line += L' ';
    appendQuoted(line, Widen(args[i]));
  }
  return line;
}

Result<std::wstring> BatchCommandLine(const std::string& script, const std::vector<std::string>& args) {
  // Inside quotes cmd takes & | < > ^ literally; only % expands, and a
  // variable that cannot exist ("%cd:~,%" is the empty text) breaks it up.
  std::wstring inner;
  auto add = [&](const std::string& arg) -> Result<> {
    if (arg.find_first_of("\"\r\n") != std::string::npos || arg.find('\0') != std::string::npos)
      return Fail("the argument " + Quote(arg) + " cannot be passed to a batch file safely");
    if (!inner.empty()) inner += L' ';
    inner += L'"';
    for (wchar_t c : Widen(arg)) {
      if (c == L'%') {
        inner += L"%%cd:~,%";
      } else {
        inner += c;
      }
    }
    // A trailing backslash would escape the closing quote for the script's runtime.
    if (!arg.empty() && arg.back() == '\\') inner += L'\\';
    inner += L'"';
    return {};
  };
  if (auto r = add(script); !r) return Fail(r.error());
  for (const auto& a : args)
    if (auto r = add(a); !r) return Fail(r.error());
  wchar_t system[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  std::wstring cmd = n > 0 && n < MAX_PATH ? std::wstring(system, n) + L"\\cmd.exe" : L"cmd.exe";
  return L"\"" + cmd + L"\" /d /s /c \"" + inner + L"\"";
}

bool IsBatchFile(const std::string& program) {
  std::string lower = ToLower(program);
  return lower.ends_with(".cmd") || lower.ends_with(".bat");
}

std::string SystemMessage(unsigned long error) {
  wchar_t* text = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (n == 0 || !text) return "error " + std::to_string(error);
  std::string out = Narrow(std::wstring_view(text, n));
  ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) out.pop_back();
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace morlo::windows

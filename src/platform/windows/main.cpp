// The program's start on Windows: arguments from the wide command line,
// the console set for UTF-8 and the progress line, sockets ready.

#include <fcntl.h>
#include <io.h>
#include <winsock2.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "client/root.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/windows/wide.h"

namespace {

// Output is the same bytes as on other systems (no CR added before each
// line feed), in UTF-8; a console shows it so and acts on the escape
// sequences of the progress line.
void prepareConsole() {
  for (FILE* stream : {stdin, stdout, stderr}) ::_setmode(::_fileno(stream), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = ::GetStdHandle(which);
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  prepareConsole();
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  // The build an update replaced could not be removed while it ran.
  if (auto exe = morlo::ExecutablePath()) morlo::RemoveStaleOwnFile(*exe + "_old");
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(morlo::windows::Narrow(wargv[i]));
  try {
    return morlo::client::Execute(morlo::cli::Args(args.begin(), args.end()), morlo::IOStreams::System());
  } catch (const std::exception& e) {
    std::cerr << "Error: " << morlo::EscapeControls(e.what()) << "\n";
  } catch (...) {
    std::cerr << "Error: unexpected failure\n";
  }
  return 1;
}

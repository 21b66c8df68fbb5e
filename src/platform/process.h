#pragma once
// The program's own process and those it starts: where it runs from, its
// signals, the browser opener and the user's editor.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace morlo {

// The operating system's name as builds are published under it ("linux").
extern const char* const kSystemName;

// The variable that names the user's home directory: HOME, or on Windows
// the user profile directory's USERPROFILE; and how an error names it.
extern const char* const kHomeVariable;
extern const char* const kHomeVariableShown;

// The process environment's value of name, in UTF-8; empty when unset.
std::string ProcessVariable(const std::string& name);

// Sets the process environment's variable, for libraries that read it
// themselves. Not for use while other threads may read the environment.
void SetProcessVariable(const std::string& name, const std::string& value);

// The path of the running executable, as the system tells it.
Result<std::string> ExecutablePath();

// Whether a running program's file may be removed. Where it may not, a
// replaced build is left under its old name for the next run to remove.
extern const bool kRunningExecutableRemovable;

// Whether the descriptor (0, 1 and 2 are the standard streams) is a terminal.
bool IsTerminal(int fd);

// Zero when `count` more descriptors can be opened now, else the error
// number that says they cannot (all of this process's, or the system's, are taken).
int DescriptorShortage(int count);

// While it lives, a reader that went away (`| head`) does not end the
// process: writes to it fail instead.
class PipeSignalIgnored {
 public:
  PipeSignalIgnored();
  ~PipeSignalIgnored();
  PipeSignalIgnored(const PipeSignalIgnored&) = delete;
  PipeSignalIgnored& operator=(const PipeSignalIgnored&) = delete;

 private:
  struct Previous;
  std::unique_ptr<Previous> previous_;
};

// The program and first arguments that open a URL in the user's browser.
extern const std::vector<std::string> kBrowserOpener;

// Starts program with args (args[0] its name) and the null device as its
// standard streams, and reaps it whenever it ends without making the caller
// wait. The error reads "fork/exec <program>: <reason>".
Result<> StartDetached(const std::string& program, std::vector<std::string> args);

// For as long as an edit file exists, between these two: SIGTERM and SIGHUP
// pass on to the editor's process group, remove the file and end the
// process; the keyboard's SIGINT and SIGQUIT are left to the editor. Signals
// the process was started ignoring stay ignored.
void BeginEditSignals();
void EndEditSignals();

// The edit file those signals remove; nullptr: none. The name must stay
// readable until replaced.
void SetEditFile(const char* path);

// Runs the editor program (shown as `name`) on file with the program's own
// standard streams and waits for it, in a process group of its own and in
// the terminal's foreground when this process was there. Its stops are this
// process's. An editor that did not exit with status 0 gives "exit status
// <n>" or "signal: <name>", as Go's process state prints them.
Result<> RunEditor(const std::string& program, const std::string& name, const std::string& file);

}  // namespace morlo

#pragma once
// The user's editor on a text: the text in a temporary file only the user
// can read, the editor run on it, the file read back. Knows nothing of what
// the text means.

#include <string>

#include "base/env.h"
#include "base/error.h"
#include "base/iostreams.h"

namespace morlo::client {

// What the environment says about the editor, as it says it.
struct EditorSettings {
  std::string editor;  // EDITOR: one program name, no arguments; empty: "editor"
  std::string tmpDir;  // TMPDIR; empty: DefaultTempDir() ("/tmp")
  std::string path;    // PATH, where the editor is looked up
  std::string pathExt = {};  // PATHEXT, where programs run by their extension

  static EditorSettings From(const Environment& env);
};

// One pass: the text written to a new file "morloctl-<random decimal>" in the
// temporary directory (created exclusively, owner-only), the editor run on it
// with the program's own terminal and waited for, and the file read back.
// What io's streams hold is flushed before the editor takes the terminal.
// The file, holding secrets in clear, is removed on every way out: while it
// exists SIGTERM and SIGHUP are passed on to the editor's process group (the
// editor and all it started, a wrapper's real editor too), which is waited
// for (killed after a short grace), and remove it before the process ends; the
// keyboard's SIGINT and SIGQUIT are left to the editor, which has the
// terminal's foreground while it runs.
Result<std::string> editText(const std::string& text, const EditorSettings& settings, IOStreams io);

}  // namespace morlo::client

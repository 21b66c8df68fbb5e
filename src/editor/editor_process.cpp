// The user's editor on a text in a temporary file: the file, the signals
// while it exists, and the editor's process.

#include "editor/editor_process.h"

#include <optional>

#include "base/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "base/strings.h"
#include "base/utf8.h"

namespace morlo::client {
namespace {

// Far above any real edit file; the editor might leave something endless there.
constexpr size_t kMaxEditBytes = 16 << 20;

// The signals of a pass, set for as long as its file exists.
class PassSignals {
 public:
  PassSignals() { BeginEditSignals(); }
  ~PassSignals() { EndEditSignals(); }
  PassSignals(const PassSignals&) = delete;
  PassSignals& operator=(const PassSignals&) = delete;
};

// The pass's file: "morloctl-" and a random number in the temporary
// directory, created exclusively and owner-only, removed when it goes.
class EditFile {
 public:
  EditFile() = default;
  EditFile(const EditFile&) = delete;
  EditFile& operator=(const EditFile&) = delete;
  ~EditFile() {
    // Removed while the handlers can still see its name.
    if (file_) file_->Remove();
    SetEditFile(nullptr);
  }

  Result<> Create(const std::string& dir, const std::string& text) {
    auto made = TempFile::Create(
        {.names = [dir](uint64_t n) { return dir + kPathSeparator + "morloctl-" + std::to_string(static_cast<uint32_t>(n)); }});
    if (!made) return Fail(made.error());
    // Not moved from here on: the signal handlers hold on to its name.
    file_.emplace(std::move(*made));
    SetEditFile(file_->Name().c_str());
    if (auto w = WriteAll(file_->Fd(), text, path()); !w) return w;
    if (auto synced = SyncFile(file_->Fd(), path()); !synced) return synced;
    return file_->Close();
  }

  const std::string& path() const { return file_->Name(); }

 private:
  std::optional<TempFile> file_;
};

}  // namespace

EditorSettings EditorSettings::From(const Environment& env) {
  return {env.Get("EDITOR"), env.Get("TMPDIR"), env.Get("PATH"), env.Get("PATHEXT")};
}

Result<std::string> editText(const std::string& text, const EditorSettings& settings, IOStreams io) {
  PassSignals signals;
  EditFile file;
  std::string dir = settings.tmpDir.empty() ? DefaultTempDir() : settings.tmpDir;
  if (auto r = file.Create(dir, text); !r) return Fail(r.error());

  std::string name = settings.editor.empty() ? "editor" : settings.editor;
  auto program = LookPath(name, settings.path, settings.pathExt);
  if (!program)
    return Fail("editor binary not found: " + program.error().What() +
                "\nPlease set EDITOR environment variable to your editor command");
  // What was printed so far belongs above the editor's screen.
  io.out.flush();
  io.err.flush();
  if (auto r = RunEditor(*program, name, file.path()); !r) return Fail(r.error());
  // The editor may have left a FIFO or a device there: never block on it.
  auto edited = ReadRegularFile(file.path(), kMaxEditBytes);
  if (!edited && IsDirectory(file.path()) && !RemoveDirectory(file.path())) {
    // A directory the editor put there may hold anything of the user's:
    // only an empty one is removed, any other is left where the user finds it.
    const Error& cause = edited.error();
    return Fail(Error(cause.What() + "\nthe editor left a directory there: " + EscapeControls(file.path()), cause));
  }
  return edited;
}

}  // namespace morlo::client

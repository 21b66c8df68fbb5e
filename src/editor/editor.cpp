// The editing pass and the re-edit loop, which edit and deploy use.

#include "editor/editor.h"

namespace morlo::client {

namespace pb = api::pb;

EditPass editString(const std::string& text, const EditorSettings& editor, IOStreams io) {
  auto edited = editText(text, editor, io);
  if (!edited) return {Fail(edited.error()), ""};
  return {readEditDocument(*edited), std::move(*edited)};
}

Result<pb::Deployment> edit(const pb::Deployment& d, IOStreams io, const EditorSettings& editor) {
  auto text = editDocument(d);
  if (!text) return Fail(text.error());
  EditPass pass = editString(*text, editor, io);
  while (!pass.deployment) {
    io.out << "Error editing deployment: " << pass.deployment.error().What() << "\n";
    if (pass.text.empty()) return Fail(pass.deployment.error());
    io.out << "Press enter to re-edit changes" << "\n";
    io.out.flush();
    // Any line will do. At the end of input nobody is there to fix the text
    // (a CI job, </dev/null): the loop would run the editor for ever. A line
    // no keyboard gives (</dev/zero) counts as that end.
    auto line = ReadLine(io.in);
    if (!line || !TypedLine(*line)) return Fail(pass.deployment.error());
    std::string last = std::move(pass.text);
    pass = editString(last, editor, io);
  }
  return pass.deployment;
}

}  // namespace morlo::client

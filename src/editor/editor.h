#pragma once
// The deployment editor: a deployment as a commented five-document YAML file
// (options, secrets, environment, ingresses, template patch) opened in the
// user's editor and read back, with a re-edit loop. Used by edit and deploy.

#include <string>
#include <string_view>

#include "api/client.h"
#include "base/error.h"
#include "base/iostreams.h"
#include "editor/editor_process.h"

namespace morlo::client {

// The edit document of d. Fails when d's app_patch is not a template.
Result<std::string> editDocument(const api::pb::Deployment& d);

// The edited text read back into a Deployment carrying app_namespace,
// app_name, update_strategy, env (secrets, then plain variables), ingress
// (http, grpc, grpcweb) and app_patch (canonical form). Error texts never
// quote the document, which holds secrets.
Result<api::pb::Deployment> readEditDocument(std::string_view text);

// One editing pass: the text edited in the user's editor (editText) and read
// back as a deployment. `text` is what was read back; empty when the pass
// failed before that.
struct EditPass {
  Result<api::pb::Deployment> deployment;
  std::string text;
};
EditPass editString(const std::string& text, const EditorSettings& editor, IOStreams io);

// Lets the user edit d until the text can be used; problems are reported on
// io.out and the user's last text is opened again after Enter.
Result<api::pb::Deployment> edit(const api::pb::Deployment& d, IOStreams io, const EditorSettings& editor);

}  // namespace morlo::client

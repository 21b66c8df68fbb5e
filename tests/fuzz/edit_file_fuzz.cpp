// The edit file: any text the user leaves gives a deployment or an error,
// never a crash; a deployment read is written as an edit file again and
// reads back the same.

#include <google/protobuf/util/message_differencer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "editor/editor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morlo::client;
  auto first = readEditDocument(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  auto text = editDocument(*first);
  if (!text) abort();
  auto second = readEditDocument(*text);
  if (!second || !google::protobuf::util::MessageDifferencer::Equals(*first, *second)) abort();
  return 0;
}

#pragma once
// Resource documents as the printers take them: one document, and the
// documents of a list reply read lazily.

#include <memory>

#include <google/protobuf/repeated_ptr_field.h>

#include "printers/printers.h"
#include "resources/documents.h"

namespace morlo::printers {

// The document as a printer item, with the kind and apiVersion given.
template <class Document>
Item printerItem(Document document, const resources::k8s::TypeMeta& typeMeta) {
  document.typeMeta = typeMeta;
  Item item{document.typeMeta.kind, document.typeMeta.apiVersion, document.metadata.name,
                      document.metadata.creationTimestamp.utc, {}};
  item.write = [document = std::make_shared<const Document>(std::move(document))](TreeSink& s) {
    record::Write(s, *document);
  };
  return item;
}

// The resource documents of messages, read lazily into Document when the
// printers ask for them. The list holds reply, which owns messages; each
// item is read once, and its message's text is freed once read, so the
// reply's text and what is made of it are not held in full at once.
template <class Document, class Reply, class Message>
ItemList documentItems(std::shared_ptr<Reply> reply, google::protobuf::RepeatedPtrField<Message>& messages,
                                 resources::k8s::TypeMeta typeMeta) {
  auto read = [reply, messages = &messages, typeMeta](size_t i) -> Result<Item> {
    std::string& text = *(*messages)[static_cast<int>(i)].mutable_resource();
    auto document = resources::ReadResource<Document>(text);
    std::string().swap(text);
    if (!document) return Fail(document.error());
    return printerItem(std::move(*document), typeMeta);
  };
  return ItemList{typeMeta.apiVersion, static_cast<size_t>(messages.size()), std::move(read)};
}

}  // namespace morlo::printers

// The JSON and YAML printers. A list is written item by item: each document
// is produced, turned into text and dropped before the next, so only the
// text is held until it is written.

#include "base/iostreams.h"
#include "record/json_text.h"
#include "printers/printers.h"
#include "yaml/emitter.h"
#include "yaml/yaml.h"

namespace morlo::printers {

Result<> WriteOut(std::ostream& out, const std::string& text) {
  if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
    return Fail(kWriteError);
  return {};
}

Item ItemOf(Json document) {
  auto text = [](const Json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Item item;
  if (document.is_object()) {
    item.kind = text(document, "kind");
    item.apiVersion = text(document, "apiVersion");
    if (auto meta = document.find("metadata"); meta != document.end() && meta->is_object()) {
      item.name = text(*meta, "name");
      item.creationTimestamp = text(*meta, "creationTimestamp");
    }
  }
  item.write = [document = std::make_shared<const Json>(std::move(document))](TreeSink& s) { WriteValue(s, *document); };
  return item;
}

namespace {

// Output gathered in pieces, so that a long list is never copied into one
// ever-growing buffer.
struct Text {
  std::vector<std::string> parts;
  Text& operator+=(std::string s) {
    parts.push_back(std::move(s));
    return *this;
  }
  Result<> WriteTo(std::ostream& out) const {
    for (const auto& part : parts)
      if (!out.write(part.data(), static_cast<std::streamsize>(part.size()))) return Fail(kWriteError);
    if (!out.flush()) return Fail(kWriteError);
    return {};
  }
};

// Documents without a type cannot be printed: kind and apiVersion name the schema.
Result<> checkTyped(const std::string& kind, const std::string& apiVersion) {
  if (kind.empty() && apiVersion.empty())
    return Fail("missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know the type");
  return {};
}

// Each item's text, in list order, handed to consume.
Result<> renderItems(const ItemList& list, const std::function<Result<std::string>(const Item&)>& render,
                     const std::function<void(std::string&)>& consume) {
  return RenderInOrder<std::string>(
      list,
      [&](const Item& item) -> Result<std::string> {
        if (auto r = checkTyped(item.kind, item.apiVersion); !r) return Fail(r.error());
        auto text = render(item);
        if (text) text->shrink_to_fit();  // held until the end: no room to spare
        return text;
      },
      consume);
}

constexpr jsontext::Options kIndented{.indent = 4};

// One document as JSON text, indented or compact.
Result<std::string> jsonText(const Item& item, const jsontext::Options& options) {
  std::string text;
  jsontext::Writer w(text, options);
  item.write(w);
  if (auto r = w.Status(); !r) return Fail(r.error());
  return text;
}

// Text is written to the stream in pieces of about this size.
constexpr size_t kChunk = 1 << 16;

}  // namespace

ResourcePrinter NewJSONPrinter() {
  return [](const Object& object, std::ostream& out) -> Result<> {
    Text text;
    if (const auto* item = std::get_if<Item>(&object)) {
      if (auto r = checkTyped(item->kind, item->apiVersion); !r) return r;
      auto document = jsonText(*item, kIndented);
      if (!document) return Fail(document.error());
      text += std::move(*document);
    } else if (const auto* list = std::get_if<ItemList>(&object)) {
      if (list->apiVersion.empty()) return checkTyped("", "");
      // Every item is written first, on all cores, as compact text; only
      // then is the list printed, each item laid out as it goes, piece by
      // piece, so the indented text is never held whole.
      std::vector<std::string> items;
      items.reserve(list->size);
      auto r = renderItems(
          *list, [](const Item& item) { return jsonText(item, {}); },
          [&](std::string& item) { items.push_back(std::move(item)); });
      if (!r) return r;
      std::string buffer;
      auto flush = [&]() -> Result<> {
        if (!out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()))) return Fail(kWriteError);
        buffer.clear();
        return {};
      };
      jsontext::Writer w(buffer, kIndented);
      w.BeginMap();
      w.Key("kind");
      w.Text("List");
      w.Key("apiVersion");
      w.Text(list->apiVersion);
      w.Key("metadata");
      w.BeginMap();
      w.EndMap();
      w.Key("items");
      if (items.empty()) {
        w.Null();
      } else {
        w.BeginSeq();
        for (auto& item : items) {
          w.Compact(item);
          std::string().swap(item);
          if (buffer.size() >= kChunk)
            if (auto f = flush(); !f) return f;
        }
        w.EndSeq();
      }
      w.EndMap();
      buffer += '\n';
      if (auto f = flush(); !f) return f;
      if (!out.flush()) return Fail(kWriteError);
      return {};
    } else {
      return Fail("a table cannot be printed as JSON");
    }
    text += "\n";
    return text.WriteTo(out);
  };
}

ResourcePrinter NewYAMLPrinter() {
  return [](const Object& object, std::ostream& out) -> Result<> {
    Text text;
    if (const auto* item = std::get_if<Item>(&object)) {
      if (auto r = checkTyped(item->kind, item->apiVersion); !r) return r;
      std::string document;
      {
        yaml::Emitter e(document);
        item->write(e);
      }
      text += std::move(document);
    } else if (const auto* list = std::get_if<ItemList>(&object)) {
      if (list->apiVersion.empty()) return checkTyped("", "");
      Json head = {{"kind", "List"}, {"apiVersion", list->apiVersion}, {"metadata", Json::object()}};
      if (list->size == 0) {
        head["items"] = nullptr;
        text += yaml::Write(head);
      } else {
        // Keys sort as apiVersion, items, kind, metadata: the list is three
        // documents' text, the items between. Each item is written as a
        // one-element sequence at column 0, which is exactly how it stands
        // under "items:".
        text += yaml::Write(Json{{"apiVersion", list->apiVersion}}) + "items:\n";
        auto r = renderItems(
            *list,
            [](const Item& item) -> Result<std::string> {
              std::string document;
              {
                yaml::Emitter e(document);
                e.BeginSeq();
                item.write(e);
                e.EndSeq();
              }
              return document;
            },
            [&](std::string& document) { text += std::move(document); });
        if (!r) return r;
        head.erase("apiVersion");
        text += yaml::Write(head);
      }
    } else {
      return Fail("a table cannot be printed as YAML");
    }
    return text.WriteTo(out);
  };
}

}  // namespace morlo::printers

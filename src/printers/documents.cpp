// The JSON and YAML printers. A list is written item by item: each document
// is produced, written and dropped before the next, so memory stays flat
// however long the list.

#include "base/json_text.h"
#include "printers/printers.h"
#include "yaml/yaml.h"

namespace morlo::printers {

Result<> WriteOut(std::ostream& out, const std::string& text) {
  if (!out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush())
    return Fail("error writing output");
  return {};
}

namespace {

// Documents without a type cannot be printed: kind and apiVersion name the schema.
Result<> checkTyped(const Json& document) {
  auto has = [&](const char* key) {
    auto it = document.find(key);
    return it != document.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
  };
  if (!has("kind") && !has("apiVersion"))
    return Fail("missing apiVersion or kind; try GetObjectKind().SetGroupVersionKind() if you know the type");
  return {};
}

Result<> forEachItem(const ItemList& list, const std::function<Result<>(const Json&)>& write) {
  for (size_t i = 0; i < list.size; ++i) {
    auto document = list.item(i);
    if (!document) return Fail(document.error());
    if (auto r = checkTyped(*document); !r) return r;
    if (auto r = write(*document); !r) return r;
  }
  return {};
}

Json listHead(const ItemList& list) {
  return Json{{"kind", "List"}, {"apiVersion", list.apiVersion}, {"metadata", Json::object()}};
}

}  // namespace

ResourcePrinter NewJSONPrinter() {
  return [](const Object& object, std::ostream& out) -> Result<> {
    const jsontext::Options indented{.indent = 4};
    std::string text;
    if (const auto* item = std::get_if<Item>(&object)) {
      if (auto r = checkTyped(item->document); !r) return r;
      if (auto r = jsontext::Append(text, item->document, indented); !r) return r;
    } else if (const auto* list = std::get_if<ItemList>(&object)) {
      if (list->apiVersion.empty()) return checkTyped(Json::object());
      Json head = listHead(*list);
      head["items"] = nullptr;
      if (auto r = jsontext::Append(text, head, indented); !r) return r;
      if (list->size > 0) {
        // Replace the null with the items, each indented two levels.
        text.resize(text.size() - std::string_view("null\n}").size());
        text += "[";
        bool first = true;
        auto r = forEachItem(*list, [&](const Json& document) -> Result<> {
          text += first ? "\n        " : ",\n        ";
          first = false;
          return jsontext::Append(text, document, indented, 2);
        });
        if (!r) return r;
        text += "\n    ]\n}";
      }
    } else {
      return Fail("a table cannot be printed as JSON");
    }
    text += '\n';
    return WriteOut(out, text);
  };
}

ResourcePrinter NewYAMLPrinter() {
  return [](const Object& object, std::ostream& out) -> Result<> {
    std::string text;
    if (const auto* item = std::get_if<Item>(&object)) {
      if (auto r = checkTyped(item->document); !r) return r;
      text = yaml::Write(item->document);
    } else if (const auto* list = std::get_if<ItemList>(&object)) {
      if (list->apiVersion.empty()) return checkTyped(Json::object());
      Json head = listHead(*list);
      if (list->size == 0) {
        head["items"] = nullptr;
        text = yaml::Write(head);
      } else {
        // Keys sort as apiVersion, items, kind, metadata. Each item is written
        // as a one-element sequence at column 0, which is exactly how it
        // stands under "items:".
        text = yaml::Write(Json{{"apiVersion", list->apiVersion}});
        text += "items:\n";
        auto r = forEachItem(*list, [&](const Json& document) -> Result<> {
          text += yaml::Write(Json::array({document}));
          return {};
        });
        if (!r) return r;
        text += yaml::Write(Json{{"kind", "List"}, {"metadata", Json::object()}});
      }
    } else {
      return Fail("a table cannot be printed as YAML");
    }
    return WriteOut(out, text);
  };
}

}  // namespace morlo::printers

// The JSON and YAML printers. A list is written item by item: each document
// is produced, turned into text and dropped before the next, so only the
// text is held until it is written.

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
      if (!out.write(part.data(), static_cast<std::streamsize>(part.size()))) return Fail("error writing output");
    if (!out.flush()) return Fail("error writing output");
    return {};
  }
};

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

// Each item's text, in list order, appended to out.
Result<> appendItems(const ItemList& list, Text& out,
                     const std::function<Result<>(const Json&, std::string&)>& write) {
  return RenderInOrder<std::string>(
      list,
      [&](const Json& document) -> Result<std::string> {
        if (auto r = checkTyped(document); !r) return Fail(r.error());
        std::string text;
        if (auto r = write(document, text); !r) return Fail(r.error());
        text.shrink_to_fit();  // held until the end: no room to spare
        return text;
      },
      [&](std::string& text) { out += std::move(text); });
}

Json listHead(const ItemList& list) {
  return Json{{"kind", "List"}, {"apiVersion", list.apiVersion}, {"metadata", Json::object()}};
}

}  // namespace

ResourcePrinter NewJSONPrinter() {
  return [](const Object& object, std::ostream& out) -> Result<> {
    const jsontext::Options indented{.indent = 4};
    Text text;
    std::string head;
    if (const auto* item = std::get_if<Item>(&object)) {
      if (auto r = checkTyped(item->document); !r) return r;
      if (auto r = jsontext::Append(head, item->document, indented); !r) return r;
      text += std::move(head);
    } else if (const auto* list = std::get_if<ItemList>(&object)) {
      if (list->apiVersion.empty()) return checkTyped(Json::object());
      Json members = listHead(*list);
      members["items"] = nullptr;
      if (auto r = jsontext::Append(head, members, indented); !r) return r;
      if (list->size > 0) {
        // The null gives way to the items, each indented two levels.
        head.resize(head.size() - std::string_view("null\n}").size());
        text += head + "[";
        auto r = appendItems(*list, text, [&](const Json& document, std::string& item) {
          item = ",\n        ";
          return jsontext::Append(item, document, indented, 2);
        });
        if (!r) return r;
        text.parts[1].erase(0, 1);  // no separator before the first item
        text += "\n    ]\n}";
      } else {
        text += std::move(head);
      }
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
      if (auto r = checkTyped(item->document); !r) return r;
      text += yaml::Write(item->document);
    } else if (const auto* list = std::get_if<ItemList>(&object)) {
      if (list->apiVersion.empty()) return checkTyped(Json::object());
      Json head = listHead(*list);
      if (list->size == 0) {
        head["items"] = nullptr;
        text += yaml::Write(head);
      } else {
        // Keys sort as apiVersion, items, kind, metadata. Each item is written
        // as a one-element sequence at column 0, which is exactly how it
        // stands under "items:".
        text += yaml::Write(Json{{"apiVersion", list->apiVersion}}) + "items:\n";
        auto r = appendItems(*list, text, [](const Json& document, std::string& item) -> Result<> {
          item = yaml::Write(Json::array({document}));
          return {};
        });
        if (!r) return r;
        text += yaml::Write(Json{{"kind", "List"}, {"metadata", Json::object()}});
      }
    } else {
      return Fail("a table cannot be printed as YAML");
    }
    return text.WriteTo(out);
  };
}

}  // namespace morlo::printers

#pragma once
// Printers of what get lists: aligned tables, JSON and YAML. A printer
// produces every document before it writes anything, so a failure
// part-way prints nothing at all.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.h"
#include "base/error.h"
#include "base/parallel.h"
#include "record/tree_sink.h"

namespace morlo::printers {

using Json = nlohmann::ordered_json;

struct Column {
  std::string name;
  std::string type;
};

// A table in the Kubernetes shape: typed columns and rows of text cells.
struct Table {
  std::vector<Column> columns;
  std::vector<std::vector<std::string>> rows;
};

// One resource document: what the printers read of it, and how it writes
// itself (as JSON text or YAML) through a TreeSink.
struct Item {
  std::string kind;
  std::string apiVersion;
  std::string name;               // metadata.name
  std::string creationTimestamp;  // metadata.creationTimestamp as written; empty when absent
  std::function<void(TreeSink&)> write;
};

// A document given as a JSON value.
Item ItemOf(Json document);

// A list of documents produced one at a time, so that a long list is never
// held whole in memory. `item(i)` fails with the document's error; printers
// ask for each item once, possibly from several threads at a time, and a
// list may free what an item was made of once it is made.
struct ItemList {
  std::string apiVersion;
  size_t size = 0;
  std::function<Result<Item>(size_t index)> item;
};

using Object = std::variant<Table, Item, ItemList>;

// Prints one object to a stream.
using ResourcePrinter = std::function<Result<>(const Object& object, std::ostream& out)>;

// Documents print as NAME and AGE; their age is counted up to `now`.
ResourcePrinter NewTablePrinter(Environment::Clock now);
ResourcePrinter NewJSONPrinter();
ResourcePrinter NewYAMLPrinter();

// Produces every document of the list, turns each into a T with `render`
// (several at a time on multi-core machines) and hands them to `consume` in
// list order. Fails with the error of the first document that fails.
template <class T>
Result<> RenderInOrder(const ItemList& list, const std::function<Result<T>(const Item&)>& render,
                       const std::function<void(T&)>& consume);

// Writes text whole, or reports that the stream failed.
Result<> WriteOut(std::ostream& out, const std::string& text);

// The age of something created at `created`, as the Kubernetes tools print it.
std::string HumanDuration(std::chrono::seconds elapsed);

template <class T>
Result<> RenderInOrder(const ItemList& list, const std::function<Result<T>(const Item&)>& render,
                       const std::function<void(T&)>& consume) {
  // Batches bound the memory held at once, whatever the list's length.
  constexpr size_t kBatch = 256;
  std::vector<T> slots(std::min(kBatch, list.size));
  for (size_t begin = 0; begin < list.size; begin += kBatch) {
    size_t count = std::min(kBatch, list.size - begin);
    auto done = ParallelFor(count, [&](size_t k) -> Result<> {
      auto item = list.item(begin + k);
      if (!item) return Fail(item.error());
      auto rendered = render(*item);
      if (!rendered) return Fail(rendered.error());
      slots[k] = std::move(*rendered);
      return {};
    });
    if (!done) return done;
    for (size_t k = 0; k < count; ++k) consume(slots[k]);
  }
  return {};
}

}  // namespace morlo::printers

#pragma once
// The canonical YAML writer as a stream of calls, for writers that walk
// their own data (documents written straight from their fields, JSON values).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "record/record_writer.h"
#include "record/tree_sink.h"

namespace morlo::yaml {

// One YAML document in block style. Mapping keys come in the order they
// are to appear; the caller sorts them (KeyLess).
class Emitter : public TreeSink {
 public:
  // sortKeys false keeps each map's own key order (records written field by
  // field, such as the edit file).
  explicit Emitter(std::string& out, bool sortKeys = true);
  ~Emitter() override;
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void BeginMap() override;
  void Key(std::string_view key) override { Text(key); }
  void EndMap() override;
  void BeginSeq() override;
  void EndSeq() override;
  // Text, quoted where plain text would read back as another type.
  void Text(std::string_view text) override;
  // A number, boolean or null as written.
  void Plain(std::string_view text);
  void Int(int64_t value) override;
  void Uint(uint64_t value) override;
  void Float(double value) override;
  void Bool(bool value) override { Plain(value ? "true" : "false"); }
  void Null() override { Plain("null"); }
  KeyLess KeyOrder() const override;
  // Ends the document; false when the emitter refused an event.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool sortKeys_;
};

// A record (record/record_writer.h) as one YAML document: mapping keys in the
// canonical order, or with sortKeys false in field order.
template <class T>
std::string WriteRecord(const T& value, bool sortKeys = true) {
  std::string out;
  {
    Emitter e(out, sortKeys);
    record::Write(e, value);
  }
  return out;
}

}  // namespace morlo::yaml

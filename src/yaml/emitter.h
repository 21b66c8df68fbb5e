#pragma once
// The canonical YAML writer as a stream of calls, for writers that walk
// their own data (documents written straight from their fields).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morlo::yaml {

// One YAML document in block style. Mapping keys go through Text in the
// order they are to appear; the caller sorts them (KeyLess).
class Emitter {
 public:
  explicit Emitter(std::string& out);
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void BeginMap();
  void EndMap();
  void BeginSeq();
  void EndSeq();
  // Text, quoted where plain text would read back as another type.
  void Text(std::string_view text);
  // A number, boolean or null as written.
  void Plain(std::string_view text);
  void Int(int64_t value);
  void Float(double value);
  // Ends the document; false when the emitter refused an event.
  bool Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Appends text as a JSON string, escaped as the platform's JSON encoder does.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace morlo::yaml

#pragma once
// YAML 1.1 typing of plain scalars, shared by the reader (what a scalar
// means) and the writer (which texts must be quoted to keep their meaning).

#include <cstdint>
#include <string>
#include <string_view>

namespace morlo::yaml {

enum class ScalarType { Text, Null, Bool, Int, Uint, Float };

struct Scalar {
  ScalarType type = ScalarType::Text;
  bool boolean = false;
  int64_t integer = 0;
  uint64_t unsigned_integer = 0;
  double floating = 0;
};

// What an untagged plain scalar resolves to.
Scalar ResolvePlain(std::string_view text);

// Dates and date-times the readers take as timestamps (they still read them as text).
bool IsTimestamp(std::string_view text);

// Base-60 numbers ("1:20") that older readers took as numbers.
bool IsBase60(std::string_view text);

// Whether text written plain would read back as this same text.
bool PlainKeepsText(std::string_view text);

}  // namespace morlo::yaml

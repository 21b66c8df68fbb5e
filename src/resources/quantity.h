#pragma once
// Kubernetes resource quantities ("500m", "1Gi", "1e3"): parsed exactly and
// written in the canonical form the Kubernetes tools write.

#include <string>
#include <string_view>

#include "base/error.h"

namespace morlo::resources {

class Quantity {
 public:
  enum class Format { DecimalSI, BinarySI, DecimalExponent };

  Quantity() = default;
  static Result<Quantity> Parse(std::string_view text);

  // Canonical text: 0.5 as "500m", 1000m as "1", 1024Mi as "1Gi".
  std::string String() const;
  bool IsZero() const { return digits_ == "0"; }
  Format format() const { return format_; }

  friend bool operator==(const Quantity&, const Quantity&) = default;

 private:
  // Value = (negative ? -1 : 1) * digits * 10^-scale; digits has no leading zeros.
  bool negative_ = false;
  std::string digits_ = "0";
  long long scale_ = 0;
  Format format_ = Format::DecimalSI;
};

}  // namespace morlo::resources

#pragma once
// A one-line download meter for a terminal: bytes received, the total when
// known, and the rate, redrawn in place a few times a second.

#include <chrono>
#include <cstdint>
#include <ostream>

namespace morlo::updater {

class ProgressMeter {
 public:
  // out: where to draw, or nullptr for no meter.
  explicit ProgressMeter(std::ostream* out) : out_(out) {}
  void Start(uint64_t total);  // total 0: unknown
  void Add(uint64_t n);
  // Draws the final state and ends the line.
  void Done();

 private:
  void draw(std::chrono::steady_clock::time_point now);

  std::ostream* out_;
  uint64_t total_ = 0;
  uint64_t received_ = 0;
  bool started_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace morlo::updater

#include "updater/progress.h"

#include <cstdio>

#include "updater/updater.h"

namespace morlo::updater {
namespace {

std::string size(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char buf[32];
  if (unit == 0) {
    std::snprintf(buf, sizeof buf, "%.0f %s", bytes, kUnits[unit]);
  } else {
    std::snprintf(buf, sizeof buf, "%.1f %s", bytes, kUnits[unit]);
  }
  return buf;
}

}  // namespace

std::string progressLine(uint64_t received, uint64_t total, double bytesPerSecond) {
  std::string line = size(static_cast<double>(received));
  if (total > 0) line += " / " + size(static_cast<double>(total));
  return line + "  " + size(bytesPerSecond) + "/s";
}

void ProgressMeter::Start(uint64_t total) {
  total_ = total;
  started_ = true;
  start_ = last_ = std::chrono::steady_clock::now();
}

void ProgressMeter::Add(uint64_t n) {
  received_ += n;
  if (!out_ || !started_) return;
  auto now = std::chrono::steady_clock::now();
  if (drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
  draw(now);
}

void ProgressMeter::Done() {
  if (!out_ || !started_) return;
  draw(std::chrono::steady_clock::now());
  *out_ << "\n";
  out_->flush();
  started_ = false;
}

void ProgressMeter::draw(std::chrono::steady_clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(received_) / seconds : 0;
  // Carriage return and erase-line: the meter stays on one line.
  *out_ << "\r\x1b[K" << progressLine(received_, total_, rate);
  out_->flush();
  last_ = now;
  drawn_ = true;
}

}  // namespace morlo::updater

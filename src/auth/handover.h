#pragma once
// A hand-over point of capacity zero: the sender waits until the receiver
// has taken its value, or until the point is closed, when the value is
// dropped. After closing, a wait returns at once with nothing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace morlo::auth {

template <class T>
class Handover {
 public:
  // True when the receiver took the value.
  bool Send(T value) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !slot_; });
    if (closed_) return false;
    uint64_t ticket = ++lastTicket_;
    slot_ = std::move(value);
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    slot_.reset();
    cv_.notify_all();
    return false;
  }

  // A value, or nothing when the deadline passed or the point was closed.
  std::optional<T> Receive(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline, [&] { return closed_ || slot_.has_value(); });
    if (closed_ || !slot_) return std::nullopt;
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    taken_ = lastTicket_;
    cv_.notify_all();
    return value;
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  bool Closed() {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> slot_;
  uint64_t lastTicket_ = 0;
  uint64_t taken_ = 0;
  bool closed_ = false;
};

}  // namespace morlo::auth

// A value behind its own lock, held only to copy the value in or out (or for a short
// in-place change). Never hold it across file, network or secret-store work.
#pragma once

#include <mutex>
#include <utility>

namespace lk {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // Runs `fn(value&)` under the lock; keep it short and free of I/O.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace lk

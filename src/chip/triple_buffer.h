// Hands whole values from one writer thread to one reader thread without locks or allocation:
// the writer fills a slot of its own and swaps it in; the reader swaps the newest one out when
// there is one. Neither ever sees a half-written value.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace nebrix {

template <class T>
class TTripleBuffer {
 public:
  explicit TTripleBuffer(const T& initial) : slots_{initial, initial, initial} {}

  // Writer side.
  void Publish(const T& value) {
    slots_[back_] = value;
    back_ = static_cast<uint8_t>(
        middle_.exchange(static_cast<uint8_t>(back_ | kFresh), std::memory_order_acq_rel) &
        kIndexMask);
  }

  // Reader side: takes the newest published value; false when nothing new was published.
  bool Refresh() {
    if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
    front_ = static_cast<uint8_t>(middle_.exchange(front_, std::memory_order_acq_rel) & kIndexMask);
    return true;
  }
  const T& Front() const { return slots_[front_]; }

 private:
  static constexpr uint8_t kFresh = 4;
  static constexpr uint8_t kIndexMask = 3;

  std::array<T, 3> slots_;
  std::atomic<uint8_t> middle_{1};
  uint8_t back_ = 2;   // writer's slot
  uint8_t front_ = 0;  // reader's slot
};

}  // namespace nebrix

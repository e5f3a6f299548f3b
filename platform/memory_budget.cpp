#include "platform/memory_budget.h"

#include <algorithm>

namespace kestrel {

namespace {

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

constinit MemoryBudget processBudget;

}  // namespace

bool MemoryBudget::acquire(uint64_t bytes, OnRefusal onRefusal) {
  uint64_t held = used_.load(std::memory_order_relaxed);
  for (;;) {
    const bool lent = reserveReleased();
    const uint64_t limit = lent ? reserveLimit_.load(std::memory_order_relaxed) : cap();
    const uint64_t wanted = saturatingAdd(held, bytes);
    if (wanted == UINT64_MAX || wanted > limit) {
      if (onRefusal == OnRefusal::ReleaseReserve && !lent) {
        // Counted from what is held, which may already pass the cap: -Xmx1 after long
        // arguments must still leave the report its room.
        reserveLimit_.store(saturatingAdd(std::max(held, cap()), kReserve),
                            std::memory_order_relaxed);
        reserveReleased_.store(true, std::memory_order_release);
      }
      return false;
    }
    if (used_.compare_exchange_weak(held, wanted, std::memory_order_relaxed)) return true;
  }
}

void MemoryBudget::release(uint64_t bytes) {
  used_.fetch_sub(bytes, std::memory_order_relaxed);
}

void MemoryBudget::setCap(uint64_t cap) {
  cap_.store(cap, std::memory_order_relaxed);
}

MemoryBudget& processMemoryBudget() {
  return processBudget;
}

}  // namespace kestrel

/*
 * Counts held bytes against a cap without a lock; each successful acquire needs a release of the
 * same size.
 */
#include "platform/memory_budget.h"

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
    uint64_t limit = cap();
    if (reserveReleased()) limit = saturatingAdd(limit, kReserve);
    uint64_t wanted = saturatingAdd(held, bytes);
    // UINT64_MAX marks an overflowed sum, so it is refused even when there is no cap.
    if (wanted == UINT64_MAX || wanted > limit) {
      if (onRefusal == OnRefusal::ReleaseReserve) {
        reserveReleased_.store(true, std::memory_order_relaxed);
      }
      return false;
    }
    // A failed exchange loads the current count into held, and the next round judges the request
    // against it.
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

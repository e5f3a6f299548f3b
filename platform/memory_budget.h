// The count of bytes the launcher holds through operator new, and the cap that -Xmx puts on
// them. The exe's replacement of the global operator new and delete (win32/memory_cap.cpp)
// asks the process budget before each allocation; tests drive a budget of their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrel {

class MemoryBudget {
 public:
  // Headroom released when the cap is first hit, so that the report of the exhausted heap
  // can still be written.
  static constexpr uint64_t kReserve = 64 * 1024;
  static constexpr uint64_t kNoCap = UINT64_MAX;

  constexpr MemoryBudget() = default;

  // What a refusal means to the one who asked: an allocation that throws std::bad_alloc ends
  // the run and its report needs the reserve; a nothrow allocation is handled where it was
  // made (the runtime library makes some) and must not use the reserve up.
  enum class OnRefusal { ReleaseReserve, KeepReserve };

  // Counts bytes about to be allocated; false, counting nothing, when they would pass the cap.
  bool acquire(uint64_t bytes, OnRefusal onRefusal = OnRefusal::ReleaseReserve);
  // Uncounts bytes given back.
  void release(uint64_t bytes);

  // Caps the bytes held from now on; the bytes already held count against it.
  void setCap(uint64_t cap);
  uint64_t cap() const { return cap_.load(std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  bool reserveReleased() const { return reserveReleased_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> used_{0};
  std::atomic<uint64_t> cap_{kNoCap};
  std::atomic<bool> reserveReleased_{false};
};

// The budget of the process, usable from the first allocation of static initialisation on.
MemoryBudget& processMemoryBudget();

}  // namespace kestrel

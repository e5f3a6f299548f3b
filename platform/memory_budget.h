// The count of bytes the launcher holds through operator new, and the cap that -Xmx puts on
// them. The exe's replacement of the global operator new and delete (win32/memory_cap.cpp)
// asks the process budget before each allocation; tests drive a budget of their own.
#pragma once

#include <atomic>
#include <cstdint>

namespace kestrel {

class MemoryBudget {
 public:
  // Headroom lent when the cap is first hit, over what is held at that moment (or the cap,
  // when that is more), so that the report of the exhausted heap can still be written. That
  // report needs about 4 KiB (its log text buffer, the failure record, the lines on standard
  // error) and some 12 bytes for each unit of the log folder's path, whatever the environment
  // and the arguments hold: this covers a path of about 5,000 units, and a longer one that
  // does not fit sends the log to the temporary directory.
  static constexpr uint64_t kReserve = 64 * 1024;
  static constexpr uint64_t kNoCap = UINT64_MAX;

  constexpr MemoryBudget() = default;

  // What a refusal means to the one who asked: an allocation that throws std::bad_alloc ends
  // the run and its report needs the reserve; a nothrow allocation is handled where it was
  // made (the runtime library makes some) and must not use the reserve up.
  enum class OnRefusal { ReleaseReserve, KeepReserve };

  // Counts bytes about to be allocated; false, counting nothing, when they would pass the cap,
  // or the reserve's limit once it is lent.
  bool acquire(uint64_t bytes, OnRefusal onRefusal = OnRefusal::ReleaseReserve);
  // Uncounts bytes given back.
  void release(uint64_t bytes);

  // Caps the bytes held from now on; the bytes already held count against it.
  void setCap(uint64_t cap);
  uint64_t cap() const { return cap_.load(std::memory_order_relaxed); }
  uint64_t used() const { return used_.load(std::memory_order_relaxed); }
  bool reserveReleased() const { return reserveReleased_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint64_t> used_{0};
  std::atomic<uint64_t> cap_{kNoCap};
  std::atomic<uint64_t> reserveLimit_{kNoCap};  // set before reserveReleased_
  std::atomic<bool> reserveReleased_{false};
};

// The budget of the process, usable from the first allocation of static initialisation on.
MemoryBudget& processMemoryBudget();

}  // namespace kestrel

// The global operator new and delete of the executable, counted against the process's memory
// budget so that -Xmx caps what the launcher allocates. Each block carries its size in a
// header in front of it, since not every delete is told the size. The over-aligned forms are
// left to the runtime: the launcher has no over-aligned types.
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/memory_budget.h"

namespace {

// Keeps the block behind the header aligned as malloc aligns.
constexpr std::size_t kHeader = alignof(std::max_align_t);

using kestrel::MemoryBudget;

void* allocate(std::size_t bytes, MemoryBudget::OnRefusal onRefusal) {
  MemoryBudget& budget = kestrel::processMemoryBudget();
  if (!budget.acquire(bytes, onRefusal)) return nullptr;
  for (;;) {
    void* block = bytes <= SIZE_MAX - kHeader ? std::malloc(bytes + kHeader) : nullptr;
    if (block != nullptr) {
      *static_cast<std::size_t*>(block) = bytes;
      return static_cast<char*>(block) + kHeader;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) break;
    handler();
  }
  budget.release(bytes);
  return nullptr;
}

void deallocate(void* pointer) noexcept {
  if (pointer == nullptr) return;
  char* block = static_cast<char*>(pointer) - kHeader;
  kestrel::processMemoryBudget().release(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

void* allocateOrThrow(std::size_t bytes) {
  void* pointer = allocate(bytes, MemoryBudget::OnRefusal::ReleaseReserve);
  if (pointer == nullptr) throw std::bad_alloc();
  return pointer;
}

}  // namespace

void* operator new(std::size_t bytes) {
  return allocateOrThrow(bytes);
}
void* operator new[](std::size_t bytes) {
  return allocateOrThrow(bytes);
}
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes, MemoryBudget::OnRefusal::KeepReserve);
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  return allocate(bytes, MemoryBudget::OnRefusal::KeepReserve);
}

void operator delete(void* pointer) noexcept {
  deallocate(pointer);
}
void operator delete[](void* pointer) noexcept {
  deallocate(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  deallocate(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  deallocate(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  deallocate(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  deallocate(pointer);
}

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The counting operator new of the benchmarks that report heap peaks. Its
// own file, so an executable with an operator new of its own never pulls it
// in from the library.
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#include "common/heap_peak_state.h"

namespace {

namespace state = elvarin::bench::heap_peak_state;

// Adds the block's usable size, which may exceed the size asked for, and lifts the high-water mark
// if the new total passes it. fetch_add returns the old total, so size is added again: 100 in use
// plus a 48-byte block gives now = 148.
void note_allocated(void* p) {
  if (!state::armed.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<long long>(malloc_usable_size(p));
  const long long now = state::in_use.fetch_add(size, std::memory_order_relaxed) + size;
  long long peak = state::high_water.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once this total is stored or another thread
  // has stored one at least as high.
  while (now > peak && !state::high_water.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Must run before the block is freed, since malloc_usable_size needs a live block. It takes off
// the same measure that note_allocated added.
void note_freed(void* p) {
  if (!state::armed.load(std::memory_order_relaxed)) return;
  state::in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void* counted_new(std::size_t size, std::size_t alignment = 0) {
  // malloc(0) may return null, which would be thrown below as bad_alloc.
  if (size == 0) size = 1;
  void* p = nullptr;
  if (alignment > alignof(std::max_align_t)) {
    // posix_memalign reports failure by its return value and may leave p undefined, so p is reset
    // for the null check.
    if (posix_memalign(&p, alignment, size) != 0) p = nullptr;
  } else {
    p = std::malloc(size);
  }
  if (p == nullptr) throw std::bad_alloc();
  state::installed.store(true, std::memory_order_relaxed);
  note_allocated(p);
  return p;
}

void counted_delete(void* p) noexcept {
  if (p == nullptr) return;
  note_freed(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_new(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_new(size, static_cast<std::size_t>(alignment));
}
// Blocks from malloc and posix_memalign both go back through free, so the size and alignment
// arguments can be ignored.
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

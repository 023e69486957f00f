// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A counting malloc for the download benchmark. Defined in the executable,
// these functions take the place of the C library's for every shared
// library as well, so libcurl's own buffers are counted, which operator
// new alone never sees. They forward to the C library's own entry points.
// A sanitized build keeps the sanitizer's allocator.
#include "update/counting_malloc.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// GCC names a sanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ELVARIN_COUNTING_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ELVARIN_COUNTING_MALLOC 0
#endif
#endif
#ifndef ELVARIN_COUNTING_MALLOC
#define ELVARIN_COUNTING_MALLOC 1
#endif

namespace elvarin::bench {
namespace {

std::atomic<bool> armed{false};
std::atomic<long long> in_use{0};
std::atomic<long long> high_water{0};

}  // namespace
}  // namespace elvarin::bench

#if ELVARIN_COUNTING_MALLOC
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {

namespace counts = elvarin::bench;

void note_allocated(void* pointer) {
  if (pointer == nullptr || !counts::armed.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<long long>(malloc_usable_size(pointer));
  const long long now = counts::in_use.fetch_add(size, std::memory_order_relaxed) + size;
  long long peak = counts::high_water.load(std::memory_order_relaxed);
  while (now > peak && !counts::high_water.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void note_freed(void* pointer) {
  if (pointer == nullptr || !counts::armed.load(std::memory_order_relaxed)) return;
  counts::in_use.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  void* pointer = __libc_malloc(size);
  note_allocated(pointer);
  return pointer;
}

void* calloc(std::size_t count, std::size_t size) {
  void* pointer = __libc_calloc(count, size);
  note_allocated(pointer);
  return pointer;
}

void* realloc(void* pointer, std::size_t size) {
  note_freed(pointer);
  void* moved = __libc_realloc(pointer, size);
  // A failed resize leaves the block where it was.
  note_allocated(moved != nullptr || size == 0 ? moved : pointer);
  return moved;
}

void free(void* pointer) {
  note_freed(pointer);
  __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  note_allocated(pointer);
  return pointer;
}

void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *out = pointer;
  return 0;
}

}  // extern "C"
#endif

namespace elvarin::bench {

bool counting_malloc() { return ELVARIN_COUNTING_MALLOC != 0; }

double malloc_peak_bytes(const std::function<void()>& work) {
  const long long start = in_use.load();
  high_water.store(start);
  armed.store(true);
  work();
  armed.store(false);
  return static_cast<double>(high_water.load() - start);
}

}  // namespace elvarin::bench

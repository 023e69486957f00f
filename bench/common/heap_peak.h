// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>

namespace elvarin::bench {

// The heap high-water mark of the work done while a HeapPeak lives: the
// highest the bytes in use (malloc_usable_size of every operator new block,
// all threads) rose over their level when it began. Frees of older blocks
// count, so it is the real peak of each repetition, never a figure the last
// repetition's freed pages hide.
//
// Only an executable that links elvarin_bench_heap counts; there operator
// new costs one relaxed load while no HeapPeak lives. Heap that C libraries
// take with malloc (libcurl, SQLite, OpenSSL) is not seen. One at a time.
class HeapPeak {
 public:
  HeapPeak();
  ~HeapPeak();
  HeapPeak(const HeapPeak&) = delete;
  HeapPeak& operator=(const HeapPeak&) = delete;

  // Highest growth so far, in bytes; zero when the heap only shrank.
  double bytes() const;
  // Growth still held now, in bytes: what the work kept.
  double held_bytes() const;
  // False when this executable's operator new is not the counting one.
  static bool counting();
};

// Runs `work` and answers its heap peak in bytes.
template <class Work>
double heap_peak_bytes(Work&& work) {
  HeapPeak peak;
  work();
  return peak.bytes();
}

}  // namespace elvarin::bench

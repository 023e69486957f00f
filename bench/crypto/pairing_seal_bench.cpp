// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The pairing seal on its largest custody unit (64 checkpoint entries, 4227
// bytes; its transfer body is 5966 bytes): sealing and opening through the
// pairing codec against the bare single-shot HPKE calls on the same bytes
// in the same iterations (counter time_ratio, ours over baseline; goal at
// most 1.5).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/paired_ratio.h"
#include "crypto/hpke.h"
#include "crypto/pairing/custody_unit.h"
#include "crypto/pairing/hpke_adapter.h"

namespace elvarin::crypto::pairing {
namespace {

// Bytes step by 7 and wrap at 256: first 1 gives 1, 8, 15. Values of first below 256 give
// different buffers, which keeps the keys in Setup apart.
std::vector<std::byte> counting_bytes(std::size_t count, unsigned first) {
  std::vector<std::byte> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::byte>(first + i * 7);
  return out;
}

std::vector<Checkpoint> largest_list() {
  std::vector<Checkpoint> list;
  for (unsigned i = 0; i < MAX_CHECKPOINTS; ++i) {
    static constexpr char kHex[] = "0123456789abcdef";
    // The prefix stops two characters short of a UUID and the index fills them in as hex, so entry
    // 63 ends in 3f. The ids are distinct and ascending, which holds for up to 256 entries.
    std::string org = "01890000-0000-7000-8000-0000000000";
    org.push_back(kHex[i >> 4]);
    org.push_back(kHex[i & 0xf]);
    list.push_back(Checkpoint{org, 3, 1000 + i, counting_bytes(32, i), 7, 1});
  }
  return list;
}

// Members initialize in declaration order, and recipient_public, info and unit read earlier
// members, so moving one above its inputs would read objects not yet built.
struct Setup {
  std::vector<std::byte> uk_private = counting_bytes(32, 1);
  std::vector<std::byte> uak_seed = counting_bytes(32, 2);
  std::vector<std::byte> recipient_private = counting_bytes(32, 3);
  X25519PublicKey recipient_public = x25519_public_key(recipient_private);
  std::vector<std::byte> h = counting_bytes(32, 4);
  std::vector<std::byte> info = transfer_info(h);
  std::vector<Checkpoint> list = largest_list();
  security::SecureBytes unit = custody_unit(uk_private, uak_seed, list);
};

void BM_PairingSealLargestUnit(benchmark::State& state) {
  const Setup setup;
  if (setup.unit.size() != 4227) std::abort();
  bench::measure_paired_ratio(
      state,
      [&] {
        // The codec starts from the separate keys, list and h, while the baseline gets the
        // finished unit and info, so the cost of assembling them counts towards the ratio.
        SealedCustody sealed =
            seal_custody_unit(setup.uk_private, setup.uak_seed, setup.list, setup.recipient_public, setup.h);
        benchmark::DoNotOptimize(sealed);
      },
      [&] {
        std::vector<std::byte> sealed = hpke_suite().seal(setup.recipient_public, setup.info, {}, setup.unit.bytes());
        benchmark::DoNotOptimize(sealed);
      });
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup.unit.size()));
}

void BM_PairingOpenLargestUnit(benchmark::State& state) {
  const Setup setup;
  const SealedCustody sealed =
      seal_custody_unit(setup.uk_private, setup.uak_seed, setup.list, setup.recipient_public, setup.h);
  // The bare open takes enc and ct as one buffer, enc first; joining them here keeps that copy out
  // of the timing.
  std::vector<std::byte> whole(sealed.enc().begin(), sealed.enc().end());
  whole.insert(whole.end(), sealed.ct().begin(), sealed.ct().end());
  bench::measure_paired_ratio(
      state,
      [&] {
        CustodyUnit unit = open_custody_unit(sealed.enc(), sealed.ct(), setup.recipient_private, setup.h);
        benchmark::DoNotOptimize(unit);
      },
      [&] {
        auto plain = hpke_suite().open(whole, setup.recipient_private, setup.info, {});
        // HPKE binds info into the key, so this opens only if the codec sealed under the same
        // info; a failed open must not be timed as a real one.
        if (!plain) std::abort();
        benchmark::DoNotOptimize(plain);
      });
  // Throughput counts the 4227 plaintext bytes per iteration, not the longer sealed form.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * setup.unit.size()));
}

BENCHMARK(BM_PairingSealLargestUnit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PairingOpenLargestUnit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace elvarin::crypto::pairing

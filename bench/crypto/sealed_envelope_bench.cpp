// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The sealed envelope on its largest object, a 64 MiB transcript handled
// whole: seal and open against the same AES-256-GCM pass made directly
// through EVP in the same iterations (counter time_ratio, ours over
// baseline), against the passes the format cannot avoid timed in the same
// iterations too (floor_ratio, over the same baseline; over_floor_ratio,
// ours over that floor: goal at most 1.15), and the peak heap of one seal
// or open over the plaintext size (counter peak_heap_ratio; goal at most
// 2.5). The heap is counted by the shared counting allocator, reset before
// each repetition.
//
// The floor of a seal is the cipher pass, a fresh buffer of the ct text's
// size written once and released, and one bare base64url encode of the
// sealed bytes over warm buffers; of an open, the cipher pass, the fresh
// plaintext buffer an open returns (a SecureBytes: zeroed, then wiped when
// released) and one bare decode. Fresh buffers are advised for huge pages
// as the codec's are: with 4 KiB pages their first touch alone costs
// several cipher passes, so only the advised one is the floor.
// BM_EnvelopeFloor shows each of those passes on its own.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/heap_peak.h"
#include "common/rounds.h"
#include "core/json/json.h"
#include "crypto/base64url.h"
#include "crypto/hpke.h"
#include "crypto/sealed_envelope.h"
#include "security/large_buffer.h"
#include "security/secure_bytes.h"

namespace elvarin::crypto {
namespace {

using core::json::Value;

constexpr std::size_t kTranscriptBytes = 67108864 - 16;  // the largest transcript plaintext

// Heap growth of one call above what was in use when it began.
template <class Work>
std::size_t peak_growth(Work&& work) {
  return static_cast<std::size_t>(bench::heap_peak_bytes(std::forward<Work>(work)));
}

std::vector<std::byte> counting_bytes(std::size_t count, unsigned first) {
  std::vector<std::byte> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::byte>(first + i * 7);
  return out;
}

Value transcript_ctx() {
  Value ctx = Value::object();
  ctx["v"] = 2;
  ctx["id"] = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
  ctx["alg"] = "A256GCM";
  ctx["obj"] = "transcript";
  ctx["wid"] = "0190a0b3-2222-7333-9444-555566667777";
  ctx["acct"] = "0190a0b2-1111-7222-8333-444455556666";
  ctx["suite"] = "hpke-x25519-sha256-a256gcm";
  ctx["gen"] = 0;
  ctx["mke"] = 0;
  ctx["own"] = "personal";
  ctx["pep"] = 0;
  return ctx;
}

Value transcript_trusted() {
  Value trusted = Value::object();
  trusted["obj"] = "transcript";
  trusted["id"] = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
  trusted["acct"] = "0190a0b2-1111-7222-8333-444455556666";
  trusted["own"] = "personal";
  trusted["gen"] = 0;
  trusted["mke"] = 0;
  trusted["uk_kid"] = "0190a0b1-0000-7abc-9def-0123456789ab";
  return trusted;
}

// One AES-256-GCM pass over the plaintext through EVP, with the cipher
// fetched once and the output buffer given, as a bare caller would write it.
struct DirectGcm {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  std::vector<unsigned char> key = std::vector<unsigned char>(32, 0x42);
  std::vector<unsigned char> nonce = std::vector<unsigned char>(12, 0x24);
  std::string aad = canonical_ctx(transcript_ctx());
  DirectGcm() = default;
  DirectGcm(const DirectGcm&) = delete;
  DirectGcm& operator=(const DirectGcm&) = delete;
  ~DirectGcm() { EVP_CIPHER_free(cipher); }

  void seal(const std::vector<std::byte>& plain, std::vector<unsigned char>& out) const {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int tail = 0;
    EVP_EncryptInit_ex2(context, cipher, key.data(), nonce.data(), nullptr);
    EVP_EncryptUpdate(context, nullptr, &written, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_EncryptUpdate(context, out.data(), &written, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(context, out.data() + written, &tail);
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size());
    EVP_CIPHER_CTX_free(context);
  }

  bool open(const std::vector<unsigned char>& sealed, std::vector<unsigned char>& plain) const {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int tail = 0;
    const int body = static_cast<int>(sealed.size() - 16);
    EVP_DecryptInit_ex2(context, cipher, key.data(), nonce.data(), nullptr);
    EVP_DecryptUpdate(context, nullptr, &written, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_DecryptUpdate(context, plain.data(), &written, sealed.data(), body);
    std::vector<unsigned char> tag(sealed.end() - 16, sealed.end());
    EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(context, plain.data() + written, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    return ok;
  }
};

using Clock = std::chrono::steady_clock;

struct Fixture {
  std::vector<std::byte> plaintext = counting_bytes(kTranscriptBytes, 0x11);
  std::vector<std::byte> private_key = counting_bytes(32, 0x51);
  Recipient recipient{"0190a0b1-0000-7abc-9def-0123456789ab", x25519_public_key(counting_bytes(32, 0x51))};
  Value ctx = transcript_ctx();
  Value trusted = transcript_trusted();
  DirectGcm direct;
  std::vector<unsigned char> sealed = std::vector<unsigned char>(kTranscriptBytes + 16);
  std::vector<unsigned char> opened = std::vector<unsigned char>(kTranscriptBytes);
  // The sealed bytes' text, and warm buffers for the bare codec passes.
  std::string text = [this] {
    direct.seal(plaintext, sealed);
    return encode_base64url(std::as_bytes(std::span(sealed)));
  }();
  std::string warm_text = std::string(text.size(), '\0');
  std::vector<std::byte> decoded = std::vector<std::byte>(sealed.size());
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();
  return *instance;
}

template <class Work>
Clock::duration timed(Work&& work) {
  const auto start = Clock::now();
  work();
  return Clock::now() - start;
}

// The floor's passes besides the cipher pass, each timed alone.
Clock::duration fresh_text_pass(const Fixture& f) {
  return timed([&] {
    std::string fresh;
    fresh.reserve(f.text.size());
    security::advise_large_buffer(fresh.data(), fresh.capacity());
    fresh.resize(f.text.size());
    benchmark::DoNotOptimize(fresh.data());
  });
}

Clock::duration fresh_plain_pass() {
  return timed([] {
    security::SecureBytes fresh(static_cast<std::int64_t>(kTranscriptBytes));
    benchmark::DoNotOptimize(fresh.data());
  });
}

Clock::duration encode_pass(Fixture& f) {
  return timed([&] {
    encode_base64url_into(std::as_bytes(std::span(f.sealed)), f.warm_text);
    benchmark::DoNotOptimize(f.warm_text.data());
  });
}

Clock::duration decode_pass(Fixture& f) {
  return timed([&] { benchmark::DoNotOptimize(decode_base64url_into(f.text, f.decoded)); });
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Times ours, the bare cipher pass and the floor's other passes in every
// iteration: time_ratio is ours over the cipher pass, floor_ratio the whole
// floor over it, and over_floor_ratio ours over the floor, all from the
// same iterations. One untimed round comes first: the process's first
// huge pages cost whichever goes first twice what later ones do. Then ours
// and the floor take turns to go first, so neither always meets the memory
// the other has just released.
template <class Ours, class Cipher, class Rest>
void measure_over_floor(benchmark::State& state, Ours&& ours, Cipher&& cipher, Rest&& rest) {
  ours();
  cipher();
  (void)rest();
  Clock::duration ours_total{};
  Clock::duration cipher_total{};
  Clock::duration rest_total{};
  bool ours_first = true;
  for (auto _ : state) {
    if (ours_first) ours_total += timed(ours);
    cipher_total += timed(cipher);
    rest_total += rest();
    if (!ours_first) ours_total += timed(ours);
    ours_first = !ours_first;
  }
  const double floor = seconds(cipher_total + rest_total);
  state.counters["time_ratio"] = seconds(ours_total) / seconds(cipher_total);
  state.counters["floor_ratio"] = floor / seconds(cipher_total);
  state.counters["over_floor_ratio"] = seconds(ours_total) / floor;
}

void BM_SealTranscriptRatio(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t peak = 0;
  measure_over_floor(
      state,
      [&] {
        peak = std::max(peak, peak_growth([&] {
                          Value envelope = seal(f.plaintext, f.ctx, std::span(&f.recipient, 1));
                          benchmark::DoNotOptimize(envelope);
                        }));
      },
      [&] {
        f.direct.seal(f.plaintext, f.sealed);
        benchmark::DoNotOptimize(f.sealed.data());
      },
      [&] { return fresh_text_pass(f) + encode_pass(f); });
  state.counters["peak_heap_ratio"] = static_cast<double>(peak) / static_cast<double>(kTranscriptBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTranscriptBytes));
}

void BM_OpenTranscriptRatio(benchmark::State& state) {
  Fixture& f = fixture();
  const Value envelope = seal(f.plaintext, f.ctx, std::span(&f.recipient, 1));
  f.direct.seal(f.plaintext, f.sealed);
  std::size_t peak = 0;
  measure_over_floor(
      state,
      [&] {
        peak = std::max(peak, peak_growth([&] {
                          security::SecureBytes plain = read_envelope(envelope, f.trusted, f.private_key);
                          benchmark::DoNotOptimize(plain.data());
                        }));
      },
      [&] { benchmark::DoNotOptimize(f.direct.open(f.sealed, f.opened)); },
      [&] { return fresh_plain_pass() + decode_pass(f); });
  state.counters["peak_heap_ratio"] = static_cast<double>(peak) / static_cast<double>(kTranscriptBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTranscriptBytes));
}

// Each counter is one pass over the transcript's size, as a multiple of the
// baseline's AES-256-GCM pass in the same iterations.
void BM_EnvelopeFloor(benchmark::State& state) {
  Fixture& f = fixture();
  f.direct.seal(f.plaintext, f.sealed);
  std::array<Clock::duration, 5> total{};
  for (auto _ : state) {
    total[0] += fresh_text_pass(f);
    total[1] += fresh_plain_pass();
    total[2] += encode_pass(f);
    total[3] += decode_pass(f);
    total[4] += timed([&] {
      f.direct.seal(f.plaintext, f.sealed);
      benchmark::DoNotOptimize(f.sealed.data());
    });
  }
  const auto ratio = [&](std::size_t i) { return seconds(total[i]) / seconds(total[4]); };
  state.counters["fresh_text_ratio"] = ratio(0);
  state.counters["fresh_plain_ratio"] = ratio(1);
  state.counters["encode_ratio"] = ratio(2);
  state.counters["decode_ratio"] = ratio(3);
}

BENCHMARK(BM_SealTranscriptRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(8));
BENCHMARK(BM_OpenTranscriptRatio)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(8));
BENCHMARK(BM_EnvelopeFloor)->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(8));

}  // namespace
}  // namespace elvarin::crypto

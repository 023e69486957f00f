// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The sealed envelope on its largest object, a 64 MiB transcript handled
// whole: seal and open against the same AES-256-GCM pass made directly
// through EVP in the same iterations (counter time_ratio, ours over
// baseline; goal at most 1.15), and the peak heap of one seal or open over
// the plaintext size (counter peak_heap_ratio; goal at most 2.5). The heap
// is counted by the shared counting allocator, reset before each repetition.
// BM_EnvelopeFloor times, against the same baseline, the passes the format
// cannot avoid: first touch of a fresh buffer of the ct text's size and of
// the plaintext's size, and one bare base64url encode and decode of the
// sealed bytes over warm buffers.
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
#include "common/paired_ratio.h"
#include "common/rounds.h"
#include "core/json/json.h"
#include "crypto/base64url.h"
#include "crypto/hpke.h"
#include "crypto/sealed_envelope.h"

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

struct Fixture {
  std::vector<std::byte> plaintext = counting_bytes(kTranscriptBytes, 0x11);
  std::vector<std::byte> private_key = counting_bytes(32, 0x51);
  Recipient recipient{"0190a0b1-0000-7abc-9def-0123456789ab", x25519_public_key(counting_bytes(32, 0x51))};
  Value ctx = transcript_ctx();
  Value trusted = transcript_trusted();
  DirectGcm direct;
  std::vector<unsigned char> sealed = std::vector<unsigned char>(kTranscriptBytes + 16);
  std::vector<unsigned char> opened = std::vector<unsigned char>(kTranscriptBytes);
};

Fixture& fixture() {
  static Fixture* instance = new Fixture();
  return *instance;
}

void BM_SealTranscriptRatio(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t peak = 0;
  bench::measure_paired_ratio(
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
      });
  state.counters["peak_heap_ratio"] = static_cast<double>(peak) / static_cast<double>(kTranscriptBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTranscriptBytes));
}

void BM_OpenTranscriptRatio(benchmark::State& state) {
  Fixture& f = fixture();
  const Value envelope = seal(f.plaintext, f.ctx, std::span(&f.recipient, 1));
  f.direct.seal(f.plaintext, f.sealed);
  std::size_t peak = 0;
  bench::measure_paired_ratio(
      state,
      [&] {
        peak = std::max(peak, peak_growth([&] {
                          security::SecureBytes plain = read_envelope(envelope, f.trusted, f.private_key);
                          benchmark::DoNotOptimize(plain.data());
                        }));
      },
      [&] { benchmark::DoNotOptimize(f.direct.open(f.sealed, f.opened)); });
  state.counters["peak_heap_ratio"] = static_cast<double>(peak) / static_cast<double>(kTranscriptBytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTranscriptBytes));
}

// Each counter is one pass over the transcript's size, as a multiple of the
// baseline's AES-256-GCM pass in the same iterations.
void BM_EnvelopeFloor(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  Fixture& f = fixture();
  f.direct.seal(f.plaintext, f.sealed);
  const std::span<const std::byte> sealed = std::as_bytes(std::span(f.sealed));
  std::string text = encode_base64url(sealed);
  std::string warm(text.size(), '\0');
  std::vector<std::byte> decoded(sealed.size());
  std::array<Clock::duration, 5> total{};
  for (auto _ : state) {
    std::array<Clock::time_point, 6> at{};
    at[0] = Clock::now();
    {
      std::string fresh(text.size(), '\0');
      benchmark::DoNotOptimize(fresh.data());
    }
    at[1] = Clock::now();
    {
      std::vector<std::byte> fresh(kTranscriptBytes);
      benchmark::DoNotOptimize(fresh.data());
    }
    at[2] = Clock::now();
    std::transform(sealed.begin(), sealed.end(), warm.end() - static_cast<std::ptrdiff_t>(sealed.size()),
                   [](std::byte b) { return static_cast<char>(b); });
    const auto encode_start = Clock::now();
    encode_base64url_in_place(warm, sealed.size());
    at[3] = Clock::now();
    benchmark::DoNotOptimize(decode_base64url_into(text, decoded));
    at[4] = Clock::now();
    f.direct.seal(f.plaintext, f.sealed);
    benchmark::DoNotOptimize(f.sealed.data());
    at[5] = Clock::now();
    total[0] += at[1] - at[0];
    total[1] += at[2] - at[1];
    total[2] += at[3] - encode_start;
    total[3] += at[4] - at[3];
    total[4] += at[5] - at[4];
  }
  const auto ratio = [&](std::size_t i) {
    return std::chrono::duration<double>(total[i]).count() / std::chrono::duration<double>(total[4]).count();
  };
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

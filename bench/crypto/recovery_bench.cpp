// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The recovery codecs against what they are made of, measured in the same
// iterations so the ratio does not depend on what else the machine did:
// decode_any of twelve words against twelve std::unordered_map look-ups and
// one SHA-256 (counter time_ratio, ours over baseline), and the blob's wrap
// and open against the same HKDF and AES-256-GCM calls made directly
// through OpenSSL. Both sides make the same OpenSSL calls: SHA-256, HKDF
// and AES-256-GCM fetched once, a context per call, and for wrap a fresh
// random nonce.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/paired_ratio.h"
#include "crypto/recovery_blob.h"
#include "crypto/recovery_secret_codec.h"
#include "crypto/wordlist.h"

namespace elvarin::crypto {
namespace {

using Clock = std::chrono::steady_clock;
// Calls per timed batch, so the clock's own cost stays small.
constexpr int kBatch = 16;

// The algorithms, fetched once as the codecs fetch them.
struct Algorithms {
  EVP_MD* sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
  EVP_CIPHER* aes_gcm = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  Algorithms() = default;
  Algorithms(const Algorithms&) = delete;
  Algorithms& operator=(const Algorithms&) = delete;
  ~Algorithms() {
    EVP_MD_free(sha256);
    EVP_KDF_free(hkdf);
    EVP_CIPHER_free(aes_gcm);
  }
};

const Algorithms& algorithms() {
  static const Algorithms fetched;
  return fetched;
}

std::vector<std::byte> counting_bytes(std::size_t count, unsigned first) {
  std::vector<std::byte> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<std::byte>(first + i));
  return out;
}

const std::string& phrase() {
  static const std::string text = [] {
    const auto words = default_recovery_codec().encode_words(counting_bytes(16, 0x9e));
    return std::string(words.text());
  }();
  return text;
}

std::unordered_map<std::string, int> word_map() {
  const std::vector<std::string> words = validate_wordlist(load_wordlist_bytes(), WORDLIST_SHA256);
  std::unordered_map<std::string, int> map;
  for (std::size_t i = 0; i < words.size(); ++i) map.emplace(words[i], static_cast<int>(i));
  return map;
}

// Twelve look-ups of the phrase's words and one SHA-256 of a 16-byte
// secret in a buffer of its own, as decode_any returns it.
int baseline_decode(const std::unordered_map<std::string, int>& map, const std::vector<std::string>& tokens) {
  int sum = 0;
  for (const std::string& token : tokens) sum += map.find(token)->second;
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  std::vector<std::byte> secret(16);
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::byte>(sum + static_cast<int>(i));
  EVP_Digest(secret.data(), secret.size(), digest.data(), &length, algorithms().sha256, nullptr);
  return sum + digest[0];
}

std::vector<std::string> tokens_of(const std::string& text) {
  std::vector<std::string> tokens;
  std::istringstream in(text);
  for (std::string token; in >> token;) tokens.push_back(token);
  return tokens;
}

void BM_CodecConstruction(benchmark::State& state) {
  const std::string list = load_wordlist_bytes();
  for (auto _ : state) benchmark::DoNotOptimize(RecoverySecretCodec(list));
}

void BM_DecodeAnyWordsRatio(benchmark::State& state) {
  const RecoverySecretCodec& codec = default_recovery_codec();
  const std::unordered_map<std::string, int> map = word_map();
  const std::vector<std::string> tokens = tokens_of(phrase());
  const Clock::duration ours = bench::measure_paired_ratio(
      state,
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(codec.decode_any(phrase()));
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(baseline_decode(map, tokens));
      });
  state.counters["ns_per_decode"] =
      std::chrono::duration<double, std::nano>(ours).count() / static_cast<double>(state.iterations() * kBatch);
}

// The trusted context of the blob benchmarks.
core::json::Value trusted() {
  core::json::Value context = core::json::Value::object();
  context["acct"] = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
  context["kid"] = "0190a0b1-0000-7abc-9def-0123456789ab";
  context["user"] = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
  return context;
}

// The associated data wrap and open use for that context at revision 1.
std::string trusted_aad() {
  core::json::Value context = trusted();
  context["rrev"] = 1;
  context["v"] = 2;
  return recovery_aad(context);
}

// The bare primitives: HKDF-SHA256 to 32 bytes and one AES-256-GCM pass.
struct Primitives {
  std::vector<std::byte> rk = counting_bytes(16, 0x40);
  std::string salt = "0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b";
  std::string info = "elvarin/recovery-kek/v1";
  std::string aad = trusted_aad();
  std::vector<unsigned char> nonce = std::vector<unsigned char>(12, 0x50);
  std::vector<unsigned char> unit = std::vector<unsigned char>(65, 0x02);
  std::vector<unsigned char> sealed = std::vector<unsigned char>(81);
  std::array<unsigned char, 32> key{};

  void derive() {
    EVP_KDF_CTX* context = EVP_KDF_CTX_new(algorithms().hkdf);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, rk.data(), rk.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_KDF_derive(context, key.data(), key.size(), params);
    EVP_KDF_CTX_free(context);
  }

  void seal() {
    RAND_bytes(nonce.data(), static_cast<int>(nonce.size()));
    derive();
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int written = 0;
    EVP_EncryptInit_ex(cipher, algorithms().aes_gcm, nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(cipher, nullptr, &written, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_EncryptUpdate(cipher, sealed.data(), &written, unit.data(), static_cast<int>(unit.size()));
    EVP_EncryptFinal_ex(cipher, sealed.data() + written, &written);
    EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_GET_TAG, 16, sealed.data() + unit.size());
    EVP_CIPHER_CTX_free(cipher);
  }

  int open() {
    derive();
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int written = 0;
    std::array<unsigned char, 65> plain{};
    EVP_DecryptInit_ex(cipher, algorithms().aes_gcm, nullptr, key.data(), nonce.data());
    EVP_DecryptUpdate(cipher, nullptr, &written, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    EVP_DecryptUpdate(cipher, plain.data(), &written, sealed.data(), 65);
    EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_GCM_SET_TAG, 16, sealed.data() + 65);
    const int ok = EVP_DecryptFinal_ex(cipher, plain.data() + written, &written);
    EVP_CIPHER_CTX_free(cipher);
    return ok + plain[0];
  }
};

void BM_BlobWrapRatio(benchmark::State& state) {
  const auto uk = counting_bytes(32, 0);
  const auto uak = counting_bytes(32, 0x20);
  const auto rk = counting_bytes(16, 0x40);
  const core::json::Value context = trusted();
  Primitives primitives;
  bench::measure_paired_ratio(
      state,
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(wrap_recovery_blob(uk, uak, rk, context));
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) {
          primitives.seal();
          benchmark::DoNotOptimize(primitives.sealed.data());
        }
      });
}

void BM_BlobOpenRatio(benchmark::State& state) {
  const auto rk = counting_bytes(16, 0x40);
  const core::json::Value context = trusted();
  const core::json::Value blob = wrap_recovery_blob(counting_bytes(32, 0), counting_bytes(32, 0x20), rk, context);
  Primitives primitives;
  primitives.seal();
  bench::measure_paired_ratio(
      state,
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(open_recovery_blob(blob, rk, context));
      },
      [&] {
        for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(primitives.open());
      });
}

BENCHMARK(BM_CodecConstruction)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeAnyWordsRatio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobWrapRatio)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlobOpenRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace elvarin::crypto

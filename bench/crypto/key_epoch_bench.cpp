// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The key-epoch archive against the signature checks it is built around,
// measured in the same iterations: parsing a maximal page (64 entries, the
// page just under the client's 256 KiB ceiling) against 64 bare
// EVP_DigestVerify calls over the same descriptors, and verify_succession
// over 16 transitions against 16 bare EVP_DigestVerify calls (counter
// time_ratio, ours over baseline).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/paired_ratio.h"
#include "crypto/base64url.h"
#include "crypto/ed25519.h"
#include "crypto/key_epoch_archive.h"

namespace elvarin::crypto {
namespace {

using core::json::Value;

constexpr std::string_view kAccount = "0190b2a4-7c3e-7d1a-9f00-0123456789ab";
constexpr std::size_t kPageEntries = 64;
constexpr std::size_t kPageCeiling = 262144;

// The pattern wraps at 256, so tag 2 starts 59, 66, 73. Because 29 is odd, tags below 256 give
// different arrays; the largest archive here uses tags 0 to 64 for seeds and 100 to 164 for uks,
// so no two keys coincide.
std::array<std::byte, 32> fixed_bytes(unsigned tag) {
  std::array<std::byte, 32> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(tag * 29 + i * 7 + 1);
  return out;
}

// One key is named from two sides: key_id(2) is the successor in the descriptor of epoch 1 and the
// retired key in the entry of epoch 2, so both have to come from here.
std::string key_id(std::int64_t epoch) { return "uak-key." + std::to_string(epoch); }

// Transitions first..first+count-1 of one account, each descriptor padded
// with an operation id of `padding` characters and signed by the retiring key.
struct Archive {
  // seeds, uaks and uks run in parallel and hold one element more than wire and descriptors:
  // transition i retires key i and brings in key i + 1. With 16 transitions from epoch 3, index 0
  // belongs to epoch 3 and index 16 to epoch 19.
  std::vector<std::array<std::byte, 32>> seeds;
  std::vector<Ed25519PublicKey> uaks;
  std::vector<std::array<std::byte, 32>> uks;
  std::vector<Value> wire;
  std::vector<std::vector<std::byte>> descriptors;
  std::int64_t first = 1;

  Archive(std::int64_t first_epoch, std::size_t count, std::size_t padding) : first(first_epoch) {
    for (std::size_t i = 0; i <= count; ++i) {
      seeds.push_back(fixed_bytes(static_cast<unsigned>(i)));
      uaks.push_back(ed25519_public_key(seeds.back()));
      uks.push_back(fixed_bytes(static_cast<unsigned>(i) + 100));
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::int64_t epoch = first + static_cast<std::int64_t>(i);
      Value d = Value::object();
      d["epoch"] = epoch;
      d["account_id"] = std::string(kAccount);
      d["operation_id"] = std::string(padding, 'o');
      d["successor_key_id"] = key_id(epoch + 1);
      d["new_key_digest"] = key_epoch_new_key_digest(uks[i + 1], uaks[i + 1]);
      d["transition_digest"] = std::string(64, 'a');
      d["admission_window_start"] = "2026-03-01T10:00:00+00:00";
      d["admission_window_end"] = "2026-03-01T11:00:00+00:00";
      d["admission_deadline"] = "2026-03-02T11:00:00+00:00";
      d["retired_uak_public_key"] = encode_base64url(uaks[i]);
      d["successor_uak_public_key"] = encode_base64url(uaks[i + 1]);
      std::string bytes(kTransitionLabel);
      // The signed message is the label, one zero byte and the canonical JSON. The zero byte is
      // pushed as a character because appending "\0" as a C string would add nothing.
      bytes.push_back('\0');
      bytes += core::json::dump(d, core::json::canonical());
      // The span only views bytes, which dies at the end of this pass, so the descriptor is stored
      // as a copy and bytes must not change while the span is in use.
      const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));
      descriptors.emplace_back(span.begin(), span.end());
      Value entry = Value::object();
      entry["epoch"] = epoch;
      entry["descriptor_version"] = 2;
      entry["descriptor"] = encode_base64url(span);
      entry["transition_signature"] = encode_base64url(ed25519_sign(seeds[i], span));
      entry["retired_key_id"] = key_id(epoch);
      entry["retired_uak_public_key"] = encode_base64url(uaks[i]);
      entry["successor_uak_public_key"] = encode_base64url(uaks[i + 1]);
      entry["retired_uk_ciphertext"] = encode_base64url(std::string(80, 'u'));
      // The outer entry writes the same instants with Z where the signed descriptor has +00:00, so
      // the texts differ though the times agree.
      entry["admission_window_start"] = "2026-03-01T10:00:00Z";
      entry["admission_window_end"] = "2026-03-01T11:00:00Z";
      entry["recovery_revision"] = 2;
      entry["manifest_digest"] = std::string(64, 'a');
      entry["chain_head_digest"] = std::string(64, 'c');
      entry["custody_generations"] = Value{{"operator", 1}};
      wire.push_back(std::move(entry));
    }
  }

  // The current epoch lies one past the epoch the last entry leads to: 64 entries from epoch 1 end
  // at 65 and the page reports 66, in keeping with its next cursor.
  Value page() const {
    return Value{{"entries", wire},
                 {"next_cursor", "page-2"},
                 {"archive_digest", std::string(64, 'd')},
                 {"current_epoch", first + static_cast<std::int64_t>(wire.size()) + 1}};
  }
};

// The widest descriptors that keep a page of 64 entries under the ceiling.
std::size_t page_padding() {
  // The loop tests the next step before taking it, so each increase is known to fit; the starting
  // 16 is taken as given. A step adds 64 bytes to each of 64 descriptors, about 5.5 KB in
  // base64url, which bounds the room left under the ceiling.
  std::size_t padding = 16;
  while (core::json::dump(Archive(1, kPageEntries, padding + 64).page(), core::json::compact_utf8()).size() <=
         kPageCeiling) {
    padding += 64;
  }
  return padding;
}

// Keys are imported and signatures made up front, so verify costs little beyond the OpenSSL check.
// The archive is held by reference and must outlive this object.
struct BareVerifier {
  std::vector<EVP_PKEY*> keys;
  std::vector<std::vector<unsigned char>> signatures;
  const Archive& archive;

  explicit BareVerifier(const Archive& source) : archive(source) {
    for (std::size_t i = 0; i < source.descriptors.size(); ++i) {
      keys.push_back(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(source.uaks[i].data()), 32));
      // Ed25519 signing is deterministic, so signing again yields the signature the wire entry
      // carries, without decoding it.
      const Ed25519Signature signature = ed25519_sign(source.seeds[i], source.descriptors[i]);
      signatures.emplace_back(reinterpret_cast<const unsigned char*>(signature.data()),
                              reinterpret_cast<const unsigned char*>(signature.data()) + signature.size());
    }
  }
  ~BareVerifier() {
    for (EVP_PKEY* key : keys) EVP_PKEY_free(key);
  }
  // The destructor frees the raw keys, so a copy would free them twice.
  BareVerifier(const BareVerifier&) = delete;
  BareVerifier& operator=(const BareVerifier&) = delete;

  int verify(std::size_t i) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // Ed25519 hashes the message itself, so OpenSSL takes a null digest here and needs the
    // one-shot EVP_DigestVerify instead of update calls.
    EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, keys[i]);
    const auto& message = archive.descriptors[i];
    const int ok = EVP_DigestVerify(context, signatures[i].data(), signatures[i].size(),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return ok;
  }
};

void BM_ParseMaximalPageRatio(benchmark::State& state) {
  const Archive archive(1, kPageEntries, page_padding());
  const Value page = archive.page();
  const BareVerifier bare(archive);
  bench::measure_paired_ratio(
      state, [&] { benchmark::DoNotOptimize(parse_key_epoch_archive_page(page)); },
      [&] {
        int ok = 0;
        for (std::size_t i = 0; i < kPageEntries; ++i) ok += bare.verify(i);
        benchmark::DoNotOptimize(ok);
      });
  state.counters["page_bytes"] = static_cast<double>(core::json::dump(page, core::json::compact_utf8()).size());
  // The front descriptor, for epoch 1, is the shortest: from epoch 10 on, the epoch and the
  // successor's number both have two digits, which adds two bytes.
  state.counters["descriptor_bytes"] = static_cast<double>(archive.descriptors.front().size());
}

void BM_VerifySixteenTransitionsRatio(benchmark::State& state) {
  const std::size_t transitions = static_cast<std::size_t>(MAX_KEY_EPOCH_ADVANCE);
  const Archive archive(3, transitions, 16);
  // Entries are parsed ahead of the timing, so that only verify_succession is measured.
  std::vector<KeyEpochArchiveEntry> entries;
  for (const Value& wire : archive.wire) entries.push_back(parse_key_epoch_archive_entry(wire));
  const std::string target_key_id = key_id(3 + MAX_KEY_EPOCH_ADVANCE);
  const SuccessionArguments arguments{.account_id = kAccount,
                                      .anchor_uak_public_key = archive.uaks.front(),
                                      .anchor_epoch = 3,
                                      .target_uak_public_key = archive.uaks.back(),
                                      .target_uk_public_key = archive.uks.back(),
                                      .target_key_id = target_key_id,
                                      .target_epoch = 3 + MAX_KEY_EPOCH_ADVANCE,
                                      .entries = entries};
  // Checked before timing, because a chain that is turned down could end early and give a ratio
  // that says nothing about 16 checks.
  if (!verify_succession(arguments).verified()) state.SkipWithError("the bench chain does not verify");
  const BareVerifier bare(archive);
  bench::measure_paired_ratio(
      state, [&] { benchmark::DoNotOptimize(verify_succession(arguments)); },
      [&] {
        int ok = 0;
        for (std::size_t i = 0; i < transitions; ++i) ok += bare.verify(i);
        benchmark::DoNotOptimize(ok);
      });
}

BENCHMARK(BM_ParseMaximalPageRatio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifySixteenTransitionsRatio)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace elvarin::crypto

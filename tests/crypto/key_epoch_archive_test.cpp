// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/key_epoch_archive.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64url.h"
#include "crypto/ed25519.h"

namespace elvarin::crypto {
namespace {

using core::json::Value;

// Lowercase on purpose of comparison: the account id is matched byte for byte, and one case below
// refuses the same id in uppercase.
constexpr std::string_view kAccount = "0190b2a4-7c3e-7d1a-9f00-0123456789ab";
// The three instants keep the order a descriptor needs, start before end and end no later than
// deadline. They use the spelling a descriptor accepts: "+00:00", with either no fraction or six
// digits.
constexpr std::string_view kStart = "2026-03-01T10:00:00+00:00";
constexpr std::string_view kEnd = "2026-03-01T11:00:00.250000+00:00";
constexpr std::string_view kDeadline = "2026-03-02T11:00:00+00:00";

using Bytes = std::vector<std::byte>;
using Seed = std::array<std::byte, 32>;

// Takes the characters of the view only, so no terminating zero gets into the signed bytes.
Bytes bytes_of(std::string_view text) {
  const auto span = std::as_bytes(std::span(text.data(), text.size()));
  return Bytes(span.begin(), span.end());
}

std::string b64(std::span<const std::byte> bytes) { return encode_base64url(bytes); }

// Readable fixed 32-byte keys: every byte derived from the tag and its index.
Seed fixed_bytes(unsigned tag) {
  Seed out{};
  // The cast keeps the low eight bits. Tag 3 at index 2 gives 87 + 14 + 1 = 102. As 29 is odd,
  // tags below 256 give different arrays; tags 256 apart would give the same one.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::byte>(tag * 29 + i * 7 + 1);
  return out;
}

std::string key_id(std::int64_t epoch) { return fmt::format("uak-key.{}", epoch); }
// Pads the epoch on the left with 'a' to 64 characters: epoch 4 gives 63 times 'a' and then "4".
// The result is still lowercase hex, so it passes as a digest and differs from epoch to epoch.
std::string manifest(std::int64_t epoch) { return fmt::format("{:a>64}", epoch); }

// The signed bytes around a payload.
Bytes descriptor_bytes(std::string_view payload, std::string_view label = kTransitionLabel) {
  // The label, one zero byte, then the payload. The label is a parameter so that a test can sign
  // an otherwise good payload under another one.
  Bytes out = bytes_of(label);
  out.push_back(std::byte{0});
  const Bytes body = bytes_of(payload);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A signed chain for one account: the keys of epochs first..target and the
// wire entries of transitions first..target-1, each descriptor signed by the
// retiring key. Tests alter a wire entry or re-sign a descriptor, then read
// the entries back through the parser.
class Chain {
 public:
  // Chain(4, 5) holds keys for epochs 4 and 5 and the single entry 4. All keys are made before any
  // entry, because the entry of an epoch also names the keys of the next one.
  Chain(std::int64_t first, std::int64_t target) : first_(first), target_(target) {
    for (std::int64_t epoch = first; epoch <= target; ++epoch) {
      seeds_[epoch] = fixed_bytes(static_cast<unsigned>(epoch));
      uaks_[epoch] = ed25519_public_key(seeds_[epoch]);
      // The UK is just 32 fixed bytes with no private half, as nothing here decrypts with it.
      // Adding 100 to the tag keeps it different from the seed of the same epoch.
      uks_[epoch] = fixed_bytes(static_cast<unsigned>(epoch) + 100);
    }
    // default_entry has already stored the entry in wire_ in order to sign it. The assignment
    // writes the returned copy back to the same place.
    for (std::int64_t epoch = first; epoch < target; ++epoch) wire_[epoch] = default_entry(epoch);
  }

  std::int64_t first() const { return first_; }
  std::int64_t target() const { return target_; }
  // Throws std::out_of_range for an epoch outside first to target, as does uk.
  const UakPublicKey& uak(std::int64_t epoch) const { return uaks_.at(epoch); }
  const Seed& uk(std::int64_t epoch) const { return uks_.at(epoch); }
  // Gives write access to the stored entry. A change made here leaves the descriptor and signature
  // as they were, which is how tests make an entry disagree with its own descriptor.
  Value& wire(std::int64_t epoch) { return wire_.at(epoch); }
  // Removes the entry but keeps its keys, so the neighbouring entries stay valid and only the
  // sequence has a hole.
  void erase(std::int64_t epoch) { wire_.erase(epoch); }

  // The descriptor object of a transition, before it is spelled and signed.
  Value descriptor_object(std::int64_t epoch) const {
    // Members are set in this order, not in the sorted order of the canonical form. Sorting
    // happens in the canonical dump, and one test relies on the difference.
    Value d = Value::object();
    d["epoch"] = epoch;
    d["account_id"] = std::string(kAccount);
    d["operation_id"] = fmt::format("op-{}", epoch);
    d["successor_key_id"] = key_id(epoch + 1);
    // Covers both the UK and the UAK of the next epoch, so replacing either one changes the
    // digest.
    d["new_key_digest"] = key_epoch_new_key_digest(uks_.at(epoch + 1), uaks_.at(epoch + 1));
    // Must equal the entry's manifest_digest. Both come from manifest(epoch), and a test that
    // changes one alone gets digest_mismatch.
    d["transition_digest"] = manifest(epoch);
    d["admission_window_start"] = std::string(kStart);
    d["admission_window_end"] = std::string(kEnd);
    d["admission_deadline"] = std::string(kDeadline);
    d["retired_uak_public_key"] = b64(uaks_.at(epoch));
    d["successor_uak_public_key"] = b64(uaks_.at(epoch + 1));
    return d;
  }

  // Replaces a transition's descriptor by these bytes, signed by the key of
  // `signer` (the retiring key unless told).
  void sign(std::int64_t epoch, const Bytes& descriptor, std::optional<std::int64_t> signer = std::nullopt) {
    // With signer 5 for epoch 4 the descriptor is signed by the successor instead of the retiring
    // key. The descriptor and signature members are replaced together; the entry's other members
    // are not touched.
    const Ed25519Signature signature = ed25519_sign(seeds_.at(signer.value_or(epoch)), descriptor);
    wire_.at(epoch)["descriptor"] = b64(descriptor);
    wire_.at(epoch)["transition_signature"] = b64(signature);
  }
  // Accepts any text, even text that is not JSON, so tests can put unreadable payloads under a
  // valid signature.
  void sign_payload(std::int64_t epoch, std::string_view payload) { sign(epoch, descriptor_bytes(payload)); }
  void sign_object(std::int64_t epoch, const Value& object) {
    sign_payload(epoch, core::json::dump(object, core::json::canonical()));
  }
  // Re-signs the default descriptor after `change`.
  void alter_descriptor(std::int64_t epoch, const std::function<void(Value&)>& change) {
    // Starts again from the default descriptor, so a second call for the same epoch drops the
    // changes of the first.
    Value object = descriptor_object(epoch);
    change(object);
    sign_object(epoch, object);
  }

  // Runs in ascending order of the map key, not of the "epoch" member, so two slots may carry the
  // same epoch. Throws KeyEpochChainError if a wire entry does not parse; tests of
  // verify_succession must therefore keep their entries readable.
  std::vector<KeyEpochArchiveEntry> entries() const {
    std::vector<KeyEpochArchiveEntry> out;
    for (const auto& [epoch, wire] : wire_) out.push_back(parse_key_epoch_archive_entry(wire));
    return out;
  }

  // Copies the entries without parsing them, so a page can carry malformed ones. current_epoch is
  // the target, one above the last default entry, and a missing cursor is written as JSON null.
  Value page(std::optional<std::string> cursor = std::nullopt) const {
    Value entries = Value::array();
    for (const auto& [epoch, wire] : wire_) entries.push_back(wire);
    Value page = Value::object();
    page["entries"] = std::move(entries);
    page["next_cursor"] = cursor ? Value(*cursor) : Value(nullptr);
    page["archive_digest"] = std::string(64, 'd');
    page["current_epoch"] = target_;
    return page;
  }

  // Arguments from the first epoch's key to the target key.
  SuccessionArguments arguments(const std::vector<KeyEpochArchiveEntry>& entries) const {
    // Describes a chain that verifies as it stands: the oldest key is the anchor and the newest
    // the target. Tests then change single arguments.
    return SuccessionArguments{.account_id = kAccount,
                               .anchor_uak_public_key = uaks_.at(first_),
                               .anchor_epoch = first_,
                               .target_uak_public_key = uaks_.at(target_),
                               .target_uk_public_key = uks_.at(target_),
                               .target_key_id = target_key_id_,
                               .target_epoch = target_,
                               .entries = entries};
  }

 private:
  // Builds the wire form of one transition. The keys of this epoch and the next must exist
  // already, or at() throws.
  Value default_entry(std::int64_t epoch) {
    Value entry = Value::object();
    entry["epoch"] = epoch;
    entry["descriptor_version"] = 2;
    // Placeholders: sign fills in both members at the end of this method.
    entry["descriptor"] = "";
    entry["transition_signature"] = "";
    entry["retired_key_id"] = key_id(epoch);
    entry["retired_uak_public_key"] = b64(uaks_.at(epoch));
    entry["successor_uak_public_key"] = b64(uaks_.at(epoch + 1));
    // Plain text in place of real ciphertext. The archive code is only asked to decode it and to
    // refuse an empty one.
    entry["retired_uk_ciphertext"] = b64(bytes_of(fmt::format("sealed retired UK {}", epoch)));
    entry["admission_window_start"] = std::string(kStart);
    entry["admission_window_end"] = std::string(kEnd);
    entry["recovery_revision"] = 3;
    entry["manifest_digest"] = manifest(epoch);
    entry["chain_head_digest"] = std::string(64, 'c');
    entry["custody_generations"] = Value{{"device:0190b2a4", 2}, {"operator", 1}};
    // The entry must be in the map before signing, because sign looks it up with at(). The local
    // copy never receives the descriptor or signature, so the stored one is returned.
    wire_[epoch] = entry;
    sign_object(epoch, descriptor_object(epoch));
    return wire_[epoch];
  }

  std::int64_t first_;
  std::int64_t target_;
  // Initialised from target_, which must therefore stay declared above it.
  std::string target_key_id_ = key_id(target_);
  // The Ed25519 private seeds, needed to sign. These and the other key maps reach up to the
  // target, while wire_ ends one epoch earlier.
  std::map<std::int64_t, Seed> seeds_;
  std::map<std::int64_t, UakPublicKey> uaks_;
  std::map<std::int64_t, Seed> uks_;
  std::map<std::int64_t, Value> wire_;
};

// The reason a parse refuses with, or verified when it accepts.
ChainReason parse_entry_reason(const Value& wire) {
  // Only KeyEpochChainError is turned into a reason. Another exception type passes through and
  // fails the test.
  try {
    parse_key_epoch_archive_entry(wire);
    return ChainReason::verified;
  } catch (const KeyEpochChainError& error) {
    return error.reason();
  }
}

// An error in an entry inside the page comes out here too, with the entry's own reason, such as
// malformed_entry.
ChainReason parse_page_reason(const Value& page) {
  try {
    parse_key_epoch_archive_page(page);
    return ChainReason::verified;
  } catch (const KeyEpochChainError& error) {
    return error.reason();
  }
}

TEST(ChainReasonTest, EachReasonHasItsTokenAndKind) {
  using K = ChainVerdictKind;
  // The malformed_ reasons mean the input could not be read; the other failures mean it was read
  // and refused. An unsupported descriptor_version counts as refused although parsing finds it. A
  // new reason has to be added here by hand, as nothing checks that the table is complete.
  const std::vector<std::tuple<ChainReason, std::string_view, K>> table = {
      {ChainReason::verified, "verified", K::verified},
      {ChainReason::malformed_page, "malformed_page", K::malformed_input},
      {ChainReason::malformed_entry, "malformed_entry", K::malformed_input},
      {ChainReason::malformed_descriptor, "malformed_descriptor", K::malformed_input},
      {ChainReason::malformed_argument, "malformed_argument", K::malformed_input},
      {ChainReason::descriptor_version, "descriptor_version", K::cryptographically_refused},
      {ChainReason::bad_signature, "bad_signature", K::cryptographically_refused},
      {ChainReason::account_mismatch, "account_mismatch", K::cryptographically_refused},
      {ChainReason::epoch_mismatch, "epoch_mismatch", K::cryptographically_refused},
      {ChainReason::key_mismatch, "key_mismatch", K::cryptographically_refused},
      {ChainReason::key_id_mismatch, "key_id_mismatch", K::cryptographically_refused},
      {ChainReason::digest_mismatch, "digest_mismatch", K::cryptographically_refused},
      {ChainReason::window_mismatch, "window_mismatch", K::cryptographically_refused},
      {ChainReason::anchor_mismatch, "anchor_mismatch", K::cryptographically_refused},
      {ChainReason::anchor_ambiguous, "anchor_ambiguous", K::cryptographically_refused},
      {ChainReason::gap, "gap", K::cryptographically_refused},
      {ChainReason::duplicate_epoch, "duplicate_epoch", K::cryptographically_refused},
      {ChainReason::advance_limit, "advance_limit", K::cryptographically_refused},
      {ChainReason::page_inconsistent, "page_inconsistent", K::cryptographically_refused},
  };
  for (const auto& [reason, token, kind] : table) {
    EXPECT_EQ(to_token(reason), token);
    EXPECT_EQ(kind_of(reason), kind) << token;
    const KeyEpochChainError error(reason);
    // Compares text, not pointers, since one side is a string_view. The message holds the bare
    // token and no input data.
    EXPECT_EQ(error.what(), token);
    EXPECT_EQ(error.kind(), kind);
    const ChainVerdict verdict = error.verdict();
    EXPECT_EQ(verdict.reason, reason);
    EXPECT_EQ(verdict.kind, kind);
    // A failed verdict carries neither entries nor a final key, so a caller cannot pick up a
    // partly verified chain.
    EXPECT_TRUE(verdict.verified_entries.empty());
    EXPECT_FALSE(verdict.final_uak_public_key.has_value());
  }
  EXPECT_EQ(to_token(K::cryptographically_refused), "cryptographically_refused");
  EXPECT_EQ(to_token(K::malformed_input), "malformed_input");
}

TEST(KeyEpochArchiveEntryTest, DecodesEveryField) {
  Chain chain(4, 5);
  Value& wire = chain.wire(4);
  wire["admission_window_start"] = "2026-03-01T10:00:00Z";  // the entry's instants may end in "Z"
  const KeyEpochArchiveEntry entry = KeyEpochArchiveEntry::from_wire(wire);
  EXPECT_EQ(entry.epoch, 4);
  EXPECT_EQ(entry.retired_key_id, "uak-key.4");
  EXPECT_EQ(entry.retired_uk_ciphertext, bytes_of("sealed retired UK 4"));
  EXPECT_EQ(entry.retired_uak_public_key, chain.uak(4));
  EXPECT_EQ(entry.successor_uak_public_key, chain.uak(5));
  EXPECT_EQ(b64(entry.transition_signature), wire["transition_signature"].get<std::string>());
  using namespace std::chrono;
  const Instant day = Instant(sys_days(year(2026) / March / 1));
  EXPECT_EQ(entry.admission_window_start, day + hours(10));
  // The wire text ends in ".250000", six fraction digits, which is 250 milliseconds.
  EXPECT_EQ(entry.admission_window_end, day + hours(11) + milliseconds(250));
  EXPECT_EQ(entry.recovery_revision, 3);
  EXPECT_EQ(entry.manifest_digest, manifest(4));
  EXPECT_EQ(entry.chain_head_digest, std::string(64, 'c'));
  EXPECT_EQ(b64(entry.descriptor), wire["descriptor"].get<std::string>());
  EXPECT_EQ(entry.descriptor_version, 2);
  EXPECT_EQ(entry.custody_generations,
            (std::map<std::string, std::int64_t, std::less<>>{{"device:0190b2a4", 2}, {"operator", 1}}));
  // Printing shows no member at all, so an entry that reaches a log or a failed assertion does not
  // reveal its contents.
  std::ostringstream printed;
  printed << entry;
  EXPECT_EQ(printed.str(), "KeyEpochArchiveEntry(redacted)");
}

TEST(KeyEpochArchiveEntryTest, TheDescriptorIsTheLabelAZeroByteAndTheCanonicalPayload) {
  // Written out by hand: the byte-exact form the server signs.
  Chain chain(1, 2);
  const std::string payload = core::json::dump(chain.descriptor_object(1), core::json::canonical());
  // Doubled braces are literal braces to fmt. The members stand in alphabetical order without
  // spaces, and the arguments below must follow that order: account, digest, retired key,
  // successor key, manifest.
  const std::string expected = fmt::format(
      R"({{"account_id":"{}","admission_deadline":"2026-03-02T11:00:00+00:00",)"
      R"("admission_window_end":"2026-03-01T11:00:00.250000+00:00","admission_window_start":)"
      R"("2026-03-01T10:00:00+00:00","epoch":1,"new_key_digest":"{}","operation_id":"op-1",)"
      R"("retired_uak_public_key":"{}","successor_key_id":"uak-key.2","successor_uak_public_key":"{}",)"
      R"("transition_digest":"{}"}})",
      kAccount, key_epoch_new_key_digest(chain.uk(2), chain.uak(2)), b64(chain.uak(1)), b64(chain.uak(2)), manifest(1));
  EXPECT_EQ(payload, expected);
  const KeyEpochArchiveEntry entry = parse_key_epoch_archive_entry(chain.wire(1));
  EXPECT_EQ(entry.descriptor, descriptor_bytes(expected));
  // A label of 31 characters and the zero byte, so the payload starts at offset 32.
  ASSERT_EQ(kTransitionLabel.size() + 1, 32u);
}

TEST(KeyEpochArchiveEntryTest, NewKeyDigestMatchesItsKnownAnswer) {
  // SHA-256 of "elvarin/key-epoch-new-key/v1" 00 (32 x 0x11) 00 (32 x 0x22),
  // computed independently with Python's hashlib.
  const Bytes uk(32, std::byte{0x11});
  const Bytes uak(32, std::byte{0x22});
  // A fixed answer is needed because the Chain computes its digests with this same function. A
  // changed label, separator or key order would otherwise appear on both sides and go unnoticed.
  EXPECT_EQ(key_epoch_new_key_digest(uk, uak), "ed242f78b732d043cf9775360c430620352ec90d289fe18e479f95bdf07ff15a");
}

// One change to a good value and the reason expected for it. The value is an entry, a descriptor
// or a page depending on the test, and verified means that the change is accepted.
struct WireCase {
  std::string_view name;
  std::function<void(Value&)> change;
  ChainReason reason;
};

TEST(KeyEpochArchiveEntryTest, RefusesEachBadMemberWithItsReason) {
  using R = ChainReason;
  // "x" encodes to "eA", so this is "eA==", refused for its padding alone. The "eB" case below
  // would decode to the same byte in a lenient decoder, but its unused low bits are not zero.
  const std::string padded = b64(bytes_of("x")) + "==";
  // A descriptor that cannot be decoded has its own reason, while the other members give
  // malformed_entry. A version of the wrong type is malformed, but a whole number other than 2 is
  // descriptor_version. 4096 bytes take 5462 base64url characters, so 5464 is too long before any
  // decoding. The epoch 2147483648 is one above the largest 32-bit signed integer, and 2026 has no
  // 29 February.
  const std::vector<WireCase> cases = {
      {"not an object", [](Value& w) { w = Value::array({w}); }, R::malformed_entry},
      {"an extra member", [](Value& w) { w["account_id"] = std::string(kAccount); }, R::malformed_entry},
      {"a missing member", [](Value& w) { w.erase("chain_head_digest"); }, R::malformed_entry},
      {"descriptor version 3", [](Value& w) { w["descriptor_version"] = 3; }, R::descriptor_version},
      {"descriptor version 1", [](Value& w) { w["descriptor_version"] = 1; }, R::descriptor_version},
      {"descriptor version as text", [](Value& w) { w["descriptor_version"] = "2"; }, R::malformed_entry},
      {"descriptor version 2.0", [](Value& w) { w["descriptor_version"] = 2.0; }, R::malformed_entry},
      {"descriptor version true", [](Value& w) { w["descriptor_version"] = true; }, R::malformed_entry},
      {"generations not an object", [](Value& w) { w["custody_generations"] = Value::array(); }, R::malformed_entry},
      {"empty ciphertext", [](Value& w) { w["retired_uk_ciphertext"] = ""; }, R::malformed_entry},
      {"padded ciphertext", [&](Value& w) { w["retired_uk_ciphertext"] = padded; }, R::malformed_entry},
      {"non-canonical ciphertext", [](Value& w) { w["retired_uk_ciphertext"] = "eB"; }, R::malformed_entry},
      {"standard-alphabet ciphertext", [](Value& w) { w["retired_uk_ciphertext"] = "ab+/"; }, R::malformed_entry},
      {"31-byte retired key", [](Value& w) { w["retired_uak_public_key"] = b64(Bytes(31)); }, R::malformed_entry},
      {"33-byte successor key", [](Value& w) { w["successor_uak_public_key"] = b64(Bytes(33)); }, R::malformed_entry},
      {"63-byte signature", [](Value& w) { w["transition_signature"] = b64(Bytes(63)); }, R::malformed_entry},
      {"key as a number", [](Value& w) { w["retired_uak_public_key"] = 7; }, R::malformed_entry},
      {"instant without offset", [](Value& w) { w["admission_window_start"] = "2026-03-01T10:00:00"; },
       R::malformed_entry},
      {"instant in another zone", [](Value& w) { w["admission_window_end"] = "2026-03-01T11:00:00+01:00"; },
       R::malformed_entry},
      {"instant with three fraction digits",
       [](Value& w) { w["admission_window_end"] = "2026-03-01T11:00:00.250+00:00"; }, R::malformed_entry},
      {"instant with a space", [](Value& w) { w["admission_window_end"] = "2026-03-01 11:00:00+00:00"; },
       R::malformed_entry},
      {"instant on no real day", [](Value& w) { w["admission_window_end"] = "2026-02-29T11:00:00+00:00"; },
       R::malformed_entry},
      {"instant at hour 24", [](Value& w) { w["admission_window_end"] = "2026-03-01T24:00:00+00:00"; },
       R::malformed_entry},
      {"instant with a leap second", [](Value& w) { w["admission_window_end"] = "2026-03-01T11:00:60+00:00"; },
       R::malformed_entry},
      {"empty descriptor", [](Value& w) { w["descriptor"] = ""; }, R::malformed_descriptor},
      {"descriptor not base64url", [](Value& w) { w["descriptor"] = "a.b"; }, R::malformed_descriptor},
      {"descriptor as a number", [](Value& w) { w["descriptor"] = 5; }, R::malformed_descriptor},
      {"descriptor over 5462 characters", [](Value& w) { w["descriptor"] = std::string(5464, 'A'); },
       R::malformed_descriptor},
      {"epoch 0", [](Value& w) { w["epoch"] = 0; }, R::malformed_entry},
      {"epoch 2147483648", [](Value& w) { w["epoch"] = 2147483648LL; }, R::malformed_entry},
      {"epoch true", [](Value& w) { w["epoch"] = true; }, R::malformed_entry},
      {"epoch 1.0", [](Value& w) { w["epoch"] = 1.0; }, R::malformed_entry},
      {"recovery revision 0", [](Value& w) { w["recovery_revision"] = 0; }, R::malformed_entry},
      {"retired key id empty", [](Value& w) { w["retired_key_id"] = ""; }, R::malformed_entry},
      {"retired key id with a space", [](Value& w) { w["retired_key_id"] = "uak key"; }, R::malformed_entry},
      {"retired key id with a slash", [](Value& w) { w["retired_key_id"] = "uak/1"; }, R::malformed_entry},
      {"uppercase manifest digest", [](Value& w) { w["manifest_digest"] = std::string(64, 'A'); }, R::malformed_entry},
      {"short chain head digest", [](Value& w) { w["chain_head_digest"] = std::string(63, 'c'); }, R::malformed_entry},
      {"generation 0", [](Value& w) { w["custody_generations"]["operator"] = 0; }, R::malformed_entry},
      {"generation as text", [](Value& w) { w["custody_generations"]["operator"] = "1"; }, R::malformed_entry},
      {"generation key with a space", [](Value& w) { w["custody_generations"]["a b"] = 1; }, R::malformed_entry},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new chain for each case, so that no change carries over to the next one.
    Chain chain(1, 2);
    c.change(chain.wire(1));
    EXPECT_EQ(parse_entry_reason(chain.wire(1)), c.reason);
  }
}

TEST(KeyEpochArchiveEntryTest, RefusesAnUnreadableDescriptorEvenWhenItIsSigned) {
  using R = ChainReason;
  Chain reference(1, 2);
  const std::string canonical = core::json::dump(reference.descriptor_object(1), core::json::canonical());
  // Replaces the first occurrence. If the text is not there, the expectation reports it and
  // replace then throws, so a case cannot pass on an unaltered payload by mistake.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string out = canonical;
    const std::size_t at = out.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return out.replace(at, from.size(), to);
  };
  const std::vector<std::pair<std::string_view, std::string>> payloads = {
      {"a space after a colon", replaced("\"epoch\":1", "\"epoch\": 1")},
      {"a space after a comma", replaced(",\"epoch\"", ", \"epoch\"")},
      {"keys out of order", core::json::dump(reference.descriptor_object(1), core::json::compact_utf8())},
      {"an escaped letter", replaced("\"op-1\"", "\"\\u006fp-1\"")},
      {"an escaped slash", replaced("\"op-1\"", "\"op\\/1\"")},
      {"epoch as a float", replaced("\"epoch\":1", "\"epoch\":1.0")},
      {"epoch as text", replaced("\"epoch\":1", "\"epoch\":\"1\"")},
      {"a duplicate member", replaced("\"epoch\":1", "\"epoch\":1,\"epoch\":1")},
      {"a raw tab", replaced("\"epoch\":1", "\"epoch\":\t1")},
      {"a raw line feed at the end", canonical + "\n"},
      {"a raw DEL", replaced("\"op-1\"", "\"op-1\x7f\"")},
      {"raw UTF-8", replaced("\"op-1\"", "\"op-\xc3\xa9\"")},
      {"an escaped non-ASCII letter", replaced("\"op-1\"", "\"op-\\u00e9\"")},
      {"an escaped control character", replaced("\"op-1\"", "\"op-\\u001f\"")},
      {"not an object", "[1]"},
      {"not JSON", "{"},
  };
  for (const auto& [name, payload] : payloads) {
    SCOPED_TRACE(name);
    Chain chain(1, 2);
    // Signed by the proper retiring key, so the payload itself is the only thing left to refuse.
    chain.sign_payload(1, payload);
    EXPECT_EQ(parse_entry_reason(chain.wire(1)), R::malformed_descriptor);
  }
  // Here the descriptor is just the 32 bytes of label and separator with nothing after them.
  Chain empty_payload(1, 2);
  empty_payload.sign(1, descriptor_bytes(""));
  EXPECT_EQ(parse_entry_reason(empty_payload.wire(1)), R::malformed_descriptor);
}

TEST(KeyEpochArchiveEntryTest, RefusesABadDescriptorMemberAndChecksTheWindowLast) {
  using R = ChainReason;
  // The window rule is start < end <= deadline: a deadline one microsecond before the end fails,
  // while an equal one passes. The last case breaks both a member and the window and must report
  // the member, so the window may be compared only after all members are read. A final "Z" is
  // refused here, although the entry's own instants may have it.
  const std::vector<WireCase> cases = {
      {"an extra member", [](Value& d) { d["note"] = "x"; }, R::malformed_descriptor},
      {"a missing member", [](Value& d) { d.erase("operation_id"); }, R::malformed_descriptor},
      {"epoch 0", [](Value& d) { d["epoch"] = 0; }, R::malformed_descriptor},
      {"account id not an identifier", [](Value& d) { d["account_id"] = "acct 1"; }, R::malformed_descriptor},
      {"key id empty", [](Value& d) { d["successor_key_id"] = ""; }, R::malformed_descriptor},
      {"operation id a number", [](Value& d) { d["operation_id"] = 5; }, R::malformed_descriptor},
      {"31-byte retired key", [](Value& d) { d["retired_uak_public_key"] = b64(Bytes(31)); }, R::malformed_descriptor},
      {"successor key padded", [](Value& d) { d["successor_uak_public_key"] = b64(Bytes(32)) + "="; },
       R::malformed_descriptor},
      {"uppercase new key digest", [](Value& d) { d["new_key_digest"] = std::string(64, 'F'); },
       R::malformed_descriptor},
      {"short transition digest", [](Value& d) { d["transition_digest"] = std::string(62, 'a'); },
       R::malformed_descriptor},
      {"start ending in Z", [](Value& d) { d["admission_window_start"] = "2026-03-01T10:00:00Z"; },
       R::malformed_descriptor},
      {"deadline ending in Z", [](Value& d) { d["admission_deadline"] = "2026-03-02T11:00:00Z"; },
       R::malformed_descriptor},
      {"start equal to end", [](Value& d) { d["admission_window_start"] = std::string(kEnd); }, R::window_mismatch},
      {"start after end", [](Value& d) { d["admission_window_start"] = "2026-03-01T12:00:00+00:00"; },
       R::window_mismatch},
      {"end after deadline", [](Value& d) { d["admission_deadline"] = "2026-03-01T11:00:00.249999+00:00"; },
       R::window_mismatch},
      {"end equal to deadline", [](Value& d) { d["admission_deadline"] = std::string(kEnd); }, R::verified},
      {"window bad and a member malformed",
       [](Value& d) {
         d["admission_window_start"] = std::string(kEnd);
         d["transition_digest"] = "x";
       },
       R::malformed_descriptor},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(1, 2);
    // Only the descriptor changes and is signed again; the entry keeps its old values. Parsing
    // still accepts the equal-deadline case, since comparing an entry with its descriptor is left
    // to verify_succession.
    chain.alter_descriptor(1, c.change);
    EXPECT_EQ(parse_entry_reason(chain.wire(1)), c.reason);
  }
}

TEST(KeyEpochArchiveEntryTest, RefusesAnyOtherLabel) {
  Chain reference(1, 2);
  const Bytes good = parse_key_epoch_archive_entry(reference.wire(1)).descriptor;
  // Covers 32 bytes, 256 bits, including the separator: bit 250 is bit 2 of byte 31 and turns the
  // zero into 0x04.
  for (std::size_t bit = 0; bit < (kTransitionLabel.size() + 1) * 8; ++bit) {
    Bytes altered = good;
    altered[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
    Chain chain(1, 2);
    // Signed anew over the altered bytes, so a stale signature cannot be what causes the refusal.
    chain.sign(1, altered);
    EXPECT_EQ(parse_entry_reason(chain.wire(1)), ChainReason::malformed_descriptor) << "label bit " << bit;
  }
  // This label has 31 characters as well, so the payload keeps its offset and only the label text
  // is wrong.
  Chain v3(1, 2);
  v3.sign(1, descriptor_bytes(core::json::dump(v3.descriptor_object(1), core::json::canonical()),
                              "elvarin/key-epoch-transition/v3"));
  EXPECT_EQ(parse_entry_reason(v3.wire(1)), ChainReason::malformed_descriptor);
}

TEST(KeyEpochArchiveEntryTest, BoundsTheDescriptorAt4096Bytes) {
  // An operation id long enough to bring the descriptor to the bound, then one over.
  for (const std::size_t size : {std::size_t{4096}, std::size_t{4097}}) {
    SCOPED_TRACE(size);
    Chain chain(1, 2);
    Value object = chain.descriptor_object(1);
    // base already counts the four characters of "op-1", hence the + 4 below. If base were 700, a
    // size of 4096 would need an id of 3400 characters: 700 - 4 + 3400 = 4096.
    const std::size_t base = descriptor_bytes(core::json::dump(object, core::json::canonical())).size();
    object["operation_id"] = std::string(size - base + 4, 'o');
    const Bytes descriptor = descriptor_bytes(core::json::dump(object, core::json::canonical()));
    // Checks the arithmetic first, since a descriptor of another size would not test the bound.
    ASSERT_EQ(descriptor.size(), size);
    chain.sign(1, descriptor);
    EXPECT_EQ(parse_entry_reason(chain.wire(1)),
              size == kMaxDescriptorBytes ? ChainReason::verified : ChainReason::malformed_descriptor);
  }
}

TEST(KeyEpochArchivePageTest, ReadsAPageAndItsCursor) {
  // Transitions 3 to 6, four entries, with 7 as the current epoch.
  Chain chain(3, 7);
  const KeyEpochArchivePage page = KeyEpochArchivePage::from_wire(chain.page("next_Page-2"));
  ASSERT_EQ(page.entries.size(), 4u);
  EXPECT_EQ(page.entries.front().epoch, 3);
  EXPECT_EQ(page.entries.back().epoch, 6);
  EXPECT_EQ(page.next_cursor, "next_Page-2");
  EXPECT_EQ(page.archive_digest, std::string(64, 'd'));
  EXPECT_EQ(page.current_epoch, 7);

  Value last = chain.page();
  // A cursor of exactly the greatest length is still accepted.
  last["next_cursor"] = std::string(kMaxCursorCharacters, 'z');
  EXPECT_EQ(parse_key_epoch_archive_page(last).next_cursor->size(), kMaxCursorCharacters);
  // An account still at epoch 1 has no transitions, so an empty list and an empty digest are valid
  // together. Past epoch 1 an empty digest is refused.
  Value fresh =
      Value{{"entries", Value::array()}, {"next_cursor", nullptr}, {"archive_digest", ""}, {"current_epoch", 1}};
  const KeyEpochArchivePage first = parse_key_epoch_archive_page(fresh);
  EXPECT_TRUE(first.entries.empty());
  EXPECT_EQ(first.archive_digest, "");
  EXPECT_FALSE(first.next_cursor.has_value());
}

TEST(KeyEpochArchivePageTest, RefusesEachBadPageWithItsReason) {
  using R = ChainReason;
  // Each entry comes from its own small chain. Keys depend on the epoch alone, so the entries are
  // well formed and even link up with each other; only their selection and order can be wrong.
  const auto entries_of = [](std::initializer_list<std::int64_t> epochs) {
    Value entries = Value::array();
    for (const std::int64_t epoch : epochs) {
      Chain chain(epoch, epoch + 1);
      entries.push_back(chain.wire(epoch));
    }
    return entries;
  };
  // Epochs in a page must rise by one and stay below current_epoch, which is 9 here. A repeated
  // epoch is reported as duplicate_epoch even when it is not adjacent, as in 3, 4, 3, where the
  // order is wrong too. An empty page is accepted only without a next cursor, otherwise paging
  // could go on without progress.
  const std::vector<WireCase> cases = {
      {"not an object", [](Value& p) { p = Value::array(); }, R::malformed_page},
      {"an extra member", [](Value& p) { p["total"] = 3; }, R::malformed_page},
      {"a missing member", [](Value& p) { p.erase("next_cursor"); }, R::malformed_page},
      {"entries an object", [](Value& p) { p["entries"] = Value::object(); }, R::malformed_page},
      {"current epoch 0", [](Value& p) { p["current_epoch"] = 0; }, R::malformed_page},
      {"current epoch true", [](Value& p) { p["current_epoch"] = true; }, R::malformed_page},
      {"current epoch as text", [](Value& p) { p["current_epoch"] = "9"; }, R::malformed_page},
      {"current epoch 2147483648", [](Value& p) { p["current_epoch"] = 2147483648LL; }, R::malformed_page},
      {"empty cursor", [](Value& p) { p["next_cursor"] = ""; }, R::malformed_page},
      {"cursor of 1025 characters", [](Value& p) { p["next_cursor"] = std::string(1025, 'c'); }, R::malformed_page},
      {"cursor with a dot", [](Value& p) { p["next_cursor"] = "page.2"; }, R::malformed_page},
      {"cursor as a number", [](Value& p) { p["next_cursor"] = 2; }, R::malformed_page},
      {"uppercase digest", [](Value& p) { p["archive_digest"] = std::string(64, 'D'); }, R::malformed_page},
      {"empty digest past epoch 1", [](Value& p) { p["archive_digest"] = ""; }, R::malformed_page},
      {"digest as null", [](Value& p) { p["archive_digest"] = nullptr; }, R::malformed_page},
      {"a bad entry", [](Value& p) { p["entries"][1]["epoch"] = "4"; }, R::malformed_entry},
      {"epochs 3 and 5",
       [&](Value& p) {
         p["entries"] = entries_of({3, 5});
       },
       R::page_inconsistent},
      {"epochs 3 and 3",
       [&](Value& p) {
         p["entries"] = entries_of({3, 3});
       },
       R::duplicate_epoch},
      {"epochs 4 and 3",
       [&](Value& p) {
         p["entries"] = entries_of({4, 3});
       },
       R::page_inconsistent},
      {"epochs 3, 4 and 3",
       [&](Value& p) {
         p["entries"] = entries_of({3, 4, 3});
       },
       R::duplicate_epoch},
      {"an entry at the current epoch",
       [&](Value& p) {
         p["entries"] = entries_of({8, 9});
       },
       R::page_inconsistent},
      {"empty with a next cursor",
       [](Value& p) {
         p["entries"] = Value::array();
         p["next_cursor"] = "more";
       },
       R::page_inconsistent},
      {"empty at the end", [](Value& p) { p["entries"] = Value::array(); }, R::verified},
  };
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain(3, 9);
    Value page = chain.page();
    c.change(page);
    EXPECT_EQ(parse_page_reason(page), c.reason);
  }
}

// Parses the chain, applies the change to the arguments and verifies. An empty std::function tests
// false and is skipped, which the {} members of the table below rely on. The entries sit in a
// local that lasts until verification has returned.
ChainVerdict verify(const Chain& chain, const std::function<void(SuccessionArguments&)>& change = {}) {
  const std::vector<KeyEpochArchiveEntry> entries = chain.entries();
  SuccessionArguments arguments = chain.arguments(entries);
  if (change) change(arguments);
  return verify_succession(arguments);
}

TEST(VerifySuccessionTest, VerifiesSixteenTransitionsFromTheAnchorToTheTarget) {
  // Transitions 3 to 18, exactly the sixteen that one advance may cover.
  Chain chain(3, 19);
  const std::vector<KeyEpochArchiveEntry> entries = chain.entries();
  for (const bool anchor_epoch_given : {true, false}) {
    SCOPED_TRACE(anchor_epoch_given);
    SuccessionArguments arguments = chain.arguments(entries);
    // Without an epoch, the anchor has to be found by its key among the retired keys of the
    // entries.
    if (!anchor_epoch_given) arguments.anchor_epoch.reset();
    const ChainVerdict verdict = verify_succession(arguments);
    ASSERT_TRUE(verdict.verified()) << verdict;
    EXPECT_EQ(verdict.reason, ChainReason::verified);
    EXPECT_EQ(verdict.verified_entries, entries);
    EXPECT_EQ(verdict.final_uak_public_key, chain.uak(19));
  }
}

TEST(VerifySuccessionTest, AuthenticatesOnlyTheSuffixFromTheAnchor) {
  // Older entries are validated but carry no weight: a forged signature
  // before the anchor does not matter.
  Chain chain(1, 6);
  // Transition 1 is signed by its own key but names another account. From the anchor onwards this
  // would give account_mismatch.
  chain.alter_descriptor(1, [](Value& d) { d["account_id"] = "someone-else"; });
  const ChainVerdict verdict = verify(chain, [&](SuccessionArguments& a) {
    a.anchor_uak_public_key = chain.uak(3);
    a.anchor_epoch = 3;
  });
  ASSERT_TRUE(verdict.verified()) << verdict;
  // From anchor 3 to target 6 only the transitions 3, 4 and 5 are returned, although five entries
  // were passed in.
  ASSERT_EQ(verdict.verified_entries.size(), 3u);
  EXPECT_EQ(verdict.verified_entries.front().epoch, 3);
}

TEST(VerifySuccessionTest, ComparesInstantsNotTheirSpelling) {
  Chain chain(1, 3);
  // Only the entry is respelled. Its descriptor still has "+00:00" and no fraction in the start,
  // so a comparison of texts would give window_mismatch.
  chain.wire(2)["admission_window_start"] = "2026-03-01T10:00:00.000000Z";
  chain.wire(2)["admission_window_end"] = "2026-03-01T11:00:00.250000Z";
  EXPECT_TRUE(verify(chain).verified());
}

// change_chain acts on the wire entries before they are parsed and must leave them readable,
// because an exception from parsing would end the test. change_arguments acts afterwards, and
// either one may be empty.
struct SuccessionCase {
  std::string_view name;
  std::function<void(Chain&)> change_chain;
  std::function<void(SuccessionArguments&)> change_arguments;
  ChainReason reason;
};

TEST(VerifySuccessionTest, RefusesEachBrokenChainWithTheFirstFailingCheck) {
  using R = ChainReason;
  // Static, so that the lambdas in the table can use these values without capturing them.
  static const Bytes kShort(31);
  // Tag 250 is used by no key of the chain, whose tags are 3 to 6 and 103 to 106.
  static const Seed kStranger = fixed_bytes(250);
  static const UakPublicKey kStrangerKey = ed25519_public_key(kStranger);
  // Some cases break several rules, and then the order of the checks decides the reason. Erasing
  // entry 3 gives anchor_mismatch, not gap. A foreign target UAK also spoils the new key digest,
  // but key_mismatch comes first. Where a case alters entry and descriptor alike, the two still
  // agree, and only the link to the neighbouring entry or the anchor is wrong.
  const std::vector<SuccessionCase> cases = {
      {"empty account id", {}, [](SuccessionArguments& a) { a.account_id = ""; }, R::malformed_argument},
      {"target key id not an identifier",
       {},
       [](SuccessionArguments& a) { a.target_key_id = "a/b"; },
       R::malformed_argument},
      {"target epoch 0", {}, [](SuccessionArguments& a) { a.target_epoch = 0; }, R::malformed_argument},
      {"target epoch 2147483648",
       {},
       [](SuccessionArguments& a) { a.target_epoch = 2147483648LL; },
       R::malformed_argument},
      {"anchor epoch 0", {}, [](SuccessionArguments& a) { a.anchor_epoch = 0; }, R::malformed_argument},
      {"31-byte anchor", {}, [](SuccessionArguments& a) { a.anchor_uak_public_key = kShort; }, R::malformed_argument},
      {"31-byte target UAK",
       {},
       [](SuccessionArguments& a) { a.target_uak_public_key = kShort; },
       R::malformed_argument},
      {"31-byte target UK", {}, [](SuccessionArguments& a) { a.target_uk_public_key = kShort; }, R::malformed_argument},
      {"a repeated epoch", [](Chain& c) { c.wire(4) = c.wire(3); }, {}, R::duplicate_epoch},
      {"an entry at the target epoch", {}, [](SuccessionArguments& a) { a.target_epoch = 5; }, R::page_inconsistent},
      {"anchor key unknown",
       {},
       [](SuccessionArguments& a) {
         a.anchor_uak_public_key = kStrangerKey;
         a.anchor_epoch.reset();
       },
       R::anchor_mismatch},
      {"anchor key not retired at the anchor epoch",
       {},
       [](SuccessionArguments& a) { a.anchor_epoch = 4; },
       R::anchor_mismatch},
      {"no entry at the anchor epoch", [](Chain& c) { c.erase(3); }, {}, R::anchor_mismatch},
      {"anchor retired twice",
       [](Chain& c) {
         c.wire(5)["retired_uak_public_key"] = b64(c.uak(3));
         c.alter_descriptor(5, [&](Value& d) { d["retired_uak_public_key"] = b64(c.uak(3)); });
       },
       [](SuccessionArguments& a) { a.anchor_epoch.reset(); }, R::anchor_ambiguous},
      {"a missing epoch", [](Chain& c) { c.erase(5); }, {}, R::gap},
      {"another account",
       [](Chain& c) { c.alter_descriptor(4, [](Value& d) { d["account_id"] = "acct-2"; }); },
       {},
       R::account_mismatch},
      {"the account id in other case",
       [](Chain& c) {
         c.alter_descriptor(4, [](Value& d) { d["account_id"] = "0190B2A4-7C3E-7D1A-9F00-0123456789AB"; });
       },
       {},
       R::account_mismatch},
      {"descriptor of another epoch",
       [](Chain& c) { c.alter_descriptor(4, [](Value& d) { d["epoch"] = 5; }); },
       {},
       R::epoch_mismatch},
      {"entry retires a key it was not handed",
       [](Chain& c) {
         c.wire(5)["retired_uak_public_key"] = b64(kStrangerKey);
         c.alter_descriptor(5, [](Value& d) { d["retired_uak_public_key"] = b64(kStrangerKey); });
       },
       {},
       R::key_mismatch},
      {"descriptor names another successor",
       [](Chain& c) { c.alter_descriptor(4, [](Value& d) { d["successor_uak_public_key"] = b64(kStrangerKey); }); },
       {},
       R::key_mismatch},
      {"entry names another successor than its descriptor",
       [](Chain& c) { c.wire(4)["successor_uak_public_key"] = b64(kStrangerKey); },
       {},
       R::key_mismatch},
      {"manifest digest differs",
       [](Chain& c) { c.wire(4)["manifest_digest"] = std::string(64, 'e'); },
       {},
       R::digest_mismatch},
      {"entry window differs",
       [](Chain& c) { c.wire(4)["admission_window_end"] = "2026-03-01T11:00:00.250001+00:00"; },
       {},
       R::window_mismatch},
      {"intermediate successor key id differs",
       [](Chain& c) { c.alter_descriptor(4, [](Value& d) { d["successor_key_id"] = "uak-key.x"; }); },
       {},
       R::key_id_mismatch},
      {"last successor key id is not the served key id",
       {},
       [](SuccessionArguments& a) { a.target_key_id = "uak-key.served"; },
       R::key_id_mismatch},
      {"target key is another key",
       {},
       [](SuccessionArguments& a) { a.target_uak_public_key = kStrangerKey; },
       R::key_mismatch},
      {"target UK is another key",
       {},
       [](SuccessionArguments& a) { a.target_uk_public_key = kStranger; },
       R::digest_mismatch},
      {"signed by the successor key",
       [](Chain& c) { c.sign(4, parse_key_epoch_archive_entry(c.wire(4)).descriptor, 5); },
       {},
       R::bad_signature},
      {"a signature of another descriptor",
       [](Chain& c) { c.wire(4)["transition_signature"] = c.wire(3)["transition_signature"]; },
       {},
       R::bad_signature},
  };
  for (const SuccessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries 3, 4 and 5. Many cases alter 4, which has a neighbour on both sides, so neither the
    // anchor check nor the target check is involved.
    Chain chain(3, 6);
    if (c.change_chain) c.change_chain(chain);
    const ChainVerdict verdict = verify(chain, c.change_arguments);
    EXPECT_EQ(verdict.reason, c.reason) << verdict;
    EXPECT_EQ(verdict.kind, kind_of(c.reason));
    EXPECT_TRUE(verdict.verified_entries.empty());
    EXPECT_FALSE(verdict.final_uak_public_key.has_value());
  }
}

TEST(VerifySuccessionTest, BoundsTheAdvanceAtSixteenEpochs) {
  // Seventeen transitions, one too many, whether or not the anchor epoch is given.
  Chain chain(3, 20);
  EXPECT_EQ(verify(chain).reason, ChainReason::advance_limit);
  EXPECT_EQ(verify(chain, [](SuccessionArguments& a) { a.anchor_epoch.reset(); }).reason, ChainReason::advance_limit);
  // Starting at epoch 4 leaves sixteen. The same seventeen entries are passed, so the limit counts
  // the steps from the anchor and not the entries.
  EXPECT_TRUE(verify(chain, [&](SuccessionArguments& a) {
                a.anchor_uak_public_key = chain.uak(4);
                a.anchor_epoch = 4;
              }).verified());
}

TEST(VerifySuccessionTest, RevalidatesEntriesBuiltByHand) {
  using R = ChainReason;
  // These changes act on parsed entries and so bypass the parser. verify_succession has to repeat
  // the checks itself, as a caller can fill in the struct directly.
  const std::vector<std::pair<std::string_view, std::function<void(KeyEpochArchiveEntry&)>>> changes = {
      {"descriptor version 3", [](KeyEpochArchiveEntry& e) { e.descriptor_version = 3; }},
      {"epoch 0", [](KeyEpochArchiveEntry& e) { e.epoch = 0; }},
      {"empty key id", [](KeyEpochArchiveEntry& e) { e.retired_key_id.clear(); }},
      {"empty ciphertext", [](KeyEpochArchiveEntry& e) { e.retired_uk_ciphertext.clear(); }},
      {"short digest", [](KeyEpochArchiveEntry& e) { e.chain_head_digest.pop_back(); }},
      {"generation 0", [](KeyEpochArchiveEntry& e) { e.custody_generations["operator"] = 0; }},
      {"empty descriptor", [](KeyEpochArchiveEntry& e) { e.descriptor.clear(); }},
      {"descriptor over 4096 bytes", [](KeyEpochArchiveEntry& e) { e.descriptor.resize(4097, std::byte{'a'}); }},
  };
  // Matched to changes by index, so both lists must be extended together; expected[i] has no
  // bounds check.
  const std::vector<R> expected = {R::descriptor_version,   R::malformed_entry,     R::malformed_entry,
                                   R::malformed_entry,      R::malformed_entry,     R::malformed_entry,
                                   R::malformed_descriptor, R::malformed_descriptor};
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].first);
    Chain chain(1, 4);
    std::vector<KeyEpochArchiveEntry> entries = chain.entries();
    // An entry before the anchor counts as much as one after it.
    changes[i].second(entries[0]);
    SuccessionArguments arguments = chain.arguments(entries);
    // The anchor is epoch 2 and the altered entry is epoch 1. An entry before the anchor need not
    // be authentic, but it must still be well formed.
    arguments.anchor_uak_public_key = chain.uak(2);
    arguments.anchor_epoch = 2;
    EXPECT_EQ(verify_succession(arguments).reason, expected[i]);
  }
}

TEST(VerifySuccessionTest, NoAlteredDescriptorBitIsEverVerified) {
  Chain reference(1, 3);
  // Epoch 2 is the last transition, stored at index 1 of the entries.
  const Bytes good = parse_key_epoch_archive_entry(reference.wire(2)).descriptor;
  const std::vector<KeyEpochArchiveEntry> clean = reference.entries();
  // One bit of every byte, a different bit from byte to byte.
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::vector<KeyEpochArchiveEntry> entries = clean;
    // As 3 and 8 share no factor, the bit runs through 0, 3, 6, 1, 4, 7, 2, 5 and repeats; byte 5
    // gets bit 7. The reason depends on which part is hit, label, spelling or value, so only the
    // refusal itself is checked.
    entries[1].descriptor[at] ^= static_cast<std::byte>(1u << (at * 3 % 8));
    const ChainVerdict verdict = verify_succession(reference.arguments(entries));
    ASSERT_FALSE(verdict.verified()) << "descriptor byte " << at;
  }
  // All 512 bits of the signature. Its content matters to no other check, so the reason here can
  // be fixed as bad_signature.
  for (std::size_t bit = 0; bit < 64 * 8; ++bit) {
    std::vector<KeyEpochArchiveEntry> entries = clean;
    entries[1].transition_signature[bit / 8] ^= static_cast<std::byte>(1u << (bit % 8));
    ASSERT_EQ(verify_succession(reference.arguments(entries)).reason, ChainReason::bad_signature)
        << "signature bit " << bit;
  }
}

TEST(VerifySuccessionTest, PrintsNothingButKindAndReason) {
  Chain chain(1, 2);
  std::ostringstream printed;
  printed << verify(chain);
  // The kind comes first, then the reason; a success uses the same token for both. No key, epoch
  // or account id is printed.
  EXPECT_EQ(printed.str(), "ChainVerdict(verified, verified)");
}

}  // namespace
}  // namespace elvarin::crypto

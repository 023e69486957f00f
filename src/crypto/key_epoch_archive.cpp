// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/key_epoch_archive.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <set>
#include <utility>

#include "crypto/base64url.h"
#include "crypto/ed25519.h"

namespace elvarin::crypto {
namespace {

using core::json::Value;

// Reads archived key succession records from JSON and proves that a chain of them leads from an
// anchor key to a target key. The wire parsers check a page or entry for its exact member set,
// ranges and encodings, and throw KeyEpochChainError through refuse at the first fault.
// verify_succession takes entries that may never have passed those parsers, so it validates them
// again, indexes them by epoch, finds the anchor and hands the selected run to check_chain. There
// the plain entry fields are matched with the signed descriptor, and each signature is checked
// with the key the walk has reached. Refusals come back from verify_succession as verdicts, with
// kind_of sorting reasons into kinds.
constexpr std::array<std::string_view, 14> kEntryMembers = {"epoch",
                                                            "descriptor_version",
                                                            "descriptor",
                                                            "transition_signature",
                                                            "retired_key_id",
                                                            "retired_uak_public_key",
                                                            "successor_uak_public_key",
                                                            "retired_uk_ciphertext",
                                                            "admission_window_start",
                                                            "admission_window_end",
                                                            "recovery_revision",
                                                            "manifest_digest",
                                                            "chain_head_digest",
                                                            "custody_generations"};
// A page with a missing or an additional member is refused as malformed_page, so a new wire member
// has to be added here first.
constexpr std::array<std::string_view, 4> kPageMembers = {"entries", "next_cursor", "archive_digest", "current_epoch"};
// Every member but epoch must be an identifier string. operation_id is held to that form and then
// dropped; admission_deadline bounds the window end and is dropped too.
constexpr std::array<std::string_view, 11> kDescriptorMembers = {"epoch",
                                                                 "account_id",
                                                                 "operation_id",
                                                                 "successor_key_id",
                                                                 "new_key_digest",
                                                                 "transition_digest",
                                                                 "admission_window_start",
                                                                 "admission_window_end",
                                                                 "admission_deadline",
                                                                 "retired_uak_public_key",
                                                                 "successor_uak_public_key"};

// Label, zero byte, then at least one byte of payload.
constexpr std::size_t kDescriptorPrefixBytes = kTransitionLabel.size() + 1;

// The signed descriptor, decoded.
struct Descriptor {
  // Lies in 1..kMaxKeyEpoch once parse_descriptor has returned.
  std::int64_t epoch = 0;
  std::string account_id;
  std::string successor_key_id;
  // Lowercase hex of 64 characters; check_chain compares it with key_epoch_new_key_digest at the
  // last step of the walk.
  std::string new_key_digest;
  std::string transition_digest;
  // parse_descriptor guarantees that window_start is strictly before window_end.
  Instant window_start{};
  Instant window_end{};
  UakPublicKey retired_uak_public_key{};
  UakPublicKey successor_uak_public_key{};
};

// Being noreturn, it lets callers dereference an optional right after a guard such as "if (!epoch)
// refuse(...)".
[[noreturn]] void refuse(ChainReason reason) { throw KeyEpochChainError(reason); }

// The size test rules out additional members and the name tests rule out missing ones, which holds
// because the names in the array are distinct. A page of four members with one misspelled passes
// the size test and fails on contains.
template <std::size_t N>
bool has_exactly(const Value& value, const std::array<std::string_view, N>& members) {
  if (!value.is_object() || value.size() != N) return false;
  return std::all_of(members.begin(), members.end(),
                     [&](std::string_view name) { return value.contains(std::string(name)); });
}

// Callers run has_exactly first, so the name is present. The reference points into object, which
// must outlive it.
const Value& member(const Value& object, std::string_view name) { return object.at(std::string(name)); }

// A JSON integer (never a boolean or a float) in lo..hi.
std::optional<std::int64_t> integer_in(const Value& value, std::int64_t lo, std::int64_t hi) {
  if (!value.is_number_integer()) return std::nullopt;
  std::int64_t number = 0;
  // Large JSON integers are held as unsigned, so the upper bound is tested before the cast:
  // 18446744073709551615 would otherwise turn into -1. The cast of hi needs hi to be non-negative,
  // as it is at the calls here.
  if (value.is_number_unsigned()) {
    const auto unsigned_number = value.get<std::uint64_t>();
    if (unsigned_number > static_cast<std::uint64_t>(hi)) return std::nullopt;
    number = static_cast<std::int64_t>(unsigned_number);
  } else {
    number = value.get<std::int64_t>();
  }
  if (number < lo || number > hi) return std::nullopt;
  return number;
}

// The same range serves epochs, the recovery revision and the custody generations.
bool in_epoch_range(std::int64_t value) noexcept { return value >= 1 && value <= kMaxKeyEpoch; }

// The alphabet is wide enough for base64url keys, hex digests and timestamps such as
// 2024-05-06T07:08:09+00:00, since parse_descriptor runs all of its text members through it.
// Spaces, quotes, '/' and '=' fail, and so does empty text.
bool is_identifier(std::string_view text) noexcept {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '.' || c == '+' || c == '-';
  });
}

// Narrower than is_identifier: ':', '.' and '+' are refused, and the length is capped.
bool is_cursor(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxCursorCharacters) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Uppercase is refused because digests are compared as text, and sha256_hex writes lowercase.
bool is_hex_digest(std::string_view text) noexcept {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The pointer borrows the string inside value and is null for any other JSON type, so callers can
// test the type and reach the text in one step.
const std::string* text_of(const Value& value) noexcept {
  return value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
}

// Non-empty strict unpadded base64url; nothing otherwise.
std::optional<std::vector<std::byte>> decode_text(const Value& value, std::size_t max_characters = SIZE_MAX) {
  const std::string* text = text_of(value);
  // The length is tested before decoding, so oversized text costs no decoding work.
  if (text == nullptr || text->empty() || text->size() > max_characters) return std::nullopt;
  const std::optional<security::SecureBytes> decoded = decode_base64url(*text);
  if (!decoded || decoded->empty()) return std::nullopt;
  return std::vector<std::byte>(decoded->bytes().begin(), decoded->bytes().end());
}

// The cap refuses longer text before it is decoded: 32 bytes take 43 unpadded characters and 64
// bytes take 86. The size test afterwards catches text that decodes to fewer bytes.
template <std::size_t N>
std::optional<std::array<std::byte, N>> decode_fixed(const Value& value) {
  const std::optional<std::vector<std::byte>> bytes = decode_text(value, base64url_length(N));
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<std::byte, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Reads `count` ASCII digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) noexcept {
  // Running past the end gives no value, so callers may ask for digits that the text might not
  // have.
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // Signs and spaces are refused along with letters, so "+7" is not read as 7. "07" goes 0, then
    // 0 * 10 + 7 = 7.
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// YYYY-MM-DDTHH:MM:SS, optionally "." and exactly six digits, then
// "+00:00" (or "Z" where allowed). Only real dates and times.
std::optional<Instant> parse_instant(std::string_view text, bool allow_z) {
  constexpr std::string_view kUtc = "+00:00";
  // Twenty characters are the shortest valid form, 19 for date and time plus "Z". The test comes
  // first because the fixed positions here and text[19] below are read without further bounds
  // checks.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  std::size_t at = 19;
  int micros = 0;
  // For 2024-05-06T07:08:09.000250+00:00 the six digits give micros = 250 and at moves from 19 to
  // 26, where "+00:00" starts. Five digits make digits fail; a seventh stays in front of the
  // offset and fails the comparison below.
  if (text[at] == '.') {
    const auto fraction = digits(text, at + 1, 6);
    if (!fraction) return std::nullopt;
    micros = *fraction;
    at += 7;
  }
  // The whole remainder has to equal the offset, so trailing characters are refused as well.
  const std::string_view offset = text.substr(at);
  if (offset != kUtc && !(allow_z && offset == "Z")) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // ok() turns down dates such as 30 February. Year 0 needs its own test because chrono accepts
  // it, and a leap second written as 60 is refused.
  if (*year < 1 || !date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return Instant(std::chrono::sys_days(date)) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second) + std::chrono::microseconds(micros);
}

// The wire entry allows "Z" and the signed descriptor does not. Both become instants, so the two
// spellings of one moment compare equal in check_chain.
std::optional<Instant> instant_of(const Value& value, bool allow_z) {
  const std::string* text = text_of(value);
  if (text == nullptr) return std::nullopt;
  return parse_instant(*text, allow_z);
}

// Writes the high half of each byte first, so 0xaf becomes "af" and the 32-byte digest becomes 64
// characters, the form is_hex_digest accepts.
std::string sha256_hex(std::span<const std::byte> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // This failure is a RuntimeError and not a KeyEpochChainError: it says nothing about the chain,
  // and verify_succession lets it pass to the caller instead of turning it into a verdict.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    throw core::RuntimeError("SHA-256 is unavailable.");
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

// Spans of different lengths compare unequal; nothing is read past the shorter one.
bool same_bytes(std::span<const std::byte> a, std::span<const std::byte> b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Label, byte range, JSON, member set, canonical spelling, keys and digests
// are malformed_descriptor; only the window order is a refusal.
Descriptor parse_descriptor(std::span<const std::byte> bytes) {
  // The lower bound also makes the label and zero byte reads below stay inside the buffer.
  if (bytes.size() > kMaxDescriptorBytes || bytes.size() <= kDescriptorPrefixBytes) {
    refuse(ChainReason::malformed_descriptor);
  }
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (raw.substr(0, kTransitionLabel.size()) != kTransitionLabel || raw[kTransitionLabel.size()] != '\0') {
    refuse(ChainReason::malformed_descriptor);
  }
  const std::string_view payload = raw.substr(kDescriptorPrefixBytes);
  // Line breaks, tabs and all bytes from 127 up are refused, whether char is signed or not: a high
  // byte is either negative or above 126.
  if (!std::all_of(payload.begin(), payload.end(), [](char c) { return c >= 32 && c <= 126; })) {
    refuse(ChainReason::malformed_descriptor);
  }
  Value object;
  std::string canonical_form;
  // Parser and serializer errors become malformed_descriptor, so callers see one family of
  // exceptions. The canonical text is made here and compared after the members have been checked.
  try {
    object = core::json::parse_strict(payload, kMaxDescriptorBytes);
    canonical_form = core::json::dump(object, core::json::canonical());
  } catch (const core::Error&) {
    refuse(ChainReason::malformed_descriptor);
  }
  // Must come before the member calls below, which rely on the names being present.
  if (!has_exactly(object, kDescriptorMembers)) refuse(ChainReason::malformed_descriptor);
  Descriptor descriptor;
  const std::optional<std::int64_t> epoch = integer_in(member(object, "epoch"), 1, kMaxKeyEpoch);
  if (!epoch) refuse(ChainReason::malformed_descriptor);
  descriptor.epoch = *epoch;
  // Besides the alphabet, this settles that the members are strings, which the get<std::string>()
  // calls below depend on.
  for (const std::string_view name : kDescriptorMembers) {
    if (name == "epoch") continue;
    const std::string* text = text_of(member(object, name));
    if (text == nullptr || !is_identifier(*text)) refuse(ChainReason::malformed_descriptor);
  }
  // Any other spelling of the same object is malformed, even when signed.
  if (canonical_form != payload) refuse(ChainReason::malformed_descriptor);

  const auto retired = decode_fixed<32>(member(object, "retired_uak_public_key"));
  const auto successor = decode_fixed<32>(member(object, "successor_uak_public_key"));
  const auto start = instant_of(member(object, "admission_window_start"), false);
  const auto end = instant_of(member(object, "admission_window_end"), false);
  const auto deadline = instant_of(member(object, "admission_deadline"), false);
  descriptor.account_id = member(object, "account_id").get<std::string>();
  descriptor.successor_key_id = member(object, "successor_key_id").get<std::string>();
  descriptor.new_key_digest = member(object, "new_key_digest").get<std::string>();
  descriptor.transition_digest = member(object, "transition_digest").get<std::string>();
  if (!retired || !successor || !start || !end || !deadline || !is_hex_digest(descriptor.new_key_digest) ||
      !is_hex_digest(descriptor.transition_digest)) {
    refuse(ChainReason::malformed_descriptor);
  }
  // A window that starts and ends at the same instant is refused, while an end equal to the
  // deadline passes: 10:00 to 11:00 with deadline 11:00 is accepted.
  if (!(*start < *end && *end <= *deadline)) refuse(ChainReason::window_mismatch);
  descriptor.retired_uak_public_key = *retired;
  descriptor.successor_uak_public_key = *successor;
  descriptor.window_start = *start;
  descriptor.window_end = *end;
  return descriptor;
}

// The checks of an entry's own fields, shared by the wire parser and the
// chain check (which may be handed entries built by hand).
void check_entry_fields(const KeyEpochArchiveEntry& entry) {
  // An empty map passes, since there is no generation to fail.
  const bool generations_ok = std::all_of(
      entry.custody_generations.begin(), entry.custody_generations.end(),
      [](const auto& generation) { return is_identifier(generation.first) && in_epoch_range(generation.second); });
  if (!in_epoch_range(entry.epoch) || !in_epoch_range(entry.recovery_revision) ||
      !is_identifier(entry.retired_key_id) || entry.retired_uk_ciphertext.empty() ||
      !is_hex_digest(entry.manifest_digest) || !is_hex_digest(entry.chain_head_digest) || !generations_ok) {
    refuse(ChainReason::malformed_entry);
  }
}

// An entry as the chain check sees it: version, descriptor, own fields.
Descriptor validate_entry(const KeyEpochArchiveEntry& entry) {
  // The version is tested before the descriptor bytes are read, so an entry of another version is
  // reported as such and not as a malformed descriptor.
  if (entry.descriptor_version != kDescriptorVersion) refuse(ChainReason::descriptor_version);
  // check_entry_fields repeats this test; having it here makes an empty ciphertext win over any
  // fault in the descriptor.
  if (entry.retired_uk_ciphertext.empty()) refuse(ChainReason::malformed_entry);
  Descriptor descriptor = parse_descriptor(entry.descriptor);
  check_entry_fields(entry);
  return descriptor;
}

// Builds the exception without throwing it, so returned refusals and caught ones get their verdict
// from the same code.
ChainVerdict refusal(ChainReason reason) { return KeyEpochChainError(reason).verdict(); }

// The walk of verify_succession over already validated entries.
ChainReason check_chain(const SuccessionArguments& arguments, const std::vector<const KeyEpochArchiveEntry*>& selected,
                        const std::vector<const Descriptor*>& descriptors) {
  // The key the walk trusts at this point: the anchor first, then the successor key of each entry
  // that passed. It is a view into arguments, not a copy.
  std::span<const std::byte> running = arguments.anchor_uak_public_key;
  for (std::size_t i = 0; i < selected.size(); ++i) {
    const KeyEpochArchiveEntry& entry = *selected[i];
    const Descriptor& descriptor = *descriptors[i];
    const bool last = i + 1 == selected.size();
    if (descriptor.account_id != arguments.account_id) return ChainReason::account_mismatch;
    if (descriptor.epoch != entry.epoch) return ChainReason::epoch_mismatch;
    // The first comparison links the entry to the one before it. The other two tie the entry's
    // plain key fields to the descriptor, which is the part the signature covers.
    if (!same_bytes(entry.retired_uak_public_key, running) ||
        descriptor.retired_uak_public_key != entry.retired_uak_public_key ||
        descriptor.successor_uak_public_key != entry.successor_uak_public_key) {
      return ChainReason::key_mismatch;
    }
    // The two sides bear different names but must hold the same digest text.
    if (descriptor.transition_digest != entry.manifest_digest) return ChainReason::digest_mismatch;
    if (descriptor.window_start != entry.admission_window_start ||
        descriptor.window_end != entry.admission_window_end) {
      return ChainReason::window_mismatch;
    }
    // Each descriptor names the key id that comes next. With entries 3, 4 and 5 and target epoch
    // 6, descriptor 3 must name entry 4's retired_key_id, and descriptor 5 must name
    // target_key_id.
    const std::string_view expected_key_id = last ? arguments.target_key_id : selected[i + 1]->retired_key_id;
    if (descriptor.successor_key_id != expected_key_id) return ChainReason::key_id_mismatch;
    // The end of the walk is bound to the caller's target: the successor key must be the target
    // uak key, and the signed digest must cover the target uk and uak keys together.
    if (last) {
      if (!same_bytes(entry.successor_uak_public_key, arguments.target_uak_public_key))
        return ChainReason::key_mismatch;
      if (descriptor.new_key_digest !=
          key_epoch_new_key_digest(arguments.target_uk_public_key, arguments.target_uak_public_key)) {
        return ChainReason::digest_mismatch;
      }
    }
    // The signature covers the descriptor bytes as received, label and zero byte included. The
    // verifying key was matched with running above, so it descends from the anchor. Coming last in
    // the step, bad_signature is reported when the other comparisons have passed.
    if (!ed25519_verify(entry.retired_uak_public_key, entry.descriptor, entry.transition_signature)) {
      return ChainReason::bad_signature;
    }
    // Moves on after the signature has verified; doing so earlier would let an unproven key vouch
    // for the next entry.
    running = entry.successor_uak_public_key;
  }
  return ChainReason::verified;
}

}  // namespace

std::string_view to_token(ChainVerdictKind kind) noexcept {
  switch (kind) {
    case ChainVerdictKind::verified:
      return "verified";
    case ChainVerdictKind::cryptographically_refused:
      return "cryptographically_refused";
    case ChainVerdictKind::malformed_input:
      return "malformed_input";
  }
  // Reached by a value outside the enumerators, which is treated as malformed and never as
  // verified.
  return "malformed_input";
}

// The token is also the message of KeyEpochChainError, so changing one changes the exception text.
std::string_view to_token(ChainReason reason) noexcept {
  switch (reason) {
    case ChainReason::verified:
      return "verified";
    case ChainReason::malformed_page:
      return "malformed_page";
    case ChainReason::malformed_entry:
      return "malformed_entry";
    case ChainReason::malformed_descriptor:
      return "malformed_descriptor";
    case ChainReason::malformed_argument:
      return "malformed_argument";
    case ChainReason::descriptor_version:
      return "descriptor_version";
    case ChainReason::bad_signature:
      return "bad_signature";
    case ChainReason::account_mismatch:
      return "account_mismatch";
    case ChainReason::epoch_mismatch:
      return "epoch_mismatch";
    case ChainReason::key_mismatch:
      return "key_mismatch";
    case ChainReason::key_id_mismatch:
      return "key_id_mismatch";
    case ChainReason::digest_mismatch:
      return "digest_mismatch";
    case ChainReason::window_mismatch:
      return "window_mismatch";
    case ChainReason::anchor_mismatch:
      return "anchor_mismatch";
    case ChainReason::anchor_ambiguous:
      return "anchor_ambiguous";
    case ChainReason::gap:
      return "gap";
    case ChainReason::duplicate_epoch:
      return "duplicate_epoch";
    case ChainReason::advance_limit:
      return "advance_limit";
    case ChainReason::page_inconsistent:
      return "page_inconsistent";
  }
  return "malformed_argument";
}

// The malformed reasons mean the input could not be read as required; the refused ones mean it was
// readable but does not hold together as a chain. A new reason needs a case here and in to_token,
// or it falls through to the malformed result.
ChainVerdictKind kind_of(ChainReason reason) noexcept {
  switch (reason) {
    case ChainReason::verified:
      return ChainVerdictKind::verified;
    case ChainReason::malformed_page:
    case ChainReason::malformed_entry:
    case ChainReason::malformed_descriptor:
    case ChainReason::malformed_argument:
      return ChainVerdictKind::malformed_input;
    case ChainReason::descriptor_version:
    case ChainReason::bad_signature:
    case ChainReason::account_mismatch:
    case ChainReason::epoch_mismatch:
    case ChainReason::key_mismatch:
    case ChainReason::key_id_mismatch:
    case ChainReason::digest_mismatch:
    case ChainReason::window_mismatch:
    case ChainReason::anchor_mismatch:
    case ChainReason::anchor_ambiguous:
    case ChainReason::gap:
    case ChainReason::duplicate_epoch:
    case ChainReason::advance_limit:
    case ChainReason::page_inconsistent:
      return ChainVerdictKind::cryptographically_refused;
  }
  return ChainVerdictKind::malformed_input;
}

// The message is the fixed token alone, so no input reaches an error text.
KeyEpochChainError::KeyEpochChainError(ChainReason reason)
    : core::ValueError(std::string(to_token(reason))), reason_(reason) {}

// A refusal carries no entries and no key, so a caller cannot pick up partly verified results.
ChainVerdict KeyEpochChainError::verdict() const { return ChainVerdict{kind(), reason_, {}, std::nullopt}; }

// The order of the checks decides which reason is reported when several things are wrong: member
// set, version, encoded fields, descriptor, then the remaining fields.
KeyEpochArchiveEntry parse_key_epoch_archive_entry(const Value& value) {
  if (!has_exactly(value, kEntryMembers)) refuse(ChainReason::malformed_entry);
  const Value& version = member(value, "descriptor_version");
  if (!version.is_number_integer()) refuse(ChainReason::malformed_entry);
  // An integer other than kDescriptorVersion makes integer_in return nothing, and an empty
  // optional compares unequal to the version. A non-integer has already been refused as
  // malformed_entry.
  if (integer_in(version, kDescriptorVersion, kDescriptorVersion) != kDescriptorVersion) {
    refuse(ChainReason::descriptor_version);
  }
  const Value& generations = member(value, "custody_generations");
  if (!generations.is_object()) refuse(ChainReason::malformed_entry);

  // Takes the default limit, so this field has no character cap of its own here.
  const auto ciphertext = decode_text(member(value, "retired_uk_ciphertext"));
  const auto retired = decode_fixed<32>(member(value, "retired_uak_public_key"));
  const auto successor = decode_fixed<32>(member(value, "successor_uak_public_key"));
  const auto signature = decode_fixed<64>(member(value, "transition_signature"));
  const auto start = instant_of(member(value, "admission_window_start"), true);
  const auto end = instant_of(member(value, "admission_window_end"), true);
  if (!ciphertext || !retired || !successor || !signature || !start || !end) refuse(ChainReason::malformed_entry);
  // Capped twice, in characters before decoding and in bytes after; both faults count against the
  // descriptor, not the entry.
  auto descriptor = decode_text(member(value, "descriptor"), kMaxDescriptorCharacters);
  if (!descriptor || descriptor->size() > kMaxDescriptorBytes) refuse(ChainReason::malformed_descriptor);
  // Called for its checks, and the result is dropped. Whether the descriptor agrees with the
  // entry's fields is left to check_chain, so an entry that parses may still be refused there.
  parse_descriptor(*descriptor);

  const auto epoch = integer_in(member(value, "epoch"), 1, kMaxKeyEpoch);
  const auto revision = integer_in(member(value, "recovery_revision"), 1, kMaxKeyEpoch);
  const std::string* key_id = text_of(member(value, "retired_key_id"));
  const std::string* manifest = text_of(member(value, "manifest_digest"));
  const std::string* chain_head = text_of(member(value, "chain_head_digest"));
  if (!epoch || !revision || key_id == nullptr || manifest == nullptr || chain_head == nullptr) {
    refuse(ChainReason::malformed_entry);
  }
  KeyEpochArchiveEntry entry;
  // Generation numbers are checked here, while the names wait for check_entry_fields below.
  for (const auto& [name, generation] : generations.items()) {
    const auto number = integer_in(generation, 1, kMaxKeyEpoch);
    if (!number) refuse(ChainReason::malformed_entry);
    entry.custody_generations.emplace(name, *number);
  }
  entry.epoch = *epoch;
  entry.retired_key_id = *key_id;
  entry.retired_uk_ciphertext = std::move(*ciphertext);
  entry.retired_uak_public_key = *retired;
  entry.successor_uak_public_key = *successor;
  entry.transition_signature = *signature;
  entry.admission_window_start = *start;
  entry.admission_window_end = *end;
  entry.recovery_revision = *revision;
  entry.manifest_digest = *manifest;
  entry.chain_head_digest = *chain_head;
  entry.descriptor = std::move(*descriptor);
  entry.descriptor_version = kDescriptorVersion;
  // Supplies the identifier and digest form checks that the null tests above leave out.
  check_entry_fields(entry);
  return entry;
}

KeyEpochArchivePage parse_key_epoch_archive_page(const Value& value) {
  // The member set is tested first, so the lookup of "entries" runs when the name is known to
  // exist.
  if (!has_exactly(value, kPageMembers) || !member(value, "entries").is_array()) refuse(ChainReason::malformed_page);
  const auto current_epoch = integer_in(member(value, "current_epoch"), 1, kMaxKeyEpoch);
  if (!current_epoch) refuse(ChainReason::malformed_page);
  KeyEpochArchivePage page;
  page.current_epoch = *current_epoch;
  const Value& cursor = member(value, "next_cursor");
  // Null means there is no further page; an empty string is not a substitute for it and is
  // refused.
  if (!cursor.is_null()) {
    const std::string* text = text_of(cursor);
    if (text == nullptr || !is_cursor(*text)) refuse(ChainReason::malformed_page);
    page.next_cursor = *text;
  }
  const std::string* digest = text_of(member(value, "archive_digest"));
  // An empty digest passes at current epoch 1 alone. Entry epochs start at 1 and must lie below
  // the current epoch, so such a page can have no entries.
  if (digest == nullptr || !(is_hex_digest(*digest) || (digest->empty() && page.current_epoch == 1))) {
    refuse(ChainReason::malformed_page);
  }
  page.archive_digest = *digest;

  const Value& entries = member(value, "entries");
  page.entries.reserve(entries.size());
  // One bad entry throws and so refuses the whole page.
  for (const Value& entry : entries) page.entries.push_back(parse_key_epoch_archive_entry(entry));
  // Runs before the order test so that 3, 4, 4 is reported as duplicate_epoch; the order test
  // would call it page_inconsistent.
  std::set<std::int64_t> epochs;
  for (const KeyEpochArchiveEntry& entry : page.entries) {
    if (!epochs.insert(entry.epoch).second) refuse(ChainReason::duplicate_epoch);
  }
  // A page without entries may not point to a further one, which also keeps a reader from
  // following empty pages endlessly.
  if (page.entries.empty() && page.next_cursor) refuse(ChainReason::page_inconsistent);
  // With current epoch 6, the entries 3, 4, 5 pass, while 3, 5 and 4, 3 fail, as does an entry for
  // 6. The first epoch is free because a page may begin partway through the archive; continuity
  // between pages is not tested here.
  for (std::size_t i = 0; i < page.entries.size(); ++i) {
    const std::int64_t epoch = page.entries[i].epoch;
    if (epoch >= page.current_epoch || (i > 0 && epoch != page.entries[i - 1].epoch + 1)) {
      refuse(ChainReason::page_inconsistent);
    }
  }
  return page;
}

KeyEpochArchiveEntry KeyEpochArchiveEntry::from_wire(const Value& value) {
  return parse_key_epoch_archive_entry(value);
}

KeyEpochArchivePage KeyEpochArchivePage::from_wire(const Value& value) { return parse_key_epoch_archive_page(value); }

// The entries may come in any order, as they are looked up by epoch. The first failing check
// decides the reason in the verdict.
ChainVerdict verify_succession(const SuccessionArguments& arguments) {
  const bool keys_ok = arguments.anchor_uak_public_key.size() == 32 && arguments.target_uak_public_key.size() == 32 &&
                       arguments.target_uk_public_key.size() == 32;
  if (!is_identifier(arguments.account_id) || !is_identifier(arguments.target_key_id) ||
      !in_epoch_range(arguments.target_epoch) || (arguments.anchor_epoch && !in_epoch_range(*arguments.anchor_epoch)) ||
      !keys_ok) {
    return refusal(ChainReason::malformed_argument);
  }

  // descriptors[i] belongs to entries[i], and the selection below relies on those equal indexes.
  // Entries outside the walked range must be valid too.
  std::vector<Descriptor> descriptors;
  descriptors.reserve(arguments.entries.size());
  try {
    for (const KeyEpochArchiveEntry& entry : arguments.entries) descriptors.push_back(validate_entry(entry));
  } catch (const KeyEpochChainError& error) {
    return error.verdict();
  }
  std::map<std::int64_t, std::size_t> by_epoch;
  for (std::size_t i = 0; i < arguments.entries.size(); ++i) {
    if (!by_epoch.emplace(arguments.entries[i].epoch, i).second) return refusal(ChainReason::duplicate_epoch);
  }
  // The map is ordered, so its last key is the highest epoch. An entry describes the retirement of
  // its epoch, so the newest one allowed is target_epoch - 1.
  if (!by_epoch.empty() && by_epoch.rbegin()->first >= arguments.target_epoch) {
    return refusal(ChainReason::page_inconsistent);
  }

  std::int64_t anchor_epoch = 0;
  if (arguments.anchor_epoch) {
    anchor_epoch = *arguments.anchor_epoch;
  } else {
    // All entries are scanned instead of stopping at the first match, because a key retired at two
    // epochs leaves the starting point open and is refused as ambiguous.
    std::size_t matches = 0;
    for (const KeyEpochArchiveEntry& entry : arguments.entries) {
      if (same_bytes(entry.retired_uak_public_key, arguments.anchor_uak_public_key)) {
        ++matches;
        anchor_epoch = entry.epoch;
      }
    }
    if (matches == 0) return refusal(ChainReason::anchor_mismatch);
    if (matches > 1) return refusal(ChainReason::anchor_ambiguous);
  }
  // Mainly for an anchor epoch given by the caller: an entry must exist there and must retire
  // exactly the anchor key.
  const auto anchor = by_epoch.find(anchor_epoch);
  if (anchor == by_epoch.end() ||
      !same_bytes(arguments.entries[anchor->second].retired_uak_public_key, arguments.anchor_uak_public_key)) {
    return refusal(ChainReason::anchor_mismatch);
  }
  if (arguments.target_epoch <= anchor_epoch) return refusal(ChainReason::epoch_mismatch);
  // The difference is the number of entries to walk, 3 for anchor 3 and target 6. Testing it here
  // bounds the signature checks before any is made.
  if (arguments.target_epoch - anchor_epoch > MAX_KEY_EPOCH_ADVANCE) return refusal(ChainReason::advance_limit);

  std::vector<const KeyEpochArchiveEntry*> selected;
  std::vector<const Descriptor*> selected_descriptors;
  // The target itself is left out: anchor 3 and target 6 select 3, 4 and 5. As the target lies
  // above the anchor, at least one entry is selected, which selected.back() below needs.
  for (std::int64_t epoch = anchor_epoch; epoch < arguments.target_epoch; ++epoch) {
    const auto found = by_epoch.find(epoch);
    if (found == by_epoch.end()) return refusal(ChainReason::gap);
    selected.push_back(&arguments.entries[found->second]);
    selected_descriptors.push_back(&descriptors[found->second]);
  }
  const ChainReason reason = check_chain(arguments, selected, selected_descriptors);
  if (reason != ChainReason::verified) return refusal(reason);

  // The key handed back is the last successor, which check_chain has matched with the target key.
  ChainVerdict verdict{
      ChainVerdictKind::verified, ChainReason::verified, {}, selected.back()->successor_uak_public_key};
  verdict.verified_entries.reserve(selected.size());
  // Copies the walked entries in ascending epoch order, so the verdict does not depend on the
  // caller's entries; those outside the walk are left out.
  for (const KeyEpochArchiveEntry* entry : selected) verdict.verified_entries.push_back(*entry);
  return verdict;
}

// Hashes label, zero byte, uk key, zero byte, uak key, so two 32-byte keys add 66 bytes to the
// label. The order is part of the digest: swapping the keys gives another value. Key lengths are
// not tested here; verify_succession does that before the walk.
std::string key_epoch_new_key_digest(std::span<const std::byte> uk_public_key,
                                     std::span<const std::byte> uak_public_key) {
  std::vector<std::byte> input;
  input.reserve(kNewKeyDigestLabel.size() + 2 + uk_public_key.size() + uak_public_key.size());
  for (const char c : kNewKeyDigestLabel) input.push_back(static_cast<std::byte>(c));
  input.push_back(std::byte{0});
  input.insert(input.end(), uk_public_key.begin(), uk_public_key.end());
  input.push_back(std::byte{0});
  input.insert(input.end(), uak_public_key.begin(), uak_public_key.end());
  return sha256_hex(input);
}

// Prints no field at all, so streaming an entry into a log reveals nothing of it.
std::ostream& operator<<(std::ostream& out, const KeyEpochArchiveEntry&) {
  return out << "KeyEpochArchiveEntry(redacted)";
}

// Gives the entry count alone, leaving out the cursor and the digest.
std::ostream& operator<<(std::ostream& out, const KeyEpochArchivePage& page) {
  return out << "KeyEpochArchivePage(" << page.entries.size() << " entries)";
}

// The verified entries and the key are left out of the text.
std::ostream& operator<<(std::ostream& out, const ChainVerdict& verdict) {
  return out << "ChainVerdict(" << to_token(verdict.kind) << ", " << to_token(verdict.reason) << ")";
}

std::ostream& operator<<(std::ostream& out, ChainReason reason) { return out << to_token(reason); }

std::ostream& operator<<(std::ostream& out, ChainVerdictKind kind) { return out << to_token(kind); }

}  // namespace elvarin::crypto

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/sealed_envelope_checks.h"

#include <algorithm>
#include <optional>

#include "core/uuid7.h"
#include "crypto/base64url.h"

namespace elvarin::crypto::detail {
namespace {

using core::json::Value;

// Version 1 members first: version 2 adds the last four.
constexpr std::array<std::string_view, 11> kContextMembers = {"v",     "id",  "alg", "obj", "wid", "acct",
                                                              "suite", "gen", "mke", "own", "pep"};
// check_context takes the first seven names as the whole version 1 member set, so v to suite must
// stay in front of gen, mke, own and pep.
constexpr std::size_t kVersion1Members = 7;
constexpr std::array<std::string_view, 4> kVersion2Only = {"gen", "mke", "own", "pep"};

// The members of an object holding exactly these names (at most 11), in
// the names' order; nothing when one is missing, repeated or unknown.
std::optional<std::array<const Value*, 11>> exact_members(const Value& object,
                                                          std::span<const std::string_view> names) {
  // Equal size, no unknown name and no slot filled twice together mean that each of the first
  // names.size() slots is filled, so callers dereference those without a null check. Slots past
  // that stay null.
  if (!object.is_object() || object.size() != names.size()) return std::nullopt;
  std::array<const Value*, 11> members{};
  for (const auto& [name, value] : object.get_ref<const Value::object_t&>()) {
    const auto at = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    // The index test has to come first: with all 11 names in use, an unknown one gives index 11,
    // one past the end of the array.
    if (at == names.size() || members[at] != nullptr) return std::nullopt;
    members[at] = &value;
  }
  return members;
}

// A JSON integer (never a boolean or a float) within [low, high].
std::optional<std::int64_t> integer_in(const Value& value, std::int64_t low, std::int64_t high) {
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values are compared with high before the cast, because 2^63 or more would turn
  // negative as a signed number and pass an upper bound. This needs a high that is not negative.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto as_signed = static_cast<std::int64_t>(number);
    return as_signed >= low ? std::optional(as_signed) : std::nullopt;
  }
  const auto number = value.get<std::int64_t>();
  return number >= low && number <= high ? std::optional(number) : std::nullopt;
}

bool is_ascii_text(const Value& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The value must already be known to be a string; for another type get_ref throws the JSON
// library's own error, not an EnvelopeError. The view borrows from the value.
std::string_view text_of(const Value& value) { return value.get_ref<const std::string&>(); }

// A fixed-size field of N bytes decoded into `out`: rules 1 to 3 are
// "malformed", rule 4 (exactly ceil(8N/6) characters) is "bad_length".
template <std::size_t N>
void decode_fixed(const Value& value, std::span<std::byte, N> out) {
  if (!value.is_string() || !is_base64url(text_of(value))) refuse(EnvelopeFailure::MALFORMED);
  // Alphabet comes before length, so a text with both faults is malformed. The 12, 32 and 48 byte
  // fields need 16, 43 and 64 characters.
  if (text_of(value).size() != base64url_length(N)) refuse(EnvelopeFailure::BAD_LENGTH);
  if (!decode_base64url_into(text_of(value), out)) refuse(EnvelopeFailure::MALFORMED);
}

// Rules 6 and 7 for `ct`. Its size follows from its length, so an oversized
// text is refused without being read; the alphabet of one within bounds is
// left to an open's decoding, which refuses exactly what this scan would.
void check_ct(const Value& ct, CheckedEnvelope& checked, CtDecoding decoding) {
  if (!ct.is_string()) refuse(EnvelopeFailure::MALFORMED);
  checked.ct = text_of(ct);
  checked.ct_bytes = base64url_decoded_length(checked.ct.size());
  // Reads the cap that check_context stored, so the context must be checked first. For a title,
  // the cap of 4096 leaves 4080 bytes of plaintext beside the 16-byte tag.
  const bool fits = checked.ct_bytes >= kEnvelopeTagBytes && checked.ct_bytes <= checked.ctx.cap;
  if (fits && decoding == CtDecoding::kDecodeLater) return;
  // A text of unfitting length gets here in both modes, so a wrong alphabet is reported ahead of a
  // wrong size.
  if (!is_base64url(checked.ct)) refuse(EnvelopeFailure::MALFORMED);
  if (checked.ct_bytes < kEnvelopeTagBytes) refuse(EnvelopeFailure::BAD_LENGTH);
  if (checked.ct_bytes > checked.ctx.cap) refuse(EnvelopeFailure::TOO_LARGE);
}

}  // namespace

void refuse(EnvelopeFailure code) { throw EnvelopeError(code); }

bool is_uuid_text(std::string_view text, bool case_insensitive) noexcept {
  if (!case_insensitive) return core::is_uuid7(text);
  // Guards the fixed buffer below: the transform would write a longer text past its end.
  if (text.size() != 36) return false;
  std::array<char, 36> lowered{};
  std::transform(text.begin(), text.end(), lowered.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return core::is_uuid7(std::string_view(lowered.data(), lowered.size()));
}

// The first failing check decides the code, in the order version, member set, types, values. Later
// steps lean on earlier ones: text_of is applied only to members the loop has shown to be strings.
CheckedContext check_context(const Value& ctx, std::int64_t version) {
  if (!ctx.is_object()) refuse(EnvelopeFailure::MALFORMED);
  const auto v = ctx.find("v");
  if (v == ctx.end() || !v->is_number_integer()) refuse(EnvelopeFailure::MALFORMED);
  if (version != 1 && version != 2) refuse(EnvelopeFailure::UNSUPPORTED_VERSION);
  // A range of one value is an equality test that also copes with huge unsigned numbers. A v of 1
  // when 2 is expected is thus a version failure, not a malformed context.
  if (!integer_in(*v, version, version)) refuse(EnvelopeFailure::UNSUPPORTED_VERSION);
  // Without this step exact_members would report a version 1 context that carries gen as malformed
  // instead of as a version problem.
  if (version == 1 && std::any_of(kVersion2Only.begin(), kVersion2Only.end(),
                                  [&](std::string_view name) { return ctx.contains(name); })) {
    refuse(EnvelopeFailure::UNSUPPORTED_VERSION);
  }
  const std::span<const std::string_view> names =
      std::span(kContextMembers).first(version == 1 ? kVersion1Members : kContextMembers.size());
  const auto members = exact_members(ctx, names);
  if (!members) refuse(EnvelopeFailure::MALFORMED);
  // The name must be in the current version's set. Asking for own under version 1 would give index
  // 7, a null slot, which is why own is read only in the version 2 branch.
  const auto member = [&](std::string_view name) -> const Value& {
    return *(*members)[static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin())];
  };
  std::array<std::int64_t, 3> counters{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = names[i];
    const bool integer = name == "v" || name == "gen" || name == "mke" || name == "pep";
    if (integer) {
      const std::optional<std::int64_t> number = integer_in(*(*members)[i], 0, kMaxKeyCounter);
      if (!number) refuse(EnvelopeFailure::MALFORMED);
      // Slots 0, 1 and 2 hold gen, mke and pep. Under version 1 they stay zero and are not looked
      // at again.
      if (name != "v") counters[name == "gen" ? 0 : name == "mke" ? 1 : 2] = *number;
    } else if (!is_ascii_text(*(*members)[i])) {
      refuse(EnvelopeFailure::MALFORMED);
    }
  }
  const bool any_case = version == 1;
  for (const std::string_view name : {"id", "acct", "wid"}) {
    if (!is_uuid_text(text_of(member(name)), any_case)) refuse(EnvelopeFailure::MALFORMED);
  }
  if (text_of(member("alg")) != kEnvelopeAlg) refuse(EnvelopeFailure::UNSUPPORTED_ALG);
  if (text_of(member("suite")) != kEnvelopeSuite) refuse(EnvelopeFailure::UNSUPPORTED_SUITE);
  // The cap table doubles as the list of accepted object kinds.
  const std::optional<std::size_t> cap = ciphertext_cap(text_of(member("obj")));
  if (!cap) refuse(EnvelopeFailure::MALFORMED);
  if (version == 2) {
    const std::string_view own = text_of(member("own"));
    const bool personal = own == kPersonalOwner;
    // A personal owner needs all three counters at 0; any other owner must be a version 7 UUID
    // with all three at least 1. Personal with 0, 0, 1 is refused, and so is a UUID owner with 3,
    // 0, 1.
    const bool counters_fit =
        personal ? std::all_of(counters.begin(), counters.end(), [](auto n) { return n == 0; })
                 : core::is_uuid7(own) && std::all_of(counters.begin(), counters.end(), [](auto n) { return n >= 1; });
    if (!counters_fit) refuse(EnvelopeFailure::MALFORMED);
  }
  CheckedContext checked;
  checked.version = version;
  checked.canonical = core::json::dump(ctx, core::json::canonical());
  checked.obj = text_of(member("obj"));
  checked.acct = text_of(member("acct"));
  checked.cap = *cap;
  return checked;
}

CheckedEnvelope check_envelope(const Value& envelope, std::int64_t version, CtDecoding decoding) {
  // The indexes below follow this order, not the order in the JSON, so reordering the names would
  // silently swap the fields.
  constexpr std::array<std::string_view, 4> kEnvelopeMembers = {"ct", "ctx", "nonce", "recipients"};
  const auto members = exact_members(envelope, kEnvelopeMembers);
  if (!members) refuse(EnvelopeFailure::MALFORMED);
  const Value& ct = *(*members)[0];
  const Value& ctx = *(*members)[1];
  const Value& nonce = *(*members)[2];
  const Value& recipients = *(*members)[3];
  CheckedEnvelope checked;
  // Runs ahead of the other members because check_ct needs the cap, and so a context fault wins
  // over one in recipients, nonce or ct.
  checked.ctx = check_context(ctx, version);
  checked.ctx_value = &ctx;
  if (!recipients.is_array()) refuse(EnvelopeFailure::MALFORMED);
  // Must precede front(), which is undefined on an empty array. Zero or two entries are a
  // cardinality failure, a value that is no array is malformed.
  if (recipients.size() != 1) refuse(EnvelopeFailure::RECIPIENT_CARDINALITY);
  constexpr std::array<std::string_view, 3> kRecipientMembers = {"enc", "kid", "wrap"};
  const auto recipient = exact_members(recipients.front(), kRecipientMembers);
  if (!recipient) refuse(EnvelopeFailure::MALFORMED);
  const Value& kid = *(*recipient)[1];
  if (!kid.is_string() || !is_uuid_text(text_of(kid), version == 1)) refuse(EnvelopeFailure::MALFORMED);
  // Keeps the caller's spelling, so a version 1 kid may still contain capitals.
  checked.kid = text_of(kid);
  decode_fixed<kEnvelopeNonceBytes>(nonce, checked.nonce);
  // The 80-byte array takes enc in bytes 0 to 31 and wrap in bytes 32 to 79, side by side.
  const std::span<std::byte> enc_wrap(checked.enc_wrap);
  decode_fixed<kEnvelopeEncBytes>(*(*recipient)[0], enc_wrap.first<kEnvelopeEncBytes>());
  decode_fixed<kEnvelopeWrapBytes>(*(*recipient)[2], enc_wrap.last<kEnvelopeWrapBytes>());
  // Left to the end so that a text of many megabytes is scanned only after the small fields have
  // passed.
  check_ct(ct, checked, decoding);
  return checked;
}

}  // namespace elvarin::crypto::detail

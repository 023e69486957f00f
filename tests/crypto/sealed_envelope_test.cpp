// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/sealed_envelope.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/sealed_envelope_fixture.h"

namespace elvarin::crypto {

// Pins the envelope codec to exact bytes and exact failure codes. Golden tests compare sealing and
// opening with a fixed text, and two tables each start from a valid input, apply one case's change
// and compare the resulting code. Further tests cover size caps, custody errors, organisation
// envelopes and version 1. Many cases break two rules at once, so the order in which the codec
// checks its rules is part of what is tested. This printer sits in the namespace of CiphertextCap,
// outside the unnamed one, where GoogleTest finds it by argument-dependent lookup.
void PrintTo(const CiphertextCap& cap, std::ostream* out) { *out << cap.obj << " " << cap.cap; }

namespace {

struct GoldenEnvelope : ::testing::Test {
  EnvelopeKeys keys;
  // Uses keys, so it must stay declared after it: members are initialised in order of declaration.
  Value envelope = keys.sealed_golden();
};

TEST_F(GoldenEnvelope, SealsByteExactly) {
  // Compares the plain dump, so member order counts here as well as the values.
  EXPECT_EQ(core::json::dump(envelope, core::json::compact_utf8()), kGoldenEnvelope);
  const std::string canonical = canonical_envelope(envelope);
  EXPECT_EQ(canonical, core::json::dump(parsed(kGoldenEnvelope), core::json::canonical()));
  // In canonical order ct sorts before ctx, as a name comes ahead of a longer one that starts with
  // it.
  EXPECT_EQ(canonical.substr(0, 7), R"({"ct":")");
}

TEST_F(GoldenEnvelope, OpensWithTheUserKeyOrTheCustodyRecord) {
  // read_envelope is handed the key itself, while open_envelope fetches it through the custody
  // callback. Both must reach the same plaintext.
  EXPECT_EQ(text_of(read_envelope(parsed(kGoldenEnvelope), personal_trusted(), keys.uk)), kGoldenPlaintext);
  EXPECT_EQ(text_of(open_envelope(parsed(kGoldenEnvelope), keys.custody(), personal_trusted())), kGoldenPlaintext);
  // Pinned to the exact context, as an object or as its canonical bytes.
  EXPECT_EQ(text_of(open_envelope(envelope, keys.custody(), personal_trusted(), ExpectedContext(personal_ctx()))),
            kGoldenPlaintext);
  EXPECT_EQ(text_of(open_envelope(envelope, keys.custody(), personal_trusted(),
                                  ExpectedContext(canonical_ctx(personal_ctx())))),
            kGoldenPlaintext);
}

TEST_F(GoldenEnvelope, SealEnvelopeUsesThePublicHalfOfTheRecordKey) {
  const Value sealed = seal_envelope(bytes_of(kGoldenPlaintext), personal_ctx(), keys.custody(), kUserKeyId);
  EXPECT_EQ(sealed["recipients"][0]["kid"], kUserKeyId);
  // Reading with the private key shows that the sealer derived the matching public key from the
  // custody material, as no public key was passed in.
  EXPECT_EQ(text_of(read_envelope(sealed, personal_trusted(), keys.uk)), kGoldenPlaintext);
  // Fresh data key, nonce and ephemeral key every time.
  const Value again = seal_envelope(bytes_of(kGoldenPlaintext), personal_ctx(), keys.custody(), kUserKeyId);
  EXPECT_NE(again["nonce"], sealed["nonce"]);
  EXPECT_NE(again["recipients"][0]["enc"], sealed["recipients"][0]["enc"]);
  EXPECT_NE(again["ct"], sealed["ct"]);
}

TEST_F(GoldenEnvelope, KeepsTheCallersContextOrderAndCopy) {
  Value ctx = Value::object();
  // The exact reverse of personal_ctx, so a sealer that rebuilt the context in its own order would
  // be noticed.
  for (const char* name : {"pep", "own", "mke", "gen", "suite", "acct", "wid", "obj", "alg", "id", "v"}) {
    ctx[name] = personal_ctx()[name];
  }
  const Value sealed = seal_envelope(bytes_of(kGoldenPlaintext), ctx, keys.custody(), kUserKeyId);
  EXPECT_EQ(sealed["ctx"].begin().key(), "pep");
  std::vector<std::string> order;
  for (const auto& [name, value] : sealed.items()) order.push_back(name);
  EXPECT_EQ(order, (std::vector<std::string>{"ctx", "nonce", "ct", "recipients"}));
  // Changes the caller's object after sealing. The envelope must hold its own copy, or its context
  // would no longer match what was authenticated.
  ctx["wid"] = kOtherAccount;
  EXPECT_EQ(sealed["ctx"]["wid"], kWriteId);
  EXPECT_EQ(text_of(read_envelope(sealed, personal_trusted(), keys.uk)), kGoldenPlaintext);
}

TEST(EnvelopeContext, CanonicalBytesIgnoreMemberOrder) {
  Value reversed = Value::object();
  const Value ctx = personal_ctx();
  for (auto it = ctx.rbegin(); it != ctx.rend(); ++it) reversed[it.key()] = it.value();
  EXPECT_EQ(canonical_ctx(reversed), canonical_ctx(ctx));
  EXPECT_EQ(canonical_ctx(ctx),
            R"({"acct":"0190a0b2-1111-7222-8333-444455556666","alg":"A256GCM","gen":0,)"
            R"("id":"0190a0b0-c0d0-7e0f-8a1b-2c3d4e5f6a7b","mke":0,"obj":"title","own":"personal","pep":0,)"
            R"("suite":"hpke-x25519-sha256-a256gcm","v":2,"wid":"0190a0b3-2222-7333-9444-555566667777"})");
  // The label and the context are separated by a NUL byte. It is appended as a char, because a NUL
  // inside the literal would end the string there.
  EXPECT_EQ(dek_info(reversed), std::string("elvarin/dek/v1") + '\0' + canonical_ctx(ctx));
}

// One context change, the code canonical_ctx gives, and the version asked for.
struct ContextCase {
  // Becomes the last part of the test name, so it must be unique and hold nothing but letters,
  // digits and underscores.
  std::string name;
  // Runs on a fresh valid context, so cases cannot affect each other.
  std::function<void(Value&)> change;
  // "none" marks a context that must be accepted.
  std::string code;
  // The version passed to canonical_ctx, separate from the context's own v. Rows that leave it out
  // ask for version 2.
  std::int64_t version = 2;
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const ContextCase& c, std::ostream* out) { *out << c.name; }

class EnvelopeContextRules : public ::testing::TestWithParam<ContextCase> {};

TEST_P(EnvelopeContextRules, GiveTheirCode) {
  Value ctx = personal_ctx();
  GetParam().change(ctx);
  EXPECT_EQ(envelope_failure([&] { (void)canonical_ctx(ctx, GetParam().version); }), GetParam().code);
}

// Being a function, it can be chained with commas inside a one-line lambda. An existing member is
// replaced in its place, a missing one is added at the end.
void set(Value& ctx, const char* name, Value value) { ctx[name] = std::move(value); }
// Leaves the seven members of version 1: v, id, alg, obj, wid, acct and suite.
void to_version1(Value& ctx) {
  for (const char* name : {"gen", "mke", "own", "pep"}) ctx.erase(name);
  ctx["v"] = 1;
}
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Several rows fix an order or a limit. With both alg and suite wrong, alg is reported. Counters
// end at 2147483647: that pep is valid for an organisation, and 2147483648 is malformed. A
// personal context needs pep 0, while an organisation's gen may not be 0. A version-1 context that
// carries own gives unsupported_version even with its id missing, so the version rule comes before
// the member check.
const std::vector<ContextCase> kContextCases = {
    {"Valid", [](Value&) {}, "none"},
    {"NotAnObject", [](Value& c) { c = Value::array({1}); }, "malformed"},
    {"VersionMissing", [](Value& c) { c.erase("v"); }, "malformed"},
    {"VersionAsFloat", [](Value& c) { set(c, "v", 2.0); }, "malformed"},
    {"VersionAsBoolean", [](Value& c) { set(c, "v", true); }, "malformed"},
    {"VersionThree", [](Value& c) { set(c, "v", 3); }, "unsupported_version"},
    {"ExpectedVersionThree", [](Value&) {}, "unsupported_version", 3},
    {"ExpectedVersionZero", [](Value&) {}, "unsupported_version", 0},
    {"Version2ReadAsVersion1", [](Value&) {}, "unsupported_version", 1},
    {"Version1CarryingOwn", [](Value& c) { to_version1(c), set(c, "own", "personal"), c.erase("id"); },
     "unsupported_version", 1},
    {"Version1Valid", to_version1, "none", 1},
    {"Version1UpperCaseIds",
     [](Value& c) {
       // Version 1 accepts ids in upper case; the same spelling in version 2 is malformed, as
       // UpperCaseIdInVersion2 shows.
       to_version1(c), set(c, "id", upper(kMeeting)), set(c, "acct", upper(kAccount)), set(c, "wid", upper(kWriteId));
     },
     "none", 1},
    {"Version1ReadAsVersion2", to_version1, "unsupported_version"},
    {"MissingMember", [](Value& c) { c.erase("pep"); }, "malformed"},
    {"ExtraMember", [](Value& c) { set(c, "extra", 1); }, "malformed"},
    {"DuplicatedMember",
     [](Value& c) {
       // Keeps the count at eleven while gen appears twice. Going through the underlying container
       // is necessary, as assigning by name would replace the first gen.
       c.erase("pep");
       c.get_ref<Value::object_t&>().emplace_back("gen", 0);
     },
     "malformed"},
    {"GenAsFloat", [](Value& c) { set(c, "gen", 0.0); }, "malformed"},
    {"GenAsBoolean", [](Value& c) { set(c, "gen", false); }, "malformed"},
    {"GenAsText", [](Value& c) { set(c, "gen", "0"); }, "malformed"},
    {"MkeNegative", [](Value& c) { set(c, "mke", -1); }, "malformed"},
    {"PepAboveMaximum", [](Value& c) { set(c, "pep", 2147483648LL); }, "malformed"},
    {"IdNotText", [](Value& c) { set(c, "id", 7); }, "malformed"},
    {"ObjNotAscii", [](Value& c) { set(c, "obj", "t\xc3\xadtle"); }, "malformed"},
    {"UpperCaseIdInVersion2", [](Value& c) { set(c, "id", upper(kMeeting)); }, "malformed"},
    {"Version4Uuid", [](Value& c) { set(c, "acct", "0190a0b2-1111-4222-8333-444455556666"); }, "malformed"},
    {"WrongVariant", [](Value& c) { set(c, "wid", "0190a0b3-2222-7333-c444-555566667777"); }, "malformed"},
    {"OtherAlg", [](Value& c) { set(c, "alg", "A128GCM"); }, "unsupported_alg"},
    {"OtherSuite", [](Value& c) { set(c, "suite", "hpke-p256-sha256-a128gcm"); }, "unsupported_suite"},
    {"OtherAlgAndSuite", [](Value& c) { set(c, "alg", "x"), set(c, "suite", "y"); }, "unsupported_alg"},
    {"UnknownObject", [](Value& c) { set(c, "obj", "audio"); }, "malformed"},
    {"PersonalWithPep", [](Value& c) { set(c, "pep", 1); }, "malformed"},
    {"OrganisationWithGenZero",
     [](Value& c) { set(c, "own", kOrganisation), set(c, "gen", 0), set(c, "mke", 1), set(c, "pep", 1); }, "malformed"},
    {"OrganisationValid",
     [](Value& c) { set(c, "own", kOrganisation), set(c, "gen", 1), set(c, "mke", 1), set(c, "pep", 2147483647); },
     "none"},
    {"OrganisationUpperCase",
     [](Value& c) { set(c, "own", upper(kOrganisation)), set(c, "gen", 1), set(c, "mke", 1), set(c, "pep", 1); },
     "malformed"},
    {"OwnerNeitherPersonalNorUuid", [](Value& c) { set(c, "own", "team"); }, "malformed"},
};

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeContextRules, ::testing::ValuesIn(kContextCases),
                         [](const auto& info) { return info.param.name; });

TEST(EnvelopeFailureCodes, AreElevenDistinctTokens) {
  std::set<std::string_view> tokens;
  for (const EnvelopeFailure failure : kEnvelopeFailures) {
    // Two failures sharing a token would leave the set smaller, which the size check after the
    // loop catches.
    tokens.insert(to_token(failure));
    // Token and failure must convert both ways, since the token is the textual form of the code.
    EXPECT_EQ(envelope_failure_from_token(to_token(failure)), failure);
    const EnvelopeError error(failure);
    EXPECT_EQ(std::string_view(error.what()), to_token(failure));
    EXPECT_EQ(error.code(), failure);
    // An error built from a code alone carries no underlying cause.
    EXPECT_FALSE(error.cause());
  }
  EXPECT_EQ(tokens.size(), 11u);
  EXPECT_TRUE(tokens.contains("recipient_cardinality"));
  // Tokens are matched by exact case; unknown text gives an empty optional instead of an error.
  EXPECT_FALSE(envelope_failure_from_token("MALFORMED").has_value());
}

TEST(EnvelopeRecipient, PrintsRedacted) {
  const Recipient recipient(std::string(kUserKeyId), counting_bytes(32, 1));
  std::ostringstream out;
  out << recipient;
  EXPECT_EQ(out.str(), "Recipient(redacted)");
  // GoogleTest has its own way of printing values, so it is checked apart from the stream
  // operator: a failing assertion must not show the recipient's contents either.
  EXPECT_EQ(::testing::PrintToString(recipient), "Recipient(redacted)");
}

// Each object kind seals its largest plaintext and refuses one byte more.
class EnvelopeCaps : public ::testing::TestWithParam<CiphertextCap> {};

TEST_P(EnvelopeCaps, LargestPlaintextSealsAndOneMoreIsTooLarge) {
  const EnvelopeKeys keys;
  const std::string obj(GetParam().obj);
  // The cap counts ciphertext, which is the plaintext plus a 16-byte tag. So cap - 16 bytes fill
  // it exactly, and the cap - 15 bytes used further down exceed it by one.
  const std::vector<std::byte> largest(GetParam().cap - 16, std::byte{0x5a});
  const Value sealed = seal_envelope(largest, personal_ctx(obj), keys.custody(), kUserKeyId);
  EXPECT_EQ(read_envelope(sealed, personal_trusted(obj), keys.uk).size(), largest.size());
  const std::vector<std::byte> over(GetParam().cap - 15);
  EXPECT_EQ(envelope_failure([&] { (void)seal_envelope(over, personal_ctx(obj), keys.custody(), kUserKeyId); }),
            "too_large");
}

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeCaps, ::testing::ValuesIn(CIPHERTEXT_CAPS),
                         [](const auto& info) { return std::string(info.param.obj); });

// A plain test can share this name with the parameterised class, because the latter's tests are
// registered under Table/EnvelopeCaps.
TEST(EnvelopeCaps, EmptyPlaintextSealsToATagAlone) {
  const EnvelopeKeys keys;
  const Value sealed = seal_envelope({}, personal_ctx(), keys.custody(), kUserKeyId);
  // No plaintext leaves the 16-byte tag: 15 bytes make 20 characters and the last byte makes 2
  // more, without padding.
  EXPECT_EQ(sealed["ct"].get<std::string>().size(), 22u);
  EXPECT_EQ(read_envelope(sealed, personal_trusted(), keys.uk).size(), 0u);
}

// Golden envelopes for every failure code: the golden envelope or the
// call's other arguments changed in one way each.
struct OpenCall {
  Value envelope;
  Value trusted = personal_trusted();
  // Empty means the call is not pinned to an exact context.
  std::optional<ExpectedContext> expected;
  std::int64_t version = 2;
  // Starts out empty; the test fills it in before the case's change runs.
  EnvelopeCustody custody;
};

struct OpenCase {
  // Also steers the test: a name that starts with "Custody" or "OpenEnvelope" skips read_envelope,
  // which is given a key and never consults custody. A new case that depends on custody needs such
  // a name.
  std::string name;
  // Receives the keys too, so that a case can build a custody with another account or another key.
  std::function<void(OpenCall&, const EnvelopeKeys&)> change;
  std::string code;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class EnvelopeOpenFailures : public ::testing::TestWithParam<OpenCase> {};

TEST_P(EnvelopeOpenFailures, GiveTheirCodeFromBothOpeners) {
  const EnvelopeKeys keys;
  // Sets the envelope; the other members take their defaults.
  OpenCall call{parsed(kGoldenEnvelope)};
  // Has to come before the change, which may replace this custody. The other way round, the
  // custody cases would be undone.
  call.custody = keys.custody();
  GetParam().change(call, keys);
  EXPECT_EQ(envelope_failure(
                [&] { (void)open_envelope(call.envelope, call.custody, call.trusted, call.expected, call.version); }),
            GetParam().code);
  // read_envelope shares every rule before custody.
  if (GetParam().name.rfind("Custody", 0) != 0 && GetParam().name.rfind("OpenEnvelope", 0) != 0) {
    EXPECT_EQ(envelope_failure(
                  [&] { (void)read_envelope(call.envelope, call.trusted, keys.uk, call.expected, call.version); }),
              GetParam().code);
  }
}

// Returns a reference into the envelope, so assignments through it change the call itself.
Value& recipient_of(OpenCall& call) { return call.envelope["recipients"][0]; }
// With 'A', which encodes zero bits, the count alone decides the decoded size: 20 characters give
// 15 bytes, 60 give 45, 5460 give 4095 and 5464 give 4098.
std::string chars(std::size_t count, char c) { return std::string(count, c); }

// Grouped by expected code. The two title sizes bracket the cap: 5460 characters pass the size
// rule and fail to decrypt, 5464 are too_large. A changed wid gives decrypt_failed because the
// trusted object does not name wid, so nothing but authentication notices it. A trusted object
// without uk_kid is a recipient_mismatch, while one without id is an identity_mismatch.
const std::vector<OpenCase> kOpenCases = {
    {"Golden", [](OpenCall&, const EnvelopeKeys&) {}, "none"},
    // malformed
    {"EnvelopeNotAnObject", [](OpenCall& c, const EnvelopeKeys&) { c.envelope = Value::array(); }, "malformed"},
    {"EnvelopeExtraMember", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["v"] = 2; }, "malformed"},
    {"EnvelopeMissingNonce", [](OpenCall& c, const EnvelopeKeys&) { c.envelope.erase("nonce"); }, "malformed"},
    {"RecipientsAsObject",
     [](OpenCall& c, const EnvelopeKeys&) { c.envelope["recipients"] = c.envelope["recipients"][0]; }, "malformed"},
    {"RecipientExtraMember", [](OpenCall& c, const EnvelopeKeys&) { recipient_of(c)["alg"] = "x"; }, "malformed"},
    {"RecipientKidUpperCase", [](OpenCall& c, const EnvelopeKeys&) { recipient_of(c)["kid"] = upper(kUserKeyId); },
     "malformed"},
    {"NonceWithPadding", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["nonce"] = "YGFiY2RlZmdoaWp="; },
     "malformed"},
    {"NonceStandardAlphabet", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["nonce"] = "YGFiY2RlZmdoaW+r"; },
     "malformed"},
    {"EncLastCharacterCarriesBits",
     [](OpenCall& c, const EnvelopeKeys&) {
       std::string enc = recipient_of(c)["enc"];
       // 43 characters carry 258 bits for 32 bytes, so the last one has two spare bits. The golden
       // '0' is 110100 with both spare bits clear; 'y' is 110010 and sets one. A lenient decoder
       // would accept both as the same bytes.
       enc.back() = 'y';
       recipient_of(c)["enc"] = enc;
     },
     "malformed"},
    {"CtLengthOneModFour", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ct"] = chars(21, 'A'); }, "malformed"},
    {"CtNotText", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ct"] = 7; }, "malformed"},
    {"CtWithWhitespace", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ct"] = chars(20, 'A') + " A"; },
     "malformed"},
    // unsupported_version, unsupported_alg, unsupported_suite
    {"ExpectedVersion3", [](OpenCall& c, const EnvelopeKeys&) { c.version = 3; }, "unsupported_version"},
    {"Version2ReadAsVersion1", [](OpenCall& c, const EnvelopeKeys&) { c.version = 1; }, "unsupported_version"},
    {"ContextAlg", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ctx"]["alg"] = "A128GCM"; }, "unsupported_alg"},
    {"ContextSuite", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ctx"]["suite"] = "hpke"; },
     "unsupported_suite"},
    // ctx_mismatch
    {"ExpectedDiffersInWid",
     [](OpenCall& c, const EnvelopeKeys&) {
       // A valid context that differs in one member, which shows that the pin covers wid although
       // the trusted object does not.
       Value expected = personal_ctx();
       expected["wid"] = kOtherAccount;
       c.expected = expected;
     },
     "ctx_mismatch"},
    {"ExpectedBytesDiffer", [](OpenCall& c, const EnvelopeKeys&) { c.expected = canonical_ctx(personal_ctx()) + " "; },
     "ctx_mismatch"},
    {"ExpectedNotAnObject", [](OpenCall& c, const EnvelopeKeys&) { c.expected = Value(7); }, "ctx_mismatch"},
    {"ExpectedBeforeIdentity",
     [](OpenCall& c, const EnvelopeKeys&) {
       // Both the pin and the trusted account are wrong here. Getting ctx_mismatch shows that the
       // pin is compared before the identity.
       c.expected = std::string("{}");
       c.trusted["acct"] = kOtherAccount;
     },
     "ctx_mismatch"},
    {"CustodyOfAnotherAccount", [](OpenCall& c, const EnvelopeKeys& k) { c.custody = k.custody(kOtherAccount); },
     "ctx_mismatch"},
    // recipient_mismatch
    {"TrustedUkKidDiffers", [](OpenCall& c, const EnvelopeKeys&) { c.trusted["uk_kid"] = kOtherAccount; },
     "recipient_mismatch"},
    {"TrustedUkKidMissing", [](OpenCall& c, const EnvelopeKeys&) { c.trusted.erase("uk_kid"); }, "recipient_mismatch"},
    {"CustodyWithoutKeys",
     [](OpenCall& c, const EnvelopeKeys&) {
       // An empty optional means the custody has no keys to offer. It is reported as
       // recipient_mismatch, unlike a callback that throws.
       c.custody.custody_material = [] { return std::optional<CustodyMaterial>(); };
     },
     "recipient_mismatch"},
    // recipient_cardinality
    {"NoRecipients", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["recipients"] = Value::array(); },
     "recipient_cardinality"},
    {"TwoRecipients",
     [](OpenCall& c, const EnvelopeKeys&) { c.envelope["recipients"].push_back(c.envelope["recipients"][0]); },
     "recipient_cardinality"},
    // bad_length
    {"NonceFifteenCharacters", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["nonce"] = "YGFiY2RlZmdoaWo"; },
     "bad_length"},
    {"WrapShort", [](OpenCall& c, const EnvelopeKeys&) { recipient_of(c)["wrap"] = chars(60, 'A'); }, "bad_length"},
    {"CtFifteenBytes", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ct"] = chars(20, 'A'); }, "bad_length"},
    {"ShortNonceBeatsOversizedCt",
     [](OpenCall& c, const EnvelopeKeys&) {
       // Breaks two rules: the nonce decodes to 11 bytes instead of 12, and the ciphertext to
       // 6000, above the title cap. The nonce length must be reported first.
       c.envelope["nonce"] = "YGFiY2RlZmdoaWo";
       c.envelope["ct"] = chars(8000, 'A');
     },
     "bad_length"},
    {"CustodyKeyShort",
     [](OpenCall& c, const EnvelopeKeys& k) { c.custody = k.custody(kAccount, counting_bytes(31, 0x11)); },
     "bad_length"},
    // too_large
    {"TitleCiphertextOverCap", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ct"] = chars(5464, 'A'); },
     "too_large"},
    // decrypt_failed
    {"WidChanged", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ctx"]["wid"] = kOtherAccount; },
     "decrypt_failed"},
    {"CtAtCapOfItsKind", [](OpenCall& c, const EnvelopeKeys&) { c.envelope["ct"] = chars(5460, 'A'); },
     "decrypt_failed"},
    {"CustodyKeyOfTheSameAccountButAnotherKey",
     [](OpenCall& c, const EnvelopeKeys& k) { c.custody = k.custody(kAccount, counting_bytes(32, 0x12)); },
     "decrypt_failed"},
    {"EncSmallOrderPoint", [](OpenCall& c, const EnvelopeKeys&) { recipient_of(c)["enc"] = chars(43, 'A'); },
     "decrypt_failed"},
    // identity_mismatch
    {"TrustedAcctDiffers", [](OpenCall& c, const EnvelopeKeys&) { c.trusted["acct"] = kOtherAccount; },
     "identity_mismatch"},
    {"TrustedObjDiffers", [](OpenCall& c, const EnvelopeKeys&) { c.trusted["obj"] = "notes"; }, "identity_mismatch"},
    {"TrustedIdMissing", [](OpenCall& c, const EnvelopeKeys&) { c.trusted.erase("id"); }, "identity_mismatch"},
    {"TrustedGenAsText", [](OpenCall& c, const EnvelopeKeys&) { c.trusted["gen"] = "0"; }, "identity_mismatch"},
    {"TrustedMkeAsBoolean", [](OpenCall& c, const EnvelopeKeys&) { c.trusted["mke"] = false; }, "identity_mismatch"},
    {"TrustedNotAMapping", [](OpenCall& c, const EnvelopeKeys&) { c.trusted = Value::array(); }, "identity_mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Table, EnvelopeOpenFailures, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return info.param.name; });

// The refusal derives from core::Error and not from EnvelopeError, so a caller can tell a failing
// key store from a bad envelope. Wrapping it in an envelope code would lose that difference.
TEST(EnvelopeCustodyRefusal, PassesThroughUnchanged) {
  struct CustodyRefusal : core::Error {
    CustodyRefusal() : core::Error("corrupt") {}
  };
  const EnvelopeKeys keys;
  EnvelopeCustody custody{std::string(kAccount), []() -> std::optional<CustodyMaterial> { throw CustodyRefusal(); }};
  EXPECT_THROW((void)open_envelope(keys.sealed_golden(), custody, personal_trusted()), CustodyRefusal);
  // Sealing needs the user key from custody as well, so it has to let the same error through.
  EXPECT_THROW((void)seal_envelope({}, personal_ctx(), custody, kUserKeyId), CustodyRefusal);
  // The account is checked before the record's material is read.
  custody.account_id = kOtherAccount;
  // The callback still throws if it is called, so getting ctx_mismatch proves that it was not
  // reached.
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(keys.sealed_golden(), custody, personal_trusted()); }),
            "ctx_mismatch");
}

// Organisation envelopes: sealed with an explicit key, read with it, and
// never opened with the user key.
struct OrganisationEnvelope : ::testing::Test {
  EnvelopeKeys keys;
  // Built by a lambda that runs at once, since the recipient has to exist as an object for the
  // span to point at. It reads keys, which must therefore be declared first.
  Value envelope = [this] {
    const Recipient recipient(std::string(kUserKeyId), keys.org_public);
    return seal(bytes_of(std::string_view("decisions")), organisation_ctx(), std::span(&recipient, 1));
  }();
  // Turns the personal values into organisation ones: mk_kid takes the place of uk_kid, and gen
  // and mke repeat the 3 and 4 of organisation_ctx.
  Value trusted = [] {
    Value t = personal_trusted("notes");
    t.erase("uk_kid");
    t["own"] = kOrganisation;
    t["gen"] = 3;
    t["mke"] = 4;
    t["mk_kid"] = kUserKeyId;
    return t;
  }();
};

TEST_F(OrganisationEnvelope, ReadsWithTheOrganisationKeyOnly) {
  EXPECT_EQ(text_of(read_envelope(envelope, trusted, keys.org_key)), "decisions");
  // The trusted values agree with the envelope, yet open_envelope refuses it: it serves personal
  // envelopes, and the owner is rejected before decryption is tried.
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), trusted); }), "identity_mismatch");
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(envelope, trusted, keys.uk); }), "decrypt_failed");
  // A key of 33 bytes is refused for its length, whereas the wrong key of 32 bytes above gets as
  // far as decryption.
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(envelope, trusted, counting_bytes(33, 0)); }), "bad_length");
}

TEST_F(OrganisationEnvelope, PinsOwnerCountersAndKey) {
  // The first three differ in value. "3" and 4.0 hold the right numbers in the wrong type, so the
  // comparison must not convert.
  const std::vector<std::pair<std::string, Value>> changes = {
      {"gen", 2}, {"mke", 5}, {"own", "personal"}, {"gen", "3"}, {"mke", 4.0}};
  for (const auto& [name, value] : changes) {
    // A fresh copy for each change, so that one wrong pin is tested at a time.
    Value pinned = trusted;
    pinned[name] = value;
    EXPECT_EQ(envelope_failure([&] { (void)read_envelope(envelope, pinned, keys.org_key); }), "identity_mismatch")
        << name << " " << value.dump();
  }
  Value other_key = trusted;
  // The key itself is right here; the differing key id is enough for a refusal, and with its own
  // code.
  other_key["mk_kid"] = kOtherAccount;
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(envelope, other_key, keys.org_key); }), "recipient_mismatch");
  // pep is bound by the associated data alone.
  Value changed = envelope;
  // 6 is a valid counter, so the context rules pass. The changed context no longer matches the one
  // that was sealed, and decryption fails.
  changed["ctx"]["pep"] = 6;
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(changed, trusted, keys.org_key); }), "decrypt_failed");
}

TEST(EnvelopeSeal, RefusesBadRecipientsAndOwners) {
  const EnvelopeKeys keys;
  const std::vector<std::byte> plaintext = counting_bytes(5, 0x61);
  const Recipient good(std::string(kUserKeyId), keys.uk_public);
  // Even the same recipient twice is refused: an envelope holds exactly one.
  const std::vector<Recipient> two = {good, good};
  const Recipient upper_kid(upper(kUserKeyId), keys.uk_public);
  const Recipient short_key(std::string(kUserKeyId), counting_bytes(31, 1));
  const Recipient small_order(std::string(kUserKeyId), std::vector<std::byte>(32));
  EXPECT_EQ(envelope_failure([&] { (void)seal(plaintext, personal_ctx(), {}); }), "recipient_cardinality");
  EXPECT_EQ(envelope_failure([&] { (void)seal(plaintext, personal_ctx(), two); }), "recipient_cardinality");
  EXPECT_EQ(envelope_failure([&] { (void)seal(plaintext, personal_ctx(), std::span(&upper_kid, 1)); }), "malformed");
  EXPECT_EQ(envelope_failure([&] { (void)seal(plaintext, personal_ctx(), std::span(&short_key, 1)); }), "bad_length");
  EXPECT_EQ(envelope_failure([&] { (void)seal(plaintext, personal_ctx(), std::span(&small_order, 1)); }), "malformed");
  // Context rules come first.
  Value bad = personal_ctx();
  // The recipient list passed below is empty as well, so the version code shows that the context
  // is checked before the recipients are counted.
  bad["v"] = 1;
  EXPECT_EQ(envelope_failure([&] { (void)seal(plaintext, bad, {}); }), "unsupported_version");
  // seal_envelope seals to the user key, so an organisation context is refused here; the explicit
  // seal call is the way to write one.
  EXPECT_EQ(envelope_failure([&] { (void)seal_envelope(plaintext, organisation_ctx(), keys.custody(), kUserKeyId); }),
            "identity_mismatch");
  EXPECT_EQ(envelope_failure(
                [&] { (void)seal_envelope(plaintext, personal_ctx(), keys.custody(kOtherAccount), kUserKeyId); }),
            "ctx_mismatch");
  // The key id must be a well-formed id, not just any text.
  EXPECT_EQ(envelope_failure([&] { (void)seal_envelope(plaintext, personal_ctx(), keys.custody(), "kid"); }),
            "malformed");
}

// Version 1 is read only when asked for exactly, and never where version 2
// is required.
TEST(EnvelopeVersion1, ReadOnlyWhenExpectedExactly) {
  const EnvelopeKeys keys;
  const Value old = version1_envelope(keys, "Old title");
  // The final 1 is the version asked for. The trusted object can still hold own, gen and mke,
  // although a version-1 context has none of them, as long as they have their personal values.
  EXPECT_EQ(text_of(open_envelope(old, keys.custody(), personal_trusted(), std::nullopt, 1)), "Old title");
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(old, keys.custody(), personal_trusted()); }),
            "unsupported_version");
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(old, personal_trusted(), keys.uk); }), "unsupported_version");
  // canonical_envelope is called without a version here and holds the envelope to version 2.
  EXPECT_EQ(envelope_failure([&] { (void)canonical_envelope(old); }), "unsupported_version");
  // Pinned to a version-2 context, even read as version 1 it matches nothing.
  EXPECT_EQ(envelope_failure([&] {
              (void)open_envelope(old, keys.custody(), personal_trusted(),
                                  ExpectedContext(canonical_ctx(personal_ctx())), 1);
            }),
            "ctx_mismatch");
}

TEST(EnvelopeVersion1, PinsAreContextMismatches) {
  const EnvelopeKeys keys;
  const Value old = version1_envelope(keys, "Old title");
  Value organisation = personal_trusted();
  // Version 1 has no owner member, so it can stand for nothing but a personal envelope. An
  // organisation pin therefore fails.
  organisation["own"] = kOrganisation;
  Value other_meeting = personal_trusted();
  other_meeting["id"] = kOtherAccount;
  Value other_kid = personal_trusted();
  other_kid["uk_kid"] = kOtherAccount;
  // The code differs by version: a wrong owner or id is ctx_mismatch in version 1 and
  // identity_mismatch in version 2. A wrong key id is recipient_mismatch in both.
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(old, organisation, keys.uk, std::nullopt, 1); }),
            "ctx_mismatch");
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(old, other_meeting, keys.uk, std::nullopt, 1); }),
            "ctx_mismatch");
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(old, other_kid, keys.uk, std::nullopt, 1); }),
            "recipient_mismatch");
  // Adding a version-2 member to a version-1 context is refused before anything else.
  Value grown = old;
  // With own added and alg erased the context still has seven members. The answer has to be about
  // the version, not about the missing alg.
  grown["ctx"]["own"] = "personal";
  grown["ctx"].erase("alg");
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(grown, personal_trusted(), keys.uk, std::nullopt, 1); }),
            "unsupported_version");
}

TEST(EnvelopeVersion1, AcceptsUpperCaseIdsThatOnlyAnUpperCasePinMatches) {
  const EnvelopeKeys keys;
  const Value old = version1_envelope(keys, "Old title", true);
  // Ids are compared as spelled, without folding case, so the lower-case pin does not match the
  // same id in upper case.
  EXPECT_EQ(envelope_failure([&] { (void)read_envelope(old, personal_trusted(), keys.uk, std::nullopt, 1); }),
            "ctx_mismatch");
  Value trusted = personal_trusted();
  // Three pins need the upper-case spelling: id, acct and uk_kid. The wid is in upper case too,
  // but the trusted object does not name it.
  trusted["id"] = upper(kMeeting);
  trusted["acct"] = upper(kAccount);
  trusted["uk_kid"] = upper(kUserKeyId);
  EXPECT_EQ(text_of(read_envelope(old, trusted, keys.uk, std::nullopt, 1)), "Old title");
}

}  // namespace
}  // namespace elvarin::crypto

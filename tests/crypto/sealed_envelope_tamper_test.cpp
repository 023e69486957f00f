// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Every way an envelope can be damaged in transit ends in the codec's closed
// refusal: never a plaintext, never another error.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "crypto/sealed_envelope.h"
#include "crypto/sealed_envelope_fixture.h"

namespace elvarin::crypto {
namespace {

// The outcome of opening `text` as the golden title: "json" when the strict
// decoder refuses it, else the envelope code ("none" when it opened).
std::string open_text(const EnvelopeKeys& keys, std::string_view text) {
  // Declared outside the try block so that the handler covers parsing alone; a ValueError escaping
  // from open_envelope would not be reported as "json".
  Value envelope;
  try {
    envelope = parsed(text);
  } catch (const core::ValueError&) {
    return "json";
  }
  return envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); });
}

// The masks hit different rules: 0x01 turns a character into a neighbour, 0x20 switches the case
// of a letter ('A' to 'a'), and 0x80 leaves a lone non-ASCII byte in ASCII text.
TEST(EnvelopeTamper, EveryByteFlippedIsRefused) {
  const EnvelopeKeys keys;
  const std::string golden(kGoldenEnvelope);
  std::map<std::string, int> outcomes;
  for (std::size_t i = 0; i < golden.size(); ++i) {
    for (const unsigned char mask : {0x01, 0x20, 0x80}) {
      std::string altered = golden;
      // XOR with a nonzero mask always changes the byte, so no round tests the golden text by
      // accident.
      altered[i] = static_cast<char>(altered[i] ^ mask);
      const std::string outcome = open_text(keys, altered);
      EXPECT_NE(outcome, "none") << "byte " << i << " mask " << int(mask);
      // rfind with position 0 looks at the start of the string alone, so this fails for an outcome
      // that begins with "other".
      EXPECT_EQ(outcome.rfind("other", 0), std::string::npos) << "byte " << i << ": " << outcome;
      ++outcomes[outcome];
    }
  }
  // The sweep reaches the context, base64 and authentication rules alike.
  for (const char* code : {"json", "malformed", "unsupported_version", "unsupported_alg", "unsupported_suite",
                           "identity_mismatch", "recipient_mismatch", "decrypt_failed"}) {
    // A code that never came up is inserted here with count 0 and fails the check. As an example
    // of a hit, mask 0x01 turns the 2 of "v":2 into 3, which gives unsupported_version.
    EXPECT_GT(outcomes[code], 0) << code;
  }
}

// Changing any decoded byte of a raw field, re-encoded canonically, fails
// authentication and nothing else.
TEST(EnvelopeTamper, EveryDecodedBitOfRawFieldsFailsToDecrypt) {
  // The four fields hold 34, 12, 32 and 48 bytes, so this makes 126 * 8 = 1008 openings. The top
  // bit of the last enc byte counts too: X25519 ignores it, but HPKE mixes the encoded key into
  // its key schedule, so the unwrap still fails.
  const EnvelopeKeys keys;
  const Value golden = parsed(kGoldenEnvelope);
  const std::vector<std::vector<std::string>> fields = {
      {"ct"}, {"nonce"}, {"recipients", "enc"}, {"recipients", "wrap"}};
  for (const auto& path : fields) {
    // A path of one name is a top-level member; two names lead into the first recipient. Returning
    // a reference lets the same lambda read the field and replace it.
    auto field = [&](Value& envelope) -> Value& {
      return path.size() == 1 ? envelope[path[0]] : envelope["recipients"][0][path[1]];
    };
    Value copy = golden;
    const std::optional<security::SecureBytes> raw = decode_base64url(field(copy).get<std::string>());
    // Must stop the test, not just record a failure, since raw is dereferenced below.
    ASSERT_TRUE(raw.has_value());
    for (std::size_t i = 0; i < raw->size(); ++i) {
      for (int bit = 0; bit < 8; ++bit) {
        std::vector<std::byte> bytes = to_vector(raw->bytes());
        bytes[i] ^= std::byte(1 << bit);
        Value altered = golden;
        // The length stays the same and the encoding is canonical, so neither the length rules nor
        // the base64url rules can refuse first.
        field(altered) = encode_base64url(bytes);
        EXPECT_EQ(envelope_failure([&] { (void)open_envelope(altered, keys.custody(), personal_trusted()); }),
                  "decrypt_failed")
            << path.back() << " byte " << i << " bit " << bit;
      }
    }
  }
}

TEST(EnvelopeTamper, EveryTruncationIsRefused) {
  const EnvelopeKeys keys;
  // The last character of the golden text closes the outer object, so every shorter prefix is
  // incomplete JSON, including the empty one at length 0.
  for (std::size_t length = 0; length < kGoldenEnvelope.size(); ++length) {
    const std::string outcome = open_text(keys, kGoldenEnvelope.substr(0, length));
    EXPECT_TRUE(outcome == "json") << length << ": " << outcome;
  }
  // Truncated inside the JSON text values, the envelope is still JSON.
  Value envelope = parsed(kGoldenEnvelope);
  // A copy, because the loop overwrites the member it came from.
  const std::string ct = envelope["ct"];
  for (std::size_t length = 0; length < ct.size(); ++length) {
    envelope["ct"] = ct.substr(0, length);
    const std::string outcome =
        envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); });
    // Which code applies depends on the length. 20 characters decode to 15 bytes, less than a tag:
    // bad_length. 45 characters leave a remainder of one, which base64 cannot have: malformed. 44
    // characters give 33 clean bytes: decrypt_failed. Other lengths may end in a character with
    // leftover bits set.
    EXPECT_TRUE(outcome == "malformed" || outcome == "bad_length" || outcome == "decrypt_failed")
        << length << ": " << outcome;
  }
}

TEST(EnvelopeTamper, ExtensionsAreRefused) {
  const EnvelopeKeys keys;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(,"extra":1})", "malformed"}, {R"(,"ctx":{}})", "json"},  // a repeated member: the strict decoder refuses it
  };
  // Drops the closing brace, so each tail adds a member to the outer object and closes it again.
  const std::string body(kGoldenEnvelope.substr(0, kGoldenEnvelope.size() - 1));
  for (const auto& [tail, code] : cases) EXPECT_EQ(open_text(keys, body + tail), code) << tail;
  EXPECT_EQ(open_text(keys, std::string(kGoldenEnvelope) + " "), "none");  // trailing white space is still JSON
  EXPECT_EQ(open_text(keys, std::string(kGoldenEnvelope) + "{}"), "json");
  Value envelope = parsed(kGoldenEnvelope);
  const std::string ct = envelope["ct"];
  // 'A' stands for six zero bits, so these can form a canonical but longer text: 46 + 1 = 47
  // characters decode to 35 bytes, one more than was sealed.
  for (const std::string_view more : {"A", "AA", "AAAA", "AAAAAAAA"}) {
    envelope["ct"] = ct + std::string(more);
    const std::string outcome =
        envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); });
    EXPECT_TRUE(outcome == "malformed" || outcome == "decrypt_failed") << more << ": " << outcome;
  }
  // Puts the good ciphertext back, leaving the extra context member as the sole fault.
  envelope["ct"] = ct;
  envelope["ctx"]["extra"] = 0;
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); }), "malformed");
}

TEST(EnvelopeTamper, MemberOrderDoesNotMatterButDuplicatesDo) {
  const EnvelopeKeys keys;
  const Value golden = parsed(kGoldenEnvelope);
  Value reordered = Value::object();
  for (const char* name : {"recipients", "ct", "nonce", "ctx"}) reordered[name] = golden[name];
  Value ctx = Value::object();
  const Value& original = golden["ctx"];
  // Walks the context backwards, so the copy has the same members in the opposite order. Opening
  // still works because the associated data is built from the canonical form.
  for (auto it = original.rbegin(); it != original.rend(); ++it) ctx[it.key()] = it.value();
  reordered["ctx"] = ctx;
  EXPECT_EQ(text_of(open_envelope(reordered, keys.custody(), personal_trusted())), kGoldenPlaintext);
  EXPECT_EQ(canonical_envelope(reordered), canonical_envelope(golden));

  // Duplicates built without the strict decoder.
  Value duplicated = golden;
  // Removes recipients, the last member, and adds a second ct. The object still has four members,
  // so a check that merely counted them would miss it.
  duplicated.get_ref<Value::object_t&>().pop_back();
  duplicated.get_ref<Value::object_t&>().emplace_back("ct", golden["ct"]);
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(duplicated, keys.custody(), personal_trusted()); }),
            "malformed");
  Value duplicated_kid = golden;
  auto& recipient = duplicated_kid["recipients"][0].get_ref<Value::object_t&>();
  // The same trick one level down: wrap goes, a second kid arrives, and the count stays at three.
  recipient.pop_back();
  recipient.emplace_back("kid", std::string(kUserKeyId));
  EXPECT_EQ(envelope_failure([&] { (void)open_envelope(duplicated_kid, keys.custody(), personal_trusted()); }),
            "malformed");
}

TEST(EnvelopeTamper, WrongTypesForIntegersAreMalformed) {
  const EnvelopeKeys keys;
  for (const char* name : {"gen", "mke", "pep"}) {
    // 0.0 and false equal the golden 0 in value, so the refusal has to come from the type and not
    // from a comparison of numbers.
    for (const Value& wrong : {Value(0.0), Value(1.0), Value(true), Value(false), Value("0"), Value(nullptr)}) {
      Value envelope = parsed(kGoldenEnvelope);
      envelope["ctx"][name] = wrong;
      EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), personal_trusted()); }),
                "malformed")
          << name << " " << wrong.dump();
    }
  }
  // As the server would send them: the strict decoder keeps 0.0 a float.
  std::string text(kGoldenEnvelope);
  // 7 is the length of the text "gen":0 with its quotes, so just that member is replaced.
  text.replace(text.find(R"("gen":0)"), 7, R"("gen":0.0)");
  EXPECT_EQ(open_text(keys, text), "malformed");
}

TEST(EnvelopeTamper, OversizedCiphertextsAreTooLargeForEveryKind) {
  const EnvelopeKeys keys;
  for (const CiphertextCap& cap : CIPHERTEXT_CAPS) {
    Value envelope = keys.sealed_golden();
    // The trusted object below names the same kind; otherwise the identity check could refuse the
    // envelope before its size matters.
    envelope["ctx"]["obj"] = cap.obj;
    // The smallest text whose decoded size passes the cap.
    envelope["ct"] = std::string(base64url_length(cap.cap + 1), 'A');
    Value trusted = personal_trusted(cap.obj);
    EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), trusted); }), "too_large")
        << cap.obj;
    // At exactly the cap the size rule lets it through. A run of 'A' is canonical base64url, so it
    // is not malformed either, and authentication is what refuses it.
    envelope["ct"] = std::string(base64url_length(cap.cap), 'A');
    EXPECT_EQ(envelope_failure([&] { (void)open_envelope(envelope, keys.custody(), trusted); }), "decrypt_failed")
        << cap.obj;
  }
}

}  // namespace
}  // namespace elvarin::crypto

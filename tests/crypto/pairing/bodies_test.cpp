// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/bodies.h"

#include <gtest/gtest.h>

#include "ceremony_fixture.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::Ceremony;
using testing::failure_of;
using Value = core::json::Value;

// Checks that pairing bodies encode to one canonical JSON spelling and that bad ones are refused
// with the right code. sample_bodies supplies a valid body of each kind; the tests encode it,
// decode it, or spoil it and look at the failure code. Some cases spoil two members at once, and
// the code then shows which is judged first. validate_body, encode_body and decode_body have to
// agree on a bad body. b64 makes a field of a chosen size, and the samples start each such field
// at a different byte so that mixed-up fields do not look alike.
std::string b64(std::size_t size, std::uint8_t first) { return encode_base64url(testing::counting(size, first)); }

// One valid body of each kind.
std::vector<std::pair<std::string, Value>> sample_bodies() {
  const Ceremony c;
  const std::string list = encode_base64url(encode_checkpoint(c.fields.ckpt_n));
  Value create = Value::object();
  create["v"] = 1;
  create["session_id"] = testing::kSession;
  create["account_id"] = testing::kAccount;
  create["kid"] = testing::kKid;
  create["commit"] = b64(32, 1);
  create["code_digest"] = b64(32, 2);
  create["expires_at"] = "2026-12-28T08:05:00Z";
  Value params = Value::object();
  params["d_A"] = b64(32, 3);
  params["CKPT_A"] = list;
  params["UK.pub"] = b64(32, 4);
  params["UAK.pub"] = b64(32, 5);
  Value opening = Value::object();
  opening["r_N"] = b64(32, 6);
  opening["CKPT_N"] = list;
  opening["e_N.pub"] = b64(32, 7);
  Value ack = Value::object();
  ack["v"] = 1;
  ack["ack"] = b64(64, 8);
  // Other tests pick bodies by position (0 create, 1 approver_params, 3 transfer, 4 ack), so
  // changing this order breaks them.
  return {{"create", create},
          {"approver_params", params},
          {"opening", opening},
          {"transfer", c.transfer_value(c.merged, c.e_n_pub, c.uak_seed)},
          {"ack", ack}};
}

TEST(PairingBodies, EveryKindRoundTripsInCanonicalForm) {
  for (const auto& [kind, body] : sample_bodies()) {
    const std::string bytes = encode_body(kind, body);
    // No sample value contains a space or newline, so finding one would mean whitespace between
    // tokens.
    EXPECT_EQ(bytes.find_first_of(" \n"), std::string::npos) << kind;
    // Members keep their order in a value, so compare canonical spellings.
    EXPECT_EQ(core::json::dump(decode_body(kind, bytes), core::json::canonical()),
              core::json::dump(body, core::json::canonical()))
        << kind;
    EXPECT_EQ(encode_body(kind, decode_body(kind, bytes)), bytes) << kind;
  }
}

// Lists the keys in the order they stand in the bytes. A parsed value keeps its members in order,
// so the result shows the encoder's order and not one imposed by the parser.
std::vector<std::string> key_order(const std::string& bytes) {
  std::vector<std::string> keys;
  const Value parsed = core::json::parse_strict(bytes, bytes.size());
  for (const auto& [key, value] : parsed.items()) keys.push_back(key);
  return keys;
}

// Upper case comes before lower case by code point, which puts H (0x48) before auth (0x61) and d_A
// after UK.pub; UAK.pub precedes UK.pub because A is below K. The samples insert d_A and the ack's
// v first, so an encoder that kept insertion order would fail.
TEST(PairingBodies, CanonicalKeysAreSortedByCodePoint) {
  const auto bodies = sample_bodies();
  EXPECT_EQ(key_order(encode_body("transfer", bodies[3].second)),
            (std::vector<std::string>{"H", "auth", "ct", "enc", "sig", "v"}));
  EXPECT_EQ(key_order(encode_body("approver_params", bodies[1].second)),
            (std::vector<std::string>{"CKPT_A", "UAK.pub", "UK.pub", "d_A"}));
  EXPECT_EQ(encode_body("ack", bodies[4].second).substr(0, 8), R"({"ack":")");
}

// The same character repeated gives TOO_LARGE at 16385 bytes and MALFORMED at 16384, so the cap is
// inclusive and is applied before the text is judged as JSON. approver_params has the same edge at
// 8192.
TEST(PairingBodies, CapsApplyBeforeParsing) {
  EXPECT_EQ(failure_of([] { (void)decode_body("transfer", std::string(16385, '{')); }), PairingFailure::TOO_LARGE);
  EXPECT_EQ(failure_of([] { (void)decode_body("transfer", std::string(16384, '{')); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([] { (void)decode_body("approver_params", std::string(8193, ' ')); }),
            PairingFailure::TOO_LARGE);
  EXPECT_EQ(failure_of([] { (void)decode_body("approver_params", std::string(8192, ' ')); }),
            PairingFailure::MALFORMED);
  // An opening has no cap here, so even 100000 bytes pass, while an unknown kind is refused
  // however short its text is.
  EXPECT_NO_THROW(body_cap("opening", std::string(100000, ' ')));
  EXPECT_EQ(failure_of([] { body_cap("envelope", "{}"); }), PairingFailure::MALFORMED);
  EXPECT_EQ(cap_of("transfer"), TRANSFER_MAX_BYTES);
  EXPECT_EQ(cap_of("ack"), std::nullopt);
}

struct BadBody {
  std::string name;
  std::string kind;
  // Spoils a valid body in place, and may replace it altogether, as not_object does with an array.
  std::function<void(Value&)> change;
  PairingFailure failure;
};

TEST(PairingBodies, ValueRulesGiveTheirCodes) {
  const auto bodies = sample_bodies();
  // Returns a copy, so one case cannot affect the next. The null value at the end is for a kind
  // without a sample; the loop below swaps receipt for ack and so does not reach it.
  const auto body_of = [&](const std::string& kind) {
    for (const auto& [k, v] : bodies) {
      if (k == kind) return v;
    }
    return Value();
  };
  // The version must be the integer 1: another type, even true or 1.0, is MALFORMED, while another
  // integer is UNSUPPORTED_VERSION. Likewise padding or a character outside the base64url alphabet
  // is MALFORMED, while well-formed text of the wrong size is BAD_LENGTH.
  const std::vector<BadBody> cases = {
      {"extra_key", "ack", [](Value& b) { b["extra"] = 1; }, PairingFailure::MALFORMED},
      {"missing_key", "opening", [](Value& b) { b.erase("r_N"); }, PairingFailure::MALFORMED},
      {"v_true", "ack", [](Value& b) { b["v"] = true; }, PairingFailure::MALFORMED},
      {"v_float", "ack", [](Value& b) { b["v"] = 1.0; }, PairingFailure::MALFORMED},
      {"v_text", "ack", [](Value& b) { b["v"] = "1"; }, PairingFailure::MALFORMED},
      {"v_2", "transfer", [](Value& b) { b["v"] = 2; }, PairingFailure::UNSUPPORTED_VERSION},
      {"v_0", "create", [](Value& b) { b["v"] = 0; }, PairingFailure::UNSUPPORTED_VERSION},
      {"v_before_ids", "create",
       [](Value& b) {
         // The kid is bad too and would give MALFORMED, so the expected code shows that the
         // version is judged first.
         b["v"] = 2;
         b["kid"] = "x";
       },
       PairingFailure::UNSUPPORTED_VERSION},
      {"kid_v4", "create", [](Value& b) { b["kid"] = "01890a5d-ac96-4cd1-8a2b-7d3c6f1e9a02"; },
       PairingFailure::MALFORMED},
      {"kid_number", "create", [](Value& b) { b["kid"] = 7; }, PairingFailure::MALFORMED},
      {"commit_short", "create", [](Value& b) { b["commit"] = b64(31, 1); }, PairingFailure::BAD_LENGTH},
      {"commit_padded", "create", [](Value& b) { b["commit"] = b64(32, 1) + "="; }, PairingFailure::MALFORMED},
      {"ids_before_sizes", "create",
       [](Value& b) {
         b["commit"] = "x";
         b["session_id"] = "y";
       },
       PairingFailure::MALFORMED},
      {"sig_63", "transfer", [](Value& b) { b["sig"] = b64(63, 1); }, PairingFailure::BAD_LENGTH},
      {"ack_65", "ack", [](Value& b) { b["ack"] = b64(65, 1); }, PairingFailure::BAD_LENGTH},
      {"h_before_sig", "transfer",
       [](Value& b) {
         // H decodes to 31 bytes and sig is not base64url at all; BAD_LENGTH shows that H is
         // judged before sig.
         b["H"] = b64(31, 1);
         b["sig"] = "*";
       },
       PairingFailure::BAD_LENGTH},
      {"list_unsorted", "opening",
       [](Value& b) {
         const std::vector list = {testing::entry(3), testing::entry(1)};
         Bytes bytes = encode_checkpoint(std::vector{testing::entry(1), testing::entry(3)});
         // After the two-byte count, entry 1 fills bytes 2 to 66 and entry 3 bytes 67 to 131.
         // Swapping these 65-byte blocks leaves count and length right, so the order is the only
         // fault.
         std::swap_ranges(bytes.begin() + 2, bytes.begin() + 67, bytes.begin() + 67);
         b["CKPT_N"] = encode_base64url(bytes);
       },
       PairingFailure::MALFORMED},
      {"list_trailing", "approver_params", [](Value& b) { b["CKPT_A"] = encode_base64url(testing::filled(3, 0)); },
       PairingFailure::BAD_LENGTH},
      {"list_65", "approver_params",
       [](Value& b) {
         // The first two bytes are a big-endian count, here 0 * 256 + 65. No entries follow, yet
         // the code is not BAD_LENGTH, so the count is held against the capacity before the length
         // is checked.
         b["CKPT_A"] = encode_base64url(Bytes{std::byte{0}, std::byte{65}});
       },
       PairingFailure::CHECKPOINT_CAPACITY},
      {"ct_length", "transfer", [](Value& b) { b["ct"] = b64(84, 1); }, PairingFailure::BAD_LENGTH},
      {"ct_plus", "transfer", [](Value& b) { b["ct"] = "+" + b64(83, 1).substr(1); }, PairingFailure::MALFORMED},
      {"not_object", "ack",
       [](Value& b) {
         b = Value::array({1, 2});
       },
       PairingFailure::MALFORMED},
      {"unknown_kind", "receipt", [](Value&) {}, PairingFailure::MALFORMED},
  };
  for (const BadBody& c : cases) {
    // No sample exists for receipt, so it borrows the valid ack body and only the kind is wrong.
    Value body = body_of(c.kind == "receipt" ? "ack" : c.kind);
    c.change(body);
    EXPECT_EQ(failure_of([&] { validate_body(c.kind, body); }), c.failure) << c.name;
    EXPECT_EQ(failure_of([&] { (void)encode_body(c.kind, body); }), c.failure) << c.name;
    if (c.kind != "receipt") {
      // The text is dumped directly because encode_body refuses the bad body and would give the
      // decoder nothing to read.
      EXPECT_EQ(failure_of([&] { (void)decode_body(c.kind, core::json::dump(body, core::json::canonical())); }),
                c.failure)
          << c.name;
    }
  }
}

TEST(PairingBodies, ExpiryIsOneWholeUtcSecondOfARealDate) {
  Value create = sample_bodies()[0].second;
  // 2024 is a leap year, so its 29 February is real. Year 1 passes, while year 0000 is refused
  // below.
  for (const std::string good : {"2026-12-28T08:05:00Z", "2024-02-29T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    create["expires_at"] = good;
    EXPECT_NO_THROW(validate_body("create", create)) << good;
  }
  // Naming a real instant is not enough: +00:00 means the same as Z and is still refused, as are a
  // fraction and lower-case letters. Others break a calendar or clock range, such as 29 February
  // in 2023, hour 24 or second 60.
  for (const std::string bad :
       {"2026-12-28T08:05:00.5Z", "2026-12-28T08:05:00z", "2026-12-28t08:05:00Z", "2026-12-28T08:05:00+00:00",
        "2026-02-30T08:05:00Z", "2023-02-29T08:05:00Z", "2026-13-01T00:00:00Z", "2026-12-28T24:00:00Z",
        "2026-12-28T23:60:00Z", "2026-12-28T23:59:60Z", "0000-01-01T00:00:00Z", "226-12-28T08:05:00Z",
        "2026-12-28 08:05:00Z", "2026-1\xd9\xa2-28T08:05:00Z", ""}) {
    create["expires_at"] = bad;
    EXPECT_EQ(failure_of([&] { validate_body("create", create); }), PairingFailure::MALFORMED) << bad;
  }
}

TEST(PairingBodies, TheStrictDecoderRefusesRepeatedKeysAtAnyDepth) {
  const std::string ack = encode_body("ack", sample_bodies()[4].second);
  const std::string value = core::json::parse_strict(ack, ack.size())["ack"].get<std::string>();
  // A repeated key is refused even when both values are equal, as in the first text. The later
  // texts cover other things a lenient parser might let through: deep nesting, a bare null, a byte
  // order mark, trailing text, 1e0 for 1, and NaN.
  const std::vector<std::string> texts = {
      R"({"ack":")" + value + R"(","v":1,"v":1})",
      R"({"ack":")" + value + R"(","ack":")" + value + R"(","v":1})",
      R"({"ack":{"a":1,"a":1},"v":1})",
      R"({"ack":[{"x":[{"y":1,"y":2}]}],"v":1})",
      R"({"ack":")" + value + R"(","v":1,"extra":{"k":1,"k":1}})",
      std::string(600, '[') + std::string(600, ']'),
      "null",
      "\xef\xbb\xbf" + ack,
      ack + "x",
      R"({"ack":")" + value + R"(","v":1e0})",
      R"({"ack":")" + value + R"(","v":NaN})",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(failure_of([&] { (void)decode_body("ack", text); }), PairingFailure::MALFORMED) << text.substr(0, 40);
  }
}

// Every way of damaging a body gives a code or exactly the body that the
// damaged bytes spell, never anything in between.
TEST(PairingBodies, DamagedBytesNeverDecodeToAnythingButTheirOwnSpelling) {
  for (const auto& [kind, body] : sample_bodies()) {
    const std::string bytes = encode_body(kind, body);
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      // 0x01 gives a neighbouring character ('1' becomes '0'), 0x20 switches the case of a letter
      // ('k' becomes 'K'), and 0x80 takes an ASCII byte out of ASCII.
      for (const unsigned mask : {0x01u, 0x20u, 0x80u}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ mask);
        try {
          const Value decoded = decode_body(kind, damaged);
          // Damage inside a base64url value can still leave a valid body with other content. That
          // is accepted if encoding it returns the damaged bytes exactly; otherwise two spellings
          // would stand for one body. An exception other than PairingError is not caught and fails
          // the test.
          EXPECT_EQ(encode_body(kind, decoded), damaged) << kind << " at " << at;
        } catch (const PairingError&) {
        }
      }
    }
    // Stops short of the full length, so each cut lacks at least the closing brace and cannot be a
    // complete object. The empty text is included.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      EXPECT_TRUE(failure_of([&, &kind = kind] { (void)decode_body(kind, bytes.substr(0, length)); }).has_value())
          << kind << " cut to " << length;
    }
  }
}

}  // namespace
}  // namespace elvarin::crypto::pairing

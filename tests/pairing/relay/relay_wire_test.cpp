// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_wire.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pairing/relay/relay_errors.h"
#include "support/raised.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;
using test_support::raised;

std::string protocol_refusal(const std::function<void()>& call) {
  const auto error = raised<PairingRelayProtocolError>(call);
  return error ? error->message() : "";
}

TEST(RelayWireBinary, AcceptsOnlyCanonicalUnpaddedBase64url) {
  struct Case {
    Value value;
    std::string refusal;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"AAAA", ""},
      {"AAA", ""},
      {"-_8", ""},
      {"AAAA=", "f must be canonical unpadded base64url."},
      {"AA+A", "f must be canonical unpadded base64url."},
      {"AA/A", "f must be canonical unpadded base64url."},
      {"", "f must be canonical unpadded base64url."},
      {7, "f must be canonical unpadded base64url."},
      {Value(nullptr), "f must be canonical unpadded base64url."},
      {"A", "f is not valid base64url."},
      {"AAAAA", "f is not valid base64url."},
      {"AAB", "f is not canonical base64url."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    const Value* given = c.value.is_null() ? nullptr : &c.value;
    if (c.refusal.empty()) {
      EXPECT_NO_THROW(required_binary(given, "f", BinarySize::at_most(3)));
    } else {
      EXPECT_EQ(protocol_refusal([&] { required_binary(given, "f", BinarySize::at_most(3)); }), c.refusal);
    }
  }
  const Value zeros = "AAAA";
  EXPECT_EQ(required_binary(&zeros, "f", BinarySize::exactly(3)), Bytes(3, std::byte{0}));
}

TEST(RelayWireBinary, MeetsTheFieldsSize) {
  const Value four = encode_binary(Bytes(4, std::byte{1}));
  EXPECT_EQ(protocol_refusal([&] { required_binary(&four, "ack", BinarySize::exactly(3)); }),
            "ack must be exactly 3 bytes.");
  EXPECT_EQ(protocol_refusal([&] { required_binary(&four, "payload", BinarySize::at_most(3)); }),
            "payload exceeds its 3-byte limit.");
  EXPECT_EQ(required_binary(&four, "payload", BinarySize::at_most(4)).size(), 4u);
}

TEST(RelayWireUuid, RefusesEveryFormButTheCanonicalOne) {
  struct Case {
    std::string text;
    std::string as_id;       // refusal as an account or key id (empty: accepted)
    std::string as_session;  // refusal as a session id
  };
  const std::string v7 = "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03";
  const std::string v4 = "8a4b6f2e-1c3d-4e5f-9a0b-1c2d3e4f5a6b";
  const std::string canonical = "a must be a canonical lowercase UUID string.";
  const std::vector<Case> cases = {
      {v7, "", ""},
      {v4, "", "a must be a UUIDv7 string."},
      {"0190A5D1-7C2E-7C4B-AF00-3C5D7E8F9A03", canonical, canonical},
      {"{" + v7 + "}", canonical, canonical},
      {"0190a5d17c2e7c4baf003c5d7e8f9a03", canonical, canonical},
      {"urn:uuid:" + v7, canonical, canonical},
      {"0190a5d1-7c2e-7c4b-0f00-3c5d7e8f9a03", "", "a must be a UUIDv7 string."},  // variant bits 00
      {"not-a-uuid", "a must be a UUID string.", "a must be a UUID string."},
      {"", "a must be a UUID string.", "a must be a UUID string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.as_id.empty()) {
      EXPECT_EQ(checked_uuid(c.text, "a"), c.text);
    } else {
      EXPECT_EQ(protocol_refusal([&] { checked_uuid(c.text, "a"); }), c.as_id);
    }
    if (c.as_session.empty()) {
      EXPECT_EQ(checked_session_id(c.text, "a"), c.text);
    } else {
      EXPECT_EQ(protocol_refusal([&] { checked_session_id(c.text, "a"); }), c.as_session);
    }
  }
  const Value number = 5;
  EXPECT_EQ(protocol_refusal([&] { required_uuid(&number, "kid"); }), "kid must be a UUID string.");
}

TEST(RelayWireTime, ReadsOffsetCarryingStampsAsUtcAndWritesTheSendingForm) {
  const Value zulu = "2026-01-02T03:04:05Z";
  const Value fraction = "2026-01-02T03:04:05.250000Z";
  const Value offset = "2026-01-02T04:04:05+01:00";
  const auto at = required_datetime(&zulu, "t");
  EXPECT_EQ(required_datetime(&offset, "t"), at);
  EXPECT_EQ(required_datetime(&fraction, "t") - at, std::chrono::milliseconds(250));
  EXPECT_EQ(format_datetime(at), "2026-01-02T03:04:05Z");
  EXPECT_EQ(format_datetime(required_datetime(&fraction, "t")), "2026-01-02T03:04:05.250000Z");

  const Value naive = "2026-01-02T03:04:05";
  EXPECT_EQ(protocol_refusal([&] { required_datetime(&naive, "expires_at"); }), "expires_at must be timezone-aware.");
  for (const Value& bad : {Value(""), Value("yesterday"), Value(12), Value("2026-02-30T00:00:00Z")}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(protocol_refusal([&] { required_datetime(&bad, "t"); }), "t must be an RFC 3339 timestamp.");
  }
  EXPECT_EQ(optional_datetime(nullptr, "t"), std::nullopt);

  // Every year a stamp can name is representable, at both ends.
  const Value late = "9999-12-31T23:59:59.999999-23:00";
  const Value early = "0001-01-01T00:00:00+01:00";
  EXPECT_EQ(format_datetime(required_datetime(&late, "t")), "10000-01-01T22:59:59.999999Z");
  EXPECT_EQ(format_datetime(required_datetime(&early, "t")), "0000-12-31T23:00:00Z");
}

TEST(RelayWireInteger, KeepsIntegersApartFromFloatsAndBooleans) {
  const Value zero = 0;
  EXPECT_EQ(required_int(&zero, "generation", 0), 0);
  for (const Value& bad : {Value(-1), Value(1.0), Value(true), Value("1"), Value(18446744073709551615ULL)}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(protocol_refusal([&] { required_int(&bad, "generation", 0); }),
              "generation must be an integer of at least 0.");
  }
  EXPECT_EQ(protocol_refusal([&] { required_int(nullptr, "v", 1); }), "v must be an integer of at least 1.");
}

TEST(RelayWirePath, BuildsRoutesOnlyFromCanonicalSessionIds) {
  EXPECT_EQ(session_path("/v1/pairing/sessions/{session_id}/ack", "0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03"),
            "/v1/pairing/sessions/0190a5d1-7c2e-7c4b-af00-3c5d7e8f9a03/ack");
  EXPECT_EQ(protocol_refusal([] { session_path("/v1/pairing/sessions/{session_id}", "../../v1/me"); }),
            "session_id must be a UUID string.");
}

}  // namespace
}  // namespace elvarin::pairing

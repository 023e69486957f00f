// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/store/pairing_encoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/json.h"
#include "core/sha256.h"
#include "pairing/store/pairing_catalogue_row.h"
#include "pairing/store/pairing_record_text.h"
#include "pairing_store_fixtures.h"

namespace elvarin::pairing {
namespace {

using namespace testing;

TEST(PairingEncodingTest, StandardBase64RoundTripsAndRefusesEveryOtherForm) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::vector<Case> cases = {
      {"", std::string()},
      {"Zg==", std::string("f")},
      {"Zm8=", std::string("fo")},
      {"Zm9v", std::string("foo")},
      {"+/8=", std::string("\xfb\xff")},
      {"Zg", std::nullopt},        // padding missing
      {"Zg=", std::nullopt},       // padding short
      {"Zh==", std::nullopt},      // unused bits set
      {"Zm9=", std::nullopt},      // unused bits set
      {"-_8=", std::nullopt},      // URL-safe alphabet
      {"Zg==Zg==", std::nullopt},  // padding inside
      {"Z===", std::nullopt},
      {"====", std::nullopt},
      {"Zm9v\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<security::SecureBytes> decoded = decode_b64(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value());
    if (!decoded) continue;
    EXPECT_EQ(std::string(decoded->text()), *c.bytes);
    EXPECT_EQ(encode_b64(decoded->bytes()), c.text);
    EXPECT_EQ(std::string(encode_b64_secret(decoded->bytes()).text()), c.text);
  }
}

TEST(PairingEncodingTest, IdentifiersAreCanonicalLowercaseVersionSevenUuids) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {kAccount, true},
      {"0190a5d1-7c2e-7a4b-bf00-3c5d7e8f9a01", true},
      {"0190A5D1-7C2E-7A4B-9F00-3C5D7E8F9A01", false},  // upper case
      {"0190a5d1-7c2e-4a4b-9f00-3c5d7e8f9a01", false},  // version 4
      {"0190a5d1-7c2e-7a4b-cf00-3c5d7e8f9a01", false},  // variant c
      {"0190a5d17c2e7a4b9f003c5d7e8f9a01", false},
      {"0190a5d1-7c2e-7a4b-9f00-3c5d7e8f9a0", false},
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(is_identifier(text), valid) << text;
}

TEST(PairingEncodingTest, SecretMembersWriteOneCanonicalObjectSortedByName) {
  const security::SecureBytes fo = security::SecureBytes::copy_of(std::string_view("fo"));
  SecretMembers inner;
  inner.base64("b", fo.bytes());
  inner.null("a");
  SecretMembers m;
  m.scalar("z", core::json::Value(1.5));
  m.secret_text("code", "A\"B");
  m.object("inner", std::move(inner));
  m.optional_base64("none", std::optional<security::SecureBytes>());
  m.optional_base64("some", std::optional<std::vector<std::byte>>(plain(1, 0)));
  m.scalar("count", core::json::Value(-3));
  const std::string text(m.finish_bytes().text());
  EXPECT_EQ(text, R"({"code":"A\"B","count":-3,"inner":{"a":null,"b":"Zm8="},"none":null,"some":"AA==","z":1.5})");
  EXPECT_EQ(canonical_json(parse_object(text, 1024)), text);
  EXPECT_EQ(std::string(SecretMembers().finish_bytes().text()), "{}");
}

TEST(PairingEncodingTest, SecretMemberReadersRefuseEveryOtherForm) {
  const core::json::SecretValue doc = parse_secret_object(
      R"({"n":-7,"big":9223372036854775807,"over":9223372036854775808,"half":1.5,"yes":true,"t":"Zm8=","bad":"Zm9","o":{"x":1}})",
      1024);
  EXPECT_EQ(require_integer(doc["n"]), -7);
  EXPECT_EQ(require_integer(doc["big"]), INT64_MAX);
  for (const char* name : {"over", "half", "yes", "t"})
    EXPECT_EQ(failure_of([&] { require_integer(doc[name]); }), "corrupt") << name;
  EXPECT_EQ(require_text(doc["t"]), "Zm8=");
  EXPECT_EQ(std::string(require_base64(doc["t"]).text()), "fo");
  for (const char* name : {"bad", "n", "o"})
    EXPECT_EQ(failure_of([&] { require_base64(doc[name]); }), "corrupt") << name;
  for (const char* name : {"n", "o"}) EXPECT_EQ(failure_of([&] { require_text(doc[name]); }), "corrupt") << name;
  require_exact_members(doc["o"], {"x"});
  EXPECT_EQ(failure_of([&] { require_exact_members(doc["o"], {"y"}); }), "corrupt");
  EXPECT_EQ(failure_of([&] { require_exact_members(doc["o"], {"x", "y"}); }), "corrupt");
  EXPECT_EQ(failure_of([&] { require_exact_members(doc["n"], {}); }), "corrupt");
}

TEST(PairingEncodingTest, RowFileReencodesToItsOwnBytes) {
  const security::SecureBytes key = filled(32, 7);
  PairingCatalogueRow row;
  row.session_id = kSession;
  row.account_id = kAccount;
  row.deadline_wall = kNow + 0.1;
  row.deadline_monotonic = 0.0;  // a fractional zero stays "0.0"
  row.created_at = 1e16;
  row.ack_attempt_count = 7;
  row.tombstone_at = 3.0;
  const std::string text = encode_row_file(row, key.bytes());
  EXPECT_TRUE(text.starts_with("{\"mac\":\"")) << text;
  EXPECT_NE(text.find("\"deadline_monotonic\":0.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"tombstone_at\":3.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"ack_attempt_count\":7,"), std::string::npos) << text;
  EXPECT_EQ(decode_row_file(text, key.bytes(), kAccount, kSession), row);
  EXPECT_EQ(canonical_json(core::json::parse_strict(text, kMaxRowFile)), text);
}

TEST(PairingEncodingTest, RowFileRefusals) {
  const security::SecureBytes key = filled(32, 7);
  PairingCatalogueRow row;
  row.session_id = kSession;
  row.account_id = kAccount;
  const std::string good = encode_row_file(row, key.bytes());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Re-MACs a changed "row" so the refusal is the content's, not the MAC's.
  const auto remaced = [&](const std::string& row_text) {
    const std::string canonical = canonical_json(core::json::parse_strict(row_text, kMaxRowFile));
    return "{\"mac\":\"" + hmac_sha256_hex(key.bytes(), canonical) + "\",\"row\":" + canonical + "}";
  };
  const std::string row_text = canonical_json(row_to_json(row));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"another key", encode_row_file(row, filled(32, 8).bytes())},
      {"third member", replaced("{\"mac\"", "{\"extra\":1,\"mac\"")},
      {"duplicate member",
       replaced("\"secrets_deleted\":false", "\"secrets_deleted\":false,\"secrets_deleted\":false")},
      {"unknown row member", remaced("{\"colour\":1," + row_text.substr(1))},
      {"boolean as integer", remaced([&] {
         std::string t = row_text;
         return t.replace(t.find("\"secrets_deleted\":false"), 23, "\"secrets_deleted\":0");
       }())},
      {"count as float", remaced([&] {
         std::string t = row_text;
         return t.replace(t.find("\"ack_attempt_count\":0"), 21, "\"ack_attempt_count\":0.0");
       }())},
      {"unknown phase", remaced([&] {
         std::string t = row_text;
         return t.replace(t.find("\"created\""), 9, "\"hatched\"");
       }())},
      {"missing required", remaced([&] {
         std::string t = row_text;
         return t.replace(t.find("\"created_at\":0.0,"), 17, "");
       }())},
      {"mac upper case", replaced("\"mac\":\"", "\"mac\":\"X")},
      {"not an object", "[]"},
      {"truncated", good.substr(0, good.size() - 1)},
      {"oversized", good + std::string(9000, ' ')},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(failure_of([&, &text = text] { decode_row_file(text, key.bytes(), kAccount, kSession); }), "corrupt")
        << name;
  }
  // A missing defaulted member takes its default.
  std::string without_default = row_text;
  without_default.replace(without_default.find("\"retention_pruning\":false,"), 26, "");
  EXPECT_EQ(decode_row_file(remaced(without_default), key.bytes(), kAccount, kSession), row);
  // A row of another account or session is not this one.
  EXPECT_EQ(failure_of([&] { decode_row_file(good, key.bytes(), kOtherAccount, kSession); }), "corrupt");
  EXPECT_EQ(failure_of([&] { decode_row_file(good, key.bytes(), kAccount, kOtherSession); }), "corrupt");
}

TEST(PairingEncodingTest, SessionPlaintextRoundTripsEveryField) {
  for (const bool full : {false, true}) {
    const PairingSessionRecord record = full ? full_record() : make_record();
    const security::SecureBytes text = encode_session_plaintext(record);
    EXPECT_EQ(canonical_json(core::json::parse_strict(text.text(), kMaxContainer)), std::string(text.text()));
    EXPECT_EQ(decode_session_plaintext(text.text()), record);
  }
}

// Plaintexts already sealed in containers must keep reading, so the written
// bytes are pinned: a change of any of these digests is a change of the
// stored format.
TEST(PairingEncodingTest, PlaintextsAreWrittenInTheirStoredBytes) {
  struct Case {
    std::string name;
    security::SecureBytes text;
    std::string digest;
  };
  std::vector<Case> cases;
  cases.push_back({"created session", encode_session_plaintext(make_record()),
                   "53c18c6404e1087dc4571b25baed77a5eb9857ce9caae0c3360d58483f80ac53"});
  cases.push_back({"full session", encode_session_plaintext(full_record()),
                   "4ee63d454ba83e5fcfd6bcfd8c46d2978e932ecde606c904acd5cc171a17be50"});
  cases.push_back({"ack", encode_ack_plaintext(make_envelope()),
                   "5980b242765bfacd90d2468f56b5ea05c3b8057514f1ff1cb9aab215dd50c866"});
  for (const Case& c : cases) EXPECT_EQ(core::sha256_hex(c.text.text()), c.digest) << c.name;
}

TEST(PairingEncodingTest, SessionPlaintextRefusals) {
  const std::string good(encode_session_plaintext(full_record()).text());
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"member missing", replaced("\"kid\":", "\"kin\":")},
      {"posted_at missing", replaced("\"posted_at\":", "\"posted_on\":")},
      {"retained_at not a pair", replaced("\"retained_at\":[", "\"retained_at\":[1,")},
      {"bad base64", replaced("\"r_n\":\"", "\"r_n\":\"*")},
      {"short key", replaced("\"e_n_private\":\"", "\"e_n_private\":\"AAAA")},
      {"posted_at without anchor", replaced("\"relay_clamped\"", "\"local\"")},
      {"duplicate", replaced("{\"account_id\"", "{\"kid\":\"x\",\"account_id\"")},
  };
  for (const auto& [name, text] : cases)
    EXPECT_EQ(failure_of([&text = text] { decode_session_plaintext(text); }), "corrupt") << name;
}

TEST(PairingEncodingTest, RecordsRefuseFieldsOutOfBounds) {
  const std::vector<std::pair<std::string, std::function<void(PairingSessionRecordFields&)>>> cases = {
      {"session id", [](auto& f) { f.session_id = "x"; }},
      {"empty kid", [](auto& f) { f.kid = ""; }},
      {"long kid", [](auto& f) { f.kid = std::string(257, 'k'); }},
      {"short private key", [](auto& f) { f.e_n_private = filled(31, 1); }},
      {"long checkpoint list", [](auto& f) { f.checkpoint_n = filled(4163, 1); }},
      {"infinite deadline", [](auto& f) { f.deadline_wall = std::numeric_limits<double>::infinity(); }},
      {"long code", [](auto& f) { f.display_code = std::string(257, 'c'); }},
      {"hash length", [](auto& f) { f.transcript_hash = filled(31, 1); }},
  };
  for (const auto& [name, change] : cases) {
    PairingSessionRecordFields f = record_fields();
    change(f);
    EXPECT_EQ(failure_of([&] { PairingSessionRecord::make(std::move(f)); }), "corrupt") << name;
  }
}

TEST(PairingEncodingTest, ClosedRecordHoldsNothingAndCannotBeUsed) {
  PairingSessionRecord record = full_record();
  record.close();
  EXPECT_TRUE(record.fields().e_n_private.empty());
  EXPECT_FALSE(record.fields().transcript.has_value());
  EXPECT_FALSE(record.fields().retained_transfer.has_value());
  EXPECT_TRUE(record.fields().display_code.empty());
  EXPECT_EQ(failure_of([&] { encode_session_plaintext(record); }), "corrupt");
}

TEST(PairingEncodingTest, ErrorsCarryOnlyTheirCodeAndPrintRedacted) {
  EXPECT_EQ(PairingSecretsError::from_token("bogus").code(), PairingSecretsFailure::CORRUPT);
  EXPECT_EQ(PairingSecretsError::from_token("expired").code(), PairingSecretsFailure::EXPIRED);
  EXPECT_EQ(PairingSecretsError(static_cast<PairingSecretsFailure>(99)).code(), PairingSecretsFailure::CORRUPT);
  std::ostringstream out;
  out << PairingSecretsError(PairingSecretsFailure::MISSING) << ' ' << full_record();
  EXPECT_EQ(out.str(), "<PairingSecretsError redacted> <PairingSessionRecord redacted>");
}

}  // namespace
}  // namespace elvarin::pairing

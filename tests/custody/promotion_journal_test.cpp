// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/promotion_journal.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "custody/custody_seal.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "support/freed_memory_probe.h"

namespace elvarin::custody {
namespace {

using security::SecureBytes;

// 32 bytes, the key length of AES-256. The refusal case for another key uses one of the same
// length, so it fails on the key's content.
const std::vector<std::byte> kKey = run(0x70, 32);
// The three texts differ, so a reader that mixed up two members would be noticed. Their quotation
// marks also have to be escaped inside the journal's body.
const std::string kStaged = R"({"record":"staged"})";
const std::string kInstalled = R"({"record":"installed"})";
const std::string kPrior = R"({"record":"prior"})";

// The digest is computed from the staged text because a journal whose digest does not match it is
// refused. An empty prior stands for a promotion that had nothing to replace.
PromotionJournal journal(std::optional<std::string> prior = kPrior) {
  return PromotionJournal{kSession, encoded_digest(kStaged), SecureBytes::copy_of(kStaged),
                          SecureBytes::copy_of(kInstalled),
                          prior ? std::optional(SecureBytes::copy_of(*prior)) : std::nullopt};
}

// A journal file sealed around any body, as a writer with other rules
// would leave it.
std::string sealed_body(const std::string& body, std::string_view account = kAccount) {
  // With a fixed nonce, equal bodies give equal files, so the cases built on this are repeatable.
  const std::vector<std::byte> nonce = run(0x01, 12);
  // The account appears only in the associated data and nowhere in the file's clear part. Opening
  // the file under another account therefore fails authentication.
  const std::string aad = std::string(kJournalLabel) + std::string(account);
  const std::vector<std::byte> sealed =
      seal_aes_gcm(kKey, nonce, aad, std::as_bytes(std::span(body.data(), body.size())));
  // The layout is 4 bytes of magic, 12 of nonce, then the sealed body. The magic is not covered by
  // the seal, so the reader has to check it separately.
  std::string file(kJournalMagic);
  file.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  file.append(reinterpret_cast<const char*>(sealed.data()), sealed.size());
  return file;
}

// Builds the expected body apart from the journal's own writer, so the two can be compared. A
// missing prior becomes an explicit null, since a body without that member is refused.
core::json::Value body_of(const PromotionJournal& j) {
  return core::json::Value{{"installed", std::string(j.installed.text())},
                           {"prior", j.prior ? core::json::Value(std::string(j.prior->text())) : nullptr},
                           {"session_id", j.session_id},
                           {"staged", std::string(j.staged.text())},
                           {"staged_digest", j.staged_digest}};
}

TEST(PromotionJournalTest, ReadsBackEveryTextAndThePrior) {
  for (const std::optional<std::string>& prior : {std::optional<std::string>(kPrior), std::optional<std::string>()}) {
    const std::string file = seal_promotion_journal(kKey, kAccount, journal(prior));
    // Written out and not taken from the constant, so that a changed constant, which would make
    // files already written unreadable, fails here.
    EXPECT_TRUE(file.starts_with("ELJ1"));
    const PromotionJournal read = open_promotion_journal(kKey, kAccount, file);
    EXPECT_EQ(read.session_id, kSession);
    EXPECT_EQ(read.staged_digest, encoded_digest(kStaged));
    EXPECT_EQ(read.staged.text(), kStaged);
    EXPECT_EQ(read.installed.text(), kInstalled);
    // Compares presence with presence and stops on a difference, as the next step dereferences the
    // value.
    ASSERT_EQ(read.prior.has_value(), prior.has_value());
    if (prior) {
      EXPECT_EQ(read.prior->text(), *prior);
    }
  }
}

// A first install, and a scrubbed journal, carry "prior": null; a reader
// that demands a text would lose the evidence of exactly those promotions.
TEST(PromotionJournalTest, ANullPriorIsAccepted) {
  // Sealed by the helper and not by the journal's writer, so the reader's acceptance of null is
  // shown without relying on what the writer produces.
  const core::json::Value body = body_of(journal(std::nullopt));
  const std::string file = sealed_body(core::json::dump(body, core::json::canonical()));
  EXPECT_FALSE(open_promotion_journal(kKey, kAccount, file).prior.has_value());
}

TEST(PromotionJournalTest, TheBodyIsCanonicalJson) {
  // Quotes, backslashes, controls, DEL, and characters inside and beyond
  // the basic plane, in the prior text.
  for (const std::string& prior :
       {kPrior, std::string("q\"b\\n\n\x01\x1f\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9f\x94\x91")}) {
    const PromotionJournal written = journal(prior);
    const std::string file = seal_promotion_journal(kKey, kAccount, written);
    // The nonce is bytes 4 to 15 and the sealed part starts at 16. The file is opened by hand
    // because the journal's reader hands back parsed members and not the body's exact bytes.
    const std::optional<SecureBytes> plain =
        open_aes_gcm(kKey, std::as_bytes(std::span(file.data() + 4, 12)), std::string(kJournalLabel) + kAccount,
                     std::as_bytes(std::span(file.data() + 16, file.size() - 16)));
    ASSERT_TRUE(plain.has_value());
    // The comparison is byte for byte, so member order, spacing and the escaping of control
    // characters all have to match.
    EXPECT_EQ(plain->text(), core::json::dump(body_of(written), core::json::canonical()));
    EXPECT_EQ(open_promotion_journal(kKey, kAccount, file).prior->text(), prior);
  }
}

// The file is a function so that it is built when its test runs. A failure while sealing then
// counts against that case and not against the registration of the whole suite.
struct RefusedJournal {
  std::string name;
  std::function<std::string()> file;
};

void PrintTo(const RefusedJournal& c, std::ostream* out) { *out << c.name; }

class RefusedJournalTest : public ::testing::TestWithParam<RefusedJournal> {};

TEST_P(RefusedJournalTest, IsCorrupt) {
  const std::string file = GetParam().file();
  // All faults give the same answer, whether in the framing, the seal or the body. A caller cannot
  // learn from it which check failed.
  EXPECT_EQ(failure_of([&] { open_promotion_journal(kKey, kAccount, file); }), "corrupt");
}

// The body with one member replaced, added or (with none) removed.
std::string with_member(const std::string& name, const std::optional<core::json::Value>& value) {
  // An empty optional removes the member, while a JSON null has to be passed as an explicit Value.
  // That is the difference between the MissingPrior and StagedNull cases.
  core::json::Value body = body_of(journal());
  if (value) {
    body[name] = *value;
  } else {
    body.erase(name);
  }
  // The changed body is sealed again under the right key and account, so authentication succeeds
  // and the refusal must come from the rules for the body.
  return sealed_body(core::json::dump(body, core::json::canonical()));
}

// Magic, nonce and a 16-byte GCM tag take 4 + 12 + 16 = 32 bytes before any body, so 31 cannot be
// a journal. The oversized file is 4 + (kMaxJournalBytes - 3) characters, one beyond the bound.
// kDigestA replaces the right digest to show that it is compared with the staged text and not just
// checked for its form.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedJournalTest,
    ::testing::Values(
        RefusedJournal{"ThirtyOneBytes",
                       [] { return seal_promotion_journal(kKey, kAccount, journal()).substr(0, 31); }},
        RefusedJournal{"WrongMagic",
                       [] { return "ELJ2" + seal_promotion_journal(kKey, kAccount, journal()).substr(4); }},
        RefusedJournal{"OverTheFileBound", [] { return "ELJ1" + std::string(kMaxJournalBytes - 3, 'x'); }},
        RefusedJournal{"AnotherAccountsAssociatedData",
                       [] { return seal_promotion_journal(kKey, kOtherAccount, journal()); }},
        RefusedJournal{"AnotherKey", [] { return seal_promotion_journal(run(0x71, 32), kAccount, journal()); }},
        RefusedJournal{"NotJson", [] { return sealed_body("{not json"); }},
        RefusedJournal{"DuplicateMember",
                       [] {
                         // Written as text because a JSON value holds a name only once. The digest
                         // is the right one for the staged text "b", which leaves the repeated
                         // member as the only fault.
                         return sealed_body(R"({"installed":"a","installed":"a","prior":null,"session_id":")" +
                                            kSession + R"(","staged":"b","staged_digest":")" + encoded_digest("b") +
                                            "\"}");
                       }},
        RefusedJournal{"MissingPrior", [] { return with_member("prior", std::nullopt); }},
        RefusedJournal{"ExtraMember", [] { return with_member("extra", 1); }},
        RefusedJournal{"PriorNotText", [] { return with_member("prior", 7); }},
        RefusedJournal{"StagedNull", [] { return with_member("staged", core::json::Value(nullptr)); }},
        RefusedJournal{"UpperCaseSession",
                       [] {
                         std::string upper = kSession;
                         for (char& c : upper) c = static_cast<char>(std::toupper(c));
                         return with_member("session_id", upper);
                       }},
        RefusedJournal{"DigestNotOfStaged", [] { return with_member("staged_digest", kDigestA); }},
        RefusedJournal{"InstalledOverOneVaultValue", [] { return with_member("installed", std::string(1281, 'x')); }},
        RefusedJournal{"PriorOverOneVaultValue", [] { return with_member("prior", std::string(1281, 'x')); }}),
    [](const auto& info) { return info.param.name; });

TEST(PromotionJournalTest, EveryFlippedBitIsCorrupt) {
  const std::string file = seal_promotion_journal(kKey, kAccount, journal());
  // One bit in three is tried, which keeps the run short and still touches each byte at least
  // twice. As 3 and 8 share no factor, the positions rotate: bits 0, 3 and 6 of the first byte, 1,
  // 4 and 7 of the second, 2 and 5 of the third. The magic, the nonce, the body and the tag are
  // all reached.
  for (std::size_t bit = 0; bit < file.size() * 8; bit += 3) {
    std::string flipped = file;
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    EXPECT_EQ(failure_of([&] { open_promotion_journal(kKey, kAccount, flipped); }), "corrupt") << "bit " << bit;
  }
}

// The texts a journal carries hold the encoded keys of stored records.
constexpr std::string_view kRkText = "AAECAwQFBgcICQoLDA0ODw";
constexpr std::string_view kUkText = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8";
constexpr std::string_view kUakText = "QEFCQ0RFRkdISUpLTE1OT1BRUlNUVVZXWFlaW1xdXl8";

TEST(PromotionJournalTest, WritingAndReadingLeaveNoKeyTextInFreedMemory) {
  // The probe watches memory through the sanitizer's hook on free. In other builds it would see
  // nothing and the test would pass without having checked anything.
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  // Between them the staged and installed texts hold all three keys, and the prior repeats the
  // staged one, so each text member of the journal carries key material.
  const std::string staged = R"({"rk":")" + std::string(kRkText) + R"(","uk":")" + std::string(kUkText) + "\"}";
  const std::string installed = R"({"uak":")" + std::string(kUakText) + R"(","uk":")" + std::string(kUkText) + "\"}";
  const PromotionJournal written{kSession, encoded_digest(staged), SecureBytes::copy_of(staged),
                                 SecureBytes::copy_of(installed), SecureBytes::copy_of(staged)};
  // All inputs are prepared before the first probe exists. This code uses ordinary strings and
  // JSON values, which leave key text in freed memory and would be reported as the journal's own.
  core::json::Value body = body_of(written);
  const std::string whole = sealed_body(core::json::dump(body, core::json::canonical()));
  // The body stays well formed, so the reader has taken in the texts before it can find that the
  // digest is wrong.
  body["staged_digest"] = kDigestA;
  const std::string wrong_digest = sealed_body(core::json::dump(body, core::json::canonical()));
  const std::string canonical = core::json::dump(body_of(written), core::json::canonical());
  // The closing brace is cut off and a second prior added, so the repetition appears only after
  // the other members have been read.
  const std::string duplicated = sealed_body(canonical.substr(0, canonical.size() - 1) + R"(,"prior":null})");
  // Ends the JSON 16 characters into a key, inside a string that is not closed. The parser must
  // then give up with part of a key in its buffers, which is the path most likely to skip a wipe.
  const std::string cut = sealed_body(canonical.substr(0, canonical.find(kUakText) + 16));
  {
    test_support::FreedMemoryProbe probe({kRkText, kUkText, kUakText}, 8);
    const std::string file = seal_promotion_journal(kKey, kAccount, written);
    EXPECT_EQ(probe.finish(), std::vector<std::string>()) << "writing";
  }
  // Pointers, so the list does not copy the prepared files.
  for (const auto& [name, file] : std::vector<std::pair<std::string, const std::string*>>{
           {"whole", &whole}, {"wrong_digest", &wrong_digest}, {"duplicated", &duplicated}, {"cut", &cut}}) {
    test_support::FreedMemoryProbe probe({kRkText, kUkText, kUakText}, 8);
    try {
      // The journal is destroyed at the end of the try block, before the probe is asked for its
      // findings. The release of its own buffers is therefore checked as well.
      const PromotionJournal read = open_promotion_journal(kKey, kAccount, *file);
    } catch (const CustodyError& /*refused*/) {
      // All but the whole file are refused after key text was read.
    }
    EXPECT_EQ(probe.finish(), std::vector<std::string>()) << "reading " << name;
  }
}

TEST(PendingMarkerTest, WritesAndReadsTheTwoMembers) {
  const PendingPromote marker(kSession, kDigestA);
  const std::string text = encode_pending_marker(marker);
  // The marker is compared as exact text: two members in name order without spaces.
  EXPECT_EQ(text, R"({"session_id":")" + kSession + R"(","staged_digest":")" + kDigestA + "\"}");
  EXPECT_EQ(decode_pending_marker(text), marker);
}

TEST(PendingMarkerTest, RefusesEverythingElse) {
  const std::string good = encode_pending_marker(PendingPromote(kSession, kDigestA));
  // Besides broken JSON, the list holds a repeated member, an unknown one, and a digest and a
  // session id of the wrong form. The last text is a good marker behind 1026 spaces: blanks are
  // legal JSON there, yet it is refused.
  for (const std::string& text : std::vector<std::string>{
           "", "{}", "[]", good.substr(0, good.size() - 1),
           R"({"session_id":")" + kSession + R"(","session_id":")" + kSession + R"(","staged_digest":")" + kDigestA +
               "\"}",
           R"({"session_id":")" + kSession + R"(","staged_digest":")" + kDigestA + R"(","x":1})",
           R"({"session_id":")" + kSession + R"(","staged_digest":"abc"})",
           R"({"session_id":"nope","staged_digest":")" + kDigestA + "\"}", std::string(1026, ' ') + good}) {
    EXPECT_EQ(failure_of([&] { decode_pending_marker(text); }), "corrupt") << text;
  }
}

}  // namespace
}  // namespace elvarin::custody

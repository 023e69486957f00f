// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealed_metadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sealed_envelope_fixture.h"
#include "custody/custody_error.h"
#include "document_export/export_errors.h"
#include "sealing/sealed_metadata_custody.h"
#include "support/freed_memory_probe.h"

namespace elvarin::sealing {
namespace {

using core::json::SecretValue;
using core::json::Value;
using custody::CustodyPurpose;
using document_export::Provenance;

// Exercises the envelope opener and the metadata resolution that calls it, first apart and then
// joined. The opener tests seal text under a fixed custody record and open it again, so they work
// on real envelopes. The resolution tests pass small lambdas in the opener's place and vary the
// revision facts and the answers around them. A resolved field is judged by its value and its
// provenance together, because an absent title can go with OPENED as well as with UNKNOWN. The
// last test watches freed heap blocks while both parts run.
constexpr std::string_view kFolder = "0190a0b6-5555-7666-8777-88889999aaaa";

// Plain copies of what was opened, for comparing.
Value plain(const SecretValue& value) { return Value(value); }
// An absent title stays nullopt and does not become "", because the tests tell a title sealed as
// empty text from one that has no value.
std::optional<std::string> plain(const std::optional<core::json::SecretString>& text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}
std::map<std::string, std::string> plain(const SecretRenames& renames) { return renames; }

// The key bytes are fixed patterns, so each call yields the same material and an envelope sealed
// with one record opens with a record made by another call. Passing false leaves both private keys
// unset while the state still says FULL, which gives the keyless opener its record.
custody::CustodyRecord record_with_keys(bool with_keys = true) {
  custody::CustodyRecordFields fields;
  fields.account_id = crypto::kAccount;
  fields.state = custody::CustodyState::FULL;
  fields.captured_at = 1767225600.0;
  fields.recovery_secret = security::SecureBytes::copy_of(crypto::counting_bytes(16, 0x71));
  if (with_keys) {
    fields.uk_private = security::SecureBytes::copy_of(crypto::counting_bytes(32, 0x11));
    fields.uak_seed = security::SecureBytes::copy_of(crypto::counting_bytes(32, 0x31));
  }
  fields.captured_rrev = 1;
  fields.captured_blob_digest = "1ef79b86460c8b94d88256a19393d39332941ddc3f72dad4b2ed0f3909d6e61e";
  return custody::CustodyRecord::make(std::move(fields));
}

// Trusted context bound by the caller; the opener supplies obj.
Value trusted(std::string_view id = crypto::kMeeting) {
  Value context = crypto::personal_trusted();
  context.erase("obj");
  // The id is a parameter so that one helper serves both meetings and folders: an opener for
  // folder names has to be bound to kFolder, the id those envelopes are sealed under.
  context["id"] = id;
  return context;
}

// The id written into ctx may differ from the one an opener trusts, which yields a properly sealed
// envelope that belongs to another object. The text goes in as bytes with no check here, so
// invalid UTF-8 can be sealed as well.
Value seal_text(std::string_view obj, std::string_view text, std::string_view id = crypto::kMeeting) {
  Value ctx = crypto::personal_ctx(obj);
  ctx["id"] = id;
  return seal_envelope(crypto::bytes_of(text), ctx, record_with_keys(), CustodyPurpose::RECOVERY, crypto::kUserKeyId);
}

struct Opener : ::testing::Test {
  EnvelopeOpener opener = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted());
};

// Titles and folder names open to text, while renames are parsed from their JSON text into an
// object. Empty text is a result of its own and does not turn into null.
TEST_F(Opener, OpensEachKindIntoItsValue) {
  EXPECT_EQ(plain(opener(seal_text("title", "Weekly sync"), "title")), Value("Weekly sync"));
  EXPECT_EQ(plain(opener(seal_text("title", ""), "title")), Value(""));
  EXPECT_EQ(plain(opener(seal_text("speaker_renames", R"({"Speaker 1":"Ana"})"), "speaker_renames")),
            Value::parse(R"({"Speaker 1":"Ana"})"));
  const EnvelopeOpener folders = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted(kFolder));
  EXPECT_EQ(plain(folders(seal_text("folder_name", "Clients", kFolder), "folder_name")), Value("Clients"));
}

// The wrong kind is asked for first and the right ones after it, on one opener. Were the kind
// written into the shared trusted context, "speaker_renames" could linger from the first calls and
// the final title would be refused.
TEST_F(Opener, EachCallPinsItsOwnKindOnAPrivateCopy) {
  const Value title = seal_text("title", "Weekly sync");
  const Value renames = seal_text("speaker_renames", "{}");
  EXPECT_EQ(crypto::envelope_failure([&] { (void)opener(title, "speaker_renames"); }), "identity_mismatch");
  EXPECT_EQ(plain(opener(renames, "speaker_renames")), Value::object());
  EXPECT_EQ(plain(opener(title, "title")), Value("Weekly sync"));
}

TEST(OpenerBinding, LaterChangesToTheCallersContextHaveNoEffect) {
  Value context = trusted();
  const EnvelopeOpener opener = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, context);
  // Both fields change after the opener is made and before it is used. An opener that only
  // referred to context would now compare the envelope with kOtherAccount and refuse it.
  context["acct"] = crypto::kOtherAccount;
  context["uk_kid"] = crypto::kOtherAccount;
  EXPECT_EQ(plain(opener(seal_text("title", "Weekly sync"), "title")), Value("Weekly sync"));
}

// A version 1 envelope opens through the same opener as the newer ones, so the caller never states
// a version. A missing ctx, a version of the wrong type, the number 3 and an envelope that is not
// an object all give the same failure.
TEST_F(Opener, VersionComesFromTheEnvelopesOwnContext) {
  const crypto::EnvelopeKeys keys;
  EXPECT_EQ(plain(opener(crypto::version1_envelope(keys, "Old title"), "title")), Value("Old title"));
  Value no_ctx = seal_text("title", "x");
  no_ctx.erase("ctx");
  Value text_version = seal_text("title", "x");
  text_version["ctx"]["v"] = "2";
  Value float_version = seal_text("title", "x");
  // As JSON numbers 2.0 and 2 compare equal, so a check by value alone would let this one through;
  // the stored type has to be an integer too.
  float_version["ctx"]["v"] = 2.0;
  Value third = seal_text("title", "x");
  third["ctx"]["v"] = 3;
  for (const Value& envelope : {no_ctx, text_version, float_version, third, Value::array()}) {
    EXPECT_EQ(crypto::envelope_failure([&] { (void)opener(envelope, "title"); }), "unsupported_version")
        << envelope.dump().substr(0, 40);
  }
}

// The same kind of fault surfaces differently by field: a folder name reports decrypt_failed,
// while a title lets UnicodeDecodeError out. A caller that handles only EnvelopeError would miss
// the second.
TEST_F(Opener, TextThatIsNotUtf8) {
  const EnvelopeOpener folders = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted(kFolder));
  EXPECT_EQ(
      crypto::envelope_failure([&] { (void)folders(seal_text("folder_name", "\xff\xfe", kFolder), "folder_name"); }),
      "decrypt_failed");
  // The byte \xc3 opens a two-byte UTF-8 sequence, and the text ends before its second byte.
  EXPECT_THROW((void)opener(seal_text("title", "caf\xc3"), "title"), core::UnicodeDecodeError);
}

// Making an opener checks neither the record nor the purpose: all three are built without an
// exception, and the refusal comes when an envelope is opened.
TEST(OpenerCustody, RefusalsOfTheRecordAndTheCodec) {
  const EnvelopeOpener keyless = make_envelope_opener(record_with_keys(false), CustodyPurpose::RECOVERY, trusted());
  EXPECT_EQ(crypto::envelope_failure([&] { (void)keyless(seal_text("title", "x"), "title"); }), "recipient_mismatch");
  const EnvelopeOpener bad_purpose =
      make_envelope_opener(record_with_keys(), static_cast<CustodyPurpose>(99), trusted());
  // The envelope itself is sealed with RECOVERY, so only the opener's purpose is at issue. This
  // refusal is a CustodyError, not an envelope failure.
  EXPECT_THROW((void)bad_purpose(seal_text("title", "x"), "title"), custody::CustodyError);
  Value other = trusted();
  // The record and its keys are the right ones here; the account in the trusted context is the
  // only difference.
  other["acct"] = crypto::kOtherAccount;
  const EnvelopeOpener wrong_account = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, other);
  EXPECT_EQ(crypto::envelope_failure([&] { (void)wrong_account(seal_text("title", "x"), "title"); }),
            "identity_mismatch");
}

// Raw meetings: content_state facts and envelopes, against a fake opener
// that answers what it was given to answer.
Value facts(Value revision, std::string_view representation) {
  // The revision is a Value and not an integer so that rows can pass true, 2.0 or -1 and have the
  // type judged along with the number.
  Value out = Value::object();
  out["revision"] = std::move(revision);
  out["representation"] = representation;
  return out;
}

// A null envelope argument leaves the key out altogether. The renames default to revision 0,
// plaintext and no envelope, the state of a field never written, so a title case can vary the
// title alone.
Value raw_meeting(Value title_facts, Value title_envelope = Value(), Value renames_facts = facts(0, "plaintext"),
                  Value renames_envelope = Value()) {
  Value raw = Value::object();
  raw["content_state"] = Value::object();
  raw["content_state"]["title"] = std::move(title_facts);
  raw["content_state"]["speaker_renames"] = std::move(renames_facts);
  if (!title_envelope.is_null()) raw["title_envelope"] = std::move(title_envelope);
  if (!renames_envelope.is_null()) raw["speaker_renames_envelope"] = std::move(renames_envelope);
  return raw;
}

// Holds nothing that could be decrypted: the fake openers ignore their first argument, and this
// only makes the envelope key present. It must stay above kTitleCases, since objects in one source
// file are initialised in order and the table copies it.
const Value kEnvelope = Value::parse(R"({"ctx":{}})");

struct FieldCase {
  std::string name;
  Value raw;
  std::function<Value(const Value&, std::string_view)> opener;
  // A nullopt title goes with OPENED when nothing was ever written and with UNKNOWN when the
  // content could not be established, so each row states the provenance as well.
  std::optional<std::string> title;
  Provenance title_provenance;
};

// GoogleTest finds this by the argument's namespace and prints the row name in place of the
// struct's raw bytes.
void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.name; }

// Answers a title whatever it is asked, so a row that pairs it with nullopt shows that the facts
// alone kept the value out.
Value answering(const Value&, std::string_view) { return Value("Opened title"); }

class TitleResolution : public ::testing::TestWithParam<FieldCase> {};

// The renames check looks at the row's name because NoContentState is the one row without facts
// for either field. The others come from raw_meeting with its default renames, so renaming that
// row changes what is expected of it.
TEST_P(TitleResolution, FollowsTheRevisionFacts) {
  const ExportMetadata metadata = resolve_metadata(GetParam().raw, GetParam().opener);
  EXPECT_EQ(plain(metadata.title), GetParam().title);
  EXPECT_EQ(metadata.title_provenance, GetParam().title_provenance);
  // The renames beside it were never written.
  EXPECT_EQ(metadata.speaker_renames_provenance,
            GetParam().name == "NoContentState" ? Provenance::UNKNOWN : Provenance::OPENED);
}

// Three inputs decide a row: revision, representation and the presence of an envelope. Revision 0
// in plaintext with no envelope is a title never written, so OPENED without a value; revision 2,
// sealed and with an envelope, goes to the opener. Combinations that contradict each other, such
// as revision 3 in plaintext or sealed with no envelope, give UNKNOWN.
const std::vector<FieldCase> kTitleCases = {
    {"NoContentState", Value::object(), answering, std::nullopt, Provenance::UNKNOWN},
    {"NeverWritten", raw_meeting(facts(0, "plaintext")), answering, std::nullopt, Provenance::OPENED},
    {"NeverWrittenNullEnvelope",
     [] {
       Value raw = raw_meeting(facts(0, "plaintext"));
       // Set by hand because raw_meeting drops a null envelope. A key holding null has to count
       // the same as a missing key.
       raw["title_envelope"] = nullptr;
       return raw;
     }(),
     answering, std::nullopt, Provenance::OPENED},
    {"RevisionZeroWithEnvelope", raw_meeting(facts(0, "plaintext"), kEnvelope), answering, std::nullopt,
     Provenance::UNKNOWN},
    {"SealedAtRevisionZero", raw_meeting(facts(0, "sealed")), answering, std::nullopt, Provenance::UNKNOWN},
    {"PlaintextRevisionThree", raw_meeting(facts(3, "plaintext"), kEnvelope), answering, std::nullopt,
     Provenance::UNKNOWN},
    {"SealedWithoutEnvelope", raw_meeting(facts(2, "sealed")), answering, std::nullopt, Provenance::UNKNOWN},
    {"SealedOpened", raw_meeting(facts(2, "sealed"), kEnvelope), answering, "Opened title", Provenance::OPENED},
    {"SealedOpensToEmptyText", raw_meeting(facts(2, "sealed"), kEnvelope),
     [](const Value&, std::string_view) { return Value(""); }, "", Provenance::OPENED},
    {"OpenerAnswersNone", raw_meeting(facts(2, "sealed"), kEnvelope),
     [](const Value&, std::string_view) { return Value(); }, std::nullopt, Provenance::UNKNOWN},
    {"OpenerAnswersNotText", raw_meeting(facts(2, "sealed"), kEnvelope),
     [](const Value&, std::string_view) { return Value(7); }, std::nullopt, Provenance::UNKNOWN},
    {"OpenerRaisesEnvelopeError", raw_meeting(facts(2, "sealed"), kEnvelope),
     [](const Value&, std::string_view) -> Value {
       // The exception stops at the field and becomes UNKNOWN; resolve_metadata itself does not
       // throw.
       throw crypto::EnvelopeError(crypto::EnvelopeFailure::DECRYPT_FAILED);
     },
     std::nullopt, Provenance::UNKNOWN},
    {"OpenerRaisesDecodingError", raw_meeting(facts(2, "sealed"), kEnvelope),
     [](const Value&, std::string_view) -> Value { throw core::UnicodeDecodeError("bad"); }, std::nullopt,
     Provenance::UNKNOWN},
    {"RevisionAsBoolean", raw_meeting(facts(true, "sealed"), kEnvelope), answering, std::nullopt, Provenance::UNKNOWN},
    {"RevisionAsFloat", raw_meeting(facts(2.0, "sealed"), kEnvelope), answering, std::nullopt, Provenance::UNKNOWN},
    {"RevisionNegative", raw_meeting(facts(-1, "plaintext")), answering, std::nullopt, Provenance::UNKNOWN},
    {"RepresentationUnknown", raw_meeting(facts(2, "SEALED"), kEnvelope), answering, std::nullopt, Provenance::UNKNOWN},
    {"FactsNotAnObject", raw_meeting(Value::array()), answering, std::nullopt, Provenance::UNKNOWN},
};

// The row name becomes part of the test name, so it has to be unique in the table and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Table, TitleResolution, ::testing::ValuesIn(kTitleCases),
                         [](const auto& info) { return info.param.name; });

// The opener answers what kind it was asked for, from a table.
EnvelopeOpener by_kind(Value title, Value renames) {
  // Both answers are captured by value because the returned opener outlives the parameters.
  return [title, renames](const Value&, std::string_view obj) { return obj == "title" ? title : renames; };
}

// A replacement name may be empty text, so S2 mapped to "" is kept. A list, a number or null as a
// name, bare text and plain null each leave the field UNKNOWN with no renames.
TEST(RenameResolution, OnlyAMapOfTextToTextIsOpened) {
  const Value raw = raw_meeting(facts(1, "sealed"), kEnvelope, facts(4, "sealed"), kEnvelope);
  const ExportMetadata good = resolve_metadata(raw, by_kind("T", Value::parse(R"({"S1":"Ana","S2":""})")));
  EXPECT_EQ(good.speaker_renames_provenance, Provenance::OPENED);
  EXPECT_EQ(plain(good.speaker_renames), (std::map<std::string, std::string>{{"S1", "Ana"}, {"S2", ""}}));
  for (const char* bad : {R"(["Ana"])", R"({"S1":3})", R"({"S1":null})", R"("Ana")", "null"}) {
    const ExportMetadata metadata = resolve_metadata(raw, by_kind("T", Value::parse(bad)));
    EXPECT_EQ(metadata.speaker_renames_provenance, Provenance::UNKNOWN) << bad;
    EXPECT_TRUE(metadata.speaker_renames.empty()) << bad;
    // The title beside it is unaffected.
    EXPECT_EQ(metadata.title, "T");
    EXPECT_EQ(metadata.title_provenance, Provenance::OPENED);
  }
  // An empty map is a proven answer and stays OPENED. The rejected inputs above end with an
  // equally empty map, so only the provenance tells the two apart.
  const ExportMetadata empty = resolve_metadata(raw, by_kind("T", Value::object()));
  EXPECT_EQ(empty.speaker_renames_provenance, Provenance::OPENED);
}

TEST(RenameResolution, OneFieldsFailureLeavesTheOtherOpened) {
  const Value raw = raw_meeting(facts(1, "sealed"), kEnvelope, facts(4, "sealed"), kEnvelope);
  const ExportMetadata metadata = resolve_metadata(raw, [](const Value&, std::string_view obj) -> Value {
    if (obj == "title") throw crypto::EnvelopeError(crypto::EnvelopeFailure::IDENTITY_MISMATCH);
    return Value::parse(R"({"S1":"Ana"})");
  });
  EXPECT_EQ(metadata.title_provenance, Provenance::UNKNOWN);
  EXPECT_EQ(metadata.title, std::nullopt);
  EXPECT_EQ(metadata.speaker_renames_provenance, Provenance::OPENED);
}

// Both fields are sealed and have envelopes, yet the opener runs once: the exception leaves
// resolve_metadata at the first field. A handler for every exception around each field would hide
// it as UNKNOWN and make a second call.
TEST(RenameResolution, LostExportAuthorityEndsTheResolution) {
  const Value raw = raw_meeting(facts(1, "sealed"), kEnvelope, facts(4, "sealed"), kEnvelope);
  int calls = 0;
  EXPECT_THROW((void)resolve_metadata(raw,
                                      [&](const Value&, std::string_view) -> Value {
                                        ++calls;
                                        throw document_export::ExportAuthorityLost();
                                      }),
               document_export::ExportAuthorityLost);
  EXPECT_EQ(calls, 1);
}

// A field without content still has a value of its own type, null for the title and an empty
// object for the renames. The renames are asked of an object with no content_state, hence UNKNOWN.
TEST(OpenField, AnswersTheEmptyValueOfEachField) {
  const Value raw = raw_meeting(facts(0, "plaintext"));
  const OpenedField title = open_field(raw, "title", answering);
  EXPECT_TRUE(title.value.is_null());
  EXPECT_EQ(title.provenance, Provenance::OPENED);
  const OpenedField renames = open_field(Value::object(), "speaker_renames", answering);
  EXPECT_EQ(plain(renames.value), Value::object());
  EXPECT_EQ(renames.provenance, Provenance::UNKNOWN);
}

// End to end: real envelopes of the account through a real opener.
TEST(SealedMetadata, ResolvesRealEnvelopes) {
  const Value raw = raw_meeting(facts(2, "sealed"), seal_text("title", ""), facts(5, "sealed"),
                                seal_text("speaker_renames", R"({"Speaker 2":"Bo"})"));
  const ExportMetadata metadata =
      resolve_metadata(raw, make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted()));
  // The title was sealed as empty text, so it must come out as "" and not as nullopt.
  EXPECT_EQ(metadata.title, "");
  EXPECT_EQ(metadata.title_provenance, Provenance::OPENED);
  EXPECT_EQ(plain(metadata.speaker_renames), (std::map<std::string, std::string>{{"Speaker 2", "Bo"}}));
  EXPECT_EQ(metadata.speaker_renames_provenance, Provenance::OPENED);
  // Another meeting's title envelope is not proof for this one.
  const Value swapped = raw_meeting(facts(2, "sealed"), seal_text("title", "Other", crypto::kOtherAccount));
  // kOtherAccount serves here just as an id different from the trusted one; account and keys
  // match. The refusal is absorbed by the resolution and shows only in the provenance.
  const ExportMetadata refused =
      resolve_metadata(swapped, make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted()));
  EXPECT_EQ(refused.title_provenance, Provenance::UNKNOWN);
  EXPECT_EQ(refused.title, std::nullopt);
}

// What an envelope opens to is wiped as it is freed: neither the opener nor
// a resolution leaves a decrypted title, rename or folder name in a freed
// heap block.
TEST(SealedMetadata, LeavesNoDecryptedTextInFreedMemory) {
  if (!test_support::FreedMemoryProbe::available()) GTEST_SKIP() << "needs AddressSanitizer's free hook";
  // The texts are longer than the inline buffer of the common string implementations, so opened
  // copies land on the heap, where the probe can see them freed.
  constexpr std::string_view kTitleText = "Quarterly planning with the Northwind board";
  constexpr std::string_view kName = "Annabelle Featherstonehaugh";
  constexpr std::string_view kFolderText = "Confidential acquisitions 2027";
  const std::string renames = "{\"Speaker 1\":\"" + std::string(kName) + "\"}";
  const Value raw = raw_meeting(facts(2, "sealed"), seal_text("title", kTitleText), facts(5, "sealed"),
                                seal_text("speaker_renames", renames));
  const Value folder_envelope = seal_text("folder_name", kFolderText, kFolder);
  const EnvelopeOpener opener = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted());
  const EnvelopeOpener folders = make_envelope_opener(record_with_keys(), CustodyPurpose::RECOVERY, trusted(kFolder));

  // Made only after all sealing is done: seal_text works on ordinary strings holding the same
  // texts, and their freed blocks would be reported too.
  test_support::FreedMemoryProbe probe({kTitleText, kName, kFolderText}, 8);
  {
    // The inner scope ends before finish(), so the metadata and the folder name are destroyed, and
    // their blocks freed, while the probe still watches.
    const ExportMetadata metadata = resolve_metadata(raw, opener);
    EXPECT_EQ(metadata.title, kTitleText);
    EXPECT_EQ(metadata.speaker_renames.size(), 1u);
    const SecretValue name = folders(folder_envelope, "folder_name");
    // Compared by reference, since plain() would copy the text into an ordinary string and leave
    // it behind in a freed block.
    EXPECT_EQ(name.get_ref<const core::json::SecretString&>(), kFolderText);
  }
  EXPECT_EQ(probe.finish(), std::vector<std::string>());
}

}  // namespace
}  // namespace elvarin::sealing

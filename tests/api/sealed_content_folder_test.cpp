// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Folder names on the wire: the prepared bytes and their resend, the local
// refusals, the server errors stripped of prose, and the projection read.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "api_errors/client_refusals.h"
#include "core/unicode.h"
#include "sealed_content_fixture.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::json_response;
using test_support::fake_backend::RouteResponse;
using test_support::fake_backend::SealedContentStore;
using Value = core::json::Value;

constexpr const char* kFolderRoute = "/v1/folders/{id}";
constexpr const char* kVersion4Id = "0190b5a8-7b1e-4c3d-9f00-000000000001";

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += piece;
  return text;
}

// A problem document full of server prose and members that must not survive.
RouteResponse prose_problem(int status, std::string_view code, Value extensions = Value::object()) {
  Value document = std::move(extensions);
  document["type"] = "https://errors.example/folder";
  document["code"] = std::string(code);
  document["title"] = "Folder trouble";
  document["detail"] = "The folder 'Payroll 2025' could not be saved.";
  document["instance"] = "/v1/folders/abc";
  document["status"] = status;
  return RouteResponse{status, {{"Content-Type", "application/problem+json"}, {"Retry-After", "7"}}, document.dump()};
}

void expect_bare(const ElvarinAPIError& error) {
  EXPECT_FALSE(error.detail().has_value());
  EXPECT_FALSE(error.title().has_value());
  EXPECT_FALSE(error.type().has_value());
  EXPECT_FALSE(error.instance().has_value());
  EXPECT_FALSE(error.retry_after().has_value());
  EXPECT_TRUE(error.extensions().empty());
  EXPECT_EQ(error.cause(), nullptr);
}

// The backend error `call` raises, with its dynamic type.
APIErrorPtr raised_api_error(const std::function<void()>& call) {
  try {
    call();
  } catch (const ElvarinAPIError& error) {
    return error.clone();
  }
  ADD_FAILURE() << "raised nothing";
  return nullptr;
}

class SealedFolderTest : public SealedContentTest {
 protected:
  std::uint64_t boundary() const { return api->credential_boundary(); }
  Value trusted_folder(const std::string& id) const {
    return Value{{"obj", "folder_name"}, {"id", id}, {"acct", account}, {"own", "personal"}, {"gen", 0}, {"mke", 0},
                 {"uk_kid", key_id}};
  }
  std::string opened(const Value& envelope, const std::string& id) const {
    return std::string(crypto::open_envelope(envelope, custody().envelope, trusted_folder(id)).text());
  }
  PreparedFolderNameWrite prepare_create(SealedContentClient& client, std::string_view name = "Clients") {
    return client.prepare_folder_name(folder, name, std::nullopt, true, custody(), key_id, boundary());
  }
  // A folder whose name the plaintext era wrote, at revision 1.
  void seed_plaintext(const std::string& id, std::string name = "Old") {
    SealedContentStore::FolderName seeded;
    seeded.revision = 1;
    seeded.name = std::move(name);
    store().put_folder_name(account, id, std::move(seeded));
  }

  std::string folder = core::uuid7();
};

TEST_F(SealedFolderTest, ACreateSendsTheEnvelopeThenTheIdAndSealsTheTrimmedName) {
  SealedContentClient client = sealed();
  const FolderNameProjection projection =
      client.put_folder_name(folder, " \t Clients \u3000", std::nullopt, true, custody(), key_id, boundary());

  const auto posts = backend.requests_to("POST", "/v1/folders");
  ASSERT_EQ(posts.size(), 1u);
  const Value body = Value::parse(posts[0].body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body.begin().key(), "envelope");
  EXPECT_EQ(body["id"], folder);
  EXPECT_EQ(posts[0].body, core::json::dump(body, core::json::compact_utf8()));
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].header("Elvarin-Write-Id"), body["envelope"]["ctx"]["wid"]);
  EXPECT_TRUE(core::is_uuid7(posts[0].header("Elvarin-Write-Id")));
  EXPECT_FALSE(posts[0].has_header("Elvarin-Base-Revision"));
  EXPECT_EQ(posts[0].body.find("Clients"), std::string::npos);
  EXPECT_EQ(body["envelope"]["ctx"]["obj"], "folder_name");
  EXPECT_EQ(body["envelope"]["ctx"]["id"], folder);
  EXPECT_EQ(opened(body["envelope"], folder), "Clients");

  EXPECT_EQ(projection.representation, "sealed");
  EXPECT_EQ(projection.revision, 1);
  EXPECT_EQ(projection.envelope, body["envelope"]);
  EXPECT_FALSE(projection.name.has_value());
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].projection, "folder_name");
  EXPECT_EQ(latch.calls[0].representation, "sealed");
  EXPECT_EQ(latch.calls[0].operation, "write");
}

TEST_F(SealedFolderTest, AChangeCarriesTheBaseAndNoId) {
  seed_plaintext(folder);
  SealedContentClient client = sealed();
  const PreparedFolderNameWrite write =
      client.prepare_folder_name(folder, "Crew", 1, false, custody(), key_id, boundary());
  EXPECT_EQ(backend.request_count(), 0u);

  const FolderNameProjection projection = client.send_folder_name(write);

  const auto patches = backend.requests_to("PATCH", "/v1/folders/" + folder);
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].body, write.body());
  const Value body = Value::parse(patches[0].body);
  EXPECT_EQ(body.size(), 1u);
  EXPECT_EQ(patches[0].body, core::json::dump(body, core::json::compact_utf8()));
  EXPECT_EQ(patches[0].header("Elvarin-Base-Revision"), "1");
  EXPECT_EQ(patches[0].header("Elvarin-Write-Id"), write.write_id());
  EXPECT_EQ(patches[0].header("Content-Type"), "application/json");
  EXPECT_EQ(opened(body["envelope"], folder), "Crew");
  EXPECT_EQ(projection.revision, 2);
  EXPECT_EQ(store().folder_name(account, folder)->representation, "sealed");
}

// The folder-name rules let a change name a folder of another UUID
// version; the envelope's owner id must still be version 7, so the codec
// refuses it after the latch call, before anything is sent.
TEST_F(SealedFolderTest, AVersion4FolderPassesTheNameRulesAndTheCodecRefusesIt) {
  seed_plaintext(kVersion4Id);
  SealedContentClient client = sealed();
  try {
    client.prepare_folder_name(kVersion4Id, "Crew", 1, false, custody(), key_id, boundary());
    FAIL() << "refused";
  } catch (const FolderNameRefusal&) {
    FAIL() << "a change may name a version-4 folder";
  } catch (const crypto::EnvelopeError& error) {
    EXPECT_EQ(error.code(), crypto::EnvelopeFailure::MALFORMED);
  }
  EXPECT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SealedFolderTest, NamesUpToFiveHundredCodePointsAreAccepted) {
  SealedContentClient client = sealed();
  for (const std::string& name : {repeat("a", 500), "  " + repeat("\xc3\xa9", 500) + "  "}) {
    folder = core::uuid7();
    const PreparedFolderNameWrite write = prepare_create(client, name);
    const Value envelope = Value::parse(write.body())["envelope"];
    EXPECT_EQ(core::unicode::length(opened(envelope, folder)), 500u);
  }
}

// An answer lost after the server applied the write, or a connection that
// dropped before it did: the same prepared write is sent again, byte for
// byte, and the folder is written once.
struct ResendCase {
  const char* name;
  Fault fault;
  bool applied;  // whether the service wrote the folder before the failure
};
void PrintTo(const ResendCase& c, std::ostream* out) { *out << c.name; }

class SealedFolderResendTest : public SealedFolderTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(SealedFolderResendTest, TheSamePreparedWriteIsSentAgainAndWrittenOnce) {
  SealedContentClient client = sealed();
  const PreparedFolderNameWrite write = prepare_create(client);
  backend.fail("POST", "/v1/folders", GetParam().fault);
  try {
    client.send_folder_name(write);
    FAIL() << "the transport failure passes through";
  } catch (const ElvarinAPIError&) {
    FAIL() << "a transport failure is not a backend answer";
  } catch (const std::exception&) {
    // The caller decides to resend.
  }
  EXPECT_EQ(store().folder_name(account, folder).has_value(), GetParam().applied);

  const FolderNameProjection projection = client.send_folder_name(write);

  EXPECT_EQ(projection.revision, 1);
  const auto posts = backend.requests_to("POST", "/v1/folders");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(posts[0].header("Elvarin-Write-Id"), posts[1].header("Elvarin-Write-Id"));
  EXPECT_EQ(store().folder_name(account, folder)->revision, 1);
  EXPECT_EQ(latch.calls.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Faults, SealedFolderResendTest,
                         ::testing::Values(ResendCase{"DroppedBeforeApplied", Fault::dropped_connection(), false},
                                           ResendCase{"AnswerLostAfterApplied", Fault::bad_content_length("100000"),
                                                      true}),
                         [](const ::testing::TestParamInfo<ResendCase>& info) { return info.param.name; });

TEST_F(SealedFolderTest, AChangeResentAfterAnotherDeviceWroteIsAcceptedWithTheLaterEnvelope) {
  seed_plaintext(folder);
  SealedContentClient client = sealed();
  const PreparedFolderNameWrite mine =
      client.prepare_folder_name(folder, "Mine", 1, false, custody(), key_id, boundary());
  client.send_folder_name(mine);
  client.put_folder_name(folder, "Theirs", 2, false, custody(), key_id, boundary());

  const FolderNameProjection replay = client.send_folder_name(mine);

  EXPECT_EQ(replay.revision, 3);
  EXPECT_EQ(opened(*replay.envelope, folder), "Theirs");
}

TEST_F(SealedFolderTest, AWriteOfAnotherAccountIsRefusedAndNothingIsSent) {
  SealedContentClient mine = sealed();
  const PreparedFolderNameWrite write = prepare_create(mine);
  SealedContentClient other(*api, latch, "another-account", true);
  const auto refusal = raised<SealedDeclarationRefusal>([&] { other.send_folder_name(write); });
  ASSERT_TRUE(refusal.has_value());
  EXPECT_STREQ(refusal->what(), "The prepared write belongs to another account.");
  EXPECT_EQ(backend.request_count(), 0u);
}

// Refused before the latch call, the seal and any request; the first rule
// broken wins.
enum class IdKind { kUuid7, kVersion4, kUppercase, kNotUuid };
struct LocalFolderRefusal {
  const char* name;
  std::string folder_name;
  IdKind id;
  std::optional<std::int64_t> base;
  bool create;
  const char* code;
  int status;
};
void PrintTo(const LocalFolderRefusal& c, std::ostream* out) { *out << c.name; }

class SealedFolderLocalRefusalTest : public SealedFolderTest,
                                     public ::testing::WithParamInterface<LocalFolderRefusal> {};

TEST_P(SealedFolderLocalRefusalTest, NothingIsSealedOrSent) {
  const LocalFolderRefusal& c = GetParam();
  std::string id = core::uuid7();
  if (c.id == IdKind::kVersion4) id = kVersion4Id;
  if (c.id == IdKind::kUppercase) id = upper(id);
  if (c.id == IdKind::kNotUuid) id = "folder-1";
  SealedContentClient client = sealed();

  const auto refusal = raised<FolderNameRefusal>(
      [&] { client.prepare_folder_name(id, c.folder_name, c.base, c.create, custody(), key_id, boundary()); });

  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->code(), c.code);
  EXPECT_EQ(refusal->status(), c.status);
  EXPECT_EQ(refusal->refusal_reason(), c.code);
  EXPECT_EQ(std::string(refusal->what()), std::string(c.code) + " (" + std::to_string(c.status) + ")");
  expect_bare(*refusal);
  EXPECT_TRUE(latch.calls.empty());
  EXPECT_EQ(backend.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealedFolderLocalRefusalTest,
    ::testing::Values(
        LocalFolderRefusal{"OnlySpaces", "   ", IdKind::kUuid7, std::nullopt, true, "empty", 400},
        LocalFolderRefusal{"OnlyUnicodeSpaces", "\t\u3000\u2028", IdKind::kUuid7, std::nullopt, true, "empty", 400},
        LocalFolderRefusal{"FiveHundredAndOne", repeat("a", 501), IdKind::kUuid7, std::nullopt, true, "too_long", 413},
        LocalFolderRefusal{"FiveHundredAndOneTwoByteCodePoints", repeat("\xc3\xa9", 501), IdKind::kUuid7, std::nullopt,
                           true, "too_long", 413},
        LocalFolderRefusal{"NotUtf8", "Team\xff", IdKind::kUuid7, std::nullopt, true, "invalid_request", 400},
        LocalFolderRefusal{"EncodedSurrogate", "Team\xed\xa0\x80", IdKind::kUuid7, std::nullopt, true,
                           "invalid_request", 400},
        LocalFolderRefusal{"UppercaseId", "Team", IdKind::kUppercase, 1, false, "invalid_request", 400},
        LocalFolderRefusal{"NotAUuid", "Team", IdKind::kNotUuid, 1, false, "invalid_request", 400},
        LocalFolderRefusal{"Version4IdForACreate", "Team", IdKind::kVersion4, std::nullopt, true, "invalid_request",
                           400},
        LocalFolderRefusal{"CreateWithABase", "Team", IdKind::kUuid7, 0, true, "invalid_request", 400},
        LocalFolderRefusal{"ChangeWithoutABase", "Team", IdKind::kUuid7, std::nullopt, false, "invalid_request", 400},
        LocalFolderRefusal{"ChangeWithANegativeBase", "Team", IdKind::kUuid7, -1, false, "invalid_request", 400},
        LocalFolderRefusal{"AnEmptyNameBeforeABadId", " ", IdKind::kNotUuid, 0, true, "empty", 400}),
    [](const ::testing::TestParamInfo<LocalFolderRefusal>& info) { return info.param.name; });

TEST_F(SealedFolderTest, ABoundaryOfNoneOrAMovedOneIsStaleBeforeSealing) {
  SealedContentClient client = sealed();
  for (const std::optional<std::uint64_t> given : {std::optional<std::uint64_t>(), std::optional(boundary() + 1)}) {
    EXPECT_THROW(client.prepare_folder_name(folder, "Team", std::nullopt, true, custody(), key_id, given),
                 StaleSessionRefusal);
  }
  EXPECT_TRUE(latch.calls.empty());
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SealedFolderTest, ALatchedUpgradeRefusesThePrepareBeforeSealing) {
  backend.fail("GET", "/v1/me",
               Fault::respond(prose_problem(409, "conflict", Value{{"conflict_reason", "client_upgrade_required"}})));
  EXPECT_THROW(api->request("GET", "/v1/me"), UpgradeRequiredError);
  backend.clear_requests();
  SealedContentClient client = sealed();
  EXPECT_THROW(prepare_create(client), UpgradeRequiredError);
  EXPECT_TRUE(latch.calls.empty());
  EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(SealedFolderTest, ANotReadyAccountIsRefusedAfterTheLatchCallAndNothingIsSent) {
  SealedContentClient client = sealed(false);
  EXPECT_THROW(prepare_create(client), SealedV2NotReadyError);
  EXPECT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(backend.request_count(), 0u);
}

// What the service refuses comes back with only a code and a status.
struct WireRefusalCase {
  const char* name;
  std::function<void(SealedFolderTest&)> script;  // before the change is sent
  const char* type;
  const char* code;
  int status;
};
void PrintTo(const WireRefusalCase& c, std::ostream* out) { *out << c.name; }

class SealedFolderWireRefusalTest : public SealedFolderTest, public ::testing::WithParamInterface<WireRefusalCase> {
 public:
  void fail_patch(RouteResponse response) { backend.fail("PATCH", kFolderRoute, Fault::respond(std::move(response))); }
  void move_on_elsewhere() { store().put_folder_name(account, folder, moved()); }
  void pin_recipient(std::string kid) { store().set_folder_recipient_kid(std::move(kid)); }

 private:
  static SealedContentStore::FolderName moved() {
    SealedContentStore::FolderName later;
    later.revision = 4;
    later.name = "Moved on";
    return later;
  }
};

TEST_P(SealedFolderWireRefusalTest, KeepsNoServerProse) {
  const WireRefusalCase& c = GetParam();
  seed_plaintext(folder);
  c.script(*this);
  SealedContentClient client = sealed();
  const PreparedFolderNameWrite write =
      client.prepare_folder_name(folder, "Team", 1, false, custody(), key_id, boundary());

  const APIErrorPtr error = raised_api_error([&] { client.send_folder_name(write); });

  ASSERT_TRUE(error);
  EXPECT_EQ(error->type_token(), c.type);
  EXPECT_EQ(error->code(), c.code);
  EXPECT_EQ(error->status(), c.status);
  expect_bare(*error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealedFolderWireRefusalTest,
    ::testing::Values(
        WireRefusalCase{"StaleBaseOnTheService",
                        [](SealedFolderTest& t) { static_cast<SealedFolderWireRefusalTest&>(t).move_on_elsewhere(); },
                        "FolderNameRefusal", "revision_conflict", 409},
        WireRefusalCase{
            "RecipientTheServiceDoesNotExpect",
            [](SealedFolderTest& t) { static_cast<SealedFolderWireRefusalTest&>(t).pin_recipient(core::uuid7()); },
            "FolderNameRefusal", "recipient_mismatch", 409},
        WireRefusalCase{"ConflictReasonInAnExtension",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(
                              prose_problem(409, "conflict", Value{{"reason", "revision_conflict"}}));
                        },
                        "FolderNameRefusal", "revision_conflict", 409},
        WireRefusalCase{"TooLarge",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(
                              prose_problem(413, "payload_too_large"));
                        },
                        "FolderNameRefusal", "too_long", 413},
        WireRefusalCase{"InvalidRequest",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(
                              prose_problem(400, "invalid_request"));
                        },
                        "FolderNameRefusal", "invalid_request", 400},
        WireRefusalCase{"OtherBadRequestKeepsItsType",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(prose_problem(400, "bad_name"));
                        },
                        "ElvarinAPIError", "folder_request_failed", 400},
        WireRefusalCase{"OtherSealedRefusalKeepsItsTypeButNotItsReason",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(
                              prose_problem(409, "conflict", Value{{"reason", "wid_conflict"}}));
                        },
                        "SealedContentRefusal", "folder_request_failed", 409},
        WireRefusalCase{"NamedSealedCodeIsKept",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(prose_problem(409, "wid_mismatch"));
                        },
                        "SealedContentRefusal", "wid_mismatch", 409},
        WireRefusalCase{"NotReadyKeepsItsCode",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(
                              prose_problem(409, "sealed_v2_ready_refused"));
                        },
                        "SealedV2NotReadyError", "sealed_v2_ready_refused", 409},
        WireRefusalCase{"ServerFailure",
                        [](SealedFolderTest& t) {
                          static_cast<SealedFolderWireRefusalTest&>(t).fail_patch(prose_problem(503, "unavailable"));
                        },
                        "ElvarinAPIError", "folder_request_failed", 503}),
    [](const ::testing::TestParamInfo<WireRefusalCase>& info) { return info.param.name; });

TEST_F(SealedFolderTest, AMissingFolderStaysNotFound) {
  SealedContentClient client = sealed();
  const auto error = raised<NotFoundError>([&] { client.get_folder_projection(folder, boundary()); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), "folder_request_failed");
  EXPECT_EQ(error->status(), 404);
  expect_bare(*error);
  EXPECT_TRUE(latch.calls.empty());
}

// A read's projection, and the representation the latch is shown.
struct ProjectionCase {
  const char* name;
  std::function<SealedContentStore::FolderName()> seeded;
  const char* representation;
  std::int64_t revision;
  const char* latch_sees;
};
void PrintTo(const ProjectionCase& c, std::ostream* out) { *out << c.name; }

class SealedFolderProjectionTest : public SealedFolderTest, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(SealedFolderProjectionTest, TheLatchSeesTheRepresentation) {
  const ProjectionCase& c = GetParam();
  store().put_folder_name(account, folder, c.seeded());
  SealedContentClient client = sealed();
  const FolderNameProjection projection = client.get_folder_projection(folder, boundary());
  EXPECT_EQ(projection.representation, c.representation);
  EXPECT_EQ(projection.revision, c.revision);
  ASSERT_EQ(latch.calls.size(), 1u);
  EXPECT_EQ(latch.calls[0].projection, "folder_name");
  EXPECT_EQ(latch.calls[0].representation, c.latch_sees);
  EXPECT_EQ(latch.calls[0].operation, "read");
}

INSTANTIATE_TEST_SUITE_P(Table, SealedFolderProjectionTest,
                         ::testing::Values(ProjectionCase{"NeverWritten",
                                                          [] { return SealedContentStore::FolderName{}; },
                                                          "never_written", 0, "plaintext"},
                                           ProjectionCase{"Plaintext",
                                                          [] {
                                                            SealedContentStore::FolderName f;
                                                            f.revision = 3;
                                                            f.name = "Team";
                                                            return f;
                                                          },
                                                          "plaintext", 3, "plaintext"},
                                           ProjectionCase{"Sealed",
                                                          [] {
                                                            SealedContentStore::FolderName f;
                                                            f.representation = "sealed";
                                                            f.revision = 2;
                                                            f.envelope = Value{{"ctx", Value::object()}};
                                                            return f;
                                                          },
                                                          "sealed", 2, "sealed"}),
                         [](const ::testing::TestParamInfo<ProjectionCase>& info) { return info.param.name; });

TEST_F(SealedFolderTest, AProjectionReadRoundTripsASealedCreate) {
  SealedContentClient client = sealed();
  client.put_folder_name(folder, "Clients", std::nullopt, true, custody(), key_id, boundary());
  const FolderNameProjection projection = client.get_folder_projection(folder, boundary());
  EXPECT_EQ(projection.revision, 1);
  EXPECT_EQ(opened(*projection.envelope, folder), "Clients");
}

TEST_F(SealedFolderTest, ALatchRefusalOfAReadPropagates) {
  seed_plaintext(folder);
  latch.floor = RecordingLatch::Floor::kSealed;
  SealedContentClient client = sealed();
  EXPECT_THROW(client.get_folder_projection(folder, boundary()), LatchRefused);
}

// Answers of the wrong shape, to a read and to a write.
struct ShapeCase {
  const char* name;
  std::function<Fault(const std::string& folder)> answer;
};
void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

Fault projection_answer(const std::string& id, Value folder_name, Value name, Value envelope) {
  Value body{{"id", id}, {"content_state", Value{{"folder_name", std::move(folder_name)}}}};
  if (!name.is_discarded()) body["name"] = std::move(name);
  if (!envelope.is_discarded()) body["name_envelope"] = std::move(envelope);
  return Fault::respond(json_response(200, body));
}
Value state_of(Value revision, Value representation) {
  return Value{{"revision", std::move(revision)}, {"representation", std::move(representation)}};
}
const Value kEnvelope = Value{{"ctx", Value::object()}, {"ct", "AA"}};
const Value kAbsent = Value(Value::value_t::discarded);

class SealedFolderShapeTest : public SealedFolderTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(SealedFolderShapeTest, AReadIsMalformedAndTheLatchIsNotAsked) {
  seed_plaintext(folder);
  backend.fail("GET", kFolderRoute, GetParam().answer(folder));
  SealedContentClient client = sealed();
  const auto error = raised<MalformedSealedResponse>([&] { client.get_folder_projection(folder, boundary()); });
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->what(), "The server returned a malformed folder projection.");
  EXPECT_TRUE(latch.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealedFolderShapeTest,
    ::testing::Values(
        ShapeCase{"NotJson", [](const std::string&) { return Fault::malformed_body(); }},
        ShapeCase{"AnArray", [](const std::string&) { return Fault::respond(json_response(200, Value::array())); }},
        ShapeCase{"AnotherFolder",
                  [](const std::string&) {
                    return projection_answer(core::uuid7(), state_of(1, "plaintext"), "Team", nullptr);
                  }},
        ShapeCase{"NoContentState",
                  [](const std::string& id) {
                    return Fault::respond(json_response(200, Value{{"id", id}, {"name", "Team"}}));
                  }},
        ShapeCase{
            "BooleanRevision",
            [](const std::string& id) { return projection_answer(id, state_of(true, "plaintext"), "T", nullptr); }},
        ShapeCase{
            "FloatRevision",
            [](const std::string& id) { return projection_answer(id, state_of(1.0, "plaintext"), "T", nullptr); }},
        ShapeCase{"NegativeRevision",
                  [](const std::string& id) { return projection_answer(id, state_of(-1, "plaintext"), "T", nullptr); }},
        ShapeCase{
            "UnknownRepresentation",
            [](const std::string& id) { return projection_answer(id, state_of(1, "mixed"), nullptr, kEnvelope); }},
        ShapeCase{
            "SealedAtRevisionZero",
            [](const std::string& id) { return projection_answer(id, state_of(0, "sealed"), nullptr, kEnvelope); }},
        ShapeCase{"SealedWithAnEmptyEnvelope",
                  [](const std::string& id) {
                    return projection_answer(id, state_of(1, "sealed"), nullptr, Value::object());
                  }},
        ShapeCase{"SealedWithoutAnEnvelope",
                  [](const std::string& id) { return projection_answer(id, state_of(1, "sealed"), kAbsent, kAbsent); }},
        ShapeCase{
            "SealedWithAName",
            [](const std::string& id) { return projection_answer(id, state_of(1, "sealed"), "Team", kEnvelope); }},
        ShapeCase{
            "PlaintextWithAnEnvelope",
            [](const std::string& id) { return projection_answer(id, state_of(1, "plaintext"), "Team", kEnvelope); }},
        ShapeCase{
            "PlaintextWithoutANameAfterRevisionZero",
            [](const std::string& id) { return projection_answer(id, state_of(2, "plaintext"), nullptr, nullptr); }},
        ShapeCase{"PlaintextNameNotText",
                  [](const std::string& id) { return projection_answer(id, state_of(1, "plaintext"), 5, nullptr); }}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return info.param.name; });

TEST_F(SealedFolderTest, AReceiptThatDoesNotShowTheWriteIsMalformed) {
  seed_plaintext(folder);
  SealedContentClient client = sealed();
  const std::vector<Fault> receipts = {
      projection_answer(folder, state_of(1, "sealed"), nullptr, kEnvelope),  // revision equal to the base
      projection_answer(folder, state_of(2, "plaintext"), "Team", nullptr),  // not sealed
  };
  for (const Fault& receipt : receipts) {
    backend.fail("PATCH", kFolderRoute, receipt);
    const auto error = raised<MalformedSealedResponse>(
        [&] { client.put_folder_name(folder, "Team", 1, false, custody(), key_id, boundary()); });
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->what(), "The folder receipt has an invalid revision or shape.");
  }
}

TEST_F(SealedFolderTest, PrintingAWriteOrAProjectionShowsNoNameBodyOrKey) {
  SealedContentClient client = sealed();
  const PreparedFolderNameWrite write = prepare_create(client, "Payroll");
  std::ostringstream printed;
  printed << write << ' ' << client.send_folder_name(write);
  EXPECT_EQ(printed.str().find(key_id), std::string::npos);
  EXPECT_EQ(printed.str().find(account), std::string::npos);
  EXPECT_EQ(printed.str().find("envelope"), std::string::npos);
  EXPECT_NE(printed.str().find(folder), std::string::npos);
}

// Callers that classify refusals see the base type; the folder refusal's
// code must still come through as its reason there.
TEST(FolderNameRefusalTest, ItsCodeIsTheReasonAlsoThroughTheBaseType) {
  for (const std::string code : {"empty", "too_long", "invalid_request", "rotation_pending"}) {
    const FolderNameRefusal refusal(code, 422);
    const SealedContentRefusal& base = refusal;
    EXPECT_EQ(base.refusal_reason(), std::optional<std::string>(code)) << code;
  }
}

}  // namespace
}  // namespace elvarin::api

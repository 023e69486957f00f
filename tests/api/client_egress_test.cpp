// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <thread>

#include "api/client/unresolved_authority.h"
#include "client_test_support.h"
#include "net/in_memory_transport.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"

namespace elvarin::api {
namespace {

using sealing::FieldAuthority;
using sealing::FieldKind;
using sealing::SealedFieldEgressRefused;
using test_support::fake_backend::Fault;

RequestOptions titled(std::string title) {
  RequestOptions options;
  options.json = core::json::Value{{"title", std::move(title)}};
  return options;
}

AuthorityReader answering(FieldAuthority authority, std::int64_t boundary_offset = 0) {
  return [authority, boundary_offset](std::uint64_t boundary) {
    return sealing::AuthoritySnapshot{"acct-1", authority, boundary + boundary_offset};
  };
}

void expect_refused(const std::function<void()>& call, FieldKind field, FieldAuthority authority) {
  try {
    call();
    ADD_FAILURE() << "sent";
  } catch (const SealedFieldEgressRefused& refused) {
    EXPECT_EQ(refused.field(), field);
    EXPECT_EQ(refused.authority(), authority);
    EXPECT_STREQ(refused.what(), "sealed_field_egress_refused");
  }
}

class EgressTest : public BackendClientTest {
 protected:
  ElvarinClient client_with(AuthorityReader reader) {
    ClientOptions built = options();
    built.authority = std::move(reader);
    return ElvarinClient(built);
  }
  void create_meeting(ElvarinClient& api) {
    RequestOptions options;
    options.json = core::json::Value{{"id", "m1"},
                                     {"title", nullptr},
                                     {"started_at", "2025-01-01T10:00:00+00:00"},
                                     {"source", "win-mic"},
                                     {"participant_notification_confirmed", true}};
    api.request("POST", "/v1/meetings", options);
  }
};

struct AdmissionCase {
  const char* name;
  FieldAuthority answered;
  std::int64_t boundary_offset;
  FieldAuthority refused_as;
};
void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }

class AdmissionTest : public EgressTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(AdmissionTest, AFieldWithoutPlaintextAffirmationNeverLeaves) {
  const AdmissionCase& c = GetParam();
  ElvarinClient api = client_with(answering(c.answered, c.boundary_offset));
  expect_refused([&] { api.request("PATCH", "/v1/meetings/m1", titled("Board review")); }, FieldKind::TITLE,
                 c.refused_as);
  EXPECT_EQ(backend.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Authorities, AdmissionTest,
    ::testing::Values(
        AdmissionCase{"Unresolved", FieldAuthority::UNRESOLVED, 0, FieldAuthority::UNRESOLVED},
        AdmissionCase{"Protected", FieldAuthority::PROTECTED_AFFIRMED, 0, FieldAuthority::PROTECTED_AFFIRMED},
        AdmissionCase{"AffirmedForAnotherBoundary", FieldAuthority::PLAINTEXT_AFFIRMED, 1, FieldAuthority::UNRESOLVED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EgressTest, TheDefaultReaderRefusesEveryField) {
  EXPECT_EQ(unresolved_authority(7), (sealing::AuthoritySnapshot{std::nullopt, FieldAuthority::UNRESOLVED, 7}));
  ElvarinClient api = client();
  RequestOptions search;
  search.params = sealing::RequestParams{sealing::QueryPairs{{"q", "budget"}}};
  expect_refused([&] { api.request("GET", "/v1/search", search); }, FieldKind::SEARCH_QUERY,
                 FieldAuthority::UNRESOLVED);
  EXPECT_EQ(backend.request_count(), 0u);
}

struct EncodedIdCase {
  const char* name;
  const char* path;
  const char* member;
  FieldKind field;
};
void PrintTo(const EncodedIdCase& c, std::ostream* out) { *out << c.name; }

class EncodedIdEgressTest : public EgressTest, public ::testing::WithParamInterface<EncodedIdCase> {};

// An id holding an encoded "/" is still one segment of a guarded route.
TEST_P(EncodedIdEgressTest, AFieldSentToAnIdWithAnEncodedSlashIsRefused) {
  const EncodedIdCase& c = GetParam();
  ElvarinClient api = client_with(answering(FieldAuthority::PROTECTED_AFFIRMED));
  RequestOptions options;
  options.json = core::json::Value{{c.member, "Board review"}};
  expect_refused([&] { api.request("PATCH", c.path, options); }, c.field, FieldAuthority::PROTECTED_AFFIRMED);
  EXPECT_EQ(backend.request_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, EncodedIdEgressTest,
    ::testing::Values(EncodedIdCase{"MeetingTitle", "/v1/meetings/a%2Fb", "title", FieldKind::TITLE},
                      EncodedIdCase{"FolderName", "/v1/folders/a%2Fb", "name", FieldKind::FOLDER_NAME}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EgressTest, AnAffirmedFieldIsSentAndLeavesNoReaderBehind) {
  ElvarinClient api = client_with(answering(FieldAuthority::PLAINTEXT_AFFIRMED));
  create_meeting(api);
  const Response response = api.request("PATCH", "/v1/meetings/m1", titled("Board review"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(ElvarinClient::json(response).at("title"), "Board review");
  EXPECT_EQ(api.coordinator()->egress_gate().reader_slots(), 0u);
  EXPECT_EQ(api.coordinator()->egress_gate().registered_aborts(), 0u);
}

TEST_F(EgressTest, CancellingFieldSendsAbortsAnAdmittedSendAtOnce) {
  ElvarinClient api = client_with(answering(FieldAuthority::PLAINTEXT_AFFIRMED));
  create_meeting(api);
  backend.clear_requests();
  // The server holds its answer far beyond the test's patience.
  backend.fail("PATCH", "/v1/meetings/{id}", Fault::delayed(std::chrono::minutes(5)));
  std::thread canceller([&] {
    backend.wait_for_requests(1, std::chrono::seconds(10));
    // It never waits for the reader it revoked: the writer's wait is zero,
    // so whether the revoked reader has already left when it looks is a race.
    const EgressGate::Writer writer = api.coordinator()->cancel_field_sends();
  });
  const auto started = std::chrono::steady_clock::now();
  expect_refused([&] { api.request("PATCH", "/v1/meetings/m1", titled("Board review")); }, FieldKind::TITLE,
                 FieldAuthority::UNRESOLVED);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  EXPECT_EQ(api.coordinator()->egress_gate().reader_slots(), 0u);

  // A request without fields on the same client is unaffected, and so is the next field send.
  backend.clear_faults();
  EXPECT_EQ(api.request("GET", "/v1/me").status, 200);
  EXPECT_EQ(api.request("PATCH", "/v1/meetings/m1", titled("Retro")).status, 200);
}

TEST(InMemoryEgress, AnAdmissionRevokedBeforeDispatchIsRefusedAtTheTransport) {
  EgressGate gate;
  auto transport = std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
    return net::InMemoryResponse{200, {}, "{}"};
  });
  EgressTransport fenced(std::make_unique<ForwardingTransport>(transport));
  std::optional<EgressGate::Reader> reader(gate.reader());
  const FieldSend admission{&gate, reader->generation(), FieldKind::FOLDER_NAME};
  gate.revoke();
  net::HttpRequest request;
  request.method = "POST";
  request.url = "https://api.example.com/v1/folders";
  struct Ignore : net::ResponseHandler {
    net::BodyDecision on_head(const net::ResponseHead&) override { return net::BodyDecision::kContinue; }
    net::BodyDecision on_body(std::string_view) override { return net::BodyDecision::kContinue; }
  } handler;
  expect_refused([&] { fenced.send_admitted(request, handler, admission, std::move(reader)); }, FieldKind::FOLDER_NAME,
                 FieldAuthority::UNRESOLVED);
  EXPECT_EQ(transport->request_count(), 0u);
  EXPECT_EQ(gate.reader_slots(), 0u);

  // A fresh admission goes through, and its reader is left afterwards.
  std::optional<EgressGate::Reader> next(gate.reader());
  fenced.send_admitted(request, handler, FieldSend{&gate, next->generation(), FieldKind::FOLDER_NAME}, std::move(next));
  EXPECT_EQ(transport->request_count(), 1u);
  EXPECT_EQ(gate.reader_slots(), 0u);
}

}  // namespace
}  // namespace elvarin::api

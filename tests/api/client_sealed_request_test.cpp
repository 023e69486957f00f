// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// sealed_request: one pipeline call, or the chunk retry loop when given
// more than one attempt, and nothing of its own on the wire.
#include <gtest/gtest.h>

#include "api_errors/problem_errors.h"
#include "client_test_support.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;

constexpr const char* kPath = "/v1/me/seal/objects/o-1";

class SealedRequestTest : public BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    backend.route("PUT", kPath, [](const test_support::fake_backend::RouteRequest&) {
      return test_support::fake_backend::json_response(200, core::json::Value::parse(R"({"stored": true})"));
    });
  }

  ElvarinClient sleeping_client() {
    ClientOptions built = options();
    built.sleep = [this](Seconds pause) { waits.push_back(pause.count()); };
    return ElvarinClient(std::move(built));
  }

  std::vector<double> waits;
};

struct AttemptCase {
  const char* name;
  int attempts;
  std::vector<Fault> faults;  // met in order, one per send
  std::size_t sends;
  std::vector<double> waits;
  bool succeeds;
};
void PrintTo(const AttemptCase& c, std::ostream* out) { *out << c.name; }

class SealedRequestAttemptTest : public SealedRequestTest, public ::testing::WithParamInterface<AttemptCase> {};

TEST_P(SealedRequestAttemptTest, SendsAsTheAttemptsSay) {
  const AttemptCase& c = GetParam();
  for (const Fault& fault : c.faults) backend.fail("PUT", kPath, fault);
  ElvarinClient api = sleeping_client();
  SealedRequestOptions options;
  options.content = std::string("sealed-bytes");
  options.attempts = c.attempts;

  if (c.succeeds) {
    const Response answer = api.sealed_request("PUT", kPath, options);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.max_bytes.has_value()) << "no route cap";
  } else {
    EXPECT_THROW(api.sealed_request("PUT", kPath, options), ElvarinAPIError);
  }
  const auto sent = backend.requests_to("PUT", kPath);
  ASSERT_EQ(sent.size(), c.sends);
  for (const auto& one : sent) EXPECT_EQ(one.body, "sealed-bytes");
  EXPECT_EQ(waits, c.waits);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SealedRequestAttemptTest,
    ::testing::Values(
        AttemptCase{"OneAttemptNeverRetries", 1, {Fault::problem(503, "provider_unavailable")}, 1, {}, false},
        AttemptCase{"NoAttemptsIsStillOneSend", 0, {Fault::problem(503, "provider_unavailable")}, 1, {}, false},
        AttemptCase{"MoreAttemptsGoThroughTheRetryLoop",
                    3,
                    {Fault::problem(503, "provider_unavailable"), Fault::problem(500, "internal")},
                    3,
                    {0.5, 1.0},
                    true},
        AttemptCase{"ARefusalThatIsNotRetryableEndsAtOnce", 3, {Fault::problem(409, "conflict")}, 1, {}, false}),
    [](const ::testing::TestParamInfo<AttemptCase>& info) { return info.param.name; });

TEST_F(SealedRequestTest, CarriesWhatRequestCarriesAndNothingMore) {
  ElvarinClient api = client();
  const std::uint64_t boundary = api.credential_boundary();
  SealedRequestOptions sealed;
  sealed.json = core::json::Value::parse(R"({"ciphertext": "AAEC"})");
  sealed.headers = {{"If-Match", "\"v3\""}};
  sealed.credential_boundary = boundary;
  api.sealed_request("PUT", kPath, sealed);

  RequestOptions plain;
  plain.json = sealed.json;
  plain.headers = sealed.headers;
  plain.credential_boundary = boundary;
  api.request("PUT", kPath, plain);

  const auto sent = backend.requests_to("PUT", kPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].headers, sent[1].headers);
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(sent[0].header("If-Match"), "\"v3\"");
}

TEST_F(SealedRequestTest, AMovedBoundaryFailsBeforeSending) {
  ElvarinClient api = client();
  SealedRequestOptions sealed;
  sealed.credential_boundary = api.credential_boundary();
  sealed.attempts = 3;
  api.coordinator()->clear_session(*store);
  store->save(seeded_pair());
  EXPECT_TRUE(raised<StaleSessionRefusal>([&] { api.sealed_request("PUT", kPath, sealed); }));
  EXPECT_EQ(backend.request_count(), 0u);
}

}  // namespace
}  // namespace elvarin::api

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include "api_errors/problem_errors.h"
#include "client_test_support.h"
#include "net/in_memory_transport.h"

namespace elvarin::api {
namespace {

using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteResponse;

constexpr std::size_t kSmallCap = 65'536;

void expect_too_large(const std::function<void()>& call, std::string_view detail) {
  try {
    call();
    ADD_FAILURE() << "admitted";
  } catch (const ElvarinAPIError& error) {
    EXPECT_EQ(typeid(error), typeid(ElvarinAPIError));
    EXPECT_EQ(error.code(), "response_too_large");
    EXPECT_EQ(error.status(), 502);
    EXPECT_EQ(error.detail(), detail);
  }
}

class BodyLimitTest : public BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    backend.route("GET", "/v1/blob", [](const test_support::fake_backend::RouteRequest&) {
      return RouteResponse{200, {}, "x"};
    });
    backend.route("GET", "/v1/broken", [](const test_support::fake_backend::RouteRequest&) {
      return test_support::fake_backend::problem_response(404, "not_found", "Not found");
    });
  }
  Response capped(std::string_view path, std::size_t cap, ResponseSink sink = {}) {
    ElvarinClient api = client();
    return api.streaming_request("GET", path, cap, std::move(sink));
  }
};

struct LimitCase {
  const char* name;
  std::uint64_t bytes;
  Fault::Framing framing;
  bool admitted;
  const char* detail;
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class RouteCapTest : public BodyLimitTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RouteCapTest, AdmitsExactlyTheCap) {
  const LimitCase& c = GetParam();
  backend.fail("GET", "/v1/blob", Fault::oversized_body(c.bytes, c.framing));
  if (c.admitted) {
    const Response response = capped("/v1/blob", kSmallCap);
    EXPECT_EQ(response.body.size(), c.bytes);
    EXPECT_EQ(response.max_bytes, kSmallCap);
  } else {
    expect_too_large([&] { capped("/v1/blob", kSmallCap); }, c.detail);
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, RouteCapTest,
                         ::testing::Values(LimitCase{"ExactlyDeclared", kSmallCap, Fault::Framing::kContentLength, true,
                                                     ""},
                                           LimitCase{"ExactlyChunked", kSmallCap, Fault::Framing::kChunked, true, ""},
                                           LimitCase{"OneOverDeclared", kSmallCap + 1, Fault::Framing::kContentLength,
                                                     false, "The service response was too large or malformed."},
                                           LimitCase{"OneOverChunked", kSmallCap + 1, Fault::Framing::kChunked, false,
                                                     "The service response was too large to process safely."}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BodyLimitTest, AnErrorBodyIsHeldToTheSmallerRouteCap) {
  backend.fail("GET", "/v1/broken", Fault::oversized_body(kSmallCap + 1, Fault::Framing::kChunked));
  expect_too_large([&] { capped("/v1/broken", kSmallCap); }, "The service response was too large to process safely.");
}

TEST_F(BodyLimitTest, UnderALargeRouteCapAnErrorBodyIsHeldToTheGlobalCap) {
  backend.fail("GET", "/v1/broken", Fault::oversized_body(MAX_RESPONSE_BYTES + 1));
  expect_too_large([&] { capped("/v1/broken", 90'000'000); }, "The service response was too large or malformed.");
}

TEST_F(BodyLimitTest, WithoutARouteCapTheGlobalCapHolds) {
  backend.fail("GET", "/v1/blob", Fault::oversized_body(MAX_RESPONSE_BYTES + 1, Fault::Framing::kChunked));
  ElvarinClient api = client();
  expect_too_large([&] { api.request("GET", "/v1/blob"); }, "The service response was too large to process safely.");
}

class MalformedLengthTest : public BodyLimitTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MalformedLengthTest, FailsBeforeAnyBodyByte) {
  backend.fail("GET", "/v1/blob", Fault::bad_content_length(GetParam()));
  std::size_t pieces = 0;
  expect_too_large([&] { capped("/v1/blob", kSmallCap, [&](std::string_view) { ++pieces; }); },
                   "The service response was too large or malformed.");
  EXPECT_EQ(pieces, 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MalformedLengthTest, ::testing::Values("-1", "abc", "1e3"));

TEST_F(BodyLimitTest, AGzipAnswerIsRefused) {
  backend.fail("GET", "/v1/me", Fault::gzip());
  ElvarinClient api = client();
  try {
    api.request("GET", "/v1/me");
    ADD_FAILURE() << "decoded";
  } catch (const ElvarinAPIError& error) {
    EXPECT_EQ(typeid(error), typeid(ElvarinAPIError));
    EXPECT_EQ(error.code(), "unsupported_content_encoding");
    EXPECT_EQ(error.status(), 502);
    EXPECT_EQ(error.detail(), "The service returned an unsupported response encoding.");
  }
  // Refused locally: no refresh, no session change.
  EXPECT_EQ(api.coordinator()->boundary(), 0u);
}

TEST_F(BodyLimitTest, IdentityInAnyCaseWithBlanksIsAccepted) {
  backend.fail("GET", "/v1/blob", Fault::respond(RouteResponse{200, {{"Content-Encoding", "  IdEnTiTy "}}, "{}"}));
  ElvarinClient api = client();
  EXPECT_EQ(api.request("GET", "/v1/blob").status, 200);
}

TEST_F(BodyLimitTest, ASuccessReachesTheSinkPieceByPieceAndIsNotRetained) {
  backend.fail("GET", "/v1/blob", Fault::oversized_body(1'000'000, Fault::Framing::kChunked));
  std::size_t received = 0;
  std::size_t pieces = 0;
  const Response response = capped("/v1/blob", 2'000'000, [&](std::string_view chunk) {
    received += chunk.size();
    ++pieces;
  });
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(received, 1'000'000u);
  EXPECT_GT(pieces, 1u);
}

TEST_F(BodyLimitTest, AnErrorBodyIsBufferedDespiteTheSink) {
  std::size_t pieces = 0;
  EXPECT_THROW(capped("/v1/broken", kSmallCap, [&](std::string_view) { ++pieces; }), NotFoundError);
  EXPECT_EQ(pieces, 0u);
}

TEST_F(BodyLimitTest, ASinkFailurePropagatesUnchanged) {
  struct SinkFull : std::runtime_error {
    SinkFull() : std::runtime_error("full") {}
  };
  EXPECT_THROW(capped("/v1/blob", kSmallCap, [](std::string_view) { throw SinkFull(); }), SinkFull);
  EXPECT_EQ(store->load().has_value(), true);
}

TEST(InMemoryBodyLimits, AWholeBodyHeldByTheTransportIsOneChunk) {
  auto transport = std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
    return net::InMemoryResponse{200, {}, std::string(kSmallCap + 1, 'z')};
  });
  ClientOptions options;
  options.base_url = "https://api.example.com";
  options.token_store = std::make_shared<InMemoryTokenStore>(TokenPair{"a", "r", std::chrono::seconds(60)});
  options.transport = shared_transport(transport);
  ElvarinClient api(options);
  expect_too_large([&] { api.streaming_request("GET", "/v1/x", kSmallCap); },
                   "The service response was too large to process safely.");
  EXPECT_EQ(api.streaming_request("GET", "/v1/x", kSmallCap + 1).body.size(), kSmallCap + 1);
}

}  // namespace
}  // namespace elvarin::api

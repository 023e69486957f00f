// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A client's end: destroying it closes it, as leaving a scoped clone does.
#include <gtest/gtest.h>

#include "client_test_support.h"
#include "net/in_memory_transport.h"

namespace elvarin::api {
namespace {

constexpr const char* kOrigin = "https://api.elvarin.example";

class ClientLifetimeTest : public ::testing::Test {
 protected:
  ClientLifetimeTest() {
    ClientOptions options;
    options.base_url = kOrigin;
    options.transport = shared_transport(transport);
    parent.emplace(std::move(options));
    boundary = parent->credential_boundary();
    coordinator()->remember_continuation(kOrigin, "mfa", "challenge-a", boundary);
    coordinator()->remember_continuation(kOrigin, "email", "challenge-b", boundary);
    coordinator()->remember_continuation("https://other.elvarin.example", "mfa", "challenge-c", boundary);
  }

  CredentialState* coordinator() { return parent->coordinator().get(); }

  static void send_one(ElvarinClient& client) {
    RequestOptions options;
    options.authenticated = false;
    client.request("GET", "/v1/health", options);
  }

  std::shared_ptr<net::InMemoryTransport> transport =
      std::make_shared<net::InMemoryTransport>([](const net::RecordedHttpRequest&) {
        return net::InMemoryResponse{200, {}, "{}"};
      });
  std::optional<ElvarinClient> parent;
  std::uint64_t boundary = 0;
};

TEST_F(ClientLifetimeTest, DestroyingAClientClosesItsPoolAndForgetsItsOriginsMfaContinuations) {
  {
    ElvarinClient worker = parent->clone_for_thread();
    send_one(worker);
    EXPECT_EQ(transport->close_count(), 0u);
  }
  EXPECT_EQ(transport->close_count(), 1u);
  // The e-mail continuation and the other origin's stay.
  EXPECT_EQ(coordinator()->continuation_count(), 2u);
  EXPECT_NO_THROW(coordinator()->claim_continuation(kOrigin, "email", "challenge-b"));
  EXPECT_NO_THROW(coordinator()->claim_continuation("https://other.elvarin.example", "mfa", "challenge-c"));
}

TEST_F(ClientLifetimeTest, OnlyTheClientThatHoldsThePoolClosesIt) {
  {
    ElvarinClient worker = parent->clone_for_thread();
    send_one(worker);
    ElvarinClient kept(std::move(worker));
    send_one(kept);
  }
  EXPECT_EQ(transport->close_count(), 1u) << "the moved-from client closes nothing";
  // The parent is untouched: its next request builds its own pool.
  send_one(*parent);
  EXPECT_EQ(transport->request_count(), 3u);
}

}  // namespace
}  // namespace elvarin::api

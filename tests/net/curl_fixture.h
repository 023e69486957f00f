// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"

namespace elvarin::net {

// A running fake backend and one CurlTransport pointed at it.
class CurlTransportTest : public ::testing::Test {
 protected:
  void SetUp() override { backend.start(); }
  void TearDown() override { backend.stop(); }

  HttpRequest request(std::string method, const std::string& path, std::string_view body = {}) const {
    HttpRequest built;
    built.method = std::move(method);
    built.url = backend.url(path);
    built.body = body;
    built.timeouts.connect = std::chrono::seconds{5};
    built.timeouts.idle = std::chrono::seconds{10};
    return built;
  }
  HttpRequest authorised(std::string method, const std::string& path, std::string_view body = {}) {
    HttpRequest built = request(std::move(method), path, body);
    built.headers.push_back({"Authorization", "Bearer " + backend.accounts().seeded().tokens.access_token});
    return built;
  }

  test_support::fake_backend::FakeBackend backend;
  CurlTransport transport;
};

}  // namespace elvarin::net

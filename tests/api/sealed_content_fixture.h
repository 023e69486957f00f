// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/sealed_content/sealed_content_client.h"
#include "api_errors/sealed_refusals.h"
#include "client_test_support.h"
#include "core/sha256.h"
#include "core/uuid7.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::api {

// A latch refusal stand-in: any type the latch raises passes through.
class LatchRefused : public core::RuntimeError {
 public:
  LatchRefused() : core::RuntimeError("plaintext_content") {}
};

// The latch as the client sees it: every call recorded in order. It holds
// the account at `floor` and refuses plaintext content on a sealed floor,
// as the real latch does, so a call that shows it the wrong representation
// fails the test. `refuse`, when set, stands for a latch whose own storage
// refuses every check.
class RecordingLatch final : public SealedContentLatch {
 public:
  enum class Floor { kPlaintext, kSealed };
  struct Call {
    std::string kind;  // "check" or "observe"
    std::string projection;
    std::string representation;
    std::string operation;
  };
  void check_content(std::string_view, std::string_view projection, std::string_view representation,
                     std::string_view operation) override {
    calls.push_back({"check", std::string(projection), std::string(representation), std::string(operation)});
    if (refuse) refuse();
    if (floor == Floor::kSealed && representation == "plaintext") throw LatchRefused();
  }
  void observe_content_sealed(std::string_view) override { calls.push_back({"observe", "", "", ""}); }

  std::vector<Call> calls;
  Floor floor = Floor::kPlaintext;
  std::function<void()> refuse;
};

// A signed-in client against the fake backend, one meeting of the seeded
// account, the account's user key and a recording latch.
inline constexpr const char* kChunkRoute = "/v1/content/uploads/{upload_id}/chunks/{index}";
inline constexpr const char* kCompleteRoute = "/v1/content/uploads/{upload_id}/complete";

class SealedContentTest : public BackendClientTest {
 protected:
  void SetUp() override {
    BackendClientTest::SetUp();
    account = backend.accounts().seeded().id;
    meeting = core::uuid7();
    backend.state().meetings().insert(account, core::json::Value{{"id", meeting}, {"title", nullptr}});
    ClientOptions built = options();
    built.sleep = [this](Seconds pause) { waits.push_back(pause.count()); };
    api.emplace(std::move(built));
  }

  test_support::fake_backend::SealedContentStore& store() {
    return test_support::fake_backend::sealed_content(backend.state());
  }
  SealedContentClient sealed(SealedV2Ready ready = true) { return SealedContentClient(*api, latch, account, ready); }

  SealedCustody custody(bool full = true) const {
    const std::vector<std::byte> key = user_key;
    return SealedCustody{
        full,
        crypto::EnvelopeCustody{
            account, [key]() -> std::optional<crypto::CustodyMaterial> {
              return crypto::CustodyMaterial{security::SecureBytes::copy_of(key), security::SecureBytes::copy_of(key)};
            }}};
  }
  // The pinned context of a read of `obj` of the meeting.
  core::json::Value trusted(std::string_view obj) const {
    return core::json::Value{{"obj", obj}, {"id", meeting}, {"acct", account}, {"own", "personal"},
                             {"gen", 0},   {"mke", 0},      {"uk_kid", key_id}};
  }

  // The serialized envelope of `obj` of the meeting, as a sealed upload carries it.
  std::vector<std::byte> envelope_bytes(std::string_view obj) {
    const std::string text = sealed().seal_payload(std::as_bytes(std::span(std::string_view("{}"))), obj, meeting,
                                                   core::uuid7(), custody(), key_id);
    const auto bytes = std::as_bytes(std::span(text));
    return std::vector<std::byte>(bytes.begin(), bytes.end());
  }

  static std::vector<std::byte> payload(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 31 + 7) & 0xff);
    return bytes;
  }
  static std::string text_of(std::span<const std::byte> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }

  // The chunk PUTs received, as their indices in arrival order.
  std::vector<std::string> chunk_puts() const {
    std::vector<std::string> indices;
    for (const auto& request : backend.requests()) {
      const std::string path = request.path();
      const auto mark = path.find("/chunks/");
      if (request.method == "PUT" && mark != std::string::npos) indices.push_back(path.substr(mark + 8));
    }
    return indices;
  }
  std::vector<std::string> opens() const {
    std::vector<std::string> keys;
    for (const auto& request : backend.requests_to("POST", "/v1/content/uploads")) {
      keys.push_back(request.header("Idempotency-Key"));
    }
    return keys;
  }

  std::string account;
  std::string meeting;
  std::string key_id = core::uuid7();
  std::vector<std::byte> user_key = std::vector<std::byte>(32, std::byte{0x11});
  std::optional<ElvarinClient> api;
  RecordingLatch latch;
  std::vector<double> waits;
};

}  // namespace elvarin::api

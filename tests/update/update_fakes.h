// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "net_port/http_transport.h"
#include "net_port/transport_error.h"
#include "update/authenticode_identity.h"

namespace elvarin::update::testing {

// A repeating byte pattern of any length, produced piece by piece so a large
// body never sits in memory.
struct PatternBody {
  std::int64_t bytes = 0;
  std::size_t piece_bytes = 1048576;

  static char byte_at(std::int64_t offset) { return static_cast<char>((offset * 131 + 7) % 251); }

  template <class Sink>
  void each_piece(Sink&& sink) const {
    std::string piece;
    for (std::int64_t sent = 0; sent < bytes;) {
      const auto size =
          static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(piece_bytes), bytes - sent));
      piece.resize(size);
      for (std::size_t i = 0; i < size; ++i) piece[i] = byte_at(sent + static_cast<std::int64_t>(i));
      if (!sink(piece)) return;
      sent += static_cast<std::int64_t>(size);
    }
  }

  std::string hex_digest() const {
    core::Sha256 digest;
    each_piece([&](const std::string& piece) {
      digest.update(piece);
      return true;
    });
    return digest.hex_digest();
  }

  std::string whole() const {
    std::string all;
    each_piece([&](const std::string& piece) {
      all += piece;
      return true;
    });
    return all;
  }
};

// Answers every request with one scripted answer, streaming its body in
// pieces; optionally drops the connection after some pieces.
class StreamingTransport final : public net::HttpTransport {
 public:
  int status = 200;
  net::HttpHeaders headers;
  PatternBody body;
  std::optional<std::size_t> drop_after_pieces;

  net::ExchangeEnd send(const net::HttpRequest& request, net::ResponseHandler& handler) override {
    requests.push_back(request);
    if (handler.on_head(net::ResponseHead{status, headers}) == net::BodyDecision::kStop) {
      return net::ExchangeEnd::kStopped;
    }
    std::size_t pieces = 0;
    bool stopped = false;
    body.each_piece([&](const std::string& piece) {
      if (drop_after_pieces && pieces == *drop_after_pieces) throw net::TransportError(net::TransportFailure::kReceive);
      ++pieces;
      stopped = handler.on_body(piece) == net::BodyDecision::kStop;
      return !stopped;
    });
    return stopped ? net::ExchangeEnd::kStopped : net::ExchangeEnd::kComplete;
  }
  void abort_in_flight() noexcept override {}
  void close() override {}
  bool is_network() const noexcept override { return false; }

  std::vector<net::HttpRequest> requests;
};

inline AuthenticodeIdentity signed_by(std::string thumbprint, std::optional<std::string> subject = std::nullopt,
                                      std::optional<std::string> durable = std::nullopt) {
  return AuthenticodeIdentity{"Valid", std::move(thumbprint), std::move(subject), std::move(durable)};
}

// Identities by file name; unknown files are unavailable. Records each read.
class FakeIdentities {
 public:
  std::map<std::string, AuthenticodeIdentity> by_name;

  IdentityReader reader() {
    return [this](const std::filesystem::path& file) {
      std::lock_guard lock(mutex_);
      reads_.push_back(file);
      const auto found = by_name.find(file.filename().string());
      return found == by_name.end() ? AuthenticodeIdentity::unavailable() : found->second;
    };
  }
  std::vector<std::filesystem::path> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> reads_;
};

}  // namespace elvarin::update::testing

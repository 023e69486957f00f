// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/live_frame_source.h"
#include "audio/stop_signal.h"
#include "live/live_wake.h"
#include "net/websocket_connector.h"
#include "net/websocket_error.h"
#include "net_port/transport_error.h"

namespace elvarin::live {

// A clock that moves only when the test advances it, and wakes the live
// roles each time it does (they sleep on real time between deadlines).
class LiveFakeClock final : public WakingClock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::steady_clock::duration by) {
    std::vector<std::shared_ptr<const std::function<void()>>> wakes;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (const auto& registered : wakes_) {
        if (auto wake = registered.lock()) wakes.push_back(std::move(wake));
      }
    }
    for (const auto& wake : wakes) (*wake)();
  }
  std::shared_ptr<const void> notify_on_advance(std::function<void()> wake) const override {
    auto registered = std::make_shared<const std::function<void()>>(std::move(wake));
    std::lock_guard lock(mutex_);
    wakes_.push_back(registered);
    return registered;
  }

 private:
  mutable std::mutex mutex_;
  // Well away from the epoch, so code that subtracts never underflows.
  std::chrono::steady_clock::time_point now_{std::chrono::hours{1000}};
  mutable std::vector<std::weak_ptr<const std::function<void()>>> wakes_;
};

// An open socket scripted by the test: what the server sends is queued,
// what the client sends is recorded. A send can be held (a slow reader)
// until the socket is shut down or closed.
class FakeConnection final : public net::WebSocketConnection {
 public:
  struct Sent {
    bool text = false;
    std::string data;
  };

  void push_text(std::string text) { push(Item{false, {net::WebSocketMessageKind::kText, std::move(text)}, {}}); }
  void push_binary(std::string bytes) { push(Item{false, {net::WebSocketMessageKind::kBinary, std::move(bytes)}, {}}); }
  // The server's close frame (echoed by this side).
  void push_close(std::uint16_t code, std::string reason = {}) {
    push(Item{true, {}, net::WebSocketCloseFrame{code, std::move(reason)}});
  }
  // The next receive fails with `failure`, the connection is over and
  // `received` counts as the server's close frame. A held send stays held
  // until the socket is shut down or closed.
  void fail_receive(std::exception_ptr failure, std::optional<net::WebSocketCloseFrame> received = {}) {
    Item item;
    item.failure = std::move(failure);
    item.frame = received.value_or(net::WebSocketCloseFrame{});
    item.has_frame = received.has_value();
    push(std::move(item));
  }
  // Sends wait (a slow reader) until the socket is shut down or closed.
  void hold_sends() {
    std::lock_guard lock(mutex_);
    hold_sends_ = true;
  }
  bool wait_for_held_send(std::chrono::milliseconds timeout = std::chrono::seconds{5}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ > 0; });
  }

  const net::WebSocketHandshakeResponse& handshake_response() const noexcept override { return handshake_; }
  void send_binary(std::span<const std::uint8_t> payload) override {
    send(Sent{false, std::string(payload.begin(), payload.end())});
  }
  void send_text(std::string_view text) override { send(Sent{true, std::string(text)}); }

  net::WebSocketMessage receive() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return over_ || !incoming_.empty(); });
    if (over_) throw closed_locked();
    Item item = std::move(incoming_.front());
    incoming_.pop_front();
    if (item.failure) {
      if (item.has_frame) received_ = item.frame;
      over_ = true;
      changed_.notify_all();
      std::rethrow_exception(item.failure);
    }
    if (item.close) {
      received_ = item.frame;
      if (!sent_close_) sent_close_ = item.frame;
      over_ = true;
      changed_.notify_all();
      throw closed_locked();
    }
    return item.message;
  }
  std::optional<net::WebSocketMessage> receive_for(std::chrono::milliseconds) override { return receive(); }

  void close(std::uint16_t code, std::string_view reason) override {
    std::lock_guard lock(mutex_);
    ++closes_;
    closed_ = true;
    changed_.notify_all();
    if (over_) return;
    sent_close_ = net::WebSocketCloseFrame{code, std::string(reason)};
    over_ = true;
    closed_ = true;
    changed_.notify_all();
  }
  void set_close_timeout(std::chrono::milliseconds timeout) noexcept override {
    std::lock_guard lock(mutex_);
    close_timeouts_.push_back(timeout);
  }
  void shutdown() noexcept override {
    std::lock_guard lock(mutex_);
    over_ = true;
    shut_down_ = true;
    changed_.notify_all();
  }
  bool is_open() const noexcept override {
    std::lock_guard lock(mutex_);
    return !over_;
  }
  std::optional<net::WebSocketCloseFrame> close_received() const override {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::optional<net::WebSocketCloseFrame> close_sent() const override {
    std::lock_guard lock(mutex_);
    return sent_close_;
  }

  std::vector<Sent> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  // Waits (bounded) until `count` messages were sent.
  bool wait_for_sent(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{5}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return sent_.size() >= count; });
  }
  bool wait_until_over(std::chrono::milliseconds timeout = std::chrono::seconds{5}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return over_; });
  }
  bool shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
  }
  std::vector<std::chrono::milliseconds> close_timeouts() const {
    std::lock_guard lock(mutex_);
    return close_timeouts_;
  }

 private:
  struct Item {
    bool close = false;
    net::WebSocketMessage message;
    net::WebSocketCloseFrame frame;
    std::exception_ptr failure;
    bool has_frame = false;
  };

  void push(Item item) {
    std::lock_guard lock(mutex_);
    incoming_.push_back(std::move(item));
    changed_.notify_all();
  }
  void send(Sent message) {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return shut_down_ || closed_ || !hold_sends_; });
    --held_;
    if (over_) throw closed_locked();
    sent_.push_back(std::move(message));
    changed_.notify_all();
  }
  net::WebSocketClosedError closed_locked() const { return net::WebSocketClosedError(received_, sent_close_); }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> incoming_;
  std::vector<Sent> sent_;
  std::optional<net::WebSocketCloseFrame> received_;
  std::optional<net::WebSocketCloseFrame> sent_close_;
  std::vector<std::chrono::milliseconds> close_timeouts_;
  net::WebSocketHandshakeResponse handshake_{101, {}, {}};
  bool over_ = false;
  bool shut_down_ = false;
  bool hold_sends_ = false;
  bool closed_ = false;
  int held_ = 0;
  int closes_ = 0;
};

// Hands out scripted connections or failures in order and records every
// request. A stalled connect waits until its stop is requested (or the
// test releases it, then hands out the next connection).
class FakeConnector final : public net::WebSocketConnector {
 public:
  void then_connect(std::shared_ptr<FakeConnection> connection) {
    queue(Answer{std::move(connection), nullptr, false});
  }
  void then_fail(std::exception_ptr failure) { queue(Answer{nullptr, std::move(failure), false}); }
  void then_refuse(int status, net::HttpHeaders headers, std::string body) {
    then_fail(std::make_exception_ptr(
        net::WebSocketHandshakeError(net::WebSocketHandshakeResponse{status, std::move(headers), std::move(body)})));
  }
  // Holds the opening until released (then connects) or stopped.
  void then_stall(std::shared_ptr<FakeConnection> connection) { queue(Answer{std::move(connection), nullptr, true}); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

  std::shared_ptr<net::WebSocketConnection> connect(const net::WebSocketRequest& request,
                                                    std::stop_token stop) override {
    Answer answer;
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      changed_.notify_all();
      if (answers_.empty()) throw net::TransportError(net::TransportFailure::kConnect);
      answer = std::move(answers_.front());
      answers_.pop_front();
      if (answer.stall) {
        while (!released_ && !stop.stop_requested()) changed_.wait_for(lock, std::chrono::milliseconds(5));
        if (!released_) throw net::TransportError(net::TransportFailure::kAborted);
      }
    }
    if (answer.failure) std::rethrow_exception(answer.failure);
    return answer.connection;
  }

  std::vector<net::WebSocketRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds{5}) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
  }

 private:
  struct Answer {
    std::shared_ptr<FakeConnection> connection;
    std::exception_ptr failure;
    bool stall = false;
  };
  void queue(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Answer> answers_;
  std::vector<net::WebSocketRequest> requests_;
  bool released_ = false;
};

// Frames the test hands over one by one; the sequence ends on end(), or
// when the watched stop signal is set and every queued frame was taken.
class ScriptedFrames final : public audio::LiveFrameSource {
 public:
  explicit ScriptedFrames(std::shared_ptr<audio::StopSignal> stop = nullptr) : stop_(std::move(stop)) {}

  void push(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    frames_.emplace_back(bytes.begin(), bytes.end());
    changed_.notify_all();
  }
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::optional<audio::PcmBytes> next_frame() override {
    std::unique_lock lock(mutex_);
    while (frames_.empty() && !ended_) {
      if (stop_ != nullptr && stop_->is_set()) return std::nullopt;
      changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    if (frames_.empty()) return std::nullopt;
    audio::PcmBytes frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }

 private:
  std::shared_ptr<audio::StopSignal> stop_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<audio::PcmBytes> frames_;
  bool ended_ = false;
};

}  // namespace elvarin::live

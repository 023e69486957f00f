// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/websocket_session.h"

#include <algorithm>
#include <boost/beast/core/buffers_to_string.hpp>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/thread_role.h"

namespace elvarin::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;

// Runs an open connection for blocking callers. Each call takes mutex_, posts work to the I/O
// thread and waits on changed_ until a completion handler records the result. The end of the
// connection is kept twice: over_, under mutex_, turns callers away, while ended_, on the I/O
// thread, stops new stream operations. Writes and the close share one queue; reads pass through
// the one-message inbox_. cut() makes pending operations fail so that their handlers wake the
// waiters, and release() closes the socket.
WebSocketSession::WebSocketSession(std::shared_ptr<WebSocketTls> tls, std::chrono::milliseconds close_timeout)
    : tls_(std::move(tls)),
      work_(asio::make_work_guard(io_)),
      open_timer_(io_),
      closing_timer_(io_),
      resolver_(io_),
      socket_(io_),
      lowest_(&socket_),
      close_timeout_ms_(close_timeout.count()),
      thread_([this] {
        core::ThreadRole::set_current("elvarin-live-socket-io");
        // work_ keeps run() from returning while no operation is pending, as between construction
        // and open().
        io_.run();
      }) {}

WebSocketSession::~WebSocketSession() {
  work_.reset();
  // stop() makes run() return without running the handlers still queued, so the join does not wait
  // for network operations to finish.
  io_.stop();
  thread_.join();
}

WebSocketClosedError WebSocketSession::closed_error() const { return WebSocketClosedError(received_, sent_); }

// Stays true while a closing handshake is under way: over_ is set when the close completes, an
// operation fails or shutdown() is called.
bool WebSocketSession::is_open() const noexcept {
  std::lock_guard lock(mutex_);
  return !over_;
}

std::optional<WebSocketCloseFrame> WebSocketSession::close_received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::optional<WebSocketCloseFrame> WebSocketSession::close_sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// --- sending ---------------------------------------------------------------

void WebSocketSession::send_binary(std::span<const std::uint8_t> payload) {
  send(WriteJob::Kind::kBinary, asio::const_buffer(payload.data(), payload.size()));
}

void WebSocketSession::send_text(std::string_view text) {
  send(WriteJob::Kind::kText, asio::const_buffer(text.data(), text.size()));
}

// Each call waits on its own Pending, so several threads may send at once; their payloads go out
// whole, in the order posted.
void WebSocketSession::send(WriteJob::Kind kind, asio::const_buffer payload) {
  auto pending = std::make_shared<Pending>();
  std::unique_lock lock(mutex_);
  if (over_) throw closed_error();
  asio::post(io_, [this, kind, payload, pending] {
    writes_.push_back(WriteJob{kind, payload, {}, pending});
    pump_writes();
  });
  // The payload is the caller's: wait for the write to finish with it,
  // whatever happens, before returning.
  changed_.wait(lock, [&] { return pending->done; });
  if (pending->failed) throw closed_error();
}

void WebSocketSession::pump_writes() {
  // One operation at a time: starting one sets writing_ and ends the loop, and its handler calls
  // back in for the next job. Once ended_ is set the loop drains the queue instead, so no waiting
  // sender is left blocked.
  while (!writing_ && !writes_.empty()) {
    WriteJob job = std::move(writes_.front());
    writes_.pop_front();
    if (ended_) {
      // A close on a connection already over only has to let the socket go.
      if (job.kind == WriteJob::Kind::kClose) release();
      complete_write(job.pending, job.kind != WriteJob::Kind::kClose);
      continue;
    }
    writing_ = true;
    auto pending = job.pending;
    if (job.kind == WriteJob::Kind::kClose) {
      {
        // Recorded before the close starts, so note_failure() finds sent_ filled and keeps this
        // frame if a read fails meanwhile.
        std::lock_guard lock(mutex_);
        sent_ = WebSocketCloseFrame{job.reason.code, std::string(job.reason.reason.c_str())};
      }
      stream_->close(job.reason, [this, pending](error_code) {
        // The peer's close frame, if any, came through on_control.
        writing_ = false;
        // Whatever the close returned, the connection is finished. Sends queued behind it are
        // failed by the pump_writes() call below.
        ended_ = true;
        {
          std::lock_guard lock(mutex_);
          over_ = true;
        }
        release();
        complete_write(pending, false);
        pump_writes();
      });
    } else {
      stream_->write(job.kind == WriteJob::Kind::kText, job.payload, [this, pending](error_code error, std::size_t) {
        writing_ = false;
        // Comes before complete_write(), so the exception thrown by the woken send() carries the
        // close frames noted here.
        if (error) note_failure(error);
        complete_write(pending, static_cast<bool>(error));
        pump_writes();
      });
    }
  }
}

void WebSocketSession::complete_write(const std::shared_ptr<Pending>& pending, bool failed) {
  std::lock_guard lock(mutex_);
  pending->done = true;
  pending->failed = failed;
  changed_.notify_all();
}

// --- receiving -------------------------------------------------------------

WebSocketMessage WebSocketSession::receive() {
  std::unique_lock lock(mutex_);
  // A read may still be running, or its message waiting, from a receive_for() that timed out, so a
  // new one starts only when there is neither. over_ matters only then: a message already in
  // inbox_ is still delivered after the end.
  if (!inbox_ && !read_pending_) {
    if (over_) throw closed_error();
    read_pending_ = true;
    asio::post(io_, [this] { start_read(); });
  }
  // read_pending_ dropping with inbox_ empty means that the read failed or was never started.
  changed_.wait(lock, [&] { return inbox_ || !read_pending_; });
  if (!inbox_) throw closed_error();
  WebSocketMessage message = std::move(*inbox_);
  inbox_.reset();
  return message;
}

std::optional<WebSocketMessage> WebSocketSession::receive_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!inbox_ && !read_pending_) {
    if (over_) throw closed_error();
    read_pending_ = true;
    asio::post(io_, [this] { start_read(); });
  }
  // A time-out leaves the read running. With a 50 ms limit and a message after 80 ms, this call
  // returns nullopt and the next receive takes the message from inbox_.
  if (!changed_.wait_for(lock, timeout, [&] { return inbox_ || !read_pending_; })) return std::nullopt;
  if (!inbox_) throw closed_error();
  WebSocketMessage message = std::move(*inbox_);
  inbox_.reset();
  return message;
}

void WebSocketSession::start_read() {
  if (ended_) {
    std::lock_guard lock(mutex_);
    read_pending_ = false;
    changed_.notify_all();
    return;
  }
  stream_->read(read_buffer_, [this](error_code error, std::size_t) { on_read(error); });
}

void WebSocketSession::on_read(error_code error) {
  if (error) {
    // Takes mutex_ itself, so it must run before the lock below; std::mutex is not recursive.
    note_failure(error);
    std::lock_guard lock(mutex_);
    read_pending_ = false;
    changed_.notify_all();
    return;
  }
  WebSocketMessage message{stream_->got_text() ? WebSocketMessageKind::kText : WebSocketMessageKind::kBinary,
                           beast::buffers_to_string(read_buffer_.data())};
  // Beast appends to the buffer, so without this the next message would begin with the bytes of
  // this one.
  read_buffer_.consume(read_buffer_.size());
  std::lock_guard lock(mutex_);
  inbox_ = std::move(message);
  read_pending_ = false;
  changed_.notify_all();
}

void WebSocketSession::on_control(ws::frame_type kind, beast::string_view payload) {
  if (kind != ws::frame_type::close) return;
  {
    std::lock_guard lock(mutex_);
    received_ = WebSocketCloseFrame{stream_->reason().code, std::string(payload)};
  }
  // Beast answers the close and waits for the peer to drop TCP; bound that.
  arm_closing_timer(std::chrono::milliseconds{close_timeout_ms_.load()});
}

// Fills in whichever close frames are still unknown. A peer close with code 1001 gives sent_ 1001,
// and one without a code (0) gives 1000. The general protocol case, 1002, comes last because the
// size and payload errors belong to the same category. Errors of other categories, such as a
// reset, leave the frames alone.
void WebSocketSession::note_failure(error_code error) {
  std::lock_guard lock(mutex_);
  over_ = true;
  ended_ = true;
  if (error == ws::error::closed) {
    // Beast echoed the peer's close frame with its code.
    if (!received_)
      received_ = WebSocketCloseFrame{stream_->reason().code, std::string(stream_->reason().reason.c_str())};
    if (!sent_) sent_ = WebSocketCloseFrame{received_->code == 0 ? std::uint16_t{1000} : received_->code, {}};
  } else if (!sent_ && error == ws::error::message_too_big) {
    sent_ = WebSocketCloseFrame{1009, {}};
  } else if (!sent_ && error == ws::error::bad_frame_payload) {
    sent_ = WebSocketCloseFrame{1007, {}};
  } else if (!sent_ && error.category() == ws::make_error_code(ws::error::closed).category()) {
    sent_ = WebSocketCloseFrame{1002, {}};
  }
  changed_.notify_all();
}

// --- closing ---------------------------------------------------------------

void WebSocketSession::close(std::uint16_t code, std::string_view reason) {
  // A close frame carries at most 125 bytes: the code and 123 of reason.
  if (reason.size() > 123) throw core::ValueError("Invalid WebSocket close reason.");
  std::unique_lock lock(mutex_);
  if (close_job_) {
    changed_.wait(lock, [&] { return close_job_->done; });
    return;
  }
  // Never cleared: a second close() waits for the same job, or returns at once when it is done.
  close_job_ = std::make_shared<Pending>();
  if (over_) {
    close_job_->done = true;
    asio::post(io_, [this] { release(); });
    return;
  }
  ws::close_reason frame{static_cast<ws::close_code>(code), beast::string_view(reason.data(), reason.size())};
  asio::post(io_, [this, frame, pending = close_job_] {
    // Armed now, not when the close frame's turn comes: a write stuck
    // behind a peer that stopped reading must not hold the close up.
    arm_closing_timer(std::chrono::milliseconds{close_timeout_ms_.load()});
    writes_.push_back(WriteJob{WriteJob::Kind::kClose, {}, frame, pending});
    pump_writes();
  });
  // The timer bounds this wait. If a write is stuck, cut() makes it fail, its handler calls
  // pump_writes(), and that finds ended_ set and completes the close job.
  changed_.wait(lock, [&] { return close_job_->done; });
}

void WebSocketSession::set_close_timeout(std::chrono::milliseconds timeout) noexcept {
  close_timeout_ms_.store(std::max<std::int64_t>(timeout.count(), 0));
  asio::post(io_, [this, timeout] {
    if (!closing_armed_) return;
    const auto expiry = std::chrono::steady_clock::now() + timeout;
    // A running timer can only be shortened. With 3000 ms left, a new value of 1000 takes effect
    // now, while 4000 leaves the timer as it is.
    if (expiry < closing_timer_.expiry()) arm_closing_timer(timeout);
  });
}

void WebSocketSession::arm_closing_timer(std::chrono::milliseconds timeout) {
  closing_armed_ = true;
  // Setting a new expiry cancels the earlier wait; its handler gets an error and skips cut().
  closing_timer_.expires_after(timeout);
  closing_timer_.async_wait([this](error_code error) {
    if (!error) cut();
  });
}

// Does not wait for the I/O thread. over_ turns new calls away at once, while calls already
// blocked wake when cut() makes their operations fail.
void WebSocketSession::shutdown() noexcept {
  {
    std::lock_guard lock(mutex_);
    over_ = true;
  }
  asio::post(io_, [this] { cut(); });
}

// Leaves the socket open: shutting it down and cancelling is enough to end the pending operations.
// Errors are ignored because the socket may not be connected yet, for instance while the name is
// being resolved.
void WebSocketSession::cut() noexcept {
  aborted_ = true;
  ended_ = true;
  resolver_.cancel();
  error_code ignored;
  lowest_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  lowest_->cancel(ignored);
}

// Stops the closing timer, which has nothing left to cut. A repeated call does no harm, as errors
// from an already closed socket are ignored.
void WebSocketSession::release() noexcept {
  closing_timer_.cancel();
  closing_armed_ = false;
  error_code ignored;
  lowest_->shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  lowest_->close(ignored);
}

}  // namespace elvarin::net

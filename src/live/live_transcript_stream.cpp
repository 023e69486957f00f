// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_transcript_stream.h"

#include <mutex>
#include <string>

#include "api_errors/client_refusals.h"
#include "api_errors/typed_refusal.h"
#include "live/live_attempt.h"
#include "live/live_call.h"
#include "live/live_connection.h"
#include "live/live_request.h"
#include "net/ca_bundle.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

constexpr api::Seconds kShortestClientTimeout{0.001};

// The network connector, trusting only the CA set shipped with the
// program. Without that set live captions cannot start: the system's store
// is never a stand-in for it.
std::shared_ptr<net::WebSocketConnector> network_connector() {
  static std::mutex mutex;
  static std::shared_ptr<net::WebSocketConnector> shared;
  std::lock_guard lock(mutex);
  if (!shared) {
    const std::optional<std::filesystem::path> bundle = net::shipped_ca_bundle();
    if (!bundle) throw core::RuntimeError(std::string(kLiveDependencyMissing));
    try {
      net::BeastWebSocketConnectorOptions options;
      options.ca_bundle = *bundle;
      shared = std::make_shared<net::BeastWebSocketConnector>(std::move(options));
    } catch (...) {
      throw core::RuntimeError(std::string(kLiveDependencyMissing));
    }
  }
  return shared;
}

std::shared_ptr<const core::MonotonicClock> system_clock() {
  // The system clock lives for the whole program; nothing to release.
  return std::shared_ptr<const core::MonotonicClock>(&core::system_monotonic_clock(),
                                                     [](const core::MonotonicClock*) {});
}

const api::ElvarinAPIError* api_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const api::ElvarinAPIError& error) {
    return &error;
  } catch (...) {
    return nullptr;
  }
}

template <class T>
bool holds(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const T&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool sealed_code(const api::ElvarinAPIError& error) {
  return error.code() == "content_sealed" || error.code() == "sealing_incomplete";
}

std::exception_ptr as_live_refusal(const api::ElvarinAPIError& error, const std::exception_ptr& cause) {
  api::LiveStreamRefusal refusal = api::typed_refusal<api::LiveStreamRefusal>(error);
  refusal.set_cause(cause);
  return std::make_exception_ptr(refusal);
}

}  // namespace

struct LiveTranscriptStream::Impl {
  Impl(api::ElvarinClient& client, std::string meeting_id, std::shared_ptr<audio::LiveFrameSource> frames,
       LiveStreamOptions options)
      : client(client), meeting_id(std::move(meeting_id)), frames(std::move(frames)), options(std::move(options)) {
    if (!this->options.abort) this->options.abort = std::make_shared<audio::StopSignal>();
    if (!this->options.clock) this->options.clock = system_clock();
  }

  std::optional<api::LiveTranscriptEvent> next();
  void close() noexcept;

  void begin();
  void end_call() noexcept;
  // Ends quietly or raises, as the failure of a connection decides.
  void settle(std::exception_ptr failure, const std::optional<LiveStreamOutcome>& selected);
  [[noreturn]] void remember_and_raise(const std::exception_ptr& refusal);
  // False when the call was superseded while re-reading: end quietly.
  bool reread_content_mode();

  api::ElvarinClient& client;
  const std::string meeting_id;
  const std::shared_ptr<audio::LiveFrameSource> frames;
  LiveStreamOptions options;
  std::uint64_t boundary = 0;
  std::shared_ptr<LiveAttempt> attempt;
  api::LiveCaptionState::Recording recording;
  std::shared_ptr<LiveCall> call;
  std::unique_ptr<LiveConnection> connection;
  bool opened = false;
  bool done = false;
  std::optional<LiveFailureReport> report;
};

void LiveTranscriptStream::Impl::begin() {
  const std::shared_ptr<api::CredentialState>& coordinator = client.coordinator();
  boundary = options.credential_boundary ? *options.credential_boundary : client.credential_boundary();
  attempt =
      std::make_shared<LiveAttempt>(coordinator, options.stop, options.abort, options.recovery_deadline, options.clock);
  recording = api::LiveCaptionState::Recording{client.base_url(), meeting_id};
  coordinator->live_captions().require_recording(recording, boundary);
  std::shared_ptr<net::WebSocketConnector> connector = options.connector ? options.connector : network_connector();
  net::WebSocketRequest request;
  request.url = live_stream_url(client.base_url(), meeting_id, options.vocabulary, options.language);
  request.open_timeout = std::chrono::seconds{15};
  request.close_timeout = std::chrono::seconds{5};
  request.max_message_bytes = api::MAX_LIVE_EVENT_BYTES;
  call = std::make_shared<LiveCall>(attempt, std::make_shared<api::ElvarinClient>(client.clone_for_thread()),
                                    client.base_url(), boundary);
  connection = std::make_unique<LiveConnection>(call, client, std::move(connector), frames, std::move(request));
  opened = connection->open();
}

std::optional<api::LiveTranscriptEvent> LiveTranscriptStream::Impl::next() {
  if (done) return std::nullopt;
  std::exception_ptr failure;
  std::optional<LiveStreamOutcome> selected;
  try {
    if (!attempt) begin();
    if (opened) {
      if (std::optional<api::LiveTranscriptEvent> event = connection->next()) return event;
    }
    LiveConnectionEnd end = connection->finish();
    if (end.selected) {
      selected = end.outcomes[*end.selected];
      failure = selected->error;
      report = LiveFailureReport{std::move(end.outcomes), false};
    }
  } catch (...) {
    failure = std::current_exception();
    report = LiveFailureReport{{}, connection != nullptr && connection->refresh_failed()};
  }
  end_call();
  if (failure) {
    settle(failure, selected);
    // Settled quietly: the call ended without a failure to report.
    report.reset();
  }
  return std::nullopt;
}

void LiveTranscriptStream::Impl::end_call() noexcept {
  done = true;
  options.abort->set();
}

void LiveTranscriptStream::Impl::close() noexcept {
  if (done) return;
  end_call();
  if (connection) {
    try {
      connection->finish();
    } catch (...) {
      // Closing never throws; the stream is done either way.
    }
  }
}

void LiveTranscriptStream::Impl::remember_and_raise(const std::exception_ptr& refusal) {
  // A refusal of a session that has moved on never reaches the new one.
  if (const api::ElvarinAPIError* error = api_error(refusal)) {
    client.coordinator()->live_captions().remember_refusal(recording, boundary, *error);
  }
  std::rethrow_exception(refusal);
}

void LiveTranscriptStream::Impl::settle(std::exception_ptr failure, const std::optional<LiveStreamOutcome>& selected) {
  if (holds<LiveStreamCancelled>(failure)) return;
  if (const api::ElvarinAPIError* error = api_error(failure);
      error != nullptr && !holds<api::LiveStreamRefusal>(failure) && sealed_code(*error)) {
    failure = as_live_refusal(*error, failure);
  }
  if (is_live_refusal(failure)) remember_and_raise(failure);

  const LiveStreamOutcome outcome = selected ? *selected : LiveStreamOutcome{LiveStage::kHandshake, failure};
  if (outcome.close_code() == 4409) call->router().notify_sealing_refusal(boundary, std::nullopt);
  if (!holds<net::WebSocketClosedError>(failure) || outcome.terminal()) std::rethrow_exception(failure);
  if (attempt->stopped() || attempt->quitting()) return;

  {
    api::LiveStreamRefusal refusal("live_stream_closed", 409, std::string(kClosedAfterRestart));
    refusal.set_cause(failure);
    if (!client.coordinator()->live_captions().claim_restart(recording, boundary, refusal)) throw refusal;
  }

  bool current = false;
  try {
    current = reread_content_mode();
  } catch (...) {
    const std::exception_ptr reread = std::current_exception();
    std::exception_ptr refusal;
    if (const api::ElvarinAPIError* error = api_error(reread);
        error != nullptr && !holds<api::LiveStreamRefusal>(reread) && sealed_code(*error)) {
      refusal = as_live_refusal(*error, reread);
    } else if (is_live_refusal(reread)) {
      refusal = reread;
    }
    if (refusal) remember_and_raise(refusal);
    report = LiveFailureReport{report ? report->outcomes : std::vector<LiveStreamOutcome>{}, true};
    client.coordinator()->live_captions().remember_refusal(
        recording, boundary, api::LiveStreamRefusal("live_mode_refresh_failed", 409, std::string(kModeNotRechecked)));
    std::rethrow_exception(reread);
  }
  if (!current) return;
  api::LiveStreamRestartRequired restart{std::string(kRestartRequired)};
  restart.set_cause(failure);
  throw restart;
}

bool LiveTranscriptStream::Impl::reread_content_mode() {
  api::Seconds timeout = client.timeout();
  if (const auto left = attempt->time_left()) timeout = std::chrono::duration_cast<api::Seconds>(*left);
  api::ElvarinClient reader = client.clone_for_thread(std::max(timeout, kShortestClientTimeout));
  api::RequestOptions request;
  request.credential_boundary = boundary;
  const core::json::Value record = api::ElvarinClient::json(reader.request("GET", "/v1/me/content-mode", request));
  const auto mode = record.is_object() ? record.find("content_mode") : record.end();
  const bool known = record.is_object() && mode != record.end() && mode->is_string() &&
                     (*mode == "sealed" || *mode == "sealing" || *mode == "plaintext");
  if (!known) throw core::ValueError(std::string(kInvalidContentMode));
  client.require_credential_boundary(boundary);
  if (attempt->superseded()) return false;
  if (const api::ContentModeObserver observer = client.content_mode_observer()) observer(record);
  client.require_credential_boundary(boundary);
  return !attempt->superseded();
}

LiveTranscriptStream::LiveTranscriptStream(api::ElvarinClient& client, std::string meeting_id,
                                           std::shared_ptr<audio::LiveFrameSource> frames, LiveStreamOptions options)
    : impl_(std::make_unique<Impl>(client, std::move(meeting_id), std::move(frames), std::move(options))) {}

LiveTranscriptStream::~LiveTranscriptStream() { close(); }
LiveTranscriptStream::LiveTranscriptStream(LiveTranscriptStream&&) noexcept = default;
LiveTranscriptStream& LiveTranscriptStream::operator=(LiveTranscriptStream&& other) noexcept {
  if (this != &other) {
    close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

std::optional<api::LiveTranscriptEvent> LiveTranscriptStream::next() {
  if (!impl_) return std::nullopt;
  return impl_->next();
}

void LiveTranscriptStream::close() noexcept {
  if (impl_) impl_->close();
}

const std::optional<LiveFailureReport>& LiveTranscriptStream::failure_report() const noexcept {
  static const std::optional<LiveFailureReport> none;
  return impl_ ? impl_->report : none;
}

LiveTranscriptStream stream_live_transcript(api::ElvarinClient& client, std::string meeting_id,
                                            std::shared_ptr<audio::LiveFrameSource> frames, LiveStreamOptions options) {
  return LiveTranscriptStream(client, std::move(meeting_id), std::move(frames), std::move(options));
}

void close_live_transcription(const std::shared_ptr<api::CredentialState>& coordinator,
                              std::optional<std::chrono::steady_clock::time_point> deadline) {
  coordinator->set_live_quit(deadline);
  const std::vector<std::shared_ptr<api::LiveCaptionSocket>> sockets = coordinator->live_captions().sockets();
  const auto left =
      deadline ? std::max(*deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())
               : std::chrono::steady_clock::duration(std::chrono::seconds{1});
  for (const auto& socket : sockets) socket->close_within(left);
}

}  // namespace elvarin::live

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/recording/live_caption_worker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <utility>

#include "api/client/elvarin_client.h"
#include "api/routes/content_client.h"
#include "api/session/credential_state.h"
#include "api/wire/content/live_transcript_reducer.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "audio/live_audio_frames.h"
#include "audio/ring_buffer.h"
#include "core/diagnostics/failure_types.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/diagnostics/vocabulary.h"
#include "core/error.h"
#include "live/live_transcript_stream.h"
#include "storage/cleanup_queue.h"
#include "storage/vocabulary_cache.h"

namespace elvarin::ui {
namespace {

using core::diagnostics::LogField;
using window_logic::LiveDuration;

// The grace of an intent recorded here: a missing one becomes due later
// than any recording could still be running.
constexpr double kIntentGraceSeconds = 3 * 3600.0;

std::shared_ptr<const core::MonotonicClock> steady_clock_or(std::shared_ptr<const core::MonotonicClock> clock) {
  if (clock) return clock;
  // The system clock lives for the whole program: nothing to own.
  return std::shared_ptr<const core::MonotonicClock>(std::shared_ptr<void>(), &core::system_monotonic_clock());
}

double uniform_jitter(double low, double high) {
  thread_local std::mt19937 random{std::random_device{}()};
  return std::uniform_real_distribution<double>(low, high)(random);
}

// A failure of one connection that the stream did not raise itself.
class LiveConnectionFailure final : public api::ConnectionError {
 public:
  using api::ConnectionError::ConnectionError;
};

template <class E>
bool holds(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<std::string_view> refusal_reason(const std::exception_ptr& error) {
  if (holds<api::UpgradeRequiredError>(error)) return "upgrade_required";
  try {
    std::rethrow_exception(error);
  } catch (const api::ContentSealedError&) {
    return "content_sealed";
  } catch (const api::ElvarinAPIError& refusal) {
    if (refusal.code() == "content_sealed") return "content_sealed";
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<int> errno_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::OSError& failure) {
    if (failure.errno_value() != 0) return failure.errno_value();
  } catch (...) {
  }
  return std::nullopt;
}

template <class T>
core::diagnostics::LogValue or_null(const std::optional<T>& value) {
  if (value) return core::diagnostics::LogValue(*value);
  return nullptr;
}

}  // namespace

// The frames of one connection: cut from the capture buffers from the
// recording's length when the sender first pulls (0 for the first
// connection), counted as they go. The sender thread pulls; the worker
// reads the counters once the stream has closed.
struct LiveTranscriptWorker::Connection final : audio::LiveFrameSource {
  // Copies of the shared buffers and signals: a sender thread that
  // outlives its bound never reaches the worker.
  Connection(const LiveWorkerSetup& setup, std::shared_ptr<audio::StopSignal> abort, bool first)
      : mic(setup.mic), loopback(setup.loopback), stop(setup.stop), abort(std::move(abort)), first(first) {}

  std::int64_t cursor() const { return std::max(mic ? mic->length() : 0, loopback ? loopback->length() : 0); }

  std::optional<audio::PcmBytes> next_frame() override {
    if (!frames) {
      const std::int64_t start = first ? 0 : cursor();
      first_sample.store(start);
      frames = std::make_unique<audio::LiveAudioFrames>(mic, loopback, stop, abort, start);
    }
    std::optional<audio::PcmBytes> frame = frames->next_frame();
    if (frame) {
      frames_sent.fetch_add(1);
      samples_sent.fetch_add(static_cast<std::int64_t>(frame->size() / 2));
    }
    return frame;
  }

  // Where this connection's audio begins; the cursor now when the sender
  // has not pulled yet.
  std::int64_t start_sample() const {
    const std::int64_t start = first_sample.load();
    return start >= 0 ? start : (first ? 0 : cursor());
  }

  const std::shared_ptr<const audio::SampleBuffer> mic;
  const std::shared_ptr<const audio::SampleBuffer> loopback;
  const std::shared_ptr<audio::StopSignal> stop;
  const std::shared_ptr<audio::StopSignal> abort;
  const bool first;
  std::unique_ptr<audio::LiveAudioFrames> frames;
  std::atomic<std::int64_t> first_sample{-1};
  std::atomic<std::int64_t> frames_sent{0};
  std::atomic<std::int64_t> samples_sent{0};
};

LiveTranscriptWorker::LiveTranscriptWorker(LiveWorkerSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)) {
  qRegisterMetaType<LiveSegments>();
  setup_.clock = steady_clock_or(std::move(setup_.clock));
  if (!setup_.jitter) setup_.jitter = uniform_jitter;
  if (!setup_.wait) {
    setup_.wait = [](audio::StopSignal& stop, LiveDuration delay) {
      return stop.wait_for(audio::Seconds(delay.count()));
    };
  }
  if (!setup_.log) {
    setup_.log = [](std::string_view event, std::span<const LogField> fields) {
      core::diagnostics::log_event(event, fields);
    };
  }
  if (!setup_.stop) setup_.stop = std::make_shared<audio::StopSignal>();
  // A capture without one of the streams frames the other alone.
  if (!setup_.mic) setup_.mic = std::make_shared<audio::RingBuffer>(static_cast<int>(kLiveSampleRate));
  if (!setup_.loopback) setup_.loopback = std::make_shared<audio::RingBuffer>(static_cast<int>(kLiveSampleRate));
  if (setup_.client) boundary_ = setup_.client->credential_boundary();
}

LiveTranscriptWorker::~LiveTranscriptWorker() = default;

void LiveTranscriptWorker::log(std::string_view event, std::initializer_list<LogField> fields) const {
  setup_.log(event, std::span<const LogField>(fields.begin(), fields.size()));
}

std::int64_t LiveTranscriptWorker::cursor() const {
  const std::int64_t mic = setup_.mic ? setup_.mic->length() : 0;
  const std::int64_t loopback = setup_.loopback ? setup_.loopback->length() : 0;
  return std::max(mic, loopback);
}

double LiveTranscriptWorker::recording_seconds() const {
  return static_cast<double>(cursor()) / static_cast<double>(kLiveSampleRate);
}

bool LiveTranscriptWorker::cancelled() const {
  if (setup_.stop->is_set()) return true;
  return setup_.client && setup_.client->coordinator() && setup_.client->coordinator()->live_quit();
}

void LiveTranscriptWorker::require_session() const {
  if (!setup_.client) throw api::UnauthorizedError("unauthorized", 401);
  if (boundary_) setup_.client->require_credential_boundary(*boundary_);
  setup_.client->raise_if_upgrade_required();
  const auto& store = setup_.client->token_store();
  if (!store || !store->load()) throw api::UnauthorizedError("unauthorized", 401);
}

void LiveTranscriptWorker::set_state(std::string_view state_token) {
  log("live.state", {{"state", state_token}, {"attempt", attempt_}, {"recording_seconds", recording_seconds()}});
  Q_EMIT state(QString::fromUtf8(state_token.data(), static_cast<qsizetype>(state_token.size())));
}

void LiveTranscriptWorker::failed(const std::exception_ptr& error, bool terminal,
                                  const std::optional<live::LiveFailureReport>& report) {
  std::vector<live::LiveStreamOutcome> outcomes;
  if (report && !report->outcomes.empty()) {
    outcomes = report->outcomes;
  } else {
    live::LiveStreamOutcome only;
    only.stage = live::LiveStage::kHandshake;
    only.error = error;
    outcomes.push_back(std::move(only));
  }
  for (const live::LiveStreamOutcome& outcome : outcomes) {
    const std::string_view error_class =
        core::diagnostics::failure_type_token(outcome.error, core::diagnostics::kErrorClasses);
    const std::optional<int> status = outcome.http_status();
    if (status && (*status == 401 || *status == 403)) {
      log("live.failed", {{"error_class", error_class}, {"http_status", *status}});
      continue;
    }
    const std::optional<std::uint16_t> close_code = outcome.close_code();
    log("live.failed", {{"stage", live::to_token(outcome.stage)},
                        {"error_class", error_class},
                        {"errno", or_null(errno_of(outcome.error))},
                        {"winerror", nullptr},
                        {"close_code", or_null(close_code)},
                        {"http_status", or_null(status)},
                        {"attempt", attempt_},
                        {"terminal", terminal}});
    if (close_code) {
      log("live.socket_closed",
          {{"close_code", *close_code}, {"attempt", attempt_}, {"recording_seconds", recording_seconds()}});
    }
  }
}

void LiveTranscriptWorker::unavailable(bool refresh_failed, std::optional<std::string_view> close_reason) {
  if (refresh_failed) return set_state("unavailable");
  if (close_reason == "content_sealed") return set_state("sealed");
  if (close_reason == "upgrade_required") return set_state("upgrade_required");
  std::string_view final_state = "unavailable";
  try {
    const auto& store = setup_.client ? setup_.client->token_store() : nullptr;
    if (!store || !store->load()) {
      final_state = "session_lost";
    } else if (boundary_) {
      setup_.client->require_credential_boundary(*boundary_);
    }
  } catch (const api::UnauthorizedError&) {
    final_state = "session_lost";
  } catch (...) {
    final_state = "unavailable";
  }
  set_state(final_state);
}

void LiveTranscriptWorker::run() {
  if (!cancelled()) {
    try {
      require_session();
      std::vector<std::string> vocabulary;
      try {
        vocabulary = storage::VocabularyStore(setup_.data_dir).list();
      } catch (...) {
        vocabulary.clear();
      }
      set_state("connecting");
      if (!setup_.cache_owner_id || setup_.cache_owner_id->empty()) {
        throw core::RuntimeError(std::string(kLiveBoundaryUnverified));
      }
      storage::AbandonedMeetingQueue(setup_.data_dir)
          .enqueue(setup_.meeting_id, *setup_.cache_owner_id, setup_.server_url, std::nullopt, kIntentGraceSeconds);
      api::NewMeeting meeting;
      meeting.id = setup_.meeting_id;
      meeting.started_at = setup_.started_at;
      meeting.source = setup_.source;
      meeting.participant_notification_confirmed = setup_.participant_notification_confirmed;
      meeting.capture_started = true;
      api::content_routes(*setup_.client).create_meeting(meeting, boundary_);
      stream(vocabulary);
    } catch (const std::exception&) {
      const std::exception_ptr error = std::current_exception();
      failed(error, /*terminal=*/true, std::nullopt);
      unavailable(false, refusal_reason(error));
    } catch (...) {
      failed(std::current_exception(), /*terminal=*/true, std::nullopt);
      if (setup_.client) setup_.client->close();
      Q_EMIT finished();
      throw;
    }
  }
  try {
    if (setup_.client) setup_.client->close();
  } catch (...) {
  }
  Q_EMIT finished();
}

void LiveTranscriptWorker::stream(const std::vector<std::string>& vocabulary) {
  api::LiveTranscriptReducer reducer;
  window_logic::LiveRecoveryLimits limits;
  std::int64_t generation = 0;
  const core::MonotonicClock& clock = *setup_.clock;

  while (!cancelled()) {
    require_session();
    if (limits.refuse_connection(clock.now())) {
      failed(std::make_exception_ptr(core::RuntimeError(std::string(window_logic::kLiveRecoveryLimitReached))),
             /*terminal=*/true, std::nullopt);
      unavailable(false, std::nullopt);
      return;
    }
    limits.record_connection(clock.now());
    attempt_ = limits.attempt();
    auto abort = std::make_shared<audio::StopSignal>();
    auto connection = std::make_shared<Connection>(setup_, abort, generation == 0);

    live::LiveStreamOptions options;
    options.vocabulary = vocabulary;
    options.language = setup_.language;
    options.stop = setup_.stop;
    options.abort = abort;
    options.credential_boundary = boundary_;
    options.clock = setup_.clock;
    options.connector = setup_.connector;
    options.recovery_deadline = limits.episode_deadline();

    std::exception_ptr failure;
    std::exception_ptr session_gone;  // our own check; leaves through run()
    std::optional<live::LiveFailureReport> report;
    bool delivered = false;
    {
      live::LiveTranscriptStream call =
          live::stream_live_transcript(*setup_.client, setup_.meeting_id, connection, std::move(options));
      try {
        while (std::optional<api::LiveTranscriptEvent> event = call.next()) {
          try {
            require_session();
          } catch (...) {
            session_gone = std::current_exception();
            break;
          }
          if (limits.episode_running() && limits.episode_elapsed(clock.now())) {
            throw core::TimeoutError(std::string(window_logic::kLiveRecoveryWindowElapsed));
          }
          const double shift =
              generation == 0 ? 0.0
                              : static_cast<double>(connection->start_sample()) / static_cast<double>(kLiveSampleRate);
          if (!delivered) {
            delivered = true;
            limits.end_episode();
            attempt_ = 0;
            set_state("live");
            if (generation > 0) {
              api::LiveTranscriptEvent gap;
              gap.type = "final";
              gap.turn_id = "gap:" + std::to_string(generation);
              gap.segments.emplace_back(std::string(kLiveGapSpeaker), shift, shift, kLiveGapText);
              reducer.apply(gap);
            }
          }
          api::LiveTranscriptEvent shifted = *event;
          shifted.turn_id = std::to_string(generation) + ":" + event->turn_id;
          for (core::Segment& segment : shifted.segments) {
            segment.start += shift;
            segment.end += shift;
          }
          reducer.apply(shifted);
          Q_EMIT activity(QString::fromStdString(event->type), QString::fromStdString(event->turn_id));
          Q_EMIT turns(reducer.segments());
        }
        abort->set();
        call.close();
        if (!session_gone) {
          log("live.socket_closed",
              {{"close_code", nullptr}, {"attempt", attempt_}, {"recording_seconds", recording_seconds()}});
          if (!cancelled()) failure = std::make_exception_ptr(LiveConnectionFailure(std::string(kLiveStreamCompleted)));
        }
      } catch (...) {
        failure = std::current_exception();
        abort->set();
        call.close();
        report = call.failure_report();
      }
    }
    log("live.frames",
        {{"attempt", attempt_}, {"frames_sent", connection->frames_sent.load()}, {"cursor_samples", cursor()}});
    if (session_gone) std::rethrow_exception(session_gone);
    if (cancelled() || !failure) return;

    // The episode begins at the first failure after a connection that
    // delivered events, or at the recording's first failure.
    limits.begin_episode(clock.now());
    live::LiveStreamOutcome outcome;
    outcome.stage = live::LiveStage::kReceive;
    outcome.error = failure;
    if (report) {
      if (const std::optional<std::size_t> chosen = live::select_live_outcome(report->outcomes)) {
        outcome = report->outcomes[*chosen];
      }
    }
    const bool refresh_failed = report && report->refresh_failed;
    // A refusal the stream raised (a remembered one, or the second close
    // after its one restart) ends captions whatever outcome led to it.
    const bool terminal =
        outcome.terminal() || refresh_failed || live::is_live_refusal(failure) || limits.exhausted(clock.now());
    failed(failure, terminal, report);
    if (terminal) {
      unavailable(refresh_failed, outcome.close_reason());
      return;
    }

    limits.next_attempt();
    attempt_ = limits.attempt();
    const std::optional<LiveDuration> retry_after = outcome.retry_after();
    const LiveDuration delay = window_logic::live_backoff_delay(attempt_, setup_.jitter(0.75, 1.25), retry_after,
                                                                limits.episode_left(clock.now()));
    set_state("reconnecting");
    log("live.retry", {{"attempt", attempt_},
                       {"delay_ms", static_cast<std::int64_t>(std::floor(delay.count() * 1000.0))},
                       {"cursor_samples", cursor()}});
    if (setup_.wait(*setup_.stop, delay) || cancelled()) return;
    require_session();
    ++generation;
  }
}

}  // namespace elvarin::ui

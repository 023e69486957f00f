// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_buffer.h"
#include "audio/stop_signal.h"
#include "core/clock.h"
#include "core/diagnostics/log_value.h"
#include "core/transcript.h"
#include "live/live_outcome.h"
#include "window_logic/live_recovery.h"

namespace elvarin::api {
class ElvarinClient;
}
namespace elvarin::net {
class WebSocketConnector;
}

namespace elvarin::ui {

using LiveSegments = std::vector<core::Segment>;
using LiveLogSink = std::function<void(std::string_view event, std::span<const core::diagnostics::LogField> fields)>;

inline constexpr std::int64_t kLiveSampleRate = 16000;
inline constexpr std::string_view kLiveGapSpeaker = "Live captions";
inline constexpr std::string_view kLiveGapText = "Live captions interrupted; some speech may be missing here.";
inline constexpr std::string_view kLiveStreamCompleted = "Live stream completed while recording.";
inline constexpr std::string_view kLiveBoundaryUnverified = "The local account boundary is not verified.";

// Everything one worker is built from; copies, so the worker never reads
// the window's record.
struct LiveWorkerSetup {
  std::shared_ptr<api::ElvarinClient> client;  // the worker's own clone; closed when the worker ends
  std::shared_ptr<const audio::SampleBuffer> mic;
  std::shared_ptr<const audio::SampleBuffer> loopback;
  std::string data_dir;
  std::string server_url;
  std::optional<std::string> cache_owner_id;
  std::optional<std::string> language;
  std::string meeting_id;
  std::string started_at;  // ISO-8601
  std::string source;      // the meeting's source tag
  std::shared_ptr<audio::StopSignal> stop;
  bool participant_notification_confirmed = false;
  // Null: the steady clock. The stream sleeps on real time, so a clock that
  // moves other than with it must be a live::WakingClock.
  std::shared_ptr<const core::MonotonicClock> clock;
  // A uniform draw in [low, high]; null: a random source.
  std::function<double(double low, double high)> jitter;
  // Waits out a back-off; answers whether the stop came. Null: waits on the stop.
  std::function<bool(audio::StopSignal& stop, window_logic::LiveDuration delay)> wait;
  std::shared_ptr<net::WebSocketConnector> connector;  // null: the network connector
  LiveLogSink log;                                     // null: the runtime log
};

// Streams a recording's audio to the live-caption socket and turns the
// caption events into a provisional transcript: records the cleanup
// intent and creates the server meeting first, then connects within a
// rolling budget of 12 connections per 60 s and recovery episodes of at
// most 120 s and four reconnections, with jittered exponential back-off.
// Each reconnection is a new generation: its turn ids are prefixed with
// its number and its start is marked by a gap marker. Every failure ends
// in one of the final states; nothing here touches capture or the journal.
//
// Thread: built on the GUI thread, run() on the worker's own QThread;
// results leave by queued signals only. Logs carry no text, id or audio.
class LiveTranscriptWorker : public QObject {
  Q_OBJECT

 public:
  explicit LiveTranscriptWorker(LiveWorkerSetup setup, QObject* parent = nullptr);
  ~LiveTranscriptWorker() override;

  // The thread's body; emits finished() exactly once, last.
  void run();

 Q_SIGNALS:
  // The whole provisional transcript so far, after each caption event.
  void turns(const elvarin::ui::LiveSegments& segments);
  // One caption event: its type and the server's turn id.
  void activity(const QString& kind, const QString& turn_id);
  // "connecting", "live", "reconnecting", "unavailable", "session_lost",
  // "sealed" or "upgrade_required".
  void state(const QString& state);
  void finished();

 private:
  struct Connection;

  std::int64_t cursor() const;
  bool cancelled() const;
  void require_session() const;
  void set_state(std::string_view state);
  void failed(const std::exception_ptr& error, bool terminal, const std::optional<live::LiveFailureReport>& report);
  void unavailable(bool refresh_failed, std::optional<std::string_view> close_reason);
  void stream(const std::vector<std::string>& vocabulary);
  void log(std::string_view event, std::initializer_list<core::diagnostics::LogField> fields) const;
  double recording_seconds() const;

  LiveWorkerSetup setup_;
  int attempt_ = 0;
  std::optional<std::uint64_t> boundary_;
};

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::LiveSegments)

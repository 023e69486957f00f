// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "api/routes/content_client.h"
#include "audio/capture/journal_ports.h"
#include "audio/capture/null_capturer.h"
#include "core/uuid7.h"
#include "storage/cleanup_queue.h"
#include "storage/encrypted_meeting_store.h"
#include "support/fake_backend/meeting_poll_script.h"
#include "transcription/transcription_test_support.h"
#include "ui/window/processing/pipeline_worker.h"
#include "ui/window/processing/processing_host.h"

namespace elvarin::ui {

// The window's account-data lock over a configuration the test may switch.
class TestAccountLock final : public pipeline::AccountDataLock {
 public:
  void lock() override { mutex.lock(); }
  void unlock() override { mutex.unlock(); }
  core::AppConfig configuration() const override { return config; }

  core::AppConfig config;
  std::recursive_mutex mutex;
};

// A window that answers every processing hook closed (no binding, nothing
// current, nothing recording, no session, nothing to refresh); a test's
// fake overrides what it plays.
class TestProcessingHost : public ProcessingHost {
 public:
  std::optional<window_logic::AccountBinding> snapshot_account_binding() override { return std::nullopt; }
  bool worker_binding_is_current(std::string_view, std::string_view) override { return false; }
  std::recursive_mutex* account_data_lock() override { return nullptr; }
  pipeline::AccountDataLock* pipeline_account_lock() override { return nullptr; }
  bool content_blocked() override { return true; }
  std::optional<std::string> current_meeting_id() override { return std::nullopt; }
  std::optional<std::string> started_at() override { return std::nullopt; }
  bool recording() override { return false; }
  bool participant_notification_confirmed() override { return false; }
  std::shared_ptr<audio::CaptureJournal> active_recording_journal() override { return nullptr; }
  void drop_active_recording_journal() override {}
  void set_capture_stop_outcome(std::optional<std::string>) override {}
  void set_status(const QString&) override {}
  core::AppConfig configuration() override { return {}; }
  std::shared_ptr<storage::MeetingStore> store() override { return nullptr; }
  std::shared_ptr<api::ElvarinClient> pipeline_client() override { return nullptr; }
  sync::ContentReadsOptions content_reads() override { return {}; }
  RecordPage* record_page() override { return nullptr; }
  void refresh_meeting_status() override {}
  void set_active_meeting_ids(const std::set<std::string>&) override {}
  std::optional<std::string> shown_meeting_id() override { return std::nullopt; }
  void forget_current_meeting() override {}
  void open_meeting(const core::Meeting&) override {}
  void show_record_page() override {}
  void show_toast(const std::string&, int) override {}
  void sync_auth_state() override {}
  void refresh_access_gate() override {}
  void hide_billing_limit_card() override {}
  void clear_live_content() override {}
  bool live_pass_for_other_meeting(const std::string&) override { return false; }
  void render_live_transcript_dialog() override {}
  void close_live_transcript_dialog() override {}
  RecoveryLedger* recovery_ledger() override { return nullptr; }
  void refresh_recovery_entries() override {}
  void offer_recovery(const std::string&, std::string_view) override {}
  void log_recovery_action(std::string_view, std::string_view, std::string_view, const std::string&,
                           const std::string&) override {}
  bool retry_recording(const std::string&) override { return false; }
  bool discard_recording(const std::string&) override { return false; }
  void reconcile_error_card_actions() override {}
};

// One stopped recording: its sealed journal and the audio taken from it.
struct StoppedRecording {
  std::shared_ptr<audio::RecordingJournalSession> journal;
  std::shared_ptr<audio::CaptureJournal> port;  // the journal as the capturer saw it
  std::optional<audio::CapturedAudio> captured;
};

// The fake backend's meeting, upload, transcription and notes routes with
// a signed-in client, and the real journal, store and clean-up queue in a
// temporary folder.
class ProcessingFixture : public transcription::TranscriptionFixture {
 protected:
  static constexpr const char* kStartedAt = "2026-03-05T14:07:00Z";
  static constexpr std::size_t kFourSeconds = 4 * 16000;

  void SetUp() override {
    TranscriptionFixture::SetUp();
    store = std::make_shared<storage::EncryptedMeetingStore>(store_vault, temp.path() / "store");
    lock.config.server_url = backend.base_url();
    lock.config.cache_owner_id = std::string(test_support::fake_backend::AccountStore::kSeededId);
    lock.config.data_dir = (temp.path() / "data").string();
    lock.config.language = "en";
    backend.state().content().set_transcript_result(transcript_answer());
  }

  static core::json::Value transcript_answer() {
    const auto segment = [](const char* speaker, double start, const char* text) {
      return core::json::Value{{"start", start}, {"end", start + 2.0}, {"text", text}, {"speaker", speaker}};
    };
    return core::json::Value{{"segments", core::json::Value::array({segment("You", 0.0, "Shall we start?"),
                                                                    segment("Remote", 2.5, "Yes, go ahead.")})},
                             {"language", "en"},
                             {"duration", 4.0},
                             {"speaker_count", 2},
                             {"status", "final"},
                             {"provider", "fake"},
                             {"pass", "batch"}};
  }

  StoppedRecording record(const std::string& meeting_id, std::size_t mic_samples = kFourSeconds,
                          std::size_t loopback_samples = kFourSeconds) {
    StoppedRecording out;
    out.journal = manager->create_session(
        audio::NewRecording{core::uuid7(), meeting_id, std::string(test_support::fake_backend::AccountStore::kSeededId),
                            backend.base_url(), kStartedAt, "null", true, 7200.0});
    const auto tone = [](std::size_t samples, double step) {
      std::vector<float> out(samples);
      for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<float>(0.4 * std::sin(step * double(i)));
      return out;
    };
    const auto mic = tone(mic_samples, 0.05);
    const auto loopback = tone(loopback_samples, 0.09);
    // Blocks as a device delivers them, each once the writers have room.
    constexpr std::size_t kBlock = 1600;
    const auto room = [&] {
      return *out.journal->mic()->remaining_queue_samples() >= std::int64_t{kBlock} &&
             *out.journal->loopback()->remaining_queue_samples() >= std::int64_t{kBlock};
    };
    for (std::size_t at = 0; at < std::max(mic.size(), loopback.size()); at += kBlock) {
      for (int spin = 0; spin < 10'000'000 && !room(); ++spin) std::this_thread::yield();
      if (at < mic.size()) out.journal->mic()->append(std::span(mic).subspan(at, std::min(kBlock, mic.size() - at)));
      if (at < loopback.size()) {
        out.journal->loopback()->append(std::span(loopback).subspan(at, std::min(kBlock, loopback.size() - at)));
      }
    }
    out.journal->seal();
    audio::NullCapturer capturer;
    capturer.replace_buffers(out.journal->mic(), out.journal->loopback());
    out.port = std::make_shared<audio::SessionCaptureJournal>(out.journal);
    out.captured = audio::CapturedAudio::take_from(capturer, out.port);
    return out;
  }

  std::shared_ptr<api::ElvarinClient> shared_client() { return std::make_shared<api::ElvarinClient>(client()); }
  // The same session under another field authority.
  std::shared_ptr<api::ElvarinClient> client_under(sealing::FieldAuthority authority) {
    const auto tokens = backend.accounts().seeded().tokens;
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    options.authority = [authority](std::uint64_t boundary) {
      return sealing::AuthoritySnapshot{std::string(test_support::fake_backend::AccountStore::kSeededId), authority,
                                        boundary};
    };
    return std::make_shared<api::ElvarinClient>(std::move(options));
  }

  PipelineWorkerSeams seams() {
    PipelineWorkerSeams built;
    built.transcriber.sleep = &poll_sleeper;
    built.transcriber.monotonic = &clock;
    built.transcriber.poll_timeout = transcription::Seconds(30.0);
    built.notes.sleep = &poll_sleeper;
    built.notes.monotonic = &clock;
    built.notes.poll_timeout = notes::Seconds(30.0);
    built.transcript_reader = [](api::ElvarinClient& api, const std::string&) {
      return transcription::plaintext_transcript_reader(api);
    };
    built.notes_reader = [](api::ElvarinClient& api, const std::string&) { return notes::plaintext_notes_reader(api); };
    built.cleanup_pass = [this](api::ElvarinClient&, storage::AbandonedMeetingQueue&, const std::string&,
                                const std::string&) { ++cleanup_passes; };
    return built;
  }

  PipelineWorkerArgs args(StoppedRecording& recording, const std::string& meeting_id,
                          std::shared_ptr<api::ElvarinClient> api) {
    return PipelineWorkerArgs{*recording.captured, lock.config, store, kStartedAt,
                              std::move(api),      meeting_id,  true,  &lock};
  }

  std::vector<storage::AbandonedMeeting> intents() {
    return storage::AbandonedMeetingQueue(temp.path() / "data").entries();
  }

  bool journal_on_disk(const StoppedRecording& recording) {
    return std::filesystem::exists(manager->root() / recording.journal->recording_id());
  }

  security::InMemoryVault store_vault;
  std::shared_ptr<storage::EncryptedMeetingStore> store;
  TestAccountLock lock;
  int cleanup_passes = 0;
};

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's side of the meeting edits: the bridge the controller asks.
#include <QPointer>
#include <exception>
#include <mutex>

#include "notes/account_bound_notes_reader.h"
#include "sealing/content_mode_provider.h"
#include "sealing_vocabulary/transport_authority.h"
#include "sync/sealed_title_write.h"
#include "ui/history/history_view.h"
#include "ui/meeting/meeting_page.h"
#include "ui/settings/note_style_studio.h"
#include "ui/settings/settings_view.h"
#include "ui/window/main_window.h"
#include "ui/window/meeting_edits/meeting_edits_controller.h"

namespace elvarin::ui {

class MainWindow::MeetingEditsBridge final : public MeetingEditsHost {
 public:
  explicit MeetingEditsBridge(MainWindow& window) : window_(window) {}

  meeting::MeetingPage* meeting_page() override { return window_.meeting_page_; }
  bool refresh_styles_from_server(const std::string& style_id, StylesRefreshed done) override {
    if (!window_.settings_view()) return false;
    settings::NoteStyleStudio* studio = window_.settings_view_->note_style_studio();
    studio->refresh_styles_from_server(style_id, true,
                                       [studio = QPointer<settings::NoteStyleStudio>(studio), done = std::move(done)](
                                           bool ok, std::optional<std::string> id) {
                                         done(ok, std::move(id),
                                              studio ? studio->styles() : std::vector<storage::NoteStyle>());
                                       });
    return true;
  }
  bool protection_mutations_blocked() override { return window_.gates_->protection_mutations_blocked(); }
  bool content_blocked() override { return window_.content_blocked(); }
  std::optional<std::string> cache_owner_id() override { return window_.config_.cache_owner_id; }
  std::uint64_t protection_generation() override { return window_.protection_generation_.load(); }
  std::shared_ptr<api::ElvarinClient> ensure_client() override { return window_.ensure_client(); }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override { return window_.client_for_worker(); }

  // The authority the last content-mode read published, never computed here.
  std::optional<sealing::FieldAuthority> history_transport_authority() override {
    return window_.history_transport_authority();
  }

  NotesEligibility notes_generation_eligibility() override {
    NotesEligibilityFacts facts;
    facts.account_id = window_.config_.cache_owner_id;
    try {
      const sealing::ContentModeAnswer answer = window_.content_mode_->answer();
      facts.reported_id = answer.account_id;
      facts.mode = answer.mode;
      facts.read_settled = facts.account_id && window_.content_mode_->authoritative_read_settled(*facts.account_id);
      if (!window_.client_) throw std::runtime_error("no client");
      facts.credential_boundary = window_.client_->credential_boundary();
      facts.snapshot = authority_snapshot(facts.credential_boundary);
    } catch (...) {
      facts.read_failed = true;
    }
    return ui::notes_generation_eligibility(facts);
  }

  MutationQueue* mutation_queue() override { return window_.mutation_queue_; }
  void start_sync() override { window_.start_sync(false); }
  void refresh_history() override {
    if (window_.history_view_) window_.history_view_->refresh();
  }
  void show_toast(const std::string& text) override { window_.show_toast(text); }
  void sync_auth_state() override { window_.sync_auth_state(); }
  void dispatch_custody_restore(const std::string& account_id) override {
    window_.gates_->dispatch_custody_restore(account_id);
  }

 private:
  sealing::AuthoritySnapshot authority_snapshot(std::uint64_t boundary) {
    return sealing::transport_authority([provider = window_.content_mode_] { return provider->transport_facts(); },
                                        boundary, *window_.transport_registry_);
  }

  MainWindow& window_;
};

void MainWindow::build_meeting_edits() {
  meeting_edits_bridge_ = std::make_shared<MeetingEditsBridge>(*this);
  MeetingEditsServices services;
  services.fence = fence_;
  services.store = store_;
  services.credential_boundary = [slot = client_slot_]() -> std::optional<std::uint64_t> {
    std::lock_guard lock(slot->mutex);
    if (!slot->client) return std::nullopt;
    return slot->client->credential_boundary();
  };
  // The same custody records the processing reads use: a sealed meeting's
  // notes open with the key this window's custody holds.
  services.notes_reader = [provider = content_mode_, custody = custody_records()](api::ElvarinClient& client,
                                                                                  const std::string& account_id) {
    sync::ContentReadsOptions options;
    options.account_id = account_id;
    options.custody = custody;
    options.sealed_v2_ready = [provider] { return provider->sealed_v2_ready(); };
    options.provider = provider;
    return notes::account_bound_notes_reader(client, std::move(options));
  };
  // Sealed titles are written through a latch port that also tells the
  // provider of a sealed refusal.
  services.title_writer = [provider = content_mode_](api::ElvarinClient& client, std::string_view account_id,
                                                     std::string_view meeting_id, std::string_view title,
                                                     std::uint64_t boundary) {
    return sync::write_meeting_title(client, account_id, meeting_id, title, boundary,
                                     [provider](api::ElvarinClient& writer_client, const std::string& account) {
                                       sync::SealedWriterOptions options;
                                       options.reads.provider = provider;
                                       return sync::production_title_writer(writer_client, account, std::move(options));
                                     });
  };
  if (!config_.data_dir.empty()) services.data_dir = config_.data_dir;
  meeting_edits_ = new MeetingEditsController(*meeting_edits_bridge_, std::move(services), this);
}

void MainWindow::wire_meeting_edits(meeting::MeetingPageHooks& hooks) {
  hooks.commit_title = [this] { meeting_edits_->commit_title(); };
  hooks.speaker_renamed = [this](core::Meeting& meeting, meeting::MeetingPageHooks::RenameCompletion completion) {
    meeting_edits_->on_speaker_renamed(meeting, std::move(completion));
  };
  hooks.regenerate_notes = [this] { meeting_edits_->regenerate_notes(); };
  hooks.meeting_style_activated = [this](int index) { meeting_edits_->on_meeting_style_activated(index); };
}

}  // namespace elvarin::ui

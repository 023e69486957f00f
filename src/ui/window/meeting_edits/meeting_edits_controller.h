// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/meeting.h"
#include "notes/server_notes_generator.h"
#include "storage/meeting_store.h"
#include "sync/sealed_title_write.h"
#include "ui/meeting/meeting_page_hooks.h"
#include "ui/meeting/note_style_picker.h"
#include "ui/window/meeting_edits/meeting_edits_host.h"
#include "window_logic/account_binding.h"
#include "window_logic/account_fence.h"

namespace elvarin::ui {

class NotesWorker;

// The long-lived services the edits reach from the mutation queue's thread.
struct MeetingEditsServices {
  std::shared_ptr<window_logic::AccountFence> fence;
  std::shared_ptr<storage::MeetingStore> store;
  // The window client's credential boundary now; none without a client. Any thread.
  std::function<std::optional<std::uint64_t>()> credential_boundary;
  // Null: sync::write_meeting_title.
  std::function<sync::TitleWriteOutcome(api::ElvarinClient& client, std::string_view account_id,
                                        std::string_view meeting_id, std::string_view title,
                                        std::uint64_t credential_boundary)>
      title_writer;
  // The notes reader of a regeneration for the account; null: the
  // account-bound reads for that account. Called on the notes thread.
  std::function<std::shared_ptr<notes::NotesReader>(api::ElvarinClient& client, const std::string& account_id)>
      notes_reader;
  // The notes job's polling (the service's defaults).
  notes::ServerNotesOptions notes_options;
  // The folder of the device's note-style cache; empty: no cached styles.
  std::filesystem::path data_dir;
  // Reads the device's note-style cache; null: the cache in data_dir.
  // Called on a thread of its own; a failure counts as an empty cache.
  std::function<std::vector<storage::NoteStyle>()> read_cached_styles;
};

// What an edit captured when it was submitted.
struct EditStamp {
  window_logic::AccountBinding binding;
  std::uint64_t protection_generation = 0;
  std::uint64_t credential_boundary = 0;
  std::string meeting_id;
};

// The meeting page's server edits and notes generation: the inline title
// (plain metadata or a sealed title), speaker renames with their one-shot
// completion, and one notes regeneration at a time with the style picker.
// Server first: the network call runs on the window's mutation queue (or
// the notes thread), and the store is written only after the server took
// the change, on the queue's thread, under the account-data lock and only
// while the edit's binding and credential boundary still hold. Every
// result is fenced again on the GUI thread before it shows.
//
// Thread: GUI thread. Lock order: account-data lock, then the store's own.
class MeetingEditsController : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kUntitledMeeting = "Untitled meeting";
  static constexpr double kActionTimeoutSeconds = 15.0;

  MeetingEditsController(MeetingEditsHost& host, MeetingEditsServices services, QObject* parent = nullptr);
  ~MeetingEditsController() override;

  // Slot of the title field's editing finished.
  void commit_title();
  // Slot of the page's speaker_renamed hook.
  void on_speaker_renamed(core::Meeting& meeting, meeting::MeetingPageHooks::RenameCompletion completion);

  // A meeting opened: the picker takes its style, the controls their gate.
  void meeting_opened();
  bool refresh_notes_generation_controls();
  // Fills the picker; `styles` none: the device's cache, read on a thread
  // of its own while the picker and Generate Notes wait.
  void load_meeting_styles(const std::optional<std::string>& selected_id,
                           std::optional<std::vector<storage::NoteStyle>> styles = std::nullopt);
  void on_meeting_style_activated(int index);
  void on_note_style_saved(const std::string& style_id);
  void on_note_styles_refreshed(bool ok, std::optional<std::string> style_id, std::vector<storage::NoteStyle> styles);
  void regenerate_notes();
  // The account-boundary scrub: the picker forgets the account's style names.
  void clear_account_content();

  QThread* notes_thread() const noexcept { return notes_thread_.data(); }
  bool notes_in_flight() const noexcept { return notes_thread_ != nullptr; }
  bool styles_reading() const noexcept { return styles_reading_; }
  meeting::NoteStylePicker* style_picker() const noexcept { return picker_.get(); }

 private:
  struct TitleResult;
  struct RenameResult;
  struct NotesSave;

  // Under the account-data lock: the edit's binding, generation and the
  // window client's boundary all still hold.
  bool edit_is_current(const EditStamp& stamp);
  std::optional<EditStamp> stamp_edit(api::ElvarinClient& client, const std::string& meeting_id);
  void apply_title_result(const EditStamp& stamp, const std::string& title, const std::string& previous,
                          const TitleResult& result);
  void apply_rename_result(const EditStamp& stamp, const RenameResult& result,
                           const meeting::MeetingPageHooks::RenameCompletion& completion);
  void apply_notes_result_if_current(const core::Meeting& captured, const std::any& envelope,
                                     const window_logic::AccountBinding& binding);
  void apply_notes_failure(const core::Meeting& captured, const QString& message,
                           const window_logic::AccountBinding& binding);
  void apply_saved_notes(const window_logic::AccountBinding& binding, const core::Meeting& captured,
                         const NotesSave& saved);
  void clear_notes_refs();
  void schedule_sync();
  void ensure_picker();
  void read_cached_styles(std::optional<std::string> selected_id);
  void cached_styles_read(std::uint64_t read, const std::optional<window_logic::AccountBinding>& binding,
                          const std::optional<std::string>& selected_id, const std::vector<storage::NoteStyle>& styles);

  MeetingEditsHost& host_;
  MeetingEditsServices services_;
  std::unique_ptr<meeting::NoteStylePicker> picker_;

  QPointer<QThread> notes_thread_;
  QPointer<NotesWorker> notes_worker_;
  std::optional<window_logic::AccountBinding> notes_binding_;
  // Regenerated notes wait on the edit queue for their save: the controls
  // stay off until it answers.
  bool notes_saving_ = false;
  // The cache read whose answer the picker waits for; every fill and
  // every scrub moves it, so an older answer is dropped.
  std::uint64_t style_read_ = 0;
  bool styles_reading_ = false;
  std::vector<QPointer<QThread>> style_threads_;
};

}  // namespace elvarin::ui

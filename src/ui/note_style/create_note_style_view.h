// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api/wire/content/note_style_records.h"
#include "ask/note_sample_extraction.h"
#include "ask/note_style_service.h"
#include "ui/note_style/note_style_hooks.h"
#include "ui/note_style/note_style_operation.h"

// Declares the page that turns sample files into a note style: the files are read, a style is
// drafted from them, and the draft can be edited and saved. The window supplies client, account
// binding, lock and admission through the hooks, while the ports replace the file chooser and
// toasts. Extraction hands over assembled samples, which start_drafting takes; drafting hands back
// the result kept as the draft, and a saved style's id goes out through style_saved. Callbacks
// carry an operation id that says which run they belong to.
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QThread;
class QVBoxLayout;

namespace elvarin::ui {
class IconButton;
class SectionCard;
}  // namespace elvarin::ui

namespace elvarin::ui::note_style {

class DropZone;
class FileRow;
class StatusLine;

// The "Create Note Style" page: sample files in, a drafted style out for
// review, then saved. GUI thread; its stages run on threads of their own
// and their results are applied only while the operation, the account
// content epoch and the window's binding are unchanged. Stores nothing.
class CreateNoteStyleView : public QScrollArea {
  Q_OBJECT

 public:
  // With the default arguments the page has no client and no account binding, so it can be built
  // without a window but writes nothing.
  explicit CreateNoteStyleView(CreateNoteStyleHooks hooks = {}, CreateNoteStylePorts ports = {},
                               QWidget* parent = nullptr);
  ~CreateNoteStyleView() override;

  // --- for the window ---
  void admission_changed();
  void leave_page();
  void reset_page();
  void clear_account_content();
  // Nestable; while entered, leave_page does nothing.
  class RetainScope {
   public:
    explicit RetainScope(CreateNoteStyleView& view);
    ~RetainScope();
    // Deleting the copy also leaves the class without an implicit move, so one entry cannot be
    // left twice.
    RetainScope(const RetainScope&) = delete;
    RetainScope& operator=(const RetainScope&) = delete;

   private:
    // Becomes null when the page is destroyed, so a scope that outlives the page can notice it.
    QPointer<CreateNoteStyleView> view_;
  };
  // The result is built directly in the caller's variable, which is why a type without copy or
  // move can be returned. Keep it in a named variable: a discarded result ends the scope at once.
  RetainScope retain_draft_on_navigation() { return RetainScope(*this); }

  // Adds files as a drop or the chooser would.
  void add_files(const QStringList& paths);
  // True while a stage thread of this page still runs.
  bool has_running_threads() const;

  // --- widgets, for the window's tests and accessibility ---
  QLabel* privacy_disclosure;
  DropZone* drop_zone;
  QPushButton* choose_button;
  StatusLine* limit_notice;
  QWidget* file_list;
  QPushButton* description_toggle;
  QPlainTextEdit* description_edit;
  IconButton* create_button;
  StatusLine* progress_line;
  QPushButton* cancel_button;
  StatusLine* error_line;
  QPushButton* retry_button;
  StatusLine* notice_line;
  QWidget* discard_question;
  QPushButton* keep_draft_button;
  QPushButton* discard_draft_button;
  SectionCard* draft_card;
  QLineEdit* name_edit;
  QPlainTextEdit* instructions_edit;
  QLabel* caption_line;
  QLabel* character_counter_label;
  QLabel* sample_notice;
  QCheckBox* default_box;
  IconButton* save_button;

  std::vector<FileRow*> rows() const;
  bool running() const noexcept { return running_; }
  // Refers to the member itself, so the text changes with the page's stage; copy it to keep an
  // earlier value.
  const std::string& stage() const noexcept { return stage_; }
  bool save_blocked() const noexcept { return save_blocked_; }
  bool has_draft() const noexcept { return draft_.has_value(); }

 Q_SIGNALS:
  void style_saved(const QString& style_id);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct PendingChange {
    std::function<void()> run;
    QPointer<QWidget> focus;
  };
  // Holds shared, read-only inputs, so they stay alive and unchanged for a retry even after
  // operation_ and samples_ have been replaced.
  struct RetryOffer {
    std::string stage;
    std::shared_ptr<const NoteStyleRun> run;
    std::shared_ptr<const ask::AssembledSamples> samples;
  };
  struct DeferredSave {
    // A failure must therefore be stored with a non-empty message, or it would read as a success.
    QString message;  // empty: success
    bool outcome_unknown = false;
    bool retryable = false;
  };

  void build();
  // files and draft
  void open_chooser();
  void add_paths(const std::vector<std::filesystem::path>& paths, bool capped_before);
  void remove_file(const QString& path);
  // The change is passed as a callable so it can wait in pending_change_; whatever it captures
  // must stay valid until it is run or dropped.
  bool hold_change(std::function<void()> change);
  void keep_draft();
  void discard_draft();
  void refresh_rows();
  void set_rows_status(const std::string& name, const std::string& state, const std::string& detail);
  void apply_sample_statuses(const ask::AssembledSamples& samples);
  void render_draft();
  void clear_draft();
  bool draft_unedited() const;
  void apply_tab_order();
  bool writing_admitted() const;
  void update_create_button();
  void update_editor_state();
  void update_save_button();
  void update_counter();
  void set_running(bool running);
  void refresh_disclosure();
  void toast(const QString& text);
  // Gives the window's lock when the hooks have one, else own_lock_. The window's lock is held by
  // plain pointer and must outlive its use here.
  std::recursive_mutex& account_lock();
  // admission and runs
  bool refresh_admission();
  bool admit_entry();
  bool admit_dispatch(const NoteStyleRun& run);
  void refuse_admission(const NoteStyleRun& run);
  // Fails without an account binding, that is when the hook is absent or returns none.
  std::shared_ptr<const NoteStyleRun> capture_operation(api::ElvarinClient* client);
  api::ElvarinClient* host_client() const;
  void create_style();
  void cancel_run();
  void retry_failed();
  void save_style();
  template <class Worker>
  void start_stage(const std::string& stage, Worker* worker, const std::shared_ptr<const NoteStyleRun>& run);
  // With operation_id_ at 5, a callback carrying 4 comes from a replaced run, and its result must
  // not be applied.
  void dispatch_callback(std::int64_t operation_id, const std::function<void()>& handler);
  void stage_thread_done(std::int64_t operation_id, QThread* thread);
  void start_drafting(const std::shared_ptr<const ask::AssembledSamples>& samples);
  void on_extraction_finished(const ask::AssembledSamples& samples);
  void on_drafting_finished(const ask::StyleDraftResult& draft);
  void on_failed(const QString& message, bool retryable);
  void on_cancelled();
  void on_save_finished(const api::NoteStyle& style);
  void on_save_failed(const QString& message, bool retryable, bool outcome_unknown);
  void finish_operation(bool repaint);
  void show_deferred_save();
  void revoke_current();

  CreateNoteStyleHooks hooks_;
  CreateNoteStylePorts ports_;
  // Recursive because the binding check is called with the lock held, and code reached from there
  // may lock again on the same thread.
  std::recursive_mutex own_lock_;
  QVBoxLayout* file_layout_ = nullptr;
  std::vector<FileRow*> rows_;

  // draft state
  std::optional<ask::StyleDraftResult> draft_;
  // The three strings have no names, so they must be written and compared in the same order; a
  // swap would still compile but make an untouched draft look edited.
  std::optional<std::tuple<QString, QString, QString>> draft_baseline_;
  std::string submitted_description_;
  bool instructions_cleared_on_leave_ = false;
  std::optional<PendingChange> pending_change_;

  // run state
  std::int64_t operation_id_ = 0;
  std::int64_t account_content_epoch_ = 0;
  std::shared_ptr<const NoteStyleRun> operation_;
  SharedFlag cancel_event_;
  QPointer<QThread> extract_thread_, generate_thread_, save_thread_;
  // Every stage thread not yet finished, current or not.
  std::vector<QPointer<QThread>> live_threads_;
  std::shared_ptr<const ask::AssembledSamples> samples_;
  bool running_ = false;
  std::string stage_;
  std::optional<RetryOffer> retry_payload_;
  bool save_in_flight_ = false;
  bool save_detached_ = false;
  bool save_blocked_ = false;
  // None means no outcome is waiting, whereas a value with an empty message is a success still to
  // be shown.
  std::optional<DeferredSave> deferred_save_;
  // A count, since scopes nest: inside two it is 2, and ending the inner one leaves 1, which still
  // holds leave_page off.
  int retain_draft_ = 0;
  // Shared ownership keeps the holder alive for a worker that still reads it after the page is
  // gone.
  std::shared_ptr<NoteStyleAdmission> admission_;
  bool admission_enabled_ = false;
};

}  // namespace elvarin::ui::note_style

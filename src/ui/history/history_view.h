// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QFont>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api/wire/content/search_records.h"
#include "core/folder.h"
#include "core/meeting.h"
#include "core/search/search_hit.h"
#include "history_logic/bucket_title.h"
#include "history_logic/cloud_pass_state.h"
#include "search_coverage/search_coverage.h"
#include "storage/meeting_store.h"
#include "sync/sealed_folder_write.h"
#include "ui/history/history_providers.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QThread;

namespace elvarin::history_logic {
struct MeetingCardFields;
}  // namespace elvarin::history_logic

namespace elvarin::ui {
class EmptyState;
class IconButton;
class MutationQueue;
class SectionCard;
}  // namespace elvarin::ui

namespace elvarin::ui::history {

class CloudSearchWorker;
class HistoryLoadWorker;
class MeetingCard;
class SearchCoverageRow;
struct PlainEdit;

// The History page: the meetings of the encrypted store newest first under
// local-calendar headings, 100 cards at a time, in one scope (all active
// meetings, flagged, Trash, one folder), with the read-only state and the
// recordings awaiting recovery above the list. A meeting row's card widget
// exists only while the row is in or near the viewport.
//
// The store is read on a worker thread; a read is accepted only while it is
// the newest request and its acceptance context still holds. Refreshes that
// arrive during a read fold into one rerun.
//
// Thread: GUI thread only. The store must allow calls from any thread.
class HistoryView : public QWidget {
  Q_OBJECT

 public:
  HistoryView(std::shared_ptr<storage::MeetingStore> store, HistoryProviders providers, QWidget* parent = nullptr);
  ~HistoryView() override;

  // Rebuild the recovery section, repaint from the cached lists and ask for
  // one background reload.
  void refresh();
  void set_access_allowed(bool allowed);
  void set_active_meeting_ids(std::set<std::string> meeting_ids);
  const std::set<std::string>& active_meeting_ids() const noexcept { return active_meeting_ids_; }
  // Drops every account-bound state and the search; the list renders empty.
  void reset_search();
  // Stop for good; idempotent. Threads still reading stay owned by the view.
  void shutdown();
  void refresh_theme();
  void refresh_recovery();

  bool history_load_in_flight() const noexcept;
  bool access_allowed() const noexcept { return access_allowed_; }
  bool shutting_down() const noexcept { return shutting_down_; }
  int mutation_jobs_in_flight() const noexcept { return mutation_jobs_in_flight_; }
  const std::vector<core::Meeting>& meetings() const noexcept { return *meetings_; }
  const std::vector<core::Folder>& folders() const noexcept { return folders_; }
  const std::string& scope() const noexcept { return scope_; }
  std::size_t visible_limit() const noexcept { return visible_limit_; }

  // Mutation seams: every edit passes require_client, counts itself with
  // begin_mutation right before it is queued and finish_mutation once done.
  api::ElvarinClient* require_client();
  void begin_mutation();
  void finish_mutation();
  MutationQueue* mutation_queue() const noexcept { return mutation_queue_; }

  // The providers as the search and edit passes read them, each closed when
  // its provider is missing or throws.
  AcceptanceContext current_acceptance_context() const;
  std::optional<std::string> cache_owner_id() const;
  // The cache owner's mode; sealed unless the provider answers for it.
  history_logic::ResolvedContentMode content_mode() const;
  sealing::FieldAuthority transport_authority() const;
  bool cloud_pass_open(const std::string& account_id) const;
  void observe_sealed(const std::string& account_id) const;
  // Empty when the window gave no guard: protected folder writes then save
  // no receipt.
  window_logic::FolderReceiptWriter folder_receipt_writer(
      std::shared_ptr<const window_logic::CredentialBoundarySource> client, const std::string& account_id) const;

  // Search (history_search.cpp). Every keystroke searches the cached
  // meetings: at once while the scope holds few turns, else on a worker
  // (the page keeps what it shows until the answer for the current query
  // and list arrives; an answer for an older one is dropped). 250 ms after
  // the last keystroke, when the account may be searched on the server,
  // one server pass runs on a thread of its own and its hits go in front
  // of the local ones.
  void on_search(const QString& text);
  // The scope value, "|" and the case-folded query with white space runs
  // collapsed and ends trimmed.
  std::string search_key() const;
  void queue_cloud_search();
  // The search timer's slot: issues one server pass.
  void start_cloud_search();
  history_logic::CloudPassState cloud_pass_state_for(const std::string& key) const;
  // An account's authoritative content-mode read opened the pass gate.
  void notify_authoritative_read_settled();
  // That read ended in a fault that keeps the gate closed.
  void notify_authoritative_read_closed(const std::string& account_id, bool upgrade_required = false);
  // Absent when the window wired no authority provider (the mode decides
  // alone); unresolved when the provider throws.
  std::optional<sealing::FieldAuthority> resolved_transport_authority() const;
  const std::optional<search_coverage::SearchCoverage>& search_marker() const noexcept { return search_marker_; }
  const std::vector<api::RemoteMeetingSearchHit>& cloud_hits() const noexcept { return cloud_hits_; }
  std::size_t search_passes_in_flight() const noexcept { return search_threads_.size(); }
  bool local_search_in_flight() const noexcept;
  // Scopes with more transcript turns than this are searched on a worker.
  static constexpr std::size_t kInlineSearchTurns = 5000;
  void set_inline_search_turns(std::size_t turns) noexcept { inline_search_turns_ = turns; }
  QTimer* search_timer() noexcept { return &search_timer_; }
  SearchCoverageRow* coverage_row() const noexcept { return coverage_row_; }
  EmptyState* refusal_state() const noexcept { return refusal_state_; }

  // Edits (history_mutations*.cpp), server first: the request runs on the
  // mutation queue with a client clone of its own, and only after the
  // server accepted it does the local store change.
  void toggle_flag(const QString& meeting_id, bool flagged);
  void show_move_menu(QWidget* anchor, const QString& meeting_id);
  void move_to_folder(const QString& meeting_id, const std::optional<std::string>& folder_id);
  void move_to_trash(const QString& meeting_id);
  void restore(const QString& meeting_id);
  void confirm_delete_permanently(const QString& meeting_id);
  void create_folder();
  void rename_folder();
  void delete_folder();
  bool folder_uses_sealed_writes() const;
  // Silent false while an edit is in flight; a box when the account's
  // folder names cannot be written now.
  bool folder_name_mutation_allowed(const QString& action, std::optional<bool> sealed = std::nullopt);
  bool has_pending_folder_write() const noexcept { return pending_folder_write_.has_value(); }
  QMenu* move_menu() const noexcept { return move_menu_; }

  // Widgets, for the window's focus handling and for tests.
  QListWidget* list() const noexcept { return list_; }
  EmptyState* empty_state() const noexcept { return empty_; }
  EmptyState* no_results_state() const noexcept { return no_results_; }
  QWidget* current_page() const;
  QLabel* heading() const noexcept { return heading_; }
  QLineEdit* search_field() const noexcept { return search_; }
  QComboBox* scope_combo() const noexcept { return scope_combo_; }
  IconButton* new_folder_button() const noexcept { return new_folder_btn_; }
  IconButton* folder_options_button() const noexcept { return folder_options_btn_; }
  QAction* rename_folder_action() const noexcept { return rename_folder_btn_; }
  QAction* delete_folder_action() const noexcept { return delete_folder_btn_; }
  QWidget* pager() const noexcept { return history_pager_; }
  QLabel* pager_caption_label() const noexcept { return history_count_; }
  QPushButton* show_more_button() const noexcept { return show_more_btn_; }
  QScrollArea* recovery_area() const noexcept { return recovery_area_; }
  SectionCard* recovery_card() const noexcept { return recovery_card_; }
  QTimer* history_clock_timer() noexcept { return &history_clock_timer_; }
  // The meeting cards built now, in list order: only rows in or near the
  // list's viewport (and the current row) carry one; every other meeting
  // row is a plain item that names its meeting.
  std::vector<MeetingCard*> meeting_cards() const;
  // Rows that carry a meeting, whether or not their card is built.
  int history_card_count() const;

 public Q_SLOTS:
  // The calendar check: re-render, keeping selection and scroll, when the
  // local date, offset or zone moved since the last render.
  void check_history_clock();

 Q_SIGNALS:
  void meeting_opened(const core::Meeting& meeting);
  void ask_requested();
  void sync_requested();
  void session_invalidated();
  void store_access_failed();
  void upgrade_required();
  void notice(const QString& text);
  void recovery_requested(const audio::RecoveryEntry& entry);
  void recovery_discard_requested(const audio::RecoveryEntry& entry);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Snapshot {
    std::vector<core::Meeting> meetings;
    std::vector<core::Folder> folders;
  };
  // The list's one copy of every meeting, shared with a local search
  // running over it; replaced, never resized, while a search may read it.
  using MeetingList = std::shared_ptr<std::vector<core::Meeting>>;
  // One local search's answer and what it was asked over.
  struct LocalSearch {
    std::string key;  // local_search_key()
    std::uint64_t list_version = 0;
    bool failed = false;
    std::vector<core::SearchHit> hits;
    std::optional<search_coverage::SearchCoverage> marker;
  };
  struct ViewportAnchor {
    QString meeting_id;
    int top = 0;
  };

  // history_view.cpp: frame, loading, access, opening.
  void build_layout();
  const core::TimeZone* history_timezone() const;
  api::IsoDateTime history_now_value() const;
  history_logic::HistoryClockStamp clock_stamp_now() const;
  void start_history_load(const AcceptanceContext& context);
  void history_thread_finished();
  void discard_load_in_flight();
  void open_item(QListWidgetItem* item);
  void open_finished(HistoryLoadWorker* worker);
  template <class Slot>
  QThread* start_worker(HistoryLoadWorker* worker, Slot on_finished);
  void information(const QString& title, const QString& text);

  // history_view_render.cpp: rows, pages, scopes, the calendar.
  void render();
  // Empties the list, detaching the search cards from their items first.
  void clear_list();
  void show_search_hits(const std::vector<const core::Meeting*>& scoped);
  void show_empty(const QString& title, const QString& hint);
  void show_loading();
  void show_load_failure();
  void append_meeting_cards(const std::vector<const core::Meeting*>& meetings, const api::IsoDateTime& now,
                            const core::TimeZone* zone);
  // Builds the cards of the rows in or near the viewport and drops those
  // far outside it, except the current row's and one holding the focus.
  void build_cards_near_view();
  MeetingCard* build_card(int row, bool read_only);
  // The size a row's card will ask for, from one built card of its shape.
  QSize estimated_card_hint(const core::Meeting& meeting, const history_logic::MeetingCardFields& fields);
  // The current row's card buttons follow the list in the Tab order.
  void current_row_changed();
  void keep_current_row(const QVariant& meeting_id);
  void focus_changed(QWidget* now);
  std::vector<const core::Meeting*> current_scoped_meetings() const;
  void refresh_scope_combo();
  void update_heading();
  void elide_heading();
  void update_history_pager(std::size_t scope_size);
  void show_more_meetings();
  QListWidgetItem* first_history_card_item() const;
  void update_selection_look();
  void scope_changed(int index);
  void show_folder_menu();
  std::optional<ViewportAnchor> history_viewport_anchor() const;
  void restore_history_viewport_anchor(const ViewportAnchor& anchor);
  void wire_card(MeetingCard* card);

  // history_search.cpp: the local search, the server pass and the coverage row.
  std::string local_search_key(const history_logic::ResolvedContentMode& resolved) const;
  // The current local answer, searched at once when the scope is small;
  // null while a worker searches.
  const LocalSearch* local_search_for(const std::vector<const core::Meeting*>& scoped);
  void start_local_search(const std::vector<const core::Meeting*>& scoped, std::string key,
                          const history_logic::ResolvedContentMode& resolved);
  void local_search_finished();
  // The cached list or a meeting's scope in it changed.
  void list_changed() noexcept { ++list_version_; }
  void replace_meetings(std::vector<core::Meeting> meetings);
  bool cloud_pass_gated(const std::optional<std::string>& account_id) const;
  bool cloud_pass_permitted(sealing::ContentMode mode, const std::optional<sealing::FieldAuthority>& authority) const;
  void observe_content_mode(sealing::ContentMode mode, const std::optional<std::string>& account_id);
  void clear_cloud_hits();
  void drop_server_search_state();
  bool search_answer_current(std::uint64_t generation, const AcceptanceContext& context) const;
  void apply_cloud_search(CloudSearchWorker* worker);
  void ignore_cloud_search_failure(CloudSearchWorker* worker);
  void apply_cloud_refusal(CloudSearchWorker* worker);
  void signal_upgrade_once(const std::optional<std::string>& account_id);
  void show_coverage_marker(const std::optional<search_coverage::SearchCoverage>& marker, bool as_state = false);
  void activate_row_action();

  // history_mutations*.cpp.
  void run_plain_edit(PlainEdit edit);
  void write_protected_folder(const std::string& name, const std::optional<core::Folder>& folder,
                              std::optional<sync::PendingFolderWrite> retry);
  void apply_folder_write_outcome(sync::FolderWriteOutcome outcome, const std::optional<std::string>& account_id,
                                  std::uint64_t generation, bool creating);
  bool retry_pending_folder_write();
  void schedule_folder_identity_repair(const std::string& account_id);
  void ask(const HistoryQuestion& question, std::function<void()> on_yes);
  void ask_folder_name(const QString& title, const QString& prefill, std::function<void(const QString&)> on_name);
  const core::Folder* selected_folder() const;
  core::Meeting* cached_meeting(const std::string& meeting_id);

  // history_view_recovery.cpp: the read-only state and the recovery section.
  bool protection_read_only() const;
  void set_mutation_controls_enabled(bool enabled);
  void apply_read_only_state();
  void show_recovery();
  void clear_recovery();
  struct FocusedRecovery {
    std::string recording_id;
    QString action;
    int row = 0;
  };
  void restore_recovery_focus(bool focus_inside, const std::optional<FocusedRecovery>& focused,
                              const std::vector<QPushButton*>& buttons);
  void apply_focus(QWidget* widget);

  std::shared_ptr<storage::MeetingStore> store_;
  HistoryProviders providers_;

  bool access_allowed_ = true;
  bool shutting_down_ = false;
  QString query_;
  std::string scope_;
  std::set<std::string> active_meeting_ids_;
  std::size_t visible_limit_;
  std::optional<std::string> last_history_bucket_title_;
  history_logic::HistoryClockStamp last_render_clock_stamp_;
  MeetingList meetings_ = std::make_shared<std::vector<core::Meeting>>();
  std::uint64_t list_version_ = 0;
  std::optional<LocalSearch> local_search_;
  QPointer<QThread> local_search_thread_;
  QPointer<HistoryLoadWorker> local_search_worker_;
  std::string local_search_asked_;
  std::size_t inline_search_turns_ = kInlineSearchTurns;
  std::vector<core::Folder> folders_;
  std::uint64_t history_request_generation_ = 0;
  QPointer<QThread> history_thread_;
  QPointer<HistoryLoadWorker> history_worker_;
  bool history_refresh_pending_ = false;
  AcceptanceContext history_requested_context_;
  bool history_has_loaded_ = false;
  bool history_load_failed_ = false;  // the last accepted read failed
  std::uint64_t search_generation_ = 0;
  QTimer search_timer_;
  std::map<std::uint64_t, std::pair<QPointer<QThread>, QPointer<CloudSearchWorker>>> search_threads_;
  std::vector<api::RemoteMeetingSearchHit> cloud_hits_;
  std::string cloud_search_key_;
  std::map<std::string, history_logic::CloudPassState> cloud_pass_states_;
  std::map<std::string, search_coverage::SearchCoverage> cloud_refusals_;
  std::optional<search_coverage::SearchCoverage> search_marker_;
  std::optional<sealing::ContentMode> observed_content_mode_;
  std::optional<std::pair<std::optional<std::string>, sealing::ContentMode>> observed_content_binding_;
  std::set<std::string> upgrade_signalled_;
  std::set<std::string> cloud_pass_closed_;
  mutable std::set<std::string> cloud_pass_gate_faults_;
  std::optional<sync::PendingFolderWrite> pending_folder_write_;
  std::uint64_t folder_write_generation_ = 0;
  std::uint64_t open_generation_ = 0;
  MutationQueue* mutation_queue_;
  int mutation_jobs_in_flight_ = 0;

  QLabel* heading_ = nullptr;
  IconButton* ask_btn_ = nullptr;
  QLineEdit* search_ = nullptr;
  QAction* search_icon_ = nullptr;
  QComboBox* scope_combo_ = nullptr;
  IconButton* new_folder_btn_ = nullptr;
  IconButton* folder_options_btn_ = nullptr;
  QAction* rename_folder_btn_ = nullptr;
  QAction* delete_folder_btn_ = nullptr;
  QMenu* folder_menu_ = nullptr;
  QScrollArea* recovery_area_ = nullptr;
  SectionCard* recovery_card_ = nullptr;
  QPushButton* recovery_refresh_button_ = nullptr;
  SearchCoverageRow* coverage_row_ = nullptr;
  QMenu* move_menu_ = nullptr;
  QWidget* pane_ = nullptr;
  QStackedLayout* pane_layout_ = nullptr;
  QListWidget* list_ = nullptr;
  EmptyState* empty_ = nullptr;
  EmptyState* no_results_ = nullptr;
  EmptyState* refusal_state_ = nullptr;
  QWidget* history_pager_ = nullptr;
  QLabel* history_count_ = nullptr;
  QPushButton* show_more_btn_ = nullptr;
  // Per list row, the meeting's place in *meetings_, or kNoMeeting (a
  // heading, a search hit); checked against the row's id before use, as
  // the cached list may have been replaced since.
  static constexpr std::size_t kNoMeeting = static_cast<std::size_t>(-1);
  std::vector<std::size_t> row_meetings_;
  bool cards_in_trash_ = false;
  std::set<int> carded_rows_;
  bool building_cards_ = false;
  QPointer<MeetingCard> tab_card_;
  struct CardHint {
    QSize size;
    int meta_width = 0;
    QFont meta_font;
  };
  std::map<int, CardHint> card_hints_;  // by shape: trash, flagged, preview
  std::map<QString, QString> ordinary_tooltips_;
  QTimer history_clock_timer_;
  bool compact_folder_button_ = true;
};

}  // namespace elvarin::ui::history

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_view.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>
#include <span>
#include <utility>

#include "core/copy/copy.h"
#include "core/error.h"
#include "history_logic/history_constants.h"
#include "history_logic/local_time.h"
#include "search_coverage/search_with_coverage.h"
#include "ui/history/history_load_worker.h"
#include "ui/history/history_rows.h"
#include "ui/history/history_search_rows.h"
#include "ui_kit/icons.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui::history {
namespace {

constexpr int kLocalSearchHitLimit = 50;

constexpr int kClockCheckMs = 60'000;
constexpr int kSearchDebounceMs = 250;

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

HistoryView::HistoryView(std::shared_ptr<storage::MeetingStore> store, HistoryProviders providers, QWidget* parent)
    : QWidget(parent),
      store_(std::move(store)),
      providers_(std::move(providers)),
      visible_limit_(history_logic::kHistoryBatchSize),
      mutation_queue_(new MutationQueue(this)) {
  if (!providers_.account_fence) throw core::ValueError("History needs the account-data lock");
  setObjectName(QStringLiteral("Page"));
  last_render_clock_stamp_ = clock_stamp_now();
  build_layout();
  history_clock_timer_.setInterval(kClockCheckMs);
  connect(&history_clock_timer_, &QTimer::timeout, this, &HistoryView::check_history_clock);
  history_clock_timer_.start();
  search_timer_.setSingleShot(true);
  search_timer_.setInterval(kSearchDebounceMs);
  connect(&search_timer_, &QTimer::timeout, this, &HistoryView::start_cloud_search);
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) check_history_clock();
  });
  refresh_theme();
  refresh();
}

HistoryView::~HistoryView() {
  // The list and the focus still signal while the children go; the rows'
  // bookkeeping is gone by then.
  list_->viewport()->removeEventFilter(this);
  list_->disconnect(this);
  list_->verticalScrollBar()->disconnect(this);
  disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  // A store read cannot be cut short: a thread still reading is released
  // to delete itself when its read returns (it holds the store itself).
  // The mutation queue looks after its own thread.
  const QThread* queue_thread = mutation_queue_->thread_handle();
  for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
    if (!thread->isRunning() || thread == queue_thread) continue;
    thread->requestInterruption();
    thread->quit();
    thread->setParent(nullptr);
  }
}

void HistoryView::build_layout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 24, 32, 20);
  layout->setSpacing(12);

  auto* header = new PageHeader(QStringLiteral("All Meetings"));
  heading_ = header->title;
  heading_->setSizePolicy(QSizePolicy::Ignored, heading_->sizePolicy().verticalPolicy());
  heading_->setAccessibleName(QStringLiteral("All Meetings"));
  heading_->installEventFilter(this);
  IconButton::Options ask_options;
  ask_options.text = QStringLiteral("Ask Elvarin");
  ask_btn_ = new IconButton("sparkle", QStringLiteral("Ask questions across all meetings"), ask_options);
  ask_btn_->setToolTip(QStringLiteral("Ask questions across all meetings."));
  ask_btn_->set_variant("accent");
  ask_btn_->setMinimumWidth(0);
  ask_btn_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(ask_btn_, &QPushButton::clicked, this, &HistoryView::ask_requested);
  header->add_action(ask_btn_);
  layout->addWidget(header);

  auto* scope_row = new QHBoxLayout;
  scope_row->setSpacing(8);
  scope_row->setAlignment(Qt::AlignLeft);
  search_ = new QLineEdit;
  search_->setPlaceholderText(QStringLiteral("Search Meetings"));
  search_->setAccessibleName(QStringLiteral("Search meetings"));
  search_->setClearButtonEnabled(true);
  search_->setMinimumWidth(180);
  search_->setMaximumWidth(380);
  search_icon_ = search_->addAction(themed_icon("search", "textSecondary"), QLineEdit::LeadingPosition);
  // The icon is a button to a screen reader: it gets a name, and pressing it
  // puts the cursor in the field it marks.
  search_icon_->setText(QStringLiteral("Search"));
  connect(search_icon_, &QAction::triggered, search_, [this] { search_->setFocus(Qt::OtherFocusReason); });
  connect(search_, &QLineEdit::textChanged, this, &HistoryView::on_search);
  scope_row->addWidget(search_, 1);

  scope_combo_ = new QComboBox;
  scope_combo_->setAccessibleName(QStringLiteral("Meeting scope"));
  scope_combo_->setMaximumWidth(200);
  scope_combo_->setMinimumContentsLength(16);
  scope_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  connect(scope_combo_, &QComboBox::currentIndexChanged, this, &HistoryView::scope_changed);
  scope_row->addWidget(scope_combo_);

  IconButton::Options folder_options;
  folder_options.text = QStringLiteral("New Folder");
  new_folder_btn_ = new IconButton("folder_add", QStringLiteral("New Folder"), folder_options);
  new_folder_btn_->set_variant("subtle");
  new_folder_btn_->set_variant("iconOnly");
  new_folder_btn_->setText({});
  new_folder_btn_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(new_folder_btn_, &QPushButton::clicked, this, &HistoryView::create_folder);
  scope_row->addWidget(new_folder_btn_);

  folder_options_btn_ = new IconButton("more_horizontal", QStringLiteral("Folder options"));
  folder_options_btn_->set_variant("subtle");
  folder_options_btn_->set_variant("iconOnly");
  folder_options_btn_->setMinimumWidth(0);
  folder_options_btn_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  connect(folder_options_btn_, &QPushButton::clicked, this, &HistoryView::show_folder_menu);
  scope_row->addWidget(folder_options_btn_);
  layout->addLayout(scope_row);

  rename_folder_btn_ = new QAction(QStringLiteral("Rename Folder"), this);
  delete_folder_btn_ = new QAction(QStringLiteral("Delete Folder"), this);
  connect(rename_folder_btn_, &QAction::triggered, this, &HistoryView::rename_folder);
  connect(delete_folder_btn_, &QAction::triggered, this, &HistoryView::delete_folder);

  recovery_area_ = new QScrollArea;
  recovery_area_->setFrameShape(QFrame::NoFrame);
  recovery_area_->setWidgetResizable(true);
  recovery_card_ = new SectionCard(QStringLiteral("Recordings Awaiting Recovery"));
  recovery_card_->setObjectName(QStringLiteral("HistoryRecoverySection"));
  recovery_area_->setWidget(recovery_card_);
  recovery_card_->hide();
  recovery_area_->hide();
  layout->addWidget(recovery_area_);

  coverage_row_ = new SearchCoverageRow;
  connect(coverage_row_->action, &QPushButton::clicked, this, &HistoryView::activate_row_action);
  layout->addWidget(coverage_row_);

  pane_ = new QWidget;
  pane_layout_ = new QStackedLayout(pane_);
  list_ = new QListWidget;
  list_->setAccessibleName(QStringLiteral("Meetings"));
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  connect(list_, &QListWidget::itemSelectionChanged, this, &HistoryView::update_selection_look);
  connect(list_, &QListWidget::itemActivated, this, &HistoryView::open_item);
  connect(list_, &QListWidget::itemClicked, this, &HistoryView::open_item);
  // Cards follow the viewport: built as rows come near, dropped far out.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryView::build_cards_near_view);
  list_->viewport()->installEventFilter(this);
  connect(list_, &QListWidget::currentItemChanged, this, &HistoryView::current_row_changed);
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focus_changed(now); });
  empty_ = new EmptyState("text_bullet_list_square", QStringLiteral("No Meetings Yet"),
                          QStringLiteral("Your first transcript will appear here."));
  no_results_ = new EmptyState("search", QStringLiteral("Nothing Matches That Search"),
                               QStringLiteral("Try a different word — titles, notes, and every transcript line are "
                                              "searched."));
  refusal_state_ = new EmptyState("lock_closed", {}, {}, nullptr, qt(core::copy_for("upgrade.action.update")));
  refusal_state_->action->setAutoDefault(true);
  refusal_state_->action->hide();
  connect(refusal_state_->action, &QPushButton::clicked, this, &HistoryView::activate_row_action);
  for (QLabel* label : refusal_state_->findChildren<QLabel*>()) {
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
  }
  pane_layout_->addWidget(list_);
  pane_layout_->addWidget(empty_);
  pane_layout_->addWidget(no_results_);
  pane_layout_->addWidget(refusal_state_);
  layout->addWidget(pane_, 1);

  history_pager_ = new QWidget;
  auto* pager_row = new QHBoxLayout(history_pager_);
  pager_row->setContentsMargins(0, 0, 0, 0);
  history_count_ = plain_label();
  history_count_->setProperty("class", QStringLiteral("caption"));
  pager_row->addWidget(history_count_);
  pager_row->addStretch(1);
  show_more_btn_ = new QPushButton(QStringLiteral("Show More Meetings"));
  show_more_btn_->setProperty("subtle", true);
  connect(show_more_btn_, &QPushButton::clicked, this, &HistoryView::show_more_meetings);
  pager_row->addWidget(show_more_btn_);
  history_pager_->hide();
  layout->addWidget(history_pager_);

  ordinary_tooltips_ = {{QStringLiteral("new_folder"), new_folder_btn_->toolTip()},
                        {QStringLiteral("folder_options"), folder_options_btn_->toolTip()},
                        {QStringLiteral("rename_folder"), rename_folder_btn_->toolTip()},
                        {QStringLiteral("delete_folder"), delete_folder_btn_->toolTip()}};
  refresh_scope_combo();
}

const core::TimeZone* HistoryView::history_timezone() const {
  if (!providers_.local_timezone) return nullptr;
  try {
    return providers_.local_timezone();
  } catch (...) {
    return nullptr;
  }
}

api::IsoDateTime HistoryView::history_now_value() const {
  return providers_.clock != nullptr ? history_logic::history_now(*providers_.clock) : history_logic::history_now();
}

history_logic::HistoryClockStamp HistoryView::clock_stamp_now() const {
  const core::TimeZone* zone = history_timezone();
  return history_logic::history_clock_stamp(history_now_value(), zone, zone == nullptr);
}

void HistoryView::refresh() {
  refresh_recovery();
  if (shutting_down_) return;
  apply_read_only_state();
  // No search result from before the reload may land.
  search_timer_.stop();
  ++search_generation_;
  drop_server_search_state();
  render();

  const AcceptanceContext context = current_acceptance_context();
  ++history_request_generation_;
  history_requested_context_ = context;
  if (!access_allowed_ || !context) {
    history_refresh_pending_ = false;
    discard_load_in_flight();
    return;
  }
  if (history_thread_ != nullptr) {
    history_refresh_pending_ = true;
    discard_load_in_flight();
    return;
  }
  start_history_load(context);
}

bool HistoryView::history_load_in_flight() const noexcept {
  return history_thread_ != nullptr || history_refresh_pending_;
}

void HistoryView::discard_load_in_flight() {
  if (history_worker_ != nullptr) history_worker_->request_discard();
}

template <class Slot>
QThread* HistoryView::start_worker(HistoryLoadWorker* worker, Slot on_finished) {
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &HistoryLoadWorker::run);
  handoff_worker_on_completion(worker, &HistoryLoadWorker::done);
  connect(worker, &HistoryLoadWorker::done, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, this, on_finished, Qt::QueuedConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  return thread;
}

void HistoryView::start_history_load(const AcceptanceContext& context) {
  if (!history_has_loaded_) {
    clear_list();
    last_history_bucket_title_.reset();
    history_pager_->hide();
    coverage_row_->set_fields(std::nullopt, std::nullopt);
    show_loading();
  }
  std::shared_ptr<storage::MeetingStore> store = store_;
  auto read = [store](const std::atomic<bool>& discarded) -> std::any {
    Snapshot snapshot;
    snapshot.meetings = store->list();
    // A refresh came meanwhile: the folders are not worth reading.
    if (discarded.load()) return {};
    snapshot.folders = store->list_folders();
    return snapshot;
  };
  auto* worker = new HistoryLoadWorker(std::move(read), history_request_generation_, context);
  QThread* thread = start_worker(worker, [this] { history_thread_finished(); });
  history_thread_ = thread;
  history_worker_ = worker;
  history_refresh_pending_ = false;
  thread->start();
}

void HistoryView::start_local_search(const std::vector<const core::Meeting*>& scoped, std::string key,
                                     const history_logic::ResolvedContentMode& resolved) {
  if (shutting_down_) return;
  // One search at a time: a newer question waits for it and is asked again
  // when it ends, over the list and query current then.
  if (local_search_thread_ != nullptr) return;
  local_search_asked_ = key;
  auto read = [list = meetings_, scoped, query = query_.toStdString(), mode = resolved.mode,
               account_id = resolved.account_id, key = std::move(key),
               version = list_version_](const std::atomic<bool>&) -> std::any {
    auto [hits, marker] = search_coverage::search_meetings_with_coverage(std::span<const core::Meeting* const>(scoped),
                                                                         query, mode, account_id, kLocalSearchHitLimit);
    return LocalSearch{key, version, false, std::move(hits), std::move(marker)};
  };
  auto* worker = new HistoryLoadWorker(std::move(read), list_version_, current_acceptance_context());
  local_search_thread_ = start_worker(worker, [this] { local_search_finished(); });
  local_search_worker_ = worker;
  local_search_thread_->start();
}

void HistoryView::local_search_finished() {
  std::optional<HistoryLoadWorker::Outcome> outcome;
  std::uint64_t version = 0;
  if (local_search_worker_ != nullptr) {
    outcome = local_search_worker_->take_outcome();
    version = local_search_worker_->generation();
  }
  local_search_thread_ = nullptr;
  local_search_worker_ = nullptr;
  if (shutting_down_ || query_.trimmed().isEmpty()) return;
  if (outcome && outcome->succeeded) {
    if (auto* answer = std::any_cast<LocalSearch>(&outcome->value)) local_search_ = std::move(*answer);
  } else {
    // Kept so the same question is not asked again until query or list change.
    local_search_ = LocalSearch{local_search_asked_, version, true, {}, std::nullopt};
  }
  // Renders the answer when it is still current, else asks the current question.
  render();
}

void HistoryView::history_thread_finished() {
  if (history_worker_ == nullptr) {
    history_thread_ = nullptr;
    return;
  }
  HistoryLoadWorker* worker = history_worker_;
  std::optional<HistoryLoadWorker::Outcome> outcome = worker->take_outcome();
  const std::uint64_t generation = worker->generation();
  const AcceptanceContext started_for = worker->context();
  history_thread_ = nullptr;
  history_worker_ = nullptr;

  const AcceptanceContext now = current_acceptance_context();
  const bool live = !shutting_down_ && access_allowed_ && now.has_value();
  const bool current = live && generation == history_request_generation_ && started_for == now;
  const bool rerun = history_refresh_pending_ && live && now == history_requested_context_;
  history_refresh_pending_ = false;
  if (rerun) {
    start_history_load(now);
    return;
  }
  if (!current || !outcome) return;
  history_has_loaded_ = true;
  history_load_failed_ = !outcome->succeeded;
  if (!outcome->succeeded) {
    replace_meetings({});
    folders_.clear();
    clear_list();
    last_history_bucket_title_.reset();
    history_pager_->hide();
    coverage_row_->set_fields(std::nullopt, std::nullopt);
    show_load_failure();
    Q_EMIT store_access_failed();
    return;
  }
  Snapshot* snapshot = std::any_cast<Snapshot>(&outcome->value);
  if (snapshot == nullptr) return;
  replace_meetings(std::move(snapshot->meetings));
  folders_ = std::move(snapshot->folders);
  refresh_scope_combo();
  render();
}

void HistoryView::replace_meetings(std::vector<core::Meeting> meetings) {
  // A search still reading the old list keeps it alive and frees it on its
  // own thread. Freeing a large list here would stall the page, so it goes
  // to a pool thread.
  MeetingList old = std::exchange(meetings_, std::make_shared<std::vector<core::Meeting>>(std::move(meetings)));
  list_changed();
  std::size_t turns = 0;
  for (const core::Meeting& meeting : *old) turns += meeting.transcript.segments.size();
  if (turns > inline_search_turns_)
    QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old.reset(); });
}

void HistoryView::set_access_allowed(bool allowed) {
  if (allowed == access_allowed_) {
    if (!allowed) reset_search();
    return;
  }
  access_allowed_ = allowed;
  if (!allowed) {
    reset_search();
  } else if (!shutting_down_) {
    refresh();
  }
}

void HistoryView::reset_search() {
  clear_recovery();
  // An answer to a protected folder write still in flight is dropped.
  pending_folder_write_.reset();
  ++folder_write_generation_;
  search_timer_.stop();
  ++search_generation_;
  ++history_request_generation_;
  ++open_generation_;
  history_refresh_pending_ = false;
  history_requested_context_.reset();
  discard_load_in_flight();
  query_.clear();
  visible_limit_ = history_logic::kHistoryBatchSize;
  replace_meetings({});
  local_search_.reset();
  folders_.clear();
  history_has_loaded_ = false;
  history_load_failed_ = false;
  drop_server_search_state();
  search_marker_.reset();
  observed_content_mode_.reset();
  observed_content_binding_.reset();
  upgrade_signalled_.clear();
  cloud_pass_closed_.clear();
  {
    const QSignalBlocker blocker(search_);
    search_->clear();
  }
  scope_.clear();
  refresh_scope_combo();
  apply_read_only_state();
  render();
}

void HistoryView::shutdown() {
  if (shutting_down_) return;
  shutting_down_ = true;
  reset_search();
  mutation_queue_->shutdown();
  for (QThread* thread : findChildren<QThread*>(Qt::FindDirectChildrenOnly)) {
    thread->requestInterruption();
    thread->quit();
  }
}

void HistoryView::closeEvent(QCloseEvent* event) {
  shutdown();
  QWidget::closeEvent(event);
}

void HistoryView::open_item(QListWidgetItem* item) {
  if (item == nullptr) return;
  const QVariant id = item->data(Qt::UserRole);
  if (!id.isValid() || shutting_down_) return;
  const AcceptanceContext context = current_acceptance_context();
  if (!access_allowed_ || !context) return;
  std::shared_ptr<storage::MeetingStore> store = store_;
  const std::string meeting_id = id.toString().toStdString();
  // The read runs off the GUI thread; its answer is taken like a load's.
  auto read = [store, meeting_id](const std::atomic<bool>&) -> std::any { return store->get(meeting_id); };
  auto* worker = new HistoryLoadWorker(std::move(read), ++open_generation_, context);
  QPointer<HistoryLoadWorker> guarded(worker);
  QThread* thread = start_worker(worker, [this, guarded] {
    if (guarded != nullptr) open_finished(guarded);
  });
  thread->start();
}

void HistoryView::open_finished(HistoryLoadWorker* worker) {
  std::optional<HistoryLoadWorker::Outcome> outcome = worker->take_outcome();
  const AcceptanceContext now = current_acceptance_context();
  if (shutting_down_ || !access_allowed_ || !now || worker->generation() != open_generation_ ||
      worker->context() != now || !outcome) {
    return;
  }
  if (!outcome->succeeded) {
    information(QStringLiteral("Couldn't Open That Meeting"),
                QStringLiteral("Something went wrong reading it back. Try again in a moment."));
    return;
  }
  auto* meeting = std::any_cast<std::optional<core::Meeting>>(&outcome->value);
  if (meeting == nullptr || !meeting->has_value()) {
    refresh();
    return;
  }
  Q_EMIT meeting_opened(**meeting);
}

void HistoryView::information(const QString& title, const QString& text) {
  if (providers_.information) {
    providers_.information(title, text);
    return;
  }
  // Window-modal without a nested event loop: nothing half-done re-enters.
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, this);
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace elvarin::ui::history

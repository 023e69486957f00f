// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "ask/ask_outcome.h"
#include "ask/ask_packing.h"
#include "ask/ask_tokens.h"
#include "core/copy/copy.h"
#include "core/unicode.h"
#include "ui/applied_scheme.h"
#include "ui/dialogs/ask_disclosure_label.h"
#include "ui/dialogs/ask_notice.h"
#include "ui/widgets/icon_widgets.h"
#include "ui/widgets/text.h"
#include "ui/worker_thread.h"

namespace elvarin::ui {
namespace {

using namespace std::chrono_literals;
using sealing::ContentMode;

constexpr auto kDisclosureBound = 250ms;
constexpr auto kDisclosurePoll = 16ms;
constexpr const char* kReadFailure = "Ask couldn't read your meetings on this device. Try again.";
constexpr const char* kPlainFailureTurn = "I couldn't check your meeting evidence right now. Please try again.";

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString copy(std::string_view key) { return q(core::copy_for(key)); }

// The chat view renders only what the dialog built and fetches nothing,
// whatever a document might name.
class AskConversationView final : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;

 protected:
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

std::string first_code_points(std::string_view text, std::size_t limit) {
  std::u32string points = core::unicode::decode_lenient(text);
  if (points.size() > limit) points.resize(limit);
  return core::unicode::encode(points);
}

}  // namespace

std::string_view to_token(AskState state) noexcept {
  switch (state) {
    case AskState::ready:
      return "ready";
    case AskState::preparing:
      return "preparing";
    case AskState::prepared:
      return "prepared";
    case AskState::sending:
      return "sending";
    case AskState::answered:
      return "answered";
    case AskState::failed:
      return "failed";
  }
  return "ready";
}

AskDialog::AskDialog(AskDialogOptions options, QWidget* parent)
    : QDialog(parent),
      scope_(std::move(options.scope)),
      meeting_id_(std::move(options.meeting_id)),
      hooks_(std::move(options.hooks)),
      timing_(std::move(options.timing)) {
  ask::check_scope(scope_, meeting_id_);
  register_ask_worker_types();
  meeting_label_ = options.meeting_label.value_or(std::string(core::copy_for(ask::MEETING_LABEL_KEY)));
  custody_available_ = options.custody_available && !hooks_.corpus_provider;
  if (!timing_.now) timing_.now = [] { return std::chrono::steady_clock::now(); };
  if (!timing_.single_shot) {
    timing_.single_shot = [](QObject* context, std::chrono::milliseconds delay, std::function<void()> run) {
      QTimer::singleShot(delay, context, std::move(run));
    };
  }
  build_layout();
  read_mode();
  apply_path_texts();
  render();
  update_send();
  refresh_evidence();
}

AskDialog::~AskDialog() {
  if (send_cancel_) send_cancel_->store(true);
  // A host that drops the dialog early: the thread finishes on its own and
  // deletes itself; its worker holds only copies.
  if (thread_ != nullptr) {
    thread_->disconnect(this);
    thread_->setParent(nullptr);
  }
}

void AskDialog::build_layout() {
  setMinimumSize(650, 620);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  outer->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(new IconLabel("sparkle", "accent", 20, this));
  auto* heading = plain_label("Ask Elvarin", this);
  heading->setObjectName("DialogTitle");
  header->addWidget(heading);
  header->addStretch(1);
  scope_caption_ = plain_label({}, this);
  scope_caption_->setObjectName("AskScopeCaption");
  scope_caption_->setProperty("class", "caption");
  header->addWidget(scope_caption_);
  outer->addLayout(header);

  intro_ = plain_label({}, this);
  intro_->setProperty("class", "caption");
  intro_->setWordWrap(true);
  outer->addWidget(intro_);

  notice_ = new AskDisclosureLabel(this);
  notice_->setObjectName("SealedAskNotice");
  notice_->setProperty("class", "caption");
  notice_->hide();
  outer->addWidget(notice_);

  auto* card = new QFrame(this);
  card->setProperty("card", true);
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(12, 12, 12, 12);
  conversation_ = new AskConversationView(card);
  conversation_->setObjectName("AskConversation");
  conversation_->setAccessibleName("Conversation");
  conversation_->setStyleSheet("QTextBrowser#AskConversation { border: none; padding: 0; }");
  conversation_->setOpenLinks(false);
  conversation_->setOpenExternalLinks(false);
  connect(conversation_, &QTextBrowser::anchorClicked, this, &AskDialog::open_citation);
  card_layout->addWidget(conversation_);
  outer->addWidget(card, 1);

  status_ = plain_label({}, this);
  status_->setProperty("class", "caption");
  outer->addWidget(status_);

  auto* composer = new QHBoxLayout();
  composer->setSpacing(8);
  input_ = new QLineEdit(this);
  input_->setPlaceholderText("Ask a Question");
  input_->setAccessibleName("Ask a Question");
  input_->setMinimumHeight(36);
  connect(input_, &QLineEdit::returnPressed, this, &AskDialog::send_question);
  connect(input_, &QLineEdit::textChanged, this, [this] { update_send(); });
  composer->addWidget(input_, 1);
  auto* send = new IconButton("send", "Send", IconButtonOptions{.text = "Send", .role = "onAccent"}, this);
  send->set_variant("accent");
  send->setAutoDefault(false);
  send_ = send;
  connect(send_, &QPushButton::clicked, this, &AskDialog::send_question);
  composer->addWidget(send_);
  outer->addLayout(composer);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  done_ = new QPushButton("Done", this);
  done_->setProperty("quiet", true);
  done_->setAutoDefault(false);
  done_->setDefault(false);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(done_);
  outer->addLayout(footer);
}

void AskDialog::apply_path_texts() {
  const bool meeting = scope_ == "meeting";
  const bool guarded = protected_path();
  QString title = meeting ? "Ask About This Meeting" : "Ask Across Meetings";
  if (guarded) title += " · " + copy("ask.auto.standing_disclosure.title");
  setWindowTitle(title);
  scope_caption_->setText(meeting ? "This Meeting" : (guarded ? "Across Meetings" : "All Meetings"));
  intro_->setText(guarded ? copy("ask.auto.standing_disclosure")
                          : "Answers use currently retained meeting content and include sources. This chat is "
                            "cleared when you close it.");
}

// --- mode and access ---

ContentMode AskDialog::read_mode() {
  ContentMode mode = ContentMode::SEALED;
  if (hooks_.content_mode_provider) {
    try {
      if (const auto answer = hooks_.content_mode_provider()) mode = *answer;
    } catch (...) {
      mode = ContentMode::SEALED;
    }
  }
  const bool changed = last_mode_.has_value() && *last_mode_ != mode;
  last_mode_ = mode;
  if (!changed || access_revoked_) return mode;
  // Another mode is another conversation: nothing of the old one survives.
  generation_->fetch_add(1);
  cancel_send();
  allocator_ = std::make_shared<ask::CitationAllocator>();
  evidence_.reset();
  snapshot_.reset();
  messages_.clear();
  pending_user_turn_ = false;
  pending_history_.clear();
  set_state(AskState::ready);
  clear_notice();
  intro_->clear();
  conversation_->clear();
  // Custody has never been read for the protected path yet.
  if (ask::ask_evidence_required(mode)) QTimer::singleShot(0, this, [this] { refresh_evidence(); });
  update_send();
  return mode;
}

bool AskDialog::protected_path() const { return !last_mode_ || ask::ask_evidence_required(*last_mode_); }

bool AskDialog::access_allowed() const {
  if (access_revoked_) return false;
  if (!hooks_.access_provider) return true;
  try {
    return hooks_.access_provider();
  } catch (...) {
    return false;
  }
}

// --- presentation ---

void AskDialog::set_state(AskState state) { state_ = state; }

void AskDialog::set_busy(bool busy) {
  busy_ = busy;
  input_->setEnabled(!busy && !access_revoked_);
  if (busy) {
    if (!protected_path()) {
      status_->setText("Checking retained meeting evidence…");
    } else {
      status_->setText(copy(state_ == AskState::sending ? "ask.auto.busy.answering" : "ask.auto.busy.preparing"));
    }
  } else {
    status_->clear();
    if (!input_->text().isEmpty() && input_->isEnabled()) input_->setFocus();
  }
  update_send();
}

void AskDialog::update_send() {
  const bool blank = input_->text().simplified().isEmpty();
  bool enabled = thread_ == nullptr && !access_revoked_ && state_ != AskState::preparing &&
                 state_ != AskState::prepared && state_ != AskState::sending;
  if (protected_path()) enabled = enabled && !blank && (custody_available_ || corpus_read_failed_);
  send_->setEnabled(enabled);
  send_->setDefault(!blank && !access_revoked_);
}

void AskDialog::render() {
  if (messages_.empty()) {
    if (!access_revoked_ && !protected_path()) {
      conversation_->setHtml(q(render_ask_empty_chat(scope_, &current_palette())));
    } else {
      conversation_->clear();
    }
  } else {
    conversation_->setHtml(q(render_ask_transcript(messages_, &current_palette())));
  }
  QScrollBar* bar = conversation_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void AskDialog::refresh_theme() {
  QScrollBar* bar = conversation_->verticalScrollBar();
  const int scrolled = bar->value();
  const QTextCursor before = conversation_->textCursor();
  const int anchor = before.anchor();
  const int position = before.position();
  render();
  QTextCursor after(conversation_->document());
  after.setPosition(anchor);
  after.setPosition(position, QTextCursor::KeepAnchor);
  conversation_->setTextCursor(after);
  bar->setValue(scrolled);
}

void AskDialog::show_notice(const QString& text) {
  if (access_revoked_ || text.isEmpty()) {
    clear_notice();
    return;
  }
  notice_->setText(text);
  notice_->show();
}

void AskDialog::show_standing_disclosure() {
  show_notice(copy("ask.auto.standing_disclosure.title") + "\n" + copy("ask.auto.standing_disclosure"));
  intro_->clear();
}

void AskDialog::clear_notice() {
  notice_->clear();
  notice_->hide();
}

void AskDialog::show_failure_sentence(const std::optional<std::string>& code) {
  QString sentence = copy("ask.failed.body");
  if (code && !code->empty()) sentence += " (" + q(*code) + ")";
  const QString shown = notice_->isHidden() ? QString() : notice_->text();
  show_notice(shown.isEmpty() ? sentence : sentence + "\n" + shown);
}

void AskDialog::restore_question() {
  if (access_revoked_) return;
  if (!pending_question_.empty()) input_->setText(q(pending_question_));
  if (pending_user_turn_) {
    if (!messages_.empty()) messages_.pop_back();
    pending_user_turn_ = false;
    render();
  }
}

ask::AskHistory AskDialog::history_for(bool guarded) const {
  std::vector<const AskTurn*> turns;
  for (const AskTurn& turn : messages_) {
    if (guarded && ask::is_ask_blank(turn.content)) continue;
    turns.push_back(&turn);
  }
  const std::size_t skip = turns.size() > ask::MAX_HISTORY_TURNS ? turns.size() - ask::MAX_HISTORY_TURNS : 0;
  ask::AskHistory history;
  for (std::size_t i = skip; i < turns.size(); ++i) {
    const std::string content =
        guarded ? first_code_points(turns[i]->content, ask::MAX_HISTORY_TURN_CHARS) : turns[i]->content;
    history.push_back(core::json::Value{{"role", turns[i]->role}, {"content", content}});
  }
  return history;
}

// --- Send ---

void AskDialog::send_question() {
  const QString question = input_->text().simplified();
  if (!access_allowed() || question.isEmpty() || thread_ != nullptr) return;
  if (state_ == AskState::preparing || state_ == AskState::prepared || state_ == AskState::sending) return;

  const ContentMode mode = read_mode();
  const bool guarded = ask::ask_evidence_required(mode);
  clear_notice();
  if (guarded) intro_->setText(copy("ask.auto.standing_disclosure"));

  cancel_send();
  pending_generation_ = generation_->load();
  pending_question_ = question.toStdString();
  pending_mode_ = mode;
  pending_history_ = history_for(guarded);

  if (!guarded) {
    set_state(AskState::prepared);
    start_prepared_send();
    return;
  }
  if (!custody_available_ && !corpus_read_failed_) {
    show_notice(copy("ask.auto.custody_unavailable"));
    set_busy(false);
    return;
  }
  set_state(AskState::preparing);
  evidence_.reset();
  corpus_read_failed_ = false;
  set_busy(true);
  AskPrepareJob job{pending_generation_, pending_question_, pending_history_, scope_,
                    meeting_id_,         allocator_,        meeting_label_,   mode};
  auto* worker = new AskPrepareWorker(std::move(job), hooks_);
  launch(worker, [this, worker] {
    connect(worker, &AskPrepareWorker::finished, this, &AskDialog::on_prepared);
    connect(worker, &AskPrepareWorker::failed, this, &AskDialog::on_prepare_failed);
  });
}

// --- workers ---

template <class Worker, class ConnectResults>
void AskDialog::launch(Worker* worker, ConnectResults connect_results) {
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &Worker::run);
  handoff_worker_on_completion(worker, &Worker::finished, &Worker::failed);
  connect_results();
  connect(worker, &Worker::finished, thread, &QThread::quit);
  connect(worker, &Worker::failed, thread, &QThread::quit);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this, thread] { thread_finished(thread); });
  thread_ = thread;
  worker_ = worker;
  worker_generation_ = generation_->load();
  update_send();
  thread->start();
}

void AskDialog::thread_finished(QThread* thread) {
  if (thread != thread_) return;
  thread_ = nullptr;
  worker_ = nullptr;
  send_cancel_.reset();
  if (!access_revoked_) {
    if (state_ == AskState::prepared) {
      schedule_send_start(0ms);
    } else if (refresh_pending_) {
      refresh_pending_ = false;
      refresh_evidence();
    } else {
      set_busy(false);
    }
  }
  update_send();
  if (thread_ == nullptr) Q_EMIT worker_thread_finished();
}

void AskDialog::cancel_send() {
  ++send_start_serial_;
  disclosure_token_.reset();
  if (send_cancel_) send_cancel_->store(true);
}

// --- evidence refresh ---

void AskDialog::refresh_evidence() {
  if (access_revoked_ || !protected_path()) return;
  if (!hooks_.corpus_provider) {
    if (custody_available_) {
      show_standing_disclosure();
    } else {
      show_notice(copy("ask.auto.custody_unavailable"));
    }
    return;
  }
  if (thread_ != nullptr) {
    refresh_pending_ = true;
    return;
  }
  snapshot_.reset();
  evidence_.reset();
  corpus_read_failed_ = false;
  custody_available_ = false;
  set_busy(true);
  auto* worker = new AskCorpusWorker(generation_->load(), hooks_);
  launch(worker, [this, worker] {
    connect(worker, &AskCorpusWorker::finished, this, &AskDialog::on_corpus_finished);
    connect(worker, &AskCorpusWorker::failed, this, &AskDialog::on_corpus_failed);
  });
}

void AskDialog::on_corpus_finished(qint64 generation, const AskCorpusRead& read) {
  read_mode();
  if (generation != generation_->load() || !access_allowed()) return;
  snapshot_ = read.snapshot;
  custody_available_ = read.custody;
  if (custody_available_) {
    show_standing_disclosure();
  } else {
    show_notice(copy("ask.auto.custody_unavailable"));
  }
  if (thread_ == nullptr) set_busy(false);
  update_send();
}

void AskDialog::on_corpus_failed(qint64 generation, bool custody) {
  read_mode();
  if (generation != generation_->load() || access_revoked_) return;
  corpus_read_failed_ = true;
  set_state(AskState::failed);
  restore_question();
  snapshot_.reset();
  evidence_.reset();
  custody_available_ = custody;
  if (custody) {
    show_notice(kReadFailure);
  } else {
    show_failure_sentence(std::nullopt);
  }
  update_send();
}

// --- preparation ---

void AskDialog::on_prepared(qint64 generation, const AskPrepared& prepared) {
  const ContentMode mode = read_mode();
  if (generation != generation_->load() || access_revoked_) return;
  if (!access_allowed()) {
    revoke_access();
    return;
  }
  if (mode != pending_mode_) return;
  if (!prepared.custody || !prepared.evidence) {
    custody_available_ = false;
    show_notice(copy("ask.auto.custody_unavailable"));
    restore_question();
    set_state(AskState::ready);
    update_send();
    return;
  }
  custody_available_ = true;
  snapshot_ = prepared.snapshot;
  evidence_ = prepared.evidence;
  intro_->setText(copy("ask.auto.standing_disclosure"));
  show_notice(q(automatic_ask_notice(*evidence_, scope_, evidence_->empty_query)));
  const ask::PackingCounters& counters = evidence_->counters();
  if (evidence_->empty_query || counters.meetings_searched == 0 || counters.windows_packed == 0) {
    restore_question();
    set_state(AskState::ready);
    update_send();
    return;
  }
  set_state(AskState::prepared);
  begin_disclosure();
}

void AskDialog::on_prepare_failed(qint64 generation, const AskPrepareFailure& failure) {
  const ContentMode mode = read_mode();
  if (generation != generation_->load() || access_revoked_) return;
  if (!access_allowed()) {
    revoke_access();
    return;
  }
  if (mode != pending_mode_) return;
  if (failure.refusal) {
    apply_refusal(*failure.refusal);
  } else {
    show_notice(kReadFailure);
    restore_question();
    corpus_read_failed_ = true;
    set_state(AskState::failed);
  }
  update_send();
}

// --- the disclosure gate ---

void AskDialog::begin_disclosure() {
  disclosure_token_ = ++next_disclosure_token_;
  notice_->expect_paint(*disclosure_token_);
  disclosure_deadline_ = timing_.now() + kDisclosureBound;
  notice_->repaint();
  schedule_send_start(0ms);
}

bool AskDialog::disclosure_painted() const {
  if (!isVisible() || !updatesEnabled() || !notice_->isVisible() || !notice_->updatesEnabled()) return false;
  if (notice_->width() <= 0 || notice_->height() <= 0) return false;
  if (!disclosure_token_ || notice_->painted_token() != disclosure_token_) return false;
  if (notice_->text() != notice_->expected_text()) return false;
  return notice_->painted_size() == notice_->size();
}

void AskDialog::disclosure_failed() {
  ++send_start_serial_;
  disclosure_token_.reset();
  set_state(AskState::failed);
  evidence_.reset();
  restore_question();
  show_notice(copy("ask.auto.disclosure_failed"));
  set_busy(false);
}

void AskDialog::schedule_send_start(std::chrono::milliseconds delay) {
  const std::uint64_t serial = ++send_start_serial_;
  QPointer<AskDialog> self(this);
  auto run = [self, serial] {
    if (self && self->send_start_serial_ == serial) self->start_prepared_send();
  };
  if (delay == 0ms) {
    QTimer::singleShot(0, this, std::move(run));
  } else {
    timing_.single_shot(this, delay, std::move(run));
  }
}

// --- sending ---

void AskDialog::start_prepared_send() {
  if (thread_ != nullptr || state_ != AskState::prepared || access_revoked_) return;
  const ContentMode mode = read_mode();
  if (state_ != AskState::prepared || mode != pending_mode_ || pending_generation_ != generation_->load()) return;
  if (!access_allowed()) {
    revoke_access();
    return;
  }
  const bool guarded = ask::ask_evidence_required(pending_mode_);
  if (guarded && !disclosure_painted()) {
    if (timing_.now() >= disclosure_deadline_) {
      disclosure_failed();
    } else {
      notice_->update();
      schedule_send_start(kDisclosurePoll);
    }
    return;
  }
  ++send_start_serial_;
  set_state(AskState::sending);
  messages_.push_back(AskTurn{"user", pending_question_, {}});
  pending_user_turn_ = true;
  input_->clear();
  render();
  set_busy(true);

  AskSendJob job;
  try {
    api::ElvarinClient* client = hooks_.client_provider ? hooks_.client_provider() : nullptr;
    if (client != nullptr) {
      job.credential_boundary = client->credential_boundary();
      job.client = std::make_unique<api::ElvarinClient>(client->clone_for_thread());
    }
  } catch (...) {
    job.client.reset();
  }
  if (!job.client) {
    handle_send_failure(false);
    set_busy(false);
    return;
  }
  job.generation = pending_generation_;
  job.current_generation = generation_;
  job.question = pending_question_;
  job.scope = scope_;
  job.meeting_id = meeting_id_;
  job.history = pending_history_;
  job.mode = pending_mode_;
  job.custody = custody_available_;
  AskDialogHooks readers;
  readers.access_provider = hooks_.access_provider;
  readers.custody_provider = hooks_.custody_provider;
  readers.freshness_provider = hooks_.freshness_provider;
  if (guarded) {
    job.evidence = evidence_;
    job.snapshot = snapshot_;
    readers.corpus_provider = hooks_.corpus_provider;
  }
  auto* worker = new AskSendWorker(std::move(job), std::move(readers));
  send_cancel_ = worker->cancel_flag();
  launch(worker, [this, worker] {
    connect(worker, &AskSendWorker::finished, this, &AskDialog::on_send_finished);
    connect(worker, &AskSendWorker::failed, this, &AskDialog::on_send_failed);
  });
}

void AskDialog::on_send_finished(qint64 generation, const AskSendResult& result) {
  read_mode();
  if (generation != generation_->load() || worker_generation_ != generation || access_revoked_) return;
  if (!access_allowed()) {
    // Dropping the answer alone would leave the dialog sending for good.
    revoke_access();
    return;
  }
  switch (result.kind) {
    case AskSendResult::Kind::dropped:
      return;
    case AskSendResult::Kind::corpus_read_failure:
      show_notice(kReadFailure);
      restore_question();
      corpus_read_failed_ = true;
      set_state(AskState::failed);
      break;
    case AskSendResult::Kind::refusal:
      apply_refusal(*result.refusal);
      break;
    case AskSendResult::Kind::outcome:
      apply_outcome(*result.outcome);
      break;
    case AskSendResult::Kind::plain_answer: {
      AskTurn turn{"assistant", result.plain_answer->answer, {}};
      for (const api::RemoteAskCitation& citation : result.plain_answer->citations) {
        turn.citations.push_back(AskShownCitation::from(citation));
      }
      messages_.push_back(std::move(turn));
      pending_user_turn_ = false;
      set_state(AskState::answered);
      render();
      break;
    }
  }
  update_send();
}

void AskDialog::apply_refusal(const AskWorkerRefusal& refusal) {
  restore_question();
  using ask::RefusalReason;
  if (refusal.reason == RefusalReason::REVISION_CHANGED && refusal.presend_recheck) {
    // The next Send prepares afresh.
    evidence_.reset();
    snapshot_.reset();
    show_notice(copy("ask.stale_evidence.body"));
  } else if (refusal.reason == RefusalReason::QUESTION_EMPTY) {
    show_notice(copy("ask.auto.empty_query"));
  } else if (refusal.reason == RefusalReason::REVISION_CHANGED || refusal.reason == RefusalReason::UNKNOWN_SELECTION) {
    show_notice(copy("refusal.revision_conflict"));
  } else {
    show_notice(copy("ask.failed.body"));
  }
  set_state(AskState::ready);
}

void AskDialog::apply_outcome(const ask::AskOutcome& outcome) {
  using ask::AskOutcomeKind;
  const auto refuse = [this](std::string_view key) {
    restore_question();
    show_notice(copy(key));
    set_state(AskState::ready);
  };
  switch (outcome.kind) {
    case AskOutcomeKind::FAILED:
      show_standing_disclosure();
      show_failure_sentence(outcome.failure_code);
      handle_send_failure(false);
      return;
    case AskOutcomeKind::NO_EVIDENCE:
      refuse("ask.auto.custody_unavailable");
      return;
    case AskOutcomeKind::CONTENT_SEALED:
      refuse("ask.auto.refusal.content_sealed");
      return;
    case AskOutcomeKind::CLIENT_UPGRADE_REQUIRED:
      refuse("upgrade.refusal.body");
      return;
    case AskOutcomeKind::SEALED_V2_NOT_READY:
      refuse("refusal.sealed_v2_ready_refused");
      return;
    case AskOutcomeKind::ANSWERED: {
      const bool insufficient = outcome.answer && outcome.answer->insufficient_evidence;
      if (insufficient) show_notice(copy("ask.auto.insufficient_evidence.title"));
      AskTurn turn{"assistant", outcome.answer ? outcome.answer->answer : std::string(), {}};
      for (const ask::AskCitation& citation : outcome.citations) {
        turn.citations.push_back(AskShownCitation::from(citation));
      }
      messages_.push_back(std::move(turn));
      pending_user_turn_ = false;
      set_state(AskState::answered);
      render();
      return;
    }
  }
}

void AskDialog::on_send_failed(qint64 generation, bool session_lost) {
  read_mode();
  if (generation != generation_->load() || worker_generation_ != generation || access_revoked_) return;
  handle_send_failure(session_lost);
  update_send();
}

void AskDialog::handle_send_failure(bool session_lost) {
  if (session_lost && hooks_.on_session_invalidated) {
    try {
      hooks_.on_session_invalidated();
    } catch (...) {
    }
    // The host may have revoked the dialog meanwhile.
    if (access_revoked_) return;
  }
  if (ask::ask_evidence_required(pending_mode_)) {
    restore_question();
    if (!notice_->text().contains(copy("ask.failed.body"))) show_failure_sentence(std::nullopt);
  } else {
    pending_user_turn_ = false;
    messages_.push_back(AskTurn{"assistant", kPlainFailureTurn, {}});
    render();
  }
  set_state(AskState::failed);
}

// --- citations, closing, revocation ---

void AskDialog::open_citation(const QUrl& link) {
  if (!access_allowed()) return;
  const auto meeting_id =
      citation_link_meeting_id(link.scheme().toStdString(), link.path(QUrl::FullyEncoded).toStdString());
  if (!meeting_id) return;
  accept();
  if (hooks_.on_open_meeting) hooks_.on_open_meeting(*meeting_id);
}

void AskDialog::clear_transient_state() {
  if (cleared_) return;
  cleared_ = true;
  access_revoked_ = true;
  refresh_pending_ = false;
  custody_available_ = false;
  messages_.clear();
  evidence_.reset();
  snapshot_.reset();
  generation_->fetch_add(1);
  cancel_send();
  allocator_ = std::make_shared<ask::CitationAllocator>();
  pending_question_.clear();
  pending_history_.clear();
  pending_user_turn_ = false;
  set_state(AskState::ready);
  input_->clear();
  input_->setEnabled(false);
  send_->setEnabled(false);
  status_->clear();
  clear_notice();
  conversation_->clear();
}

void AskDialog::revoke_access() {
  clear_transient_state();
  reject();
}

void AskDialog::done(int result) {
  clear_transient_state();
  QDialog::done(result);
}

void AskDialog::closeEvent(QCloseEvent* event) {
  clear_transient_state();
  QDialog::closeEvent(event);
}

}  // namespace elvarin::ui

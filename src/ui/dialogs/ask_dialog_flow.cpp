// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The Ask dialog's runs: Send, the three workers and their fences, the
// disclosure gate and the results.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <utility>

#include "ask/ask_outcome.h"
#include "ask/ask_packing.h"
#include "core/copy/copy.h"
#include "ui/dialogs/ask_dialog.h"
#include "ui/dialogs/ask_dialog_copy.h"
#include "ui/dialogs/ask_disclosure_label.h"
#include "ui/dialogs/ask_notice.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

using namespace std::chrono_literals;
using sealing::ContentMode;

constexpr auto kDisclosureBound = 250ms;
constexpr auto kDisclosurePoll = 16ms;
constexpr const char* kPlainFailureTurn = "I couldn't check your meeting evidence right now. Please try again.";

}  // namespace

// --- Send ---

void AskDialog::send_question() {
  const QString question = input_->text().simplified();
  if (!access_allowed() || question.isEmpty() || thread_ != nullptr) return;
  if (state_ == AskState::preparing || state_ == AskState::prepared || state_ == AskState::sending) return;

  const ContentMode mode = read_mode();
  const bool guarded = ask::ask_evidence_required(mode);
  clear_notice();
  if (guarded) intro_->setText(ask_copy("ask.auto.standing_disclosure"));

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
    show_notice(ask_copy("ask.auto.custody_unavailable"));
    set_busy(false);
    return;
  }
  set_state(AskState::preparing);
  evidence_.reset();
  corpus_read_failed_ = false;
  set_busy(true);
  AskPrepareJob job{pending_generation_, pending_question_, pending_history_, scope_, meeting_id_,
                    allocator_,          index_cache_,      meeting_label_,   mode};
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
      show_notice(ask_copy("ask.auto.custody_unavailable"));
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
    show_notice(ask_copy("ask.auto.custody_unavailable"));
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
    show_notice(kAskReadFailure);
  } else {
    show_failure_sentence(std::nullopt);
  }
  update_send();
}

// --- preparation ---

// A preparation result counts only for the newest request, while access
// holds and the mode it was asked under is still the account's.
bool AskDialog::accept_preparation(qint64 generation) {
  const ContentMode mode = read_mode();
  if (generation != generation_->load() || access_revoked_) return false;
  if (!access_allowed()) {
    revoke_access();
    return false;
  }
  return mode == pending_mode_;
}

void AskDialog::on_prepared(qint64 generation, const AskPrepared& prepared) {
  if (!accept_preparation(generation)) return;
  if (!prepared.custody || !prepared.evidence) {
    custody_available_ = false;
    show_notice(ask_copy("ask.auto.custody_unavailable"));
    restore_question();
    set_state(AskState::ready);
    update_send();
    return;
  }
  custody_available_ = true;
  snapshot_ = prepared.snapshot;
  evidence_ = prepared.evidence;
  intro_->setText(ask_copy("ask.auto.standing_disclosure"));
  show_notice(ask_text(automatic_ask_notice(*evidence_, scope_, evidence_->empty_query)));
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
  if (!accept_preparation(generation)) return;
  if (failure.refusal) {
    apply_refusal(*failure.refusal);
  } else {
    show_notice(kAskReadFailure);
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
  show_notice(ask_copy("ask.auto.disclosure_failed"));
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
  readers.speaker_renames_provider = hooks_.speaker_renames_provider;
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
      show_notice(kAskReadFailure);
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
    show_notice(ask_copy("ask.stale_evidence.body"));
  } else if (refusal.reason == RefusalReason::QUESTION_EMPTY) {
    show_notice(ask_copy("ask.auto.empty_query"));
  } else if (refusal.reason == RefusalReason::REVISION_CHANGED || refusal.reason == RefusalReason::UNKNOWN_SELECTION) {
    show_notice(ask_copy("refusal.revision_conflict"));
  } else {
    show_notice(ask_copy("ask.failed.body"));
  }
  set_state(AskState::ready);
}

void AskDialog::apply_outcome(const ask::AskOutcome& outcome) {
  using ask::AskOutcomeKind;
  const auto refuse = [this](std::string_view key) {
    restore_question();
    show_notice(ask_copy(key));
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
      if (insufficient) show_notice(ask_copy("ask.auto.insufficient_evidence.title"));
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
    if (!notice_->text().contains(ask_copy("ask.failed.body"))) show_failure_sentence(std::nullopt);
  } else {
    pending_user_turn_ = false;
    messages_.push_back(AskTurn{"assistant", kPlainFailureTurn, {}});
    render();
  }
  set_state(AskState::failed);
}

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/wire/content/search_records.h"
#include "ask/ask_citation_allocator.h"
#include "ask/ask_corpus.h"
#include "ask/ask_evidence.h"
#include "ask/ask_index_cache.h"
#include "ask/ask_outcome.h"
#include "ask/ask_ranking.h"
#include "ask/ask_refusal.h"
#include "sealing_vocabulary/content_mode.h"
#include "ui/dialogs/ask_dialog_hooks.h"

// The Ask dialog's three workers. Each runs once on a QThread of its own
// and reports only through its two terminal signals (queued to the dialog);
// every input is a copy or a shared_ptr, so a worker outliving its dialog
// touches nothing the dialog freed. Nothing is raised across threads.

namespace elvarin::ui {

// The dialog's generation, read by a running send worker.
using AskGeneration = std::shared_ptr<const std::atomic<std::int64_t>>;

struct AskWorkerRefusal {
  ask::RefusalReason reason = ask::RefusalReason::REVISION_CHANGED;
  bool presend_recheck = false;
};

// A custody and corpus read without a question.
struct AskCorpusRead {
  std::shared_ptr<const ask::AskCorpusSnapshot> snapshot;  // null without custody
  bool custody = false;
};

// A prepared question: no snapshot or evidence without custody.
struct AskPrepared {
  std::shared_ptr<const ask::AskCorpusSnapshot> snapshot;
  std::shared_ptr<const ask::AskEvidence> evidence;
  bool custody = false;
};

// A failed preparation: a local refusal, or (none) a corpus read failure.
struct AskPrepareFailure {
  std::optional<AskWorkerRefusal> refusal;
};

struct AskSendResult {
  enum class Kind { dropped, outcome, plain_answer, corpus_read_failure, refusal };
  Kind kind = Kind::dropped;
  std::optional<ask::AskOutcome> outcome;
  std::optional<api::RemoteAskResponse> plain_answer;
  std::optional<AskWorkerRefusal> refusal;
};

// Registers the payload types for queued delivery; idempotent.
void register_ask_worker_types();

class AskCorpusWorker : public QObject {
  Q_OBJECT

 public:
  AskCorpusWorker(std::int64_t generation, AskDialogHooks hooks);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(qint64 generation, elvarin::ui::AskCorpusRead read);
  void failed(qint64 generation, bool custody);

 private:
  std::int64_t generation_;
  AskDialogHooks hooks_;
};

struct AskPrepareJob {
  std::int64_t generation = 0;
  std::string question;
  ask::AskHistory history;
  std::string scope;
  std::optional<std::string> meeting_id;
  // Lent by the dialog: nothing else touches it while this worker runs.
  std::shared_ptr<ask::CitationAllocator> allocator;
  // The dialog's, kept across its questions; none: every question scans.
  std::shared_ptr<ask::AskIndexCache> index_cache;
  std::string meeting_label;
  sealing::ContentMode mode = sealing::ContentMode::SEALED;
};

class AskPrepareWorker : public QObject {
  Q_OBJECT

 public:
  AskPrepareWorker(AskPrepareJob job, AskDialogHooks hooks);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(qint64 generation, elvarin::ui::AskPrepared prepared);
  void failed(qint64 generation, elvarin::ui::AskPrepareFailure failure);

 private:
  AskPrepareJob job_;
  AskDialogHooks hooks_;
};

struct AskSendJob {
  std::int64_t generation = 0;
  AskGeneration current_generation;  // the dialog's, read at each check
  std::string question;
  std::string scope;
  std::optional<std::string> meeting_id;
  ask::AskHistory history;
  sealing::ContentMode mode = sealing::ContentMode::SEALED;
  std::shared_ptr<const ask::AskEvidence> evidence;        // protected path
  std::shared_ptr<const ask::AskCorpusSnapshot> snapshot;  // the prepared one
  bool custody = false;                                    // when no custody reader is given
  std::optional<std::uint64_t> credential_boundary;        // read on the GUI thread
  std::unique_ptr<api::ElvarinClient> client;              // this worker's clone; closed at the end
};

class AskSendWorker : public QObject {
  Q_OBJECT

 public:
  AskSendWorker(AskSendJob job, AskDialogHooks hooks);

  // Any thread: the operation stops being current.
  void cancel() noexcept { cancelled_->store(true); }
  std::shared_ptr<std::atomic<bool>> cancel_flag() const { return cancelled_; }

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(qint64 generation, elvarin::ui::AskSendResult result);
  void failed(qint64 generation, bool session_lost);

 private:
  bool current() const;
  bool access_allowed() const;
  AskSendResult run_protected();
  AskSendResult run_plain();
  bool session_lost() const;

  AskSendJob job_;
  AskDialogHooks hooks_;
  std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::AskCorpusRead)
Q_DECLARE_METATYPE(elvarin::ui::AskPrepared)
Q_DECLARE_METATYPE(elvarin::ui::AskPrepareFailure)
Q_DECLARE_METATYPE(elvarin::ui::AskSendResult)

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_dialog_workers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "api/routes/content_client.h"
#include "ask/ask_packing.h"
#include "ask/ask_request.h"
#include "core/error.h"

namespace elvarin::ui {
namespace {

// A reader that fails reads as "no": custody is never assumed.
bool ask_custody(const AskDialogHooks& hooks, bool fallback) {
  if (!hooks.custody_provider) return fallback;
  try {
    return hooks.custody_provider();
  } catch (...) {
    return false;
  }
}

}  // namespace

void register_ask_worker_types() {
  qRegisterMetaType<AskCorpusRead>();
  qRegisterMetaType<AskPrepared>();
  qRegisterMetaType<AskPrepareFailure>();
  qRegisterMetaType<AskSendResult>();
}

AskCorpusWorker::AskCorpusWorker(std::int64_t generation, AskDialogHooks hooks)
    : generation_(generation), hooks_(std::move(hooks)) {}

void AskCorpusWorker::run() {
  bool custody = false;
  try {
    custody = ask_custody(hooks_, false);
    AskCorpusRead read{nullptr, custody};
    if (custody) read.snapshot = std::make_shared<const ask::AskCorpusSnapshot>(hooks_.corpus_provider());
    Q_EMIT finished(generation_, std::move(read));
  } catch (...) {
    Q_EMIT failed(generation_, custody);
  }
}

AskPrepareWorker::AskPrepareWorker(AskPrepareJob job, AskDialogHooks hooks)
    : job_(std::move(job)), hooks_(std::move(hooks)) {}

void AskPrepareWorker::run() {
  try {
    if (!ask_custody(hooks_, false)) {
      Q_EMIT finished(job_.generation, AskPrepared{nullptr, nullptr, false});
      return;
    }
    if (!hooks_.corpus_provider) throw ask::AskCorpusReadError();
    auto snapshot = std::make_shared<const ask::AskCorpusSnapshot>(hooks_.corpus_provider());
    std::shared_ptr<const ask::AskEvidence> evidence;
    if (job_.index_cache && job_.scope == "all") {
      // Over an unchanged list the index built for an earlier question
      // ranks this one; its snapshot is equal, and only one copy is kept.
      const std::shared_ptr<const ask::AskCorpusIndex> index = job_.index_cache->index_for(std::move(snapshot));
      snapshot = index->shared_snapshot();
      evidence = std::make_shared<const ask::AskEvidence>(ask::automatic_evidence(
          *index, job_.question, job_.history, job_.scope, job_.meeting_id, *job_.allocator, job_.meeting_label));
    } else {
      evidence = std::make_shared<const ask::AskEvidence>(ask::automatic_evidence(
          *snapshot, job_.question, job_.history, job_.scope, job_.meeting_id, *job_.allocator, job_.meeting_label));
    }
    Q_EMIT finished(job_.generation, AskPrepared{std::move(snapshot), std::move(evidence), true});
  } catch (const ask::AskEvidenceRefusal& refusal) {
    Q_EMIT failed(job_.generation, AskPrepareFailure{AskWorkerRefusal{refusal.reason(), refusal.presend_recheck()}});
  } catch (...) {
    Q_EMIT failed(job_.generation, AskPrepareFailure{});
  }
}

AskSendWorker::AskSendWorker(AskSendJob job, AskDialogHooks hooks) : job_(std::move(job)), hooks_(std::move(hooks)) {}

bool AskSendWorker::current() const {
  if (cancelled_->load()) return false;
  return !job_.current_generation || job_.current_generation->load() == job_.generation;
}

bool AskSendWorker::access_allowed() const {
  if (!hooks_.access_provider) return true;
  try {
    return hooks_.access_provider();
  } catch (...) {
    return false;
  }
}

AskSendResult AskSendWorker::run_protected() {
  if (!job_.evidence) {
    ask::AskOutcome none;
    none.kind = ask::AskOutcomeKind::NO_EVIDENCE;
    none.body_key = "ask.auto.custody_unavailable";
    return {AskSendResult::Kind::outcome, std::move(none), std::nullopt, std::nullopt};
  }
  if (!hooks_.corpus_provider) throw ask::AskCorpusReadError();
  const ask::AskCorpusSnapshot corpus = hooks_.corpus_provider();

  ask::RevisionMap packed;
  std::vector<std::string> packed_ids;
  for (const ask::EvidenceItem& item : job_.evidence->items) {
    if (packed.try_emplace(item.meeting_id, item.offered_revision).second) packed_ids.push_back(item.meeting_id);
  }
  bool custody = ask_custody(hooks_, job_.custody) && access_allowed();
  if (!hooks_.freshness_provider) throw ask::AskCorpusReadError();
  const AskFreshnessReading fresh = hooks_.freshness_provider(packed_ids);
  if (!job_.snapshot || corpus.account_id() != job_.snapshot->account_id() ||
      fresh.account_id != job_.snapshot->account_id()) {
    throw ask::AskEvidenceRefusal(ask::RefusalReason::REVISION_CHANGED, true);
  }
  ask::recheck_packed_sources(packed, fresh.meetings);
  ask::RevisionMap current_revisions;
  for (const auto& [id, state] : fresh.meetings) current_revisions.emplace(id, state.revision);

  if (!access_allowed() || !current()) custody = false;
  // Without custody this sends nothing: a cancelled, stale or access-lost
  // operation never reaches the network.
  ask::AskOutcome outcome =
      ask::ask_with_evidence(*job_.client, job_.question, *job_.evidence, job_.scope, job_.meeting_id, job_.history,
                             job_.mode, custody, current_revisions, job_.credential_boundary);
  return {AskSendResult::Kind::outcome, std::move(outcome), std::nullopt, std::nullopt};
}

AskSendResult AskSendWorker::run_plain() {
  if (!current()) return {};
  if (job_.credential_boundary) job_.client->require_credential_boundary(*job_.credential_boundary);
  api::AskQuestion question{job_.question, job_.scope, job_.meeting_id, job_.history};
  api::RemoteAskResponse answer = api::content_routes(*job_.client).ask_meetings(question);
  if (hooks_.speaker_renames_provider && current()) {
    std::vector<std::string> cited;
    for (const api::RemoteAskCitation& citation : answer.citations) {
      if (citation.speaker && std::find(cited.begin(), cited.end(), citation.meeting_id) == cited.end()) {
        cited.push_back(citation.meeting_id);
      }
    }
    try {
      if (!cited.empty()) ask::rename_citation_speakers(answer.citations, hooks_.speaker_renames_provider(cited));
    } catch (...) {
      // The server's labels still say who spoke.
    }
  }
  return {AskSendResult::Kind::plain_answer, std::nullopt, std::move(answer), std::nullopt};
}

bool AskSendWorker::session_lost() const {
  try {
    const auto& store = job_.client ? job_.client->token_store() : nullptr;
    return store != nullptr && !store->load().has_value();
  } catch (...) {
    return false;  // a failing token store is not a lost session
  }
}

void AskSendWorker::run() {
  AskSendResult result;
  bool failed_here = false;
  bool lost = false;
  try {
    if (!job_.client) throw core::RuntimeError("Ask has no client");
    result = ask::ask_evidence_required(job_.mode) ? run_protected() : run_plain();
  } catch (const ask::AskCorpusReadError&) {
    result = {AskSendResult::Kind::corpus_read_failure, std::nullopt, std::nullopt, std::nullopt};
  } catch (const ask::AskEvidenceRefusal& refusal) {
    result = {AskSendResult::Kind::refusal, std::nullopt, std::nullopt,
              AskWorkerRefusal{refusal.reason(), refusal.presend_recheck()}};
  } catch (...) {
    failed_here = true;
    lost = session_lost();
  }
  // The clone's pool closes on the thread that used it.
  if (job_.client) {
    try {
      job_.client->close();
    } catch (...) {
    }
    job_.client.reset();
  }
  if (failed_here) {
    Q_EMIT failed(job_.generation, lost);
  } else {
    Q_EMIT finished(job_.generation, std::move(result));
  }
}

}  // namespace elvarin::ui

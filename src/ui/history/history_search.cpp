// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The History view's search: the local pass on every keystroke, the
// debounced server pass, and the row that says what the results cover.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedLayout>
#include <QThread>
#include <atomic>
#include <map>
#include <set>
#include <span>

#include "core/search/meeting_search.h"
#include "history_logic/canonical_account.h"
#include "history_logic/coverage_marker.h"
#include "history_logic/history_constants.h"
#include "search_coverage/cloud_search_permission.h"
#include "search_coverage/search_with_coverage.h"
#include "ui/history/history_scope.h"
#include "ui/history/history_search_rows.h"
#include "ui/history/history_search_worker.h"
#include "ui/history/history_view.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui::history {
namespace {

using history_logic::CloudPassState;
using search_coverage::SearchCoverage;
using search_coverage::SearchCoverageKind;

// Runs a query over the cached meetings and, where mode, authority and gate allow it, over the
// server too, then merges both into one list. An edit renders local results first;
// queue_cloud_search then makes older answers stale and arms a timer, and start_cloud_search sends
// a snapshot of the request to a worker on its own thread. The worker's three outcomes come back
// to the view, which files them under the search key and renders again. An answer counts only
// while its generation, acceptance context and key still match.
constexpr int kLocalHitLimit = 50;
constexpr std::string_view kUpgradeStamp = "client_upgrade_required";

// Shared by the whole process, so the warning appears once however many views hit the fault.
std::atomic<bool> authority_fault_logged{false};

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A template because local and server hits are different types that share these field names.
template <class Hit>
SearchHitFields fields_of(const Hit& hit) {
  return {hit.meeting_id, hit.meeting_title, hit.kind, hit.snippet, hit.speaker, hit.start};
}

// Takes over mode and account from the given marker and swaps in the unconfirmed title and body
// keys.
SearchCoverage unconfirmed_local_only(const SearchCoverage& like) {
  return SearchCoverage(SearchCoverageKind::LOCAL_ONLY, like.content_mode(), like.account_id(),
                        std::string(history_logic::kLocalOnlyUnconfirmedTitleKey),
                        std::string(history_logic::kLocalOnlyUnconfirmedBodyKey));
}

}  // namespace

void HistoryView::on_search(const QString& text) {
  query_ = text;
  // A new query starts again from the first batch, even if the list had been extended for the
  // previous one.
  visible_limit_ = history_logic::kHistoryBatchSize;
  render();
  queue_cloud_search();
}

// Queries that differ only in case or spacing share one key: in the flagged scope, " Budget  Plan
// " gives "flagged|budget plan". Pass states, refusals and server hits are all filed under it.
std::string HistoryView::search_key() const { return scope_ + "|" + query_.simplified().toCaseFolded().toStdString(); }

// An empty result means no provider is set, and the content mode then decides alone. A provider
// that throws or returns a value outside the three known ones gives UNRESOLVED instead, so a fault
// is not mistaken for a missing provider.
std::optional<sealing::FieldAuthority> HistoryView::resolved_transport_authority() const {
  if (!providers_.transport_authority) return std::nullopt;
  try {
    const sealing::FieldAuthority authority = providers_.transport_authority();
    switch (authority) {
      case sealing::FieldAuthority::PLAINTEXT_AFFIRMED:
      case sealing::FieldAuthority::PROTECTED_AFFIRMED:
      case sealing::FieldAuthority::UNRESOLVED:
        return authority;
    }
  } catch (...) {
  }
  // exchange returns the previous value, so only the first fault gets past the test.
  if (!authority_fault_logged.exchange(true)) qWarning("cloud search transport authority unavailable: failing closed");
  return sealing::FieldAuthority::UNRESOLVED;
}

// True means the pass is held back. Without an account there is nothing to gate; a missing or
// throwing gate counts as closed.
bool HistoryView::cloud_pass_gated(const std::optional<std::string>& account_id) const {
  if (!account_id) return false;
  // A missing gate keeps the pass closed, like every other missing provider.
  if (!providers_.cloud_pass_gate) return true;
  try {
    return !providers_.cloud_pass_gate(*account_id);
  } catch (...) {
    // insert reports true only for a new entry, which limits the warning to one per account in
    // this view.
    if (cloud_pass_gate_faults_.insert(*account_id).second) {
      qWarning("cloud search pass gate unavailable: failing closed");
    }
    return true;
  }
}

bool HistoryView::cloud_pass_permitted(sealing::ContentMode mode,
                                       const std::optional<sealing::FieldAuthority>& authority) const {
  // A known authority replaces the mode rule; the two are not combined.
  if (!authority) return search_coverage::cloud_search_permitted(mode);
  return search_coverage::cloud_search_permitted_for_authority(*authority);
}

// Hits and key go together, since the key is what tells show_search_hits which query the hits
// belong to.
void HistoryView::clear_cloud_hits() {
  cloud_hits_.clear();
  cloud_search_key_.clear();
}

void HistoryView::drop_server_search_state() {
  clear_cloud_hits();
  cloud_pass_states_.clear();
  cloud_refusals_.clear();
}

void HistoryView::observe_content_mode(sealing::ContentMode mode, const std::optional<std::string>& account_id) {
  // Compares with the mode seen last, so this must run before the new mode is stored below.
  if (history_logic::cloud_results_are_stale(observed_content_mode_, mode)) {
    clear_cloud_hits();
    cloud_refusals_.clear();
  }
  const std::pair<std::optional<std::string>, sealing::ContentMode> binding{account_id, mode};
  // A success under one mode never suppresses a marker under the next.
  if (observed_content_binding_ != binding) cloud_pass_states_.clear();
  observed_content_binding_ = binding;
  observed_content_mode_ = mode;
}

// Trash and a view without access send no server pass, so they report NOT_SUCCEEDED at once.
// Elsewhere a key with no entry is still PENDING.
CloudPassState HistoryView::cloud_pass_state_for(const std::string& key) const {
  if (scope_ == kTrashScope || !access_allowed_) return CloudPassState::NOT_SUCCEEDED;
  const auto found = cloud_pass_states_.find(key);
  return found == cloud_pass_states_.end() ? CloudPassState::PENDING : found->second;
}

void HistoryView::queue_cloud_search() {
  search_timer_.stop();
  // Raised before the early returns, so that clearing the query or entering Trash also makes a
  // running worker's answer stale.
  ++search_generation_;
  if (shutting_down_ || !access_allowed_ || query_.trimmed().isEmpty() || scope_ == kTrashScope) {
    clear_cloud_hits();
    return;
  }
  const std::string key = search_key();
  const history_logic::ResolvedContentMode resolved = content_mode();
  if (!cloud_pass_permitted(resolved.mode, resolved_transport_authority())) {
    clear_cloud_hits();
    // A forbidden pass is recorded as not succeeded. A gated one, below, leaves the state alone,
    // because the gate may still open.
    cloud_pass_states_[key] = CloudPassState::NOT_SUCCEEDED;
    return;
  }
  if (cloud_pass_gated(resolved.account_id)) {
    clear_cloud_hits();
    return;
  }
  // The timer was stopped above, so each edit restarts the wait and a burst of keystrokes leads to
  // one pass.
  search_timer_.start();
}

void HistoryView::start_cloud_search() {
  const std::string key = search_key();
  const QString query = query_.simplified();
  // Access, query and scope are checked again, as they may have changed while the timer ran.
  if (shutting_down_ || !access_allowed_ || query.isEmpty() || scope_ == kTrashScope) return;
  // Without a context the answer could not be matched on return, so no request is sent.
  const AcceptanceContext context = current_acceptance_context();
  if (!context) {
    cloud_pass_states_[key] = CloudPassState::NOT_SUCCEEDED;
    return;
  }
  const history_logic::ResolvedContentMode resolved = content_mode();
  if (!cloud_pass_permitted(resolved.mode, resolved_transport_authority())) {
    clear_cloud_hits();
    cloud_refusals_.erase(key);
    cloud_pass_states_[key] = CloudPassState::NOT_SUCCEEDED;
    render();
    return;
  }
  if (cloud_pass_gated(resolved.account_id)) return;
  api::ElvarinClient* client = nullptr;
  try {
    client = providers_.client ? providers_.client() : nullptr;
  } catch (...) {
    // A provider that throws is handled like one that has no client.
    client = nullptr;
  }
  if (client == nullptr) {
    cloud_pass_states_[key] = CloudPassState::NOT_SUCCEEDED;
    render();
    return;
  }

  // A snapshot of what the worker needs, so it does not read the view from its own thread.
  // Generation, context and key travel along to be compared when the answer returns.
  CloudSearchWorker::Pass pass;
  pass.generation = search_generation_;
  pass.context = context;
  pass.key = key;
  // The worker gets its own clone and does not share the view's client across threads.
  pass.client = std::make_shared<api::ElvarinClient>(client->clone_for_thread());
  pass.close_client = true;
  pass.query.q = query.toStdString();
  pass.query.limit = 100;
  pass.query.offset = 0;
  if (is_folder_scope(scope_)) pass.query.folder_id = scope_;
  if (scope_ == kFlaggedScope) pass.query.flagged = true;
  pass.content_mode = resolved.mode;
  pass.account_id = resolved.account_id;
  pass.sealed_observer = providers_.sealed_observer;

  // Created without a parent, because Qt does not move an object that has one to another thread.
  auto* worker = new CloudSearchWorker(std::move(pass));
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &CloudSearchWorker::run);
  handoff_worker_on_completion(worker, &CloudSearchWorker::finished, &CloudSearchWorker::failed,
                               &CloudSearchWorker::refused);
  // The outcome slots run later on the GUI thread, when the worker may already be gone; the
  // guarded pointer is null in that case.
  const QPointer<CloudSearchWorker> guarded(worker);
  connect(worker, &CloudSearchWorker::finished, this, [this, guarded] {
    if (guarded != nullptr) apply_cloud_search(guarded);
  });
  connect(worker, &CloudSearchWorker::failed, this, [this, guarded] {
    if (guarded != nullptr) ignore_cloud_search_failure(guarded);
  });
  connect(worker, &CloudSearchWorker::refused, this, [this, guarded] {
    if (guarded != nullptr) apply_cloud_refusal(guarded);
  });
  // The QThread object lives in the GUI thread, so an automatic connection would wait for that
  // event loop. A direct call to quit, which is thread-safe, ends the worker's loop even while the
  // GUI is busy.
  for (auto terminal : {&CloudSearchWorker::finished, &CloudSearchWorker::failed, &CloudSearchWorker::refused}) {
    connect(worker, terminal, thread, &QThread::quit, Qt::DirectConnection);
  }
  // Copied because search_generation_ may have moved on by the time the thread ends; the handler
  // must erase its own entry, not a newer one.
  const std::uint64_t generation = search_generation_;
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this, generation] { search_threads_.erase(generation); });
  search_threads_[generation] = {thread, worker};
  thread->start();
}

// Generation catches a newer search, and the context comparison catches a change in what the view
// accepts. The key is checked separately by the callers.
bool HistoryView::search_answer_current(std::uint64_t generation, const AcceptanceContext& context) const {
  return !shutting_down_ && access_allowed_ && generation == search_generation_ &&
         context == current_acceptance_context();
}

void HistoryView::apply_cloud_search(CloudSearchWorker* worker) {
  std::optional<api::RemoteMeetingSearchPage> page = worker->take_page();
  if (!page || !search_answer_current(worker->generation(), worker->context()) || worker->key() != search_key()) {
    return;
  }
  const std::string& key = worker->key();
  const history_logic::ResolvedContentMode resolved = content_mode();
  // Must come before the result is stored: a changed mode or account clears the pass states here,
  // which would wipe out the SUCCEEDED written below.
  observe_content_mode(resolved.mode, resolved.account_id);
  // Permission may have been withdrawn while the request was running, in which case the answer is
  // discarded.
  if (!cloud_pass_permitted(resolved.mode, resolved_transport_authority())) {
    clear_cloud_hits();
    cloud_pass_states_[key] = CloudPassState::NOT_SUCCEEDED;
    render();
    return;
  }
  cloud_refusals_.erase(key);
  cloud_hits_ = std::move(page->hits);
  cloud_search_key_ = key;
  cloud_pass_states_[key] = CloudPassState::SUCCEEDED;
  std::set<std::string> cached;
  for (const core::Meeting& meeting : *meetings_) cached.insert(meeting.id);
  // A hit for a meeting that is not cached can't be shown, so a sync is requested. With hits for
  // m1 and m9 and only m1 cached, m9 stays out of the list until it has been fetched.
  const bool uncached =
      std::any_of(cloud_hits_.begin(), cloud_hits_.end(),
                  [&](const api::RemoteMeetingSearchHit& hit) { return !cached.contains(hit.meeting_id); });
  if (uncached) Q_EMIT sync_requested();
  render();
}

void HistoryView::ignore_cloud_search_failure(CloudSearchWorker* worker) {
  if (!search_answer_current(worker->generation(), worker->context())) return;
  // Reported before the key check, because a lost session matters even if this query is no longer
  // the one on screen.
  if (worker->session_lost()) Q_EMIT session_invalidated();
  if (worker->key() != search_key()) return;
  clear_cloud_hits();
  cloud_pass_states_[worker->key()] = CloudPassState::NOT_SUCCEEDED;
  render();
}

void HistoryView::apply_cloud_refusal(CloudSearchWorker* worker) {
  const std::optional<SearchCoverage> marker = worker->marker();
  if (!marker || !search_answer_current(worker->generation(), worker->context()) || worker->key() != search_key()) {
    return;
  }
  clear_cloud_hits();
  // Replaces an earlier refusal for the same key; a later success erases it.
  cloud_refusals_.insert_or_assign(worker->key(), *marker);
  cloud_pass_states_[worker->key()] = CloudPassState::NOT_SUCCEEDED;
  if (marker->kind() == SearchCoverageKind::CLIENT_UPGRADE_REQUIRED) signal_upgrade_once(marker->account_id());
  render();
}

// Refusals and closed reads both come through here, so an account that meets both causes one
// signal. Calls without an account share a single stamp.
void HistoryView::signal_upgrade_once(const std::optional<std::string>& account_id) {
  const std::string stamp = account_id.value_or(std::string()) + "\n" + std::string(kUpgradeStamp);
  if (upgrade_signalled_.insert(stamp).second) Q_EMIT upgrade_required();
}

// Local results depend on mode and account as well as on the query. The "@" keeps an account apart
// from the case of none.
std::string HistoryView::local_search_key(const history_logic::ResolvedContentMode& resolved) const {
  std::string key = search_key();
  key += '\n';
  key += std::to_string(static_cast<int>(resolved.mode));
  key += '\n';
  if (resolved.account_id) key += "@" + *resolved.account_id;
  return key;
}

bool HistoryView::local_search_in_flight() const noexcept { return local_search_thread_ != nullptr; }

// Returns null when the search was handed to start_local_search or when the stored one failed. The
// pointer refers to local_search_ and is valid until that is next replaced.
const HistoryView::LocalSearch* HistoryView::local_search_for(const std::vector<const core::Meeting*>& scoped) {
  const history_logic::ResolvedContentMode resolved = content_mode();
  std::string key = local_search_key(resolved);
  // The list version is compared too, so a changed meeting list leads to a new search for the same
  // words.
  if (local_search_ && local_search_->key == key && local_search_->list_version == list_version_) {
    return local_search_->failed ? nullptr : &*local_search_;
  }
  std::size_t turns = 0;
  for (const core::Meeting* meeting : scoped) turns += meeting->transcript.segments.size();
  // Cost is measured in transcript segments, not meetings. If the limit were 5000, 40 meetings of
  // 100 segments would be searched here and 60 such meetings would be handed off.
  if (turns > inline_search_turns_) {
    start_local_search(scoped, std::move(key), resolved);
    return nullptr;
  }
  // The scoped meetings are read in place: a copy of them would cost more
  // than the search itself.
  auto [hits, marker] = search_coverage::search_meetings_with_coverage(std::span<const core::Meeting* const>(scoped),
                                                                       query_.toStdString(), resolved.mode,
                                                                       resolved.account_id, kLocalHitLimit);
  local_search_ = LocalSearch{std::move(key), list_version_, false, std::move(hits), std::move(marker)};
  return &*local_search_;
}

void HistoryView::show_search_hits(const std::vector<const core::Meeting*>& scoped) {
  const history_logic::ResolvedContentMode resolved = content_mode();
  // Runs before the merge, so that hits and refusals made stale by a mode change are gone by the
  // time they are looked up.
  observe_content_mode(resolved.mode, resolved.account_id);
  const std::optional<sealing::FieldAuthority> authority = resolved_transport_authority();
  const bool unresolved = authority == sealing::FieldAuthority::UNRESOLVED;
  const std::string key = search_key();

  const LocalSearch* local = local_search_for(scoped);
  if (local == nullptr) return;  // render() asked first; this stays a guard
  const std::vector<core::SearchHit>& local_hits = local->hits;
  // A search that failed shows as one that found nothing.
  SearchCoverage local_marker = local->marker.value_or(
      search_coverage::search_meetings_with_coverage(std::span<const core::Meeting* const>(), query_.toStdString(),
                                                     resolved.mode, resolved.account_id, kLocalHitLimit)
          .second);

  std::optional<SearchCoverage> refusal;
  // A refusal issued for another account is ignored, even when the query is the same.
  if (const auto found = cloud_refusals_.find(key);
      found != cloud_refusals_.end() && found->second.account_id() == resolved.account_id) {
    refusal = found->second;
  }
  CloudPassState state = cloud_pass_state_for(key);
  bool gate_closed = false;
  // A gated pass counts as pending whatever was recorded. Once the account's read is known to be
  // closed, waiting is pointless: the state becomes NOT_SUCCEEDED and the marker says local only.
  // The account is present here, since without one the gate check returns false.
  if (cloud_pass_gated(resolved.account_id)) {
    state = CloudPassState::PENDING;
    if (cloud_pass_closed_.contains(history_logic::canonical_account(*resolved.account_id))) {
      gate_closed = true;
      const bool unconfirmed = resolved.mode == sealing::ContentMode::PLAINTEXT || unresolved;
      local_marker = unconfirmed ? unconfirmed_local_only(local_marker)
                                 : SearchCoverage(SearchCoverageKind::LOCAL_ONLY, resolved.mode, resolved.account_id,
                                                  std::string(search_coverage::kLocalOnlyTitleKey),
                                                  std::string(search_coverage::kLocalOnlyBodyKey));
      state = CloudPassState::NOT_SUCCEEDED;
    }
  }
  std::optional<SearchCoverage> marker;
  // No marker is made when a cache owner provider is set, there is no account and the authority is
  // not unresolved.
  if (!(providers_.cache_owner && !resolved.account_id && !unresolved)) {
    marker = history_logic::marker_to_render(local_marker, refusal, state);
  }
  // While the authority is unresolved, a missing or local-only marker becomes the unconfirmed one;
  // another kind, such as a required upgrade, stays.
  if (unresolved && (!marker || marker->kind() == SearchCoverageKind::LOCAL_ONLY)) {
    marker = unconfirmed_local_only(local_marker);
  }
  // Marks a local-only notice that belongs beside the results and should not take over the whole
  // pane when nothing is found.
  const bool banner_only = !unresolved && (state == CloudPassState::PENDING || gate_closed) && marker &&
                           marker->kind() == SearchCoverageKind::LOCAL_ONLY &&
                           search_coverage::cloud_search_permitted(marker->content_mode());
  // Kept for activate_row_action, which looks up the action from this marker when the button is
  // pressed.
  search_marker_ = marker;

  std::vector<SearchHitFields> hits;
  // Hits from an earlier query stay in memory until replaced, so the key must match before they
  // are used.
  if (cloud_search_key_ == key && !cloud_hits_.empty() && scope_ != kTrashScope) {
    std::map<std::string_view, const core::Meeting*> in_scope;
    for (const core::Meeting* meeting : scoped) in_scope.emplace(meeting->id, meeting);
    std::set<std::string> served;
    for (const api::RemoteMeetingSearchHit& hit : cloud_hits_) {
      const auto cached = in_scope.find(hit.meeting_id);
      // Server hits outside the current scope, or not cached, are dropped.
      if (cached == in_scope.end()) continue;
      SearchHitFields fields = fields_of(hit);
      // The server names the transcribed label; a rename made here wins.
      if (fields.speaker) fields.speaker = core::speaker_display_name(*cached->second, *fields.speaker);
      hits.push_back(std::move(fields));
      served.insert(hit.meeting_id);
    }
    for (const core::SearchHit& hit : local_hits) {
      // Server hits come first, and local ones fill in only meetings the server did not cover.
      // Server hits for m1 and m1 with local hits for m1 and m2 give m1, m1, m2.
      if (!served.contains(hit.meeting_id)) hits.push_back(fields_of(hit));
    }
  } else {
    for (const core::SearchHit& hit : local_hits) hits.push_back(fields_of(hit));
  }

  // With no hits there are three outcomes: a marker that fills the pane, the no-results page when
  // a marker applies or the scope has meetings to search, and the scope's own empty text
  // otherwise.
  if (hits.empty()) {
    if (marker && !banner_only) {
      show_coverage_marker(marker, true);
      return;
    }
    show_coverage_marker(marker);
    const bool plaintext_unconfirmed = gate_closed && resolved.mode == sealing::ContentMode::PLAINTEXT;
    if ((marker && !plaintext_unconfirmed) || !scoped.empty()) {
      pane_layout_->setCurrentWidget(no_results_);
    } else {
      const EmptyCopy copy = empty_copy(!meetings_->empty(), scope_);
      show_empty(qt(copy.title), qt(copy.hint));
    }
    return;
  }
  show_coverage_marker(marker);
  for (const SearchHitFields& hit : hits) {
    auto* card = new SearchHitCard(hit, query_);
    auto* item = new QListWidgetItem(list_);
    item->setData(Qt::UserRole, qt(hit.meeting_id));
    // The card is painted over the item; a screen reader reads the item.
    item->setData(Qt::AccessibleTextRole,
                  hit.meeting_title.empty() ? QStringLiteral("Untitled Meeting") : qt(hit.meeting_title));
    item->setData(Qt::AccessibleDescriptionRole, hit_where_text(hit) + QStringLiteral(": ") + qt(hit.snippet));
    // The item takes its height from the card, as a list item does not measure the widget placed
    // on it.
    item->setSizeHint(card->sizeHint());
    list_->setItemWidget(item, card);
    card->attach(item);
  }
  pane_layout_->setCurrentWidget(list_);
}

// A marker appears either in the coverage row or, with as_state, as the page itself. Without
// fields the row is cleared in both cases.
void HistoryView::show_coverage_marker(const std::optional<SearchCoverage>& marker, bool as_state) {
  std::optional<history_logic::SearchRowFields> fields;
  std::optional<std::string> label;
  if (marker) {
    fields = history_logic::search_row_fields(*marker);
    label = history_logic::search_row_action(*marker);
  }
  if (!fields || !as_state) {
    coverage_row_->set_fields(fields, label);
    if (fields) {
      // Puts the row and its action ahead of the list in Tab order.
      setTabOrder(coverage_row_, coverage_row_->action);
      setTabOrder(coverage_row_->action, list_);
    }
    return;
  }
  // Cleared first, so the same notice is not shown twice.
  coverage_row_->set_fields(std::nullopt, std::nullopt);
  refusal_state_->set_text(qt(fields->title), qt(fields->body));
  refusal_state_->setAccessibleName(qt(fields->title));
  refusal_state_->setAccessibleDescription(qt(fields->body));
  if (label) {
    refusal_state_->action->setText(qt(*label));
    refusal_state_->action->setAccessibleName(qt(*label));
    refusal_state_->action->setAccessibleDescription(qt(fields->body));
    // The page is reused between markers, so the button must be shown or hidden each time.
    refusal_state_->action->show();
  } else {
    refusal_state_->action->hide();
  }
  pane_layout_->setCurrentWidget(refusal_state_);
}

// Emits directly and not through signal_upgrade_once, so pressing the button again works again.
void HistoryView::activate_row_action() {
  if (search_marker_ && history_logic::search_row_action_kind(*search_marker_) == history_logic::kUpdateActionToken) {
    Q_EMIT upgrade_required();
  }
}

void HistoryView::notify_authoritative_read_settled() {
  if (shutting_down_) return;
  // Before the first load there is nothing to redraw, unless a query is waiting for its server
  // pass.
  if (!history_has_loaded_ && query_.trimmed().isEmpty()) return;
  if (!query_.trimmed().isEmpty()) queue_cloud_search();
  render();
}

void HistoryView::notify_authoritative_read_closed(const std::string& account_id, bool upgrade_required) {
  if (shutting_down_) return;
  // Stored in canonical form, the same form show_search_hits uses for its lookup, so different
  // spellings of one account match.
  cloud_pass_closed_.insert(history_logic::canonical_account(account_id));
  if (upgrade_required) signal_upgrade_once(account_id);
  render();
}

}  // namespace elvarin::ui::history

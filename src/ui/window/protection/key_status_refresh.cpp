// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/key_status_refresh.h"

#include <utility>

#include "api/client/elvarin_client.h"
#include "api/client_constants.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/error.h"
#include "ui/window/protection/content_mode_refresh.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

using custody::KeyStatusState;
using custody::RefreshDispatch;

namespace {

// True for missing, empty and whitespace-only text, so an id of just a tab counts as no account.
bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

constexpr const char* kAccountChanged = "key status refresh account changed";

// Runs on the worker thread with a client cloned for it, so the short time-out and the close below
// apply to the clone and not to the session's own client.
core::json::Value fetch_over_clone(api::ElvarinClient& session, std::uint64_t boundary) {
  // A short interactive time-out: a hung server must not mute the custody
  // surfaces for minutes.
  auto clone = std::make_shared<api::ElvarinClient>(session.clone_for_thread(api::UI_ACTION_TIMEOUT_SECONDS));
  // Closes the clone on every way out, including a throwing fetch. Errors from close() are
  // swallowed because an exception leaving a destructor would end the process. The pipeline is
  // declared later, so it is gone before the close.
  struct Closer {
    api::ElvarinClient& client;
    ~Closer() {
      try {
        client.close();
      } catch (...) {
      }
    }
  } closer{*clone};
  api::KeyClientPipeline pipeline(*clone);
  return api::KeyRoutes(pipeline).fetch_user_key(boundary);
}

// NOT_REGISTERED has no counterpart and gives no state at all, which key_status_fetch passes on as
// no reading. A value outside the cases falls to UNAVAILABLE.
std::optional<custody::FetchState> fetch_state(KeyStatusState state) {
  switch (state) {
    case KeyStatusState::KEY:
      return custody::FetchState::KEY;
    case KeyStatusState::CLOSED_GATE:
      return custody::FetchState::CLOSED_GATE;
    case KeyStatusState::OFFLINE:
      return custody::FetchState::OFFLINE;
    case KeyStatusState::UNAUTHENTICATED:
      return custody::FetchState::UNAUTHENTICATED;
    case KeyStatusState::UNAVAILABLE:
      return custody::FetchState::UNAVAILABLE;
    case KeyStatusState::UNREADABLE:
      return custody::FetchState::UNREADABLE;
    case KeyStatusState::UNSUPPORTED_VERSION:
      return custody::FetchState::UNSUPPORTED_VERSION;
    case KeyStatusState::NOT_REGISTERED:
      return std::nullopt;
  }
  return custody::FetchState::UNAVAILABLE;
}

}  // namespace

// --- the worker ---

RefreshDispatch read_key_status(custody::KeyStatusReader& reader, const std::string& account_id) noexcept {
  // Any failure becomes NO_ACCOUNT, so the worker always has an answer to emit. deliver() then
  // settles the account without touching the sign-in state.
  try {
    return reader.refresh(account_id);
  } catch (...) {
    return RefreshDispatch::NO_ACCOUNT;
  }
}

KeyStatusWorker::KeyStatusWorker(std::shared_ptr<custody::KeyStatusReader> reader, std::string account_id)
    : reader_(std::move(reader)), account_id_(std::move(account_id)) {}

// The signal also ends the thread, and since the read cannot throw it is emitted on every run.
void KeyStatusWorker::run() { Q_EMIT finished(std::any(read_key_status(*reader_, account_id_))); }

// --- the rotation observation ---

void RotationKeyObservation::observe(std::string account_id, std::string key_id, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // Only the latest observation is kept; a new one replaces the old whatever account it was for.
  entry_ = Entry{std::move(account_id), std::move(key_id), generation};
}

void RotationKeyObservation::forget() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

std::optional<std::string> RotationKeyObservation::key_id(const std::optional<std::string>& account_of_record,
                                                          std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // A miss is final, because the entry is erased. An id observed at generation 3 and asked for at
  // generation 4 gives nothing, and asking again at 3 gives nothing either.
  if (entry_ && entry_->generation == generation && !blank(entry_->key_id) &&
      content_mode::same_account(entry_->account_id, account_of_record)) {
    return entry_->key_id;
  }
  entry_.reset();
  return std::nullopt;
}

// --- construction ---

KeyStatusRefresh::KeyStatusRefresh(KeyStatusHost& host, KeyStatusServices services, QObject* parent)
    : QObject(parent), host_(host), services_(std::move(services)) {
  // Both providers are called later without a check, so a missing one is refused here.
  if (!services_.account_of_record || !services_.sealed_account) {
    throw core::TypeError("A key-status refresh needs its account and sealed-account providers.");
  }
  relay_->target = this;
  custody::KeyStatusReader::Ports ports;
  ports.account_provider = services_.account_of_record;
  ports.fetch_user_key = [this](const std::string& account) { return fetch_user_key_on_worker(account); };
  // The reader is shared and can outlive this object, so it schedules through the relay. The lock
  // is held for the whole call, which keeps the destructor from clearing the target midway.
  ports.schedule_refresh = [relay = relay_](const std::string& account) {
    std::lock_guard lock(relay->mutex);
    if (relay->target) relay->target->request_key_status_refresh(account);
  };
  if (services_.clock) ports.clock = services_.clock;
  ports.sealed_account_provider = services_.sealed_account;
  reader_ = std::make_shared<custody::KeyStatusReader>(std::move(ports));
}

KeyStatusRefresh::~KeyStatusRefresh() {
  {
    // Once this lock is released, no scheduled refresh can reach this object any more.
    std::lock_guard lock(relay_->mutex);
    relay_->target = nullptr;
  }
  if (thread_) {
    thread_->quit();
    // Unbounded on purpose of order: the worker's fetch uses this object, so the thread must have
    // ended before the members go.
    thread_->wait();
  }
  // Null if the thread's end already deleted the worker; otherwise the thread has stopped and
  // deleting it from here is allowed.
  delete worker_.data();
}

// --- dispatch ---

void KeyStatusRefresh::request_key_status_refresh(const std::optional<std::string>& account) {
  const std::string text = account.value_or(std::string());
  // Always queued, so the reader may call this from its worker thread and the refresh still starts
  // on this object's thread. An empty account is turned back into none, meaning whichever account
  // is current.
  QMetaObject::invokeMethod(
      this, [this, text] { start_key_status_refresh(text.empty() ? std::nullopt : std::optional<std::string>(text)); },
      Qt::QueuedConnection);
}

// Each early return other than shutdown and a joined flight settles first, so listeners waiting
// for an answer are not left hanging.
void KeyStatusRefresh::start_key_status_refresh(const std::optional<std::string>& account) {
  if (host_.shutdown_in_progress()) return;
  const std::optional<std::string> owner = host_.cache_owner_id();
  if (blank(owner)) {
    // The empty string tells listeners that there is no account.
    settle_key_status(std::string());
    return;
  }
  // A trigger for an account that is no longer the owner fetches nothing and settles the present
  // owner instead.
  if (account && !content_mode::same_account(account, owner)) {
    settle_key_status(*owner);
    return;
  }
  if (thread_) {
    // A same-account trigger joins the running flight; the reader would
    // coalesce it anyway.
    std::lock_guard lock(capture_mutex_);
    // If the owner changed from A to B while A's flight runs, B is only marked as pending;
    // clear_key_status_refs starts it when A's thread has finished.
    if (!content_mode::same_account(owner, capture_.account)) pending_ = true;
    return;
  }
  std::shared_ptr<api::ElvarinClient> client;
  std::uint64_t boundary = 0;
  try {
    // The client and its boundary are taken together, and a throw from either is treated as having
    // no session.
    client = host_.session_client();
    if (client) boundary = client->credential_boundary();
  } catch (...) {
    client.reset();
  }
  // The account of record outlives a lost session: nothing is fetched
  // without one, and no reading is made up for it.
  if (!client) {
    settle_key_status(*owner);
    return;
  }
  const KeyStatusFlight flight = ++next_flight_;
  auto* worker = new KeyStatusWorker(reader_, *owner);
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &KeyStatusWorker::run);
  handoff_worker_on_completion(worker, &KeyStatusWorker::finished);
  // The account is copied in, so the answer is settled for the account it was asked for even if
  // the owner has changed since.
  auto* bridge = new GuiCallbackBridge(this, [this, account_of_record = *owner, flight](const std::any& value) {
    deliver(account_of_record, flight, value);
  });
  connect(worker, &KeyStatusWorker::finished, bridge, &GuiCallbackBridge::succeeded_object, Qt::QueuedConnection);
  // Direct: the destructor's wait must not depend on this thread's loop.
  connect(worker, &KeyStatusWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this] { clear_key_status_refs(); });
  {
    std::lock_guard lock(capture_mutex_);
    // Must be filled before the thread starts, because the worker reads it as soon as it fetches.
    capture_ = Capture{*owner, std::move(client), boundary};
  }
  thread_ = thread;
  worker_ = worker;
  flight_ = flight;
  thread->start();
}

core::json::Value KeyStatusRefresh::fetch_user_key_on_worker(const std::string& fetch_account) {
  Capture capture;
  {
    // Copied under the lock and used after it, so the GUI thread never waits on a network call to
    // take the mutex.
    std::lock_guard lock(capture_mutex_);
    capture = capture_;
  }
  // The first check ties the fetch to the flight's own account, the second to the live account of
  // record. A switch after the start therefore stops the request before it is sent.
  if (!capture.account || !content_mode::same_account(capture.account, fetch_account)) {
    throw core::ValueError(kAccountChanged);
  }
  if (!content_mode::same_account(fetch_account, services_.account_of_record())) {
    throw core::ValueError(kAccountChanged);
  }
  if (!capture.client) throw KeyStatusSessionLost();
  // The boundary captured on the GUI thread: the response names no account,
  // so it and the captured account are what keep the answer to this one.
  if (services_.fetch) return services_.fetch(*capture.client, capture.boundary);
  return fetch_over_clone(*capture.client, capture.boundary);
}

void KeyStatusRefresh::deliver(const std::string& account, KeyStatusFlight flight, const std::any& value) {
  const auto* dispatch = std::any_cast<RefreshDispatch>(&value);
  // A value of any other type is handled as NO_ACCOUNT.
  const RefreshDispatch answer = dispatch ? *dispatch : RefreshDispatch::NO_ACCOUNT;
  // A coalesced request has no reading of its own, so only the flight is reported and nothing is
  // settled.
  if (answer == RefreshDispatch::COALESCED) {
    host_.protection_flight_coalesced(flight);
    if (coalesced_receiver_) coalesced_receiver_(flight);
    return;
  }
  settle_key_status(account, flight);
  // Comes after the settle, and only for a read that really ran and whose account is still the
  // owner: an old account's rejected session must not change the current sign-in state.
  if (answer == RefreshDispatch::STARTED && content_mode::same_account(account, host_.cache_owner_id()) &&
      reader_->key_status().state() == KeyStatusState::UNAUTHENTICATED) {
    host_.sync_auth_state();
  }
}

void KeyStatusRefresh::clear_key_status_refs() {
  thread_ = nullptr;
  worker_ = nullptr;
  flight_ = 0;
  {
    std::lock_guard lock(capture_mutex_);
    capture_ = Capture{};
  }
  // thread_ is already null here, or the new start would join the flight that just ended. The flag
  // is cleared before the call, so a request made during it is not lost.
  if (std::exchange(pending_, false) && !host_.shutdown_in_progress()) start_key_status_refresh();
}

void KeyStatusRefresh::clear_for_account_boundary() {
  // Clears the reading first, then asks for another round if a flight is still out, as that flight
  // began before the boundary.
  reader_->clear_account();
  rearm_key_status_flight();
}

void KeyStatusRefresh::rearm_key_status_flight() {
  // Does nothing without a running flight; the caller then has to start a refresh itself.
  if (thread_) pending_ = true;
}

// --- the settle point ---

void KeyStatusRefresh::settle_key_status(const std::string& account_or_empty, KeyStatusFlight flight) {
  // A failing rotation step never keeps the page or the gate waiting.
  try {
    // Called first, ahead of the page and the gate, and its exception is the only one caught here.
    host_.rotation_key_status_settled(account_or_empty);
  } catch (...) {
  }
  host_.custody_status_settled(account_or_empty);
  if (custody_receiver_) custody_receiver_(account_or_empty);
  host_.protection_key_status_settled(account_or_empty, flight);
  if (protection_receiver_) protection_receiver_(account_or_empty, flight);
  // A copy: a listener may remove itself while it is told.
  const std::map<std::uint64_t, SettleListener> listeners = settle_listeners_;
  for (const auto& [id, listener] : listeners) {
    // A listener removed by an earlier one in the same round is skipped. One added during the
    // round is not in the copy and hears only the next settle.
    if (settle_listeners_.contains(id)) listener(account_or_empty);
  }
}

void KeyStatusRefresh::set_custody_status_receiver(std::function<void(const std::string&)> receiver) {
  custody_receiver_ = std::move(receiver);
}

void KeyStatusRefresh::set_protection_receivers(std::function<void(const std::string&, KeyStatusFlight)> settled,
                                                std::function<void(KeyStatusFlight)> coalesced) {
  protection_receiver_ = std::move(settled);
  coalesced_receiver_ = std::move(coalesced);
}

std::uint64_t KeyStatusRefresh::add_settle_listener(SettleListener listener) {
  // Ids only grow and are not reused, so removing one twice is harmless, and listeners are told in
  // the order they were added.
  const std::uint64_t id = ++next_listener_;
  settle_listeners_.emplace(id, std::move(listener));
  return id;
}

void KeyStatusRefresh::remove_settle_listener(std::uint64_t id) { settle_listeners_.erase(id); }

// --- projections ---

std::optional<custody::CustodyKeyFetch> KeyStatusRefresh::key_status_fetch() const noexcept {
  try {
    const custody::KeyStatus status = reader_->key_status();
    const std::optional<custody::FetchState> state = fetch_state(status.state());
    // No value means nothing was registered, while a reading that throws is reported as
    // UNAVAILABLE below.
    if (!state) return std::nullopt;
    custody::CustodyKeyFetch fetch;
    fetch.state = *state;
    // The revision, digest, version and sealed flag are filled only for a real key; other states
    // leave them at their defaults.
    if (*state == custody::FetchState::KEY) {
      fetch.rrev = status.rrev();
      fetch.blob_digest = status.blob_digest();
      fetch.key_version = status.key_version();
      fetch.sealed_account = status.sealed_account();
    }
    return fetch;
  } catch (...) {
    custody::CustodyKeyFetch fetch;
    fetch.state = custody::FetchState::UNAVAILABLE;
    return fetch;
  }
}

std::function<custody::PairedRevision()> KeyStatusRefresh::recovery_revision_provider() const {
  // The lambda holds the shared reader, not this object, so the reader stays alive as long as the
  // provider does.
  return [reader = reader_] { return reader->paired_revision(); };
}

bool KeyStatusRefresh::key_status_sealed_account(const std::string& account_id) const noexcept {
  try {
    return services_.sealed_account(account_id);
  } catch (...) {
    // A failing lookup reads as not sealed, and callers cannot tell the two apart.
    return false;
  }
}

}  // namespace elvarin::ui

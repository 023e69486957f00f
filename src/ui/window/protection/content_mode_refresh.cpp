// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/content_mode_refresh.h"

#include <utility>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "core/error.h"
#include "ui/window/shell/gui_callback_bridge.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

using sealing::FieldAuthority;
using sealing::RefreshOutcome;

namespace content_mode {

bool same_account(const std::optional<std::string>& left, const std::optional<std::string>& right) {
  if (!left || !right) return false;
  const std::optional<std::string> key = sealing::account_key(*left);
  return key && key == sealing::account_key(*right);
}

std::string gate_key(const std::string& account_id) { return sealing::account_key(account_id).value_or(account_id); }

}  // namespace content_mode

namespace {

bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\n\v\f\r") == std::string::npos;
}

bool affirmed(const std::optional<FieldAuthority>& authority) {
  return authority == FieldAuthority::PLAINTEXT_AFFIRMED || authority == FieldAuthority::PROTECTED_AFFIRMED;
}

}  // namespace

// --- the published authority and the observer ---

TransportConfirmation::TransportConfirmation(sealing::TransportAuthorityRegistry& registry,
                                             SessionClientSource session_client)
    : registry_(registry), session_client_(std::move(session_client)) {}

std::optional<FieldAuthority> TransportConfirmation::published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

void TransportConfirmation::publish(FieldAuthority authority) {
  std::lock_guard lock(mutex_);
  published_ = authority;
}

void TransportConfirmation::revoke_transport_confirmation(const std::optional<std::string>& account_id,
                                                          bool confirmed) {
  if (confirmed) return;
  {
    std::lock_guard lock(mutex_);
    published_.reset();
  }
  std::shared_ptr<api::ElvarinClient> client;
  try {
    if (session_client_) client = session_client_();
  } catch (...) {
  }
  if (!client) {
    registry_.clear(account_id);
    return;
  }
  // Sends already admitted fail now rather than finish under a withdrawn
  // confirmation; the zero-wait writer never waits for their readers.
  try {
    const api::EgressGate::Writer writer = client->cancel_field_sends();
    registry_.clear(account_id);
  } catch (...) {
    registry_.clear(account_id);
  }
}

void TransportConfirmation::forget() {
  {
    std::lock_guard lock(mutex_);
    published_.reset();
  }
  registry_.clear();
}

// --- the worker ---

ContentModeReadResult read_content_mode(sealing::ContentModeProvider& provider, const ContentModeTransportFetch& fetch,
                                        const std::function<void()>& close) {
  ContentModeReadResult result;
  try {
    result.outcome = provider.refresh([&fetch](const std::string& account_id) { return fetch(account_id); });
    if (fetch.client && fetch.registry) {
      // The writer first, then the state lock: no boundary change and no
      // field send can slip between the check and the confirmation.
      const api::EgressGate::Writer writer = fetch.client->egress_writer();
      const auto state = fetch.client->coordinator()->hold_state();
      if (fetch.client->credential_boundary() == fetch.boundary) {
        const sealing::TransportFacts facts = provider.transport_facts();
        if (result.outcome == RefreshOutcome::SETTLED && facts.reported_account_id == fetch.account_id &&
            facts.keyable_account && !facts.damaged && facts.floor == sealing::ContentMode::PLAINTEXT) {
          fetch.registry->record_plaintext(fetch.account_id, fetch.boundary);
        }
        result.snapshot = sealing::transport_authority([&provider] { return provider.transport_facts(); },
                                                       fetch.boundary, *fetch.registry);
      }
    }
  } catch (...) {
    result.outcome = RefreshOutcome::TRANSIENT;
  }
  try {
    if (close) close();
  } catch (...) {
  }
  return result;
}

ContentModeWorker::ContentModeWorker(std::shared_ptr<sealing::ContentModeProvider> provider,
                                     ContentModeTransportFetch fetch, std::function<void()> close)
    : provider_(std::move(provider)), fetch_(std::move(fetch)), close_(std::move(close)) {}

void ContentModeWorker::run() {
  ContentModeReadResult result = read_content_mode(*provider_, fetch_, close_);
  // The clone ends on this thread: its end takes the session's lock, which
  // another worker may hold across a keyring read.
  fetch_ = {};
  close_ = nullptr;
  Q_EMIT finished(std::any(std::move(result)));
}

// --- dispatch, delivery, release ---

ContentModeRefresh::ContentModeRefresh(ContentModeHost& host, ContentModeServices services, QObject* parent)
    : QObject(parent), host_(host), services_(std::move(services)) {}

ContentModeRefresh::~ContentModeRefresh() {
  if (thread_) {
    thread_->quit();
    thread_->wait();
  }
  delete worker_.data();
}

void ContentModeRefresh::start_content_mode_refresh(bool retry_only) {
  if (host_.shutdown_in_progress()) return;
  const std::optional<std::string> owner = host_.cache_owner_id();
  if (blank(owner)) return;
  const std::string& account = *owner;
  sealing::ContentModeProvider& provider = *services_.provider;
  const std::string key = content_mode::gate_key(account);
  if (retry_only) {
    const auto memo = gate_open_.find(key);
    // Once the mode and the transport authority are both known, the
    // periodic pass stops reading; an unresolved authority reads again.
    if (memo != gate_open_.end() && memo->second && provider.authoritative_read_settled(account) &&
        affirmed(services_.confirmation->published())) {
      return;
    }
  }
  if (thread_) {
    if (!content_mode::same_account(account, account_)) pending_ = true;
    return;
  }
  gate_open_[key] = provider.authoritative_read_settled(account);

  std::shared_ptr<api::ElvarinClient> clone = host_.client_for_worker();
  if (!clone) return;
  const std::uint64_t boundary = clone->credential_boundary();
  std::function<void()> close = [clone] { clone->close(); };

  ContentModeTransportFetch fetch;
  fetch.fetch = [client = clone.get(), account, boundary, read = services_.fetch](const std::string& asked) {
    if (!content_mode::same_account(asked, account)) throw core::ValueError("content mode refresh account changed");
    if (read) return read(*client, boundary);
    api::KeyClientPipeline pipeline(*client);
    return api::KeyRoutes(pipeline).fetch_content_mode(boundary);
  };
  fetch.client = clone;
  fetch.registry = &services_.confirmation->registry();
  fetch.account_id = account;
  fetch.boundary = boundary;

  auto* worker = new ContentModeWorker(services_.provider, std::move(fetch), std::move(close));
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &ContentModeWorker::run);
  handoff_worker_on_completion(worker, &ContentModeWorker::finished);
  auto* bridge = new GuiCallbackBridge(this, [this, account](const std::any& value) { deliver(account, value); });
  connect(worker, &ContentModeWorker::finished, bridge, &GuiCallbackBridge::succeeded_object, Qt::QueuedConnection);
  // Direct: the destructor's wait must not depend on this thread's loop.
  connect(worker, &ContentModeWorker::finished, thread, &QThread::quit, Qt::DirectConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, [this] { clear_content_mode_refs(); });
  thread_ = thread;
  worker_ = worker;
  account_ = account;
  result_pending_ = true;
  thread->start();
}

void ContentModeRefresh::deliver(const std::string& account_id, const std::any& value) {
  result_pending_ = false;
  const auto* result = std::any_cast<ContentModeReadResult>(&value);
  if (result == nullptr) return;
  if (result->outcome == RefreshOutcome::AUTH_FAULT) host_.sync_auth_state();
  notify_content_mode_gate(account_id, *result);
  host_.content_mode_read_delivered();
}

void ContentModeRefresh::clear_content_mode_refs() {
  thread_ = nullptr;
  worker_ = nullptr;
  account_.reset();
  result_pending_ = false;
  // Several account changes during one flight collapse into one read of
  // whichever account is of record now.
  if (std::exchange(pending_, false) && !host_.shutdown_in_progress()) start_content_mode_refresh(false);
}

// --- the gate notice ---

void ContentModeRefresh::notify_content_mode_gate(const std::string& account_id,
                                                  const std::optional<ContentModeReadResult>& outcome) {
  const std::optional<std::string> owner = host_.cache_owner_id();
  if (outcome && outcome->outcome == RefreshOutcome::SETTLED && owner == account_id) {
    host_.sealing_repair_network_available();
  }
  host_.refresh_protection_gate_later();

  const std::string key = content_mode::gate_key(account_id);
  const auto memo = gate_open_.find(key);
  const bool was_open = memo != gate_open_.end() && memo->second;
  TransportConfirmation& confirmation = *services_.confirmation;
  const std::optional<FieldAuthority> previous = confirmation.published();
  const bool open = services_.provider->authoritative_read_settled(account_id);
  gate_open_[key] = open;

  if (outcome && outcome->snapshot && owner == account_id && outcome->snapshot->account_id == account_id) {
    std::shared_ptr<api::ElvarinClient> session;
    try {
      if (services_.session_client) session = services_.session_client();
      if (session && session->credential_boundary() == outcome->snapshot->credential_boundary) {
        confirmation.publish(outcome->snapshot->authority);
      }
    } catch (...) {
      // No boundary to compare: the published value stays.
    }
  }
  host_.refresh_notes_generation_controls();
  host_.refresh_note_style_admission();

  if (!open) {
    if (outcome) host_.authoritative_read_closed(account_id, outcome->outcome == RefreshOutcome::UPGRADE_REQUIRED);
    return;
  }
  // A periodic pass with an unchanged result does not re-send History's query.
  if (was_open && confirmation.published() == previous) return;
  host_.authoritative_read_settled();
}

}  // namespace elvarin::ui

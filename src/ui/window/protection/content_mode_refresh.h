// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <QThread>
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json/json.h"
#include "sealing/content_mode_provider.h"
#include "sealing_vocabulary/authority_snapshot.h"
#include "sealing_vocabulary/field_kind.h"
#include "sealing_vocabulary/transport_authority.h"
#include "ui/window/protection/content_mode_host.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

namespace content_mode {
// Equal when both trim and canonicalise to the same version-7 id; a value
// that does not canonicalise equals nothing, itself included.
bool same_account(const std::optional<std::string>& left, const std::optional<std::string>& right);
// The trimmed canonical id, or the untrimmed input when it has none.
std::string gate_key(const std::string& account_id);
}  // namespace content_mode

// The session client of the window as other threads see it; null: none.
using SessionClientSource = std::function<std::shared_ptr<api::ElvarinClient>()>;

// The authority for plaintext fields as the last content-mode read
// published it (none: cleared), and the provider's observer that withdraws
// it. Any thread: the observer may run under the provider's lock, so it
// takes only the zero-wait egress writer and the registry's lock.
class TransportConfirmation {
 public:
  TransportConfirmation(sealing::TransportAuthorityRegistry& registry, SessionClientSource session_client);

  std::optional<sealing::FieldAuthority> published() const;
  void publish(sealing::FieldAuthority authority);
  // A confirmation does nothing: only the read's worker records one. A
  // revocation clears the published value and the account's confirmation
  // (every confirmation without an account).
  void revoke_transport_confirmation(const std::optional<std::string>& account_id, bool confirmed);
  // An account boundary: nothing published and no confirmation left.
  void forget();
  sealing::TransportAuthorityRegistry& registry() const noexcept { return registry_; }

 private:
  sealing::TransportAuthorityRegistry& registry_;
  SessionClientSource session_client_;
  mutable std::mutex mutex_;
  std::optional<sealing::FieldAuthority> published_;
};

// One read bound to its dispatch: the provider sees only the call; the
// worker uses the rest afterwards.
struct ContentModeTransportFetch {
  sealing::ContentModeFetch fetch;
  std::shared_ptr<api::ElvarinClient> client;
  sealing::TransportAuthorityRegistry* registry = nullptr;
  std::string account_id;
  std::uint64_t boundary = 0;

  core::json::Value operator()(const std::string& account_id) const { return fetch(account_id); }
};

struct ContentModeReadResult {
  sealing::RefreshOutcome outcome = sealing::RefreshOutcome::TRANSIENT;
  std::optional<sealing::AuthoritySnapshot> snapshot;
};

// The worker's body: the provider's refresh, then, under the client's
// egress writer and credential-state lock and only while the boundary is
// the captured one, the plaintext confirmation and the snapshot. Always
// runs `close`; never throws.
ContentModeReadResult read_content_mode(sealing::ContentModeProvider& provider, const ContentModeTransportFetch& fetch,
                                        const std::function<void()>& close);

// Runs one read on its thread and emits its ContentModeReadResult.
class ContentModeWorker final : public QObject {
  Q_OBJECT

 public:
  ContentModeWorker(std::shared_ptr<sealing::ContentModeProvider> provider, ContentModeTransportFetch fetch,
                    std::function<void()> close);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(std::any result);

 private:
  std::shared_ptr<sealing::ContentModeProvider> provider_;
  ContentModeTransportFetch fetch_;
  std::function<void()> close_;
};

struct ContentModeServices {
  std::shared_ptr<sealing::ContentModeProvider> provider;
  std::shared_ptr<TransportConfirmation> confirmation;
  SessionClientSource session_client;
  // GET /v1/me/content-mode on the worker's clone under `boundary`; null:
  // the client's own route.
  std::function<core::json::Value(api::ElvarinClient& client, std::uint64_t boundary)> fetch;
};

// The account's authoritative content-mode read: one flight at a time on a
// worker thread, a queued re-read when another account asked meanwhile,
// and the notice of what each read settled. GUI thread, except where a
// member says otherwise.
class ContentModeRefresh final : public QObject {
 public:
  ContentModeRefresh(ContentModeHost& host, ContentModeServices services, QObject* parent);
  // Waits for a flight still running: its worker uses the window's registry.
  ~ContentModeRefresh() override;

  // Dispatches one read for the account of record, or drops or queues it.
  void start_content_mode_refresh(bool retry_only = false);
  void notify_content_mode_gate(const std::string& account_id, const std::optional<ContentModeReadResult>& outcome);

  bool in_flight() const noexcept { return thread_ != nullptr; }
  // A read was dispatched and its result has not reached the window yet
  // (the flight's thread may outlive the delivery by a moment).
  bool result_pending() const noexcept { return result_pending_; }
  const std::optional<std::string>& flight_account() const noexcept { return account_; }
  bool pending() const noexcept { return pending_; }
  QThread* flight_thread() const noexcept { return thread_; }

 private:
  void deliver(const std::string& account_id, const std::any& value);
  void clear_content_mode_refs();

  ContentModeHost& host_;
  ContentModeServices services_;
  QPointer<QThread> thread_;
  QPointer<ContentModeWorker> worker_;
  std::optional<std::string> account_;
  bool pending_ = false;
  bool result_pending_ = false;
  std::map<std::string, bool> gate_open_;
};

}  // namespace elvarin::ui

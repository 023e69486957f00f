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

#include "api_errors/api_error.h"
#include "core/json/json.h"
#include "custody/custody_presentation.h"
#include "custody/key_status_reader.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::ui {

// One key-status flight, as the protection actions see it; 0 names none.
using KeyStatusFlight = std::uint64_t;

// The session went away before the fetch: the reader reads it as a 401
// ("sign in again"), never as an unreadable answer. Carries nothing else.
class KeyStatusSessionLost : public api::ElvarinAPIError {
 public:
  KeyStatusSessionLost() : api::ElvarinAPIError("unauthenticated", 401) {}
  std::string_view type_token() const noexcept override { return "KeyStatusSessionLost"; }
};

// What the key-status refresh needs of the window, and the three receivers
// of its one settle point. The window answers every hook. GUI thread.
class KeyStatusHost {
 public:
  virtual ~KeyStatusHost() = default;

  virtual bool shutdown_in_progress() = 0;
  // The account of record (the configuration's cache owner).
  virtual std::optional<std::string> cache_owner_id() = 0;
  // The window's session client itself, not a clone; null: no session.
  virtual std::shared_ptr<api::ElvarinClient> session_client() = 0;
  virtual void sync_auth_state() = 0;

  // The settle point, in this order: the rotation fence, then the custody
  // status page, then the protection gate. Empty text: no account.
  virtual void rotation_key_status_settled(const std::string& account_or_empty) = 0;
  virtual void custody_status_settled(const std::string& account_or_empty) = 0;
  virtual void protection_key_status_settled(const std::string& account_or_empty, KeyStatusFlight flight) = 0;
  // A flight that joined another refresh ends without a settle; an armed
  // clear of the protection actions for this flight lifts.
  virtual void protection_flight_coalesced(KeyStatusFlight flight) = 0;
};

struct KeyStatusServices {
  // The account of record as any thread reads it. Required.
  std::function<std::optional<std::string>()> account_of_record;
  // Whether the content mode reports the account as sealing or sealed;
  // any thread, no I/O. Required.
  std::function<bool(const std::string& account_id)> sealed_account;
  // GET /v1/keys/user under `boundary` over a short-lived clone of
  // `session`; worker thread. Null: a 15-second clone and the key route.
  std::function<core::json::Value(api::ElvarinClient& session, std::uint64_t boundary)> fetch;
  // Wall-clock seconds; null: the system clock.
  custody::KeyStatusReader::Clock clock;
};

// The body of a key-status worker: the reader's refresh, and no account
// when that fails.
custody::RefreshDispatch read_key_status(custody::KeyStatusReader& reader, const std::string& account_id) noexcept;

// Carries one refresh off the GUI thread and emits its RefreshDispatch.
class KeyStatusWorker final : public QObject {
  Q_OBJECT

 public:
  KeyStatusWorker(std::shared_ptr<custody::KeyStatusReader> reader, std::string account_id);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(std::any dispatch);

 private:
  std::shared_ptr<custody::KeyStatusReader> reader_;
  std::string account_id_;
};

// The custody key id a custody worker last observed, tagged with its
// account and protection generation. Any thread.
class RotationKeyObservation {
 public:
  void observe(std::string account_id, std::string key_id, std::uint64_t generation);
  void forget();
  // The key id when the observation names the account of record and the
  // current generation; anything else forgets it and answers none.
  std::optional<std::string> key_id(const std::optional<std::string>& account_of_record, std::uint64_t generation);

 private:
  struct Entry {
    std::string account_id;
    std::string key_id;
    std::uint64_t generation = 0;
  };
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

// The window's one key-status reader and its refresh: one flight at a time
// on a worker thread, at most one queued re-dispatch, and the single settle
// point that tells the rotation fence, the custody status page and the
// protection gate. No timer: every refresh answers a trigger. GUI thread,
// except where a member says otherwise.
class KeyStatusRefresh final : public QObject {
 public:
  // core::TypeError without the required services.
  KeyStatusRefresh(KeyStatusHost& host, KeyStatusServices services, QObject* parent);
  // Waits for a flight still running: its worker reads this object.
  ~KeyStatusRefresh() override;

  // Dispatches, queues, drops or settles at once. `account` names the
  // account whose reading asked; none: the account of record.
  void start_key_status_refresh(const std::optional<std::string>& account = std::nullopt);
  // Any thread; returns at once. The reader's scheduling port.
  void request_key_status_refresh(const std::optional<std::string>& account = std::nullopt);
  // An account boundary: every reading is dropped and a running flight,
  // whose reading is now void, is followed by one fresh read.
  void clear_for_account_boundary();
  // Arms the queued re-dispatch when a flight is in the air.
  void rearm_key_status_flight();
  // Cancels an armed re-dispatch.
  void disarm_key_status_flight() { pending_ = false; }
  // Told after the settle point's three receivers, at every settle; GUI
  // thread. The id removes it again.
  using SettleListener = std::function<void(const std::string& account_or_empty)>;
  std::uint64_t add_settle_listener(SettleListener listener);
  void remove_settle_listener(std::uint64_t id);

  // --- read-only projections; any thread, never fetch, never raise ---
  custody::KeyStatusReader& reader() const noexcept { return *reader_; }
  std::shared_ptr<custody::KeyStatusReader> shared_reader() const noexcept { return reader_; }
  // None for an unregistered key; otherwise the reading's fetch state.
  std::optional<custody::CustodyKeyFetch> key_status_fetch() const noexcept;
  std::function<custody::PairedRevision()> recovery_revision_provider() const;
  bool key_status_sealed_account(const std::string& account_id) const noexcept;

  // The protection screens' own receivers of the settle point, each told
  // right after the window's hook of the same kind. GUI thread; null: none.
  void set_custody_status_receiver(std::function<void(const std::string& account_or_empty)> receiver);
  void set_protection_receivers(std::function<void(const std::string& account_or_empty, KeyStatusFlight)> settled,
                                std::function<void(KeyStatusFlight)> coalesced);
  // The flight in the air; 0: none.
  KeyStatusFlight current_flight() const noexcept { return flight_; }

  bool in_flight() const noexcept { return thread_ != nullptr; }
  bool pending() const noexcept { return pending_; }
  QThread* flight_thread() const noexcept { return thread_; }

 private:
  // The dispatch's captured fields, read by the fetch port on the worker
  // (and by a restore worker's refresh while no flight runs).
  struct Capture {
    std::optional<std::string> account;
    std::shared_ptr<api::ElvarinClient> client;
    std::uint64_t boundary = 0;
  };
  // Lets other threads ask for a refresh after this object has gone.
  struct Relay {
    std::mutex mutex;
    KeyStatusRefresh* target = nullptr;
  };

  core::json::Value fetch_user_key_on_worker(const std::string& fetch_account);
  void deliver(const std::string& account, KeyStatusFlight flight, const std::any& value);
  void settle_key_status(const std::string& account_or_empty, KeyStatusFlight flight = 0);
  void clear_key_status_refs();

  KeyStatusHost& host_;
  KeyStatusServices services_;
  std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
  std::shared_ptr<custody::KeyStatusReader> reader_;
  mutable std::mutex capture_mutex_;
  Capture capture_;
  QPointer<QThread> thread_;
  QPointer<KeyStatusWorker> worker_;
  KeyStatusFlight flight_ = 0;
  KeyStatusFlight next_flight_ = 0;
  bool pending_ = false;
  std::function<void(const std::string&)> custody_receiver_;
  std::function<void(const std::string&, KeyStatusFlight)> protection_receiver_;
  std::function<void(KeyStatusFlight)> coalesced_receiver_;
  std::map<std::uint64_t, SettleListener> settle_listeners_;
  std::uint64_t next_listener_ = 0;
};

}  // namespace elvarin::ui

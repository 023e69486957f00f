// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "api/client/elvarin_client.h"
#include "api/session/device_credential.h"
#include "security/policy_persistence_marker.h"
#include "storage/note_style_cache.h"
#include "storage/vocabulary_cache.h"
#include "sync/failure_category.h"
#include "sync/sync_coordinator.h"
#include "ui/window/sync/sync_pass_config.h"

namespace elvarin::ui {

// Everything one pass borrows, kept alive together for the coordinator's
// lifetime: its client, the configuration copy and the lock over it, the
// two caches and the device-control store.
struct SyncPass {
  std::shared_ptr<api::ElvarinClient> client;
  // Read-only passes: a clone made before the pass client was restricted
  // to reads, so it can still refresh tokens.
  std::shared_ptr<api::ElvarinClient> authentication_client;
  std::unique_ptr<SyncPassConfig> config;
  std::unique_ptr<SyncPassLock> lock;
  std::unique_ptr<storage::NoteStyleStore> styles;
  std::unique_ptr<storage::VocabularyStore> vocabulary;
  std::unique_ptr<api::DeviceCredentialStore> device_store;
  std::optional<sync::SyncCoordinator> coordinator;
  // The controller's policy marker, read once more as the pass ends so the
  // GUI thread settles the policy gate without a vault read of its own.
  security::PolicyPersistenceMarker* policy_marker = nullptr;
  // A session pass's token store, whose pair is read once more as the pass
  // ends, so the GUI thread can tell a sign-out elsewhere without reading.
  std::shared_ptr<api::TokenStore> session_tokens;
};

// One sync pass on its own thread. Moved to the pass thread before run();
// the hand-off brings it back to the GUI thread inside its terminal signal.
class SyncWorker : public QObject {
  Q_OBJECT

 public:
  SyncWorker(std::unique_ptr<SyncPass> pass, bool control_first = false, std::int64_t attempt = 0);
  ~SyncWorker() override;

  // True while, and if, a token recovery of a read-only pass is under way
  // or failed. Read by the GUI thread once the pass has ended.
  std::atomic<bool> auth_recovery_deferred{false};

  // The failed pass's category; set before failed is emitted.
  sync::FailureCategory failure_category() const noexcept { return failure_category_; }
  // The failed pass met the latch in the middle of an authoritative read.
  bool observation_pending() const noexcept { return observation_pending_; }
  const SyncPass& pass() const noexcept { return *pass_; }
  // Whether the policy marker was pending when the pass ended; none
  // without a marker. Read by the GUI thread once the pass has ended.
  std::optional<bool> policy_pending() const noexcept { return policy_pending_; }
  // Whether the session's pair was still stored as the pass ended; none for
  // a device poll or when the read failed.
  std::optional<bool> session_pair_stored() const noexcept { return session_pair_stored_; }

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  void finished(qint64 applied);
  void failed(const QString& message);

 private:
  std::int64_t account_pass();
  void diagnose(const std::exception_ptr& failure) noexcept;
  void close_pass() noexcept;

  std::unique_ptr<SyncPass> pass_;
  bool control_first_;
  std::int64_t attempt_;
  bool diagnosed_ = false;
  bool preflight_running_ = false;
  sync::FailureCategory failure_category_ = sync::FailureCategory::kOther;
  bool observation_pending_ = false;
  std::optional<bool> policy_pending_;
  std::optional<bool> session_pair_stored_;
};

}  // namespace elvarin::ui

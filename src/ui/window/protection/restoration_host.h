// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "crypto/key_epoch_archive.h"
#include "custody/active_account_custody_store.h"
#include "custody/custody_operation_guard.h"
#include "custody/key_status_reader.h"
#include "custody/restoration_service.h"
#include "custody/restoration_vocabulary.h"
#include "custody/restore_result_log.h"
#include "security/secure_bytes.h"

namespace elvarin::api {
class ElvarinClient;
}
namespace elvarin::security {
class KeyVault;
}

namespace elvarin::ui {

// What restoration reads of the window; any worker thread.
class RestorationHost {
 public:
  virtual ~RestorationHost() = default;
  // The account of record, read afresh at every store write.
  virtual std::optional<std::string> account_of_record() = 0;
  // The start-up lifecycle's held custody vault, else a new one.
  virtual std::shared_ptr<security::KeyVault> custody_vault() = 0;
  // Where custody checkpoints live; none: the custody data folder.
  virtual std::optional<std::filesystem::path> checkpoints_folder() = 0;
  // Told after each durable custody step; null: nothing.
  virtual custody::CustodyStore::CrashPoint crash_point() = 0;
  virtual custody::KeyStatusReader& key_status() = 0;
  // Null when the window keeps no fence store.
  virtual std::shared_ptr<custody::RotationFenceStore> rotation_fence_store() = 0;
  // Whether this device now holds current custody of the account of
  // record, by a fresh bind of the custody services.
  virtual bool local_custody_current() = 0;
  // Where the pairing sessions live; none: the pairing store's own folder.
  virtual std::optional<std::filesystem::path> pairing_root() { return std::nullopt; }
  // How the restore lines are written; null: the runtime log.
  virtual custody::RestoreResultEmitter restore_result_emitter() { return nullptr; }
};

// The one answer of every host fault: it spends no attempt and says nothing
// about the words.
custody::RestorationOutcome restore_dispatch_refusal();

// The dispatch's credential boundary while the dispatch is current; none
// once it moved.
using RestoreFence = std::function<std::optional<std::uint64_t>()>;

// One restoration service per account and credential boundary, so the
// attempt budget lives exactly as long as that sign-in. The window drops the
// builder at every account boundary. Worker threads only.
class RestorationServiceBuilder {
 public:
  explicit RestorationServiceBuilder(RestorationHost& host) : host_(host) {}

  // The service for this account and the fence's boundary now; raises on a
  // vault or word-list failure.
  std::shared_ptr<custody::RestorationService> build(const std::string& account_id, RestoreFence fence,
                                                     std::shared_ptr<api::ElvarinClient> session = nullptr);
  bool local_custody_current() { return host_.local_custody_current(); }
  // Whether a pairing of the account, or evidence of one that cannot be
  // ruled out, keeps restoration away; read through the memoised service's
  // guard (the process's guard before the first build).
  bool blocks_restoration(const std::string& account_id);
  // The memoised service's key-epoch archive read: over a clone of the
  // dispatch's session, and only while the dispatch's fence still answers
  // `boundary`; else the client's unauthorized error.
  crypto::KeyEpochArchivePage read_key_epoch_archive(std::uint64_t boundary);
  // Writes one restore line through the host's emitter; never raises.
  void emit_restore_result(const custody::RestoreResult& result) noexcept;

 private:
  struct Holder {
    RestoreFence fence;
    std::shared_ptr<api::ElvarinClient> session;
  };
  struct Built {
    std::unique_ptr<custody::ActiveAccountCustodyStore> store;
    std::shared_ptr<Holder> holder;
    std::optional<custody::CustodyOperationGuard> guard;
    std::shared_ptr<custody::RestorationService> service;
  };

  crypto::KeyEpochArchivePage key_epoch_archive(const std::shared_ptr<Holder>& holder, std::uint64_t boundary);

  RestorationHost& host_;
  std::mutex mutex_;
  std::optional<std::pair<std::string, std::uint64_t>> key_;
  std::optional<Built> built_;
};

// One whole restore dispatch: the open dispatch (no words) resumes, then
// plans; the submit dispatch restores from the words. A restore is
// announced only once a fresh check shows current custody. Never raises;
// toolkit-free; worker thread only.
custody::RestorationOutcome run_custody_restore_dispatch(custody::KeyStatusReader& reader,
                                                         RestorationServiceBuilder& builder,
                                                         const std::string& account_id, const RestoreFence& fence,
                                                         std::optional<security::SecureBytes> words);
// The same for the window's session, which the service reads the key-epoch
// archive over.
custody::RestorationOutcome run_custody_restore_dispatch(custody::KeyStatusReader& reader,
                                                         RestorationServiceBuilder& builder,
                                                         const std::string& account_id, const RestoreFence& fence,
                                                         std::optional<security::SecureBytes> words,
                                                         std::shared_ptr<api::ElvarinClient> session);

// Carries one restore dispatch off the GUI thread. The typed words stay in
// the worker until run takes them; they never travel on the signal.
class CustodyRestoreWorker final : public QObject {
  Q_OBJECT

 public:
  CustodyRestoreWorker(std::shared_ptr<custody::KeyStatusReader> reader,
                       std::shared_ptr<RestorationServiceBuilder> builder, std::string account_id, RestoreFence fence,
                       std::optional<security::SecureBytes> words);
  CustodyRestoreWorker(std::shared_ptr<custody::KeyStatusReader> reader,
                       std::shared_ptr<RestorationServiceBuilder> builder, std::string account_id, RestoreFence fence,
                       std::optional<security::SecureBytes> words, std::shared_ptr<api::ElvarinClient> session);

 public Q_SLOTS:
  void run();

 Q_SIGNALS:
  // A custody::RestorationOutcome.
  void finished(std::any outcome);

 private:
  std::shared_ptr<custody::KeyStatusReader> reader_;
  std::shared_ptr<RestorationServiceBuilder> builder_;
  std::string account_id_;
  RestoreFence fence_;
  std::optional<security::SecureBytes> words_;
  std::shared_ptr<api::ElvarinClient> session_;
};

}  // namespace elvarin::ui

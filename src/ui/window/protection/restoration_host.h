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

#include "custody/active_account_custody_store.h"
#include "custody/key_status_reader.h"
#include "custody/restoration_service.h"
#include "custody/restoration_vocabulary.h"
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

 private:
  struct Holder {
    RestoreFence fence;
    std::shared_ptr<api::ElvarinClient> session;
  };
  struct Built {
    std::unique_ptr<custody::ActiveAccountCustodyStore> store;
    std::shared_ptr<Holder> holder;
    std::shared_ptr<custody::RestorationService> service;
  };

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

// Carries one restore dispatch off the GUI thread. The typed words stay in
// the worker until run takes them; they never travel on the signal.
class CustodyRestoreWorker final : public QObject {
  Q_OBJECT

 public:
  CustodyRestoreWorker(std::shared_ptr<custody::KeyStatusReader> reader,
                       std::shared_ptr<RestorationServiceBuilder> builder, std::string account_id, RestoreFence fence,
                       std::optional<security::SecureBytes> words);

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
};

}  // namespace elvarin::ui

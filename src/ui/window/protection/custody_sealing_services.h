// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "custody/custody_presentation.h"
#include "custody/enrolment.h"
#include "custody/key_status_reader.h"
#include "sealing/first_run_protection.h"
#include "sealing/sealing_repair_owner.h"
#include "sealing/sealing_transition.h"

namespace elvarin::api {
class ElvarinClient;
}
namespace elvarin::security {
class KeyVault;
}
namespace elvarin::sealing {
class ContentModeProvider;
}

namespace elvarin::ui {

// What the custody and sealing services read and tell of the window. Every
// hook may be called on a custody worker; none blocks on the GUI thread.
class CustodyServicesHost {
 public:
  virtual ~CustodyServicesHost() = default;

  // The window's one re-entrant custody action lock.
  virtual std::recursive_mutex& custody_action_lock() = 0;
  virtual std::optional<std::string> account_of_record() = 0;
  // The window's session client itself; null: signed out.
  virtual std::shared_ptr<api::ElvarinClient> session_client() = 0;
  // The start-up lifecycle's held custody vault, else a new one.
  virtual std::shared_ptr<security::KeyVault> custody_vault() = 0;
  // Where custody checkpoints live; none: the custody data folder.
  virtual std::optional<std::filesystem::path> checkpoints_folder() = 0;
  // Called after each durable custody step; empty: nothing.
  virtual custody::CustodyStore::CrashPoint crash_point() = 0;
  virtual std::uint64_t protection_generation() = 0;
  virtual bool shutdown_in_progress() = 0;
  virtual std::shared_ptr<sealing::ContentModeProvider> content_mode() = 0;
  virtual custody::KeyStatusReader& key_status() = 0;
  virtual std::optional<custody::CustodyKeyFetch> key_status_fetch() = 0;
  virtual bool rotation_raised() = 0;
  virtual sealing::SealingRepairOwners& sealing_repair_owners() = 0;

  // The account these services last bound (the scrub erases its
  // acknowledgement).
  virtual void bound_account(const std::string& account_id) = 0;
  // The custody key id a verdict read, for the rotation fence.
  virtual void observe_local_key(const std::string& account_id, const std::string& key_id,
                                 std::uint64_t generation) = 0;
  virtual void forget_local_key() = 0;
  // For a repair owner, whose threads may outlive these services and the
  // window: the session signed in now while `client` is still the window's
  // (none while it shuts down), and the listener that hands each new state
  // to the window on its own thread.
  virtual std::function<std::optional<sealing::RepairSession>()> repair_session(
      std::shared_ptr<api::ElvarinClient> client) = 0;
  virtual std::function<void(sealing::RepairOwnerState)> repair_listener(
      const std::string& account_id, std::uint64_t generation, std::shared_ptr<api::ElvarinClient> client) = 0;
  // An acknowledgement was stored: a finished erasure job for it is stale.
  virtual void backup_ack_recorded(const std::string& account_id) = 0;
  // How a repair owner waits between its slices and network probes; null:
  // the owner's own cancellable sleep.
  virtual sealing::RepairWait repair_wait() { return {}; }
};

// An enrolment whose words the owner must type back; the screen sets them
// just before confirming. The words live only in memory.
class WordsEnrolment final : public sealing::EnrolmentHandle {
 public:
  explicit WordsEnrolment(custody::PendingEnrolment pending) : pending_(std::move(pending)) {}
  std::string_view account_id() const override { return pending_.account_id(); }
  const custody::PendingEnrolment& pending() const noexcept { return pending_; }
  // None: the owner cancelled.
  void set_typed_words(std::optional<std::string_view> words);
  std::optional<std::string_view> typed_words() const;

 private:
  custody::PendingEnrolment pending_;
  std::optional<security::SecureBytes> typed_;
};

using SetupWordsResult = std::variant<std::shared_ptr<WordsEnrolment>, custody::EnrolmentOutcome,
                                      custody::RevealOutcome, sealing::WordsResume>;
using RevealWordsResult = std::variant<std::shared_ptr<WordsEnrolment>, custody::RevealedFull, custody::RevealOutcome>;

// The custody and sealing actions the protection screens call: first-run
// protection's services plus what the custody status screen and the
// pairing approval ask. Every member runs on a worker, never the GUI thread.
class CustodySealingActions : public sealing::FirstRunServices {
 public:
  virtual std::optional<std::string> account() = 0;
  virtual SetupWordsResult setup_words(std::string_view account_id) = 0;
  virtual RevealWordsResult reveal(std::string_view account_id, bool reauthenticated) = 0;
  virtual sealing::SealingActions refresh_actions() = 0;
};

// The offered sealing actions and copy key for a stage, a custody state
// and whether the key is current.
sealing::SealingActions sealing_actions(const sealing::TransitionStage& stage, custody::CustodyState state,
                                        bool key_current);

// The window's host of every custody and sealing action of the signed-in
// account, over the custody store, enrolment service, sealing transition
// and repair owners. It keeps nothing but a binding to the current account,
// client and credential boundary, rebuilt when any of them moves. Every
// instance of one window shares the window's action lock.
class CustodySealingServices final : public CustodySealingActions {
 public:
  explicit CustodySealingServices(CustodyServicesHost& host);
  ~CustodySealingServices() override;

  std::optional<std::string> account() override;
  std::recursive_mutex* action_lock() override { return &host_.custody_action_lock(); }
  // Raises NoActiveSession when signed out.
  void bind() override;
  sealing::LocalCustody local() override;
  // Raises AccountChanged when the bound account is no longer current.
  std::optional<sealing::LocalVerdict> local_verdict() override;
  bool org_blocked() override;
  void refresh() override { (void)refresh_actions(); }
  sealing::SealingActions refresh_actions() override;
  sealing::StageKind stage() override;
  bool sealing_unavailable() override;
  std::optional<custody::BackupAck> backup_ack(std::string_view account_id) override;
  sealing::WordsCustody words_custody(std::string_view account_id) override;
  bool record_backup_ack(std::string_view account_id, const std::optional<sealing::WordsCustody>& custody) override;
  sealing::EnrolResult enrol(std::string_view account_id) override;
  custody::EnrolmentOutcome confirm(const sealing::EnrolmentHandle& handle) override;
  sealing::SealingActions start_sealing(bool confirmed, bool key_is_current,
                                        bool recovery_backup_acknowledged) override;
  sealing::SealingActions seal_account() override;
  sealing::SealingActions mark_sealed_v2_ready() override;
  SetupWordsResult setup_words(std::string_view account_id) override;
  RevealWordsResult reveal(std::string_view account_id, bool reauthenticated) override;

  // No session to bind to.
  class NoActiveSession : public core::RuntimeError {
   public:
    NoActiveSession() : core::RuntimeError("no active session") {}
    std::string_view type_token() const noexcept override { return "NoActiveSession"; }
  };
  // The account changed under a verdict.
  class AccountChanged : public core::RuntimeError {
   public:
    AccountChanged() : core::RuntimeError("account changed") {}
    std::string_view type_token() const noexcept override { return "AccountChanged"; }
  };

 private:
  struct Binding;
  enum class Operation { REFRESH, START_SEALING, SEAL_ACCOUNT, MARK_SEALED_V2_READY };

  std::shared_ptr<api::ElvarinClient> bind_client();
  sealing::LocalVerdict verdict();
  sealing::SealingActions run(Operation operation, bool confirmed = false, bool key_is_current = false,
                              bool acknowledged = false);
  sealing::SealingActions run_locked(Operation operation, bool confirmed, bool key_is_current, bool acknowledged);
  sealing::SealingActions seal_with_owner(const sealing::SealingActions& offered);
  bool is_current(std::string_view account_id);
  std::function<std::unique_ptr<sealing::SealingRepairClient>(std::shared_ptr<sealing::SealingTransitionClient>)>
  worker_transports(const std::string& bound, std::uint64_t generation,
                    std::function<std::optional<sealing::RepairSession>()> session);

  CustodyServicesHost& host_;
  std::unique_ptr<Binding> binding_;
  bool org_blocked_ = false;
  bool heard_unavailable_ = false;  // the last refresh's answer: no sealing offered
};

}  // namespace elvarin::ui

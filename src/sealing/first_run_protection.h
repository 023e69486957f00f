// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client/elvarin_client.h"
#include "custody/backup_ack.h"
#include "custody/custody_vocabulary.h"
#include "custody/enrolment.h"
#include "custody/spare_key_outcome.h"
#include "sealing/first_run_record.h"
#include "sealing/sealing_transition.h"

namespace elvarin::sealing {

// Whether a personal account must be protected before it opens for
// writing, must restore its key from the recovery words, or may open
// normally or for reading only; and the protection steps that follow. No
// toolkit, vault or network of its own: the host injects its custody and
// sealing services, a worker client, the first-run store and a reader of
// the current account, and runs every operation on its protection worker.

enum class GateState { CHECKING, PROTECT_FRESH, PROTECT_EXISTING, RESTORE_FROM_WORDS, READ_ONLY_FALLBACK, PROCEED };
enum class CheckingReason { STORAGE_FAILURE, STATUS_UNAVAILABLE, UNSUPPORTED_STAGE, WORKER_FAILED };
// The two reasons that are neither a checking reason nor an enrolment
// outcome: "check_failed" (the budget ran out on a new or unclassified
// account) and "protection_failed" (sealing failed after the words were
// confirmed).
enum class GateFailure { CHECK_FAILED, PROTECTION_FAILED };
using GateReason = std::variant<CheckingReason, GateFailure, custody::EnrolmentOutcome>;
enum class AdmissionResult { PENDING, WRITABLE, READ_ONLY, CHECK_FAILED };
enum class WordsCustodyKind { NONE, PENDING, FULL, UK_ONLY, UNAVAILABLE, UNREADABLE };
enum class WordsResume { CREATE, REVEAL, UNAVAILABLE, LOCAL_FAILURE };
enum class AcknowledgeOutcome { CUSTODY_CHANGED, NOT_CURRENT, STORAGE_FAILURE, SEALING_FAILED };

std::string_view to_token(GateState value) noexcept;
std::string_view to_token(CheckingReason value) noexcept;
std::string_view to_token(GateFailure value) noexcept;
std::string to_token(const GateReason& value);
std::string_view to_token(AdmissionResult value) noexcept;
std::string_view to_token(WordsCustodyKind value) noexcept;
std::string_view to_token(WordsResume value) noexcept;
std::string_view to_token(AcknowledgeOutcome value) noexcept;

// Local words custody; never words or key material. The last four are
// filled only for FULL.
struct WordsCustody {
  WordsCustodyKind kind = WordsCustodyKind::UNREADABLE;
  std::optional<std::string> key_id;
  bool current = false;  // the recovery words of this key are current
  std::optional<std::string> account_id;
  std::optional<std::int64_t> rrev;
  friend bool operator==(const WordsCustody&, const WordsCustody&) = default;
};

// The custody screen's record of a sealing action.
struct SealingActions {
  std::vector<std::string> actions;
  std::string copy_key = "custody.sealing.unknown";
  friend bool operator==(const SealingActions&, const SealingActions&) = default;
};
inline constexpr std::string_view kSealingIneligibleCopyKey = "custody.sealing.sealingIneligible";

struct LocalCustody {
  custody::CustodyState state = custody::CustodyState::NONE;
  bool key_current = false;
};
struct LocalVerdict {
  custody::CustodyState state = custody::CustodyState::NONE;
  bool key_current = false;
  bool words_current = false;
};

// The host's handle of a created key whose words await confirmation; the
// words stay with the host.
class EnrolmentHandle {
 public:
  virtual ~EnrolmentHandle() = default;
  virtual std::string_view account_id() const = 0;
};
using EnrolResult = std::variant<std::shared_ptr<EnrolmentHandle>, custody::EnrolmentOutcome>;

// The host's custody and sealing services, bound to the signed-in session.
// Any member may raise; the model turns failures into its closed answers.
class FirstRunServices {
 public:
  virtual ~FirstRunServices() = default;
  // The host's re-entrant custody action lock, or none.
  virtual std::recursive_mutex* action_lock() { return nullptr; }
  virtual void bind() {}
  virtual LocalCustody local() = 0;
  // None when the host offers no verdict.
  virtual std::optional<LocalVerdict> local_verdict() { return std::nullopt; }
  virtual bool org_blocked() = 0;
  virtual void refresh() = 0;
  virtual StageKind stage() = 0;
  // The last refresh heard from the service that it offers no sealing to
  // the account. A failed read says nothing: the stage shown then may be
  // the one a fresh binding starts at.
  virtual bool sealing_unavailable() = 0;
  virtual std::optional<custody::BackupAck> backup_ack(std::string_view account_id) = 0;
  virtual WordsCustody words_custody(std::string_view account_id) = 0;
  virtual bool record_backup_ack(std::string_view account_id, const std::optional<WordsCustody>& custody) = 0;
  virtual EnrolResult enrol(std::string_view account_id) = 0;
  // Confirms the re-entered words of the handle and registers the key.
  virtual custody::EnrolmentOutcome confirm(const EnrolmentHandle& handle) = 0;
  virtual SealingActions start_sealing(bool confirmed, bool key_is_current, bool recovery_backup_acknowledged) = 0;
  // Runs the account's repair owner to its end; the host cancels that run
  // (quit, sign-out) without taking the action lock.
  virtual SealingActions seal_account() = 0;
  virtual SealingActions mark_sealed_v2_ready() = 0;
};

// The recovery-copy service (the spare key held by the recovery authority).
class RecoveryCopyService {
 public:
  virtual ~RecoveryCopyService() = default;
  virtual custody::SpareKeyOutcome turn_on(std::string_view account_id) = 0;
  virtual custody::SpareKeyOutcome status(std::string_view account_id) = 0;
};

// The admission budget of one protection attempt: 5 s soft, 30 s hard.
// Plain fields shared by the protection worker, the host's background
// custody reader and its timers; the host fences every use by identity and
// generation.
struct ProtectionDeadline {
  using Clock = std::function<double()>;  // monotonic seconds
  static constexpr double kSoftSeconds = 5.0;
  static constexpr double kHardSeconds = 30.0;

  explicit ProtectionDeadline(std::string account_id, Clock clock = {});

  AdmissionResult admission(double now, bool new_or_unknown, WordsCustodyKind custody_kind,
                            std::optional<AdmissionResult> resolved = std::nullopt);
  void resolve(bool new_or_unknown);

  std::string account_id;
  Clock clock;
  double expires_at = 0;
  double hard_expires_at = 0;
  std::optional<std::int64_t> generation;
  std::optional<std::int64_t> accepted_generation;
  WordsCustodyKind custody_kind = WordsCustodyKind::UNREADABLE;
  std::optional<bool> is_new_account;
  bool readable_cached_meetings = false;
  bool load_readable = true;
  bool resolved = false;
  bool check_failed = false;
  AdmissionResult read_fallback = AdmissionResult::PENDING;
};

// One sync page of one record: true when the account has saved content
// (a meeting, or more to come). core::ValueError "content_probe_unreadable"
// for a page of the wrong shape; network failures pass.
bool probe_has_saved_content(const std::shared_ptr<api::ElvarinClient>& client);

using ClientProvider = std::function<std::shared_ptr<api::ElvarinClient>()>;
using ContentProbe = std::function<bool(const std::shared_ptr<api::ElvarinClient>&)>;
using CurrentAccount = std::function<std::optional<std::string>()>;

struct FirstRunCollaborators {
  std::shared_ptr<FirstRunServices> services;
  ClientProvider client_provider;
  std::shared_ptr<const FirstRunStore> store;
  CurrentAccount current_account;
  ContentProbe content_probe;                    // default probe_has_saved_content
  std::shared_ptr<ProtectionDeadline> deadline;  // default a new one
};

// Thread: the host's protection worker, one dispatch at a time; the host
// accepts results on the GUI thread under its account and generation
// fence. Every copy of one model shares whether it is active and which
// deadline it serves, so close() or a retry on one copy voids a check
// running on another; close() stops a step running on another thread at
// its next currency check.
class FirstRunProtection {
 public:
  FirstRunProtection(std::string account_id, FirstRunCollaborators collaborators,
                     std::optional<bool> is_new_account = std::nullopt);
  FirstRunProtection(const FirstRunProtection&) = default;

  const std::string& account_id() const noexcept { return account_id_; }
  std::optional<bool> is_new_account() const noexcept { return is_new_account_; }
  GateState gate() const noexcept { return gate_; }
  const std::optional<GateReason>& reason() const noexcept { return reason_; }
  const FirstRunRecord& record() const noexcept { return record_; }
  const FirstRunLoad& load_state() const noexcept { return load_state_; }
  const std::shared_ptr<ProtectionDeadline>& deadline() const noexcept { return deadline_; }
  const std::optional<std::string>& pending_page() const noexcept { return pending_page_; }
  bool sealed() const noexcept { return sealed_; }
  // The host's own verdicts: a failed check read-only, a restore from words.
  void set_gate(GateState gate) noexcept { gate_ = gate; }
  void set_reason(std::optional<GateReason> reason) { reason_ = std::move(reason); }
  void set_client_provider(ClientProvider provider) { client_provider_ = std::move(provider); }

  bool words_intent() const;
  bool holds_gate() const;
  bool settings_completion_available() const;
  AdmissionResult admission_result() const;
  bool gate_open() const;
  bool read_only() const;
  bool writes_enabled() const;

  void close();
  std::string route(std::string_view destination);
  bool protection_eligible() const;
  GateState refresh(bool authoritative_settled, bool verified_completion = false);
  AdmissionResult begin_probe();
  GateState retry(bool authoritative_settled);
  // One eligibility check without the budget's probe (a recheck after the
  // budget ended, on a model of its own).
  GateState check_once(bool authoritative_settled) {
    check(authoritative_settled);
    return gate_;
  }
  void observe_remaining(std::int64_t remaining_total);

  // The protection steps.
  bool backup_acknowledged();
  void sealing_failed();
  WordsResume resume_words();
  using PrepareResult = std::variant<std::monostate, std::shared_ptr<EnrolmentHandle>, WordsResume>;
  PrepareResult prepare();
  using StepResult = std::variant<bool, custody::EnrolmentOutcome, AcknowledgeOutcome, SealingActions>;
  StepResult confirm_and_seal(const std::shared_ptr<EnrolmentHandle>& handle, bool confirmed, bool resume = true);
  std::variant<bool, SealingActions> resume_sealing();
  StepResult confirm_existing_backup(bool confirmed, const std::optional<std::string>& key_id = std::nullopt);
  void choice_unavailable();
  std::optional<custody::SpareKeyOutcome> spare_key_action(RecoveryCopyService* service, std::optional<bool> consent);
  void finish_receipt();

 private:
  struct Shared;  // what every copy of one model shares: active, deadline
  bool current() const;
  bool loaded_unreadable() const;
  bool recovery_copy_flow() const;
  bool protect_page() const;
  void check(bool authoritative_settled);
  bool classify_and_open(bool saved_content);
  void apply_admission(AdmissionResult admission);
  bool save(const std::function<void(FirstRunRecord&)>& change);
  bool record_acknowledgement(const std::optional<WordsCustody>& custody);
  void drop_unbound_confirmation();
  std::optional<StageKind> read_stage();
  std::unique_lock<std::recursive_mutex> lock_actions() const;

  std::string account_id_;
  std::optional<bool> is_new_account_;
  std::shared_ptr<FirstRunServices> services_;
  ClientProvider client_provider_;
  std::shared_ptr<const FirstRunStore> store_;
  CurrentAccount current_account_;
  ContentProbe content_probe_;
  FirstRunLoad load_state_;
  FirstRunRecord record_;
  std::shared_ptr<ProtectionDeadline> deadline_;
  GateState gate_ = GateState::CHECKING;
  std::optional<GateReason> reason_;
  std::optional<std::string> pending_page_;
  bool sealed_ = false;
  bool settings_completion_ = false;
  bool unreadable_pending_ = false;
  bool resume_from_ack_ = true;
  std::shared_ptr<Shared> shared_;
};

}  // namespace elvarin::sealing

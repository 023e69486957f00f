// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "custody/custody_presentation.h"
#include "custody/enrolment.h"
#include "custody/spare_key_outcome.h"
#include "sealing/first_run_protection.h"
#include "security/secure_bytes.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace elvarin::ui {

class RecoveryCard;
class CustodyStatusView;

// Words a service handed back for this screen to show. They live only here
// and in the label that shows them; `handle` is what the confirm runner is
// given back for a fresh backup (the service's pending enrolment).
struct StatusWords {
  enum class Kind { PENDING, FULL };
  Kind kind = Kind::FULL;
  std::string account_id;
  security::SecureBytes words;  // twelve words, single spaces
  std::shared_ptr<const void> handle;
};

// The service asks the window to verify the owner before words show again.
struct RevealResume {};
// A runner whose work raised; `vault_locked` for a locked vault.
struct ActionFailed {
  bool vault_locked = false;
};

// Nothing (monostate) resets the offered actions to the empty default.
using StatusAnswer = std::variant<std::monostate, sealing::SealingActions, StatusWords, custody::RevealOutcome,
                                  custody::EnrolmentOutcome, custody::SpareKeyOutcome, RevealResume, ActionFailed>;
// Called once, from any thread (also before the runner returns).
using StatusCompletion = std::function<void(StatusAnswer)>;
// Nothing answers the unreadable-custody presentation.
using PresentationCompletion = std::function<void(std::optional<custody::CustodyPresentation>)>;

// The wording of an enrolment outcome; anything else reads as unknown.
std::string_view enrolment_copy(std::optional<custody::EnrolmentOutcome> outcome);

enum class ProtectionStep { SETUP, PREPARE, SEAL, READY, REFRESH };

// Everything the screen reaches outside itself. Runners are called on the
// GUI thread, return promptly and do their work elsewhere; every member is
// required except `spare_key` (no recovery-copy service).
struct CustodyStatusPorts {
  // Reads the presentation; may block, so it runs off the GUI thread.
  std::function<void(double confirmed_at, PresentationCompletion)> refresh;
  std::function<std::string()> account_id;
  std::function<std::string()> account_label;
  std::function<double()> clock;  // wall-clock seconds
  // `backup_acknowledged` matters only for PREPARE.
  std::function<void(ProtectionStep, const std::string& account, bool backup_acknowledged, StatusCompletion)> step;
  // The existing words after the window verified the owner.
  std::function<void(const std::string& account, StatusCompletion)> reveal;
  // Registers the key of a confirmed fresh backup.
  std::function<void(const StatusWords& words, StatusCompletion)> confirm;
  // The recovery-copy service; nothing status-checks the copy.
  std::function<void(std::optional<custody::SpareKeyAction>, const std::string& account, StatusCompletion)> spare_key;
  // Asks the person before turning the copy on or off; true only for accept.
  std::function<bool(custody::SpareKeyAction)> confirm_spare_key;
  std::function<void()> open_restore;
  std::function<void()> add_device;
};

// Carries completions to the view's thread; dropped once the view is gone.
class StatusMailbox {
 public:
  explicit StatusMailbox(CustodyStatusView* view) : view_(view) {}
  void detach();
  void post(bool refresh, std::uint64_t token, std::shared_ptr<StatusAnswer> answer,
            std::shared_ptr<std::optional<custody::CustodyPresentation>> presentation);

 private:
  std::mutex mutex_;
  CustodyStatusView* view_;
};

// The "Recovery words" page: whether this device holds the account's keys,
// the protection steps, the words shown again after owner verification,
// the re-entry check of a fresh backup and the recovery copy. It holds no
// client, store or vault; it logs nothing and no signal carries words.
// GUI thread only.
class CustodyStatusView : public QWidget {
  Q_OBJECT

 public:
  enum class HiddenReason { LOCKED_SESSION, LOCKED_APP, OFFLINE, GENERIC };
  enum class RevealFailure { AUTH_RETRY, TRANSPORT_FAILURE, LOCAL_FAILURE, UNAVAILABLE, MANAGED_GATE };

  // A missing required port is core::ValueError.
  explicit CustodyStatusView(CustodyStatusPorts ports, QWidget* parent = nullptr);
  ~CustodyStatusView() override;

  void refresh_from_reading();
  void clear_account_content();
  void shutdown(bool final = false);

  // Words on and off screen.
  void set_words_covered(bool covered);
  void cover_words();
  void hide_words(HiddenReason reason = HiddenReason::GENERIC);
  void paint_hidden(HiddenReason reason);
  void paint_reveal_failed(RevealFailure kind);
  void run_authorized_reveal(bool advisory);

  const custody::CustodyPresentation& presentation() const noexcept { return painted_; }
  bool closed() const noexcept { return closed_; }
  bool busy() const noexcept { return busy_; }
  bool sensitive() const;
  QPushButton* refresh_button() const noexcept { return refresh_; }
  QPushButton* restore_button() const noexcept { return restore_; }
  QPushButton* step_button(ProtectionStep step) const;
  QPushButton* spare_key_button(custody::SpareKeyAction action) const;
  QPushButton* add_device_button() const noexcept { return add_device_; }
  QCheckBox* backup_box() const noexcept { return backup_; }
  QPushButton* confirm_backup_button() const noexcept { return confirm_backup_; }
  QLineEdit* segment_field() const noexcept { return segment_; }
  QPushButton* confirm_button() const noexcept { return confirm_; }
  QPushButton* reveal_again_button() const noexcept { return reveal_again_; }
  QPushButton* show_words_button() const noexcept { return show_words_; }
  QPushButton* hide_words_button() const noexcept { return hide_words_button_; }
  QLabel* words_label() const noexcept { return words_; }
  QLabel* title_label() const noexcept { return title_; }
  QWidget* privacy_cover() const noexcept { return cover_; }
  QWidget* sealing_panel() const noexcept { return panel_; }
  // Visible non-secret texts in reading order; never the words.
  QStringList rendered_texts() const;

 Q_SIGNALS:
  void refresh_requested();
  void reveal_requested();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class StatusMailbox;

  void build();
  void paint(const custody::CustodyPresentation& presentation);
  custody::PresentationState effective_state() const;

  // Refresh flights.
  void start_flight();
  void settle_refresh(std::uint64_t token, std::optional<custody::CustodyPresentation> presentation);

  // Actions.
  void dispatch(std::function<void(const std::string&, StatusCompletion)> job);
  void run_step(ProtectionStep step);
  void run_spare_key(custody::SpareKeyAction action);
  void accept(std::uint64_t token, StatusAnswer answer);
  void accept_words(StatusWords words);
  void paint_actions();
  void clear_actions();
  bool step_offered(ProtectionStep step) const;

  // Words.
  void begin_disclosure(bool advisory);
  void apply_covered();
  void clear_words_state();
  void paint_notice(const QString& notice, bool reveal_again);
  void request_reveal();
  void start_confirmation();
  void confirm_words();
  void set_words_text(const security::SecureBytes* words);

  CustodyStatusPorts ports_;
  std::shared_ptr<StatusMailbox> mailbox_;

  bool closed_ = false;
  bool final_ = false;
  std::uint64_t refresh_generation_ = 0;
  bool in_flight_ = false;
  bool pending_ = false;
  custody::CustodyPresentation painted_;
  std::optional<custody::PresentationState> last_settled_;

  std::uint64_t action_generation_ = 0;
  bool busy_ = false;
  bool dispatched_ = false;
  std::optional<std::string> dispatched_account_;
  std::optional<StatusWords> words_held_;
  std::uint64_t words_epoch_ = 0;
  std::uint64_t disclosure_epoch_ = 0;
  bool covered_ = false;
  bool disclosure_ = false;
  bool confirming_ = false;
  bool advisory_reveal_ = false;
  std::optional<HiddenReason> hidden_reason_;
  bool notice_shown_ = false;
  sealing::SealingActions actions_;
  std::vector<custody::SpareKeyAction> spare_actions_;
  std::optional<custody::SpareKeyOutcome> spare_outcome_;
  QString words_text_;

  QScrollArea* scroll_ = nullptr;
  RecoveryCard* status_card_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QPushButton* restore_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QWidget* panel_ = nullptr;
  RecoveryCard* words_card_ = nullptr;
  std::vector<QPushButton*> steps_;
  QCheckBox* backup_ = nullptr;
  QLabel* action_message_ = nullptr;
  QLabel* advisory_ = nullptr;
  QLabel* words_ = nullptr;
  QPushButton* confirm_backup_ = nullptr;
  QLineEdit* segment_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QLabel* tip_ = nullptr;
  QLabel* hidden_title_ = nullptr;
  QLabel* hidden_notice_ = nullptr;
  QPushButton* reveal_again_ = nullptr;
  QPushButton* show_words_ = nullptr;
  QPushButton* hide_words_button_ = nullptr;
  RecoveryCard* copy_card_ = nullptr;
  QLabel* spare_message_ = nullptr;
  std::vector<QPushButton*> spare_buttons_;
  RecoveryCard* devices_card_ = nullptr;
  QPushButton* add_device_ = nullptr;
  QWidget* cover_ = nullptr;
};

}  // namespace elvarin::ui

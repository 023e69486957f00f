// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QMetaType>
#include <QString>
#include <QWidget>
#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "custody/enrolment.h"
#include "custody/first_run_state.h"
#include "custody/spare_key_outcome.h"
#include "sealing/first_run_protection.h"
#include "sealing/sealing_refusal_latch.h"
#include "security/secure_bytes.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QThread;
class QToolButton;
class QVBoxLayout;

namespace elvarin::ui {

// Why the words were taken off the page.
enum class HiddenReason { LOCKED_SESSION, LOCKED_APP, OFFLINE, GENERIC };
// Why the words could not be shown again.
enum class RevealFailure { AUTH_RETRY, TRANSPORT, LOCAL, UNAVAILABLE, MANAGED };

std::string_view to_token(HiddenReason reason) noexcept;
std::string_view to_token(RevealFailure failure) noexcept;
std::optional<HiddenReason> hidden_reason_from_token(std::string_view token) noexcept;
// The custody reveal outcomes share their tokens with three failures.
std::optional<RevealFailure> reveal_failure_from_token(std::string_view token) noexcept;
RevealFailure reveal_failure_of(custody::RevealOutcome outcome) noexcept;

std::string_view hidden_copy(HiddenReason reason) noexcept;
std::string_view failure_copy(RevealFailure failure) noexcept;

// Texts the custody status screen shows too.
inline constexpr std::string_view HIDDEN_TITLE = "Recovery words hidden";
inline constexpr std::string_view RETURN_COPY = "They'll be back when you return to Elvarin.";
inline constexpr std::string_view REVEAL_COPY = "Show my words again";
inline constexpr std::string_view ADVISORY_COPY =
    "Windows Hello isn't set up, so anyone using this Windows account can open Elvarin and see these words. Set up "
    "Windows Hello in Sign-in options to protect them.";
inline constexpr std::string_view SCREENSHOT_TIP =
    "Screenshots can sync to your other devices through OneDrive. Make sure all 12 words are in it, and keep it "
    "somewhere private.";
inline constexpr std::string_view SAVE_FILE_ACTION = "Save to a file";
inline constexpr std::string_view SAVE_FILE_WARNING =
    "These words alone open your notes. Anyone with the file can open them, so keep it somewhere only you can "
    "reach. If your Desktop syncs to OneDrive, the file is copied to the cloud. Elvarin keeps no copy and cannot "
    "recover the file.";
inline constexpr std::string_view CHECKING_FAILURE = "Elvarin couldn't finish checking your account's protection.";
inline constexpr std::string_view CHECKING_BANNER =
    "Checking recovery-word status; editing resumes when it is confirmed";
inline constexpr std::string_view CONFIRMATION_ADVISORY = "Confirm your recovery words in Settings";

// How a save of the words ended, as the host reports it.
enum class SaveKind { SAVED, NOT_SAVED, FAILED, EXISTS };
std::string_view save_file_status(SaveKind kind) noexcept;
std::string_view checking_copy(sealing::CheckingReason reason) noexcept;

// What the page reads of the first-run driver; never words.
struct FirstRunPageModel {
  custody::FirstRunState flow = custody::FirstRunState::CHECKING;
  std::optional<bool> consent;
  sealing::GateState gate = sealing::GateState::CHECKING;
  bool read_only = false;
  std::optional<sealing::GateReason> reason;
};
FirstRunPageModel page_model(const sealing::FirstRunProtection& driver);

// The last result of an action: a checking reason, an enrolment outcome,
// or something that names its wording by copy key.
using FirstRunOutcome = std::variant<std::monostate, sealing::CheckingReason, custody::EnrolmentOutcome,
                                     sealing::SealingActions, custody::SpareKeyOutcome>;

// The presentation of a model without pending words and its copy keys.
struct PresentationKeys {
  std::string name;
  std::vector<std::string> keys;
};
PresentationKeys presentation_keys(const FirstRunPageModel& model);

// The sentence of an enrolment outcome.
std::string enrolment_copy(custody::EnrolmentOutcome outcome);

// The host's words: one text of 12 words separated by white space. The page
// only reads it and drops its reference when the words are cleared.
using PendingWords = std::shared_ptr<const security::SecureBytes>;

// A job's return value; empty when the job raised.
struct FirstRunJobResult {
  std::any value;
};

class FirstRunWordCell;
class FirstRunWordGrid;

// The page on which a protected account is set up on this device and on
// which the protection gate explains itself. It decides nothing: it shows
// what the host's model and last outcome say, offers the actions that fit
// and reports clicks by action name. The words live only in the host's
// pending object and in the labels of the cells the person revealed; no
// signal carries them and nothing here logs them. GUI thread only; jobs run
// one at a time on a thread of their own and their results are fenced by
// a generation.
class FirstRunProtectionView : public QWidget {
  Q_OBJECT

 public:
  using Job = std::function<std::any()>;

  // Action names, in the order of the action buttons.
  static constexpr std::array<std::string_view, 9> kActionNames = {
      "protect", "accept", "decline", "retry", "restore", "update", "continue_reading", "done", "reveal"};

  FirstRunProtectionView(const QString& sign_out_text, const QString& continue_text, QWidget* parent = nullptr);
  ~FirstRunProtectionView() override;

  void paint(const std::optional<FirstRunPageModel>& model, PendingWords pending = nullptr,
             const FirstRunOutcome& outcome = {}, bool advisory = false,
             const std::optional<sealing::GateReason>& reason = std::nullopt);
  void paint_hidden(HiddenReason reason = HiddenReason::GENERIC);
  void paint_reveal_failed(RevealFailure failure);
  void paint_required(sealing::ProtectionRequirement requirement);
  void show_save_status(SaveKind kind);
  void clear_words();
  // The host covers when the application goes inactive, the window is
  // minimised or closed to the tray, and uncovers when it comes back.
  void set_covered(bool covered);
  // False, starting nothing, while a job runs.
  bool dispatch(Job job);
  void show_checking_banner();
  void show_confirmation_advisory();
  void clear_banner();
  void clear_account_content();

  // What the host reads.
  const PendingWords& pending() const noexcept { return pending_; }
  bool busy() const noexcept { return busy_; }
  bool covered() const noexcept { return covered_; }
  bool confirmed() const;
  bool intro_visible() const noexcept { return intro_visible_; }
  const std::optional<std::string>& presentation_name() const noexcept { return presentation_name_; }
  QPushButton* action(std::string_view name) const;
  bool has_running_threads() const noexcept { return !flights_.empty(); }

  // For layout and tests.
  QLabel* title_label() const noexcept { return title_; }
  QLabel* body_label() const noexcept { return body_; }
  QLabel* banner_label() const noexcept { return banner_text_; }
  QPushButton* banner_retry_button() const noexcept { return banner_retry_; }
  QLabel* advisory_label() const noexcept { return advisory_; }
  QLabel* save_status_label() const noexcept { return save_status_; }
  QPushButton* save_button() const noexcept { return save_; }
  QCheckBox* confirm_box() const noexcept { return confirm_box_; }
  QPushButton* confirm_button() const noexcept { return confirm_; }
  QPushButton* sign_out_button() const noexcept { return sign_out_; }
  QWidget* word_panel() const noexcept { return word_panel_; }
  QWidget* word_actions() const noexcept { return word_actions_; }
  QWidget* cover() const noexcept { return cover_; }
  QScrollArea* body_scroll() const noexcept { return body_scroll_; }
  QScrollArea* intro_scroll() const noexcept { return intro_scroll_; }
  QLabel* intro_title_label() const noexcept { return intro_title_; }
  QToolButton* disclosure_button() const noexcept { return disclosure_; }
  QWidget* details_block() const noexcept { return details_; }
  QWidget* intro_row(std::string_view name) const;
  QProgressBar* busy_bar() const noexcept { return busy_bar_; }
  FirstRunWordGrid* word_grid() const noexcept { return grid_; }
  FirstRunWordCell* cell(int slot) const;  // slot 1 to 12

 Q_SIGNALS:
  void action_requested(const QString& action);
  void sign_out_requested();
  void save_words_requested();
  void result_ready(const elvarin::ui::FirstRunJobResult& result);
  void worker_drained();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct IntroRow {
    QWidget* row = nullptr;
    QLabel* headline = nullptr;
    QLabel* body = nullptr;
  };

  void build();
  void build_intro(QVBoxLayout* column);
  void build_cover();
  void leave_intro();
  void paint_intro(const FirstRunPageModel& model, const std::vector<std::string>& keys,
                   const std::vector<std::string>& texts);
  void notice(const QString& body, std::initializer_list<std::string_view> offered);
  void set_primary(std::string_view name);
  void clear_primary();
  void apply_cover();
  void update_save_button();
  void update_confirm_button();
  void set_busy(bool busy);
  void reveal(int slot, bool checked);
  void settle(std::uint64_t generation, FirstRunJobResult result);
  void release_threads();
  void toggle_details(bool open);
  void draw_glyphs();
  bool words_valid() const;

  PendingWords pending_;
  bool busy_ = false;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> busy_generation_;
  std::vector<std::pair<QThread*, QObject*>> flights_;
  bool covered_ = false;
  bool intro_visible_ = false;
  bool required_actions_grouped_ = false;
  std::optional<std::string> presentation_name_;
  bool protect_now_ = false;
  QString continue_text_;

  QVBoxLayout* layout_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
  QWidget* banner_ = nullptr;
  QLabel* banner_text_ = nullptr;
  QPushButton* banner_retry_ = nullptr;
  QScrollArea* body_scroll_ = nullptr;
  QWidget* body_panel_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QWidget* word_panel_ = nullptr;
  QLabel* advisory_ = nullptr;
  FirstRunWordGrid* grid_ = nullptr;
  QLabel* warning_ = nullptr;
  QLabel* tip_ = nullptr;
  QScrollArea* intro_scroll_ = nullptr;
  QLabel* hero_ = nullptr;
  QLabel* intro_title_ = nullptr;
  QLabel* subhead_ = nullptr;
  std::map<std::string, IntroRow, std::less<>> rows_;
  std::vector<std::pair<QLabel*, std::string>> glyphs_;
  QToolButton* disclosure_ = nullptr;
  QWidget* details_ = nullptr;
  std::vector<QLabel*> detail_labels_;
  QProgressBar* busy_bar_ = nullptr;
  QWidget* word_actions_ = nullptr;
  QPushButton* save_ = nullptr;
  QLabel* save_status_ = nullptr;
  QCheckBox* confirm_box_ = nullptr;
  QPushButton* confirm_ = nullptr;
  std::vector<std::pair<std::string_view, QPushButton*>> actions_;
  QPushButton* sign_out_ = nullptr;
  QWidget* cover_ = nullptr;
};

}  // namespace elvarin::ui

Q_DECLARE_METATYPE(elvarin::ui::FirstRunJobResult)

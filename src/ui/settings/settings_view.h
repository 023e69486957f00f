// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/wire/two_factor_records.h"
#include "core/clock.h"
#include "core/config/app_config.h"
#include "core/config/policy.h"
#include "storage/vocabulary_cache.h"
#include "ui/settings/note_style_studio.h"
#include "ui/settings/plan_usage_card.h"
#include "ui/settings/settings_ports.h"
#include "ui_kit/mutation_queue.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace elvarin::ui {
class IconButton;
class SectionCard;
class SettingRow;
class SpeakerAvatar;
}  // namespace elvarin::ui

namespace elvarin::ui::dialogs {
class PasswordStepUpDialog;
}  // namespace elvarin::ui::dialogs

namespace elvarin::ui::settings {

class TwoFactorDialog;
class IdentityLabel;

// The page's collaborators besides the window. The page fills every absent
// member but app_icon with the real thing: the widget boxes, QTimer, the
// system clock, modal dialogs, the authenticator dialog's own password
// step-up, ui::apply_theme and AppConfig::save; ports() shows what it runs
// with.
struct SettingsViewPorts {
  SettingsPrompts* prompts = nullptr;
  TickerFactory* tickers = nullptr;
  const core::MonotonicClock* clock = nullptr;
  // Runs the authenticator dialog modally (QDialog::exec by default).
  std::function<void(TwoFactorDialog&)> run_two_factor_dialog;
  // The password step-up the authenticator dialog asks for (by default the
  // dialog's own, shown through run_step_up).
  std::function<bool(TwoFactorDialog&)> step_up;
  // Runs that step-up dialog modally (authenticate() by default).
  std::function<std::optional<bool>(dialogs::PasswordStepUpDialog&)> run_step_up;
  // Applies the theme to the application (ui::apply_theme by default).
  std::function<void(const core::AppConfig&)> apply_theme;
  // The application icon for an app-icon preference; the window's to give
  // (the toolkit cannot load the application's icons).
  std::function<QPixmap(const std::string&)> app_icon;
  // Saves the page's record, the window's, in the order of the window's
  // other saves (AppConfig::save by default); raises core::OSError when the
  // write fails.
  std::function<void(const core::AppConfig&)> save_config;
};

// The Settings page: one scrolling column of cards that save their fields
// to config.json through the save_config port, show the plan and usage, manage
// two-factor sign-in and hand the account actions to the window. Server
// calls run on 15-second clones of the window's client through the page's
// one serial mutation queue, and their results apply only while the account
// they started for is current. GUI thread.
class SettingsView final : public QWidget, private PlanCardSource, private StyleStudioSource {
  Q_OBJECT

 public:
  // `config` and `hooks` must outlive the page.
  SettingsView(core::AppConfig& config, SettingsHooks& hooks, SettingsViewPorts ports = {}, QWidget* parent = nullptr,
               core::Policy policy = {});
  ~SettingsView() override;

  // --- called by the window ---
  void start_sign_in();
  void refresh_account();
  void refresh_vocabulary();
  void apply_policy(const core::Policy& policy);
  // The account-boundary scrub: the plan card, the approve-a-device entry
  // and the epoch every account-bound result compares.
  void clear_account_content();
  // Sign-out, run by the window; false when refused or not begun.
  bool do_sign_out();
  // Delete Account: the gate, the managed-account refusal, the client and
  // the person's Yes, then the window's deletion.
  void delete_account();
  // `refresh` reloads the status; `poll` is the 500 ms visibility check;
  // neither is a press of Manage.
  void manage_two_factor(bool refresh = false, bool poll = false);

  PlanUsageCard* plan_usage() const noexcept { return plan_usage_; }
  // The page's scroll area, which a plan reveal scrolls.
  QScrollArea* scroll_area() const noexcept { return scroll_; }
  // What the page runs with, every default filled in.
  const SettingsViewPorts& ports() const noexcept { return ports_; }
  NoteStyleStudio* note_style_studio() const noexcept { return note_style_studio_; }
  std::uint64_t account_content_epoch() const noexcept override { return account_content_epoch_; }
  int mutation_jobs_in_flight() const noexcept { return mutation_jobs_in_flight_; }
  MutationQueue& mutation_queue() noexcept override { return *mutation_queue_; }
  const std::vector<std::string>& vocabulary_terms() const noexcept { return vocabulary_terms_; }

  // The page's controls, for the window's end-to-end driver and the tests.
  struct Controls {
    IdentityLabel* identity = nullptr;
    SpeakerAvatar* avatar = nullptr;
    QPushButton* sign_in = nullptr;
    QPushButton* sign_out = nullptr;
    SettingRow* sync_row = nullptr;
    IconButton* sync_now = nullptr;
    SettingRow* two_factor_row = nullptr;
    QWidget* two_factor_divider = nullptr;
    QPushButton* manage_two_factor = nullptr;
    QLineEdit* service_url = nullptr;
    SectionCard* transcription = nullptr;
    QComboBox* language = nullptr;
    QLineEdit* vocabulary_input = nullptr;
    IconButton* vocabulary_add = nullptr;
    QListWidget* vocabulary_list = nullptr;
    QLabel* vocabulary_count = nullptr;
    IconButton* vocabulary_remove = nullptr;
    QCheckBox* meeting_detection = nullptr;
    QLabel* meeting_detection_label = nullptr;
    QComboBox* theme = nullptr;
    QComboBox* app_icon = nullptr;
    QCheckBox* crash_reports = nullptr;
    SettingRow* crash_row = nullptr;
    QPushButton* delete_all_meetings = nullptr;
    QPushButton* delete_account = nullptr;
    QPushButton* recovery_words = nullptr;
    QPushButton* approve_device = nullptr;
    QLabel* about_icon = nullptr;
    QPushButton* check_updates = nullptr;
  };
  const Controls& controls() const noexcept { return ui_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // PlanCardSource
  std::string auth_email() const override;
  std::shared_ptr<api::ElvarinClient> card_client() override;
  SettingsPrompts& prompts() override { return *ports_.prompts; }
  // StyleStudioSource
  std::shared_ptr<window_logic::AccountFence> style_fence() override { return hooks_.account_fence(); }
  std::shared_ptr<api::ElvarinClient> quiet_client() override { return hooks_.ensure_client(); }
  std::filesystem::path style_folder() const override { return config_.data_dir; }

  void build_account_card(QWidget* column_parent, QVBoxLayout* column);
  void build_transcription_card(QVBoxLayout* column);
  void build_call_card(QVBoxLayout* column);
  void build_appearance_card(QVBoxLayout* column);
  void build_privacy_card(QVBoxLayout* column);
  void build_about_card(QVBoxLayout* column);

  bool account_action_busy(const QString& label);
  bool persist();
  std::shared_ptr<api::ElvarinClient> require_client() override;
  void begin_mutation() override;
  void finish_mutation() override;
  void service_url_edited();
  void redraw_crash_row();
  // The buttons of actions the window may not carry out yet.
  void redraw_host_actions();
  // Whether a preferences answer started at `epoch` for `email` (and the
  // window's binding then) may still be applied; called under the fence lock.
  struct PreferencesGate {
    std::shared_ptr<window_logic::AccountFence> fence;
    std::optional<window_logic::AccountBinding> binding;
    std::uint64_t epoch = 0;
    std::optional<std::string> email;
  };
  bool preferences_current(const PreferencesGate& gate) const;

  void open_two_factor_dialog(const std::shared_ptr<api::ElvarinClient>& client);
  void apply_two_factor_read(const std::shared_ptr<api::ElvarinClient>& client, std::uint64_t boundary, bool failed,
                             bool offline, const std::optional<api::TwoFactorStatus>& status);
  void set_two_factor_row_visible(bool visible);

  void language_chosen(int index);
  void add_vocabulary_term();
  void remove_vocabulary_term();
  void save_transcription_preferences(std::optional<std::string> language, std::vector<std::string> terms,
                                      std::function<void()> after_saved = {});
  void select_language(const std::optional<std::string>& language);

  void meeting_detection_toggled(bool checked);
  void theme_chosen(int index);
  void app_icon_chosen(int index);
  void crash_reports_toggled(bool checked);
  void reload_about_icon();

  core::AppConfig& config_;
  SettingsHooks& hooks_;
  SettingsViewPorts ports_;
  std::unique_ptr<SettingsPrompts> own_prompts_;
  core::Policy policy_;
  storage::VocabularyStore vocabulary_store_;
  std::vector<std::string> vocabulary_terms_;
  std::uint64_t account_content_epoch_ = 0;
  MutationQueue* mutation_queue_;
  int mutation_jobs_in_flight_ = 0;
  bool sign_out_in_progress_ = false;

  // The two-factor row's binding: the client and its boundary when read.
  struct TwoFactorBinding {
    std::shared_ptr<api::ElvarinClient> client;
    std::uint64_t boundary = 0;
    bool operator==(const TwoFactorBinding& other) const {
      return client == other.client && boundary == other.boundary;
    }
  };
  std::optional<TwoFactorBinding> two_factor_binding_;
  std::optional<std::string> two_factor_email_;
  bool two_factor_loading_ = false;
  bool two_factor_failed_ = false;
  std::unique_ptr<Ticker> two_factor_timer_;

  PlanUsageCard* plan_usage_ = nullptr;
  NoteStyleStudio* note_style_studio_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  // The approve-a-device entry's panel; null while the window has no entry.
  QWidget* approve_panel_ = nullptr;
  Controls ui_;
};

}  // namespace elvarin::ui::settings

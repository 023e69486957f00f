// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The Transcription, Call Assistance, Appearance, Privacy & Data and About
// cards of the Settings page.
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <any>
#include <array>
#include <mutex>

#include "api/routes/account_client_pipeline.h"
#include "api/routes/account_routes.h"
#include "core/copy/copy.h"
#include "core/crash/crash_gate.h"
#include "core/unicode.h"
#include "core/version.h"
#include "ui/settings/settings_view.h"
#include "ui/settings/two_factor_support.h"
#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/text.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui::settings {
namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

struct LanguageChoice {
  const char* label;
  const char* value;  // null: automatic detection
};
constexpr std::array<LanguageChoice, 7> kLanguages = {{{"English", "en"},
                                                       {"Spanish", "es"},
                                                       {"French", "fr"},
                                                       {"German", "de"},
                                                       {"Portuguese", "pt"},
                                                       {"Japanese", "ja"},
                                                       {"Auto-detect", nullptr}}};

constexpr std::array<const char*, 3> kThemes = {"System", "Light", "Dark"};
constexpr std::array<std::pair<const char*, const char*>, 3> kAppIcons = {
    {{"Automatic (Recommended)", "automatic"}, {"Always Day", "day"}, {"Always Night", "night"}}};

const QString kDetectionAllowedTip = QStringLiteral(
    "Recognises Teams, Zoom, Webex, and Google Meet locally. Elvarin does not save or send window titles.");
const QString kDetectionDisabledTip = QStringLiteral("Disabled by your organization.");
const QString kCrashCaption = QStringLiteral(
    "Sends only the error type and where in Elvarin it happened, never your meetings. Turning it back on takes "
    "effect next time you open Elvarin.");
const QString kCrashOff = QStringLiteral("Crash reporting is turned off for now.");

std::u32string folded(const std::string& text) { return core::unicode::casefold(core::unicode::decode_lenient(text)); }

// Crash reports are sent only from Windows builds; elsewhere the page neither
// offers nor mentions them.
bool crash_reports_offered() { return core::crash::current_platform() == core::crash::Platform::windows; }

QString privacy_copy() {
  QStringList lines = {
      QStringLiteral("\u2022 Audio is sent over TLS for transcription and deleted after processing, except the server "
                     "may keep audio for retries for up to 24 hours after upload and this PC keeps encrypted "
                     "crash-recovery audio for up to seven days."),
      QStringLiteral("\u2022 Transcripts and notes sync through your Elvarin account and are encrypted in transit and "
                     "at rest."),
      QStringLiteral(
          "\u2022 Provider credentials never live in this app, and Elvarin does not use your meeting content "
          "to train its own models."),
      QStringLiteral("\u2022 Deleted meetings remain recoverable in Trash for 14 days unless you delete them "
                     "permanently."),
      QStringLiteral("\u2022 Always make sure everyone knows the meeting is being recorded."),
  };
  if (crash_reports_offered()) {
    lines.push_back(QStringLiteral("\u2022 Optional crash reports contain error types and code locations only."));
  }
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// --- Transcription --------------------------------------------------------

void SettingsView::build_transcription_card(QVBoxLayout* column) {
  auto* card = new SectionCard(QStringLiteral("Transcription"),
                               QStringLiteral("Elvarin uses the account's quality-selected cloud transcription model. "
                                              "Add names, products, acronyms, and jargon to improve exact spellings."),
                               std::string("text_grammar_settings"), column->parentWidget());
  ui_.transcription = card;
  ui_.language = new QComboBox(card);
  for (const auto& choice : kLanguages) {
    ui_.language->addItem(QString::fromLatin1(choice.label),
                          choice.value ? QVariant(QString::fromLatin1(choice.value)) : QVariant());
  }
  card->add_row(QStringLiteral("Language"), std::nullopt, ui_.language);

  auto* entry = new QWidget(card);
  auto* entry_layout = new QHBoxLayout(entry);
  entry_layout->setContentsMargins(0, 0, 0, 0);
  ui_.vocabulary_input = new QLineEdit(entry);
  ui_.vocabulary_input->setPlaceholderText(QStringLiteral("Name, Term, or Acronym"));
  ui_.vocabulary_input->setAccessibleName(QStringLiteral("Name, Term, or Acronym"));
  ui_.vocabulary_add =
      new IconButton("add", QStringLiteral("Add vocabulary term"), IconButtonOptions{QStringLiteral("Add")}, entry);
  ui_.vocabulary_add->set_variant("subtle");
  entry_layout->addWidget(ui_.vocabulary_input, 1);
  entry_layout->addWidget(ui_.vocabulary_add);
  card->add_row(QStringLiteral("Vocabulary"), std::nullopt, entry, /*stretch_control=*/true);

  ui_.vocabulary_list = new QListWidget(card);
  ui_.vocabulary_list->setAccessibleName(QStringLiteral("Vocabulary terms"));
  ui_.vocabulary_list->setMaximumHeight(200);
  card->body->addWidget(ui_.vocabulary_list);
  auto* last = new QHBoxLayout();
  ui_.vocabulary_count = plain_label({}, card);
  ui_.vocabulary_count->setProperty("class", QStringLiteral("caption"));
  ui_.vocabulary_remove = new IconButton("delete", QStringLiteral("Remove selected vocabulary term"),
                                         IconButtonOptions{QStringLiteral("Remove Selected")}, card);
  ui_.vocabulary_remove->set_variant("subtle");
  last->addWidget(ui_.vocabulary_count, 1);
  last->addWidget(ui_.vocabulary_remove);
  card->body->addLayout(last);
  column->addWidget(card);

  connect(ui_.language, qOverload<int>(&QComboBox::currentIndexChanged), this, &SettingsView::language_chosen);
  connect(ui_.vocabulary_input, &QLineEdit::returnPressed, this, &SettingsView::add_vocabulary_term);
  connect(ui_.vocabulary_add, &QPushButton::clicked, this, &SettingsView::add_vocabulary_term);
  connect(ui_.vocabulary_remove, &QPushButton::clicked, this, &SettingsView::remove_vocabulary_term);
}

void SettingsView::select_language(const std::optional<std::string>& language) {
  int index = 0;
  for (int i = 0; i < ui_.language->count(); ++i) {
    const QVariant value = ui_.language->itemData(i);
    const bool same = language ? (value.isValid() && value.toString() == qt(*language)) : !value.isValid();
    if (same) {
      index = i;
      break;
    }
  }
  const QSignalBlocker quiet(ui_.language);
  ui_.language->setCurrentIndex(index);
}

void SettingsView::refresh_vocabulary() {
  try {
    vocabulary_terms_ = vocabulary_store_.list();
  } catch (const std::exception&) {
    vocabulary_terms_.clear();
  }
  ui_.vocabulary_list->clear();
  for (const std::string& term : vocabulary_terms_) {
    auto* item = new QListWidgetItem(qt(term), ui_.vocabulary_list);
    item->setToolTip(QString());
  }
  ui_.vocabulary_count->setText(QStringLiteral("%1 of %2").arg(vocabulary_terms_.size()).arg(storage::MAX_TERMS));
  select_language(config_.language);
}

void SettingsView::language_chosen(int index) {
  const QVariant value = ui_.language->itemData(index);
  std::optional<std::string> language;
  if (value.isValid()) language = value.toString().toStdString();
  save_transcription_preferences(language, vocabulary_terms_);
}

void SettingsView::add_vocabulary_term() {
  const std::string term = core::unicode::trim(ui_.vocabulary_input->text().toStdString());
  if (term.empty()) return;
  const std::u32string key = folded(term);
  for (const std::string& existing : vocabulary_terms_) {
    if (folded(existing) == key) return;
  }
  if (vocabulary_terms_.size() + 1 > storage::MAX_TERMS) return;
  std::vector<std::string> terms = vocabulary_terms_;
  terms.push_back(term);
  QPointer<SettingsView> self(this);
  save_transcription_preferences(config_.language, std::move(terms), [self] {
    if (!self) return;
    self->ui_.vocabulary_input->clear();
    self->ports_.prompts->toast(self, QStringLiteral("Vocabulary updated"));
  });
}

void SettingsView::remove_vocabulary_term() {
  QListWidgetItem* selected = ui_.vocabulary_list->currentItem();
  if (selected == nullptr || !selected->isSelected()) return;
  const std::u32string key = folded(selected->text().toStdString());
  std::vector<std::string> terms;
  for (const std::string& term : vocabulary_terms_) {
    if (folded(term) != key) terms.push_back(term);
  }
  QPointer<SettingsView> self(this);
  save_transcription_preferences(config_.language, std::move(terms), [self] {
    if (self) self->ports_.prompts->toast(self, QStringLiteral("Vocabulary updated"));
  });
}

bool SettingsView::preferences_current(const PreferencesGate& gate) const {
  if (gate.epoch != account_content_epoch_ || gate.email != config_.auth_email) return false;
  if (!gate.binding) return true;
  return gate.fence && gate.fence->worker_binding_is_current(gate.binding->account_id, gate.binding->service_url);
}

void SettingsView::save_transcription_preferences(std::optional<std::string> language, std::vector<std::string> terms,
                                                  std::function<void()> after_saved) {
  const std::shared_ptr<api::ElvarinClient> client = require_client();
  if (!client) {
    refresh_vocabulary();
    return;
  }
  // The answer belongs to the account it was asked for.
  PreferencesGate gate{hooks_.account_fence(), std::nullopt, account_content_epoch_, config_.auth_email};
  if (gate.fence) gate.binding = gate.fence->snapshot();
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  begin_mutation();
  QPointer<SettingsView> self(this);
  // A lock the answer is checked and applied under; none outside a window.
  auto hold = [fence = gate.fence] {
    return fence ? std::unique_lock<std::recursive_mutex>(fence->lock()) : std::unique_lock<std::recursive_mutex>();
  };
  auto failed = [self, gate, hold](const QString& message) {
    if (!self) return;
    self->finish_mutation();
    bool current = false;
    {
      auto lock = hold();
      current = self->preferences_current(gate);
    }
    self->refresh_vocabulary();
    if (current) self->ports_.prompts->warning(self, QStringLiteral("Couldn't Sync Preferences"), message);
  };
  try {
    mutation_queue_->submit(
        [clone, language, terms]() -> std::any {
          struct Closer {
            std::shared_ptr<api::ElvarinClient> clone;
            ~Closer() {
              try {
                clone->close();
              } catch (...) {
              }
            }
          } closer{clone};
          api::AccountClientPipeline pipeline(*clone);
          return api::AccountRoutes(pipeline).update_preferences(language, terms);
        },
        [self, gate, hold, failed, after_saved](std::any result) {
          if (!self) return;
          const auto answer = std::any_cast<api::AccountPreferences>(result);
          {
            auto lock = hold();
            if (!self->preferences_current(gate)) {
              if (lock.owns_lock()) lock.unlock();
              // Another account's answer: dropped without a word.
              self->finish_mutation();
              self->refresh_vocabulary();
              return;
            }
            try {
              self->config_.language = answer.language;
              self->vocabulary_store_.replace_all(answer.vocabulary);
            } catch (const std::exception&) {
              if (lock.owns_lock()) lock.unlock();
              failed(QStringLiteral("The setting synced but couldn't be saved on this device."));
              return;
            }
          }
          self->persist();
          self->refresh_vocabulary();
          self->finish_mutation();
          if (after_saved) after_saved();
        },
        failed);
  } catch (const std::exception&) {
    failed(QString::fromUtf8(MUTATION_FAILURE_MESSAGE.data()));
  }
}

// --- Call Assistance ------------------------------------------------------

void SettingsView::build_call_card(QVBoxLayout* column) {
  auto* card =
      new SectionCard(QStringLiteral("Call Assistance"), std::nullopt, std::string("video"), column->parentWidget());
  const bool mac = window_logic::kBuildPlatform == window_logic::DesktopPlatform::kMacOS;
  const QString startup = mac ? QStringLiteral("macOS Login Items") : QStringLiteral("Windows Startup Apps");
  ui_.meeting_detection = new QCheckBox(card);
  ui_.meeting_detection->setChecked(config_.meeting_detection_enabled);
  SettingRow* row = card->add_row(
      QStringLiteral("Offer to Take Notes When a Supported Call Starts"),
      QStringLiteral("Detection stays on this %1 and never starts transcribing automatically. While transcribing, an "
                     "always-on-top waveform and Stop control remain visible. Background launch can be changed in "
                     "%2.")
          .arg(qt(window_logic::desktop_name()), startup),
      ui_.meeting_detection);
  ui_.meeting_detection_label = row->label;
  ui_.meeting_detection_label->setCursor(Qt::PointingHandCursor);
  ui_.meeting_detection_label->installEventFilter(this);
  const bool allowed = policy_.meeting_detection_allowed();
  ui_.meeting_detection->setEnabled(allowed);
  ui_.meeting_detection->setToolTip(allowed ? kDetectionAllowedTip : kDetectionDisabledTip);
  column->addWidget(card);
  connect(ui_.meeting_detection, &QCheckBox::toggled, this, &SettingsView::meeting_detection_toggled);
}

bool SettingsView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_.meeting_detection_label && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && ui_.meeting_detection->isEnabled()) {
    ui_.meeting_detection->click();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void SettingsView::meeting_detection_toggled(bool checked) {
  if (!policy_.meeting_detection_allowed()) return;
  const bool previous = config_.meeting_detection_enabled;
  config_.meeting_detection_enabled = checked;
  if (!persist()) {
    config_.meeting_detection_enabled = previous;
    const QSignalBlocker quiet(ui_.meeting_detection);
    ui_.meeting_detection->setChecked(previous);
    return;
  }
  hooks_.set_meeting_detection_enabled(checked);
}

// --- Appearance -----------------------------------------------------------

void SettingsView::build_appearance_card(QVBoxLayout* column) {
  auto* card =
      new SectionCard(QStringLiteral("Appearance"), std::nullopt, std::string("color"), column->parentWidget());
  ui_.theme = new QComboBox(card);
  for (const char* label : kThemes) ui_.theme->addItem(QString::fromLatin1(label));
  ui_.theme->setCurrentIndex(config_.theme == "light" ? 1 : config_.theme == "dark" ? 2 : 0);
  card->add_row(QStringLiteral("Theme"), std::nullopt, ui_.theme);
  ui_.app_icon = new QComboBox(card);
  int icon_index = 0;
  for (std::size_t i = 0; i < kAppIcons.size(); ++i) {
    ui_.app_icon->addItem(QString::fromLatin1(kAppIcons[i].first), QString::fromLatin1(kAppIcons[i].second));
    if (config_.app_icon == kAppIcons[i].second) icon_index = static_cast<int>(i);
  }
  ui_.app_icon->setCurrentIndex(icon_index);
  card->add_row(QStringLiteral("App Icon"),
                QStringLiteral("Automatic keeps the Day window icon and follows the app or system appearance for the "
                               "notification-area icon. Day and Night pin both."),
                ui_.app_icon);
  column->addWidget(card);
  connect(ui_.theme, qOverload<int>(&QComboBox::currentIndexChanged), this, &SettingsView::theme_chosen);
  connect(ui_.app_icon, qOverload<int>(&QComboBox::currentIndexChanged), this, &SettingsView::app_icon_chosen);
}

void SettingsView::theme_chosen(int index) {
  const std::string previous = config_.theme;
  config_.theme = ui_.theme->itemText(index).toLower().toStdString();
  if (!persist()) {
    config_.theme = previous;
    const QSignalBlocker quiet(ui_.theme);
    ui_.theme->setCurrentIndex(previous == "light" ? 1 : previous == "dark" ? 2 : 0);
    return;
  }
  ports_.apply_theme(config_);
  hooks_.apply_app_icon_preference();
}

void SettingsView::app_icon_chosen(int index) {
  const std::string value = ui_.app_icon->itemData(index).toString().toStdString();
  if (value != "automatic" && value != "day" && value != "night") return;
  const std::string previous = config_.app_icon;
  config_.app_icon = value;
  if (!persist()) {
    config_.app_icon = previous;
    const QSignalBlocker quiet(ui_.app_icon);
    for (int i = 0; i < ui_.app_icon->count(); ++i) {
      if (ui_.app_icon->itemData(i).toString().toStdString() == previous) ui_.app_icon->setCurrentIndex(i);
    }
    return;
  }
  hooks_.apply_app_icon_preference();
  reload_about_icon();
}

// --- Privacy & Data -------------------------------------------------------

void SettingsView::build_privacy_card(QVBoxLayout* column) {
  auto* card =
      new SectionCard(QStringLiteral("Privacy & Data"), privacy_copy(), std::string("shield"), column->parentWidget());
  if (crash_reports_offered()) {
    ui_.crash_reports = new QCheckBox(card);
    ui_.crash_reports->setAccessibleName(QStringLiteral("Send crash reports"));
    ui_.crash_reports->setChecked(config_.crash_reports_enabled);
    ui_.crash_row = card->add_row(QStringLiteral("Send crash reports"), kCrashCaption, ui_.crash_reports);
    connect(ui_.crash_reports, &QCheckBox::toggled, this, &SettingsView::crash_reports_toggled);
  }
  ui_.delete_all_meetings = new QPushButton(QStringLiteral("Delete All Meetings"), card);
  ui_.delete_all_meetings->setProperty("variant", QStringLiteral("destructive"));
  card->add_row(QStringLiteral("Meetings"),
                QStringLiteral("Permanently delete every transcript and note on every device."),
                ui_.delete_all_meetings);
  ui_.delete_account = new QPushButton(QStringLiteral("Delete Account"), card);
  ui_.delete_account->setProperty("variant", QStringLiteral("destructive"));
  card->add_row(QStringLiteral("Account"), QStringLiteral("Permanently delete this personal account."),
                ui_.delete_account);
  const QString recovery = qt(core::copy_for("custody.screen.navigation.label"));
  ui_.recovery_words = new QPushButton(recovery, card);
  ui_.recovery_words->setAccessibleName(recovery);
  card->add_row(recovery, qt(core::copy_for("custody.screen.row.body")), ui_.recovery_words);
  const QString approve = qt(core::copy_for("settings.approve_device.action"));
  ui_.approve_device = new QPushButton(approve, card);
  ui_.approve_device->setAccessibleName(approve);
  ui_.approve_device->setAccessibleDescription(qt(core::copy_for("settings.approve_device.hint")));
  card->add_row(approve, qt(core::copy_for("settings.approve_device.hint")), ui_.approve_device);
  QWidget::setTabOrder(ui_.recovery_words, ui_.approve_device);
  approve_panel_ = hooks_.make_approve_device_entry(ui_.approve_device, card, [this] {
    return ApproveDeviceAccount{config_.cache_owner_id, config_.auth_email, account_content_epoch_};
  });
  if (approve_panel_ != nullptr) card->body->addWidget(approve_panel_);
  column->addWidget(card);

  connect(ui_.delete_all_meetings, &QPushButton::clicked, this, [this] {
    if (account_action_busy(QStringLiteral("Deleting Meetings"))) return;
    if (!require_client()) return;
    hooks_.delete_all_meetings();
  });
  connect(ui_.delete_account, &QPushButton::clicked, this, &SettingsView::delete_account);
  connect(ui_.recovery_words, &QPushButton::clicked, this, [this] {
    if (hooks_.can_open_custody_status()) hooks_.open_custody_status();
  });
  connect(ui_.approve_device, &QPushButton::clicked, this, [this] {
    if (approve_panel_ != nullptr) hooks_.request_approve_device();
  });
}

void SettingsView::redraw_crash_row() {
  if (ui_.crash_reports == nullptr) return;
  const bool available = config_.diagnostics_server_enabled;
  ui_.crash_reports->setEnabled(available);
  ui_.crash_reports->setToolTip(available ? QString() : kCrashOff);
  const QString caption = available ? kCrashCaption : kCrashCaption + QLatin1Char(' ') + kCrashOff;
  ui_.crash_row->set_description(caption);
}

void SettingsView::crash_reports_toggled(bool checked) {
  config_.crash_reports_enabled = checked;
  if (!checked) hooks_.stop_crash_reporting();
  persist();
}

// --- About ----------------------------------------------------------------

void SettingsView::build_about_card(QVBoxLayout* column) {
  auto* card = new SectionCard(QStringLiteral("About"), std::nullopt, std::string("info"), column->parentWidget());
  auto* row = new QWidget(card);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  ui_.about_icon = new QLabel(row);
  ui_.about_icon->setFixedSize(40, 40);
  auto* text = new QVBoxLayout();
  QLabel* title = plain_label(QStringLiteral("Elvarin"), row);
  title->setProperty("class", QStringLiteral("headline"));
  QLabel* version = plain_label(
      QStringLiteral("Version %1 \u00b7 Transcription and Notes, Secure by Design.").arg(qt(core::current_version())),
      row);
  version->setProperty("class", QStringLiteral("caption"));
  text->addWidget(title);
  text->addWidget(version);
  ui_.check_updates = new QPushButton(QStringLiteral("Check for Updates"), row);
  ui_.check_updates->setProperty("variant", QStringLiteral("quiet"));
  layout->addWidget(ui_.about_icon);
  layout->addLayout(text, 1);
  layout->addWidget(ui_.check_updates);
  card->body->addWidget(row);
  column->addWidget(card);
  reload_about_icon();
  connect(ui_.check_updates, &QPushButton::clicked, this, [this] {
    if (hooks_.can_check_for_updates()) hooks_.start_update_check(true);
  });
}

void SettingsView::reload_about_icon() {
  const QPixmap icon = ports_.app_icon ? ports_.app_icon(config_.app_icon) : QPixmap();
  ui_.about_icon->setPixmap(icon.isNull() ? QPixmap()
                                          : icon.scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace elvarin::ui::settings

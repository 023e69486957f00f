// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/settings_view.h"

#include <fmt/format.h>

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <any>

#include "api/api_origin.h"
#include "api/routes/account_client_pipeline.h"
#include "api/routes/two_factor_port_adapter.h"
#include "core/error.h"
#include "ui/dialogs/step_up_dialog.h"
#include "ui/settings/identity_label.h"
#include "ui/settings/two_factor_dialog.h"
#include "ui/settings/two_factor_support.h"
#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/speaker_avatar.h"
#include "window_logic/platform_names.h"

namespace elvarin::ui::settings {
namespace {

// Builds the Settings page as a scrolling column of cards and runs its account, service URL and
// two-factor logic. Account actions first pass account_action_busy, then reach the window through
// hooks_. refresh_account redraws the account controls from config_, so it has to follow a change
// of account or policy. The two-factor row has its own cycle: manage_two_factor binds a client and
// its credential boundary and queues a read on a clone, and apply_two_factor_read drops the answer
// unless that binding still holds. Apart from the queued job, the code here works on the GUI
// thread.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString desktop() { return qt(window_logic::desktop_name()); }

const QString kLoadingTwoFactor = QStringLiteral("Loading two-factor authentication");

// What a two-factor status read brings back to the GUI thread.
struct TwoFactorRead {
  bool failed = false;
  // Set together with `failed`; it only selects the reconnect wording over the general load
  // failure.
  bool offline = false;
  std::optional<api::TwoFactorStatus> status;
};

// A local part of "ana.lee" becomes "ana lee", which gives the avatar two words to work with. An
// empty email gives an empty label.
QString avatar_label(const std::string& email) {
  QString local = qt(email).section(QLatin1Char('@'), 0, 0);
  local.replace(QLatin1Char('.'), QLatin1Char(' '));
  return local;
}

}  // namespace

// Absent ports are filled in before any card is built, because the cards receive the page itself
// as their source and may ask it for them.
SettingsView::SettingsView(core::AppConfig& config, SettingsHooks& hooks, SettingsViewPorts ports, QWidget* parent,
                           core::Policy policy)
    : QWidget(parent),
      config_(config),
      hooks_(hooks),
      ports_(std::move(ports)),
      policy_(std::move(policy)),
      vocabulary_store_(config.data_dir),
      mutation_queue_(new MutationQueue(this)) {
  if (ports_.prompts == nullptr) {
    // own_prompts_ holds the ownership and ports_.prompts stays a plain pointer, so prompts passed
    // in by the caller are never deleted here.
    own_prompts_ = make_widget_prompts();
    ports_.prompts = own_prompts_.get();
  }
  if (ports_.tickers == nullptr) ports_.tickers = &qt_tickers();
  if (ports_.clock == nullptr) ports_.clock = &core::system_monotonic_clock();
  if (!ports_.run_two_factor_dialog) ports_.run_two_factor_dialog = [](TwoFactorDialog& dialog) { dialog.exec(); };
  if (!ports_.step_up) ports_.step_up = [](TwoFactorDialog& dialog) { return dialog.password_step_up(); };
  if (!ports_.run_step_up) {
    ports_.run_step_up = [](dialogs::PasswordStepUpDialog& dialog) { return dialog.authenticate(); };
  }
  if (!ports_.save_config) ports_.save_config = [](const core::AppConfig& record) { record.save(); };
  if (!ports_.apply_theme) {
    ports_.apply_theme = [](const core::AppConfig& applied) {
      // Without a QApplication the cast yields null and the theme is left alone.
      if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) ui::apply_theme(*app, applied);
    };
  }
  setObjectName(QStringLiteral("Page"));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll_ = scroll;
  // A pane, not a control: Tab stops only on what it holds.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  content->setObjectName(QStringLiteral("Page"));
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(32, 24, 32, 24);
  auto* column_widget = new QWidget(content);
  // On a content width of 1000 the margins leave 936; the column stops at 820 and the trailing
  // stretch takes the rest, which keeps the cards at the left.
  column_widget->setMaximumWidth(820);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  row->addWidget(column_widget, 1);
  row->addStretch(0);

  column->addWidget(new PageHeader(QStringLiteral("Settings"),
                                   QStringLiteral("Account, transcription, notes, and privacy."), column_widget));
  build_account_card(column_widget, column);
  plan_usage_ = new PlanUsageCard(*this, column_widget);
  column->addWidget(plan_usage_);
  build_transcription_card(column);
  note_style_studio_ = new NoteStyleStudio(*this, column_widget);
  column->addWidget(note_style_studio_);
  build_call_card(column);
  build_appearance_card(column);
  build_privacy_card(column);
  build_about_card(column);
  column->addStretch(1);
  scroll->setWidget(content);
  outer->addWidget(scroll);

  // Only created here; showEvent starts it and hideEvent stops it. The page owns the ticker, so
  // the captured `this` outlives the callback.
  two_factor_timer_ = ports_.tickers->make(std::chrono::milliseconds(500), false,
                                           [this] { manage_two_factor(/*refresh=*/false, /*poll=*/true); });
  // These refreshes write to controls of several cards and to both child cards, so they have to
  // wait until everything above is built.
  refresh_account();
  refresh_vocabulary();
  note_style_studio_->refresh_styles_from_cache();
}

// The queue is a child object, which Qt deletes only after the page's own members are gone.
// Shutting it down here happens while they still exist.
SettingsView::~SettingsView() { mutation_queue_->shutdown(); }

std::string SettingsView::auth_email() const { return config_.auth_email.value_or(std::string()); }

// A signed-out page gets null without asking the window, so drawing a card does not cause a client
// to be built.
std::shared_ptr<api::ElvarinClient> SettingsView::card_client() {
  return config_.auth_email && !config_.auth_email->empty() ? hooks_.ensure_client() : nullptr;
}

// --- Account card ---------------------------------------------------------

void SettingsView::build_account_card(QWidget* column_parent, QVBoxLayout* column) {
  auto* card = new SectionCard(QStringLiteral("Account"), std::nullopt, std::string("person"), column_parent);
  auto* identity_row = new QWidget(card);
  auto* identity_layout = new QHBoxLayout(identity_row);
  identity_layout->setContentsMargins(0, 0, 0, 0);
  identity_layout->setSpacing(8);
  ui_.avatar = new SpeakerAvatar(QString(), 28, identity_row);
  ui_.avatar->setAccessibleName(QStringLiteral("Account avatar"));
  ui_.identity = new IdentityLabel(identity_row);
  ui_.sign_in = new QPushButton(QStringLiteral("Sign In"), identity_row);
  ui_.sign_in->setProperty("variant", QStringLiteral("accent"));
  ui_.sign_out = new QPushButton(QStringLiteral("Sign Out"), identity_row);
  ui_.sign_out->setProperty("variant", QStringLiteral("subtle"));
  identity_layout->addWidget(ui_.avatar);
  identity_layout->addWidget(ui_.identity, 1);
  identity_layout->addWidget(ui_.sign_in);
  identity_layout->addWidget(ui_.sign_out);
  card->body->addWidget(identity_row);
  card->body->addWidget(new Divider(card));

  ui_.sync_now =
      new IconButton("arrow_sync", QStringLiteral("Sync Now"), IconButtonOptions{QStringLiteral("Sync Now")}, card);
  ui_.sync_now->set_variant("subtle");
  ui_.sync_row = card->add_row(QStringLiteral("Sync"), QString(), ui_.sync_now);

  ui_.manage_two_factor = new QPushButton(QStringLiteral("Manage\u2026"), card);
  ui_.manage_two_factor->setAccessibleName(QStringLiteral("Manage Two-Factor Authentication"));
  ui_.two_factor_row =
      card->add_row(QStringLiteral("Two-Factor Authentication"), kLoadingTwoFactor, ui_.manage_two_factor);
  // Relies on add_row leaving the divider and then the new row as the last two items of the body.
  // With six items, the row is at index 5 and its divider at index 4. Adding anything to the body
  // between the two statements would pick the wrong widget.
  ui_.two_factor_divider = card->body->itemAt(card->body->count() - 2)->widget();
  // The row stays hidden until a read has something to show, so an account without the feature
  // does not see it flash up.
  set_two_factor_row_visible(false);

  ui_.service_url = new QLineEdit(qt(config_.server_url), card);
  ui_.service_url->setAccessibleName(QStringLiteral("Service URL"));
  if (policy_.service_url) {
    ui_.service_url->setReadOnly(true);
    ui_.service_url->setToolTip(QStringLiteral("Managed by your organization."));
  } else {
    ui_.service_url->setToolTip(QStringLiteral("Change only for an approved enterprise deployment."));
  }
  card->add_row(QStringLiteral("Service URL"), std::nullopt, ui_.service_url, /*stretch_control=*/true);
  column->addWidget(card);

  connect(ui_.sign_in, &QPushButton::clicked, this, &SettingsView::start_sign_in);
  connect(ui_.sign_out, &QPushButton::clicked, this, [this] { do_sign_out(); });
  connect(ui_.sync_now, &QPushButton::clicked, this, [this] { hooks_.start_sync(true); });
  connect(ui_.manage_two_factor, &QPushButton::clicked, this, [this] { manage_two_factor(); });
  // editingFinished fires on Return and again when the field loses focus, so the handler has to
  // cope with being called for text it has already dealt with.
  connect(ui_.service_url, &QLineEdit::editingFinished, this, &SettingsView::service_url_edited);
}

// Works from config_ alone and keeps no state of its own, so it can be called again at any time.
// An organization name that is set and not empty is what makes an account managed.
void SettingsView::refresh_account() {
  plan_usage_->refresh();
  const std::string email = auth_email();
  const bool signed_in = !email.empty();
  const bool managed = config_.organization_name && !config_.organization_name->empty();
  ui_.identity->set_full_text(signed_in ? qt(email) : QStringLiteral("Signed out"));
  ui_.identity->setProperty("class", signed_in ? QStringLiteral("body") : QStringLiteral("caption"));
  // Style sheet rules that select on a property are evaluated when a widget is polished. Without
  // this pair the label would keep the look of its former class.
  ui_.identity->style()->unpolish(ui_.identity);
  ui_.identity->style()->polish(ui_.identity);
  ui_.avatar->set_label(avatar_label(email));
  ui_.avatar->setVisible(signed_in);

  QString caption;
  if (signed_in && managed) {
    caption = QStringLiteral("Signed in as %1 \u2014 managed by %2.").arg(qt(email), qt(*config_.organization_name));
  } else if (signed_in) {
    caption = QStringLiteral(
                  "Signed in as %1 \u2014 meetings and styles sync across Mac, Windows, iPhone, iPad, and Android.")
                  .arg(qt(email));
  } else {
    caption = QStringLiteral("Sign in to transcribe and use the same workspace on all your devices.");
  }
  ui_.sync_row->set_description(caption);
  ui_.sign_in->setVisible(!signed_in);
  ui_.sign_out->setVisible(signed_in);
  ui_.sync_now->setEnabled(signed_in);

  // Only a signed-in personal account can be deleted from here. delete_account repeats the managed
  // check, since it can also be called without the button.
  ui_.delete_account->setEnabled(signed_in && !managed);
  ui_.delete_account->setToolTip(managed ? QStringLiteral("Managed accounts are deprovisioned by an organization "
                                                          "administrator.")
                                         : QStringLiteral("Permanently delete this personal account."));
  redraw_crash_row();
  redraw_host_actions();
}

// Asks the window afresh each time, because its answers may change while the page is hidden;
// showEvent therefore calls this too.
void SettingsView::redraw_host_actions() {
  ui_.check_updates->setEnabled(hooks_.can_check_for_updates());
  ui_.recovery_words->setEnabled(hooks_.can_open_custody_status());
  ui_.approve_device->setEnabled(approve_panel_ != nullptr);
}

// The page is redrawn before the sync starts, so it already shows the new account while the sync
// runs. A cancelled login changes nothing and starts no sync.
void SettingsView::start_sign_in() {
  if (account_action_busy(QStringLiteral("Signing In"))) return;
  if (!hooks_.show_login_dialog()) return;
  refresh_account();
  hooks_.start_sync(true);
}

// Answers true only when the window's sign-out procedure ran. service_url_edited depends on that
// answer before it moves the account to another service.
bool SettingsView::do_sign_out() {
  // Refuses a second call that arrives while the window's procedure is still running further up
  // the stack.
  if (sign_out_in_progress_) return false;
  if (account_action_busy(QStringLiteral("Signing Out"))) return false;
  sign_out_in_progress_ = true;
  bool ran = false;
  try {
    ran = hooks_.do_sign_out();
  } catch (...) {
    // Without this reset an exception would leave the guard set, and each later sign-out would be
    // refused until the page was rebuilt.
    sign_out_in_progress_ = false;
    throw;
  }
  sign_out_in_progress_ = false;
  return ran;
}

// The checks run from the cheapest refusal to the person's question, so nobody is asked to confirm
// a deletion that could not begin. Each early return leaves the account untouched.
void SettingsView::delete_account() {
  if (account_action_busy(QStringLiteral("Deleting the Account"))) return;
  if (config_.organization_name && !config_.organization_name->empty()) {
    ports_.prompts->information(this, QStringLiteral("Managed Account"),
                                QStringLiteral("An organization administrator must deprovision this account."));
    return;
  }
  if (!require_client()) return;
  const QString text = QStringLiteral(
                           "This permanently deletes your account, meetings, transcripts, notes, styles, and "
                           "sessions. This cannot be undone.") +
                       qt(plan_usage_->deletion_copy());
  if (!ports_.prompts->confirm(this, QStringLiteral("Delete Your Elvarin Account?"), text, QStringLiteral("Yes"),
                               QStringLiteral("Cancel"))) {
    return;
  }
  hooks_.delete_account();
}

// --- Gates and saving -----------------------------------------------------

bool SettingsView::account_action_busy(const QString& label) {
  // True tells the caller to stop; the person has been informed by then, so callers add no message
  // of their own.
  if (!hooks_.account_boundary_busy()) return false;
  show_finish_current_work(*ports_.prompts, this, label);
  return true;
}

// A failed write gives a warning and false, but config_ keeps the new value for the rest of the
// session. Only core::OSError is handled; other exceptions reach the caller.
bool SettingsView::persist() {
  try {
    ports_.save_config(config_);
    return true;
  } catch (const core::OSError& error) {
    ports_.prompts->warning(this, QStringLiteral("Couldn't Save That Setting"),
                            QStringLiteral("The operating system could not write Elvarin's configuration. The change "
                                           "may not survive a restart. Check that the Elvarin configuration folder is "
                                           "writable, then try again.\n\n") +
                                QString::fromUtf8(error.what()));
    return false;
  }
}

// Explains a missing client to the person, so callers simply return on null. quiet_client is the
// counterpart for work that nobody asked for.
std::shared_ptr<api::ElvarinClient> SettingsView::require_client() {
  std::shared_ptr<api::ElvarinClient> client = hooks_.ensure_client();
  if (!client) {
    ports_.prompts->information(this, QStringLiteral("Sign In First"),
                                QStringLiteral("Sign in to sync meetings, folders, vocabulary, and note styles."));
  }
  return client;
}

// Jobs are counted, not flagged, because several may be queued at once. With two begun the count
// is 2; the first finish brings it to 1 and the controls stay disabled, the second brings it to 0
// and enables them. Every begin needs its finish, on failure as well.
void SettingsView::begin_mutation() {
  ++mutation_jobs_in_flight_;
  ui_.transcription->setEnabled(false);
  note_style_studio_->setEnabled(false);
}

void SettingsView::finish_mutation() {
  // The floor of zero keeps an unmatched finish from driving the count to -1, after which the next
  // begin and finish would no longer balance.
  mutation_jobs_in_flight_ = std::max(0, mutation_jobs_in_flight_ - 1);
  if (mutation_jobs_in_flight_ != 0) return;
  ui_.transcription->setEnabled(true);
  note_style_studio_->setEnabled(true);
}

// --- Service URL ----------------------------------------------------------

void SettingsView::service_url_edited() {
  // The steps run in a fixed order: busy gate, address check, the person's consent, sign-out,
  // save, and last the client. Anything that can refuse comes before the sign-out, since that step
  // erases local data and cannot be taken back.
  const QString value = ui_.service_url->text().trimmed();
  const QString stored = qt(config_.server_url);
  // `stored` is a copy taken on entry, so the field returns to the address that was in force when
  // the edit began.
  auto reset = [&] { ui_.service_url->setText(stored); };
  if (value.isEmpty() || value == stored) return;
  if (account_action_busy(QStringLiteral("Changing Service"))) {
    reset();
    return;
  }
  // All trailing slashes go, so an address typed with two of them is checked and stored like the
  // one typed without.
  QString trimmed = value;
  while (trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
  // A mistyped address must not cost the account its local data.
  try {
    (void)api::validated_api_origin(trimmed.toStdString());
  } catch (const core::ValueError& error) {
    reset();
    ports_.prompts->warning(this, QStringLiteral("Couldn't Change Service"), QString::fromUtf8(error.what()));
    return;
  }
  // A cache owner counts even without an email, because local data may still belong to an account
  // after the sign-in itself is gone.
  const bool bound = (config_.auth_email && !config_.auth_email->empty()) ||
                     (config_.cache_owner_id && !config_.cache_owner_id->empty());
  if (bound) {
    if (!ports_.prompts->confirm(this, QStringLiteral("Change Service URL?"),
                                 QStringLiteral("Changing the service signs you out and erases the meetings and "
                                                "recordings kept on this device."),
                                 QStringLiteral("Change and Sign Out"), QStringLiteral("Cancel"))) {
      reset();
      return;
    }
    // Runs while config_ still names the old service, so the sign-out deals with the service the
    // account belongs to. A refusal keeps the old address.
    if (!do_sign_out()) {
      reset();
      return;
    }
  }
  const std::string previous = config_.server_url;
  config_.server_url = trimmed.toStdString();
  // A sync cursor has meaning only to the service that issued it, so it is cleared in the same
  // save that stores the new address.
  config_.sync_cursor.reset();
  try {
    // Calls the port directly and not through persist, because a failure here must also put the
    // previous address back, in memory and in the field.
    ports_.save_config(config_);
  } catch (const core::OSError& error) {
    config_.server_url = previous;
    ui_.service_url->setText(qt(previous));
    ports_.prompts->warning(this, QStringLiteral("Couldn't Change Service"),
                            desktop() +
                                QStringLiteral(" could not persist the new service boundary, so Elvarin kept the "
                                               "previous URL. Check that the Elvarin configuration folder is "
                                               "writable, then retry.\n\n") +
                                QString::fromUtf8(error.what()));
    return;
  }
  ui_.service_url->setText(trimmed);
  // Comes after the successful save; a failed one leaves the window with its client for the old
  // address.
  hooks_.drop_client();
}

// --- Two-factor row -------------------------------------------------------

void SettingsView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  redraw_host_actions();
  plan_usage_->refresh();
  two_factor_timer_->start();
  manage_two_factor(/*refresh=*/true);
}

void SettingsView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  two_factor_timer_->stop();
}

// Row and divider change together, otherwise a hidden row would leave a stray line in the card.
void SettingsView::set_two_factor_row_visible(bool visible) {
  ui_.two_factor_row->setVisible(visible);
  ui_.two_factor_divider->setVisible(visible);
}

// Serves three callers. A press opens the dialog and then reloads the status, but when the binding
// changed or the last read failed it only reloads. A refresh reloads without opening the dialog. A
// poll does nothing unless the email or the client's credential boundary has moved, and reloads
// only if that gave a new binding.
void SettingsView::manage_two_factor(bool refresh, bool poll) {
  const std::optional<std::string> email =
      config_.auth_email && !config_.auth_email->empty() ? config_.auth_email : std::nullopt;
  if (poll) {
    if (!isVisible()) return;
    // With no binding this counts as held, so only a changed email wakes the poll. An account
    // without a client is thus not looked up again on every 500 ms tick.
    const bool binding_held =
        !two_factor_binding_ || two_factor_binding_->client->credential_boundary() == two_factor_binding_->boundary;
    if (email == two_factor_email_ && binding_held) return;
  }
  // Stored before the client is requested, so the next poll compares against this email even if no
  // client could be had.
  two_factor_email_ = email;
  std::optional<TwoFactorBinding> binding;
  if (email) {
    if (std::shared_ptr<api::ElvarinClient> client = hooks_.ensure_client()) {
      // Client and boundary are kept as a pair: the same client with a boundary that went from 4
      // to 5 is a different binding.
      binding = TwoFactorBinding{client, client->credential_boundary()};
    }
  }
  const bool changed = binding != two_factor_binding_;
  if (changed) {
    two_factor_binding_ = binding;
    // Lets a read for the new binding start while the old one is still queued; the old answer is
    // dropped when it arrives.
    two_factor_loading_ = false;
    two_factor_failed_ = false;
  }
  if (!two_factor_binding_) {
    set_two_factor_row_visible(false);
    return;
  }
  // The email can change while client and boundary stay the same; the poll then has nothing to
  // reload.
  if (poll && !changed) return;
  if (!refresh && !changed && !two_factor_failed_) {
    open_two_factor_dialog(two_factor_binding_->client);
    // The modal dialog runs its own event loop, in which the timer goes on polling and may clear
    // the binding. Without this second look the code below would read an empty optional.
    if (!two_factor_binding_) {
      set_two_factor_row_visible(false);
      return;
    }
  }
  // Keeps it to one read per binding, including one that a poll began while the dialog was open.
  if (two_factor_loading_) return;
  two_factor_loading_ = true;
  set_two_factor_row_visible(false);
  ui_.two_factor_row->set_description(kLoadingTwoFactor);
  ui_.manage_two_factor->setEnabled(false);

  const std::shared_ptr<api::ElvarinClient> client = two_factor_binding_->client;
  const std::uint64_t boundary = two_factor_binding_->boundary;
  // The clone is made here on the GUI thread and then belongs to the job, which closes it when
  // done; the window's client is not used for the request.
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  // Turns null when the page is destroyed, so a late answer finds nothing to update.
  QPointer<SettingsView> self(this);
  // Holding `client` keeps the object alive until the answer arrives, so the pointer comparison
  // cannot match a new client that took over the same address in memory.
  auto apply = [self, client, boundary](const TwoFactorRead& read) {
    if (self) self->apply_two_factor_read(client, boundary, read.failed, read.offline, read.status);
  };
  try {
    mutation_queue_->submit(
        [clone, boundary]() -> std::any {
          TwoFactorRead read;
          // Three outcomes are told apart. A status means success, an empty optional means the
          // service could not be reached, and any other failure leaves the variant without a
          // status and counts as a plain load error.
          auto outcome = run_safely<std::optional<api::TwoFactorStatus>>(
              [&]() -> std::optional<api::TwoFactorStatus> {
                try {
                  api::TwoFactorPortAdapter routes(std::make_shared<api::AccountClientPipeline>(clone));
                  return routes.two_factor_status(boundary);
                } catch (const core::OSError&) {
                  return std::nullopt;  // offline
                }
              },
              false);
          // A failure to close must not replace the outcome already obtained.
          try {
            clone->close();
          } catch (...) {
          }
          if (auto* status = std::get_if<std::optional<api::TwoFactorStatus>>(&outcome)) {
            read.status = *status;
            read.offline = !status->has_value();
            // Offline is a kind of failure here, so the next press of Manage retries the read and
            // does not open the dialog.
            read.failed = read.offline;
          } else {
            read.failed = true;
          }
          return read;
        },
        [apply](std::any result) { apply(std::any_cast<TwoFactorRead>(result)); },
        [apply](const QString&) {
          // The job itself failed, so nothing is known about the connection and the general
          // wording is used.
          apply(TwoFactorRead{true, false, std::nullopt});
        });
  } catch (const std::exception&) {
    // No callback will follow a failed submit. If the flag stayed set, later calls would stop at
    // the loading check.
    two_factor_loading_ = false;
    ui_.manage_two_factor->setEnabled(true);
  }
}

void SettingsView::apply_two_factor_read(const std::shared_ptr<api::ElvarinClient>& client, std::uint64_t boundary,
                                         bool failed, bool offline, const std::optional<api::TwoFactorStatus>& status) {
  // The last condition asks the client itself, which catches a credential change that the poll has
  // not noticed yet.
  const bool current = two_factor_binding_ && two_factor_binding_->client == client &&
                       two_factor_binding_->boundary == boundary && config_.auth_email &&
                       !config_.auth_email->empty() && client->credential_boundary() == boundary;
  // A stale answer leaves the loading flag alone, since that may belong to a newer read. If no
  // newer read has begun, the next poll or showEvent finds the changed binding and clears it.
  if (!current) return;
  two_factor_loading_ = false;
  ui_.manage_two_factor->setEnabled(true);
  two_factor_failed_ = failed;
  if (failed) {
    // The row is shown even though nothing was loaded, because its button is the way to try again.
    ui_.two_factor_row->set_description(offline ? QStringLiteral("Reconnect before changing or deleting this account.")
                                                : QStringLiteral("Couldn't load"));
    set_two_factor_row_visible(true);
    return;
  }
  // An account that already uses two-factor, or is halfway through setup, keeps its row even when
  // the service does not report the feature as available.
  const bool shown = status && (status->available || status->enabled || status->pending);
  if (status) {
    // Enabled wins over pending, so an account with both reads "On".
    ui_.two_factor_row->set_description(status->enabled   ? QStringLiteral("On")
                                        : status->pending ? QStringLiteral("Setup in progress")
                                                          : QStringLiteral("Off"));
  }
  set_two_factor_row_visible(shown);
}

// The dialog lives on the stack and the port is expected to block until it is finished. It shares
// the page's prompts, tickers and clock, so replaced ports take effect inside it too.
void SettingsView::open_two_factor_dialog(const std::shared_ptr<api::ElvarinClient>& client) {
  TwoFactorDialogPorts dialog_ports{ports_.prompts, ports_.tickers, ports_.clock, ports_.step_up, ports_.run_step_up};
  TwoFactorDialog dialog(client, this, std::move(dialog_ports));
  ports_.run_two_factor_dialog(dialog);
  // A port may return with the dialog still open; it is then ended as rejected before it goes out
  // of scope.
  if (!dialog.closed()) dialog.done(QDialog::Rejected);
}

// --- Account boundary -----------------------------------------------------

void SettingsView::clear_account_content() {
  // Only what belongs to the account is cleared; config_ and the open page stay as they are.
  plan_usage_->clear();
  note_style_studio_->clear_account_content();
  hooks_.invalidate_approve_device();
  // The counter only grows, so work that started at epoch 7 no longer matches once it is 8, even
  // if the same person signs in again.
  ++account_content_epoch_;
}

// The new policy is stored before anything is redrawn from it. For meeting detection only the
// enabled state and the tooltip change here, not the check mark or the saved setting.
void SettingsView::apply_policy(const core::Policy& policy) {
  policy_ = policy;
  refresh_account();
  const bool allowed = policy_.meeting_detection_allowed();
  ui_.meeting_detection->setEnabled(allowed);
  ui_.meeting_detection->setToolTip(allowed ? QStringLiteral("Recognises Teams, Zoom, Webex, and Google Meet locally. "
                                                             "Elvarin does not save or send window titles.")
                                            : QStringLiteral("Disabled by your organization."));
}

}  // namespace elvarin::ui::settings

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_view.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "core/copy/copy.h"
#include "core/error.h"
#include "ui_kit/contrast_watch.h"

namespace elvarin::ui {

namespace {

// Shows the new device's side of a pairing on one reused set of widgets, driven by a
// NewDevicePairingSource. Its signals land in handlers that do nothing once the page is closed or
// terminal. Most handlers call paint() to reset the widgets, then add their own content; paint()
// also sets the presentation name that the step header, announcement and countdown follow.
// attach() and detach() bracket the time the page listens. Calls into the source may signal back
// before they return, so the flags are read again afterwards.
const std::set<std::string> kCountdownStates = {"created", "awaiting_approver", "opened", "compare",
                                                "awaiting_transfer"};
// State names without a step. on_state() keeps the name and hides the header, and as none of them
// is in kCountdownStates the countdown goes too.
const std::set<QString> kFailureStates = {QStringLiteral("failed"),
                                          QStringLiteral("expired"),
                                          QStringLiteral("mismatch"),
                                          QStringLiteral("rejected"),
                                          QStringLiteral("cancelled"),
                                          QStringLiteral("checkpoint_capacity"),
                                          QStringLiteral("policy_substitution"),
                                          QStringLiteral("authority_incompatible")};
// Reasons with a body text of their own: kid_retired becomes pairing.failure.kid_retired.body.
// show_failure() turns other reasons, apart from expired, into stopped, so an unexpected string
// never becomes part of a copy key.
const std::set<QString> kNamedFailures = {QStringLiteral("kid_retired"), QStringLiteral("key_update_needed"),
                                          QStringLiteral("key_changed_elsewhere"),
                                          QStringLiteral("operation_in_progress")};

// Maps the copy prefix given to paint() to a presentation name. A prefix outside the table, such
// as pairing.failure.expired, gives "terminal", which has neither a step nor a countdown.
std::string presentation_for(std::string_view prefix) {
  static const std::map<std::string_view, std::string_view> table = {
      {"pairing.preparing", "preparing"},
      {"pairing.code_entry", "created"},
      {"pairing.fingerprint", "compare"},
      {"pairing.transfer", "awaiting_transfer"},
      {"pairing.verifying", "verifying"},
      {"pairing.installed", "installed"},
      {"pairing.not_yet_confirmed", "receipt_reconciliation"}};
  const auto found = table.find(prefix);
  return found == table.end() ? std::string("terminal") : std::string(found->second);
}

// The pointers refer to string literals, so a Stage can be returned and copied freely. status
// completes a copy key and is also half of the identity paint_stage() compares.
struct Stage {
  const char* caption;
  const char* title;
  int step;
  const char* status;
};

// Folds the states into three steps: created and opened both give step 1, compare gives step 2.
// Verifying, installed and the receipt states share step 3 and differ in status alone. Failure
// names and unknown names give nullopt, which hides the header.
std::optional<Stage> stage_for(const std::string& state) {
  if (state == "preparing" || state == "created" || state == "awaiting_approver" || state == "opened")
    return Stage{"pairing.stage.step_1", "pairing.stage.connect.title", 1, "current"};
  if (state == "compare" || state == "awaiting_transfer")
    return Stage{"pairing.stage.step_2", "pairing.stage.compare.title", 2, "current"};
  if (state == "verifying") return Stage{"pairing.stage.step_3", "pairing.stage.finish.title", 3, "current"};
  if (state == "installed") return Stage{"pairing.stage.step_3", "pairing.stage.finish.title", 3, "complete"};
  if (state == "receipt_reconciliation" || state == "receipt_unconfirmed")
    return Stage{"pairing.stage.step_3", "pairing.stage.finish.title", 3, "attention"};
  return std::nullopt;
}

QString copy_of(const std::string& key) { return pairing_copy(key); }

}  // namespace

PairingView::PairingView(NewDevicePairingSource& source, QString account_label, PairingClock clock,
                         std::shared_ptr<PairingSpeech> speech, QWidget* parent)
    : QWidget(parent),
      source_(&source),
      account_label_(std::move(account_label)),
      clock_(std::move(clock)),
      speech_(std::move(speech)) {
  if (!clock_ || !speech_) throw core::ValueError("The pairing page needs a clock and a speech output.");
  setObjectName(QStringLiteral("Page"));
  setAttribute(Qt::WA_StyledBackground, true);
  setProperty("recoveryRoot", true);
  inactive_ = QGuiApplication::applicationState() != Qt::ApplicationActive;

  auto* outer = new QVBoxLayout(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  stage_ = new StageHeader(content);
  column->addWidget(stage_);

  auto* card = new QFrame(content);
  card->setProperty("recoveryCard", QStringLiteral("true"));
  card->setStyleSheet(QStringLiteral("QFrame[recoveryCard=\"true\"] { padding: 8px; }"));
  auto* card_body = new QVBoxLayout(card);
  card_body->setSpacing(4);
  heading_ = pairing_label({}, "recoveryHeadline", card);
  value_ = pairing_label({}, "pairingValue", card);
  value_->setAlignment(Qt::AlignCenter);
  // The shown code can be neither selected nor copied through a context menu.
  value_->setTextInteractionFlags(Qt::NoTextInteraction);
  value_->setContextMenuPolicy(Qt::NoContextMenu);
  value_->setAccessibleName(pairing_copy("pairing.code.accessible_name"));
  value_->setAccessibleDescription(QString());
  read_aloud_ = pairing_button(pairing_copy("pairing.code.read_aloud"), card);
  card_body->addWidget(heading_);
  card_body->addWidget(value_);
  card_body->addWidget(read_aloud_);
  column->addWidget(card);

  warning_ = pairing_label(pairing_copy("pairing.code_entry.warning"), "recoveryBody", content);
  warning_->setProperty("recoveryTone", QStringLiteral("warning"));
  body_ = pairing_label({}, "recoveryBody", content);
  route_ = pairing_label(pairing_copy("pairing.route.older_iphone"), "recoveryBody", content);
  instruction_ = pairing_label(pairing_copy("pairing.compare.instruction"), "recoveryBody", content);
  column->addWidget(warning_);
  column->addWidget(body_);
  column->addWidget(route_);
  column->addWidget(instruction_);

  auto* choices = new QHBoxLayout;
  match_ = new ChoiceButton(pairing_copy("pairing.compare.match.action"), content);
  mismatch_ = new ChoiceButton(pairing_copy("pairing.compare.mismatch.action"), content);
  choices->addWidget(match_);
  choices->addWidget(mismatch_);
  column->addLayout(choices);

  remaining_label_ = new QLabel(content);
  remaining_label_->setTextFormat(Qt::PlainText);
  column->addWidget(remaining_label_);
  column->addStretch(1);

  scroll_ = wrap_in_pairing_scroll(content, this);
  outer->addWidget(scroll_, 1);
  // Parented to the page and not to the scrolled content, so the button stays in view however long
  // the text is.
  leave_ = pairing_button(pairing_copy("pairing.stop.action"), this);
  outer->addWidget(leave_);
  cover_ = make_privacy_cover(this);

  setTabOrder(read_aloud_, match_);
  setTabOrder(match_, mismatch_);
  setTabOrder(mismatch_, leave_);

  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &PairingView::refresh_countdown);
  connect(read_aloud_, &QPushButton::clicked, this, &PairingView::read_aloud);
  connect(match_, &QPushButton::clicked, this, [this] { decide(true); });
  connect(mismatch_, &QPushButton::clicked, this, [this] { decide(false); });
  connect(leave_, &QPushButton::clicked, this, &PairingView::leave);

  apply_fonts();
  // The first paint gives stage_identity_ its starting value without an announcement. attach()
  // comes last because it may run handlers at once, and those need every widget and the fonts in
  // place.
  paint("pairing.preparing");
  attach();
}

// Drops the connections and the application event filter but does not cancel the source; that is
// left to shutdown().
PairingView::~PairingView() {
  if (!closed_) detach(false);
}

// Starts listening, both at construction and when a page closed with a pending receipt is shown
// again. Connecting comes before reading the source's current state, which then goes through the
// same handlers as a live signal. If the state still awaits a receipt, on_state() sets
// receipt_pending_ again.
void PairingView::attach() {
  closed_ = false;
  receipt_pending_ = false;
  if (!contrast_) contrast_ = watch_contrast(this);
  auto* source = source_.data();
  if (!source) return;
  connections_ = {
      connect(source, &NewDevicePairingSource::state_changed, this, &PairingView::on_state),
      connect(source, &NewDevicePairingSource::code_ready, this, &PairingView::on_code),
      connect(source, &NewDevicePairingSource::fingerprint_ready, this, &PairingView::on_fingerprint),
      connect(source, &NewDevicePairingSource::failed, this, &PairingView::on_failed),
      connect(source, &NewDevicePairingSource::installed, this, &PairingView::on_installed),
      connect(source, &NewDevicePairingSource::decision_pending_changed, this, &PairingView::on_decision_pending),
      connect(source, &NewDevicePairingSource::remaining_changed, this, &PairingView::anchor_remaining),
      connect(qApp, &QGuiApplication::applicationStateChanged, this,
              [this](Qt::ApplicationState state) {
                inactive_ = state != Qt::ApplicationActive;
                update_cover();
              }),
  };
  qApp->installEventFilter(this);
  const auto state = source->presentation_state();
  if (state == "installed") {
    on_installed();
  } else if (state == "failed") {
    on_failed(QString::fromStdString(source->presentation_failure().value_or("stopped")));
  } else if (state && !state->empty()) {
    on_state(QString::fromStdString(*state));
  }
}

// Stops listening and clears the code. closed_ is set first so that update_cover() removes the
// cover, and the source is cancelled last, when its signals no longer reach this page.
void PairingView::detach(bool cancel_participation) {
  closed_ = true;
  last_announcement_.clear();
  timer_.stop();
  remaining_label_->hide();
  value_->clear();
  // A page with a pending receipt may attach again, and on_installed() then needs the label for
  // its text.
  if (!receipt_pending_) account_label_.clear();
  read_aloud_->hide();
  match_->setEnabled(false);
  mismatch_->setEnabled(false);
  if (contrast_) contrast_->dispose();
  contrast_ = nullptr;
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  qApp->removeEventFilter(this);
  update_cover();
  if (cancel_participation && source_) source_->cancel();
}

// Cancels participation unless an outcome is already shown or a receipt is pending. A second call
// does nothing, so leave() followed by a hide event cancels once.
void PairingView::shutdown() {
  if (closed_) return;
  detach(!terminal_ && !receipt_pending_);
}

// Clears the label again after shutdown(), because detach() keeps it while a receipt is pending
// and shutdown() does nothing on a closed page.
void PairingView::clear_account_content() {
  shutdown();
  account_label_.clear();
  heading_->clear();
  body_->clear();
}

// inactive_ stays set until the next application state change writes it, so the cover does not
// depend on the application having lost focus.
void PairingView::session_locked() {
  if (closed_) return;
  inactive_ = true;
  update_cover();
}

// Asks about visibility relative to the page, so the answer holds even while the page itself is
// hidden.
bool PairingView::covered() const { return cover_->isVisibleTo(this); }

// Resets the page to a heading and a body, and callers then show what their step adds. Without
// body_key the body comes from the prefix plus ".body". Hiding the cover is right here because the
// value has just been cleared; a caller that sets a value must call update_cover() afterwards.
void PairingView::paint(const char* prefix, const char* body_key) {
  const std::string base(prefix);
  value_->clear();
  value_->hide();
  read_aloud_->hide();
  warning_->hide();
  route_->hide();
  instruction_->hide();
  match_->hide();
  mismatch_->hide();
  comparing_ = false;
  cover_->hide();
  scroll_->setEnabled(true);
  leave_->setEnabled(true);
  heading_->show();
  heading_->setText(copy_of(base + ".title"));
  body_->setText(body_key ? pairing_copy(body_key) : copy_of(base + ".body"));
  presentation_ = presentation_for(base);
  if (presentation_ == "awaiting_transfer") heading_->setText(pairing_copy("pairing.status.awaiting_key"));
  if (presentation_ == "verifying") heading_->setText(pairing_copy("pairing.status.checking_key"));
  if (presentation_ == "installed") heading_->setText(pairing_copy("pairing.status.key_received"));
  // Comes after the heading is final, since a presentation without a step announces the heading
  // text.
  paint_stage();
}

// Derives the header and its accessible texts from presentation_, then announces if the step or
// status moved. Going from created to opened keeps the identity (1, current) and stays silent;
// opened to compare changes it to (2, current) and is announced, as is verifying to installed,
// from (3, current) to (3, complete).
void PairingView::paint_stage() {
  const std::string state = presentation_.value_or(std::string());
  const auto stage = stage_for(state);
  std::pair<QString, QString> identity;
  QString announcement;
  if (stage) {
    const QString caption = pairing_copy(stage->caption);
    const QString title = pairing_copy(stage->title);
    const QString status = copy_of(std::string("pairing.stage.status.") + stage->status);
    stage_->setText(caption + QLatin1Char('\n') + title);
    stage_->setAccessibleName(caption + QStringLiteral(", ") + title);
    stage_->setAccessibleDescription(status);
    stage_->set_step(stage->step);
    stage_->show();
    identity = {QString::number(stage->step), QString::fromLatin1(stage->status)};
    announcement = stage_->accessibleName() + QStringLiteral(", ") + status;
  } else {
    stage_->hide();
    identity = {QStringLiteral("terminal"), QString::fromStdString(state)};
    announcement = heading_->text();
  }
  if (stage_identity_ && *stage_identity_ != identity) {
    last_announcement_ = announcement;
    announce(stage_);
  }
  stage_identity_ = identity;
  refresh_countdown();
}

// Turns a reported number of seconds into a deadline on the page's own clock. The countdown can
// only go down: with 90 shown, a report of 95 is cut to 90, and a deadline later than the present
// one is ignored. nullopt hides the countdown but keeps the deadline.
void PairingView::anchor_remaining(std::optional<double> seconds) {
  if (closed_ || terminal_) return;
  // Brings remaining_shown_ up to the present moment first, so the cut below does not use a value
  // from an older tick.
  refresh_countdown();
  time_available_ = seconds.has_value();
  if (seconds) {
    double value = std::max(0.0, *seconds);
    if (remaining_shown_) value = std::min(value, static_cast<double>(*remaining_shown_));
    const double candidate = clock_() + value;
    deadline_ = deadline_ ? std::min(*deadline_, candidate) : candidate;
  }
  refresh_countdown();
}

// Works the remaining time out from the deadline, not by counting ticks, so late timer events
// cause no drift. Part seconds round up: 59.2 left shows 1:00, and 125 shows 2:05. At zero the
// timer stops and the label stays; ending the pairing is not decided here.
void PairingView::refresh_countdown() {
  if (deadline_) remaining_shown_ = static_cast<int>(std::max(0.0, std::ceil(*deadline_ - clock_())));
  const bool visible = !closed_ && !terminal_ && time_available_ && remaining_shown_ && presentation_ &&
                       kCountdownStates.count(*presentation_) > 0;
  if (remaining_shown_) {
    const int value = *remaining_shown_;
    remaining_label_->setText(pairing_copy("pairing.remaining.label") + QLatin1Char(' ') + QString::number(value / 60) +
                              QLatin1Char(':') + QStringLiteral("%1").arg(value % 60, 2, 10, QLatin1Char('0')));
  }
  remaining_label_->setVisible(visible);
  if (visible && *remaining_shown_ > 0) {
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
}

// Follows the source's state names. Early states and compare change the header alone, so a code or
// fingerprint on screen stays; awaiting_transfer, verifying and the receipt states repaint and so
// remove it. Names not handled here are ignored.
void PairingView::on_state(const QString& name) {
  if (closed_ || terminal_) return;
  if (name == QLatin1String("failed")) retired_ = true;
  if (kFailureStates.count(name)) {
    presentation_ = name.toStdString();
    stage_->hide();
    refresh_countdown();
    // Cancellation is settled at once. The other failure names leave heading and body as they are,
    // and the outcome is painted when show_failure() runs.
    if (name == QLatin1String("cancelled")) show_failure(QStringLiteral("stopped"));
    return;
  }
  if (name == QLatin1String("created") || name == QLatin1String("awaiting_approver") ||
      name == QLatin1String("opened") || name == QLatin1String("compare")) {
    presentation_ = name.toStdString();
    paint_stage();
  } else if (name == QLatin1String("awaiting_transfer")) {
    paint("pairing.transfer", "pairing.preparing.body");
  } else if (name == QLatin1String("verifying")) {
    paint("pairing.verifying");
  } else if (name == QLatin1String("receipt_unconfirmed") || name == QLatin1String("receipt_reconciliation")) {
    // From here on, leaving no longer cancels, which is why the button offers to close instead of
    // to stop.
    receipt_pending_ = true;
    leave_->setText(pairing_copy("pairing.close.action"));
    paint("pairing.not_yet_confirmed");
  }
}

// Paints the code page. The value is set after paint(), which clears it, and update_cover() comes
// last so that a code arriving while the application is inactive is covered at once.
void PairingView::on_code(const QString& code) {
  if (closed_ || terminal_) return;
  paint("pairing.code_entry");
  heading_->hide();
  body_->setText(pairing_copy("pairing.route.body"));
  route_->show();
  value_->setText(code);
  value_->setAccessibleName(pairing_copy("pairing.code.accessible_name"));
  value_->show();
  read_aloud_->setText(pairing_copy("pairing.code.read_aloud"));
  read_aloud_->setVisible(!value_->text().isEmpty() && speech_->available());
  warning_->show();
  update_cover();
}

// Shows the comparison, provided the text passes the four-groups check. Otherwise the source is
// cancelled and the page ends as stopped, so no choice is offered on a malformed value.
void PairingView::on_fingerprint(const QString& fingerprint) {
  if (closed_ || terminal_) return;
  if (!four_groups_of_four(fingerprint)) {
    if (source_) source_->cancel();
    // Cancelling may already have brought a signal that closed or ended the page; its outcome must
    // not be painted over.
    if (!closed_ && !terminal_) show_failure(QStringLiteral("stopped"));
    return;
  }
  const bool was_comparing = comparing_;
  paint("pairing.fingerprint");
  heading_->setText(pairing_copy("pairing.compare.title"));
  value_->setText(fingerprint);
  value_->setAccessibleName(pairing_copy("pairing.fingerprint.accessible_name"));
  value_->show();
  read_aloud_->setText(pairing_copy("pairing.fingerprint.read_aloud"));
  read_aloud_->setVisible(speech_->available());
  instruction_->show();
  match_->show();
  mismatch_->show();
  // Must be set before the call below, which returns early unless a comparison is on screen.
  comparing_ = true;
  on_decision_pending(source_ && source_->decision_pending());
  // Focus moves on the first fingerprint only, so a repeated signal does not pull it from the
  // choice the person has reached.
  if (!was_comparing) (read_aloud_->isVisibleTo(this) ? read_aloud_ : static_cast<QPushButton*>(match_))->setFocus();
  update_cover();
}

void PairingView::on_decision_pending(bool pending) {
  if (closed_ || terminal_ || !comparing_) return;
  match_->setEnabled(!pending);
  mismatch_->setEnabled(!pending);
  body_->setText(pairing_copy(pending ? "pairing.fingerprint.pending.body" : "pairing.compare.body"));
}

// Hands the answer to the source. A refusal ends the page as stopped, except REJECTION_PENDING,
// which keeps the comparison and just updates the buttons.
void PairingView::decide(bool matches) {
  if (closed_ || terminal_ || !comparing_ || !source_) return;
  const ConfirmationResult result = source_->confirm(matches);
  if (closed_ || terminal_) return;
  if (result.status == ConfirmationStatus::REFUSED && result.reason != ConfirmationRefusal::REJECTION_PENDING) {
    if (source_) source_->cancel();
    if (!closed_ && !terminal_) show_failure(QStringLiteral("stopped"));
    return;
  }
  on_decision_pending(source_ && source_->decision_pending());
}

// An unconfirmed receipt arrives as a failure but does not end the page, so it is passed to
// on_state().
void PairingView::on_failed(const QString& reason) {
  if (closed_ || terminal_) return;
  if (reason == QLatin1String("receipt_unconfirmed")) {
    on_state(reason);
    return;
  }
  show_failure(retired_ ? QStringLiteral("kid_retired") : reason);
}

// Ends the page. terminal_ is set before painting so that the countdown goes and later signals are
// dropped; receipt_pending_ is cleared so that showing the page again does not attach it.
void PairingView::show_failure(const QString& reason) {
  terminal_ = true;
  receipt_pending_ = false;
  if (reason == QLatin1String("expired")) {
    paint("pairing.failure.expired");
  } else {
    const QString known = kNamedFailures.count(reason) ? reason : QStringLiteral("stopped");
    const std::string body = "pairing.failure." + known.toStdString() + ".body";
    paint("pairing.failure.stopped", body.c_str());
  }
  leave_->setText(pairing_copy("pairing.done.action"));
}

void PairingView::on_installed() {
  if (closed_ || terminal_) return;
  terminal_ = true;
  receipt_pending_ = false;
  paint("pairing.installed");
  body_->setText(QString::fromStdString(
      core::format_copy("pairing.installed.body", {{"account_label", account_label_.toStdString()}})));
  leave_->setText(pairing_copy("pairing.done.action"));
}

// Speaks the value only while it is on screen and uncovered, so a code is not read out from a
// hidden or inactive page.
void PairingView::read_aloud() {
  const bool can = !inactive_ && !closed_ && !terminal_ && !temporarily_hidden_ && !window_minimized() && !covered() &&
                   value_->isVisible() && read_aloud_->isVisible() && read_aloud_->isEnabled();
  if (!can) return;
  announce(value_);
  speech_->speak(spelled_groups(value_->text()));
}

void PairingView::leave() {
  shutdown();
  Q_EMIT back_requested();
}

// Covers the page while it holds a value and is inactive, hidden by the window system or
// minimized. An empty value needs no cover. The controls are disabled as well, so the keyboard
// cannot work them behind it.
void PairingView::update_cover() {
  const bool cover = !closed_ && !value_->text().isEmpty() && (inactive_ || temporarily_hidden_ || window_minimized());
  if (cover) {
    cover_->setGeometry(rect());
    cover_->show();
    cover_->raise();
  } else {
    cover_->hide();
  }
  scroll_->setEnabled(!cover);
  leave_->setEnabled(!cover);
}

bool PairingView::window_minimized() const { return window() && window()->isMinimized(); }

void PairingView::apply_fonts() {
  const QFont app = QApplication::font();
  // A font sized in pixels reports no positive point size, so 10 is used; the heading then gets 11
  // points and the value 13.5.
  const double points = app.pointSizeF() > 0 ? app.pointSizeF() : 10.0;
  QFont heading = app;
  heading.setPointSizeF(points * 1.1);
  heading.setWeight(QFont::DemiBold);
  heading_->setFont(heading);
  // The size is repeated in a style sheet because Qt lets a style sheet override a font set with
  // setFont().
  heading_->setStyleSheet(QStringLiteral("font-size: %1pt; font-weight: 600;").arg(points * 1.1));
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  fixed.setPointSizeF(points * 1.35);
  value_->setFont(fixed);
  value_->setStyleSheet(QStringLiteral("font-family: \"%1\"; font-size: %2pt;").arg(fixed.family()).arg(points * 1.35));
}

// The filter sits on the application and sees events for all its objects, hence the checks on
// watched. It consumes nothing.
bool PairingView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::WindowStateChange && watched == window()) update_cover();
  if (event->type() == QEvent::ApplicationFontChange && watched == qApp) apply_fonts();
  return QWidget::eventFilter(watched, event);
}

void PairingView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  temporarily_hidden_ = false;
  if (closed_ && receipt_pending_) attach();
  update_cover();
}

// A hide from the window system, or with the window minimized, is temporary and just covers the
// value. Any other hide means the page was left, and it shuts down as if the leave button had been
// pressed.
void PairingView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || window_minimized()) {
    temporarily_hidden_ = true;
    update_cover();
    return;
  }
  shutdown();
}

void PairingView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cover_->setGeometry(rect());
}

}  // namespace elvarin::ui

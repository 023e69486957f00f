// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/custody_status_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include "core/copy/copy.h"
#include "core/error.h"
#include "protection_logic/custody_status_summary.h"
#include "protection_logic/recovery_ui_copy.h"
#include "sealing/custody_journal.h"
#include "ui/protection/recovery_card.h"
#include "ui/protection/secret_text.h"

namespace elvarin::ui {
namespace {

using custody::CustodyPresentation;
using custody::PresentationState;
using custody::Reason;
using custody::SpareKeyAction;

QString copy(std::string_view key) {
  return QString::fromUtf8(core::copy_for(key).data(), qsizetype(core::copy_for(key).size()));
}
QString text_of(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Stands for a reading under way. While it is painted, effective_state() falls back to the last
// settled state.
const CustodyPresentation kChecking{PresentationState::CHECKING};

constexpr std::string_view kAdvisory =
    "Windows Hello isn't set up, so anyone using this Windows account can open Elvarin and see these words. Set up "
    "Windows Hello in Sign-in options to protect them.";
constexpr std::string_view kTip =
    "Screenshots can sync to your other devices through OneDrive. Make sure all 12 words are in it, and keep it "
    "somewhere private.";
constexpr std::string_view kHiddenTitle = "Recovery words hidden";

// build() creates the step buttons in this order, and paint_actions() and step_button() find a
// button by its index here, so this array and steps_ must keep the same order. kSpareActions and
// spare_buttons_ are paired the same way.
const ProtectionStep kSteps[] = {ProtectionStep::SETUP, ProtectionStep::PREPARE, ProtectionStep::SEAL,
                                 ProtectionStep::READY, ProtectionStep::REFRESH};
const SpareKeyAction kSpareActions[] = {SpareKeyAction::ON, SpareKeyAction::OFF, SpareKeyAction::REFRESH,
                                        SpareKeyAction::RETRY};

// These tokens are compared with the action names in SealingActions, so changing one here would
// stop step_offered() from finding the step.
std::string_view step_name(ProtectionStep step) {
  switch (step) {
    case ProtectionStep::SETUP:
      return "setup";
    case ProtectionStep::PREPARE:
      return "prepare";
    case ProtectionStep::SEAL:
      return "seal";
    case ProtectionStep::READY:
      return "ready";
    case ProtectionStep::REFRESH:
      break;
  }
  return "refresh";
}

std::string_view step_copy_key(ProtectionStep step) {
  switch (step) {
    case ProtectionStep::SETUP:
      return "custody.sealing.setup";
    case ProtectionStep::PREPARE:
      return "custody.sealing.prepare";
    case ProtectionStep::SEAL:
      return "custody.sealing.seal";
    case ProtectionStep::READY:
      return "custody.sealing.ready";
    case ProtectionStep::REFRESH:
      break;
  }
  return "custody.sealing.refresh";
}

std::string_view default_spare_key(SpareKeyAction action) {
  switch (action) {
    case SpareKeyAction::ON:
      return "od3.doorman.accept";
    case SpareKeyAction::OFF:
      return "od3.revoke.action";
    case SpareKeyAction::REFRESH:
      return "od3.status.uncheckable.refresh.action";
    case SpareKeyAction::RETRY:
      break;
  }
  return "custody.sealing.refresh";
}

QString hidden_text(CustodyStatusView::HiddenReason reason) {
  switch (reason) {
    case CustodyStatusView::HiddenReason::LOCKED_SESSION:
      return QStringLiteral("Your words were hidden when Windows locked.");
    case CustodyStatusView::HiddenReason::LOCKED_APP:
      return QStringLiteral("Your words were hidden when Elvarin locked.");
    case CustodyStatusView::HiddenReason::OFFLINE:
      return QStringLiteral("Your words were hidden while this device was offline.");
    case CustodyStatusView::HiddenReason::GENERIC:
      break;
  }
  return QStringLiteral("Your words are hidden to keep them private.");
}

QLabel* body_label(QWidget* parent, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setProperty("recoveryBody", "true");
  return label;
}

QLabel* heading(QWidget* parent, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  // paint_actions() looks for this property to leave headings out when it decides whether a card
  // has anything to show.
  label->setProperty("recoveryHeadline", "true");
  return label;
}

QPushButton* button(QWidget* parent, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setAccessibleName(text);
  // In a dialog an auto-default button can answer the Enter key. Turning that off leaves Enter in
  // segment_ to confirm_words() alone.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

void set_label(QPushButton* b, const QString& text) {
  b->setText(text);
  b->setAccessibleName(text);
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Builds the copy key from the outcome's token, so a new token needs its own entry under
// custody.enrolment. No outcome gives the text for an unknown state.
std::string_view enrolment_copy(std::optional<custody::EnrolmentOutcome> outcome) {
  if (!outcome) return core::copy_for("custody.sealing.unknown");
  return core::copy_for("custody.enrolment." + std::string(custody::to_token(*outcome)));
}

// Waits on the mutex for a post() in progress. Once it returns, later posts find a null view and
// do nothing, which lets the destructor go on while completions are still outstanding.
void StatusMailbox::detach() {
  const std::lock_guard lock(mutex_);
  view_ = nullptr;
}

// Carries an answer from whatever thread it arrives on to the view's thread. The lock is held
// until the call is queued, so detach() cannot finish between the null test and invokeMethod(). Qt
// discards queued calls whose receiver has been destroyed. The refresh flag says which pointer is
// set; callers pass null for the other.
void StatusMailbox::post(bool refresh, std::uint64_t token, std::shared_ptr<StatusAnswer> answer,
                         std::shared_ptr<std::optional<CustodyPresentation>> presentation) {
  std::unique_lock lock(mutex_);
  CustodyStatusView* view = view_;
  if (view == nullptr) return;
  // Always queued: a runner answering before it returns must not re-enter
  // the dispatch that called it.
  QMetaObject::invokeMethod(
      view,
      [view, refresh, token, answer, presentation] {
        if (refresh) {
          view->settle_refresh(token, std::move(*presentation));
        } else {
          view->accept(token, std::move(*answer));
        }
      },
      Qt::QueuedConnection);
}

// Checks the ports before painting, because paint() already calls account_label. spare_key is left
// out of the test: it is optional, and the code that uses it asks for it first. The widgets must
// exist before the first paint().
CustodyStatusView::CustodyStatusView(CustodyStatusPorts ports, QWidget* parent)
    : QWidget(parent), ports_(std::move(ports)), painted_(kChecking) {
  if (!ports_.refresh || !ports_.account_id || !ports_.account_label || !ports_.clock || !ports_.step ||
      !ports_.reveal || !ports_.confirm || !ports_.confirm_spare_key || !ports_.open_restore || !ports_.add_device) {
    throw core::ValueError("The custody status screen needs every one of its ports");
  }
  mailbox_ = std::make_shared<StatusMailbox>(this);
  setProperty("recoveryRoot", true);
  build();
  paint(kChecking);
}

// Detaching comes first so no further answer is queued. The word widgets are still alive here,
// since QWidget deletes its children after this body, so their text can be wiped.
CustodyStatusView::~CustodyStatusView() {
  mailbox_->detach();
  clear_words_state();
}

void CustodyStatusView::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);

  status_card_ = new RecoveryCard(content, std::string("arrow_clockwise"));
  title_ = heading(status_card_, {});
  body_ = body_label(status_card_);
  body_->setSizePolicy(QSizePolicy::Ignored, body_->sizePolicy().verticalPolicy());
  restore_ = button(status_card_, copy("custody.action.restore"));
  refresh_ = button(status_card_, copy("custody.refresh.action"));
  for (QWidget* w : std::initializer_list<QWidget*>{title_, body_, restore_, refresh_}) {
    status_card_->body_layout()->addWidget(w);
  }
  column->addWidget(status_card_);

  panel_ = new QWidget(content);
  auto* panel_layout = new QVBoxLayout(panel_);
  panel_layout->setContentsMargins(0, 0, 0, 0);
  panel_layout->setAlignment(Qt::AlignTop);
  words_card_ = new RecoveryCard(panel_);
  auto* wl = words_card_->body_layout();
  wl->addWidget(heading(words_card_, text_of(protection::recovery_ui_text("section.words"))));
  for (ProtectionStep step : kSteps) {
    auto* b = button(words_card_, copy(step_copy_key(step)));
    connect(b, &QPushButton::clicked, this, [this, step] { run_step(step); });
    steps_.push_back(b);
    wl->addWidget(b);
  }
  backup_ = new QCheckBox(copy("custody.sealing.backup"), words_card_);
  backup_->setAccessibleName(backup_->text());
  connect(backup_, &QCheckBox::toggled, this, [this] { paint_actions(); });
  wl->addWidget(backup_);
  action_message_ = body_label(words_card_);
  advisory_ = body_label(words_card_, text_of(kAdvisory));
  words_ = body_label(words_card_);
  // The words cannot be selected or copied from the label, and a fixed accessible name stands in
  // for its text.
  words_->setTextInteractionFlags(Qt::NoTextInteraction);
  words_->setAccessibleName(QStringLiteral("Recovery words"));
  words_->setAccessibleDescription(QString());
  confirm_backup_ = button(words_card_, copy("custody.sealing.hide_words"));
  segment_ = new QLineEdit(words_card_);
  segment_->setEchoMode(QLineEdit::Password);
  segment_->setPlaceholderText(copy("custody.sealing.segment"));
  segment_->setAccessibleName(segment_->placeholderText());
  confirm_ = button(words_card_, copy("custody.sealing.confirm"));
  tip_ = body_label(words_card_, text_of(kTip));
  hidden_title_ = body_label(words_card_, text_of(kHiddenTitle));
  hidden_title_->setProperty("class", "title");
  hidden_notice_ = body_label(words_card_);
  reveal_again_ = button(words_card_, QStringLiteral("Show my words again"));
  show_words_ = button(words_card_, QStringLiteral("Show recovery words"));
  hide_words_button_ = button(words_card_, QStringLiteral("Hide words"));
  for (QWidget* w :
       std::initializer_list<QWidget*>{action_message_, advisory_, words_, confirm_backup_, segment_, confirm_, tip_,
                                       hidden_title_, hidden_notice_, reveal_again_, show_words_, hide_words_button_}) {
    wl->addWidget(w);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{words_, confirm_backup_, segment_, confirm_, advisory_, tip_,
                                                    hidden_title_, hidden_notice_, reveal_again_, show_words_,
                                                    hide_words_button_, action_message_}) {
    w->hide();
  }
  panel_layout->addWidget(words_card_);

  copy_card_ = new RecoveryCard(panel_);
  copy_card_->body_layout()->addWidget(heading(copy_card_, copy("od3.opt_in.title")));
  spare_message_ = body_label(copy_card_);
  spare_message_->hide();
  copy_card_->body_layout()->addWidget(spare_message_);
  for (SpareKeyAction action : kSpareActions) {
    auto* b = button(copy_card_, copy(default_spare_key(action)));
    connect(b, &QPushButton::clicked, this, [this, action] { run_spare_key(action); });
    spare_buttons_.push_back(b);
    copy_card_->body_layout()->addWidget(b);
  }
  panel_layout->addWidget(copy_card_);
  panel_->hide();
  column->addWidget(panel_);

  devices_card_ = new RecoveryCard(content);
  devices_card_->body_layout()->addWidget(
      heading(devices_card_, text_of(protection::recovery_ui_text("section.devices"))));
  add_device_ = button(devices_card_, copy("pairing.approver.entry.action"));
  devices_card_->body_layout()->addWidget(add_device_);
  column->addWidget(devices_card_);
  column->addStretch(1);

  scroll_ = wrap_in_scroll(content, this);
  outer->addWidget(scroll_);

  // The cover lies over the whole view outside the layout, so resizeEvent() and apply_covered()
  // set its geometry. It accepts focus in order to take it from the controls beneath.
  cover_ = new QWidget(this);
  cover_->setObjectName(QStringLiteral("Page"));
  cover_->setAttribute(Qt::WA_StyledBackground, true);
  cover_->setAutoFillBackground(true);
  cover_->setFocusPolicy(Qt::StrongFocus);
  cover_->setProperty("recoveryPrivacyCover", true);
  auto* cover_layout = new QVBoxLayout(cover_);
  cover_layout->addStretch(1);
  cover_layout->addWidget(heading(cover_, text_of(kHiddenTitle)), 0, Qt::AlignHCenter);
  cover_layout->addWidget(body_label(cover_, QStringLiteral("They'll be back when you return to Elvarin.")), 0,
                          Qt::AlignHCenter);
  cover_layout->addStretch(1);
  cover_->hide();

  connect(refresh_, &QPushButton::clicked, this, [this] {
    if (closed_) return;
    paint(kChecking);
    Q_EMIT refresh_requested();
  });
  connect(restore_, &QPushButton::clicked, this, [this] {
    if (!closed_) ports_.open_restore();
  });
  connect(add_device_, &QPushButton::clicked, this, [this] {
    if (!closed_ && !busy_) ports_.add_device();
  });
  connect(confirm_backup_, &QPushButton::clicked, this, [this] { start_confirmation(); });
  connect(confirm_, &QPushButton::clicked, this, [this] { confirm_words(); });
  connect(segment_, &QLineEdit::returnPressed, this, [this] { confirm_words(); });
  connect(reveal_again_, &QPushButton::clicked, this, [this] { request_reveal(); });
  connect(show_words_, &QPushButton::clicked, this, [this] { request_reveal(); });
  connect(hide_words_button_, &QPushButton::clicked, this, [this] { hide_words(HiddenReason::GENERIC); });

  // Keyboard focus inside the scrolled content brings the control into view.
  connect(qApp, &QApplication::focusChanged, this, [this, content](QWidget*, QWidget* now) {
    if (now != nullptr && content->isAncestorOf(now)) scroll_->ensureWidgetVisible(now);
  });

  std::vector<QWidget*> order{restore_, refresh_};
  order.insert(order.end(), steps_.begin(), steps_.end());
  order.push_back(backup_);
  order.insert(order.end(), spare_buttons_.begin(), spare_buttons_.end());
  for (QWidget* w : std::initializer_list<QWidget*>{confirm_backup_, segment_, confirm_, reveal_again_, show_words_,
                                                    hide_words_button_, add_device_, scroll_}) {
    order.push_back(w);
  }
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// ---- the status card ----

PresentationState CustodyStatusView::effective_state() const {
  // Keeps controls steady during a refresh. Example: after CURRENT has settled, painting CHECKING
  // still yields CURRENT here, so show_words_ does not vanish. Before a first settled reading the
  // result is CHECKING.
  if (painted_.state() == PresentationState::CHECKING && last_settled_) return *last_settled_;
  return painted_.state();
}

// Paints the status card, then the action panel that depends on it. Resolving a text can throw,
// and that happens before a widget has changed; settle_refresh() relies on this to keep the
// earlier card when a reading cannot be painted.
void CustodyStatusView::paint(const CustodyPresentation& given) {
  const std::string label = ports_.account_label();
  CustodyPresentation presentation = given;
  // Never claim custody for an account the screen cannot name.
  if (presentation.state() == PresentationState::CURRENT && label.empty()) {
    presentation = CustodyPresentation::unknown(Reason::SIGN_IN_NEEDED);
  }
  // Every text is resolved before any widget changes.
  const custody::CopyKeys keys = presentation.copy_keys();
  const QString title_text = copy(keys.title);
  const protection::StatusSummary summary = protection::describe(presentation);
  QString body;
  if (keys.body == "custody.status.full.body") {
    if (!presentation.confirmed_at()) throw core::ValueError("A current presentation needs its confirmation time");
    // floor() drops the fraction before the conversion to an integer: 1700000000.9 gives
    // 1700000000, so the shown time is not moved a second ahead.
    const auto instant =
        sealing::UtcInstant(std::chrono::seconds(std::llround(std::floor(*presentation.confirmed_at()))));
    body = QString::fromStdString(core::format_copy(
        keys.body, {{"account_label", label}, {"confirmed_on", sealing::format_occurred_at(instant)}}));
  } else {
    body = copy(keys.body);
  }
  status_card_->setIcon(summary.icon, summary.tone);
  status_card_->setProperty("recoveryTone", QString::fromStdString(summary.tone));
  title_->setText(QString::fromStdString(summary.headline));
  title_->setAccessibleDescription(title_text);
  body_->setText(body);
  refresh_->setVisible(presentation.state() != PresentationState::NOT_AVAILABLE_FOR_THIS_ACCOUNT);
  const PresentationState effective =
      presentation.state() == PresentationState::CHECKING && last_settled_ ? *last_settled_ : presentation.state();
  const auto offered = presentation.actions();
  const bool offers_restore = std::find(offered.begin(), offered.end(), custody::Action::RESTORE) != offered.end();
  // A rotation on another device shows Restore whatever the presentation offers; the two other
  // states need RESTORE among its actions.
  restore_->setVisible(((effective == PresentationState::NO_CUSTODY_ON_THIS_DEVICE ||
                         effective == PresentationState::ANOTHER_DEVICE_HOLDS_KEY) &&
                        offers_restore) ||
                       effective == PresentationState::ROTATED_ON_ANOTHER_DEVICE);
  // Assigned before paint_actions(), which reads painted_ for the refresh button and the effective
  // state.
  painted_ = presentation;
  paint_actions();
}

// ---- refresh flights ----

void CustodyStatusView::refresh_from_reading() {
  if (closed_) return;
  // Requests during a flight collapse into one follow-up: three calls while one reading runs leave
  // pending_ set once, and settle_refresh() starts a single new flight.
  if (in_flight_) {
    pending_ = true;
    return;
  }
  start_flight();
}

// Each flight gets a new token, and settle_refresh() ignores answers carrying an older one. The
// completion holds the mailbox weakly, so an outstanding port does not keep it alive.
void CustodyStatusView::start_flight() {
  const std::uint64_t token = ++refresh_generation_;
  in_flight_ = true;
  std::weak_ptr<StatusMailbox> mailbox = mailbox_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  PresentationCompletion done = [mailbox, token, answered](std::optional<CustodyPresentation> presentation) {
    // The first answer wins. That also covers a port that answers and then throws, where the catch
    // below calls done again.
    if (answered->exchange(true)) return;
    if (const auto box = mailbox.lock()) {
      box->post(true, token, nullptr, std::make_shared<std::optional<CustodyPresentation>>(std::move(presentation)));
    }
  };
  try {
    ports_.refresh(ports_.clock(), done);
  } catch (...) {
    // A throwing port counts as a failed reading. Without this in_flight_ would stay set and later
    // requests would just mark pending_.
    done(std::nullopt);
  }
}

// Runs on the view's thread through the mailbox. shutdown() and clear_account_content() advance
// refresh_generation_, so a reading started before them is dropped here.
void CustodyStatusView::settle_refresh(std::uint64_t token, std::optional<CustodyPresentation> presentation) {
  if (closed_ || token != refresh_generation_) return;
  in_flight_ = false;
  // A reading that failed in any way tells only that custody is unreadable.
  const CustodyPresentation settled =
      presentation ? *presentation : CustodyPresentation::unknown(Reason::LOCAL_CUSTODY_UNREADABLE);
  // Recorded before painting, so it stands even if paint() throws.
  last_settled_ = settled.state();
  try {
    paint(settled);
  } catch (const std::exception&) {
    // Nothing changed on screen; the previous texts stand until the next
    // reading, and the failure must not unwind through the event loop.
  }
  // A settled reading is followed by the REFRESH step to update the actions, but not while words
  // are shown, awaited or being confirmed, because the step's busy text and answer would disturb
  // that exchange.
  if (!busy_ && !words_held_ && !confirming_ && !disclosure_) run_step(ProtectionStep::REFRESH);
  if (pending_) {
    pending_ = false;
    start_flight();
  }
}

// ---- actions ----

bool CustodyStatusView::step_offered(ProtectionStep step) const {
  // REFRESH needs no offer, which leaves a way on when the last answer offered no actions, as
  // after ActionFailed.
  return step == ProtectionStep::REFRESH || contains(actions_.actions, step_name(step));
}

// The one place that starts an action: a single job at a time, tied to the account present at the
// start. accept() compares the token and the account before using the answer. A refused call does
// nothing and calls no completion, so callers that prepare state first must make the same checks
// themselves.
void CustodyStatusView::dispatch(std::function<void(const std::string&, StatusCompletion)> job) {
  const std::string account = ports_.account_id();
  if (closed_ || account.empty() || busy_) return;
  const std::uint64_t token = ++action_generation_;
  dispatched_account_ = account;
  dispatched_ = true;
  busy_ = true;
  // Words that answer a plain step are held to the epoch of its dispatch.
  if (!disclosure_) disclosure_epoch_ = words_epoch_;
  action_message_->setText(copy("custody.sealing.busy"));
  paint_actions();
  std::weak_ptr<StatusMailbox> mailbox = mailbox_;
  auto answered = std::make_shared<std::atomic<bool>>(false);
  StatusCompletion done = [mailbox, token, answered](StatusAnswer answer) {
    if (answered->exchange(true)) return;
    if (const auto box = mailbox.lock())
      box->post(false, token, std::make_shared<StatusAnswer>(std::move(answer)), nullptr);
  };
  try {
    job(account, done);
  } catch (...) {
    // Turns a throwing job into an answer, so that accept() gets to lower busy_; otherwise the
    // screen would go on refusing actions.
    done(ActionFailed{});
  }
}

// PREPARE needs the ticked acknowledgement even if called without its button. SETUP opens a
// disclosure because its answer may carry words. That happens after the guards, or a refused step
// would leave disclosure_ raised with no answer to lower it.
void CustodyStatusView::run_step(ProtectionStep step) {
  if (closed_ || busy_ || ports_.account_id().empty()) return;
  if (!step_offered(step)) return;
  const bool acknowledged = backup_->isChecked();
  if (step == ProtectionStep::PREPARE && !acknowledged) return;
  if (step == ProtectionStep::SETUP) begin_disclosure(false);
  dispatch([this, step, acknowledged](const std::string& account, StatusCompletion done) {
    ports_.step(step, account, acknowledged, std::move(done));
  });
}

// An action must be among those the last outcome offered; ON and OFF also need the person's
// consent.
void CustodyStatusView::run_spare_key(SpareKeyAction action) {
  if (!ports_.spare_key || closed_ || busy_) return;
  if (std::find(spare_actions_.begin(), spare_actions_.end(), action) == spare_actions_.end()) return;
  const std::string account = ports_.account_id();
  if (account.empty()) return;
  if (action == SpareKeyAction::ON || action == SpareKeyAction::OFF) {
    // Copied before the question and compared after it. action_generation_ advances with each
    // dispatch and in clear_actions(), so it reveals an action or a reset that happened in
    // between.
    const std::uint64_t generation = action_generation_;
    const auto outcome = spare_outcome_;
    const auto offered = spare_actions_;
    if (!ports_.confirm_spare_key(action)) return;
    // The question may have stayed open across a change of account or of
    // what the copy offers; act only on what the person saw.
    if (closed_ || busy_ || generation != action_generation_ || ports_.account_id() != account ||
        outcome != spare_outcome_ || offered != spare_actions_) {
      spare_message_->setText(copy("od3.status.uncheckable.body"));
      paint_actions();
      return;
    }
  }
  dispatch([this, action](const std::string& acct, StatusCompletion done) {
    ports_.spare_key(action, acct, std::move(done));
  });
}

// Takes the answer to the running action on the view's thread. The checks run in order: a stale
// token is dropped, a changed account clears the screen, and a changed epoch replaces words with
// the hidden notice. Past those, the answer's type selects what is painted.
void CustodyStatusView::accept(std::uint64_t token, StatusAnswer answer) {
  if (closed_ || token != action_generation_) return;
  if (!dispatched_account_ || ports_.account_id() != *dispatched_account_) {
    clear_account_content();
    return;
  }
  busy_ = false;
  const bool words_answer = std::holds_alternative<StatusWords>(answer) ||
                            std::holds_alternative<custody::RevealOutcome>(answer) ||
                            std::holds_alternative<RevealResume>(answer);
  // A disclosure dispatched at epoch 3 that meets hide_words() finds epoch 4 here, and its words
  // are dropped. Testing the answer type as well is needed because hiding already lowered
  // disclosure_, and because another step may answer with words.
  if (disclosure_ || words_answer) {
    if (words_epoch_ != disclosure_epoch_) {
      // Words hidden or covered meanwhile: what arrives now never shows.
      paint_hidden(hidden_reason_.value_or(HiddenReason::GENERIC));
      return;
    }
    disclosure_ = false;
  }
  bool follow_with_copy_status = false;
  if (auto* outcome = std::get_if<custody::SpareKeyOutcome>(&answer)) {
    spare_outcome_ = *outcome;
    spare_actions_ = outcome->actions;
    QString message = copy(outcome->copy_key);
    if (outcome->detail_copy_key) message += QLatin1Char('\n') + copy(*outcome->detail_copy_key);
    spare_message_->setText(message);
    action_message_->setText(copy(actions_.copy_key));
  } else if (std::holds_alternative<RevealResume>(answer)) {
    // State is cleared and repainted before the signal, since a listener may start the next reveal
    // directly from it. busy_ is already low, which that reveal requires.
    clear_words_state();
    action_message_->clear();
    paint_actions();
    Q_EMIT reveal_requested();
    return;
  } else if (auto* failed = std::get_if<custody::RevealOutcome>(&answer)) {
    switch (*failed) {
      case custody::RevealOutcome::UNAVAILABLE:
        paint_reveal_failed(RevealFailure::UNAVAILABLE);
        break;
      case custody::RevealOutcome::TRANSPORT_FAILURE:
        paint_reveal_failed(RevealFailure::TRANSPORT_FAILURE);
        break;
      case custody::RevealOutcome::LOCAL_FAILURE:
        paint_reveal_failed(RevealFailure::LOCAL_FAILURE);
        break;
    }
    return;
  } else if (auto* words = std::get_if<StatusWords>(&answer)) {
    if (words->account_id != ports_.account_id()) {
      clear_account_content();
      return;
    }
    accept_words(std::move(*words));
    return;
  } else if (auto* enrolment = std::get_if<custody::EnrolmentOutcome>(&answer)) {
    clear_words_state();
    actions_ = sealing::SealingActions{{"refresh"}, "custody.sealing.unknown"};
    action_message_->setText(text_of(enrolment_copy(*enrolment)));
    paint_actions();
    Q_EMIT refresh_requested();
    return;
  } else if (auto* failed_job = std::get_if<ActionFailed>(&answer)) {
    actions_ = sealing::SealingActions{
        {}, failed_job->vault_locked ? "custody.sealing.vault_locked" : "custody.sealing.storage_failure"};
    action_message_->setText(copy(actions_.copy_key));
  } else if (auto* actions = std::get_if<sealing::SealingActions>(&answer)) {
    actions_ = *actions;
    action_message_->setText(copy(actions_.copy_key));
    follow_with_copy_status = true;
  } else {
    actions_ = sealing::SealingActions{};
    action_message_->setText(copy(actions_.copy_key));
  }
  paint_actions();
  // Every protection answer is followed by a fresh recovery-copy reading.
  if (follow_with_copy_status && ports_.spare_key && !ports_.account_id().empty()) {
    // busy_ is low again by now, so dispatch() accepts the call. A SpareKeyOutcome answer leaves
    // follow_with_copy_status false, and the chain ends there.
    dispatch([this](const std::string& account, StatusCompletion done) {
      ports_.spare_key(std::nullopt, account, std::move(done));
    });
  }
}

// Takes over the words after wiping an earlier set. PENDING words still have to be confirmed; the
// others can just be viewed and hidden. apply_covered() puts them in the label unless the view is
// covered, in which case they wait in words_held_.
void CustodyStatusView::accept_words(StatusWords words) {
  const bool pending = words.kind == StatusWords::Kind::PENDING;
  clear_words_state();
  words_held_ = std::move(words);
  if (pending) paint(CustodyPresentation(PresentationState::PENDING));
  backup_->setChecked(false);
  action_message_->setText(pending ? copy("custody.sealing.words") : QString());
  apply_covered();
}

// Recomputes the panel from the current state and starts no job, so it may be called after any
// change. isVisibleTo(words_card_) is used because it ignores whether the window, or the card
// itself, is hidden.
void CustodyStatusView::paint_actions() {
  action_message_->setVisible(!action_message_->text().isEmpty());
  spare_message_->setVisible(!spare_message_->text().isEmpty());
  const bool has_account = !ports_.account_id().empty();
  panel_->setVisible(!closed_ && has_account && dispatched_);
  const bool pending_held = words_held_ && words_held_->kind == StatusWords::Kind::PENDING;
  // While words are on screen or being confirmed, the steps, the spare key buttons, the backup
  // tick and refresh give way to them.
  const bool words_step = words_->isVisibleTo(words_card_) || confirming_;
  const PresentationState effective = effective_state();
  for (std::size_t i = 0; i < spare_buttons_.size(); ++i) {
    const SpareKeyAction action = kSpareActions[i];
    const bool offered = std::find(spare_actions_.begin(), spare_actions_.end(), action) != spare_actions_.end();
    const std::string_view key =
        spare_outcome_ ? custody::action_copy_key(*spare_outcome_, action) : default_spare_key(action);
    // A key listed in PENDING_LEGAL_KEYS keeps its button hidden, and its text is neither looked
    // up nor put on the button.
    const bool legal = !core::PENDING_LEGAL_KEYS.contains(key);
    const bool shown = ports_.spare_key && offered && legal && !words_step;
    if (legal) set_label(spare_buttons_[i], copy(key));
    spare_buttons_[i]->setVisible(shown);
    const bool rotated = effective == PresentationState::ROTATED_ON_ANOTHER_DEVICE ||
                         effective == PresentationState::ROTATED_NO_RECOVERY_COPY;
    spare_buttons_[i]->setEnabled(shown && !busy_ && !pending_held && !(action == SpareKeyAction::ON && rotated));
  }
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    const ProtectionStep step = kSteps[i];
    steps_[i]->setVisible(!words_step);
    steps_[i]->setEnabled(!busy_ && !pending_held && step_offered(step) &&
                          (step != ProtectionStep::PREPARE || backup_->isChecked()));
  }
  backup_->setEnabled(!busy_);
  if (words_step) {
    backup_->hide();
    refresh_->hide();
  } else {
    backup_->setVisible(step_offered(ProtectionStep::PREPARE) && contains(actions_.actions, "prepare"));
    refresh_->setVisible(painted_.state() != PresentationState::NOT_AVAILABLE_FOR_THIS_ACCOUNT);
  }
  show_words_->setVisible(effective == PresentationState::CURRENT && !busy_ && !sensitive() && !notice_shown_);
  reveal_again_->setEnabled(!busy_);
  auto any_shown = [](QWidget* card) {
    // Direct children other than headings decide, so a card left with nothing but its heading is
    // hidden. Visibility is asked relative to the card, so a hidden card can come back.
    for (QWidget* child : card->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child->isVisibleTo(card) && !child->property("recoveryHeadline").isValid()) return true;
    }
    return false;
  };
  words_card_->setVisible(any_shown(words_card_));
  copy_card_->setVisible(any_shown(copy_card_));
  devices_card_->show();
  add_device_->setEnabled(!closed_ && !busy_);
}

// Returns the action side to its initial state. Advancing action_generation_ makes accept() drop
// the answer of a running job, which is why busy_ can be lowered at once. Refresh flights are left
// to the callers.
void CustodyStatusView::clear_actions() {
  ++action_generation_;
  ++words_epoch_;
  busy_ = false;
  dispatched_ = false;
  dispatched_account_.reset();
  clear_words_state();
  covered_ = false;
  hidden_reason_.reset();
  disclosure_ = false;
  notice_shown_ = false;
  hidden_title_->hide();
  hidden_notice_->hide();
  reveal_again_->hide();
  actions_ = sealing::SealingActions{};
  spare_actions_.clear();
  spare_outcome_.reset();
  backup_->setChecked(false);
  action_message_->clear();
  spare_message_->clear();
  panel_->hide();
}

// ---- account boundary and shutdown ----

void CustodyStatusView::clear_account_content() {
  clear_actions();
  // Readings for the previous account are dropped by the new generation, and without last_settled_
  // the next CHECKING cannot borrow that account's state.
  ++refresh_generation_;
  in_flight_ = false;
  pending_ = false;
  last_settled_.reset();
  // A view shut down without final opens again here for the next account; with final_ set it stays
  // closed.
  if (!final_) closed_ = false;
  paint(kChecking);
}

// closed_ is set before the clearing, so nothing can be dispatched in between, and paint_actions()
// then disables the controls that depend on it. A later non-final call does not lower final_.
void CustodyStatusView::shutdown(bool final) {
  if (final) final_ = true;
  closed_ = true;
  clear_actions();
  ++refresh_generation_;
  in_flight_ = false;
  pending_ = false;
  paint_actions();
}

void CustodyStatusView::closeEvent(QCloseEvent* event) {
  shutdown();
  QWidget::closeEvent(event);
}

void CustodyStatusView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cover_->setGeometry(rect());
}

// ---- words ----

bool CustodyStatusView::sensitive() const {
  // True from the moment words are requested, before they arrive, until they are hidden or handed
  // over for confirmation, so a cover or a hide also takes effect during the wait.
  return words_->isVisibleTo(words_card_) || disclosure_ || words_held_.has_value() || confirming_;
}

// Null empties the label. QString copies share one buffer, so the label gives up its reference
// through clear() before the wipes.
void CustodyStatusView::set_words_text(const security::SecureBytes* words) {
  // The label's copy and ours are overwritten before they are released.
  QString old = words_->text();
  words_->clear();
  wipe_unshared(old);
  wipe_unshared(words_text_);
  if (words == nullptr) return;
  const auto bytes = words->bytes();
  words_text_ = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
  words_->setText(words_text_);
}

// Drops the held words, the label text and whatever was typed in segment_. It leaves the hidden
// notice, disclosure_ and the epoch as they are; callers set those.
void CustodyStatusView::clear_words_state() {
  words_held_.reset();
  confirming_ = false;
  set_words_text(nullptr);
  if (segment_ != nullptr) {
    QString typed = segment_->text();
    segment_->clear();
    wipe_unshared(typed);
  }
  if (words_ == nullptr) return;
  for (QWidget* w : std::initializer_list<QWidget*>{words_, confirm_backup_, segment_, confirm_, advisory_, tip_,
                                                    hide_words_button_, cover_}) {
    w->hide();
  }
}

// Opens the wait for words before the job is dispatched: the old notice goes, the epoch is
// recorded for accept() to compare, and a covered view raises its cover at once. advisory_reveal_
// is kept for when the words arrive.
void CustodyStatusView::begin_disclosure(bool advisory) {
  clear_words_state();
  hidden_title_->hide();
  hidden_notice_->hide();
  reveal_again_->hide();
  notice_shown_ = false;
  hidden_reason_.reset();
  disclosure_ = true;
  disclosure_epoch_ = words_epoch_;
  advisory_reveal_ = advisory;
  apply_covered();
}

void CustodyStatusView::set_words_covered(bool covered) {
  covered_ = covered;
  apply_covered();
}

// Derives the word controls from words_held_, confirming_ and covered_. Covering or confirming
// empties the label rather than just hiding it, while the bytes stay in words_held_ and can fill
// it again once neither applies.
void CustodyStatusView::apply_covered() {
  const bool show = words_held_ && !confirming_ && !covered_;
  if (show) {
    if (words_->text().isEmpty()) set_words_text(&words_held_->words);
  } else {
    set_words_text(nullptr);
  }
  const bool pending = words_held_ && words_held_->kind == StatusWords::Kind::PENDING;
  words_->setVisible(show);
  tip_->setVisible(show);
  advisory_->setVisible(show && advisory_reveal_);
  confirm_backup_->setVisible(show && pending);
  hide_words_button_->setVisible(show && !pending);
  segment_->setVisible(confirming_ && !covered_);
  confirm_->setVisible(confirming_ && !covered_);
  const bool cover = covered_ && sensitive();
  cover_->setVisible(cover);
  if (cover) {
    cover_->setGeometry(rect());
    cover_->raise();
    cover_->setFocus(Qt::OtherFocusReason);
  }
  paint_actions();
}

// Held words survive and come back on uncovering, but the new epoch makes accept() refuse words
// still on their way. set_words_covered(true) by itself does not do that.
void CustodyStatusView::cover_words() {
  set_words_covered(true);
  ++words_epoch_;
}

// Unlike covering, this discards the held words. The epoch advances even when nothing sensitive is
// present, so words that a plain step is about to bring are refused too. The notice appears just
// when there was something to hide.
void CustodyStatusView::hide_words(HiddenReason reason) {
  const bool was_sensitive = sensitive();
  ++words_epoch_;
  if (was_sensitive) paint_hidden(reason);
}

void CustodyStatusView::paint_hidden(HiddenReason reason) {
  // Kept so that a late answer, or confirm_words() without words, repeats this reason instead of
  // the generic one.
  hidden_reason_ = reason;
  paint_notice(hidden_text(reason), true);
}

// Leaves busy_ alone: a running job still reports to accept(), which lowers it.
void CustodyStatusView::paint_notice(const QString& notice, bool reveal_again) {
  clear_words_state();
  disclosure_ = false;
  action_message_->clear();
  hidden_title_->show();
  hidden_notice_->setText(notice);
  hidden_notice_->show();
  reveal_again_->setVisible(reveal_again);
  notice_shown_ = true;
  paint_actions();
}

void CustodyStatusView::paint_reveal_failed(RevealFailure kind) {
  const auto offered = painted_.actions();
  const bool offers_restore = std::find(offered.begin(), offered.end(), custody::Action::RESTORE) != offered.end();
  QString notice;
  switch (kind) {
    case RevealFailure::AUTH_RETRY:
      notice = QStringLiteral("Elvarin needs to confirm it's you before it shows your recovery words again.");
      break;
    case RevealFailure::TRANSPORT_FAILURE:
      notice = QStringLiteral("Elvarin couldn't show your words right now. Check your connection and try again.");
      break;
    case RevealFailure::LOCAL_FAILURE:
      notice = QStringLiteral("Elvarin couldn't show your words right now. Try again.");
      break;
    case RevealFailure::UNAVAILABLE:
      notice = QStringLiteral("Elvarin can't show your recovery words on this PC.");
      if (offers_restore) notice += QStringLiteral(" If you saved them, choose Restore to enter them.");
      break;
    case RevealFailure::MANAGED_GATE:
      notice = QStringLiteral(
          "Your organization has turned off Windows Hello on this PC, so Elvarin can't show your recovery words. Ask "
          "your IT administrator to turn it on.");
      break;
  }
  paint_notice(notice, true);
  // Restore is shown just when the words are unavailable and the painted state offers it. This
  // must follow paint_notice() and lasts until the next paint(), which works out the button anew.
  restore_->setVisible(kind == RevealFailure::UNAVAILABLE && offers_restore);
}

void CustodyStatusView::request_reveal() {
  if (!closed_ && !busy_) Q_EMIT reveal_requested();
}

void CustodyStatusView::run_authorized_reveal(bool advisory) {
  // The checks repeat those of dispatch(), because begin_disclosure() before a refused dispatch
  // would leave the view waiting for an answer that does not come.
  if (closed_ || busy_ || ports_.account_id().empty()) return;
  begin_disclosure(advisory);
  dispatch([this](const std::string& account, StatusCompletion done) { ports_.reveal(account, std::move(done)); });
}

// Setting confirming_ makes apply_covered() blank the words, so they cannot be read off the screen
// while being typed.
void CustodyStatusView::start_confirmation() {
  if (!words_held_ || words_held_->kind != StatusWords::Kind::PENDING || busy_) return;
  confirming_ = true;
  apply_covered();
  if (!covered_) segment_->setFocus(Qt::OtherFocusReason);
}

// Compares four typed words with the first four held ones on this screen, and calls the confirm
// port just on a match. A mismatch keeps words_held_ and confirming_, so another attempt is
// possible in the emptied field.
void CustodyStatusView::confirm_words() {
  if (!words_held_ || words_held_->kind != StatusWords::Kind::PENDING) {
    paint_hidden(hidden_reason_.value_or(HiddenReason::GENERIC));
    return;
  }
  if (busy_ || !segment_->isVisibleTo(words_card_)) return;
  if (!dispatched_account_ || ports_.account_id() != *dispatched_account_) {
    clear_account_content();
    return;
  }
  QString typed = segment_->text();
  segment_->clear();
  QStringList tokens = typed.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  wipe_unshared(typed);
  // Compared against the held bytes, so no second copy of the words is made.
  std::vector<std::string_view> first;
  std::string_view rest = words_held_->words.text();
  // Cuts up to four views from the front: "a b c d e" gives a, b, c, d. Without a further space
  // the remainder is the last word, and substr(0, npos) returns all of it.
  while (first.size() < 4 && !rest.empty()) {
    const std::size_t space = rest.find(' ');
    first.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  bool match = tokens.size() == 4 && first.size() == 4;
  // Runs on after a mismatch so each typed token is wiped. first[i] is read while match is still
  // true, which implies four entries on both sides; five typed words fail before a comparison. The
  // comparison is exact, so letter case counts.
  for (qsizetype i = 0; i < tokens.size(); ++i) {
    QByteArray utf8 = tokens[i].toUtf8();
    if (match) match = std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())) == first[i];
    wipe_unshared(utf8);
    wipe_unshared(tokens[i]);
  }
  tokens.clear();
  if (!match) {
    action_message_->setText(text_of(enrolment_copy(custody::EnrolmentOutcome::CONFIRMATION_FAILED)));
    paint_actions();
    segment_->setFocus(Qt::OtherFocusReason);
    return;
  }
  confirming_ = false;
  segment_->hide();
  confirm_->hide();
  // The handle travels with the job; the screen keeps nothing of it.
  auto held = std::make_shared<StatusWords>(std::move(*words_held_));
  words_held_.reset();
  // The shared pointer keeps the closure copyable, as std::function requires, without copying the
  // words.
  dispatch([this, held](const std::string&, StatusCompletion done) { ports_.confirm(*held, std::move(done)); });
}

QPushButton* CustodyStatusView::step_button(ProtectionStep step) const {
  return steps_[static_cast<std::size_t>(std::find(std::begin(kSteps), std::end(kSteps), step) - std::begin(kSteps))];
}

QPushButton* CustodyStatusView::spare_key_button(SpareKeyAction action) const {
  return spare_buttons_[static_cast<std::size_t>(std::find(std::begin(kSpareActions), std::end(kSpareActions), action) -
                                                 std::begin(kSpareActions))];
}

// Collects the visible texts, passing over words_ and segment_ so that neither the recovery words
// nor typed ones are returned. With the panel hidden the list ends after the status card.
QStringList CustodyStatusView::rendered_texts() const {
  QStringList texts;
  auto add = [&texts](const QString& t) {
    if (!t.isEmpty()) texts << t;
  };
  add(title_->text());
  add(body_->text());
  if (restore_->isVisibleTo(this)) add(restore_->text());
  if (refresh_->isVisibleTo(this)) add(refresh_->text());
  if (!panel_->isVisibleTo(this)) return texts;
  for (RecoveryCard* card : {words_card_, copy_card_}) {
    if (!card->isVisibleTo(this)) continue;
    for (int i = 0; i < card->body_layout()->count(); ++i) {
      QWidget* w = card->body_layout()->itemAt(i)->widget();
      if (w == nullptr || w == words_ || w == segment_ || !w->isVisibleTo(card)) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
    }
  }
  return texts;
}

}  // namespace elvarin::ui

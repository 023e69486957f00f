// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pending_pairing_banner.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "core/error.h"
#include "ui/pairing/pairing_page_parts.h"

namespace elvarin::ui {

namespace {

namespace np = ::elvarin::pairing;

// Offers the answers to a pending pairing request: a banner, a dialog that confirms a denial, a
// card for progress and results, and the binding that drives them. The binding polls its host on a
// timer, asks for readiness when a check is due and shows the banner for an eligible, idle
// request. Approving and denying both start a new card generation, and a reply counts only while
// its generation is current. Exposure and blocked mutations are checked again when an answer
// arrives, since either may have changed meanwhile.
QLabel* copy_label(const char* key, QWidget* parent) { return pairing_label(pairing_copy(key), nullptr, parent); }

// The parent is also the connection's context, so the action cannot run after the parent is gone.
// autoDefault is turned off so that Enter elsewhere in a dialog does not press the button.
QPushButton* copy_button(const char* key, std::function<void()> action, QWidget* parent) {
  auto* button = new QPushButton(pairing_copy(key), parent);
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, parent, [action = std::move(action)] { action(); });
  return button;
}

// Hooks are checked once at construction or replacement, so the rest of the code calls them
// without testing. An empty std::function would otherwise throw at the click.
void require(bool present) {
  if (!present) throw core::ValueError("The pending pairing banner is missing a hook.");
}

}  // namespace

PendingPairingBanner::PendingPairingBanner(std::function<void()> approve, std::function<void()> not_now,
                                           std::function<void()> not_me, QWidget* parent)
    : QWidget(parent) {
  // Has to come before the hooks are moved into the buttons.
  require(approve && not_now && not_me);
  setObjectName(QStringLiteral("PendingPairingBanner"));
  // fit_warning() reads this maximum back as the limit it shares out between text and buttons.
  setMaximumHeight(180);
  auto* layout = new QVBoxLayout(this);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSizeConstraint(QLayout::SetMinAndMaxSize);
  column->addWidget(copy_label("pairing.pending.title", content));
  column->addWidget(copy_label("pairing.pending.warning", content));
  warning_ = new QScrollArea(this);
  warning_->setObjectName(QStringLiteral("PendingPairingWarning"));
  warning_->setWidgetResizable(true);
  warning_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  warning_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  warning_->setMinimumHeight(32);
  warning_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  warning_->setAccessibleName(pairing_copy("pairing.pending.title"));
  warning_->setAccessibleDescription(pairing_copy("pairing.pending.warning"));
  warning_->setStyleSheet(QStringLiteral(
      "QScrollArea#PendingPairingWarning { border: 1px solid palette(window-text); }"
      "QScrollBar:vertical { width: 16px; background: palette(window); }"
      "QScrollBar::handle:vertical { background: palette(window-text); border: 2px solid palette(window);"
      " border-radius: 4px; min-height: 24px; }"));
  warning_->setWidget(content);
  layout->addWidget(warning_, 1);

  buttons_ = new QGridLayout;
  approve_ = copy_button("settings.approve_device.action", std::move(approve), this);
  not_now_ = copy_button("pairing.pending.not_now", std::move(not_now), this);
  not_me_ = new QPushButton(pairing_copy("pairing.pending.not_me"), this);
  not_me_->setAutoDefault(false);
  // The connection is kept so that set_not_me_action() can replace the action; connecting a second
  // one beside it would run both.
  not_me_connection_ = connect(not_me_, &QPushButton::clicked, this, [action = std::move(not_me)] { action(); });
  layout->addLayout(buttons_);
  relayout();
  hide();
}

void PendingPairingBanner::set_not_me_action(std::function<void()> action) {
  require(static_cast<bool>(action));
  disconnect(not_me_connection_);
  not_me_connection_ = connect(not_me_, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
}

// Chains the warning area and the three buttons, with optional neighbours before and after. The
// warning area is included so that its text can be scrolled from the keyboard.
void PendingPairingBanner::set_tab_order(QWidget* header, QWidget* following) {
  if (header) {
    header->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(header, warning_);
  }
  setTabOrder(warning_, approve_);
  setTabOrder(approve_, not_now_);
  setTabOrder(not_now_, not_me_);
  if (following) setTabOrder(not_me_, following);
}

// Puts the buttons in one row if they fit, otherwise approve across the top and the other two
// below. With hints of 100, 80 and 120 plus 48 for gaps, 348 is needed, so a width of 320 stacks
// them.
void PendingPairingBanner::relayout() {
  const int needed = approve_->sizeHint().width() + not_now_->sizeHint().width() + not_me_->sizeHint().width() + 48;
  const bool stacked = needed > width();
  // The count makes the first call lay the buttons out whatever stacked_ holds; later calls do
  // nothing until the arrangement changes.
  if (stacked == stacked_ && buttons_->count() == 3) return;
  stacked_ = stacked;
  for (QPushButton* button : {approve_, not_now_, not_me_}) buttons_->removeWidget(button);
  if (stacked) {
    buttons_->addWidget(approve_, 0, 0, 1, 2);
    buttons_->addWidget(not_now_, 1, 0);
    buttons_->addWidget(not_me_, 1, 1);
  } else {
    buttons_->addWidget(approve_, 0, 0);
    buttons_->addWidget(not_now_, 0, 1);
    buttons_->addWidget(not_me_, 0, 2);
  }
}

// The page below takes every spare pixel, so the warning asks for the
// height its text needs at this width (within the banner's own cap) rather
// than showing one line of it behind a scroll bar.
void PendingPairingBanner::fit_warning() {
  QWidget* content = warning_->widget();
  if (content == nullptr || layout() == nullptr) return;
  // Before the first layout the viewport may have no width yet, so the banner's own width stands
  // in.
  const int text_width = warning_->viewport()->width() > 0 ? warning_->viewport()->width() : width();
  if (text_width <= 0) return;
  const int text = content->hasHeightForWidth() ? content->heightForWidth(text_width) : content->sizeHint().height();
  const QMargins margins = layout()->contentsMargins();
  // What the height limit leaves for the text: with buttons 30 high, spacing 6 and margins of 9,
  // 180 leaves 126. A text wanting 150 then gets 126 and scrolls, and one wanting 20 gets the
  // floor of 32.
  const int cap =
      maximumHeight() - buttons_->sizeHint().height() - layout()->spacing() - margins.top() - margins.bottom();
  const int wanted = text + 2 * warning_->frameWidth();
  warning_->setMinimumHeight(std::max(32, std::min(wanted, cap)));
}

// relayout() goes first, because one or two rows of buttons change the height fit_warning() may
// use.
void PendingPairingBanner::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
  fit_warning();
}

// Asks before a denial: accepted means stop, and rejected, which includes Escape, means leave
// things as they are. Cancel is the default button and showEvent() gives it the focus, so a stray
// Enter denies nothing.
PendingPairingDenyConfirmation::PendingPairingDenyConfirmation(QWidget* window) : QDialog(window) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(pairing_copy("pairing.pending.stop_title"));
  auto* layout = new QVBoxLayout(this);
  auto* heading = copy_label("pairing.pending.stop_title", this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  layout->addWidget(copy_label("pairing.pending.stop_warning", this));
  auto* row = new QHBoxLayout;
  cancel_ = new QPushButton(pairing_copy("pairing.pending.cancel"), this);
  stop_ = new QPushButton(pairing_copy("pairing.pending.stop"), this);
  stop_->setProperty("destructive", true);
  cancel_->setAutoDefault(true);
  stop_->setAutoDefault(true);
  cancel_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(stop_, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(cancel_);
  row->addWidget(stop_);
  layout->addLayout(row);
  resize(480, sizeHint().height());
}

void PendingPairingDenyConfirmation::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Wrapped text grows taller as the dialog narrows, so the minimum height follows the width and
  // no line is cut off.
  if (layout()->hasHeightForWidth()) setMinimumHeight(layout()->heightForWidth(width()));
}

void PendingPairingDenyConfirmation::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  cancel_->setFocus();
}

// Builds every widget once; paint() and outcome() then choose which are visible. The card is not
// modal, so the main window stays usable while it is open.
PendingPairingCard::PendingPairingCard(QWidget* window, Actions actions) : QDialog(window), actions_(actions) {
  require(actions_.not_me && actions_.retry && actions_.deny_retry && actions_.reset && actions_.two_step);
  setWindowModality(Qt::NonModal);
  setWindowTitle(pairing_copy("pairing.pending.title"));
  resize(540, 560);
  auto* layout = new QVBoxLayout(this);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  message_ = pairing_label({}, nullptr, content);
  not_me_ = copy_button("pairing.pending.not_me", actions_.not_me, content);
  retry_ = copy_button("pairing.pending.retry", actions_.retry, content);
  deny_retry_ = copy_button("pairing.pending.retry", actions_.deny_retry, content);
  admission_ = pairing_label({}, nullptr, content);
  password_warning_ = copy_label("pairing.pending.password_warning", content);
  reset_ = copy_button("pairing.pending.reset", actions_.reset, content);
  two_step_ = new QPushButton(QStringLiteral("Two-Factor Authentication"), content);
  two_step_->setAutoDefault(false);
  connect(two_step_, &QPushButton::clicked, this, [this] { actions_.two_step(); });
  provider_ = copy_label("pairing.pending.provider", content);
  notice_ = pairing_label({}, nullptr, content);
  for (QWidget* widget : std::initializer_list<QWidget*>{message_, not_me_, retry_, deny_retry_, admission_,
                                                         password_warning_, reset_, two_step_, provider_, notice_}) {
    column->addWidget(widget);
  }
  column->addStretch(1);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setWidget(content);
  layout->addWidget(scroll, 1);
  done_ = copy_button(
      "pairing.pending.done", [this] { close(); }, this);
  layout->addWidget(done_);
  admission_->hide();
  notice_->hide();
}

// Starts a new presentation and returns its number, which makes replies to the earlier one stale.
// A card that is visible or merely suspended keeps its notice and transferred_, so a retry still
// tells of a key already handed over; a card that was closed starts afresh.
std::uint64_t PendingPairingCard::begin() {
  if (!isVisible() && !suspended_) {
    notice_->clear();
    notice_->hide();
    transferred_ = false;
  }
  ++generation_;
  reset_pending_ = false;
  return generation_;
}

// Shows the texts as paragraphs and sets which buttons fit. A result without texts gets the
// standard empty message. The retry for a denial is hidden here, so outcome() has to show it after
// this call.
void PendingPairingCard::paint(const std::vector<const char*>& keys, bool result, bool retry, bool busy) {
  result_ = result;
  QStringList texts;
  for (const char* key : keys) texts << pairing_copy(key);
  message_->setText(texts.isEmpty() && result ? QString::fromLatin1(kPendingEmptyMessage)
                                              : texts.join(QStringLiteral("\n\n")));
  not_me_->setVisible(!result && !busy);
  retry_->setVisible(retry);
  deny_retry_->hide();
  for (QWidget* widget : std::initializer_list<QWidget*>{password_warning_, reset_, two_step_, provider_}) {
    widget->setVisible(result);
  }
  show();
}

// Applies the current blocks to the card's buttons and explains them in a label and tooltips. The
// "not me" button is also off while a confirmation is open, and the reset button while a reset
// request is running.
void PendingPairingCard::update_admission(bool mutations_blocked, bool confirmation_open) {
  const QString read_only = QString::fromLatin1(kPendingReadOnlyMessage);
  admission_->setText(mutations_blocked ? read_only : QString());
  admission_->setVisible(mutations_blocked);
  not_me_->setEnabled(!mutations_blocked && !confirmation_open);
  deny_retry_->setEnabled(!mutations_blocked);
  not_me_->setToolTip(mutations_blocked ? read_only : QString());
  deny_retry_->setToolTip(mutations_blocked ? read_only : QString());
  reset_->setEnabled(!mutations_blocked && !reset_pending_);
}

// Translates the counts of a denial into texts. Two cancelled and one failed gives just the
// retryable text, while two cancelled alone gives the stopped text. All counts zero and no flag
// set leaves no text, and paint() fills in the empty message.
void PendingPairingCard::outcome(const np::DenyOutcome& outcome, bool mutations_blocked, bool confirmation_open) {
  // Set but never cleared here: a retry that finds nothing transferred does not undo an earlier
  // transfer.
  if (outcome.already_transferred > 0) transferred_ = true;
  std::vector<const char*> keys;
  if (transferred_) keys.push_back("pairing.pending.transferred");
  if (outcome.discovery_failed) keys.push_back("pairing.pending.discovery_failed");
  if (outcome.aborted) keys.push_back("pairing.pending.interrupted");
  if (outcome.failed > 0 || outcome.blocked_by_retry_after) keys.push_back("pairing.pending.retryable");
  if (keys.empty() && outcome.cancelled > 0) keys.push_back("pairing.pending.stopped");
  paint(keys, true, false, false);
  deny_retry_->setVisible(outcome.discovery_failed || outcome.aborted || outcome.failed > 0 ||
                          outcome.blocked_by_retry_after);
  update_admission(mutations_blocked, confirmation_open);
}

void PendingPairingCard::show_notice(const QString& text) {
  notice_->setText(text);
  notice_->setVisible(!text.isEmpty());
}

// Accepting and rejecting a dialog both pass through here. Raising the generation makes replies
// still under way miss the card, and clearing suspended_ keeps refresh() from bringing it back.
void PendingPairingCard::done(int result) {
  suspended_ = false;
  ++generation_;
  QDialog::done(result);
}

// Takes over the banner's "not me" button and starts the half-second poll. The hooks boundary,
// compose and rebind are optional and are tested where they are used; the others are required.
PendingPairingBinding::PendingPairingBinding(PendingPairingBanner& banner, QWidget* window, PendingPairingHost host,
                                             PendingPairingRequests requests)
    : QObject(window), banner_(&banner), window_(window), host_(std::move(host)), requests_(std::move(requests)) {
  require(host_.exposed && host_.mutations_blocked && host_.pairing_busy && host_.readiness && host_.open_approver &&
          host_.reset_password && host_.two_step && host_.clock && host_.jitter);
  require(requests_.pending && requests_.not_now && requests_.deny_all && requests_.update);
  banner_->set_not_me_action([this] { request_deny(); });
  timer_.setInterval(500);
  connect(&timer_, &QTimer::timeout, this, &PendingPairingBinding::refresh);
  timer_.start();
}

PendingPairingBinding::~PendingPairingBinding() {
  close_confirmation();
  if (card_) delete card_.data();
}

bool PendingPairingBinding::exposed() const { return !stopped_ && host_.exposed(); }

// A host that throws counts as blocked, so a failed query never permits a change.
bool PendingPairingBinding::mutations_blocked() const {
  try {
    return host_.mutations_blocked();
  } catch (...) {
    return true;
  }
}

// Takes the dialog down without an answer. The pointer is cleared and the connection cut before
// reject(), so the finished handler does not run; its work of deleting the dialog and enabling the
// button is therefore done here.
void PendingPairingBinding::close_confirmation() {
  if (!confirmation_) return;
  auto* dialog = confirmation_.data();
  confirmation_ = nullptr;
  // Closed by the binding, the dialog's answer counts for nothing.
  dialog->disconnect(this);
  dialog->reject();
  dialog->deleteLater();
  if (banner_) banner_->not_me_button()->setEnabled(!mutations_blocked());
}

// Final: stopped_ is not cleared again, exposed() stays false and refresh() returns at once.
void PendingPairingBinding::stop() {
  close_confirmation();
  stopped_ = true;
  timer_.stop();
  waiting_approval_ = nullptr;
  was_exposed_ = false;
  if (banner_) banner_->hide();
  if (card_) card_->close();
  requests_.update(false, true);
}

void PendingPairingBinding::pending_changed() { refresh(); }

// Brings everything into line with the host, on each tick and on pending_changed(). The order
// matters: a changed boundary first discards what was shown, then exposure settles the dialog and
// card, and the readiness check comes last.
void PendingPairingBinding::refresh() {
  if (stopped_ || !banner_) return;
  if (host_.boundary) {
    const std::optional<PendingPairingBoundary> now = host_.boundary();
    // A change needs two known values. A missing reading neither counts as a move nor replaces the
    // last one seen.
    const bool moved = now && observed_ && *observed_ != *now;
    if (now) observed_ = *now;
    if (moved) {
      // Nothing asked or shown under the old boundary stands.
      close_confirmation();
      banner_->hide();
      snapshot_.reset();
      // Remembered across the return below, so the next refresh still makes the check.
      check_due_ = true;
      waiting_approval_ = nullptr;
      if (card_) card_->close();
      if (host_.compose) {
        host_.compose();
        return;
      }
    }
  }
  if (requests_.rebind) requests_.rebind();
  const bool now_exposed = exposed();
  if (!now_exposed) close_confirmation();
  const bool permitted = now_exposed && !mutations_blocked();
  // Losing exposure hides the card and marks it suspended instead of closing it, so its generation
  // stays valid. It returns on the first tick that permits changes again.
  if (card_) {
    card_->update_admission(!permitted, confirmation_ != nullptr);
    if (!now_exposed && card_->isVisible()) {
      card_->hide();
      card_->set_suspended(true);
    } else if (permitted && !was_permitted_ && card_->suspended()) {
      card_->set_suspended(false);
      card_->show();
    }
  }
  // Told on a change, and once at the start even if exposure equals its initial value.
  if (now_exposed != was_exposed_ || !exposure_told_) {
    exposure_told_ = true;
    requests_.update(now_exposed, !now_exposed);
  }
  const bool pending = requests_.pending();
  // A check is due at once after a boundary change, on becoming exposed or when a request appears;
  // otherwise next_check_ decides. The exchange stands first so that the flag is consumed in any
  // case.
  const bool check_due =
      std::exchange(check_due_, false) || (now_exposed && !was_exposed_) || (pending && !was_pending_);
  was_exposed_ = now_exposed;
  was_permitted_ = permitted;
  was_pending_ = pending;
  const bool blocked = mutations_blocked();
  QPushButton* not_me = banner_->not_me_button();
  not_me->setEnabled(!confirmation_ && !blocked);
  // Runs twice a second: a tooltip set again unchanged still posts its change event.
  const QString tip = blocked ? QString::fromLatin1(kPendingReadOnlyMessage) : QString();
  if (not_me->toolTip() != tip) not_me->setToolTip(tip);
  paint_banner();
  if (!now_exposed || checking_) return;
  // An approval asked for during a running check was parked by approve(). It is taken out before
  // the call so that it runs once.
  if (waiting_approval_) {
    request_readiness(std::exchange(waiting_approval_, nullptr));
  } else if ((check_due || host_.clock() >= next_check_) && pending) {
    request_readiness();
  }
}

// The banner needs all of this together: exposure, a pending request, an eligible and idle
// snapshot, and no pairing under way. Without a snapshot it stays hidden.
void PendingPairingBinding::paint_banner() {
  if (!banner_) return;
  const bool show = exposed() && requests_.pending() && snapshot_ &&
                    snapshot_->eligibility == np::PairingEligibility::ELIGIBLE && !snapshot_->busy &&
                    !host_.pairing_busy();
  banner_->setVisible(show);
}

// Asks the host for a fresh readiness and stores the reply before passing it on. A reply is
// dropped if the binding is gone, a newer request has started or this one was already answered.
// refresh() starts no other check until the reply arrives.
void PendingPairingBinding::request_readiness(std::function<void(const np::PairingReadiness&)> then) {
  const std::uint64_t request = ++request_;
  checking_ = true;
  // The jitter spreads the checks: a value of 0.5 puts the next one 75 after now on the host's
  // clock.
  next_check_ = host_.clock() + 60.0 + 30.0 * host_.jitter();
  std::weak_ptr<int> alive = alive_;
  auto complete = [this, alive, request, then = std::move(then)](const np::PairingReadiness& readiness) {
    if (alive.expired() || request != request_ || !checking_) return;
    checking_ = false;
    snapshot_ = readiness;
    paint_banner();
    if (then) then(readiness);
  };
  try {
    host_.readiness(complete);
  } catch (...) {
    // A throwing host counts as unable to confirm. Had it answered before throwing, checking_ is
    // already false and this second reply is ignored.
    complete(np::PairingReadiness{np::PairingEligibility::CANNOT_CONFIRM, true});
  }
}

// Creates the card on first use and keeps it for later ones; making it visible is left to paint().
PendingPairingCard& PendingPairingBinding::show_card() {
  if (!card_) {
    card_ = new PendingPairingCard(window_, {[this] { request_deny(); }, [this] { approve(); }, [this] { deny(); },
                                             [this] { reset_password(); }, [this] { two_step(); }});
  }
  return *card_;
}

bool PendingPairingBinding::presentation_current(std::uint64_t generation) const {
  return card_ && card_->generation() == generation;
}

// Shows progress, then opens the approver if a new readiness check finds the device eligible and
// idle. The stored snapshot is not relied on, as it may be a minute old or more. Any other reply
// that still applies puts a reason and a retry button on the card.
void PendingPairingBinding::approve() {
  if (!exposed()) return;
  PendingPairingCard& card = show_card();
  const std::uint64_t generation = card.begin();
  card.paint({"pairing.pending.progress"}, false, false, true);
  card.update_admission(mutations_blocked(), confirmation_ != nullptr);
  auto then = [this, generation](const np::PairingReadiness& readiness) {
    if (!presentation_current(generation) || !exposed()) return;
    if (readiness.eligibility == np::PairingEligibility::ELIGIBLE) {
      if (!readiness.busy) {
        card_->close();
        host_.open_approver();
      } else {
        card_->paint({"pairing.pending.cannot_approve"}, false, true, false);
      }
      return;
    }
    const char* key = readiness.eligibility == np::PairingEligibility::KEY_UPDATE_NEEDED
                          ? "pairing.approver.gate.key_update_needed.body"
                      : readiness.eligibility == np::PairingEligibility::UNAVAILABLE
                          ? "pairing.approver.ineligible.body"
                          : "pairing.approver.cannot_confirm.body";
    card_->paint({key}, false, true, false);
  };
  if (checking_) {
    // One check runs at a time, so this one waits for a refresh that finds the running check
    // finished.
    waiting_approval_ = then;
  } else {
    request_readiness(then);
  }
}

// Hides the banner directly instead of leaving it up until the next tick.
void PendingPairingBinding::not_now() {
  requests_.not_now();
  if (banner_) banner_->hide();
}

// Opens the confirmation unless one is open, a denial is running or changes are not allowed.
// open() returns at once, and the answer arrives in the finished handler.
void PendingPairingBinding::request_deny() {
  if (confirmation_ || !banner_ || !exposed() || mutations_blocked() || denial_) return;
  confirmation_ = new PendingPairingDenyConfirmation(window_);
  banner_->not_me_button()->setEnabled(false);
  if (card_) card_->update_admission(mutations_blocked(), true);
  auto* dialog = confirmation_.data();
  connect(dialog, &QDialog::finished, this, [this, dialog](int result) {
    // Cleared before the buttons are updated, so that the dialog no longer counts as open.
    if (confirmation_ == dialog) confirmation_ = nullptr;
    dialog->deleteLater();
    const bool blocked = mutations_blocked();
    if (banner_) banner_->not_me_button()->setEnabled(!blocked);
    if (card_) card_->update_admission(blocked, false);
    // Exposure and blocks may have changed while the dialog was open, so the answer is weighed
    // against their present state.
    if (result == QDialog::Accepted && exposed() && !blocked) deny();
  });
  dialog->open();
}

// Sends the denial, after a confirmation or directly from the card's retry button. denial_ holds
// the card's generation and refuses a second denial until denied() clears it. A parked approval is
// dropped, since the card now belongs to the denial.
void PendingPairingBinding::deny() {
  if (!exposed() || mutations_blocked() || denial_) return;
  PendingPairingCard& card = show_card();
  denial_ = card.begin();
  waiting_approval_ = nullptr;
  card.paint({"pairing.pending.progress"}, false, false, true);
  card.update_admission(false, confirmation_ != nullptr);
  requests_.deny_all();
}

void PendingPairingBinding::denied(const np::DenyOutcome& outcome) {
  // Cleared before the checks, so that a new denial is possible even if this outcome comes too
  // late to be shown.
  const auto presentation = std::exchange(denial_, std::nullopt);
  if (stopped_ || !presentation || !presentation_current(*presentation)) return;
  card_->outcome(outcome, mutations_blocked(), confirmation_ != nullptr);
  // outcome() shows the card, so without exposure it is hidden again and left suspended for
  // refresh() to restore.
  if (!exposed()) {
    card_->hide();
    card_->set_suspended(true);
  }
}

// Runs from a result card and allows one request at a time through reset_pending. The pending mark
// is set before the host is called, because the reply may come before that call returns.
void PendingPairingBinding::reset_password() {
  if (!card_ || !card_->result() || !exposed() || card_->reset_pending() || mutations_blocked()) return;
  const std::uint64_t generation = card_->generation();
  card_->set_reset_pending(true);
  card_->update_admission(false, confirmation_ != nullptr);
  std::weak_ptr<int> alive = alive_;
  // Lets one reply count. If the host answers and then throws, the failure reported below cannot
  // replace the notice already shown.
  auto once = std::make_shared<bool>(false);
  auto complete = [this, alive, generation, once](bool sent) {
    if (alive.expired() || std::exchange(*once, true) || !presentation_current(generation)) return;
    card_->set_reset_pending(false);
    card_->update_admission(mutations_blocked(), confirmation_ != nullptr);
    card_->show_notice(pairing_copy(sent ? "pairing.pending.reset_sent" : "pairing.pending.reset_failed"));
  };
  try {
    host_.reset_password(complete);
  } catch (...) {
    complete(false);
  }
}

void PendingPairingBinding::two_step() {
  if (exposed()) host_.two_step();
}

}  // namespace elvarin::ui

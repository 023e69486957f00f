// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_approver_view.h"

#include <openssl/crypto.h>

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
#include <set>

#include "core/error.h"
#include "security/device_auth_cancel_flag.h"
#include "ui/pairing/typed_field.h"
#include "ui_kit/contrast_watch.h"

namespace elvarin::ui {

namespace {

namespace np = ::elvarin::pairing;

const std::set<QString> kCeremonyStates = {QStringLiteral("discovered"),
                                           QStringLiteral("identity_ok"),
                                           QStringLiteral("params_posted"),
                                           QStringLiteral("compare"),
                                           QStringLiteral("posted"),
                                           QStringLiteral("acknowledged"),
                                           QStringLiteral("mismatch"),
                                           QStringLiteral("transferred_unacknowledged"),
                                           QStringLiteral("cancelled"),
                                           QStringLiteral("expired"),
                                           QStringLiteral("policy_substitution"),
                                           QStringLiteral("authority_incompatible"),
                                           QStringLiteral("checkpoint_capacity"),
                                           QStringLiteral("key_changed")};
const std::set<QString> kTerminalStates = {
    QStringLiteral("acknowledged"),        QStringLiteral("mismatch"),
    QStringLiteral("cancelled"),           QStringLiteral("expired"),
    QStringLiteral("policy_substitution"), QStringLiteral("authority_incompatible"),
    QStringLiteral("checkpoint_capacity"), QStringLiteral("key_changed")};
const std::set<QString> kKeyChangeReasons = {QStringLiteral("key_changed"), QStringLiteral("key_retired"),
                                             QStringLiteral("kid_retired"), QStringLiteral("key_changed_elsewhere")};

const QString kEntry = QStringLiteral("entry");
const QString kCompare = QStringLiteral("compare");
const QString kUnacknowledged = QStringLiteral("transferred_unacknowledged");
const QString kAuthentication = QStringLiteral("authentication");
const QString kController = QStringLiteral("controller");
const QString kInput = QStringLiteral("input");

QString state_copy(const QString& state, const char* part) {
  return pairing_copy(("pairing.approver." + state.toStdString() + part));
}

bool same_bytes(const void* a, const void* b, std::size_t size) { return CRYPTO_memcmp(a, b, size) == 0; }

// The confirmation that was gated is still the ceremony the source holds.
bool same_ceremony(const np::ApproverConfirmation& captured, const std::optional<np::ApproverConfirmation>& present) {
  if (!present || !captured.relay_document || !present->relay_document) return false;
  if (captured.transcript.size() != present->transcript.size() || captured.transcript.empty()) return false;
  if (!same_bytes(captured.transcript.data(), present->transcript.data(), captured.transcript.size())) return false;
  const auto& a = captured.displayed_fingerprint;
  const auto& b = present->displayed_fingerprint;
  if (a.size() != b.size() || a.empty() || !same_bytes(a.data(), b.data(), a.size())) return false;
  const np::RelaySession& x = *captured.relay_document;
  const np::RelaySession& y = *present->relay_document;
  return x.account_id == y.account_id && x.session_id == y.session_id && x.kid == y.kid && x.generation == y.generation;
}

}  // namespace

PairingApproverView::PairingApproverView(ApproverPairingSource& source, PairingDiscoverRunner discover,
                                         PairingAuthorizeRunner authorize, PairingClock clock,
                                         std::shared_ptr<PairingSpeech> speech, QWidget* parent)
    : QWidget(parent),
      source_(&source),
      discover_(std::move(discover)),
      authorize_(std::move(authorize)),
      clock_(std::move(clock)),
      speech_(std::move(speech)),
      cancel_auth_(std::make_shared<security::CancelFlag>()) {
  if (!discover_ || !authorize_ || !clock_ || !speech_) {
    throw core::ValueError("The approver page needs its runners, a clock and a speech output.");
  }
  setObjectName(QStringLiteral("Page"));
  setAttribute(Qt::WA_StyledBackground, true);
  setProperty("recoveryRoot", true);
  inactive_ = QGuiApplication::applicationState() != Qt::ApplicationActive;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(32, 24, 32, 20);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column_ = column;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);

  auto* header_row = new QHBoxLayout;
  header_row_ = header_row;
  stage_ = new StageHeader(content);
  header_row->addWidget(stage_, 1);
  column->addLayout(header_row);

  auto* card = new QFrame(content);
  card->setProperty("recoveryCard", QStringLiteral("true"));
  card->setStyleSheet(QStringLiteral("QFrame[recoveryCard=\"true\"] { padding: 12px; }"));
  auto* card_body = new QVBoxLayout(card);
  card_body_ = card_body;
  card_ = card;
  heading_ = pairing_label({}, "recoveryHeadline", card);
  auto* title_row = new QBoxLayout(QBoxLayout::LeftToRight);
  title_row_ = title_row;
  caption_ = pairing_label(pairing_copy("pairing.compare.title"), "recoveryBody", card);
  remaining_ = new QLabel(card);
  remaining_->setTextFormat(Qt::PlainText);
  title_row->addWidget(caption_, 1);
  fingerprint_ = pairing_label({}, "pairingValue", card);
  fingerprint_->setAlignment(Qt::AlignCenter);
  fingerprint_->setTextInteractionFlags(Qt::NoTextInteraction);
  fingerprint_->setContextMenuPolicy(Qt::NoContextMenu);
  fingerprint_->setAccessibleName(pairing_copy("pairing.fingerprint.accessible_name"));
  compare_body_ = pairing_label(pairing_copy("pairing.compare.body"), "recoveryBody", card);
  compare_body_->setAccessibleName(pairing_copy("pairing.compare.body"));
  body_ = pairing_label({}, "recoveryBody", card);
  read_aloud_ = pairing_button(pairing_copy("pairing.fingerprint.read_aloud"), card);
  card_body->addWidget(heading_);
  card_body->addLayout(title_row);
  card_body->addWidget(fingerprint_);
  card_body->addWidget(compare_body_);
  card_body->addWidget(body_);
  card_body->addWidget(read_aloud_);
  column->addWidget(card);

  safety_ = pairing_label(pairing_copy("pairing.approver.safety"), "recoveryBody", content);
  code_ = new TypedField(content);
  code_->setMaxLength(10);
  code_->setAccessibleName(pairing_copy("pairing.code.accessible_name"));
  disclosure_ = pairing_label(pairing_copy("pairing.approver.give.disclosure"), "recoveryBody", content);
  word_ = new TypedField(content);
  word_->setPlaceholderText(pairing_copy("pairing.approver.typed_check"));
  word_->setAccessibleName(pairing_copy("pairing.approver.typed_check"));
  notice_ = new NoticeLabel(content);
  column->addWidget(safety_);
  column->addWidget(code_);
  column->addWidget(disclosure_);
  column->addWidget(word_);
  column->addWidget(notice_);

  find_ = pairing_button(pairing_copy("pairing.approver.find"), content);
  give_ = pairing_button(pairing_copy("pairing.approver.give"), content);
  mismatch_ = pairing_button(pairing_copy("pairing.compare.mismatch.action"), content);
  retry_ = pairing_button(pairing_copy("pairing.approver.retry"), content);
  leave_ = pairing_button(pairing_copy("pairing.approver.cancel"), content);
  column->addWidget(find_);
  auto* give_row = new QHBoxLayout;
  give_row_ = give_row;
  give_row->addWidget(give_);
  give_row->addWidget(mismatch_);
  column->addLayout(give_row);
  column->addWidget(retry_);
  column->addWidget(leave_);
  column->addWidget(remaining_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  column->addStretch(1);

  scroll_ = wrap_in_pairing_scroll(content, this);
  outer->addWidget(scroll_);
  cover_ = make_privacy_cover(this);

  timer_.setInterval(1000);
  connect(&timer_, &QTimer::timeout, this, &PairingApproverView::refresh_countdown);
  connect(find_, &QPushButton::clicked, this, &PairingApproverView::find_device);
  connect(give_, &QPushButton::clicked, this, &PairingApproverView::give_key);
  connect(mismatch_, &QPushButton::clicked, this, &PairingApproverView::no_match);
  connect(retry_, &QPushButton::clicked, this, &PairingApproverView::retry);
  connect(leave_, &QPushButton::clicked, this, &PairingApproverView::leave);
  connect(read_aloud_, &QPushButton::clicked, this, &PairingApproverView::read_aloud);
  connect(word_, &QLineEdit::textEdited, this, &PairingApproverView::typed_changed);
  connect(code_, &QLineEdit::textEdited, this, [this] { update_actions(); });
  for (TypedField* field : {code_, word_}) {
    connect(field, &TypedField::refused, this,
            [this] { show_notice(pairing_copy("pairing.approver.type_yourself"), kInput); });
  }

  connections_ = {
      connect(&source, &ApproverPairingSource::approver_event, this, &PairingApproverView::on_event),
      connect(qApp, &QGuiApplication::applicationStateChanged, this,
              [this](Qt::ApplicationState state) {
                inactive_ = state != Qt::ApplicationActive;
                update_cover();
                update_actions();
              }),
  };
  qApp->installEventFilter(this);
  contrast_ = watch_contrast(this);
  apply_fonts();
  paint(kEntry);
}

PairingApproverView::~PairingApproverView() {
  if (closed_) return;
  closed_ = true;
  cancel_auth_->set();
  for (const auto& connection : connections_) disconnect(connection);
  qApp->removeEventFilter(this);
}

bool PairingApproverView::start_approver(const std::string& account, const np::RelaySession& discovered) {
  if (closed_ || terminal_ || !source_) return false;
  run_identity_ = make_run_identity();
  if (!source_->start_approver(account, discovered, run_identity_)) {
    run_identity_.reset();
    return false;
  }
  return true;
}

void PairingApproverView::paint(const QString& state) {
  presentation_ = state;
  clear_notice();
  const bool entry = state == kEntry;
  const bool compare = state == kCompare;
  heading_->setText(state_copy(state, ".title"));
  body_->setText(entry ? pairing_copy("pairing.approver.intro") : state_copy(state, ".body"));
  heading_->setVisible(!entry && !compare);
  body_->setVisible(!compare);
  caption_->setVisible(compare);
  compare_body_->setVisible(compare);
  disclosure_->setVisible(compare);
  safety_->setVisible(entry);
  code_->setVisible(entry);
  find_->setVisible(entry);
  word_->setVisible(compare);
  give_->setVisible(compare);
  mismatch_->setVisible(compare);
  fingerprint_->setVisible(compare);
  read_aloud_->setVisible(compare && !fingerprint_->text().isEmpty() && speech_->available());
  retry_->hide();
  if (state == QLatin1String("acknowledged")) {
    leave_->setText(pairing_copy("pairing.done.action"));
  } else if (state == kUnacknowledged) {
    leave_->setText(pairing_copy("pairing.close.action"));
  } else {
    leave_->setText(pairing_copy("pairing.approver.cancel"));
  }
  arrange(compare);
  if (compare) {
    setTabOrder(leave_, read_aloud_);
    setTabOrder(read_aloud_, word_);
    setTabOrder(word_, give_);
    setTabOrder(give_, mismatch_);
    setTabOrder(mismatch_, retry_);
  } else {
    fingerprint_->clear();
    confirmation_.reset();
    word_->clear();
    typed_ = false;
    setTabOrder(code_, find_);
    setTabOrder(find_, read_aloud_);
    setTabOrder(read_aloud_, word_);
    setTabOrder(word_, give_);
    setTabOrder(give_, mismatch_);
    setTabOrder(mismatch_, retry_);
    setTabOrder(retry_, leave_);
  }
  update_actions();
  paint_stage();
  refresh_countdown();
}

void PairingApproverView::paint_stage() {
  const QString& state = presentation_;
  const char* caption = nullptr;
  const char* title = nullptr;
  int step = 0;
  if (state == kEntry || state == QLatin1String("discovered") || state == QLatin1String("identity_ok") ||
      state == QLatin1String("params_posted")) {
    caption = "pairing.stage.step_1";
    title = "pairing.stage.enter_code.title";
    step = 1;
  } else if (state == kCompare) {
    caption = "pairing.stage.step_2";
    title = "pairing.stage.compare.title";
    step = 2;
  } else if (state == QLatin1String("posted") || state == QLatin1String("acknowledged") || state == kUnacknowledged) {
    caption = "pairing.stage.step_3";
    title = "pairing.stage.finish.title";
    step = 3;
  }
  const char* status = state == QLatin1String("acknowledged") ? "complete"
                       : state == kUnacknowledged             ? "attention"
                                                              : "current";
  const QString status_text = pairing_copy(std::string("pairing.stage.status.") + status);
  std::pair<QString, QString> identity;
  QString announcement;
  if (step) {
    const QString caption_text = pairing_copy(caption);
    const QString title_text = pairing_copy(title);
    stage_->setText(caption_text + QLatin1Char('\n') + title_text);
    stage_->setAccessibleName(caption_text + QStringLiteral(", ") + title_text);
    stage_->setAccessibleDescription(status_text);
    stage_->set_step(step);
    stage_->setContentsMargins(0, 0, 0, state == kCompare ? 6 : 10);
    stage_->show();
    identity = {QString::number(step), QString::fromLatin1(status)};
    announcement = stage_->accessibleName() + QStringLiteral(", ") + status_text;
  } else {
    stage_->hide();
    identity = {state, QString::fromLatin1(status)};
    announcement = heading_->text();
  }
  if (stage_identity_ && *stage_identity_ != identity) {
    last_announcement_ = announcement;
    announce(stage_);
  }
  stage_identity_ = identity;
}

bool PairingApproverView::give_enabled() const {
  const bool ready = !closed_ && !terminal_ && !busy_ && !inactive_;
  return ready && typed_ && confirmation_.has_value();
}

void PairingApproverView::update_actions() {
  const bool ready = !closed_ && !terminal_ && !busy_ && !inactive_;
  give_->setEnabled(give_enabled());
  const bool pending = source_ && source_->pending_approver_confirmation().has_value();
  retry_->setEnabled(pending ? give_enabled() : ready);
  find_->setEnabled(ready);
  mismatch_->setEnabled(!closed_ && !terminal_);
}

void PairingApproverView::show_notice(const QString& text, const QString& source) {
  if (source != kAuthentication && notice_source_ == kAuthentication && notice_->isVisible()) return;
  notice_source_ = source;
  notice_->set_notice(text);
  if (presentation_ == kCompare) compare_body_->hide();
}

void PairingApproverView::clear_notice() {
  notice_->set_notice(QString());
  notice_source_.clear();
  if (presentation_ == kCompare) compare_body_->show();
}

void PairingApproverView::typed_changed(const QString& text) {
  if (notice_source_ == kInput) clear_notice();
  typed_ = text.toCaseFolded() == pairing_copy("pairing.approver.typed_word").toCaseFolded();
  update_actions();
}

void PairingApproverView::find_device() {
  if (closed_ || busy_ || inactive_ || code_->text().isEmpty()) return;
  if (source_ && source_->approver_busy()) {
    show_notice(pairing_copy("pairing.failure.operation_in_progress.body"), kController);
    return;
  }
  busy_ = true;
  const std::uint64_t generation = generation_;
  update_actions();
  QPointer<PairingApproverView> page(this);
  discover_(code_->text(), [page, generation](const PairingDiscoverResult& result) {
    if (!page || page->closed_ || page->generation_ != generation) return;
    page->busy_ = false;
    if (const auto* failure = std::get_if<np::ApproverGateFailure>(&result)) {
      page->show_notice(pairing_copy(np::copy_key(*failure)), kController);
    } else if (!std::get<bool>(result)) {
      const bool busy = page->source_ && page->source_->approver_busy();
      page->show_notice(
          pairing_copy(busy ? "pairing.failure.operation_in_progress.body" : "pairing.approver.discovery_failed"),
          kController);
    }
    page->update_actions();
  });
}

void PairingApproverView::on_event(const RunIdentity& run, const QString& event, const QVariant& value) {
  if (!run || run != run_identity_) return;
  if (event == QLatin1String("state_changed")) {
    on_state(value.toString());
  } else if (event == QLatin1String("fingerprint_ready")) {
    on_fingerprint(value.toString());
  } else if (event == QLatin1String("approver_update")) {
    on_update(value.value<ApproverStatus>());
  } else if (event == QLatin1String("failed")) {
    on_failed(value.toString());
  } else if (event == QLatin1String("receipt_confirmed")) {
    if (!closed_ && !terminal_) apply_state(QStringLiteral("acknowledged"));
  }
}

void PairingApproverView::on_state(const QString& name) {
  if (closed_ || terminal_) return;
  if (state_ == kUnacknowledged && name != QLatin1String("acknowledged")) return;
  if (!kCeremonyStates.count(name)) {
    on_failed(QStringLiteral("stopped"));
    return;
  }
  // The fingerprint paints the comparison itself, with its value.
  if (name == kCompare && presentation_ == kCompare) return;
  apply_state(name);
}

void PairingApproverView::apply_state(const QString& name) {
  state_ = name;
  busy_ = false;
  if (kTerminalStates.count(name)) terminal_ = true;
  paint(name);
}

void PairingApproverView::on_fingerprint(const QString& value) {
  if (closed_ || terminal_ || state_ == kUnacknowledged) return;
  if (!four_groups_of_four(value)) {
    if (source_ && run_identity_) source_->cancel_approver(run_identity_);
    on_failed(QStringLiteral("stopped"));
    return;
  }
  state_ = kCompare;
  fingerprint_->setText(value);
  paint(kCompare);
  confirmation_ = source_ ? source_->pending_approver_confirmation() : std::nullopt;
  fingerprint_->show();
  read_aloud_->setVisible(speech_->available());
  update_actions();
  update_cover();
}

void PairingApproverView::on_update(const ApproverStatus& status) {
  if (closed_ || terminal_) return;
  anchor_remaining(status.remaining_seconds);
  if (presentation_ == kUnacknowledged) return;
  reauth_required_ = status.reauthentication_required;
  const std::string_view condition = to_token(status.condition);
  const std::string_view disposition = to_token(status.disposition);
  if (condition == "kid_retired") {
    on_failed(QStringLiteral("key_retired"));
    return;
  }
  if (condition == "lost_transfer_response") {
    apply_state(kUnacknowledged);
    return;
  }
  if (notice_source_ == kAuthentication && notice_->isVisible()) {
    update_actions();
    return;
  }
  if (status.reauthentication_required) {
    busy_ = false;
    show_notice(pairing_copy("pairing.approver.gate.session_stale.body"), kController);
    retry_->show();
  } else if (disposition == "retry_bounded") {
    busy_ = false;
    show_notice(pairing_copy("pairing.approver.retry.body"), kController);
    retry_->show();
  } else if (disposition == "refuse_and_retain") {
    busy_ = false;
    if (status.reread_required) {
      show_notice(pairing_copy("pairing.approver.reread"), kController);
      retry_->show();
    } else {
      show_notice(pairing_copy("pairing.approver.retry.body"), kController);
      retry_->hide();
    }
  } else if (condition == "none" && disposition == "no_action" && notice_source_ == kController) {
    clear_notice();
    retry_->hide();
  }
  update_actions();
}

void PairingApproverView::on_failed(const QString& reason) {
  if (closed_ || terminal_) return;
  apply_state(kKeyChangeReasons.count(reason) ? QStringLiteral("key_changed") : QStringLiteral("cancelled"));
}

void PairingApproverView::give_key() {
  if (!give_enabled() || !source_) return;
  busy_ = true;
  cancel_auth_ = std::make_shared<security::CancelFlag>();
  const auto cancel = cancel_auth_;
  const std::uint64_t generation = generation_;
  const np::ApproverConfirmation captured = *confirmation_;
  const std::string account = captured.relay_document ? captured.relay_document->account_id : std::string();
  update_actions();
  show_notice(pairing_copy("pairing.approver.authenticating"), kAuthentication);
  QPointer<PairingApproverView> page(this);
  QPointer<ApproverPairingSource> source(source_);
  authorize_(captured, window()->winId(), reauth_required_, cancel,
             [page, source, cancel, generation, captured, account](const np::ApproverGateResult& result) {
               const auto& token = result.token();
               bool handed_over = false;
               const auto drop_token = [&] {
                 if (token && !handed_over && source) source->invalidate_gate(account);
               };
               if (!page || page->closed_ || page->terminal_ || page->generation_ != generation || cancel->is_set()) {
                 drop_token();
                 return;
               }
               page->busy_ = false;
               if (!token) {
                 if (const auto key = result.copy_key()) page->show_notice(pairing_copy(*key), kAuthentication);
                 page->update_actions();
                 return;
               }
               if (!source || !same_ceremony(captured, source->pending_approver_confirmation())) {
                 if (source) source->mismatch_approver();
                 drop_token();
                 page->apply_state(QStringLiteral("mismatch"));
                 return;
               }
               page->busy_ = true;
               page->reauth_required_ = false;
               const ConfirmationResult answer = source->confirm_approver(captured, token);
               if (answer.status == ConfirmationStatus::ACCEPTED) {
                 handed_over = true;
               } else if (page) {
                 page->busy_ = false;
                 page->show_notice(pairing_copy("pairing.approver.retry.body"), kAuthentication);
               }
               drop_token();
               if (page) page->update_actions();
             });
}

void PairingApproverView::no_match() {
  if (closed_ || terminal_ || !source_) return;
  ++generation_;
  cancel_auth_->set();
  const ConfirmationResult answer = source_->mismatch_approver();
  if (closed_ || terminal_) return;
  if (answer.status == ConfirmationStatus::REFUSED && answer.reason == ConfirmationRefusal::TOO_LATE) {
    apply_state(kUnacknowledged);
  } else if (answer.status == ConfirmationStatus::QUEUED || answer.status == ConfirmationStatus::ACCEPTED) {
    apply_state(QStringLiteral("mismatch"));
  } else {
    on_failed(QStringLiteral("stopped"));
  }
}

void PairingApproverView::retry() {
  if (closed_ || busy_ || inactive_ || !source_) return;
  if (source_->pending_approver_confirmation()) {
    give_key();
  } else if (reauth_required_) {
    show_notice(pairing_copy("pairing.approver.gate.hello_required.body"), kController);
  } else {
    source_->advance();
  }
}

void PairingApproverView::read_aloud() {
  const bool can = !inactive_ && !closed_ && !terminal_ && !window_minimized() && !covered() &&
                   fingerprint_->isVisible() && read_aloud_->isVisible() && read_aloud_->isEnabled();
  if (!can) return;
  announce(fingerprint_);
  speech_->speak(spelled_groups(fingerprint_->text()));
}

void PairingApproverView::anchor_remaining(std::optional<std::int64_t> seconds) {
  refresh_countdown();
  if (!seconds) {
    remaining_deadline_.reset();
  } else {
    std::int64_t value = std::max<std::int64_t>(0, *seconds);
    if (remaining_seconds_) value = std::min(value, *remaining_seconds_);
    const double candidate = clock_() + static_cast<double>(value);
    remaining_deadline_ = remaining_deadline_ ? std::min(*remaining_deadline_, candidate) : candidate;
  }
  refresh_countdown();
}

void PairingApproverView::refresh_countdown() {
  if (remaining_deadline_) {
    remaining_seconds_ = static_cast<std::int64_t>(std::max(0.0, std::ceil(*remaining_deadline_ - clock_())));
  }
  const bool visible = !closed_ && !terminal_ && (presentation_ == kCompare || presentation_ == "posted") &&
                       remaining_deadline_.has_value();
  if (remaining_seconds_) {
    const std::int64_t value = *remaining_seconds_;
    remaining_->setText(pairing_copy("pairing.remaining.label") + QLatin1Char(' ') + QString::number(value / 60) +
                        QLatin1Char(':') + QStringLiteral("%1").arg(value % 60, 2, 10, QLatin1Char('0')));
  }
  remaining_->setVisible(visible);
  reflow_title_row();
  if (visible && remaining_seconds_.value_or(0) > 0) {
    if (!timer_.isActive()) timer_.start();
  } else {
    timer_.stop();
  }
}

void PairingApproverView::interrupt_gate() {
  cancel_auth_->set();
  ++generation_;
  busy_ = false;
}

void PairingApproverView::session_locked() {
  if (closed_) return;
  inactive_ = true;
  interrupt_gate();
  update_cover();
  update_actions();
}

bool PairingApproverView::covered() const { return cover_->isVisibleTo(this); }

void PairingApproverView::update_cover() {
  const bool cover = !closed_ && inactive_;
  if (cover) {
    cover_->setGeometry(rect());
    cover_->show();
    cover_->raise();
  } else {
    cover_->hide();
  }
  scroll_->setEnabled(!cover);
}

bool PairingApproverView::window_minimized() const { return window() && window()->isMinimized(); }

void PairingApproverView::shutdown() {
  if (closed_) return;
  closed_ = true;
  last_announcement_.clear();
  timer_.stop();
  remaining_->hide();
  ++generation_;
  cancel_auth_->set();
  code_->clear();
  word_->clear();
  typed_ = false;
  fingerprint_->clear();
  confirmation_.reset();
  read_aloud_->hide();
  if (contrast_) contrast_->dispose();
  contrast_ = nullptr;
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  qApp->removeEventFilter(this);
  cover_->hide();
  update_actions();
  if (!terminal_ && source_ && run_identity_) source_->cancel_approver(run_identity_);
}

void PairingApproverView::leave() {
  shutdown();
  Q_EMIT back_requested();
}

void PairingApproverView::apply_fonts() {
  const QFont app = QApplication::font();
  const double points = app.pointSizeF() > 0 ? app.pointSizeF() : 10.0;
  QFont heading = app;
  heading.setPointSizeF(points * 1.1);
  heading.setWeight(QFont::DemiBold);
  heading_->setFont(heading);
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::Monospace);
  fixed.setFixedPitch(true);
  fixed.setPointSizeF(points * 1.35);
  fingerprint_->setFont(fixed);
}

bool PairingApproverView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ApplicationFontChange && watched == qApp) apply_fonts();
  if (event->type() == QEvent::WindowStateChange && watched == window() && window_minimized()) {
    // Minimising abandons a running presence check and covers the page.
    inactive_ = true;
    interrupt_gate();
    update_cover();
    update_actions();
  }
  return QWidget::eventFilter(watched, event);
}

void PairingApproverView::showEvent(QShowEvent* event) { QWidget::showEvent(event); }

void PairingApproverView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (event->spontaneous() || window_minimized()) {
    session_locked();
    return;
  }
  shutdown();
}

void PairingApproverView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cover_->setGeometry(rect());
  reflow_title_row();
}

void PairingApproverView::arrange(bool compare) {
  // The comparison keeps its controls close to the fingerprint: the leave
  // button beside the steps, retry beside Give key, the countdown beside
  // the caption.
  for (QWidget* widget :
       {static_cast<QWidget*>(leave_), static_cast<QWidget*>(retry_), static_cast<QWidget*>(remaining_)}) {
    header_row_->removeWidget(widget);
    give_row_->removeWidget(widget);
    title_row_->removeWidget(widget);
    column_->removeWidget(widget);
  }
  if (compare) {
    header_row_->addWidget(leave_);
    give_row_->addWidget(retry_);
    title_row_->addWidget(remaining_, 0, Qt::AlignRight);
  } else {
    const int stretch = column_->count() - 1;  // the stretch stays last
    column_->insertWidget(stretch, retry_);
    column_->insertWidget(stretch + 1, leave_);
    column_->insertWidget(stretch + 2, remaining_, 0, Qt::AlignLeft | Qt::AlignVCenter);
  }
  stage_->setContentsMargins(0, 0, 0, compare ? 6 : 10);
  column_->setSpacing(compare ? 2 : 6);
  card_body_->setSpacing(compare ? 2 : 8);
  card_->setStyleSheet(QStringLiteral("QFrame[recoveryCard=\"true\"] { padding: %1px; }").arg(compare ? 4 : 12));
}

bool PairingApproverView::countdown_beside_caption() const {
  return title_row_->indexOf(remaining_) >= 0 && title_row_->direction() == QBoxLayout::LeftToRight;
}

void PairingApproverView::reflow_title_row() {
  const bool countdown = remaining_->isVisibleTo(this) && title_row_->indexOf(remaining_) >= 0;
  const int needed = caption_->sizeHint().width() + remaining_->sizeHint().width() + title_row_->spacing();
  // The page's own width decides: the card's is only laid out later. Page
  // margins and the card's padding come off.
  const int available = width() - 64 - 2 * (presentation_ == kCompare ? 4 : 12);
  const bool side_by_side = !countdown || needed <= available;
  title_row_->setDirection(side_by_side ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
}

}  // namespace elvarin::ui

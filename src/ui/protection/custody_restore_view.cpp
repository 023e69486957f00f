// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/custody_restore_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <chrono>

#include "core/copy/copy.h"
#include "core/error.h"
#include "protection_logic/recovery_ui_copy.h"
#include "protection_logic/restore_copy.h"
#include "ui/protection/clipboard_clearer.h"
#include "ui/protection/recovery_card.h"
#include "ui/protection/restore_scroll_area.h"
#include "ui/protection/secure_word_field.h"
#include "ui_kit/contrast_watch.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

// Builds the restore screen's widgets once, wires their signals, and brings runner answers from
// any thread to the view's own. The constructor checks and completes the options, builds and
// connects the controls, then creates the clipboard and contrast helpers and renders. The blocking
// form gets a chooser page above the word prompt; the Settings form gets the prompt alone, so the
// chooser's widgets stay null there. RestoreMailbox stands between completions and the view: its
// mutex guards the view pointer, which the destructor clears before anything else is torn down.
QString copy(std::string_view key) { return qt_text(core::copy_for(key)); }
QString paste_copy(std::string_view key) { return qt_text(protection::recovery_ui_text(key)); }
QString blocking_copy(std::string_view key) { return qt_text(protection::restore_blocking_text(key)); }

QLabel* wrapped_label(const QString& text, QWidget* parent) {
  QLabel* label = plain_label(text, parent);
  label->setWordWrap(true);
  return label;
}

QLabel* body_label(const QString& text, QWidget* parent) {
  QLabel* label = wrapped_label(text, parent);
  label->setProperty("recoveryBody", QStringLiteral("true"));
  return label;
}

// Return in the field must never press these.
QPushButton* option_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// Keeps the button at its size hint, so the column's layout does not stretch it across the full
// width.
void fix_height(QPushButton* button) { button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

void quiet_link(QPushButton* button) {
  button->setFlat(true);
  button->setProperty("quiet", true);
  button->setStyleSheet(QStringLiteral("text-align: left;"));
}

}  // namespace

// Takes the same mutex as post, so it waits for a post that is busy queuing its event. Once it
// returns, later posts find a null view and drop their answer.
void RestoreMailbox::detach() {
  const std::lock_guard lock(mutex_);
  view_ = nullptr;
}

void RestoreMailbox::post(custody::RestorePath path, std::uint64_t token, RestoreAnswer answer) {
  std::unique_lock lock(mutex_);
  CustodyRestoreView* view = view_;
  if (view == nullptr) return;
  // A runner that answers on the GUI thread, even from inside its own call, is settled at once,
  // before start_dispatch returns.
  if (QThread::currentThread() == view->thread()) {
    // Released first because settle runs view code: if that led to the view's destruction, detach
    // would need this mutex while the same thread still held it.
    lock.unlock();
    view->settle(path, token, std::move(answer));
    return;
  }
  // Posted while the view cannot be destroyed; a view deleted before the
  // event runs takes the event with it.
  QMetaObject::invokeMethod(
      view, [view, path, token, answer = std::move(answer)]() mutable { view->settle(path, token, std::move(answer)); },
      Qt::QueuedConnection);
}

// page_ reads options_ rather than the moved-from parameter, which works because options_ is
// declared before page_ in the class. Reordering those members would read it uninitialized.
CustodyRestoreView::CustodyRestoreView(CustodyRestoreOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), page_(options_.blocking ? Page::CHOOSER : Page::WORDS) {
  // Checked before any widget exists. A constructor that throws does not run its own destructor,
  // so the null mailbox_ is not dereferenced there.
  if (!options_.submit_runner || !options_.open_runner) {
    throw core::ValueError("The restore screen needs its submit and open runners");
  }
  // Filled in here so that start_dispatch can call the retry runner without testing it.
  if (!options_.retry_runner) options_.retry_runner = options_.open_runner;
  if (!options_.clock) {
    options_.clock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
  }
  if (!options_.announce) {
    options_.announce = [](QWidget* target, const QString& /*text*/) {
      // Qt 6.4 has no announcement event; an alert on the label that holds
      // the text makes screen readers speak it.
      QAccessibleEvent alert(target, QAccessible::Alert);
      QAccessible::updateAccessibility(&alert);
    };
  }
  // The view holds the shared pointer and completions hold weak ones, so a completion kept by a
  // runner does not prolong the mailbox's life.
  mailbox_ = std::make_shared<RestoreMailbox>(this);
  setProperty("recoveryRoot", true);
  // The order matters: connect_controls dereferences the widgets that build creates, and render
  // comes last, when the widgets, helpers and chooser are all in place.
  build();
  connect_controls();
  arm_clipboard_helpers();
  if (options_.pairing_handler) connect(this, &CustodyRestoreView::pairing_requested, this, options_.pairing_handler);
  if (options_.blocking) refresh_chooser();
  render();
}

CustodyRestoreView::~CustodyRestoreView() {
  // Comes first so that no other thread can queue an event for a view whose teardown has begun.
  mailbox_->detach();
  // Children die in the base destructor and move the focus; this view must
  // not hear of it by then.
  QObject::disconnect(qApp, nullptr, this, nullptr);
  QObject::disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
  if (clearer_ != nullptr) clearer_->dispose();
  if (contrast_ != nullptr) contrast_->dispose();
  if (field_ != nullptr) field_->wipe();
}

// Also called by clear_account_content after a shutdown. A disposed ClipboardClearer ignores
// record for good, so a view that is used again needs a new one.
void CustodyRestoreView::arm_clipboard_helpers() {
  clearer_ = new ClipboardClearer(QGuiApplication::clipboard(), this);
  contrast_ = watch_contrast(this);
}

QPushButton* CustodyRestoreView::back_button() const { return back_; }

// The header row sits outside the scroll area and stays in place while the content moves. Retry
// and sign-out are created in both forms and merely hidden in Settings, so other methods can use
// them without null checks.
void CustodyRestoreView::build() {
  const bool blocking = options_.blocking;
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);

  auto* header = new QHBoxLayout();
  back_ = new IconButton("chevron_left", QStringLiteral("Back"), this);
  back_->set_variant("subtle");
  back_->set_variant("iconOnly");
  back_->setVisible(!blocking);
  header->addWidget(back_);
  title_ = wrapped_label(blocking ? copy("restore.navigation.title") : copy("restoration.words.title"), this);
  title_->setProperty("class", QStringLiteral("title"));
  // A label takes no focus by default. This lets the title be a stop in the tab order set below.
  title_->setFocusPolicy(Qt::StrongFocus);
  header->addWidget(title_, 1);
  root->addLayout(header);

  scroll_ = new RestoreScrollArea(this);
  content_ = new QWidget();
  auto* column = new QVBoxLayout(content_);
  column->setAlignment(Qt::AlignTop);
  // In the Settings form this is skipped, which is why other code tests words_option_ or neither_
  // for null before using the chooser's controls.
  if (blocking) build_chooser(column);
  build_prompt(column);
  // The scroll area takes ownership of content_, which was created without a parent.
  scroll_->setWidget(content_);
  root->addWidget(scroll_, 1);
  set_construction_tab_order();
}

// Creates the two ways to restore, each as its own group of button and texts, and below them a
// link that unfolds further text.
void CustodyRestoreView::build_chooser(QVBoxLayout* column) {
  chooser_ = new QWidget(content_);
  auto* layout = new QVBoxLayout(chooser_);
  layout->setContentsMargins(0, 0, 0, 0);
  chooser_headline_ = wrapped_label(copy("restore.chooser.title"), chooser_);
  chooser_headline_->setProperty("recoveryHeadline", QStringLiteral("true"));
  chooser_body_ = wrapped_label(copy("restore.chooser.body"), chooser_);
  layout->addWidget(chooser_headline_);
  layout->addWidget(chooser_body_);

  options_layout_ = new QVBoxLayout();
  pairing_option_ = new QWidget(chooser_);
  auto* pairing_layout = new QVBoxLayout(pairing_option_);
  pairing_layout->setContentsMargins(0, 0, 0, 0);
  recommended_ = wrapped_label(copy("restore.chooser.recommended"), pairing_option_);
  recommended_->setProperty("class", QStringLiteral("caption"));
  // The blocking form creates pairing_ here and the Settings form in build_prompt. Just one of the
  // two runs, so the pointer is set once and is not null when connect_controls uses it.
  pairing_ = option_button(copy("restore.chooser.pairing.action"), pairing_option_);
  pairing_body_ = wrapped_label(copy("restore.chooser.pairing.body"), pairing_option_);
  unavailable_ = wrapped_label(copy("restore.chooser.pairing.unavailable.body"), pairing_option_);
  pairing_layout->addWidget(recommended_);
  pairing_layout->addWidget(pairing_);
  pairing_layout->addWidget(pairing_body_);
  pairing_layout->addWidget(unavailable_);

  words_group_ = new QWidget(chooser_);
  auto* words_layout = new QVBoxLayout(words_group_);
  words_layout->setContentsMargins(0, 0, 0, 0);
  words_option_ = option_button(copy("restore.chooser.words.action"), words_group_);
  words_option_->setAccessibleDescription(copy("restore.chooser.words.body"));
  words_body_ = wrapped_label(copy("restore.chooser.words.body"), words_group_);
  words_layout->addWidget(words_option_);
  words_layout->addWidget(words_body_);
  // Added while still empty, which fixes the place of the options between the body text and the
  // link below, whatever is put into the layout later.
  layout->addLayout(options_layout_);

  neither_ = option_button(copy("restore.chooser.neither.action"), chooser_);
  neither_->setCheckable(true);
  quiet_link(neither_);
  neither_body_ = wrapped_label(copy("restore.chooser.neither.body"), chooser_);
  // Matches the button's unchecked start; from then on the toggled signal drives the visibility.
  neither_body_->hide();
  layout->addWidget(neither_);
  layout->addWidget(neither_body_);
  column->addWidget(chooser_);
}

// Lays out the word entry from top to bottom: explanation, paste card, host row, field, submit,
// status texts and the closing actions. The paste button, field and submit button start disabled,
// since words may be entered only after an open has been answered.
void CustodyRestoreView::build_prompt(QVBoxLayout* column) {
  const bool blocking = options_.blocking;
  header_card_ = new RecoveryCard(content_, std::string("key"));
  header_body_ =
      body_label(blocking ? blocking_copy("restoration.blocking.body") : copy("restoration.words.body"), header_card_);
  header_card_->body_layout()->addWidget(header_body_);
  column->addWidget(header_card_);

  paste_card_ = new RecoveryCard(content_);
  paste_heading_ = wrapped_label(paste_copy("paste.heading"), paste_card_);
  paste_heading_->setProperty("recoveryHeadline", QStringLiteral("true"));
  paste_ = new QPushButton(paste_copy("paste.action"), paste_card_);
  paste_->setProperty("recoveryPaste", QStringLiteral("true"));
  paste_->setEnabled(false);
  fix_height(paste_);
  feedback_ = body_label(QString(), paste_card_);
  clear_copied_ = new QPushButton(paste_copy("paste.clear"), paste_card_);
  clear_copied_->hide();
  fix_height(clear_copied_);
  enter_below_ = body_label(paste_copy("paste.enter_below"), paste_card_);
  // The casts are needed because a braced list in a range loop must have a single element type,
  // and these pointers differ.
  for (QWidget* widget :
       {static_cast<QWidget*>(paste_heading_), static_cast<QWidget*>(paste_), static_cast<QWidget*>(feedback_),
        static_cast<QWidget*>(clear_copied_), static_cast<QWidget*>(enter_below_)}) {
    paste_card_->body_layout()->addWidget(widget);
  }
  column->addWidget(paste_card_);

  host_row_ = new QWidget(content_);
  auto* host_layout = new QHBoxLayout(host_row_);
  host_layout->setContentsMargins(0, 0, 0, 0);
  if (!blocking) {
    // Without a pairing handler the button is still created, with empty text, so pairing_ can be
    // connected and disabled like the others.
    pairing_ = option_button(options_.pairing_handler ? copy("pairing.entry.action") : QString(), host_row_);
    host_layout->addWidget(pairing_);
  }
  host_layout->addStretch(1);
  column->addWidget(host_row_);

  field_label_ = plain_label(copy("restoration.words.label"), content_);
  field_ = new SecureWordField(content_);
  field_->setEchoMode(QLineEdit::Normal);
  field_->setAccessibleName(copy("restoration.words.label"));
  // What to type, for a screen reader that cannot read the value.
  field_->setAccessibleDescription(copy("restoration.words.body"));
  // Asks the input method not to store the typed words or offer predictions from them. These are
  // hints, which an input method may not honour.
  field_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  // settle turns the field on once an answer permits entry.
  field_->setEnabled(false);
  field_label_->setBuddy(field_);
  column->addWidget(field_label_);
  column->addWidget(field_);

  submit_ = new QPushButton(copy("restoration.words.action"), content_);
  submit_->setAccessibleName(copy("restoration.words.action"));
  submit_->setProperty("accent", true);
  submit_->setEnabled(false);
  fix_height(submit_);
  column->addWidget(submit_);

  status_title_ = wrapped_label(QString(), content_);
  status_title_->setProperty("class", QStringLiteral("title"));
  status_body_ = wrapped_label(QString(), content_);
  column->addWidget(status_title_);
  column->addWidget(status_body_);

  retry_ = new QPushButton(blocking_copy("restoration.blocking.retry"), content_);
  retry_->setVisible(blocking);
  fix_height(retry_);
  column->addWidget(retry_);

  choose_again_ = option_button(copy("restore.chooser.choose_again.action"), content_);
  quiet_link(choose_again_);
  column->addWidget(choose_again_);

  sign_out_ = new QPushButton(blocking_copy("restoration.blocking.sign_out"), content_);
  sign_out_->setProperty("destructive", true);
  sign_out_->setVisible(blocking);
  fix_height(sign_out_);
  column->addWidget(sign_out_);
}

// Must run after build and only once, since a second run would connect each signal again and
// handle one click twice.
void CustodyRestoreView::connect_controls() {
  connect(back_, &QPushButton::clicked, this, [this] { go_back(); });
  connect(submit_, &QPushButton::clicked, this, [this] { submit(); });
  // Return does not depend on the submit button being enabled, so submit repeats its own checks
  // instead of relying on the button.
  connect(field_, &QLineEdit::returnPressed, this, [this] { submit(); });
  connect(field_, &QLineEdit::textChanged, this, [this] { update_enabling(); });
  // textEdited fires only for the user's edits, textChanged for the program's too. Text set by
  // code therefore updates the enabled controls but does not reset the paste panel.
  connect(field_, &QLineEdit::textEdited, this, [this] { reset_paste_panel(); });
  connect(paste_, &QPushButton::clicked, this, [this] { paste(); });
  connect(clear_copied_, &QPushButton::clicked, this, [this] { clear_copied(); });
  connect(pairing_, &QPushButton::clicked, this, [this] { request_pairing(); });
  connect(retry_, &QPushButton::clicked, this, [this] { retry(); });
  connect(sign_out_, &QPushButton::clicked, this, &CustodyRestoreView::sign_out_requested);
  connect(choose_again_, &QPushButton::clicked, this, [this] { show_chooser(); });
  if (words_option_ != nullptr) {
    connect(words_option_, &QPushButton::clicked, this, [this] { set_page(Page::WORDS); });
    connect(neither_, &QPushButton::toggled, this, [this](bool checked) { neither_body_->setVisible(checked); });
  }
  // A clipboard change from any source means the words pasted earlier may no longer be there, so
  // the offer to clear them is withdrawn.
  connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
    if (closed_) return;
    clearer_->reset();
    clear_copied_->hide();
  });
  // Scrolls a control into view when it gains focus, for example by Tab. The new focus is null
  // when the application loses it, and the header's widgets lie outside content_, so both are
  // passed over.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget* /*old*/, QWidget* now) {
    if (!closed_ && now != nullptr && content_->isAncestorOf(now)) scroll_->make_visible(now);
  });
}

// Links neighbours in pairs: nine widgets give eight calls, the last from retry_ to sign_out_. It
// runs at the end of build because setTabOrder needs both widgets in one window, and content_
// joins this one only through setWidget.
void CustodyRestoreView::set_construction_tab_order() {
  QWidget* order[] = {back_, title_, paste_, clear_copied_, pairing_, field_, submit_, retry_, sign_out_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Rendering, status painting, pages and focus, the chooser and the paste
// panel.
#include <QApplication>
#include <QClipboard>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/copy/copy.h"
#include "core/error.h"
#include "protection_logic/recovery_paste.h"
#include "protection_logic/recovery_ui_copy.h"
#include "protection_logic/restore_copy.h"
#include "ui/protection/clipboard_clearer.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/protection/recovery_card.h"
#include "ui/protection/restore_scroll_area.h"
#include "ui/protection/secret_text.h"
#include "ui/protection/secure_word_field.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

QString paste_copy(std::string_view key) { return qt_text(protection::recovery_ui_text(key)); }

// Shown on the screen, not merely not hidden on its own.
bool shown_in(const QWidget* widget, const QWidget* root) { return widget != nullptr && widget->isVisibleTo(root); }

}  // namespace

double CustodyRestoreView::now() const { return options_.clock(); }

// Whether the recovery prompt can take input right now. isHidden() reads the card's own flag and
// not its ancestors', so the answer holds while the window itself is not shown. render() sets that
// flag first and asks afterwards through update_enabling().
bool CustodyRestoreView::prompt_eligible() const {
  return !closed_ && opened_ && !flight_ && field_->isEnabled() && !paste_card_->isHidden();
}

// Derives visibility from page_, prompt_visible_ and the flags, so it can be called after a change
// to any of them. update_enabling() has to come last: it reads whether paste_card_ is hidden,
// which the loop below settles.
void CustodyRestoreView::render() {
  const bool blocking = options_.blocking;
  if (chooser_ != nullptr) chooser_->setVisible(blocking && page_ == Page::CHOOSER);
  const bool prompt = page_ == Page::WORDS && prompt_visible_;
  for (QWidget* widget :
       {static_cast<QWidget*>(header_card_), static_cast<QWidget*>(paste_card_), static_cast<QWidget*>(field_label_),
        static_cast<QWidget*>(field_), static_cast<QWidget*>(submit_)}) {
    widget->setVisible(prompt);
  }
  const bool unfinished = unfinished_restoration();
  const bool has_pairing = static_cast<bool>(options_.pairing_handler);
  if (pairing_option_ != nullptr) pairing_option_->setVisible(!unfinished);
  // On the blocking screen the pairing button stays visible without a handler, and
  // update_enabling() then leaves it disabled. Elsewhere it appears with the prompt, provided a
  // handler exists.
  pairing_->setVisible(!unfinished && (blocking || (prompt && has_pairing)));
  choose_again_->setVisible(blocking && page_ == Page::WORDS && !unfinished);

  const bool persistent = unfinished || restore_outstanding_;
  const bool status_filled = !status_title_->text().isEmpty() || !status_body_->text().isEmpty();
  bool retry_shown = false;
  // Outside blocking mode retry stays hidden. Example on the chooser: a filled status with retry
  // enabled shows the button; the same status with retry disabled does not, unless the state is
  // persistent.
  if (blocking) {
    retry_shown = page_ == Page::WORDS ||
                  (page_ == Page::CHOOSER && (persistent || (status_filled && retry_->isEnabled()))) ||
                  (page_ == Page::LOADING && loading_retry_);
  }
  retry_->setVisible(retry_shown);
  const bool status_shown = page_ != Page::CHOOSER || persistent || status_filled;
  status_title_->setVisible(status_shown && !(page_ == Page::LOADING && !loading_retry_));
  status_body_->setVisible(status_shown);
  update_enabling();
}

// Sets enabled states from the current flags. Call it when the field's content changes outside
// render(), as empty_field() and paste() do, because submit_ depends on has_content().
void CustodyRestoreView::update_enabling() {
  const bool eligible = prompt_eligible();
  paste_->setEnabled(eligible);
  const bool has_pairing = static_cast<bool>(options_.pairing_handler);
  // The chooser hides the paste card, so eligible is false there. Blocking mode therefore tests
  // just for an open screen with no flight running.
  const bool pairing_ok = options_.blocking ? (!closed_ && !flight_) : eligible;
  pairing_->setEnabled(has_pairing && !unfinished_restoration() && pairing_ok);
  if (words_option_ != nullptr) {
    words_option_->setEnabled(!closed_);
    neither_->setEnabled(!closed_);
  }
  choose_again_->setEnabled(!closed_);
  submit_->setEnabled(eligible && field_->has_content());
}

// Resolves both texts before touching a widget, so an unresolved key also leaves the remembered
// presentation and the last announcement alone. Callers set the enabled states of field_, back_,
// retry_ and sign_out_ first, since remember_presentation() records them here.
void CustodyRestoreView::paint(const custody::CopyKeys& keys, bool announce_it) {
  protection::StatusTexts texts;
  try {
    texts = protection::resolve_status(keys, restored_on_ ? *restored_on_ : protection::format_restored_on(now()));
  } catch (const core::Error&) {
    // A key neither table holds: the status on screen stays as it was.
    return;
  }
  const QString title = qt_text(texts.title);
  const QString body = qt_text(texts.body);
  status_title_->setText(title);
  status_body_->setText(body);
  const QString description = title + QStringLiteral(". ") + body;
  status_title_->setAccessibleDescription(description);
  remember_presentation(keys);
  render();
  if (announce_it) {
    if (description != last_status_announcement_ && !status_title_->isHidden() && isVisible()) {
      announce(status_title_, description);
    }
  }
  // Stored even when nothing was spoken, so repainting this text later, for instance on the next
  // show, stays silent.
  last_status_announcement_ = description;
}

// With remember false the kept presentation and the last announcement survive, so hideEvent() can
// blank the screen and showEvent() can paint the status back without reading it out again. With
// remember true the cleared state itself goes to remember_presentation().
void CustodyRestoreView::clear_status(bool remember) {
  status_title_->clear();
  status_title_->setAccessibleDescription(QString());
  status_body_->clear();
  render();
  if (remember) {
    last_status_announcement_.clear();
    remember_presentation(std::nullopt);
  }
}

// Keeps a snapshot for showEvent(). In non-blocking mode it is taken just when custody is held or
// settings_success_ is set. Otherwise an earlier snapshot stays untouched, and with none stored
// the next show brings the prompt back.
void CustodyRestoreView::remember_presentation(const std::optional<custody::CopyKeys>& keys) {
  if (!options_.blocking && !held_custody_ && !settings_success_) return;
  presentation_ = Presentation{
      keys, field_->isEnabled(), back_->isEnabled(), retry_->isEnabled(), sign_out_->isEnabled(), prompt_visible_};
}

void CustodyRestoreView::announce(QWidget* target, const QString& text) { options_.announce(target, text); }

// Focus moves after rendering because its target depends on what is visible and enabled. Without
// an announcement the page is marked as already announced, so a later show does not read it out.
void CustodyRestoreView::set_page(Page page, bool announce_it) {
  const bool changed = page_ != page;
  page_ = page;
  render();
  if (changed) focus_page();
  if (announce_it) {
    announce_page();
  } else {
    announced_page_ = page_;
  }
}

// On the chooser a disabled first option yields to words_option_; on the words page the order of
// preference is paste, retry, choose again. A null target leaves focus where it is.
void CustodyRestoreView::focus_page() {
  QWidget* target = nullptr;
  switch (page_) {
    case Page::CHOOSER:
      target = first_option_ != nullptr && first_option_->isEnabled() ? first_option_ : words_option_;
      break;
    case Page::WORDS:
      if (shown_in(paste_, this) && paste_->isEnabled()) {
        target = paste_;
      } else if (shown_in(retry_, this) && retry_->isEnabled()) {
        target = retry_;
      } else {
        target = choose_again_;
      }
      break;
    case Page::LOADING:
      target = sign_out_;
      break;
  }
  if (target == nullptr) return;
  target->setFocus(Qt::OtherFocusReason);
  scroll_->make_visible(target, 0);
}

// Reads a page out once. If the widget is not visible yet, announced_page_ stays unchanged, so the
// showEvent() that follows still announces the page.
void CustodyRestoreView::announce_page() {
  if (!options_.blocking || announced_page_ == page_ || !isVisible()) return;
  QString text;
  switch (page_) {
    case Page::CHOOSER:
      text = chooser_headline_->text();
      break;
    case Page::WORDS:
      text = qt_text(core::copy_for("restoration.words.title"));
      break;
    case Page::LOADING:
      text = qt_text(core::copy_for("restore.loading.body"));
      break;
  }
  announced_page_ = page_;
  announce(title_, text);
}

// Climbs the parent chain and checks each QStackedWidget on the way, so one outer stack showing
// another page is enough to answer false. With no stack above, the answer is true.
bool CustodyRestoreView::is_current_page() const {
  const QWidget* child = this;
  for (const QWidget* parent = parentWidget(); parent != nullptr; child = parent, parent = parent->parentWidget()) {
    if (const auto* stack = qobject_cast<const QStackedWidget*>(parent)) {
      if (stack->currentWidget() != child) return false;
    }
  }
  return true;
}

// Orders the two options by the current recommendation, or words first if asking for it throws,
// and rebuilds the accessible description and tab order to match.
void CustodyRestoreView::refresh_chooser() {
  if (chooser_ == nullptr) return;
  bool recommended = false;
  if (options_.pairing_recommended) {
    try {
      recommended = options_.pairing_recommended();
    } catch (...) {
      recommended = false;
    }
  }
  const bool has_pairing = static_cast<bool>(options_.pairing_handler);
  recommended_->setVisible(recommended);
  unavailable_->setVisible(!has_pairing);
  QString description = pairing_body_->text();
  if (recommended) description += QStringLiteral(" ") + recommended_->text();
  if (!has_pairing) description += QStringLiteral(" ") + unavailable_->text();
  pairing_->setAccessibleDescription(description);

  // removeWidget() takes a widget out of the layout without deleting or reparenting it, so both
  // groups can be added back in the wanted order.
  options_layout_->removeWidget(pairing_option_);
  options_layout_->removeWidget(words_group_);
  QWidget* first = recommended ? pairing_option_ : words_group_;
  QWidget* second = recommended ? words_group_ : pairing_option_;
  options_layout_->addWidget(first);
  options_layout_->addWidget(second);
  first_option_ = recommended ? pairing_ : words_option_;
  QPushButton* second_option = recommended ? words_option_ : pairing_;

  QWidget* order[] = {title_, first_option_, second_option, neither_,      paste_,   clear_copied_,
                      field_, submit_,       retry_,        choose_again_, sign_out_};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

// The first show starts the OPEN dispatch; later shows restore what hideEvent() blanked. A closed
// view gets neither.
void CustodyRestoreView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (closed_) return;
  if (options_.blocking) {
    if (page_ == Page::CHOOSER) refresh_chooser();
  }
  if (dispatched_open_) {
    if (presentation_) {
      // A copy is needed because paint() can overwrite presentation_ during the restore. The
      // enabled states go back before paint(), which records them again.
      const Presentation kept = *presentation_;
      prompt_visible_ = kept.prompt_visible;
      field_->setEnabled(kept.field_enabled);
      back_->setEnabled(kept.back_enabled);
      retry_->setEnabled(kept.retry_enabled);
      sign_out_->setEnabled(kept.sign_out_enabled);
      render();
      if (kept.keys) {
        paint(*kept.keys);
      } else {
        clear_status();
      }
    } else {
      prompt_visible_ = true;
      render();
    }
  }
  if (options_.blocking) {
    focus_page();
    announce_page();
  } else {
    title_->setFocus(Qt::OtherFocusReason);
  }
  if (!dispatched_open_) {
    render();
    // Raised before the dispatch, so a show event arriving during it cannot start a second one.
    dispatched_open_ = true;
    start_dispatch(custody::RestorePath::OPEN, false, std::nullopt);
    if (options_.blocking) focus_page();
  }
}

void CustodyRestoreView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Nothing typed or painted stays behind a hidden screen; the remembered
  // presentation brings the states back on the next show.
  empty_field();
  clear_status(false);
}

void CustodyRestoreView::empty_field() {
  field_->wipe();
  reset_paste_panel();
  update_enabling();
}

void CustodyRestoreView::reset_paste_panel() {
  clearer_->reset();
  clear_copied_->hide();
  feedback_->clear();
}

// Tests the conditions of prompt_eligible() itself and also requires the view to be the current
// page of its stacks, so a view behind another page does not read the clipboard.
void CustodyRestoreView::paste() {
  if (closed_ || !opened_ || flight_ || !field_->isEnabled() || paste_card_->isHidden() || !is_current_page()) return;
  QString text = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
  QByteArray utf8 = text.toUtf8();
  // A null QString becomes nullopt, while an empty one stays a value of length zero. The view
  // points into utf8, so normalising must finish before the two buffers are wiped.
  const std::optional<std::string_view> value =
      text.isNull() ? std::nullopt : std::optional(std::string_view(utf8.constData(), utf8.size()));
  protection::PasteResult result = protection::normalize_pasted(value);
  wipe_unshared(utf8);
  wipe_unshared(text);
  if (std::holds_alternative<protection::Empty>(result) || std::holds_alternative<protection::TooLong>(result)) {
    const bool empty = std::holds_alternative<protection::Empty>(result);
    feedback_->setText(paste_copy(empty ? "paste.empty" : "paste.too_long"));
    announce(feedback_, feedback_->text());
    return;
  }
  field_->set_phrase(std::get<protection::Filled>(result).text());
  field_->setFocus(Qt::OtherFocusReason);
  feedback_->setText(paste_copy("paste.filled"));
  // Armed in this same handler, before events run again, so any later
  // change of the clipboard disarms it.
  clearer_->record();
  clear_copied_->show();
  update_enabling();
  announce(feedback_, paste_copy("paste.filled_announcement"));
}

void CustodyRestoreView::clear_copied() {
  QString message;
  switch (clearer_->clear()) {
    case ClearOutcome::CLEARED:
      message = QString::fromUtf8("Cleared from the clipboard on this PC. Clipboard history may still hold a copy.");
      break;
    case ClearOutcome::CHANGED:
      message = paste_copy("paste.clipboard_changed");
      break;
    case ClearOutcome::NOT_CONFIRMED:
      message = paste_copy("paste.clear_not_confirmed");
      break;
  }
  clear_copied_->hide();
  feedback_->setText(message);
  announce(feedback_, message);
}

std::pair<QString, QString> CustodyRestoreView::status_texts() const {
  return {status_title_->text(), status_body_->text()};
}

// Collects visible label and button texts. field_ is not among the widgets asked, so typed words
// do not appear in the result.
QStringList CustodyRestoreView::rendered_texts() const {
  QStringList texts;
  const auto add = [&texts, this](const QWidget* widget) {
    if (!shown_in(widget, this)) return;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) text = label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) text = button->text();
    if (!text.isEmpty()) texts << text;
  };
  add(title_);
  if (page_ == Page::CHOOSER && chooser_ != nullptr) {
    add(chooser_headline_);
    add(chooser_body_);
    // Follows the layout's order, so the list matches whichever option refresh_chooser() put
    // first.
    for (int i = 0; i < options_layout_->count(); ++i) {
      QWidget* group = options_layout_->itemAt(i)->widget();
      if (group == pairing_option_) {
        for (const QWidget* widget :
             {static_cast<const QWidget*>(recommended_), static_cast<const QWidget*>(pairing_),
              static_cast<const QWidget*>(pairing_body_), static_cast<const QWidget*>(unavailable_)}) {
          add(widget);
        }
      } else {
        add(words_option_);
        add(words_body_);
      }
    }
    add(neither_);
    add(neither_body_);
    add(status_title_);
    add(status_body_);
    add(retry_);
    add(sign_out_);
    return texts;
  }
  for (const QWidget* widget : {static_cast<const QWidget*>(header_body_), static_cast<const QWidget*>(paste_heading_),
                                static_cast<const QWidget*>(paste_), static_cast<const QWidget*>(feedback_),
                                static_cast<const QWidget*>(clear_copied_), static_cast<const QWidget*>(enter_below_),
                                static_cast<const QWidget*>(pairing_), static_cast<const QWidget*>(field_label_),
                                static_cast<const QWidget*>(submit_), static_cast<const QWidget*>(status_title_),
                                static_cast<const QWidget*>(status_body_), static_cast<const QWidget*>(retry_),
                                static_cast<const QWidget*>(choose_again_), static_cast<const QWidget*>(sign_out_)}) {
    add(widget);
  }
  return texts;
}

}  // namespace elvarin::ui

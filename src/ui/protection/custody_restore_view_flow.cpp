// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Dispatches, settling and the window's operations.
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <atomic>

#include "protection_logic/restore_copy.h"
#include "ui/protection/clipboard_clearer.h"
#include "ui/protection/custody_restore_view.h"
#include "ui/protection/restore_scroll_area.h"
#include "ui/protection/secure_word_field.h"
#include "ui_kit/contrast_watch.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

using custody::CopyKeys;
using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;
using custody::RestorePath;

// Sends each restore attempt to a runner and turns its answer into flags, enabled controls and
// painted text. start_dispatch raises generation_ and gives the runner a completion carrying that
// number; the answer returns through the mailbox to settle, which drops it if generation_ has
// moved on. Leaving, pairing, account release and shutdown raise the number too, and so abandon an
// attempt without having to stop its runner. flight_ is set while an attempt runs and keeps submit
// and retry from starting a second one.
const CopyKeys kRestoring{"restoration.restoring.title", "restoration.restoring.body"};
const CopyKeys kReconciling{"restoration.blocking.reconciling.title", "restoration.blocking.reconciling.body"};
const CopyKeys kFailed{"restoration.failed.title", "restoration.failed.body"};
const CopyKeys kLoading{"restore.navigation.title", "restore.loading.body"};
const CopyKeys kSaveFailed{"restore.pairing.save_failed.title", "restore.pairing.save_failed.body"};
const CopyKeys kBaselineFailed{"restoration.refused.already.title", "restoration.refused.unavailable.body"};

}  // namespace

// The completion holds only a weak reference to the mailbox, so a runner may keep it and call it
// after the view is gone; the call then does nothing.
RestoreCompletion CustodyRestoreView::completion_for(RestorePath path, std::uint64_t token) {
  std::weak_ptr<RestoreMailbox> mailbox = mailbox_;
  // One answer per dispatch: a runner that calls twice is heard once.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [mailbox, path, token, answered](RestoreAnswer answer) {
    // exchange returns the old value: the first call sees false and goes on, later ones see true
    // and stop, even when two threads call at once.
    if (answered->exchange(true)) return;
    if (const auto box = mailbox.lock()) box->post(path, token, std::move(answer));
  };
}

// A SUBMIT must come with a phrase, which is dereferenced unchecked. The retry flag picks the
// runner only for an OPEN.
void CustodyRestoreView::start_dispatch(RestorePath path, bool retry, std::optional<security::SecureBytes> phrase) {
  const std::uint64_t token = ++generation_;
  flight_ = path;
  restore_outstanding_ = path == RestorePath::SUBMIT || retry;
  // Back and Sign-out stay usable: a runner that never answers must not
  // trap the person on this screen.
  field_->setEnabled(false);
  retry_->setEnabled(false);
  update_enabling();
  // In blocking form a retry after an unconfirmed restore shows the reconciling text, while other
  // opens show no status. A submit, or an open in Settings, shows the restoring text.
  if (options_.blocking && retry && unconfirmed_) {
    paint(kReconciling);
  } else if (options_.blocking && path == RestorePath::OPEN) {
    clear_status();
  } else {
    paint(kRestoring);
  }
  RestoreCompletion done = completion_for(path, token);
  try {
    if (path == RestorePath::SUBMIT) {
      options_.submit_runner(std::move(*phrase), std::move(done));
    } else if (retry) {
      options_.retry_runner(std::move(done));
    } else {
      options_.open_runner(std::move(done));
    }
  } catch (...) {
    // Nothing reached the service, so no try is spent; the error itself is
    // never shown or logged.
    if (flight_ == path && generation_ == token) {
      settle(path, token, RestorationOutcome::refused(RestorationRefusal::STORAGE_FAILURE));
    }
  }
}

void CustodyRestoreView::settle(RestorePath path, std::uint64_t token, RestoreAnswer answer) {
  if (closed_ || token != generation_) return;
  // Read before opened_ is updated further down, or the first successful open would not be
  // recognised.
  const bool initial_open = path == RestorePath::OPEN && !opened_;
  flight_.reset();
  back_->setEnabled(true);
  sign_out_->setEnabled(options_.blocking);

  const RestorationOutcome* outcome = std::get_if<RestorationOutcome>(&answer);
  const bool foreign = std::holds_alternative<UnreadableAnswer>(answer);
  const bool none = std::holds_alternative<std::monostate>(answer);
  // For an answer that is not an outcome all three values stay empty, so the comparisons with a
  // state or refusal below are false.
  const std::optional<RestorationState> state = outcome ? std::optional(outcome->state()) : std::nullopt;
  const std::optional<RestorationRefusal> refusal = outcome ? outcome->refusal() : std::nullopt;
  const std::optional<std::int64_t> attempts = outcome ? outcome->attempts_remaining() : std::nullopt;

  restore_outstanding_ = false;
  // In blocking form both flags outlive the answer that set them, so a later failed retry does not
  // bring the word prompt back. In Settings they are worked out anew for each answer.
  unconfirmed_ = (options_.blocking && unconfirmed_) || state == RestorationState::NOT_YET_CONFIRMED;
  held_custody_ = (options_.blocking && held_custody_) ||
                  (state == RestorationState::REFUSED && refusal == RestorationRefusal::LOCAL_CUSTODY_PRESENT);
  const bool resting = state == RestorationState::ELIGIBLE_WORDS;
  // ELIGIBLE_WORDS is the answer that clears both flags and lets words be entered again.
  if (resting) {
    unconfirmed_ = false;
    held_custody_ = false;
  }
  if (options_.blocking && state == RestorationState::RESTORED) {
    held_custody_ = true;
    unconfirmed_ = false;
  }
  const bool terminal = outcome != nullptr && protection::is_terminal_outcome(*outcome);
  retry_->setEnabled(options_.blocking && (!terminal || unconfirmed_ || held_custody_));

  if (!options_.blocking && path == RestorePath::SUBMIT && state == RestorationState::RESTORED) {
    settings_success_ = true;
    restored_on_ = protection::format_restored_on(now());
  } else {
    settings_success_ = false;
  }
  if (resting && path == RestorePath::OPEN) opened_ = true;

  // A missing count does not close the field, but zero does. A non-terminal refusal of a submit
  // with 2 tries left keeps it open; with 0 left, or after a refused open, it is disabled.
  const bool field_enabled =
      !held_custody_ && (!attempts || *attempts > 0) &&
      (resting || (state == RestorationState::REFUSED && path == RestorePath::SUBMIT && !terminal));
  field_->setEnabled(field_enabled);
  if (state == RestorationState::RESTORED || state == RestorationState::NOT_YET_CONFIRMED || foreign ||
      (path == RestorePath::SUBMIT && none) || terminal) {
    empty_field();
  }
  // If neither branch applies, the prompt stays as it was, shown or hidden.
  if (held_custody_ || (options_.blocking && unconfirmed_)) {
    prompt_visible_ = false;
  } else if (field_enabled) {
    prompt_visible_ = true;
  }
  render();

  if (initial_open && options_.blocking && page_ == Page::CHOOSER && words_option_->hasFocus()) focus_page();
  if (!options_.blocking && resting && !field_->has_content()) field_->setFocus();

  std::optional<CopyKeys> pair;
  if (foreign || (none && path == RestorePath::SUBMIT)) {
    pair = kFailed;
  } else if (outcome != nullptr) {
    pair = protection::restore_copy_choice(*outcome, path, options_.blocking, false);
  }
  // While another page is showing, nothing is painted. Only a success in Settings is passed on to
  // be remembered; other results pass an empty value.
  if (!is_current_page()) {
    remember_presentation(settings_success_ ? pair : std::nullopt);
    return;
  }
  if (pair) {
    paint(*pair);
  } else {
    clear_status();
  }
}

void CustodyRestoreView::submit() {
  // opened_ is set only by an open answered with ELIGIBLE_WORDS, so words cannot be sent before
  // that.
  if (closed_ || flight_ || !opened_ || (options_.blocking && page_ != Page::WORDS)) return;
  // An empty submission would spend one of the service's tries.
  if (!field_->has_content()) return;
  security::SecureBytes phrase = field_->take_phrase();
  reset_paste_panel();
  start_dispatch(RestorePath::SUBMIT, false, std::move(phrase));
}

void CustodyRestoreView::retry() {
  if (!options_.blocking || closed_ || flight_) return;
  // After a failed pairing install, retry asks for the install again through a signal instead of
  // dispatching an open. The button is disabled first, so a second click does nothing until a
  // failure enables it again.
  if (pairing_install_retry_) {
    if (!retry_->isEnabled()) return;
    retry_->setEnabled(false);
    remember_presentation(presentation_ ? presentation_->keys : std::nullopt);
    Q_EMIT pairing_retry_requested();
    return;
  }
  start_dispatch(RestorePath::OPEN, true, std::nullopt);
}

void CustodyRestoreView::go_back() {
  if (options_.blocking || closed_) return;
  if (flight_) {
    // Leaving drops the answer; the window settles custody on its own.
    ++generation_;
    flight_.reset();
    restore_outstanding_ = false;
  }
  empty_field();
  Q_EMIT back_requested();
}

// The field is emptied before the signal goes out, so typed words are gone by the time the pairing
// handler runs.
void CustodyRestoreView::request_pairing() {
  if (closed_ || flight_ || unfinished_restoration() || !options_.pairing_handler || !pairing_->isEnabled() ||
      !is_current_page()) {
    return;
  }
  empty_field();
  Q_EMIT pairing_requested();
}

// Leaves generation_ alone, so an attempt in flight still settles while the chooser is showing.
void CustodyRestoreView::show_chooser() {
  if (closed_ || !options_.blocking) return;
  empty_field();
  refresh_chooser();
  set_page(Page::CHOOSER);
  focus_page();
}

void CustodyRestoreView::show_pairing_loading() {
  if (closed_ || !options_.blocking) return;
  ++generation_;
  flight_.reset();
  dispatched_open_ = true;
  restore_outstanding_ = false;
  unconfirmed_ = false;
  pairing_install_retry_ = false;
  // Keeps the word prompt hidden and makes unfinished_restoration true, which blocks another
  // pairing request.
  held_custody_ = true;
  loading_retry_ = false;
  empty_field();
  field_->setEnabled(false);
  retry_->setEnabled(false);
  sign_out_->setEnabled(true);
  prompt_visible_ = false;
  paint(kLoading, false);
  set_page(Page::LOADING);
}

void CustodyRestoreView::pairing_install_failed() {
  if (closed_ || !options_.blocking) return;
  // Must be read before the state changes below. A repeated failure with retry still enabled is
  // not a new entry and keeps last_status_announcement_; one that follows a press of retry, which
  // disabled the button, clears it.
  const bool entering = page_ != Page::WORDS || !pairing_install_retry_ || !retry_->isEnabled();
  ++generation_;
  flight_.reset();
  dispatched_open_ = true;
  restore_outstanding_ = false;
  unconfirmed_ = true;
  pairing_install_retry_ = true;
  empty_field();
  prompt_visible_ = false;
  set_page(Page::WORDS, false);
  if (entering) last_status_announcement_.clear();
  show_failure(kSaveFailed);
  focus_page();
}

void CustodyRestoreView::baseline_failed() {
  if (closed_ || !options_.blocking) return;
  // Read before show_failure sets loading_retry_. Focus therefore moves from sign-out to retry on
  // the first failure only, and not when the person has placed it elsewhere.
  const bool move_focus = page_ == Page::LOADING && !loading_retry_ && sign_out_->hasFocus();
  show_failure(kBaselineFailed);
  if (move_focus) {
    retry_->setFocus();
    scroll_->make_visible(retry_, 0);
  }
}

void CustodyRestoreView::show_failure(const CopyKeys& keys, bool announce) {
  loading_retry_ = true;
  prompt_visible_ = false;
  field_->setEnabled(false);
  update_enabling();
  retry_->setEnabled(true);
  sign_out_->setEnabled(true);
  paint(keys, announce);
}

void CustodyRestoreView::clear_entry() { empty_field(); }

// Returns the view to its starting state and also reopens one that was shut down. With opened_
// false, submit does nothing until a new open succeeds.
void CustodyRestoreView::clear_account_content() {
  const bool was_closed = closed_;
  ++generation_;
  flight_.reset();
  restore_outstanding_ = false;
  unconfirmed_ = false;
  held_custody_ = false;
  pairing_install_retry_ = false;
  loading_retry_ = false;
  settings_success_ = false;
  restored_on_.reset();
  opened_ = false;
  closed_ = false;
  dispatched_open_ = false;
  empty_field();
  clear_status();
  presentation_.reset();
  last_status_announcement_.clear();
  announced_page_.reset();
  prompt_visible_ = true;
  if (neither_ != nullptr) neither_->setChecked(false);
  if (options_.blocking) page_ = Page::CHOOSER;
  // The old helpers were disposed by shutdown and cannot be armed again, so they are replaced.
  if (was_closed) {
    clearer_->deleteLater();
    contrast_->deleteLater();
    arm_clipboard_helpers();
  }
  render();
  // Comes after render so that these controls end up disabled whatever render decided.
  for (QWidget* widget :
       {static_cast<QWidget*>(field_), static_cast<QWidget*>(submit_), static_cast<QWidget*>(paste_),
        static_cast<QWidget*>(pairing_), static_cast<QWidget*>(retry_), static_cast<QWidget*>(sign_out_)}) {
    widget->setEnabled(false);
  }
}

// closed_ is set first, so the clipboard and focus handlers already return early while the rest is
// cleared. Repeated calls only set the same values again and raise generation_ further.
void CustodyRestoreView::shutdown() {
  closed_ = true;
  clearer_->dispose();
  contrast_->dispose();
  ++generation_;
  flight_.reset();
  restore_outstanding_ = false;
  unconfirmed_ = false;
  held_custody_ = false;
  presentation_.reset();
  empty_field();
  for (QWidget* widget : {static_cast<QWidget*>(field_), static_cast<QWidget*>(submit_), static_cast<QWidget*>(paste_),
                          static_cast<QWidget*>(pairing_), static_cast<QWidget*>(choose_again_),
                          static_cast<QWidget*>(retry_), static_cast<QWidget*>(sign_out_)}) {
    widget->setEnabled(false);
  }
  if (words_option_ != nullptr) {
    words_option_->setEnabled(false);
    neither_->setEnabled(false);
  }
}

void CustodyRestoreView::closeEvent(QCloseEvent* event) {
  shutdown();
  QWidget::closeEvent(event);
}

}  // namespace elvarin::ui

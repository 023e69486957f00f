// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "sealing/first_run_copy.h"
#include "ui/protection/first_run_protection_view.h"
#include "ui/protection/first_run_word_grid.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

using custody::FirstRunState;
using sealing::GateState;

// Turns the page model, the pending words and the latest outcome into what the first-run page
// shows. paint() is the main path: a failed or unfinished check ends early in notice(), otherwise
// it picks copy keys and buttons, resolves the keys through sealing::copy_surface and lets an
// outcome replace the body. When the gate asks for protection and nothing else claims the page,
// paint_intro() swaps the plain title and body for the scrolling introduction. leave_intro()
// undoes that swap and the button regrouping of paint_required(), so it has to run before another
// page is painted. presentation_name_ carries over what was last shown, which the focus handling
// in paint() depends on.
constexpr std::string_view kCheckingTitle = "custody.presentation.checking.title";
constexpr std::string_view kCheckingBody = "custody.presentation.checking.body";
constexpr std::string_view kResponsibility = "custody.firstrun.responsibility.body";
constexpr std::string_view kConfirmKey = "custody.firstrun.words_confirm.action";
constexpr std::string_view kIntro = "custody.firstrun.intro.";

std::optional<std::string_view> text_of(std::string_view key) { return sealing::first_run_copy(key); }

// Missing copy comes back as an empty string; use text_of() where the caller must tell the two
// apart.
QString text_or_empty(std::string_view key) { return qt_text(text_of(key).value_or(std::string_view())); }

// Takes the half-open range from..to, cut off at the end of texts. With three texts, 1 and 3 give
// the second and third with a blank line between them.
QString joined(const std::vector<std::string>& texts, std::size_t from, std::size_t to) {
  QStringList parts;
  for (std::size_t index = from; index < std::min(to, texts.size()); ++index) parts.append(qt_text(texts[index]));
  return parts.join(QStringLiteral("\n\n"));
}

bool protect_gate(GateState gate) { return gate == GateState::PROTECT_FRESH || gate == GateState::PROTECT_EXISTING; }

// An EnrolmentOutcome falls through to nullopt because paint() words it separately.
std::optional<std::string_view> outcome_copy_key(const FirstRunOutcome& outcome) {
  if (const auto* actions = std::get_if<sealing::SealingActions>(&outcome)) return actions->copy_key;
  if (const auto* spare = std::get_if<custody::SpareKeyOutcome>(&outcome)) return spare->copy_key;
  return std::nullopt;
}

std::optional<sealing::CheckingReason> checking_reason_of(const std::optional<sealing::GateReason>& reason) {
  if (!reason) return std::nullopt;
  if (const auto* checking = std::get_if<sealing::CheckingReason>(&*reason)) return *checking;
  return std::nullopt;
}

// Other GateFailure values count as false and go on to the normal painting.
bool check_failed(const std::optional<sealing::GateReason>& reason) {
  if (!reason) return false;
  const auto* failure = std::get_if<sealing::GateFailure>(&*reason);
  return failure != nullptr && *failure == sealing::GateFailure::CHECK_FAILED;
}

}  // namespace

// The first match wins: the CHOICE and RECEIPT flows beat read_only, and read_only beats the gate.
// The first key is the title and the rest form the body.
PresentationKeys presentation_keys(const FirstRunPageModel& model) {
  if (model.flow == FirstRunState::CHOICE) return {"first_run_doorman", {"od3.doorman.title", "od3.doorman.body"}};
  if (model.flow == FirstRunState::RECEIPT) return {"spare_key_status", {"od3.doorman.title", "od3.receipt.body"}};
  if (model.read_only) {
    return {"protection_error", {"custody.firstrun.fresh.title", "custody.firstrun.protection_failed.body"}};
  }
  if (protect_gate(model.gate)) {
    const bool existing = model.gate == GateState::PROTECT_EXISTING;
    const std::string intro(kIntro);
    // The title key has to stay first, since paint_intro() takes texts.front() as its headline. A
    // fresh account ends up with 15 keys, an existing one with 17.
    std::vector<std::string> keys = {intro + (existing ? "title_existing" : "title_fresh"), intro + "subhead",
                                     intro + "key_title", intro + (existing ? "key_body_existing" : "key_body_fresh")};
    if (existing) {
      keys.push_back(intro + "older_title");
      keys.emplace_back("custody.firstrun.existing.older_notes.body");
    }
    for (const char* name : {"words_title", "words_body", "choice_title", "choice_body", "how_it_works",
                             "how_it_works_lead", "option_only_you", "option_copy", "processing"}) {
      keys.push_back(intro + name);
    }
    keys.emplace_back("custody.firstrun.only_you.body");
    keys.emplace_back("custody.firstrun.copy_preview.body");
    return {"first_run_explain", keys};
  }
  // The remaining gates, CHECKING and RESTORE_FROM_WORDS alike, get the checking wording.
  return {"checking", {std::string(kCheckingTitle), std::string(kCheckingBody)}};
}

// Falls back twice: from the outcome's own text to the general unknown text, then to an empty
// string.
std::string enrolment_copy(custody::EnrolmentOutcome outcome) {
  const std::string key = "custody.enrolment." + std::string(custody::to_token(outcome));
  return std::string(text_of(key).value_or(text_of("custody.sealing.unknown").value_or(std::string_view())));
}

void FirstRunProtectionView::clear_primary() {
  for (std::string_view name : {"protect", "update"}) action(name)->setProperty("accent", false);
  sign_out_->setProperty("subtle", false);
  sign_out_->setFlat(false);
}

// Pass only "protect" or "update": clear_primary() resets just those two, so an accent set on
// another button would stay. Sign-out goes flat to leave one prominent button.
void FirstRunProtectionView::set_primary(std::string_view name) {
  action(name)->setProperty("accent", true);
  for (std::string_view other : {"protect", "update"}) {
    if (other != name) action(other)->setProperty("accent", false);
  }
  sign_out_->setProperty("subtle", true);
  sign_out_->setFlat(true);
}

void FirstRunProtectionView::leave_intro() {
  if (required_actions_grouped_) {
    // Each action is appended again, not just the moved ones, so the row returns to the order of
    // actions_ with sign-out last.
    for (auto& [name, button] : actions_) {
      // Read before addWidget(), because a change of parent can alter visibility. isHidden()
      // reports the button's own state, so it holds even while the whole page is off screen.
      const bool shown = !button->isHidden();
      layout_->addWidget(button);
      button->setVisible(shown);
    }
    layout_->addWidget(sign_out_);
    sign_out_->show();
    required_actions_grouped_ = false;
  }
  clear_primary();
  busy_bar_->hide();
  intro_scroll_->hide();
  intro_visible_ = false;
  body_scroll_->show();
  title_->show();
  body_->show();
}

// Sets the title and the state of each button, so a caller wanting something else has to set it
// after this call. An empty offered list hides all the actions. presentation_name_ is left alone
// and is the caller's to reset.
void FirstRunProtectionView::notice(const QString& body, std::initializer_list<std::string_view> offered) {
  leave_intro();
  clear_words();
  title_->setText(qt_text(HIDDEN_TITLE));
  body_->setText(body);
  for (auto& [name, button] : actions_) {
    button->setVisible(std::find(offered.begin(), offered.end(), name) != offered.end());
    button->setEnabled(!busy_);
  }
  apply_cover();
}

void FirstRunProtectionView::paint_hidden(HiddenReason reason) {
  notice(qt_text(hidden_copy(reason)), {"reveal"});
  // With no name stored, the next paint() cannot take the choice for already being on screen.
  presentation_name_.reset();
}

void FirstRunProtectionView::paint_reveal_failed(RevealFailure failure) {
  // UNAVAILABLE leads to restoring, MANAGED leaves no action at all, and the other failures let
  // the user try the reveal again.
  switch (failure) {
    case RevealFailure::UNAVAILABLE:
      notice(qt_text(failure_copy(failure)), {"restore"});
      break;
    case RevealFailure::MANAGED:
      notice(qt_text(failure_copy(failure)), {});
      break;
    default:
      notice(qt_text(failure_copy(failure)), {"reveal"});
      break;
  }
  presentation_name_.reset();
}

void FirstRunProtectionView::paint_required(sealing::ProtectionRequirement requirement) {
  const bool update = requirement == sealing::ProtectionRequirement::UPDATE_REQUIRED;
  const std::string_view primary = update ? "update" : "protect";
  if (update) {
    notice(text_or_empty("custody.firstrun.update.body"), {"update", "continue_reading"});
    // Set after notice(), which has just written HIDDEN_TITLE.
    title_->setText(text_or_empty("custody.firstrun.update.title"));
  } else {
    notice(text_or_empty("custody.firstrun.required.body"), {"protect", "continue_reading"});
    title_->setText(text_or_empty("custody.firstrun.required.banner"));
  }
  presentation_name_.reset();
  protect_now_ = true;
  action("protect")->setText(QStringLiteral("Protect now"));
  // Undoes the disabling in notice() when busy_ is set, so the requirement can be answered even
  // then.
  action(primary)->setEnabled(true);
  action("continue_reading")->setEnabled(true);
  set_primary(primary);
  // The answer sits right under the question until the next paint.
  body_layout_->insertWidget(2, action(primary));
  body_layout_->insertWidget(3, action("continue_reading"));
  body_layout_->insertWidget(4, sign_out_);
  // Moving into another layout can change the parent and leave a widget hidden, so each one is
  // shown explicitly.
  for (QWidget* moved : {static_cast<QWidget*>(action(primary)), static_cast<QWidget*>(action("continue_reading")),
                         static_cast<QWidget*>(sign_out_)}) {
    moved->show();
  }
  // Tells leave_intro() to move the buttons back. It can only be set down here, because notice()
  // above runs leave_intro(), which clears it.
  required_actions_grouped_ = true;
}

// reason_override wins over the model's own reason. A failed check returns before pending is
// stored, so words passed along with it are not shown; a mere checking reason gives way to pending
// words instead.
void FirstRunProtectionView::paint(const std::optional<FirstRunPageModel>& model, PendingWords pending,
                                   const FirstRunOutcome& given_outcome, bool advisory,
                                   const std::optional<sealing::GateReason>& reason_override) {
  // 1. What had the focus, and whether the choice was on screen.
  QPushButton* focused = nullptr;
  // Looked up before anything is hidden, because hiding a focused button moves the focus
  // elsewhere.
  for (auto& [name, button] : actions_) {
    if (button->hasFocus()) {
      focused = button;
      break;
    }
  }
  QPushButton* accept = action("accept");
  QPushButton* decline = action("decline");
  // The name alone is not enough: when the choice's wording is missing, the name is stored but
  // both buttons stay hidden.
  const bool choice_before = presentation_name_ == "first_run_doorman" && (!accept->isHidden() || !decline->isHidden());

  leave_intro();
  // A copy, since a checking reason found in it is cleared below.
  FirstRunOutcome outcome = given_outcome;
  const std::optional<std::string_view> outcome_key = outcome_copy_key(outcome);
  // An empty outcome_key compares unequal, so no outcome means not ineligible.
  const bool ineligible = outcome_key == sealing::kSealingIneligibleCopyKey;

  std::optional<sealing::GateReason> reason = reason_override;
  if (!reason && model) reason = model->reason;

  if (check_failed(reason)) {
    notice(QStringLiteral("Check your connection, then try again."), {"retry", "continue_reading"});
    title_->setText(QStringLiteral("We couldn't check your account's protection"));
    action("retry")->setEnabled(true);
    action("continue_reading")->setEnabled(true);
    presentation_name_.reset();
    return;
  }
  std::optional<sealing::CheckingReason> checking = checking_reason_of(reason);
  if (const auto* outcome_reason = std::get_if<sealing::CheckingReason>(&outcome)) {
    // The outcome's checking reason replaces the one from the gate. outcome_key is already empty
    // in this case, so clearing the outcome loses no copy.
    checking = *outcome_reason;
    outcome = std::monostate{};
  }
  if (!pending && checking) {
    notice(qt_text(checking_copy(*checking)), {"retry"});
    title_->setText(qt_text(CHECKING_FAILURE));
    presentation_name_.reset();
    return;
  }

  // 8. The keys and the actions offered.
  for (auto& [name, button] : actions_) button->hide();
  std::vector<std::string> keys;
  std::vector<std::string_view> offered;
  bool choice = false;
  if (pending) {
    clear_words();
    // Stored only after clear_words(), so that the clearing acts on the previous words and not on
    // these.
    pending_ = std::move(pending);
    // Slots count from 1 to 12. The cells are shown again because a LOCAL_CUSTODY_PRESENT outcome
    // may have hidden them in an earlier paint.
    for (int slot = 1; slot <= FirstRunWordGrid::kCells; ++slot) {
      cell(slot)->show();
      cell(slot)->word_label()->show();
    }
    word_panel_->show();
    advisory_->setVisible(advisory);
    keys = {"custody.firstrun.fresh.title", std::string(kResponsibility)};
    presentation_name_ = "first_run_words";
  } else if (!model) {
    clear_words();
    keys = {std::string(kCheckingTitle), std::string(kCheckingBody)};
    presentation_name_.reset();
  } else {
    clear_words();
    PresentationKeys chosen = presentation_keys(*model);
    presentation_name_ = chosen.name;
    keys = std::move(chosen.keys);
    // The first match decides the buttons: the flow comes before the gate, and the gate before
    // read_only.
    if (model->flow == FirstRunState::CHOICE) {
      offered = {"accept", "decline"};
      choice = true;
    } else if (model->flow == FirstRunState::RECEIPT) {
      offered = {"done"};
    } else if (model->flow == FirstRunState::DONE && model->consent == false) {
      offered = {"done"};
    } else if (model->gate == GateState::RESTORE_FROM_WORDS) {
      offered = {"restore", "retry"};
    } else if (protect_gate(model->gate)) {
      offered = {"protect", "retry"};
    } else if (model->gate == GateState::CHECKING) {
      // A running check offers no button; only an ineligible outcome adds retry.
      if (ineligible) offered = {"retry"};
    } else if (model->read_only) {
      offered = {"retry", "continue_reading"};
    } else {
      offered = {"retry"};
    }
  }

  // 9. The texts.
  std::vector<std::string_view> surface_keys(keys.begin(), keys.end());
  if (choice) {
    // The button texts are resolved with the page so that missing wording for either one counts
    // against the whole choice.
    surface_keys.emplace_back("od3.doorman.accept");
    surface_keys.emplace_back("od3.doorman.decline");
  }
  const sealing::CopySurface surface = sealing::copy_surface(surface_keys);
  const bool enabled = surface.action_enabled;

  // 10. Title and body.
  title_->setText(ineligible ? qt_text(CHECKING_FAILURE)
                             : (surface.texts.empty() ? QString() : qt_text(surface.texts.front())));
  // Stopping at keys.size() keeps the button texts out of the body. For the choice there are four
  // surface keys but two page keys, so the range 1 to 2 yields just od3.doorman.body.
  body_->setText(joined(surface.texts, 1, keys.size()));

  // 11. An outcome replaces the body.
  if (const auto* enrolment = std::get_if<custody::EnrolmentOutcome>(&outcome)) {
    // Here the word panel stays up without its cells, and only if the responsibility text exists.
    if (*enrolment == custody::EnrolmentOutcome::LOCAL_CUSTODY_PRESENT) {
      const std::optional<std::string_view> responsibility = text_of(kResponsibility);
      body_->setText(qt_text(responsibility.value_or(std::string_view())));
      for (int slot = 1; slot <= FirstRunWordGrid::kCells; ++slot) {
        cell(slot)->hide();
        cell(slot)->word_label()->hide();
      }
      word_panel_->setVisible(responsibility.has_value());
    } else {
      body_->setText(qt_text(enrolment_copy(*enrolment)));
    }
  } else if (outcome_key) {
    // An outcome key without text falls back to the checking title and body, joined into one body.
    const std::optional<std::string_view> text = text_of(*outcome_key);
    body_->setText(text ? qt_text(*text)
                        : text_or_empty(kCheckingTitle) + QStringLiteral("\n\n") + text_or_empty(kCheckingBody));
  }

  // 12. A declined recovery copy.
  if (model && !pending_ && model->consent == false) {
    // Comes after the outcome step and therefore replaces its text as well; without this copy the
    // body stays as it was.
    if (const auto forfeiture = text_of("od3.forfeiture.body")) body_->setText(qt_text(*forfeiture));
  }

  // 13-14. The actions.
  for (std::string_view name : offered) {
    QPushButton* button = action(name);
    // With wording missing, the choice is withdrawn completely rather than shown disabled.
    if (choice && !enabled) {
      button->setEnabled(false);
      button->hide();
      continue;
    }
    const QString key = button->property("copyKey").toString();
    // A button without a copyKey has no wording to wait for; one whose key has no text is shown
    // but disabled.
    const bool key_ok = key.isEmpty() || text_of(key.toStdString()).has_value();
    button->show();
    button->setEnabled(enabled && key_ok && !busy_);
  }

  // 15. Words are never shown beside missing wording.
  if (pending_ && !enabled) clear_words();

  // 16.
  confirm_box_->setEnabled(text_of(kConfirmKey).has_value());
  // Called once the words and the checkbox have reached their state for this paint.
  update_confirm_button();

  // 17.
  const bool retry_offered = std::find(offered.begin(), offered.end(), "retry") != offered.end();
  // Gives a page with missing wording a way forward even if retry was not offered. It has to
  // follow the loop above: with enabled false, that loop disables an offered retry, and this turns
  // it on again unless busy_ is set.
  if (!enabled || retry_offered || (pending_ && !text_of(kConfirmKey))) {
    action("retry")->show();
    action("retry")->setEnabled(!busy_);
  }

  // 18. The introduction.
  if (model && !pending_ && !model->read_only && std::holds_alternative<std::monostate>(outcome) && !checking &&
      model->consent != false && protect_gate(model->gate) && model->flow != FirstRunState::CHOICE &&
      model->flow != FirstRunState::RECEIPT && enabled) {
    // The CHOICE flow is excluded above, so no button keys were appended and keys and texts still
    // pair up by index.
    paint_intro(*model, keys, surface.texts);
  }

  // 19.
  apply_cover();

  // 20. Focus on the choice.
  if (choice && !covered_) {
    // focused may be null; comparing it with the two buttons first keeps the later calls from
    // dereferencing it.
    const bool kept =
        choice_before && (focused == accept || focused == decline) && !focused->isHidden() && focused->isEnabled();
    if (kept) {
      // Hiding the buttons for the repaint moved the focus away; give it back.
      focused->setFocus(Qt::OtherFocusReason);
    } else if (!choice_before || focused == accept || focused == decline) {
      // Reached when the choice has just appeared, or when the focused answer is now hidden or
      // disabled. The focus goes to the text, so neither answer is preselected. Focus that was
      // elsewhere during a repaint of the choice is not touched.
      body_scroll_->setFocus(Qt::OtherFocusReason);
    }
  }
}

void FirstRunProtectionView::paint_intro(const FirstRunPageModel& model, const std::vector<std::string>& keys,
                                         const std::vector<std::string>& texts) {
  // Finds a text by its key's position, within the shorter of the two lists, and looks it up
  // directly if the key is not on the page. That second route serves the "older" row of a fresh
  // account.
  const auto text = [&](std::string_view key) -> QString {
    for (std::size_t index = 0; index < keys.size() && index < texts.size(); ++index) {
      if (keys[index] == key) return qt_text(texts[index]);
    }
    return text_or_empty(key);
  };
  const bool existing = model.gate == GateState::PROTECT_EXISTING;
  const std::string intro(kIntro);
  title_->setText(text_or_empty("custody.firstrun.fresh.title"));
  intro_title_->setText(texts.empty() ? QString() : qt_text(texts.front()));
  subhead_->setText(text(intro + "subhead"));
  // Row names are part of the copy keys: a row called "words" reads
  // custody.firstrun.intro.words_title and words_body. The "key" and "older" rows have body keys
  // that break this pattern.
  for (auto& [name, row] : rows_) {
    const std::string title_key = intro + name + "_title";
    std::string body_key = intro + name + "_body";
    if (name == "key") body_key = intro + (existing ? "key_body_existing" : "key_body_fresh");
    if (name == "older") body_key = "custody.firstrun.existing.older_notes.body";
    row.headline->setText(text(title_key));
    row.body->setText(text(body_key));
    // Taken from the labels, so what is read out matches what is shown.
    row.row->setAccessibleName(row.headline->text());
    row.row->setAccessibleDescription(row.body->text());
    row.row->setVisible(name != "older" || existing);
  }
  // The order here is the order of detail_labels_, which needs at least six entries.
  const std::array<std::string, 6> detail_keys = {intro + "how_it_works_lead",          intro + "option_only_you",
                                                  "custody.firstrun.only_you.body",     intro + "option_copy",
                                                  "custody.firstrun.copy_preview.body", intro + "processing"};
  for (std::size_t index = 0; index < detail_keys.size(); ++index) {
    detail_labels_[index]->setText(text(detail_keys[index]));
  }
  disclosure_->setText(text(intro + "how_it_works"));
  {
    // Keeps setChecked() from emitting its signals. toggle_details() is called directly
    // afterwards, which also covers a disclosure that was already unchecked and would have emitted
    // nothing.
    const QSignalBlocker quiet(disclosure_);
    disclosure_->setChecked(false);
  }
  toggle_details(false);
  draw_glyphs();

  set_primary("protect");
  busy_bar_->setVisible(busy_);
  sign_out_->show();
  // The introduction has its own headline and text, so the plain ones give way until leave_intro()
  // shows them again.
  title_->hide();
  body_->hide();
  body_scroll_->hide();
  intro_scroll_->show();
  intro_visible_ = true;
  // A repaint starts at the top again, whatever the earlier scroll position.
  intro_scroll_->verticalScrollBar()->setValue(0);
  apply_cover();
}

void FirstRunProtectionView::toggle_details(bool open) {
  details_->setVisible(open);
  disclosure_->setIcon(themed_icon(open ? "chevron_down" : "chevron_right", "textPrimary"));
  apply_cover();
}

// The pixmaps are fixed to the accent colour and pixel ratio of this moment, so they need
// redrawing when either changes. The hero glyph is drawn at 56, the others at 20.
void FirstRunProtectionView::draw_glyphs() {
  const std::string accent = role_color("accent");
  const double ratio = devicePixelRatioF();
  for (auto& [label, name] : glyphs_) {
    const int size = label == hero_ ? 56 : 20;
    label->setPixmap(pixmap(name, accent, size, false, ratio));
  }
}

}  // namespace elvarin::ui

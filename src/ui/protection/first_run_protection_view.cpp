// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/first_run_protection_view.h"

#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "sealing/first_run_copy.h"
#include "ui/protection/first_run_action_worker.h"
#include "ui/protection/first_run_word_grid.h"
#include "ui/protection/secret_text.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {
namespace {

// Builds the first-run page and keeps its words, cover, banner and background jobs in step. The
// constructor builds the widgets once and hides most of them; later calls change text, visibility
// and enabled state. Words are read from pending_ when a cell is toggled, and clear_words takes
// them off the page again. Jobs go through dispatch, which runs one at a time on a new thread;
// settle and release_threads bring the result and the finished thread back to the GUI thread. The
// counter generation_ ties a result to the account content it was started for, so
// clear_account_content can disown a running job.
constexpr std::string_view kConfirmKey = "custody.firstrun.words_confirm.action";
constexpr std::string_view kConfirmBox = "I've saved my 12 recovery words somewhere safe";
constexpr std::string_view kBusyName = "Protecting your notes";
// Stands in wherever first_run_copy has no text for a key, so a button is not left blank.
constexpr std::string_view kFallbackLabel = "Checking custody";

// With a minimum width of 0 and height for width, a long text wraps and grows downwards instead of
// forcing the page wider. The text starts empty, and style_class becomes the "class" property only
// when one is given.
QLabel* wrapped(QWidget* parent, const char* style_class = nullptr) {
  QLabel* label = plain_label(QString(), parent);
  label->setWordWrap(true);
  label->setMinimumWidth(0);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  label->setSizePolicy(policy);
  if (style_class != nullptr) label->setProperty("class", QString::fromLatin1(style_class));
  return label;
}

// The content widget is resized to the viewport width, which makes the wrapped labels break their
// lines there. That is why the horizontal bar can stay off.
QScrollArea* page_scroll(QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return scroll;
}

// An introduction row reads as one static text: its name and description.
class IntroAccessible : public QAccessibleWidget {
 public:
  // The three overrides below must agree: no children, no child at an index, and no index for a
  // child. Otherwise a screen reader could still walk into the labels of the row.
  explicit IntroAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::StaticText) {}
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
};

// Glyphs are decoration; screen readers skip them.
class GlyphAccessible : public QAccessibleWidget {
 public:
  explicit GlyphAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Graphic) {}
  QAccessible::State state() const override {
    QAccessible::State value = QAccessibleWidget::state();
    // Only the accessible state says invisible; the widget itself is still painted.
    value.invisible = true;
    return value;
  }
};

// Widgets are picked by the dynamic properties that build_intro sets, not by class name, since
// rows and glyphs are plain QWidget and QLabel objects. An unset property reads as false, and a
// null result leaves the object to other factories.
QAccessibleInterface* intro_factory(const QString& /*class_name*/, QObject* object) {
  if (object == nullptr || !object->isWidgetType()) return nullptr;
  if (object->property("firstRunIntroRow").toBool()) return new IntroAccessible(static_cast<QWidget*>(object));
  if (object->property("firstRunGlyph").toBool()) return new GlyphAccessible(static_cast<QWidget*>(object));
  return nullptr;
}

void install_intro_factory() {
  // The static initialiser runs once per process, however many pages are built.
  static const bool installed = [] {
    QAccessible::installFactory(&intro_factory);
    return true;
  }();
  (void)installed;
}

// An empty result tells build to look the label up by copy key. That happens for "protect",
// "accept", "decline" and "restore".
QString action_label(std::string_view name, const QString& continue_text) {
  if (name == "retry") return QStringLiteral("Try again");
  if (name == "update") return QStringLiteral("Update");
  if (name == "continue_reading") return QStringLiteral("Continue reading");
  if (name == "done") return continue_text;
  if (name == "reveal") return qt_text(REVEAL_COPY);
  return {};
}

// An empty key means that the action has no copy key, as with "done". "retry" has a key although
// action_label words it, so its key serves only as the copyKey property.
std::string_view action_copy_key(std::string_view name) {
  if (name == "protect") return "custody.firstrun.protect.action";
  if (name == "accept") return "od3.doorman.accept";
  if (name == "decline") return "od3.doorman.decline";
  if (name == "retry") return "custody.firstrun.protection_failed.retry.action";
  if (name == "restore") return "custody.action.restore";
  return {};
}

}  // namespace

// The switch has no default; the last reason breaks out to the final return, which also answers
// for a value outside the enum. The other switches over enums here follow the same pattern.
std::string_view to_token(HiddenReason reason) noexcept {
  switch (reason) {
    case HiddenReason::LOCKED_SESSION:
      return "locked_session";
    case HiddenReason::LOCKED_APP:
      return "locked_app";
    case HiddenReason::OFFLINE:
      return "offline";
    case HiddenReason::GENERIC:
      break;
  }
  return "generic";
}

std::string_view to_token(RevealFailure failure) noexcept {
  switch (failure) {
    case RevealFailure::AUTH_RETRY:
      return "auth_retry";
    case RevealFailure::TRANSPORT:
      return "transport_failure";
    case RevealFailure::LOCAL:
      return "local_failure";
    case RevealFailure::UNAVAILABLE:
      return "unavailable";
    case RevealFailure::MANAGED:
      break;
  }
  return "managed_gate";
}

// Inverts to_token by trying each reason, so the spellings stand in one place. "offline" matches
// on the third try. A new enumerator must be added to this list too, or its token will not be
// found.
std::optional<HiddenReason> hidden_reason_from_token(std::string_view token) noexcept {
  for (HiddenReason reason :
       {HiddenReason::LOCKED_SESSION, HiddenReason::LOCKED_APP, HiddenReason::OFFLINE, HiddenReason::GENERIC}) {
    if (to_token(reason) == token) return reason;
  }
  return std::nullopt;
}

std::optional<RevealFailure> reveal_failure_from_token(std::string_view token) noexcept {
  for (RevealFailure failure : {RevealFailure::AUTH_RETRY, RevealFailure::TRANSPORT, RevealFailure::LOCAL,
                                RevealFailure::UNAVAILABLE, RevealFailure::MANAGED}) {
    if (to_token(failure) == token) return failure;
  }
  return std::nullopt;
}

// Goes from one enum to the other by token text, so the spellings on both sides must match. An
// outcome whose token is not a RevealFailure token becomes LOCAL, which offers a plain retry
// message.
RevealFailure reveal_failure_of(custody::RevealOutcome outcome) noexcept {
  return reveal_failure_from_token(custody::to_token(outcome)).value_or(RevealFailure::LOCAL);
}

std::string_view hidden_copy(HiddenReason reason) noexcept {
  switch (reason) {
    case HiddenReason::LOCKED_SESSION:
      return "Your words were hidden when Windows locked.";
    case HiddenReason::LOCKED_APP:
      return "Your words were hidden when Elvarin locked.";
    case HiddenReason::OFFLINE:
      return "Your words were hidden while this device was offline.";
    case HiddenReason::GENERIC:
      break;
  }
  return "Your words are hidden to keep them private.";
}

std::string_view failure_copy(RevealFailure failure) noexcept {
  switch (failure) {
    case RevealFailure::AUTH_RETRY:
      return "Elvarin needs to confirm it's you before it shows your recovery words again.";
    case RevealFailure::TRANSPORT:
      return "Elvarin couldn't show your words right now. Check your connection and try again.";
    case RevealFailure::LOCAL:
      return "Elvarin couldn't show your words right now. Try again.";
    case RevealFailure::UNAVAILABLE:
      return "Elvarin can't show your recovery words on this PC. If you saved them, enter them to restore your key, "
             "or sign out.";
    case RevealFailure::MANAGED:
      break;
  }
  return "Your organization has turned off Windows Hello on this PC, so Elvarin can't show your recovery words. Ask "
         "your IT administrator to turn it on, or sign out.";
}

std::string_view save_file_status(SaveKind kind) noexcept {
  switch (kind) {
    case SaveKind::SAVED:
      return "Saved. Keep the file somewhere safe.";
    case SaveKind::NOT_SAVED:
      return "Not saved. You can try again, or write them down.";
    case SaveKind::FAILED:
      return "Couldn't save the file. Your words are still here, so write them down or try again.";
    case SaveKind::EXISTS:
      break;
  }
  return "A different file with that name already exists. Choose another name.";
}

std::string_view checking_copy(sealing::CheckingReason reason) noexcept {
  switch (reason) {
    case sealing::CheckingReason::STORAGE_FAILURE:
      return "It couldn't read its saved setup on this PC. Retry, or sign out.";
    case sealing::CheckingReason::STATUS_UNAVAILABLE:
      return "It couldn't reach your account's protection status. Retry, or sign out.";
    case sealing::CheckingReason::UNSUPPORTED_STAGE:
      return "Protection is in a state this version can't continue. Retry, or sign out.";
    case sealing::CheckingReason::WORKER_FAILED:
      break;
  }
  return "Something went wrong while checking. Retry, or sign out.";
}

// Takes a snapshot: later changes in the driver reach the page only through a new model.
FirstRunPageModel page_model(const sealing::FirstRunProtection& driver) {
  FirstRunPageModel model;
  model.flow = driver.record().flow;
  model.consent = driver.record().consent;
  model.gate = driver.gate();
  model.read_only = driver.read_only();
  model.reason = driver.reason();
  return model;
}

FirstRunProtectionView::FirstRunProtectionView(const QString& sign_out_text, const QString& continue_text,
                                               QWidget* parent)
    : QWidget(parent), continue_text_(continue_text) {
  // The result type must be known to the meta-object system before dispatch sends it through a
  // queued connection.
  qRegisterMetaType<FirstRunJobResult>();
  install_intro_factory();
  // build needs continue_text_ for the "done" button, and it creates sign_out_, so the sign-out
  // text can be set only afterwards.
  build();
  sign_out_->setText(sign_out_text);
  paint(std::nullopt);
}

FirstRunProtectionView::~FirstRunProtectionView() {
  // A job still running outlives the page on its own thread; its result has
  // nowhere to go.
  for (auto& [thread, worker] : flights_) {
    // Cuts just the connections that end at this page. Those from worker to thread stay, so the
    // thread can still quit and delete its worker.
    QObject::disconnect(worker, nullptr, this, nullptr);
    QObject::disconnect(thread, nullptr, this, nullptr);
    if (thread->isRunning()) {
      // The thread is a child of the page and would be destroyed with it, and destroying a running
      // QThread aborts the process. Without a parent it deletes itself once finished. A thread
      // that has already stopped stays a child and goes with the page.
      thread->setParent(nullptr);
      QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
  }
  clear_words();
}

// The order of the addWidget calls is the order on the page from top to bottom. The cover is built
// last and stays outside the layout, because it has to lie over everything else.
void FirstRunProtectionView::build() {
  layout_ = new QVBoxLayout(this);

  banner_ = new QWidget(this);
  auto* banner_row = new QHBoxLayout(banner_);
  banner_row->setContentsMargins(0, 0, 0, 0);
  banner_text_ = wrapped(banner_);
  banner_retry_ = new QPushButton(QStringLiteral("Try again"), banner_);
  banner_retry_->setAutoDefault(false);
  banner_row->addWidget(banner_text_, 1);
  banner_row->addWidget(banner_retry_);
  banner_->hide();
  layout_->addWidget(banner_);
  connect(banner_retry_, &QPushButton::clicked, this, [this] { Q_EMIT action_requested(QStringLiteral("retry")); });

  body_scroll_ = page_scroll(this);
  body_panel_ = new QWidget(body_scroll_);
  body_layout_ = new QVBoxLayout(body_panel_);
  title_ = wrapped(body_panel_, "title");
  body_ = wrapped(body_panel_);
  body_layout_->addWidget(title_);
  body_layout_->addWidget(body_);

  word_panel_ = new QWidget(body_panel_);
  auto* words = new QVBoxLayout(word_panel_);
  words->setContentsMargins(0, 0, 0, 0);
  advisory_ = wrapped(word_panel_);
  advisory_->setText(qt_text(ADVISORY_COPY));
  advisory_->hide();
  grid_ = new FirstRunWordGrid(word_panel_);
  warning_ = wrapped(word_panel_);
  warning_->setText(qt_text(SAVE_FILE_WARNING));
  tip_ = wrapped(word_panel_);
  tip_->setText(qt_text(SCREENSHOT_TIP));
  words->addWidget(advisory_);
  words->addWidget(grid_);
  words->addWidget(warning_);
  words->addWidget(tip_);
  word_panel_->hide();
  body_layout_->addWidget(word_panel_);
  body_layout_->addStretch(1);
  body_scroll_->setWidget(body_panel_);
  // Both scroll areas have stretch 1 and share this place in the column; the introduction starts
  // hidden.
  layout_->addWidget(body_scroll_, 1);
  for (int index = 0; index < FirstRunWordGrid::kCells; ++index) {
    FirstRunWordCell* cell = grid_->cell(index);
    // The grid counts cells from 0 and the page counts slots from 1, so cell 0 reports as slot 1
    // and matches the number used as its accessible name.
    connect(cell, &QPushButton::toggled, this, [this, slot = index + 1](bool checked) { reveal(slot, checked); });
  }

  intro_scroll_ = page_scroll(this);
  auto* intro_panel = new QWidget(intro_scroll_);
  auto* intro = new QVBoxLayout(intro_panel);
  intro->setSpacing(16);
  build_intro(intro);
  intro_scroll_->setWidget(intro_panel);
  intro_scroll_->hide();
  layout_->addWidget(intro_scroll_, 1);

  busy_bar_ = new QProgressBar(this);
  // An empty range makes the bar show activity without a percentage, as a job reports no progress.
  busy_bar_->setRange(0, 0);
  busy_bar_->setTextVisible(false);
  busy_bar_->setAccessibleName(qt_text(kBusyName));
  busy_bar_->hide();
  layout_->addWidget(busy_bar_);

  word_actions_ = new QWidget(this);
  auto* word_actions = new QVBoxLayout(word_actions_);
  word_actions->setContentsMargins(0, 0, 0, 0);
  save_ = new QPushButton(qt_text(SAVE_FILE_ACTION), word_actions_);
  save_->setAutoDefault(false);
  save_status_ = wrapped(word_actions_);
  save_status_->hide();
  confirm_box_ = new QCheckBox(qt_text(kConfirmBox), word_actions_);
  confirm_ = new QPushButton(qt_text(sealing::first_run_copy(kConfirmKey).value_or(kFallbackLabel)), word_actions_);
  confirm_->setAutoDefault(false);
  // Matches the unchecked box; from here on update_confirm_button decides.
  confirm_->setEnabled(false);
  word_actions->addWidget(save_);
  word_actions->addWidget(save_status_);
  word_actions->addWidget(confirm_box_);
  word_actions->addWidget(confirm_);
  word_actions_->hide();
  layout_->addWidget(word_actions_);
  connect(save_, &QPushButton::clicked, this, [this] { Q_EMIT save_words_requested(); });
  connect(confirm_box_, &QCheckBox::toggled, this, [this] { update_confirm_button(); });
  connect(confirm_, &QPushButton::clicked, this, [this] { Q_EMIT action_requested(QStringLiteral("confirm")); });

  for (std::string_view name : kActionNames) {
    const std::string_view key = action_copy_key(name);
    QString label = action_label(name, continue_text_);
    // For "protect" the label is empty, so the text comes from first_run_copy under
    // "custody.firstrun.protect.action". For "retry" it is already "Try again" and no lookup is
    // made.
    if (label.isEmpty()) label = qt_text(sealing::first_run_copy(key).value_or(kFallbackLabel));
    auto* button = new QPushButton(label, this);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setObjectName(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    if (!key.empty()) button->setProperty("copyKey", qt_text(key));
    button->hide();
    layout_->addWidget(button);
    // The captured name is a view into a string literal of kActionNames, so it outlives the
    // button. The same holds for the names kept in actions_.
    connect(button, &QPushButton::clicked, this, [this, name] { Q_EMIT action_requested(qt_text(name)); });
    actions_.emplace_back(name, button);
  }

  sign_out_ = new QPushButton(this);
  sign_out_->setAutoDefault(false);
  layout_->addWidget(sign_out_);
  connect(sign_out_, &QPushButton::clicked, this, &FirstRunProtectionView::sign_out_requested);

  build_cover();
}

void FirstRunProtectionView::build_intro(QVBoxLayout* column) {
  // Works because the caller created this layout directly on the panel; a layout without a widget
  // would give null here.
  QWidget* panel = column->parentWidget();
  hero_ = new QLabel(panel);
  hero_->setAlignment(Qt::AlignCenter);
  hero_->setProperty("firstRunGlyph", true);
  // Only the label and its icon name are recorded here; no picture is set yet.
  glyphs_.emplace_back(hero_, "shield");
  column->addWidget(hero_, 0, Qt::AlignHCenter);
  intro_title_ = wrapped(panel, "title");
  intro_title_->setAlignment(Qt::AlignHCenter);
  subhead_ = wrapped(panel);
  column->addWidget(intro_title_);
  column->addWidget(subhead_);

  auto* rows = new QVBoxLayout();
  rows->setSpacing(12);
  // Each pair is a row name and an icon name. The name also forms the object name, so "older"
  // gives "introRow_older", and it is the key for intro_row.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRows = {
      {{"key", "key"}, {"older", "history"}, {"words", "list"}, {"choice", "copy"}}};
  for (const auto& [name, glyph_name] : kRows) {
    auto* row = new QWidget(panel);
    row->setProperty("firstRunIntroRow", true);
    row->setObjectName(QStringLiteral("introRow_") + qt_text(name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* glyph = new QLabel(row);
    glyph->setProperty("firstRunGlyph", true);
    glyphs_.emplace_back(glyph, std::string(glyph_name));
    line->addWidget(glyph, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout();
    text->setSpacing(4);
    IntroRow entry{row, wrapped(row, "headline"), wrapped(row)};
    text->addWidget(entry.headline);
    text->addWidget(entry.body);
    line->addLayout(text, 1);
    rows->addWidget(row);
    rows_.emplace(std::string(name), entry);
  }
  column->addLayout(rows);

  disclosure_ = new QToolButton(panel);
  disclosure_->setCheckable(true);
  disclosure_->setAutoRaise(true);
  disclosure_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  disclosure_->setMinimumHeight(44);
  disclosure_->setFocusPolicy(Qt::StrongFocus);
  column->addWidget(disclosure_, 0, Qt::AlignLeft);
  connect(disclosure_, &QToolButton::toggled, this, &FirstRunProtectionView::toggle_details);

  details_ = new QWidget(panel);
  auto* details = new QVBoxLayout(details_);
  details->setContentsMargins(0, 0, 0, 0);
  details->setSpacing(12);
  // Six labels in a fixed order, where positions 1 and 3 are headlines and the rest body text.
  // Code that fills detail_labels_ by index depends on this order.
  for (int index = 0; index < 6; ++index) {
    QLabel* label = wrapped(details_, index == 1 || index == 3 ? "headline" : nullptr);
    details->addWidget(label);
    detail_labels_.push_back(label);
  }
  details_->hide();
  column->addWidget(details_);
  column->addStretch(1);
}

void FirstRunProtectionView::build_cover() {
  // No layout places the cover, so apply_cover and resizeEvent set its geometry by hand.
  cover_ = new QWidget(this);
  cover_->setObjectName(QStringLiteral("Page"));
  cover_->setAutoFillBackground(true);
  // A plain QWidget paints a style sheet background only with this attribute; the cover has to be
  // opaque to hide what lies beneath.
  cover_->setAttribute(Qt::WA_StyledBackground);
  cover_->setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(cover_);
  column->addStretch(1);
  QLabel* title = wrapped(cover_, "title");
  title->setText(qt_text(HIDDEN_TITLE));
  title->setAlignment(Qt::AlignHCenter);
  QLabel* body = wrapped(cover_);
  body->setText(qt_text(RETURN_COPY));
  body->setAlignment(Qt::AlignHCenter);
  column->addWidget(title);
  column->addWidget(body);
  column->addStretch(1);
  cover_->hide();
}

// Gives null for a name outside kActionNames, so callers must check.
QPushButton* FirstRunProtectionView::action(std::string_view name) const {
  for (const auto& [action_name, button] : actions_) {
    if (action_name == name) return button;
  }
  return nullptr;
}

QWidget* FirstRunProtectionView::intro_row(std::string_view name) const {
  const auto found = rows_.find(name);
  return found == rows_.end() ? nullptr : found->second.row;
}

FirstRunWordCell* FirstRunProtectionView::cell(int slot) const { return grid_->cell(slot - 1); }

bool FirstRunProtectionView::confirmed() const { return confirm_box_->isChecked(); }

// Word handling.

namespace {

// The returned views point into text and copy no characters, so they are valid only while its
// buffer lives. For " ab  cd\n" the first word starts at 1 and ends before 3, the second starts at
// 5 and ends before 7. Empty or blank text gives an empty list.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  // Tests ASCII characters only, independent of the locale. The bytes of a multi-byte UTF-8
  // character are all above that range, so a word is never cut inside one.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (at < text.size()) {
    while (at < text.size() && space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !space(text[at])) ++at;
    // After trailing white space both loops stop at the end with at equal to start, and no empty
    // word is added.
    if (at > start) words.push_back(text.substr(start, at - start));
  }
  return words;
}

}  // namespace

// The count must match the cells exactly. With one word too few or too many, no cell reveals
// anything and the file cannot be saved.
bool FirstRunProtectionView::words_valid() const {
  return pending_ != nullptr &&
         split_words(pending_->text()).size() == static_cast<std::size_t>(FirstRunWordGrid::kCells);
}

// Runs on each toggle of a cell. The text is split anew every time, so the page keeps no list of
// words beside pending_.
void FirstRunProtectionView::reveal(int slot, bool checked) {
  FirstRunWordText* label = cell(slot)->word_label();
  if (!checked || !words_valid()) {
    label->mask();
    return;
  }
  // words_valid has just proved that there is one word per cell, so at cannot throw for a slot
  // from 1 to kCells. Slot 3 reads index 2.
  const std::string_view word = split_words(pending_->text()).at(static_cast<std::size_t>(slot - 1));
  label->show_word(QString::fromUtf8(word.data(), static_cast<qsizetype>(word.size())));
}

// Can be called at any time, also with no words held. It drops only this page's reference; the
// buffer lives on while the host holds its own.
void FirstRunProtectionView::clear_words() {
  pending_.reset();
  save_status_->clear();
  save_status_->hide();
  save_->setAccessibleDescription(QString());
  // Comes after the reset, so words_valid is false and the save button goes off.
  update_save_button();
  // If the box was checked, its toggled signal reaches update_confirm_button, which disables the
  // confirm button.
  confirm_box_->setChecked(false);
  for (int slot = 1; slot <= FirstRunWordGrid::kCells; ++slot) {
    FirstRunWordCell* word_cell = cell(slot);
    {
      // Keeps the reset from calling reveal for each cell. The label is masked directly below
      // instead, which also covers cells that were not checked and would send no signal.
      const QSignalBlocker quiet(word_cell);
      word_cell->setChecked(false);
    }
    word_cell->word_label()->mask();
    // Puts the plain slot number back as the accessible name, so that it carries no word.
    word_cell->setAccessibleName(QString::number(slot));
  }
  word_panel_->hide();
  word_actions_->hide();
  advisory_->hide();
}

void FirstRunProtectionView::show_save_status(SaveKind kind) {
  const QString text = qt_text(save_file_status(kind));
  save_status_->setText(text);
  save_status_->show();
  // The button repeats the status as its description, so a screen reader on the button can tell
  // how the save ended.
  save_->setAccessibleDescription(text);
}

// Depends on pending_, covered_ and busy_, so whatever changes one of them has to call this again,
// as clear_words, apply_cover and set_busy do.
void FirstRunProtectionView::update_save_button() { save_->setEnabled(words_valid() && !covered_ && !busy_); }

void FirstRunProtectionView::update_confirm_button() {
  // The last condition keeps the button off when its own wording was not found and it shows
  // kFallbackLabel: nobody can confirm under a wrong label.
  confirm_->setEnabled(confirm_box_->isChecked() && !busy_ && sealing::first_run_copy(kConfirmKey).has_value());
}

// Cover.

void FirstRunProtectionView::apply_cover() {
  update_save_button();
  // isHidden looks at the panel's own flag. isVisible would also be false while the page or its
  // window is not shown, and the actions would then stay hidden.
  word_actions_->setVisible(!covered_ && !word_panel_->isHidden());
  if (!covered_) {
    cover_->hide();
    return;
  }
  // Hides the words but keeps pending_ and the checked cells, so set_covered(false) can bring them
  // back.
  word_panel_->hide();
  cover_->setGeometry(rect());
  cover_->show();
  cover_->raise();
  // Moves the keyboard focus off the controls under the cover.
  cover_->setFocus(Qt::OtherFocusReason);
}

void FirstRunProtectionView::set_covered(bool covered) {
  covered_ = covered;
  // Must come before apply_cover, which reads the panel's state to decide on the word actions.
  // Without pending words the panel stays hidden.
  if (!covered) word_panel_->setVisible(pending_ != nullptr);
  apply_cover();
}

void FirstRunProtectionView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  cover_->setGeometry(rect());
  if (covered_) cover_->raise();
}

void FirstRunProtectionView::closeEvent(QCloseEvent* event) {
  // Closing a widget does not by itself destroy it, so the words and account texts are removed
  // here and not left to the destructor.
  clear_account_content();
  QWidget::closeEvent(event);
}

// Jobs.

void FirstRunProtectionView::set_busy(bool busy) {
  busy_ = busy;
  update_save_button();
}

// Call this on the GUI thread, as busy_ is read and set without a lock. The job itself runs on the
// new thread and must not touch widgets.
bool FirstRunProtectionView::dispatch(Job job) {
  if (busy_) return false;
  set_busy(true);
  // Remembered apart from generation_, which may move on while the job runs; settle needs the old
  // number to end the busy state.
  busy_generation_ = generation_;
  busy_bar_->setVisible(intro_visible_);
  for (auto& [name, button] : actions_) button->setEnabled(false);
  confirm_->setEnabled(false);

  auto* thread = new QThread(this);
  // Has no parent, because moveToThread refuses an object that has one.
  auto* worker = new FirstRunActionWorker(std::move(job), generation_);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &FirstRunActionWorker::run);
  handoff_worker_on_completion(worker, &FirstRunActionWorker::settled);
  // The QThread object belongs to the GUI thread, so an automatic connection would queue quit
  // there. The direct call ends the thread's event loop even when the GUI thread is busy or the
  // page is gone.
  connect(worker, &FirstRunActionWorker::settled, thread, &QThread::quit, Qt::DirectConnection);
  connect(
      worker, &FirstRunActionWorker::settled, this,
      [this](quint64 generation, const FirstRunJobResult& result) { settle(generation, result); },
      Qt::QueuedConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, &FirstRunProtectionView::release_threads, Qt::QueuedConnection);
  // Recorded before the start, so that release_threads and the destructor can find the thread from
  // its first moment.
  flights_.emplace_back(thread, worker);
  thread->start();
  return true;
}

// Two separate checks. If a job starts at generation 3 and clear_account_content then raises
// generation_ to 4, the result with 3 still ends the busy state, but 3 is not 4, so result_ready
// is not emitted.
void FirstRunProtectionView::settle(std::uint64_t generation, FirstRunJobResult result) {
  if (busy_generation_ == generation) {
    busy_generation_.reset();
    set_busy(false);
    busy_bar_->hide();
  }
  // The busy state is lifted before this signal, so a slot may dispatch the next job directly. The
  // line below therefore reads busy_ afresh.
  if (generation == generation_) Q_EMIT result_ready(result);
  if (!busy_ && flights_.empty()) Q_EMIT worker_drained();
}

// A new job may start after settle but before the old thread is released, so flights_ can hold
// more than one entry. Stopped threads are deleted and running ones kept for their own finished
// signal.
void FirstRunProtectionView::release_threads() {
  std::vector<std::pair<QThread*, QObject*>> running;
  for (auto& [thread, worker] : flights_) {
    if (thread->isRunning()) {
      running.emplace_back(thread, worker);
    } else {
      thread->deleteLater();
    }
  }
  flights_ = std::move(running);
  // The thread finishes after its result was posted, so the drain is normally reported here and
  // not in settle.
  if (!busy_ && flights_.empty()) Q_EMIT worker_drained();
}

// Banner.

void FirstRunProtectionView::show_checking_banner() {
  banner_text_->setText(qt_text(CHECKING_BANNER));
  banner_retry_->show();
  // While a job runs, dispatch would refuse another one, so the retry is not offered.
  banner_retry_->setEnabled(!busy_);
  banner_->show();
  apply_cover();
}

void FirstRunProtectionView::show_confirmation_advisory() {
  banner_text_->setText(qt_text(CONFIRMATION_ADVISORY));
  // This message sends the person to Settings, so the retry that show_checking_banner may have
  // left visible is removed.
  banner_retry_->hide();
  banner_->show();
}

void FirstRunProtectionView::clear_banner() {
  banner_->hide();
  banner_text_->clear();
}

void FirstRunProtectionView::clear_account_content() {
  // Goes first, so a job still running belongs to the old generation and its result is dropped.
  // The job is neither stopped nor waited for, and busy_ stays set until it settles.
  ++generation_;
  clear_words();
  clear_banner();
  paint(std::nullopt);
}

}  // namespace elvarin::ui

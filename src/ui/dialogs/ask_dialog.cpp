// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_dialog.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "ask/ask_packing.h"
#include "ask/ask_tokens.h"
#include "core/copy/copy.h"
#include "core/unicode.h"
#include "ui/dialogs/ask_dialog_copy.h"
#include "ui/dialogs/ask_disclosure_label.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

using sealing::ContentMode;

// The chat view renders only what the dialog built and fetches nothing,
// whatever a document might name.
class AskConversationView final : public QTextBrowser {
 public:
  using QTextBrowser::QTextBrowser;

 protected:
  // An empty variant for each resource type and URL, so an image or style sheet named in the HTML
  // resolves to nothing instead of being read from disk.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

// Cuts by code point, not by byte, so a multi-byte character is never split. With a limit of 3,
// "añb€" (7 bytes) becomes "añb" (4 bytes). Text within the limit is still decoded and encoded
// again.
std::string first_code_points(std::string_view text, std::size_t limit) {
  std::u32string points = core::unicode::decode_lenient(text);
  if (points.size() > limit) points.resize(limit);
  return core::unicode::encode(points);
}

}  // namespace

std::string_view to_token(AskState state) noexcept {
  switch (state) {
    case AskState::ready:
      return "ready";
    case AskState::preparing:
      return "preparing";
    case AskState::prepared:
      return "prepared";
    case AskState::sending:
      return "sending";
    case AskState::answered:
      return "answered";
    case AskState::failed:
      return "failed";
  }
  // Reached only by a value outside the named states; the switch has no default, so a compiler can
  // warn when a new state lacks its token.
  return "ready";
}

AskDialog::AskDialog(AskDialogOptions options, QWidget* parent)
    : QDialog(parent),
      scope_(std::move(options.scope)),
      meeting_id_(std::move(options.meeting_id)),
      hooks_(std::move(options.hooks)),
      timing_(std::move(options.timing)) {
  ask::check_scope(scope_, meeting_id_);
  register_ask_worker_types();
  meeting_label_ = options.meeting_label.value_or(std::string(core::copy_for(ask::MEETING_LABEL_KEY)));
  // A corpus provider hook overrules the option: with one set, custody counts as unavailable
  // whatever the caller passed.
  custody_available_ = options.custody_available && !hooks_.corpus_provider;
  if (!timing_.now) timing_.now = [] { return std::chrono::steady_clock::now(); };
  if (!timing_.single_shot) {
    // The context object owns the wait: Qt drops the callback if that object is destroyed before
    // the delay ends.
    timing_.single_shot = [](QObject* context, std::chrono::milliseconds delay, std::function<void()> run) {
      QTimer::singleShot(delay, context, std::move(run));
    };
  }
  // The order matters. The widgets must exist before anything writes to them, and read_mode() must
  // record the mode before the texts, the chat and the send button are set, since all of them
  // choose by protected_path(), which treats an unread mode as protected.
  build_layout();
  read_mode();
  apply_path_texts();
  render();
  update_send();
  refresh_evidence();
}

AskDialog::~AskDialog() {
  if (send_cancel_) send_cancel_->store(true);
  // A host that drops the dialog early: the thread finishes on its own and
  // deletes itself; its worker holds only copies.
  if (thread_ != nullptr) {
    // After this no signal of the thread reaches a dialog being torn down. Giving up the parent
    // keeps QObject from deleting the thread with its children; destroying a running QThread ends
    // the process.
    thread_->disconnect(this);
    thread_->setParent(nullptr);
  }
}

// Creates the widgets and their connections but leaves the scope caption and intro empty, since
// their wording depends on the mode; apply_path_texts() fills them.
void AskDialog::build_layout() {
  setMinimumSize(650, 620);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  outer->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->setSpacing(8);
  header->addWidget(new IconLabel("sparkle", "accent", 20, this));
  auto* heading = plain_label("Ask Elvarin", this);
  heading->setObjectName("DialogTitle");
  header->addWidget(heading);
  header->addStretch(1);
  scope_caption_ = plain_label({}, this);
  scope_caption_->setObjectName("AskScopeCaption");
  scope_caption_->setProperty("class", "caption");
  header->addWidget(scope_caption_);
  outer->addLayout(header);

  intro_ = plain_label({}, this);
  intro_->setProperty("class", "caption");
  intro_->setWordWrap(true);
  outer->addWidget(intro_);

  notice_ = new AskDisclosureLabel(this);
  notice_->setObjectName("SealedAskNotice");
  notice_->setProperty("class", "caption");
  notice_->hide();
  outer->addWidget(notice_);

  auto* card = new QFrame(this);
  card->setProperty("card", true);
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(12, 12, 12, 12);
  conversation_ = new AskConversationView(card);
  conversation_->setObjectName("AskConversation");
  conversation_->setAccessibleName("Conversation");
  conversation_->setStyleSheet("QTextBrowser#AskConversation { border: none; padding: 0; }");
  // Without this the browser would navigate to a clicked link itself and replace the transcript;
  // with it a click only emits anchorClicked, which open_citation() handles.
  conversation_->setOpenLinks(false);
  conversation_->setOpenExternalLinks(false);
  connect(conversation_, &QTextBrowser::anchorClicked, this, &AskDialog::open_citation);
  card_layout->addWidget(conversation_);
  outer->addWidget(card, 1);

  status_ = plain_label({}, this);
  status_->setProperty("class", "caption");
  outer->addWidget(status_);

  auto* composer = new QHBoxLayout();
  composer->setSpacing(8);
  input_ = new QLineEdit(this);
  input_->setPlaceholderText("Ask a Question");
  input_->setAccessibleName("Ask a Question");
  input_->setMinimumHeight(36);
  connect(input_, &QLineEdit::returnPressed, this, &AskDialog::send_question);
  connect(input_, &QLineEdit::textChanged, this, [this] { update_send(); });
  composer->addWidget(input_, 1);
  auto* send = new IconButton("send", "Send", IconButtonOptions{.text = "Send", .role = "onAccent"}, this);
  send->set_variant("accent");
  send->setAutoDefault(false);
  send_ = send;
  connect(send_, &QPushButton::clicked, this, &AskDialog::send_question);
  composer->addWidget(send_);
  outer->addLayout(composer);

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  done_ = new QPushButton("Done", this);
  done_->setProperty("quiet", true);
  // Push buttons in a QDialog are auto-default unless told otherwise, so Return could press Done
  // and close the chat, which also wipes it.
  done_->setAutoDefault(false);
  done_->setDefault(false);
  connect(done_, &QPushButton::clicked, this, &QDialog::accept);
  footer->addWidget(done_);
  outer->addLayout(footer);
}

void AskDialog::apply_path_texts() {
  const bool meeting = scope_ == "meeting";
  const bool guarded = protected_path();
  QString title = meeting ? "Ask About This Meeting" : "Ask Across Meetings";
  if (guarded) title += " · " + ask_copy("ask.auto.standing_disclosure.title");
  setWindowTitle(title);
  scope_caption_->setText(meeting ? "This Meeting" : (guarded ? "Across Meetings" : "All Meetings"));
  intro_->setText(guarded ? ask_copy("ask.auto.standing_disclosure")
                          : "Answers use currently retained meeting content and include sources. This chat is "
                            "cleared when you close it.");
}

// --- mode and access ---

ContentMode AskDialog::read_mode() {
  // Starts from the strictest answer: a missing hook, an empty answer and a throwing hook all end
  // as SEALED.
  ContentMode mode = ContentMode::SEALED;
  if (hooks_.content_mode_provider) {
    try {
      if (const auto answer = hooks_.content_mode_provider()) mode = *answer;
    } catch (...) {
      mode = ContentMode::SEALED;
    }
  }
  // The first reading has nothing to compare with, so it never counts as a change and resets
  // nothing.
  const bool changed = last_mode_.has_value() && *last_mode_ != mode;
  last_mode_ = mode;
  if (!changed || access_revoked_) return mode;
  // Another mode is another conversation: nothing of the old one survives.
  generation_->fetch_add(1);
  cancel_send();
  // New objects rather than emptied ones: whoever still holds the old shared pointers keeps the
  // old data and cannot touch the new conversation's.
  allocator_ = std::make_shared<ask::CitationAllocator>();
  index_cache_ = std::make_shared<ask::AskIndexCache>();
  evidence_.reset();
  snapshot_.reset();
  messages_.clear();
  pending_user_turn_ = false;
  pending_history_.clear();
  set_state(AskState::ready);
  clear_notice();
  intro_->clear();
  conversation_->clear();
  // Custody has never been read for the protected path yet.
  if (ask::ask_evidence_required(mode)) QTimer::singleShot(0, this, [this] { refresh_evidence(); });
  update_send();
  return mode;
}

bool AskDialog::protected_path() const { return !last_mode_ || ask::ask_evidence_required(*last_mode_); }

// Revocation is final and is checked before the hook. Without a hook access is granted, but a hook
// that throws denies it.
bool AskDialog::access_allowed() const {
  if (access_revoked_) return false;
  if (!hooks_.access_provider) return true;
  try {
    return hooks_.access_provider();
  } catch (...) {
    return false;
  }
}

// --- presentation ---

void AskDialog::set_state(AskState state) { state_ = state; }

// On the protected path the busy text depends on state_, so set_state() has to come before
// set_busy(true). Input stays disabled after a revocation even when the work ends.
void AskDialog::set_busy(bool busy) {
  busy_ = busy;
  input_->setEnabled(!busy && !access_revoked_);
  if (busy) {
    if (!protected_path()) {
      status_->setText("Checking retained meeting evidence…");
    } else {
      status_->setText(ask_copy(state_ == AskState::sending ? "ask.auto.busy.answering" : "ask.auto.busy.preparing"));
    }
  } else {
    status_->clear();
    // Focus returns only when text is waiting to be edited or sent again, such as a restored
    // question.
    if (!input_->text().isEmpty() && input_->isEnabled()) input_->setFocus();
  }
  update_send();
}

void AskDialog::update_send() {
  const bool blank = input_->text().simplified().isEmpty();
  bool enabled = thread_ == nullptr && !access_revoked_ && state_ != AskState::preparing &&
                 state_ != AskState::prepared && state_ != AskState::sending;
  // Only the protected path demands text and custody here. A failed corpus read also enables the
  // button, even though custody is unavailable.
  if (protected_path()) enabled = enabled && !blank && (custody_available_ || corpus_read_failed_);
  send_->setEnabled(enabled);
  send_->setDefault(!blank && !access_revoked_);
}

// The palette's colors go into the HTML, so a theme change needs a new render. Each render ends
// scrolled to the newest turn.
void AskDialog::render() {
  if (messages_.empty()) {
    if (!access_revoked_ && !protected_path()) {
      conversation_->setHtml(ask_text(render_ask_empty_chat(scope_, &current_palette())));
    } else {
      conversation_->clear();
    }
  } else {
    conversation_->setHtml(ask_text(render_ask_transcript(messages_, &current_palette())));
  }
  QScrollBar* bar = conversation_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

// Rendering replaces the document and scrolls to its end, so the selection and scroll position are
// saved first. Anchor and position are kept apart to preserve direction: a selection dragged from
// 40 back to 10 is rebuilt as anchor 40, position 10. The scroll value goes last because setting
// the cursor can scroll too.
void AskDialog::refresh_theme() {
  QScrollBar* bar = conversation_->verticalScrollBar();
  const int scrolled = bar->value();
  const QTextCursor before = conversation_->textCursor();
  const int anchor = before.anchor();
  const int position = before.position();
  render();
  QTextCursor after(conversation_->document());
  after.setPosition(anchor);
  after.setPosition(position, QTextCursor::KeepAnchor);
  conversation_->setTextCursor(after);
  bar->setValue(scrolled);
}

void AskDialog::show_notice(const QString& text) {
  if (access_revoked_ || text.isEmpty()) {
    clear_notice();
    return;
  }
  notice_->setText(text);
  notice_->show();
}

void AskDialog::show_standing_disclosure() {
  show_notice(ask_copy("ask.auto.standing_disclosure.title") + "\n" + ask_copy("ask.auto.standing_disclosure"));
  // On the protected path the intro holds the same disclosure, which would otherwise appear twice.
  intro_->clear();
}

void AskDialog::clear_notice() {
  notice_->clear();
  notice_->hide();
}

void AskDialog::show_failure_sentence(const std::optional<std::string>& code) {
  QString sentence = ask_copy("ask.failed.body");
  if (code && !code->empty()) sentence += " (" + ask_text(*code) + ")";
  // isHidden() reports only an explicit hide, so a notice set before the dialog is on screen is
  // still kept below the failure sentence.
  const QString shown = notice_->isHidden() ? QString() : notice_->text();
  show_notice(shown.isEmpty() ? sentence : sentence + "\n" + shown);
}

void AskDialog::restore_question() {
  if (access_revoked_) return;
  if (!pending_question_.empty()) input_->setText(ask_text(pending_question_));
  // The flag says the last message is the unanswered question. Clearing it keeps a second call
  // from removing an older turn.
  if (pending_user_turn_) {
    if (!messages_.empty()) messages_.pop_back();
    pending_user_turn_ = false;
    render();
  }
}

ask::AskHistory AskDialog::history_for(bool guarded) const {
  std::vector<const AskTurn*> turns;
  for (const AskTurn& turn : messages_) {
    // Blank turns are dropped before counting, so they don't use up places in the history limit.
    if (guarded && ask::is_ask_blank(turn.content)) continue;
    turns.push_back(&turn);
  }
  // Keeps the newest turns: two over the limit gives a skip of 2. The comparison comes first
  // because the unsigned subtraction would wrap for a short chat.
  const std::size_t skip = turns.size() > ask::MAX_HISTORY_TURNS ? turns.size() - ask::MAX_HISTORY_TURNS : 0;
  ask::AskHistory history;
  for (std::size_t i = skip; i < turns.size(); ++i) {
    const std::string content =
        guarded ? first_code_points(turns[i]->content, ask::MAX_HISTORY_TURN_CHARS) : turns[i]->content;
    history.push_back(core::json::Value{{"role", turns[i]->role}, {"content", content}});
  }
  return history;
}

// --- citations, closing, revocation ---

void AskDialog::open_citation(const QUrl& link) {
  if (!access_allowed()) return;
  const auto meeting_id =
      citation_link_meeting_id(link.scheme().toStdString(), link.path(QUrl::FullyEncoded).toStdString());
  if (!meeting_id) return;
  // Closing wipes the chat before the meeting opens; the id is a local copy and survives that.
  accept();
  if (hooks_.on_open_meeting) hooks_.on_open_meeting(*meeting_id);
}

void AskDialog::clear_transient_state() {
  // One close can arrive here several times, through revoke_access(), closeEvent() and done();
  // only the first does the work.
  if (cleared_) return;
  cleared_ = true;
  // Set before the widgets are cleared: emptying the input triggers update_send(), which must
  // already see access as revoked to keep the button disabled.
  access_revoked_ = true;
  refresh_pending_ = false;
  custody_available_ = false;
  messages_.clear();
  evidence_.reset();
  snapshot_.reset();
  generation_->fetch_add(1);
  cancel_send();
  allocator_ = std::make_shared<ask::CitationAllocator>();
  index_cache_ = std::make_shared<ask::AskIndexCache>();
  pending_question_.clear();
  pending_history_.clear();
  pending_user_turn_ = false;
  set_state(AskState::ready);
  input_->clear();
  input_->setEnabled(false);
  send_->setEnabled(false);
  status_->clear();
  clear_notice();
  conversation_->clear();
}

void AskDialog::revoke_access() {
  clear_transient_state();
  reject();
}

void AskDialog::done(int result) {
  // Wiped before the base class hides the dialog and emits its result signals, so their handlers
  // find no conversation left.
  clear_transient_state();
  QDialog::done(result);
}

void AskDialog::closeEvent(QCloseEvent* event) {
  clear_transient_state();
  QDialog::closeEvent(event);
}

}  // namespace elvarin::ui

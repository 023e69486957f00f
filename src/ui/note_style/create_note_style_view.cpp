// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/note_style/create_note_style_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "core/copy/copy.h"
#include "ui/note_style/note_style_files.h"
#include "ui/note_style/note_style_widgets.h"
#include "ui/note_style/note_style_workers.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/toast.h"

namespace elvarin::ui::note_style {
namespace {

constexpr auto kFilesChanged = "Your files changed \u2014 create the style again.";
constexpr auto kLimitNotice = "Elvarin uses the first 20 files.";

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void shrinkable(QWidget* widget) {
  widget->setMinimumWidth(0);
  widget->setSizePolicy(QSizePolicy::Ignored, widget->sizePolicy().verticalPolicy());
}

QPushButton* named_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAccessibleName(text);
  return button;
}

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

CreateNoteStyleView::CreateNoteStyleView(CreateNoteStyleHooks hooks, CreateNoteStylePorts ports, QWidget* parent)
    : QScrollArea(parent), hooks_(std::move(hooks)), ports_(std::move(ports)) {
  register_note_style_types();
  // A pane, not a control: Tab stops only on what it holds.
  setFocusPolicy(Qt::NoFocus);
  admission_enabled_ = hooks_.admission != nullptr || static_cast<bool>(hooks_.read_only_provider);
  admission_ = hooks_.admission ? hooks_.admission : std::make_shared<NoteStyleAdmission>();
  build();
  refresh_disclosure();
  set_running(false);
  apply_tab_order();
}

CreateNoteStyleView::~CreateNoteStyleView() {
  // A stage still running outlives the page: it holds only copies, and its
  // thread deletes itself when it ends.
  if (cancel_event_) cancel_event_->store(true);
  for (const QPointer<QThread>& thread : live_threads_) {
    if (thread) thread->setParent(nullptr);
  }
}

void CreateNoteStyleView::build() {
  setAccessibleName(QStringLiteral("Create note style page"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("Page"));
  setObjectName(QStringLiteral("Page"));
  auto* outer = new QHBoxLayout(content);
  outer->setContentsMargins(32, 24, 32, 24);
  auto* column_widget = new QWidget(content);
  column_widget->setMaximumWidth(820);
  auto* column = new QVBoxLayout(column_widget);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(16);
  outer->addStretch(1);
  outer->addWidget(column_widget, 100);
  outer->addStretch(1);

  auto* header = new PageHeader(QStringLiteral("Create Note Style"),
                                QStringLiteral("Drop in notes you have written and Elvarin will learn their voice. "
                                               "Your files stay on this device \u2014 only the text is sent."),
                                column_widget);
  header->setMinimumHeight(0);
  header->setMaximumHeight(16'777'215);
  header->title->setWordWrap(true);
  if (header->subtitle != nullptr) header->subtitle->setWordWrap(true);
  column->addWidget(header);

  privacy_disclosure = new QLabel(q(core::copy_for("note_style.protected_disclosure.body")), column_widget);
  privacy_disclosure->setTextFormat(Qt::PlainText);
  privacy_disclosure->setWordWrap(true);
  privacy_disclosure->setAccessibleName(QStringLiteral("Note style privacy"));
  column->addWidget(privacy_disclosure);

  drop_zone = new DropZone(column_widget);
  choose_button = drop_zone->choose_button;
  column->addWidget(drop_zone);
  connect(drop_zone, &DropZone::files_dropped, this, &CreateNoteStyleView::add_files);
  connect(drop_zone, &DropZone::choose_requested, this, &CreateNoteStyleView::open_chooser);

  limit_notice = new StatusLine(QStringLiteral("File limit notice"), column_widget);
  column->addWidget(limit_notice);

  file_list = new QWidget(column_widget);
  file_layout_ = new QVBoxLayout(file_list);
  file_layout_->setContentsMargins(0, 0, 0, 0);
  file_list->setVisible(false);
  column->addWidget(file_list);

  description_toggle = named_button(QStringLiteral("Add a description (optional)"), column_widget);
  description_toggle->setCheckable(true);
  shrinkable(description_toggle);
  column->addWidget(description_toggle);
  description_edit = new QPlainTextEdit(column_widget);
  description_edit->setAccessibleName(QStringLiteral("Optional style description"));
  description_edit->setPlaceholderText(QStringLiteral("Optional: describe the style in a sentence."));
  description_edit->setTabChangesFocus(true);
  description_edit->setMaximumHeight(120);
  description_edit->setVisible(false);
  column->addWidget(description_edit);
  connect(description_toggle, &QPushButton::toggled, description_edit, &QWidget::setVisible);
  connect(description_edit, &QPlainTextEdit::textChanged, this, &CreateNoteStyleView::update_create_button);

  create_button = new IconButton("sparkle", QStringLiteral("Create Style"), IconButton::Options{.text = "Create Style"},
                                 column_widget);
  create_button->set_variant("accent");
  shrinkable(create_button);
  column->addWidget(create_button);
  connect(create_button, &QPushButton::clicked, this, &CreateNoteStyleView::create_style);

  progress_line = new StatusLine(QStringLiteral("Style creation progress"), column_widget);
  column->addWidget(progress_line);
  cancel_button = new QPushButton(QStringLiteral("Cancel"), column_widget);
  cancel_button->setAccessibleName(QStringLiteral("Cancel style creation"));
  shrinkable(cancel_button);
  column->addWidget(cancel_button);
  connect(cancel_button, &QPushButton::clicked, this, &CreateNoteStyleView::cancel_run);
  error_line = new StatusLine(QStringLiteral("Style creation error"), column_widget);
  column->addWidget(error_line);
  retry_button = named_button(QStringLiteral("Try again"), column_widget);
  retry_button->setVisible(false);
  shrinkable(retry_button);
  column->addWidget(retry_button);
  connect(retry_button, &QPushButton::clicked, this, &CreateNoteStyleView::retry_failed);
  notice_line = new StatusLine(QStringLiteral("Style creation notice"), column_widget);
  column->addWidget(notice_line);

  discard_question = new QWidget(column_widget);
  auto* question = new QHBoxLayout(discard_question);
  question->setContentsMargins(0, 0, 0, 0);
  auto* question_text = new QLabel(QStringLiteral("Discard your edited draft to change the files?"), discard_question);
  question_text->setWordWrap(true);
  keep_draft_button = named_button(QStringLiteral("Keep draft"), discard_question);
  discard_draft_button = named_button(QStringLiteral("Discard draft"), discard_question);
  question->addWidget(question_text, 1);
  question->addWidget(keep_draft_button);
  question->addWidget(discard_draft_button);
  discard_question->setVisible(false);
  column->addWidget(discard_question);
  connect(keep_draft_button, &QPushButton::clicked, this, &CreateNoteStyleView::keep_draft);
  connect(discard_draft_button, &QPushButton::clicked, this, &CreateNoteStyleView::discard_draft);

  draft_card = new SectionCard(QStringLiteral("Draft"), std::nullopt, std::string("document_text"), column_widget);
  name_edit = new QLineEdit(draft_card);
  name_edit->setAccessibleName(QStringLiteral("Style name"));
  name_edit->setMaxLength(80);
  shrinkable(name_edit);
  instructions_edit = new QPlainTextEdit(draft_card);
  instructions_edit->setAccessibleName(QStringLiteral("Draft instructions"));
  instructions_edit->setTabChangesFocus(true);
  shrinkable(instructions_edit);
  caption_line = new QLabel(draft_card);
  caption_line->setTextFormat(Qt::PlainText);
  caption_line->setWordWrap(true);
  character_counter_label = new QLabel(QStringLiteral("0 / 8,000"), draft_card);
  sample_notice = new QLabel(QStringLiteral("Only excerpts from these files were used."), draft_card);
  sample_notice->setVisible(false);
  default_box = new QCheckBox(QStringLiteral("Set as default"), draft_card);
  default_box->setAccessibleName(QStringLiteral("Set as default"));
  save_button =
      new IconButton("checkmark", QStringLiteral("Save Style"), IconButton::Options{.text = "Save Style"}, draft_card);
  save_button->set_variant("accent");
  for (QWidget* widget :
       std::initializer_list<QWidget*>{name_edit, instructions_edit, caption_line, character_counter_label,
                                       sample_notice, default_box, save_button}) {
    draft_card->body->addWidget(widget);
  }
  draft_card->setVisible(false);
  column->addWidget(draft_card);
  column->addStretch(1);
  connect(instructions_edit, &QPlainTextEdit::textChanged, this, &CreateNoteStyleView::update_counter);
  connect(save_button, &QPushButton::clicked, this, &CreateNoteStyleView::save_style);

  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  connect(escape, &QShortcut::activated, this, &CreateNoteStyleView::cancel_run);

  setWidget(content);
}

// --- helpers ---

std::recursive_mutex& CreateNoteStyleView::account_lock() {
  return hooks_.account_data_lock != nullptr ? *hooks_.account_data_lock : own_lock_;
}

void CreateNoteStyleView::toast(const QString& text) {
  if (ports_.toast) {
    ports_.toast(this, text);
    return;
  }
  QWidget* host = window() != nullptr ? window() : this;
  Toast::show_message(host, text);
}

std::vector<FileRow*> CreateNoteStyleView::rows() const { return rows_; }

void CreateNoteStyleView::refresh_disclosure() {
  bool shown = true;  // unknown protection: the disclosure stays
  if (hooks_.protected_provider) {
    try {
      shown = hooks_.protected_provider();
    } catch (...) {
      shown = true;
    }
  }
  privacy_disclosure->setVisible(shown);
}

bool CreateNoteStyleView::writing_admitted() const {
  // Without the window's answer the page counts as read-only.
  const bool read_only = !hooks_.read_only_provider || protection_read_only(hooks_.read_only_provider);
  return !read_only && admission_->snapshot().writable;
}

void CreateNoteStyleView::update_create_button() {
  create_button->setEnabled(writing_admitted() && !running_ &&
                            (!rows_.empty() || !blank(description_edit->toPlainText())));
}

void CreateNoteStyleView::update_editor_state() {
  const bool editable = draft_.has_value() && !running_ && !instructions_cleared_on_leave_;
  instructions_edit->setReadOnly(!editable);
  instructions_edit->setEnabled(editable);
}

void CreateNoteStyleView::update_save_button() {
  save_button->setEnabled(!running_ && !save_blocked_ && writing_admitted());
}

void CreateNoteStyleView::update_counter() {
  character_counter_label->setText(q(character_counter(instructions_edit->toPlainText().toStdString())));
}

void CreateNoteStyleView::set_running(bool running) {
  running_ = running;
  drop_zone->setEnabled(!running);
  file_list->setEnabled(!running);
  description_edit->setEnabled(!running);
  description_toggle->setEnabled(!running);
  progress_line->setVisible(running && !progress_line->text().isEmpty());
  cancel_button->setVisible(running && stage_ != "save");
  draft_card->setEnabled(!running);
  update_editor_state();
  update_save_button();
  update_create_button();
}

void CreateNoteStyleView::apply_tab_order() {
  std::vector<QWidget*> order{drop_zone, choose_button};
  for (FileRow* row : rows_) order.push_back(row->remove_button);
  for (QWidget* widget : std::initializer_list<QWidget*>{description_toggle, description_edit, create_button, name_edit,
                                                         instructions_edit, default_box, save_button}) {
    order.push_back(widget);
  }
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// --- files ---

void CreateNoteStyleView::open_chooser() {
  if (running_) return;
  const std::int64_t operation = operation_id_;
  const std::int64_t epoch = account_content_epoch_;
  const QString title = QStringLiteral("Choose note files");
  const QString filter = q(accepted_file_filter());
  std::optional<QStringList> chosen;
  if (ports_.choose_files) {
    chosen = ports_.choose_files(this, title, filter);
  } else {
    const QStringList files = QFileDialog::getOpenFileNames(this, title, QString(), filter);
    if (!files.isEmpty()) chosen = files;
  }
  // The page may have been left or scrubbed while the chooser was open.
  if (!chosen || operation != operation_id_ || epoch != account_content_epoch_) return;
  add_files(*chosen);
}

void CreateNoteStyleView::add_files(const QStringList& paths) {
  std::vector<std::filesystem::path> converted;
  for (const QString& path : paths) converted.emplace_back(path.toStdString());
  add_paths(converted, false);
}

void CreateNoteStyleView::add_paths(const std::vector<std::filesystem::path>& paths, bool capped_before) {
  if (running_) return;
  std::vector<std::filesystem::path> existing;
  for (FileRow* row : rows_) existing.push_back(row->path());
  CollectedPaths kept = collect_paths(paths, existing);
  kept.capped = kept.capped || capped_before;
  std::vector<std::filesystem::path> additions;
  for (const auto& path : kept.paths) {
    if (std::find(existing.begin(), existing.end(), path) == existing.end()) additions.push_back(path);
  }
  if (!additions.empty() && hold_change([this, paths, capped = kept.capped] { add_paths(paths, capped); })) return;
  if (kept.capped) {
    limit_notice->set_status(QString::fromUtf8(kLimitNotice));
  } else {
    limit_notice->set_status({});
  }
  if (additions.empty()) return;
  retry_payload_.reset();
  clear_draft();
  for (const auto& path : additions) {
    auto* row = new FileRow(path, file_list);
    const auto [state, detail] = initial_file_status(path);
    row->set_status(state, detail);
    connect(row, &FileRow::remove_requested, this, &CreateNoteStyleView::remove_file);
    file_layout_->addWidget(row);
    rows_.push_back(row);
  }
  file_list->setVisible(!rows_.empty());
  refresh_rows();
  apply_tab_order();
  update_create_button();
}

void CreateNoteStyleView::remove_file(const QString& path_text) {
  if (running_) return;
  const std::filesystem::path path(path_text.toStdString());
  auto found = std::find_if(rows_.begin(), rows_.end(), [&](FileRow* row) { return row->path() == path; });
  if (found == rows_.end()) return;
  if (hold_change([this, path_text] { remove_file(path_text); })) return;
  retry_payload_.reset();
  clear_draft();
  found = std::find_if(rows_.begin(), rows_.end(), [&](FileRow* row) { return row->path() == path; });
  const std::size_t position = static_cast<std::size_t>(found - rows_.begin());
  FileRow* row = *found;
  rows_.erase(found);
  file_layout_->removeWidget(row);
  row->hide();
  row->deleteLater();
  file_list->setVisible(!rows_.empty());
  refresh_rows();
  apply_tab_order();
  update_create_button();
  if (rows_.empty()) {
    choose_button->setFocus();
  } else {
    rows_[std::min(position, rows_.size() - 1)]->remove_button->setFocus();
  }
}

// True when the change must wait for the person's answer (then held).
bool CreateNoteStyleView::hold_change(std::function<void()> change) {
  if (!draft_) return false;
  if (draft_unedited()) {
    clear_draft();
    notice_line->set_status(QString::fromUtf8(kFilesChanged));
    return false;
  }
  QWidget* focus = QApplication::focusWidget();
  pending_change_ = PendingChange{std::move(change), focus != nullptr ? focus : choose_button};
  discard_question->setVisible(true);
  keep_draft_button->setFocus();
  return true;
}

void CreateNoteStyleView::keep_draft() {
  discard_question->setVisible(false);
  std::optional<PendingChange> held = std::move(pending_change_);
  pending_change_.reset();
  if (held && held->focus) held->focus->setFocus();
}

void CreateNoteStyleView::discard_draft() {
  discard_question->setVisible(false);
  std::optional<PendingChange> held = std::move(pending_change_);
  pending_change_.reset();
  clear_draft();
  if (held) held->run();
  notice_line->set_status(QString::fromUtf8(kFilesChanged));
  if (held && held->focus && held->focus->isVisible() && held->focus->isEnabled()) held->focus->setFocus();
}

bool CreateNoteStyleView::draft_unedited() const {
  if (!draft_baseline_) return false;
  return std::make_tuple(name_edit->text(), instructions_edit->toPlainText(), description_edit->toPlainText()) ==
         *draft_baseline_;
}

void CreateNoteStyleView::refresh_rows() {
  std::vector<std::filesystem::path> paths;
  for (FileRow* row : rows_) paths.push_back(row->path());
  const auto discriminators = parent_discriminators(paths);
  for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->set_discriminator(discriminators[i]);
}

void CreateNoteStyleView::set_rows_status(const std::string& name, const std::string& state,
                                          const std::string& detail) {
  for (FileRow* row : rows_) {
    if (row->display_name() == name) row->set_status(state, detail);
  }
}

void CreateNoteStyleView::apply_sample_statuses(const ask::AssembledSamples& samples) {
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (FileRow* row : rows_) {
    if (row->state() == "Skipped" || !is_supported_file(row->path())) continue;
    if (has(samples.truncated, row->display_name())) {
      row->set_status("Included \u00b7 truncated", "");
    } else if (has(samples.included, row->display_name())) {
      row->set_status("Included", "");
    } else {
      row->set_status("Skipped", "no readable text");
    }
  }
}

// --- draft ---

void CreateNoteStyleView::render_draft() {
  if (!draft_) return;
  name_edit->setText(QString::fromStdString(draft_->name));
  instructions_edit->setPlainText(QString::fromStdString(draft_->instructions));
  instructions_cleared_on_leave_ = false;
  update_editor_state();
  caption_line->setText(
      QStringLiteral("Drafted with %1 \u2014 review before saving").arg(QString::fromStdString(draft_->model)));
  samples_.reset();
  draft_baseline_ = std::make_tuple(QString::fromStdString(draft_->name), QString::fromStdString(draft_->instructions),
                                    QString::fromStdString(submitted_description_));
  sample_notice->setVisible(!draft_->truncated.empty() || draft_->sample_shortened);
  update_save_button();
  draft_card->setVisible(true);
  apply_tab_order();
  name_edit->setFocus();
}

void CreateNoteStyleView::clear_draft() {
  draft_.reset();
  draft_baseline_.reset();
  submitted_description_.clear();
  pending_change_.reset();
  discard_question->setVisible(false);
  default_box->setChecked(false);
  name_edit->clear();
  instructions_edit->clear();
  instructions_edit->document()->clearUndoRedoStacks();
  update_editor_state();
  caption_line->clear();
  draft_card->setVisible(false);
}

}  // namespace elvarin::ui::note_style

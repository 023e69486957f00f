// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/share_export_dialog.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <filesystem>
#include <utility>

#include "core/copy/copy.h"
#include "document_export/plain_export.h"
#include "security/zero_buffer.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/widgets/toast.h"
#include "ui_kit/worker_thread.h"

namespace elvarin::ui {

using document_export::ProfessionalExportFormat;

namespace {

QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

constexpr std::string_view kWordKey = "export.protected.format.word";
constexpr std::string_view kPdfKey = "export.protected.format.pdf";
constexpr std::string_view kCustodyRequiredKey = "export.local_custody_required.body";
constexpr std::string_view kRendersLocallyTitleKey = "export.renders_locally.title";
constexpr std::string_view kRendersLocallyBodyKey = "export.renders_locally.body";
constexpr std::string_view kCancelledKey = "export.protected.cancelled.body";

const QString kBusyLabel = QStringLiteral("Preparing Files\u2026");
const QString kSavedToast = QStringLiteral("Professional meeting files saved");
const QString kFailedToast = QStringLiteral("Couldn't prepare the professional files");
const QString kReplaceTitle = QStringLiteral("Replace Existing Files?");
const QString kReplaceText = QStringLiteral("Replace the existing Elvarin file(s) in this folder?");

QString file_filter(ProfessionalExportFormat format) {
  return format == ProfessionalExportFormat::WORD ? QStringLiteral("Word Document (*.docx);;All Files (*)")
                                                  : QStringLiteral("PDF Document (*.pdf);;All Files (*)");
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

bool ExportDialog::AccessState::allowed() const {
  if (revoked.load()) return false;
  if (!provider) return true;
  try {
    return provider();
  } catch (...) {
    return false;
  }
}

ExportDialog::ExportDialog(core::Meeting meeting, core::AppConfig config, ExportDialogHooks hooks, QWidget* parent)
    : QDialog(parent),
      meeting_(std::move(meeting)),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      port_(hooks_.port ? hooks_.port : desktop_export_dialog_port()),
      access_(std::make_shared<AccessState>()) {
  access_->provider = hooks_.access_provider;
  setWindowTitle(QStringLiteral("Share"));
  setMinimumSize(640, 360);
  build_layout();
  refresh();
}

ExportDialog::~ExportDialog() {
  // The host keeps the dialog until its thread stops; should it not, the
  // thread is told to stop and joined rather than destroyed while running.
  cancel_.request_stop();
  if (thread_ && thread_->isRunning()) {
    thread_->quit();
    thread_->wait();
  }
  security::zero_buffer(copy_text_);
}

void ExportDialog::build_layout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 18);
  layout->setSpacing(12);

  auto* header = new QHBoxLayout();
  header->addWidget(new IconLabel("share", "accent", 20, this));
  QLabel* heading = plain_label(QStringLiteral("Share & Export"), this);
  heading->setObjectName(QStringLiteral("DialogTitle"));
  header->addWidget(heading, 1);
  layout->addLayout(header);

  QLabel* caption = plain_label(
      QStringLiteral("Choose notes, transcript, or both. Copy the selection as plain text or save it as Word and PDF "
                     "files. Audio is never included."),
      this);
  caption->setProperty("class", "caption");
  caption->setWordWrap(true);
  layout->addWidget(caption);

  const bool prot = is_protected();
  auto* content = new QGroupBox(QStringLiteral("Choose What to Share"), this);
  auto* content_layout = new QVBoxLayout(content);
  notes_box = new QCheckBox(QStringLiteral("Notes"), content);
  transcript_box = new QCheckBox(QStringLiteral("Transcript"), content);
  const bool notes_on = prot || has_notes();
  const bool transcript_on = prot || has_segments();
  notes_box->setChecked(notes_on);
  notes_box->setEnabled(notes_on);
  transcript_box->setChecked(transcript_on);
  transcript_box->setEnabled(transcript_on);
  content_layout->addWidget(notes_box);
  content_layout->addWidget(transcript_box);
  layout->addWidget(content);

  auto* files = new QGroupBox(QStringLiteral("Save as Files"), this);
  auto* files_layout = new QVBoxLayout(files);
  word_box = new QCheckBox(files);
  pdf_box = new QCheckBox(files);
  word_box->setChecked(true);
  pdf_box->setChecked(true);
  file_summary = plain_label({}, files);
  file_summary->setProperty("class", "caption");
  file_summary->setWordWrap(true);
  notice = plain_label({}, files);
  notice->setObjectName(QStringLiteral("SealedExportNotice"));
  notice->setProperty("class", "caption");
  notice->setWordWrap(true);
  notice->hide();
  files_layout->addWidget(word_box);
  files_layout->addWidget(pdf_box);
  files_layout->addWidget(file_summary);
  files_layout->addWidget(notice);
  layout->addWidget(files);

  save_button = new IconButton("arrow_download", QStringLiteral("Save Transcript & Notes as Word & PDF"), this);
  save_button->set_variant("accent");
  save_button->setMinimumHeight(42);
  save_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(save_button);
  copy_button = new IconButton("copy", QStringLiteral("Copy Transcript & Notes"), this);
  copy_button->set_variant("subtle");
  copy_button->setMinimumHeight(42);
  copy_button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(copy_button);
  set_button_label(save_button, "Save Transcript & Notes as Word & PDF");
  set_button_label(copy_button, "Copy Transcript & Notes");

  auto* footer = new QHBoxLayout();
  footer->addStretch(1);
  done_button = new QPushButton(QStringLiteral("Done"), this);
  done_button->setProperty("quiet", true);
  done_button->setAutoDefault(false);
  footer->addWidget(done_button);
  layout->addLayout(footer);

  connect(notes_box, &QCheckBox::toggled, this, [this] { refresh(); });
  connect(transcript_box, &QCheckBox::toggled, this, [this] { refresh(); });
  connect(word_box, &QCheckBox::toggled, this, [this] { update_save_action(); });
  connect(pdf_box, &QCheckBox::toggled, this, [this] { update_save_action(); });
  connect(save_button, &QPushButton::clicked, this, &ExportDialog::save_selection);
  connect(copy_button, &QPushButton::clicked, this, &ExportDialog::copy_selection);
  connect(done_button, &QPushButton::clicked, this, &QDialog::accept);
}

void ExportDialog::set_button_label(QPushButton* button, const std::string& label) {
  button->setText(q(button_text(label)));
  button->setAccessibleName(q(label));
  button->setToolTip(q(label));
}

sealing::ContentMode ExportDialog::content_mode() const {
  if (!hooks_.content_mode_provider) return sealing::ContentMode::SEALED;
  try {
    return hooks_.content_mode_provider().value_or(sealing::ContentMode::SEALED);
  } catch (...) {
    return sealing::ContentMode::SEALED;
  }
}

bool ExportDialog::custody_blocked() const {
  return std::holds_alternative<bool>(hooks_.custody_available) && is_protected();
}

document_export::ExportSections ExportDialog::sections() const {
  return {.include_notes = notes_box->isChecked(), .include_transcript = transcript_box->isChecked()};
}

ExportFormats ExportDialog::formats() const { return {.word = word_box->isChecked(), .pdf = pdf_box->isChecked()}; }

bool ExportDialog::has_notes() const { return meeting_ && meeting_->notes.has_value(); }
bool ExportDialog::has_segments() const { return meeting_ && !meeting_->transcript.segments.empty(); }

void ExportDialog::refresh() {
  if (!access_allowed() || !meeting_) {
    security::zero_buffer(copy_text_);
    copy_text_.clear();
    copy_button->setEnabled(false);
    save_button->setEnabled(false);
    return;
  }
  security::zero_buffer(copy_text_);
  copy_text_ = document_export::export_text(*meeting_, sections());
  set_button_label(copy_button, copy_action_label(sections()));
  copy_button->setEnabled(!copy_text_.empty());
  update_save_action();
}

void ExportDialog::update_save_action() {
  const bool prot = is_protected();
  const bool blocked = custody_blocked();
  word_box->setText(prot ? q(core::copy_for(kWordKey)) : q(document_export::label(ProfessionalExportFormat::WORD)));
  pdf_box->setText(prot ? q(core::copy_for(kPdfKey)) : q(document_export::label(ProfessionalExportFormat::PDF)));
  if (!busy()) set_button_label(save_button, save_action_label(sections(), formats()));
  if (!access_->revoked.load()) file_summary->setText(q(file_selection_explanation(sections(), formats())));

  if (blocked) {
    show_notice({kCustodyRequiredKey});
  } else if (standing_refusal_) {
    // A refusal or a cancel keeps its words until the next save.
  } else if (prot) {
    show_notice({kRendersLocallyTitleKey, kRendersLocallyBodyKey});
  } else {
    hide_notice();
  }

  if (!busy() && prot) {
    notes_box->setEnabled(true);
    transcript_box->setEnabled(true);
    word_box->setEnabled(!blocked);
    pdf_box->setEnabled(!blocked);
  }
  const auto chosen = sections();
  save_button->setEnabled(access_allowed() && !blocked && formats().any() &&
                          (chosen.include_notes || chosen.include_transcript) && !busy());
}

void ExportDialog::show_notice(std::initializer_list<std::string_view> keys) {
  QStringList lines;
  for (const std::string_view key : keys) {
    const std::string_view text = core::copy_for(key);
    if (!text.empty()) lines << q(text);
  }
  show_notice_text(lines.join(QLatin1Char('\n')));
}

void ExportDialog::show_notice_text(const QString& text) {
  if (access_->revoked.load()) return;
  notice->setText(text);
  notice->show();
}

void ExportDialog::hide_notice() {
  notice->clear();
  notice->hide();
}

void ExportDialog::toast(const QString& text, QWidget* host) {
  if (access_->revoked.load()) return;
  Toast::show_message(host != nullptr ? host : this, text);
}

void ExportDialog::copy_selection() {
  if (!access_allowed()) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(copy_text_));
  toast(QStringLiteral("Copied ") + q(selected_content_label(sections())));
}

void ExportDialog::save_selection() {
  const auto chosen = sections();
  if (!formats().any() || !(chosen.include_notes || chosen.include_transcript) || busy() || !access_allowed()) return;
  standing_refusal_ = false;
  cancel_ = std::stop_source();
  if (content_mode() == sealing::ContentMode::PLAINTEXT) {
    server_save();
  } else {
    protected_save();
  }
}

void ExportDialog::server_save() {
  update_save_action();
  api::ElvarinClient* client = nullptr;
  try {
    if (hooks_.client_provider) client = hooks_.client_provider();
  } catch (...) {
    client = nullptr;
  }
  if (client == nullptr) {
    toast(QStringLiteral("Sign in to prepare Word or PDF files"));
    return;
  }
  const auto chosen = sections();
  const ExportFormats wanted = formats();
  std::vector<ProfessionalExportTarget> targets;
  if (wanted.word != wanted.pdf) {
    const auto format = wanted.word ? ProfessionalExportFormat::WORD : ProfessionalExportFormat::PDF;
    const auto path = port_->save_file_name(
        this, QStringLiteral("Save ") + q(document_export::label(format)),
        std::filesystem::path(document_export::professional_file_name(*meeting_, format, chosen)), file_filter(format));
    if (!path || !access_allowed()) return;
    targets.push_back({format, with_export_suffix(*path, format)});
  } else {
    const auto folder = port_->choose_folder(this, QStringLiteral("Choose a Folder for Word & PDF"));
    if (!folder || !access_allowed()) return;
    for (const auto format : {ProfessionalExportFormat::WORD, ProfessionalExportFormat::PDF}) {
      targets.push_back({format, *folder / document_export::professional_file_name(*meeting_, format, chosen)});
    }
    const bool any_exists = path_exists(targets[0].path) || path_exists(targets[1].path);
    if (any_exists && (!port_->confirm_replace(this, kReplaceTitle, kReplaceText) || !access_allowed())) return;
  }
  if (!access_allowed()) return;
  start_professional_worker(*client, std::move(targets));
}

void ExportDialog::start_professional_worker(api::ElvarinClient& client,
                                             std::vector<ProfessionalExportTarget> targets) {
  auto* worker = new ProfessionalExportWorker(client.clone_for_thread(), meeting_->id, std::move(targets), sections(),
                                              cancel_.get_token());
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &ProfessionalExportWorker::run);
  handoff_worker_on_completion(worker, &ProfessionalExportWorker::failed, &ProfessionalExportWorker::finished);
  connect(worker, &ProfessionalExportWorker::failed, thread, &QThread::quit);
  connect(worker, &ProfessionalExportWorker::finished, thread, &QThread::quit);
  connect(worker, &ProfessionalExportWorker::refused, this, &ExportDialog::on_refused);
  connect(worker, &ProfessionalExportWorker::finished, this, &ExportDialog::on_finished);
  connect(worker, &ProfessionalExportWorker::failed, this, &ExportDialog::on_failed);
  connect(worker, &ProfessionalExportWorker::folder_failed, this, &ExportDialog::on_folder_failed);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  connect(thread, &QThread::finished, this, &ExportDialog::on_thread_ended);
  thread_ = thread;
  enter_busy();
  thread->start();
}

void ExportDialog::enter_busy() {
  for (QWidget* control :
       {static_cast<QWidget*>(notes_box), static_cast<QWidget*>(transcript_box), static_cast<QWidget*>(word_box),
        static_cast<QWidget*>(pdf_box), static_cast<QWidget*>(save_button), static_cast<QWidget*>(done_button)}) {
    control->setEnabled(false);
  }
  save_button->setText(kBusyLabel);
  save_button->setAccessibleName(kBusyLabel);
  save_button->setToolTip(kBusyLabel);
}

void ExportDialog::on_refused(const QString& body_key) {
  if (!access_allowed()) return;
  standing_refusal_ = true;
  show_notice({body_key.toStdString()});
}

void ExportDialog::on_finished(const QStringList& saved, bool cancelled) {
  if (!access_allowed() || standing_refusal_) return;
  if (cancelled) {
    // Only what was really written is named; a cancel before any file says nothing.
    if (!saved.isEmpty()) toast(QStringLiteral("Saved ") + saved.join(QStringLiteral(", ")));
    return;
  }
  hide_notice();
  toast(kSavedToast);
}

void ExportDialog::on_failed(bool session_gone) {
  if (access_->revoked.load()) return;
  if (session_gone && hooks_.on_session_invalidated) hooks_.on_session_invalidated();
  toast(kFailedToast);
}

void ExportDialog::on_folder_failed(const QString& folder, int error) {
  if (!access_allowed()) return;
  standing_refusal_ = true;
  show_notice_text(QString::fromStdString(folder_failure_notice(folder.toStdString(), error)));
}

void ExportDialog::on_thread_ended() {
  thread_ = nullptr;
  active_attempt_.reset();
  if (access_->revoked.load() || !meeting_) return;
  const bool prot = is_protected();
  word_box->setEnabled(true);
  pdf_box->setEnabled(true);
  done_button->setEnabled(true);
  notes_box->setEnabled(prot || has_notes());
  transcript_box->setEnabled(prot || has_segments());
  update_save_action();
}

void ExportDialog::cancel_export() {
  record_outcome("cancelled");
  cancel_.request_stop();
  if (!access_->revoked.load() && !published_ && is_protected()) {
    standing_refusal_ = true;
    show_notice({kCancelledKey});
  }
}

void ExportDialog::revoke_access() {
  if (access_->revoked.exchange(true)) return;
  cancel_.request_stop();
  security::zero_buffer(copy_text_);
  copy_text_.clear();
  meeting_.reset();
  for (QWidget* control :
       {static_cast<QWidget*>(notes_box), static_cast<QWidget*>(transcript_box), static_cast<QWidget*>(word_box),
        static_cast<QWidget*>(pdf_box), static_cast<QWidget*>(save_button), static_cast<QWidget*>(copy_button),
        static_cast<QWidget*>(done_button)}) {
    control->setEnabled(false);
  }
  file_summary->clear();
  hide_notice();
  QDialog::done(QDialog::Rejected);
}

void ExportDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
    QDialog::keyPressEvent(event);
    return;
  }
  event->accept();
  cancel_export();
  // A running export is only cancelled; the dialog stays until its thread ends.
  if (!busy()) accept();
}

void ExportDialog::closeEvent(QCloseEvent* event) {
  cancel_export();
  if (busy()) {
    event->ignore();
    return;
  }
  event->accept();
  QDialog::done(QDialog::Rejected);
}

void ExportDialog::reject() {
  // Reached from the host or the window manager rather than our own keys.
  cancel_export();
  if (!busy()) QDialog::reject();
}

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/config/app_config.h"
#include "core/meeting.h"
#include "document_export/plain_export_formats.h"
#include "export_flow/export_attempt.h"
#include "sealing_vocabulary/content_mode.h"
#include "ui/dialogs/share_export_hooks.h"
#include "ui/dialogs/share_export_labels.h"
#include "ui/dialogs/share_export_workers.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace elvarin::ui {

class IconButton;

// The modal "Share & Export" dialog for the meeting on screen: copies the
// chosen sections as plain text, or saves them as Word and PDF files,
// rendered by the backend for a plaintext account and on this device from
// a fresh verified read for a protected one (published only after the
// attempt's final check). Keeps no rendered document beyond the copy text.
// The host revokes it at any moment, which scrubs it and ends the modal.
// GUI thread; one worker thread at a time. The host keeps a closed dialog
// alive until professional_thread() has stopped.
class ExportDialog : public QDialog {
  Q_OBJECT
 public:
  ExportDialog(core::Meeting meeting, core::AppConfig config, ExportDialogHooks hooks, QWidget* parent = nullptr);
  ~ExportDialog() override;

  // Once: cancels the work, drops the meeting and the copy text, disables
  // every control, clears the notices and ends the modal as rejected.
  void revoke_access();

  // The running export's thread, or null.
  QThread* professional_thread() const noexcept { return thread_; }
  bool access_revoked() const noexcept { return access_->revoked.load(); }
  // What the host gave the dialog.
  const ExportDialogHooks& hooks() const noexcept { return hooks_; }
  // The plain text the copy action puts on the clipboard.
  const std::string& copy_text() const noexcept { return copy_text_; }

  QCheckBox* notes_box;
  QCheckBox* transcript_box;
  QCheckBox* word_box;
  QCheckBox* pdf_box;
  QLabel* file_summary;
  QLabel* notice;
  IconButton* save_button;
  IconButton* copy_button;
  QPushButton* done_button;

 Q_SIGNALS:
  // Files were published from a snapshot with this title (empty when none).
  void protected_export_published(QString title);

 public Q_SLOTS:
  void copy_selection();
  void save_selection();
  // Escape, closing the window and the protected route's own cancels.
  void cancel_export();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // Shared with the attempt's access provider, which a worker may call.
  struct AccessState {
    std::atomic<bool> revoked{false};
    std::function<bool()> provider;
    bool allowed() const;
  };

  void build_layout();
  void refresh();
  void update_save_action();
  void show_notice(std::initializer_list<std::string_view> keys);
  void show_notice_text(const QString& text);
  void hide_notice();
  void toast(const QString& text, QWidget* host = nullptr);
  void enter_busy();
  void set_button_label(QPushButton* button, const std::string& label);

  sealing::ContentMode content_mode() const;
  bool is_protected() const { return content_mode() != sealing::ContentMode::PLAINTEXT; }
  bool custody_blocked() const;
  bool access_allowed() const { return access_->allowed(); }
  bool busy() const noexcept { return thread_ != nullptr; }
  document_export::ExportSections sections() const;
  ExportFormats formats() const;
  bool has_notes() const;
  bool has_segments() const;

  // Server-rendered route.
  void server_save();
  void start_professional_worker(api::ElvarinClient& client, std::vector<ProfessionalExportTarget> targets);
  void on_refused(const QString& body_key);
  void on_finished(const QStringList& saved, bool cancelled);
  void on_failed(bool session_gone);
  // The chosen folder would not take the files: a lasting notice says
  // which folder and why, until the next save.
  void on_folder_failed(const QString& folder, int error);
  void on_thread_ended();

  // Protected route.
  void protected_save();
  void run_protected_save();
  export_flow::AuthorityProviders authority_providers(api::ElvarinClient& client) const;
  void start_protected_worker(api::ElvarinClient& client, ProtectedExportRequest request);
  void on_protected_publishing();
  void on_protected_ready(const ProtectedExportReady& ready);
  void publish(const ProtectedExportReady& ready);
  // A cancel or a lost authority ends the attempt before its answer shows;
  // true when it did.
  bool protected_attempt_ended();
  void on_protected_refused(const QString& body_key);
  void on_protected_failed(bool authority_lost);
  void on_protected_folder_failed(const QString& folder, int error);
  void record_outcome(std::string_view reason);

  std::optional<core::Meeting> meeting_;
  const core::AppConfig config_;
  ExportDialogHooks hooks_;
  std::shared_ptr<ExportDialogPort> port_;
  std::shared_ptr<AccessState> access_;
  bool standing_refusal_ = false;
  std::string copy_text_;
  QPointer<QThread> thread_;
  std::stop_source cancel_;
  std::shared_ptr<const export_flow::ExportAttempt> active_attempt_;
  bool published_ = false;
  std::optional<std::string> stage_;
};

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "custody/custody_presentation.h"
#include "ui/protection/restore_runners.h"

class QAbstractButton;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace elvarin::ui {

class ClipboardClearer;
class ContrastWatch;
class IconButton;
class RecoveryCard;
class RestoreScrollArea;
class SecureWordField;

struct CustodyRestoreOptions {
  SubmitRunner submit_runner;  // required
  OpenRunner open_runner;      // required
  OpenRunner retry_runner;     // empty: the open runner
  // Seconds since the Unix epoch; empty: the wall clock.
  std::function<double()> clock;
  bool blocking = false;
  // Empty: no pairing (hidden in Settings entry, disabled with a note in
  // blocking form).
  std::function<void()> pairing_handler;
  // Empty, false or raising: pairing is not recommended.
  std::function<bool()> pairing_recommended;
  // Speaks a text on a widget; empty: an accessibility alert on the widget.
  std::function<void(QWidget* target, const QString& text)> announce;
};

// Restores the protected account's key on this device from the recovery
// words, or in blocking form offers getting it from another device. It
// holds no network client, vault or decoder: every step runs behind the
// runners, and it paints the one outcome each dispatch reports. The phrase
// exists only in the field and in the local value handed to the submit
// runner. It logs nothing. GUI thread only; completions may come from any
// thread and are fenced by an integer token.
class CustodyRestoreView : public QWidget {
  Q_OBJECT

 public:
  enum class Page { CHOOSER, WORDS, LOADING };

  // An empty submit or open runner is core::ValueError.
  explicit CustodyRestoreView(CustodyRestoreOptions options, QWidget* parent = nullptr);
  ~CustodyRestoreView() override;

  // What the window calls. show_chooser, show_pairing_loading,
  // pairing_install_failed and baseline_failed act only in blocking form on
  // a view that is not shut down.
  void show_chooser();
  void show_pairing_loading();
  void pairing_install_failed();
  void baseline_failed();
  // Empties the field and the paste panel only (also once shut down).
  void clear_entry();
  // The sign-out or account-switch release; not terminal.
  void clear_account_content();
  // Idempotent; late completions become inert.
  void shutdown();
  void refresh_chooser();

  // What the window reads.
  std::optional<custody::RestorePath> flight() const noexcept { return flight_; }
  bool closed() const noexcept { return closed_; }
  Page page() const noexcept { return page_; }
  QWidget* chooser() const noexcept { return chooser_; }
  bool unfinished_restoration() const noexcept { return unconfirmed_ || held_custody_ || pairing_install_retry_; }

  // For layout and tests.
  QPushButton* back_button() const;
  QPushButton* submit_button() const noexcept { return submit_; }
  QPushButton* pairing_button() const noexcept { return pairing_; }
  SecureWordField* words_field() const noexcept { return field_; }
  QPushButton* retry_button() const noexcept { return retry_; }
  QPushButton* sign_out_button() const noexcept { return sign_out_; }
  QPushButton* paste_button() const noexcept { return paste_; }
  QPushButton* clear_copied_button() const noexcept { return clear_copied_; }
  QPushButton* words_option_button() const noexcept { return words_option_; }
  QPushButton* neither_button() const noexcept { return neither_; }
  QPushButton* choose_again_button() const noexcept { return choose_again_; }
  QLabel* title_label() const noexcept { return title_; }
  QLabel* status_title_label() const noexcept { return status_title_; }
  QLabel* paste_feedback_label() const noexcept { return feedback_; }
  RestoreScrollArea* scroll_area() const noexcept { return scroll_; }
  std::pair<QString, QString> status_texts() const;
  // The visible, non-empty texts from top to bottom.
  QStringList rendered_texts() const;

 Q_SIGNALS:
  void back_requested();
  void sign_out_requested();
  void pairing_requested();
  void pairing_retry_requested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  friend class RestoreMailbox;

  struct Presentation {
    std::optional<custody::CopyKeys> keys;
    bool field_enabled = false;
    bool back_enabled = false;
    bool retry_enabled = false;
    bool sign_out_enabled = false;
    bool prompt_visible = true;
  };

  void build();
  void build_chooser(QVBoxLayout* column);
  void build_prompt(QVBoxLayout* column);
  void connect_controls();
  void set_construction_tab_order();

  // Flow.
  void start_dispatch(custody::RestorePath path, bool retry, std::optional<security::SecureBytes> phrase);
  RestoreCompletion completion_for(custody::RestorePath path, std::uint64_t token);
  void settle(custody::RestorePath path, std::uint64_t token, RestoreAnswer answer);
  void submit();
  void retry();
  void go_back();
  void request_pairing();

  // Painting and state.
  void render();
  void update_enabling();
  bool prompt_eligible() const;
  void paint(const custody::CopyKeys& keys, bool announce = true);
  void show_failure(const custody::CopyKeys& keys, bool announce = true);
  void clear_status(bool remember = true);
  void remember_presentation(const std::optional<custody::CopyKeys>& keys);
  void set_page(Page page, bool announce = true);
  void focus_page();
  void announce_page();
  void announce(QWidget* target, const QString& text);
  bool is_current_page() const;
  double now() const;

  // Paste panel.
  void paste();
  void clear_copied();
  void empty_field();
  void reset_paste_panel();
  void arm_clipboard_helpers();

  CustodyRestoreOptions options_;
  std::shared_ptr<RestoreMailbox> mailbox_;

  Page page_;
  std::optional<custody::RestorePath> flight_;
  std::uint64_t generation_ = 0;
  bool dispatched_open_ = false;
  bool opened_ = false;
  bool closed_ = false;
  bool restore_outstanding_ = false;
  bool unconfirmed_ = false;
  bool held_custody_ = false;
  bool pairing_install_retry_ = false;
  bool loading_retry_ = false;
  bool settings_success_ = false;
  std::optional<std::string> restored_on_;
  bool prompt_visible_ = true;
  std::optional<Presentation> presentation_;
  QPushButton* first_option_ = nullptr;
  std::optional<Page> announced_page_;
  QString last_status_announcement_;

  ClipboardClearer* clearer_ = nullptr;
  ContrastWatch* contrast_ = nullptr;

  IconButton* back_ = nullptr;
  QLabel* title_ = nullptr;
  RestoreScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QWidget* chooser_ = nullptr;
  QLabel* chooser_headline_ = nullptr;
  QLabel* chooser_body_ = nullptr;
  QVBoxLayout* options_layout_ = nullptr;
  QWidget* pairing_option_ = nullptr;
  QLabel* recommended_ = nullptr;
  QLabel* pairing_body_ = nullptr;
  QLabel* unavailable_ = nullptr;
  QWidget* words_group_ = nullptr;
  QPushButton* words_option_ = nullptr;
  QLabel* words_body_ = nullptr;
  QPushButton* neither_ = nullptr;
  QLabel* neither_body_ = nullptr;
  RecoveryCard* header_card_ = nullptr;
  QLabel* header_body_ = nullptr;
  RecoveryCard* paste_card_ = nullptr;
  QLabel* paste_heading_ = nullptr;
  QPushButton* paste_ = nullptr;
  QLabel* feedback_ = nullptr;
  QPushButton* clear_copied_ = nullptr;
  QLabel* enter_below_ = nullptr;
  QWidget* host_row_ = nullptr;
  QPushButton* pairing_ = nullptr;
  QLabel* field_label_ = nullptr;
  SecureWordField* field_ = nullptr;
  QPushButton* submit_ = nullptr;
  QLabel* status_title_ = nullptr;
  QLabel* status_body_ = nullptr;
  QPushButton* retry_ = nullptr;
  QPushButton* choose_again_ = nullptr;
  QPushButton* sign_out_ = nullptr;
};

}  // namespace elvarin::ui

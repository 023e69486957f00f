// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/client/elvarin_client.h"
#include "api/wire/content/note_style_records.h"
#include "storage/note_style_cache.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "window_logic/account_binding.h"
#include "window_logic/account_fence.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QThread;

namespace elvarin::ui {
class IconButton;
class MutationQueue;
}  // namespace elvarin::ui

namespace elvarin::ui::settings {

class SettingsPrompts;

// What the studio reads of the page that holds it. GUI thread.
class StyleStudioSource {
 public:
  virtual ~StyleStudioSource() = default;
  // The window's account fence; null outside a window, which refuses every
  // account-bound step.
  virtual std::shared_ptr<window_logic::AccountFence> style_fence() = 0;
  virtual std::uint64_t account_content_epoch() const = 0;
  // The host's client as it is (quiet), or through the page's sign-in box.
  virtual std::shared_ptr<api::ElvarinClient> quiet_client() = 0;
  virtual std::shared_ptr<api::ElvarinClient> require_client() = 0;
  virtual void begin_mutation() = 0;
  virtual void finish_mutation() = 0;
  virtual MutationQueue& mutation_queue() = 0;
  virtual SettingsPrompts& prompts() = 0;
  virtual std::filesystem::path style_folder() const = 0;
};

// Drafts a style from a description on a thread of its own, with a clone
// of the client it closes in every case.
class NoteStyleGenerationWorker final : public QObject {
  Q_OBJECT

 public:
  NoteStyleGenerationWorker(std::shared_ptr<api::ElvarinClient> clone, std::string description,
                            std::optional<std::string> examples);
  void run();

 Q_SIGNALS:
  void finished(api::NoteStyleDraft draft);
  void failed(QString message);

 private:
  std::shared_ptr<api::ElvarinClient> clone_;
  std::string description_;
  std::optional<std::string> examples_;
};

// Receives a draft's outcome on the GUI thread.
class StyleGenerationResultBridge final : public QObject {
  Q_OBJECT

 public:
  StyleGenerationResultBridge(std::function<void(const api::NoteStyleDraft&)> on_success,
                              std::function<void(const QString&)> on_failure, QObject* parent = nullptr);

 public Q_SLOTS:
  void succeeded(const api::NoteStyleDraft& draft);
  void failed(const QString& message);

 private:
  std::function<void(const api::NoteStyleDraft&)> on_success_;
  std::function<void(const QString&)> on_failure_;
};

// The Note Style Studio card: the account's note styles from the local
// cache, a built-in style picked as the default, custom styles written,
// edited and deleted, and drafts asked of the server. Every edit goes to
// the server first; the complete list read back replaces the cache on the
// queue thread under the window's account-data lock, and only while the
// account the edit started for is still current. GUI thread.
class NoteStyleStudio final : public SectionCard {
  Q_OBJECT

 public:
  using Completion = std::function<void(bool ok, std::optional<std::string> selected_id)>;

  explicit NoteStyleStudio(StyleStudioSource& source, QWidget* parent = nullptr);
  ~NoteStyleStudio() override;

  void refresh_styles_from_server(std::optional<std::string> selected_id = std::nullopt, bool quiet = false,
                                  Completion on_complete = {});
  void refresh_styles_from_cache(const std::optional<std::string>& selected_id = std::nullopt);
  void save_style();
  void delete_style();
  void generate_style();
  void new_style();
  // The account-boundary scrub: no style, draft text or editor content stays.
  void clear_account_content();

  const std::vector<storage::NoteStyle>& styles() const noexcept { return styles_; }
  bool draft_running() const noexcept { return draft_thread_ != nullptr; }

  // The card's parts, for tests and the accessibility tree.
  QListWidget* list() const noexcept { return list_; }
  QLineEdit* name() const noexcept { return name_; }
  QPlainTextEdit* instructions() const noexcept { return instructions_; }
  QCheckBox* use_as_default() const noexcept { return default_; }
  QPushButton* new_button() const noexcept { return new_; }
  QPushButton* save_button() const noexcept { return save_; }
  QPushButton* delete_button() const noexcept { return delete_; }
  QPushButton* refresh_button() const noexcept { return refresh_; }
  QPlainTextEdit* description() const noexcept { return description_; }
  QPlainTextEdit* examples() const noexcept { return examples_; }
  IconButton* generate_button() const noexcept { return generate_; }

 private:
  struct Gate {
    std::shared_ptr<window_logic::AccountFence> fence;
    window_logic::AccountBinding binding;
    std::uint64_t epoch = 0;
  };
  std::optional<Gate> take_gate();
  // Epoch unchanged and binding current; the caller holds the fence's lock.
  bool current(const Gate& gate) const;
  const storage::NoteStyle* selected() const;
  void apply_selection();
  void warn(const QString& title, const QString& text);
  // The GUI side of a queued save or delete: the cache's list shows while
  // the account holds; a storage or server failure is said only then.
  void settle_edit(const Gate& gate, bool committed, bool storage_failed, const std::optional<std::string>& selected_id,
                   bool new_style_first, const QString& title, const QString& storage_text);
  void settle_edit_failure(const Gate& gate, const QString& title, const QString& message);

  StyleStudioSource& source_;
  storage::NoteStyleStore store_;
  std::vector<storage::NoteStyle> styles_;
  QListWidget* list_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPlainTextEdit* instructions_ = nullptr;
  QCheckBox* default_ = nullptr;
  QPushButton* new_ = nullptr;
  QPushButton* save_ = nullptr;
  QPushButton* delete_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QPlainTextEdit* description_ = nullptr;
  QPlainTextEdit* examples_ = nullptr;
  IconButton* generate_ = nullptr;
  QPointer<QThread> draft_thread_;
};

}  // namespace elvarin::ui::settings

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/settings/note_style_studio.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <any>
#include <exception>
#include <mutex>

#include "api/client_constants.h"
#include "api/routes/content_client.h"
#include "ui/settings/settings_ports.h"
#include "ui/settings/two_factor_support.h"
#include "ui_kit/mutation_queue.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/worker_thread.h"

Q_DECLARE_METATYPE(elvarin::api::NoteStyleDraft)

namespace elvarin::ui::settings {
namespace {

constexpr int kStyleIdRole = Qt::UserRole;
const QString kRefreshFailed = QStringLiteral("Couldn't Refresh Styles");
const QString kSaveFailed = QStringLiteral("Couldn't Save That Style");
const QString kDeleteFailed = QStringLiteral("Couldn't Delete That Style");

QString q(const std::string& text) { return QString::fromStdString(text); }

// What a queued style job answers.
struct StyleCommit {
  std::string outcome;  // "committed", "abandoned" or "storage_failed"
  std::optional<std::string> style_id;
};

// Replaces the cache with the server's list while the account holds; the
// caller holds the fence's lock.
StyleCommit commit_list(const window_logic::AccountFence& fence, const window_logic::AccountBinding& binding,
                        const std::filesystem::path& folder, const std::vector<api::NoteStyle>& listed,
                        std::optional<std::string> style_id = std::nullopt) {
  if (!fence.worker_binding_is_current(binding.account_id, binding.service_url)) return {"abandoned", std::nullopt};
  std::vector<storage::NoteStyle> local;
  local.reserve(listed.size());
  for (const api::NoteStyle& style : listed) local.push_back(style.to_local());
  try {
    storage::NoteStyleStore(folder).replace_all(local);
  } catch (const std::exception&) {
    return {"storage_failed", std::nullopt};
  }
  return {"committed", std::move(style_id)};
}

// The clone closes whatever the job did.
struct CloneCloser {
  std::shared_ptr<api::ElvarinClient> clone;
  ~CloneCloser() {
    try {
      clone->close();
    } catch (...) {
    }
  }
};

QPushButton* button(const QString& text, const char* variant, QWidget* parent) {
  auto* made = new QPushButton(text, parent);
  made->setProperty("variant", QString::fromLatin1(variant));
  return made;
}

QPlainTextEdit* editor(const QString& placeholder, const QString& accessible, QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setPlaceholderText(placeholder);
  edit->setAccessibleName(accessible);
  edit->setTabChangesFocus(true);
  return edit;
}

// A label above its control.
void add_stacked_row(QVBoxLayout* body, const QString& label, QWidget* control) {
  auto* caption = plain_label(label, control->parentWidget());
  caption->setBuddy(control);
  body->addWidget(caption);
  body->addWidget(control);
}

}  // namespace

NoteStyleGenerationWorker::NoteStyleGenerationWorker(std::shared_ptr<api::ElvarinClient> clone, std::string description,
                                                     std::optional<std::string> examples)
    : clone_(std::move(clone)), description_(std::move(description)), examples_(std::move(examples)) {}

void NoteStyleGenerationWorker::run() {
  std::optional<api::NoteStyleDraft> draft;
  QString failure;
  try {
    CloneCloser closer{clone_};
    draft = api::content_routes(*clone_).generate_note_style(description_, examples_);
  } catch (const std::exception& error) {
    failure = QString::fromUtf8(error.what());
  } catch (...) {
    failure = QString::fromUtf8(MUTATION_FAILURE_MESSAGE.data(), static_cast<int>(MUTATION_FAILURE_MESSAGE.size()));
  }
  clone_.reset();
  if (draft) {
    Q_EMIT finished(*draft);
  } else {
    Q_EMIT failed(failure);
  }
}

StyleGenerationResultBridge::StyleGenerationResultBridge(std::function<void(const api::NoteStyleDraft&)> on_success,
                                                         std::function<void(const QString&)> on_failure,
                                                         QObject* parent)
    : QObject(parent), on_success_(std::move(on_success)), on_failure_(std::move(on_failure)) {}

void StyleGenerationResultBridge::succeeded(const api::NoteStyleDraft& draft) {
  if (on_success_) on_success_(draft);
}

void StyleGenerationResultBridge::failed(const QString& message) {
  if (on_failure_) on_failure_(message);
}

NoteStyleStudio::NoteStyleStudio(StyleStudioSource& source, QWidget* parent)
    : SectionCard(QStringLiteral("Note Style Studio"),
                  QStringLiteral("Choose a built-in style, write precise instructions, or describe the style you want "
                                 "and let Elvarin draft it. Styles sync to every device."),
                  std::string("paint_brush"), parent),
      source_(source),
      store_(source.style_folder()) {
  qRegisterMetaType<api::NoteStyleDraft>();

  list_ = new QListWidget(this);
  list_->setAccessibleName(QStringLiteral("Note styles"));
  list_->setMaximumHeight(180);
  body->addWidget(list_);

  name_ = new QLineEdit(this);
  name_->setPlaceholderText(QStringLiteral("Style Name"));
  name_->setAccessibleName(QStringLiteral("Style Name"));
  add_row(QStringLiteral("Style Name"), std::nullopt, name_, /*stretch_control=*/true);

  instructions_ = editor(QStringLiteral("Describe sections, tone, detail level, action-item format, and exclusions."),
                         QStringLiteral("Instructions"), this);
  instructions_->setFixedHeight(120);
  add_stacked_row(body, QStringLiteral("Instructions"), instructions_);

  default_ = new QCheckBox(QStringLiteral("Use as My Default"), this);
  body->addWidget(default_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  new_ = button(QStringLiteral("New Style"), "subtle", this);
  save_ = button(QStringLiteral("Save Style"), "accent", this);
  delete_ = button(QStringLiteral("Delete"), "destructive", this);
  refresh_ = button(QStringLiteral("Refresh"), "subtle", this);
  for (QPushButton* each : {new_, save_, delete_, refresh_}) buttons->addWidget(each);
  body->addLayout(buttons);

  auto* generate_card =
      new SectionCard(QStringLiteral("Generate a Style"),
                      QStringLiteral("Describe the style you want and let Elvarin draft it."), std::nullopt, this);
  description_ = editor(QStringLiteral("Example: concise executive brief, decisions first, explicit owners and dates."),
                        QStringLiteral("Description"), generate_card);
  description_->setMaximumHeight(85);
  add_stacked_row(generate_card->body, QStringLiteral("Description"), description_);
  examples_ = editor(QStringLiteral("Optional: Paste Example Notes You Like"),
                     QStringLiteral("Example Notes (Optional)"), generate_card);
  examples_->setMaximumHeight(95);
  add_stacked_row(generate_card->body, QStringLiteral("Example Notes (Optional)"), examples_);
  generate_ = new IconButton("sparkle", QStringLiteral("Generate a style"), generate_card);
  generate_->setText(QStringLiteral("Generate"));
  generate_->set_variant("accent");
  auto* generate_row = new QHBoxLayout();
  generate_row->addStretch(1);
  generate_row->addWidget(generate_);
  generate_card->body->addLayout(generate_row);
  body->addWidget(generate_card);

  connect(list_, &QListWidget::currentRowChanged, this, [this] { apply_selection(); });
  connect(new_, &QPushButton::clicked, this, &NoteStyleStudio::new_style);
  connect(save_, &QPushButton::clicked, this, &NoteStyleStudio::save_style);
  connect(delete_, &QPushButton::clicked, this, &NoteStyleStudio::delete_style);
  connect(refresh_, &QPushButton::clicked, this, [this] { refresh_styles_from_server(); });
  connect(generate_, &QPushButton::clicked, this, &NoteStyleStudio::generate_style);
  apply_selection();
}

NoteStyleStudio::~NoteStyleStudio() {
  // A draft still running ends on its own and deletes itself then.
  if (draft_thread_ && draft_thread_->isRunning()) draft_thread_->setParent(nullptr);
}

void NoteStyleStudio::clear_account_content() {
  styles_.clear();
  {
    const QSignalBlocker quiet(list_);
    list_->clear();
  }
  new_style();
  description_->clear();
  examples_->clear();
}

std::optional<NoteStyleStudio::Gate> NoteStyleStudio::take_gate() {
  std::shared_ptr<window_logic::AccountFence> fence = source_.style_fence();
  if (!fence) return std::nullopt;
  std::optional<window_logic::AccountBinding> binding = fence->snapshot();
  if (!binding) return std::nullopt;
  return Gate{std::move(fence), std::move(*binding), source_.account_content_epoch()};
}

bool NoteStyleStudio::current(const Gate& gate) const {
  return gate.epoch == source_.account_content_epoch() &&
         gate.fence->worker_binding_is_current(gate.binding.account_id, gate.binding.service_url);
}

const storage::NoteStyle* NoteStyleStudio::selected() const {
  const QListWidgetItem* item = list_->currentItem();
  if (item == nullptr || !item->isSelected()) return nullptr;
  const std::string id = item->data(kStyleIdRole).toString().toStdString();
  for (const storage::NoteStyle& style : styles_) {
    if (style.id == id) return &style;
  }
  return nullptr;
}

void NoteStyleStudio::apply_selection() {
  const storage::NoteStyle* style = selected();
  if (style == nullptr) {
    name_->setReadOnly(false);
    instructions_->setReadOnly(false);
    save_->setText(QStringLiteral("Save Style"));
    delete_->setEnabled(false);
    return;
  }
  name_->setText(q(style->name));
  instructions_->setPlainText(q(style->text));
  default_->setChecked(style->is_default);
  name_->setReadOnly(style->built_in);
  instructions_->setReadOnly(style->built_in);
  save_->setText(style->built_in ? QStringLiteral("Set Default") : QStringLiteral("Save Style"));
  delete_->setEnabled(!style->built_in);
}

void NoteStyleStudio::new_style() {
  {
    const QSignalBlocker quiet(list_);
    list_->clearSelection();
    list_->setCurrentRow(-1);
  }
  name_->clear();
  instructions_->clear();
  default_->setChecked(false);
  apply_selection();
}

void NoteStyleStudio::refresh_styles_from_cache(const std::optional<std::string>& selected_id) {
  styles_ = store_.list();
  {
    const QSignalBlocker quiet(list_);
    list_->clear();
    for (const storage::NoteStyle& style : styles_) {
      auto* item =
          new QListWidgetItem(q(style.name) + (style.is_default ? QStringLiteral("  \u00B7  Default") : QString()));
      item->setData(kStyleIdRole, q(style.id));
      list_->addItem(item);
      if (selected_id && style.id == *selected_id) {
        list_->setCurrentItem(item);
        item->setSelected(true);
      }
    }
  }
  apply_selection();
}

void NoteStyleStudio::warn(const QString& title, const QString& text) { source_.prompts().warning(this, title, text); }

void NoteStyleStudio::settle_edit(const Gate& gate, bool committed, bool storage_failed,
                                  const std::optional<std::string>& selected_id, bool new_style_first,
                                  const QString& title, const QString& storage_text) {
  std::unique_lock lock(gate.fence->lock());
  const bool now_current = current(gate);
  if (now_current && committed) {
    if (new_style_first) new_style();
    refresh_styles_from_cache(selected_id);
    source_.finish_mutation();
    return;
  }
  lock.unlock();
  source_.finish_mutation();
  if (now_current && storage_failed) warn(title, storage_text);
}

void NoteStyleStudio::settle_edit_failure(const Gate& gate, const QString& title, const QString& message) {
  source_.finish_mutation();
  bool now_current = false;
  {
    std::lock_guard lock(gate.fence->lock());
    now_current = current(gate);
  }
  if (now_current) warn(title, message);
}

void NoteStyleStudio::refresh_styles_from_server(std::optional<std::string> selected_id, bool quiet,
                                                 Completion on_complete) {
  QPointer<NoteStyleStudio> self(this);
  // A failure reaches the caller on the next turn of the event loop.
  const auto fail_later = [self, on_complete] {
    if (!on_complete) return;
    QMetaObject::invokeMethod(
        self ? static_cast<QObject*>(self.data()) : QCoreApplication::instance(),
        [on_complete] { on_complete(false, std::nullopt); }, Qt::QueuedConnection);
  };
  const std::optional<Gate> gate = take_gate();
  if (!gate) return fail_later();
  const std::shared_ptr<api::ElvarinClient> client = quiet ? source_.quiet_client() : source_.require_client();
  if (!client) return fail_later();
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  source_.begin_mutation();
  const std::filesystem::path folder = source_.style_folder();
  try {
    source_.mutation_queue().submit(
        [clone, fence = gate->fence, binding = gate->binding, folder]() -> std::any {
          std::vector<api::NoteStyle> listed;
          {
            CloneCloser closer{clone};
            listed = api::content_routes(*clone).note_styles();
          }
          std::lock_guard lock(fence->lock());
          return commit_list(*fence, binding, folder, listed);
        },
        [self, gate = *gate, selected_id, quiet, on_complete, fail_later](std::any result) {
          if (!self) return fail_later();
          const StyleCommit commit = std::any_cast<StyleCommit>(result);
          std::unique_lock lock(gate.fence->lock());
          const bool now_current = self->current(gate);
          if (now_current && commit.outcome == "committed") {
            self->refresh_styles_from_cache(selected_id);
            self->source_.finish_mutation();
            if (!quiet) self->source_.prompts().toast(self, QStringLiteral("Note styles synced"));
            if (on_complete) on_complete(true, selected_id);
            return;
          }
          lock.unlock();
          self->source_.finish_mutation();
          if (now_current && !quiet && commit.outcome == "storage_failed") {
            self->warn(kRefreshFailed, QStringLiteral("The styles synced but couldn't be saved on this device."));
          }
          fail_later();
        },
        [self, gate = *gate, quiet, fail_later](const QString& message) {
          if (self) {
            self->source_.finish_mutation();
            bool now_current = false;
            {
              std::lock_guard lock(gate.fence->lock());
              now_current = self->current(gate);
            }
            if (now_current && !quiet) self->warn(kRefreshFailed, message);
          }
          fail_later();
        });
  } catch (const std::exception&) {
    source_.finish_mutation();
    fail_later();
  }
}

void NoteStyleStudio::save_style() {
  const std::optional<Gate> gate = take_gate();
  if (!gate) return;
  const std::shared_ptr<api::ElvarinClient> client = source_.require_client();
  if (!client) return;
  const storage::NoteStyle* chosen = selected();
  const std::optional<storage::NoteStyle> style = chosen ? std::optional(*chosen) : std::nullopt;
  const std::string name = name_->text().trimmed().toStdString();
  const std::string text = instructions_->toPlainText().trimmed().toStdString();
  const bool make_default = default_->isChecked();
  if (!(style && style->built_in) && (name.empty() || text.empty())) {
    source_.prompts().toast(this, QStringLiteral("Add a name and instructions first"));
    return;
  }
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  source_.begin_mutation();
  QPointer<NoteStyleStudio> self(this);
  try {
    source_.mutation_queue().submit(
        [clone, fence = gate->fence, binding = gate->binding, folder = source_.style_folder(), style, name, text,
         make_default]() -> std::any {
          std::vector<api::NoteStyle> listed;
          std::string saved_id;
          {
            CloneCloser closer{clone};
            api::ContentRoutes routes = api::content_routes(*clone);
            if (style && style->built_in) {
              api::NoteStylePatch patch;
              patch.is_default = true;
              saved_id = routes.update_note_style(style->id, patch).id;
            } else if (!style) {
              // One request creates the style and, when asked, makes it the default.
              saved_id = routes.create_note_style(name, text, make_default).id;
            } else {
              api::NoteStylePatch patch;
              patch.name = name;
              patch.instructions = text;
              patch.is_default = make_default;
              saved_id = routes.update_note_style(style->id, patch).id;
            }
            listed = routes.note_styles();
          }
          std::lock_guard lock(fence->lock());
          return commit_list(*fence, binding, folder, listed, saved_id);
        },
        [self, gate = *gate](std::any result) {
          const StyleCommit commit = std::any_cast<StyleCommit>(result);
          if (self) {
            self->settle_edit(gate, commit.outcome == "committed", commit.outcome == "storage_failed", commit.style_id,
                              false, kSaveFailed,
                              QStringLiteral("The style synced but couldn't be saved on this device."));
          }
        },
        [self, gate = *gate](const QString& message) {
          if (self) self->settle_edit_failure(gate, kSaveFailed, message);
        });
  } catch (const std::exception&) {
    source_.finish_mutation();
  }
}

void NoteStyleStudio::delete_style() {
  const std::optional<Gate> gate = take_gate();
  if (!gate) return;
  const storage::NoteStyle* chosen = selected();
  if (chosen == nullptr || chosen->built_in) return;
  const storage::NoteStyle style = *chosen;
  const std::shared_ptr<api::ElvarinClient> client = source_.require_client();
  if (!client) return;
  const bool yes =
      source_.prompts().confirm(this, QStringLiteral("Delete Note Style?"),
                                QStringLiteral("Delete \u201C%1\u201D from every device?").arg(q(style.name)),
                                QStringLiteral("Yes"), QStringLiteral("No"));
  if (!yes) return;
  {
    std::lock_guard lock(gate->fence->lock());
    if (!current(*gate)) return;
  }
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(kUiActionTimeout));
  source_.begin_mutation();
  QPointer<NoteStyleStudio> self(this);
  try {
    source_.mutation_queue().submit(
        [clone, fence = gate->fence, binding = gate->binding, folder = source_.style_folder(),
         id = style.id]() -> std::any {
          {
            CloneCloser closer{clone};
            api::content_routes(*clone).delete_note_style(id);
          }
          std::lock_guard lock(fence->lock());
          if (!fence->worker_binding_is_current(binding.account_id, binding.service_url)) {
            return StyleCommit{"abandoned", std::nullopt};
          }
          try {
            storage::NoteStyleStore(folder).remove(id);
          } catch (const std::exception&) {
            return StyleCommit{"storage_failed", std::nullopt};
          }
          return StyleCommit{"committed", std::nullopt};
        },
        [self, gate = *gate](std::any result) {
          const StyleCommit commit = std::any_cast<StyleCommit>(result);
          if (self) {
            self->settle_edit(gate, commit.outcome == "committed", commit.outcome == "storage_failed", std::nullopt,
                              true, kDeleteFailed,
                              QStringLiteral("The style was deleted but the local cache couldn't be updated."));
          }
        },
        [self, gate = *gate](const QString& message) {
          if (self) self->settle_edit_failure(gate, kDeleteFailed, message);
        });
  } catch (const std::exception&) {
    source_.finish_mutation();
  }
}

void NoteStyleStudio::generate_style() {
  const std::string description = description_->toPlainText().trimmed().toStdString();
  if (description.empty()) {
    source_.prompts().toast(this, QStringLiteral("Describe the style you want first"));
    return;
  }
  if (draft_thread_) return;
  const std::shared_ptr<api::ElvarinClient> client = source_.require_client();
  if (!client) return;
  const std::string sample = examples_->toPlainText().trimmed().toStdString();
  const std::optional<std::string> examples = sample.empty() ? std::nullopt : std::optional(sample);
  const std::optional<Gate> gate = take_gate();
  if (!gate) {
    source_.prompts().toast(this, QStringLiteral("Sign in to draft a style"));
    return;
  }
  auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread(api::DEFAULT_TIMEOUT));
  auto* worker = new NoteStyleGenerationWorker(clone, description, examples);
  auto* thread = new QThread(this);
  worker->moveToThread(thread);
  connect(thread, &QThread::started, worker, &NoteStyleGenerationWorker::run);
  handoff_worker_on_completion(worker, &NoteStyleGenerationWorker::finished, &NoteStyleGenerationWorker::failed);
  connect(worker, &NoteStyleGenerationWorker::finished, thread, &QThread::quit);
  connect(worker, &NoteStyleGenerationWorker::failed, thread, &QThread::quit);
  QPointer<NoteStyleStudio> self(this);
  auto* bridge = new StyleGenerationResultBridge(
      [self, gate = *gate](const api::NoteStyleDraft& draft) {
        if (!self) return;
        self->generate_->setEnabled(true);
        {
          std::lock_guard lock(gate.fence->lock());
          if (!self->current(gate)) return;
        }
        self->new_style();
        self->name_->setText(q(draft.name));
        self->instructions_->setPlainText(q(draft.instructions));
        self->source_.prompts().toast(
            self, QStringLiteral("Drafted with %1 \u2014 review before saving").arg(q(draft.model)));
      },
      [self, epoch = gate->epoch](const QString& message) {
        if (!self) return;
        self->generate_->setEnabled(true);
        if (epoch == self->source_.account_content_epoch()) {
          self->warn(QStringLiteral("Couldn't Draft That Style"), message);
        }
      },
      this);
  connect(worker, &NoteStyleGenerationWorker::finished, bridge, &StyleGenerationResultBridge::succeeded,
          Qt::QueuedConnection);
  connect(worker, &NoteStyleGenerationWorker::failed, bridge, &StyleGenerationResultBridge::failed,
          Qt::QueuedConnection);
  connect(thread, &QThread::finished, worker, &QObject::deleteLater);
  connect(thread, &QThread::finished, bridge, &QObject::deleteLater);
  connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  generate_->setEnabled(false);
  draft_thread_ = thread;
  thread->start();
}

}  // namespace elvarin::ui::settings

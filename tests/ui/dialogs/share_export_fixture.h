// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/sealed_content_fixture.h"
#include "core/meeting.h"
#include "support/temp_dir.h"
#include "ui/dialogs/share_export_dialog.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/toast.h"

namespace elvarin::ui::test {

// The person's answers to the dialog's questions, and what was asked.
struct ScriptedExportPort final : ExportDialogPort {
  std::optional<std::filesystem::path> save_answer;
  std::optional<std::filesystem::path> folder_answer;
  bool replace_answer = false;
  // Runs while a question is open, as the host might meanwhile.
  std::function<void()> while_asking;
  std::vector<QString> asked;  // every title, in order
  std::vector<std::filesystem::path> proposed;

  std::optional<std::filesystem::path> save_file_name(QWidget*, const QString& title, const std::filesystem::path& name,
                                                      const QString&) override {
    asked.push_back(title);
    proposed.push_back(name);
    if (while_asking) while_asking();
    return save_answer;
  }
  std::optional<std::filesystem::path> choose_folder(QWidget*, const QString& title) override {
    asked.push_back(title);
    if (while_asking) while_asking();
    return folder_answer;
  }
  bool confirm_replace(QWidget*, const QString& title, const QString&) override {
    asked.push_back(title);
    if (while_asking) while_asking();
    return replace_answer;
  }
};

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A signed-in client against the fake backend, the seeded account's
// meeting on screen, and a host whose answers the test sets.
class ShareExportTest : public api::SealedContentTest {
 protected:
  void SetUp() override {
    ui_app();
    api::SealedContentTest::SetUp();
    port = std::make_shared<ScriptedExportPort>();
    port->folder_answer = out.path();
    config.cache_owner_id = account;
    config.server_url = backend.base_url();
  }

  core::Meeting shown_meeting(bool with_notes = true, bool with_segments = true) const {
    core::Meeting shown;
    shown.id = meeting;
    shown.title = "Weekly sync";
    shown.started_at = "2026-03-04T10:30:00Z";
    shown.ended_at = "2026-03-04T11:00:00Z";
    shown.source = "microphone";
    shown.notes_mode = "cloud";
    if (with_segments)
      shown.transcript = core::Transcript{{core::Segment("Speaker 1", 0.0, 2.5, "Hello there")}, "en", 2.5};
    if (with_notes) {
      core::Notes notes;
      notes.title = "Weekly sync";
      notes.summary = "We agreed on the plan.";
      shown.notes = notes;
    }
    return shown;
  }

  ExportDialogHooks hooks() {
    ExportDialogHooks built;
    built.client_provider = [this]() -> api::ElvarinClient* { return signed_in ? &*api : nullptr; };
    built.on_session_invalidated = [this] { ++invalidated; };
    built.access_provider = [this] { return access.load(); };
    built.content_mode_provider = [this]() -> std::optional<sealing::ContentMode> {
      if (mode_fails.load()) throw core::RuntimeError("mode unreadable");
      return mode.load();
    };
    built.port = port;
    return built;
  }

  std::unique_ptr<ExportDialog> make_dialog(core::Meeting shown, ExportDialogHooks built, QWidget* parent = nullptr) {
    return std::make_unique<ExportDialog>(std::move(shown), config, std::move(built), parent);
  }
  std::unique_ptr<ExportDialog> make_dialog() { return make_dialog(shown_meeting(), hooks()); }

  // Runs the event loop until the dialog's export thread has ended: each
  // turn blocks until the next event (the worker's reports wake it).
  static void finish(ExportDialog& dialog) {
    for (int i = 0; i < 100000 && dialog.professional_thread() != nullptr; ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    ASSERT_EQ(dialog.professional_thread(), nullptr);
    QCoreApplication::processEvents();
  }

  // The texts of the toasts now over `window`.
  static std::vector<std::string> toasts(QWidget& window) {
    std::vector<std::string> texts;
    // Toast has no meta-object of its own, so it is told apart by its C++ type.
    for (QObject* child : window.children()) {
      if (const auto* toast = dynamic_cast<const Toast*>(child)) texts.push_back(toast->label->text().toStdString());
    }
    return texts;
  }

  std::size_t export_requests() const {
    return backend.requests_to("GET", "/v1/meetings/" + meeting + "/export").size();
  }

  test_support::TempDir out;
  std::shared_ptr<ScriptedExportPort> port;
  core::AppConfig config;
  std::atomic<bool> signed_in{true};
  std::atomic<bool> access{true};
  std::atomic<sealing::ContentMode> mode{sealing::ContentMode::PLAINTEXT};
  std::atomic<bool> mode_fails{false};
  int invalidated = 0;
};

}  // namespace elvarin::ui::test

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The Create Note Style page as the window composes it: admission changes
// reach the page when the window re-derives its state.
#include <QPlainTextEdit>
#include <memory>

#include "ui/note_style/create_note_style_view.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "window_fixture.h"

namespace elvarin::ui {
namespace {

// Gates whose read-only answer the test sets.
class SwitchableGates final : public OpenProtectionGates {
 public:
  bool protection_mutations_blocked() override { return blocked; }
  bool blocked = false;
};

class MainWindowNoteStyleTest : public WindowFixture {};

TEST_F(MainWindowNoteStyleTest, AReadOnlyAccountReachesThePageWhenTheWindowReDerivesItsState) {
  auto gates = std::make_shared<SwitchableGates>();
  MainWindowOptions window_options = options();
  window_options.gates = gates;
  MainWindow& window = build(std::move(window_options));
  note_style::CreateNoteStyleView* page = window.note_style_view();
  ASSERT_NE(page, nullptr);
  page->description_edit->setPlainText(QStringLiteral("Short, direct notes."));
  ASSERT_TRUE(page->create_button->isEnabled());

  gates->blocked = true;
  window.sync_auth_state();
  EXPECT_FALSE(page->create_button->isEnabled()) << "the page heard that writes are blocked";

  gates->blocked = false;
  window.sync_auth_state();
  EXPECT_TRUE(page->create_button->isEnabled());
}

}  // namespace
}  // namespace elvarin::ui

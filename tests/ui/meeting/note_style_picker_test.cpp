// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/note_style_picker.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <optional>
#include <string>
#include <vector>

#include "ui_kit/ui_test_app.h"

namespace elvarin::ui::meeting {
namespace {

storage::NoteStyle style(const char* id, const char* name, bool is_default = false) {
  storage::NoteStyle made;
  made.id = id;
  made.name = name;
  made.is_default = is_default;
  return made;
}

const std::vector<storage::NoteStyle> kStyles = {style("s-1", "Brief"), style("s-2", "Detailed", true),
                                                 style("s-3", "<b>Bold</b>")};

class NoteStylePickerTest : public ::testing::Test {
 protected:
  std::vector<QString> labels() const {
    std::vector<QString> out;
    for (int i = 0; i < combo.count(); ++i) out.push_back(combo.itemText(i));
    return out;
  }
  bool item_enabled(int index) const {
    return qobject_cast<QStandardItemModel*>(combo.model())->item(index)->isEnabled();
  }

  // The application first: the combo is a widget.
  QApplication& app = ui_app();
  QComboBox combo;
  NoteStylePicker picker{&combo};
};

TEST_F(NoteStylePickerTest, ListsStylesInOrderWithTheDefaultMarkedAndSelectsTheMeetingsStyle) {
  QSignalSpy changed(&combo, &QComboBox::currentIndexChanged);
  picker.load(std::string("s-3"), kStyles);
  EXPECT_EQ(labels(), (std::vector<QString>{"Brief", QString::fromUtf8("Detailed \u00B7 Default"), "<b>Bold</b>"}));
  EXPECT_EQ(picker.current_style_id(), "s-3");
  EXPECT_EQ(changed.count(), 0);  // filled with its signals blocked
}

TEST_F(NoteStylePickerTest, WithoutAStyleTheDefaultIsSelectedAndWithoutADefaultTheFirst) {
  picker.load(std::nullopt, kStyles);
  EXPECT_EQ(picker.current_style_id(), "s-2");
  picker.load(std::nullopt, {style("a", "A"), style("b", "B")});
  EXPECT_EQ(picker.current_style_id(), "a");
}

TEST_F(NoteStylePickerTest, ADeletedStyleShowsADisabledItemWithoutAnIdSoTheDefaultIsAskedFor) {
  picker.load(std::string("gone"), kStyles);
  ASSERT_EQ(combo.count(), 4);
  EXPECT_EQ(combo.currentText(), "Current style (no longer listed)");
  EXPECT_FALSE(item_enabled(3));
  EXPECT_EQ(picker.current_style_id(), std::nullopt);
  EXPECT_EQ(picker.missing_style_id(), "gone");
}

TEST_F(NoteStylePickerTest, AnEmptyCacheLeavesThePickerEmptyAndAsksForNoStyle) {
  picker.load(std::nullopt, {});
  EXPECT_EQ(combo.count(), 0);
  EXPECT_EQ(picker.current_style_id(), std::nullopt);
}

TEST_F(NoteStylePickerTest, APickedStyleSurvivesAReloadWithANewStyleUntilTheChoiceIsReset) {
  picker.load(std::string("s-1"), kStyles);
  combo.setCurrentIndex(2);
  picker.picked();
  std::vector<storage::NoteStyle> more = kStyles;
  more.push_back(style("s-4", "New"));
  picker.load(std::string("s-1"), more);
  EXPECT_EQ(picker.current_style_id(), "s-3");
  picker.reset_choice();
  picker.load(std::string("s-1"), more);
  EXPECT_EQ(picker.current_style_id(), "s-1");
}

}  // namespace
}  // namespace elvarin::ui::meeting

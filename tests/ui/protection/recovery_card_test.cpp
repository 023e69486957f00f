// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/recovery_card.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/error.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/ui_test_app.h"

namespace elvarin::ui {
namespace {

// Checks how a recovery card's icon and tone drive its margin and colour, and how content is
// placed in a scroll area. Each test builds its own widgets and reads the result back through
// getters, without running an event loop. SetUp calls ui_app() first because Qt cannot construct a
// QWidget before a QApplication exists.
class RecoveryCardTest : public testing::Test {
 protected:
  void SetUp() override { ui_app(); }
};

TEST_F(RecoveryCardTest, AnIconMovesTheBodyClearOfIt) {
  RecoveryCard card(nullptr, std::string("key"), "success");
  EXPECT_EQ(card.property("recoveryCard").toString(), QStringLiteral("true"));
  EXPECT_EQ(card.body_layout()->contentsMargins().left(), 32);
  EXPECT_EQ(card.body_layout()->spacing(), 8);
  // With no tone argument the call also replaces "success" with "neutral", so clearing an icon
  // leaves no old tone behind.
  card.setIcon(std::nullopt);
  EXPECT_EQ(card.body_layout()->contentsMargins().left(), 0);
  EXPECT_EQ(card.icon_name(), std::nullopt);
  EXPECT_EQ(card.tone(), "neutral");
}

TEST_F(RecoveryCardTest, RefusesUnknownIconsAndTonesWithoutChanging) {
  RecoveryCard card(nullptr, std::string("key"), "warning");
  struct Case {
    std::optional<std::string> icon;
    std::string tone;
    const char* message;
  };
  // Each case has one bad argument and one good one. The second pairs a known icon with a bad
  // tone, so it fails if setIcon stores the icon before it has checked the tone.
  for (const Case& c : {Case{std::string("no_such_icon"), "neutral", "Unknown recovery icon"},
                        Case{std::string("info"), "loud", "Unknown recovery tone"}}) {
    try {
      card.setIcon(c.icon, c.tone);
      ADD_FAILURE() << c.message;
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    EXPECT_EQ(card.icon_name(), std::optional<std::string>("key"));
    EXPECT_EQ(card.tone(), "warning");
    EXPECT_EQ(card.body_layout()->contentsMargins().left(), 32);
  }
  EXPECT_THROW(RecoveryCard(nullptr, std::string("nope")), core::ValueError);
}

TEST_F(RecoveryCardTest, PaintsInTheToneOrTheWindowTextUnderHighContrast) {
  QWidget root;
  auto* card = new RecoveryCard(&root, std::string("warning"), "warning");
  EXPECT_EQ(card->icon_color(), std::string(current_palette()[Token::warningText]));
  card->setIcon(std::string("checkmark_circle"), "success");
  EXPECT_EQ(card->icon_color(), std::string(current_palette()[Token::successText]));
  card->setIcon(std::string("question_circle"), "question");
  EXPECT_EQ(card->icon_color(), std::string(current_palette()[Token::textPrimary]));
  // The property is set on the parent, and nothing is called on the card, so icon_color() has to
  // look it up at the time of the call.
  root.setProperty("highContrast", QStringLiteral("true"));
  EXPECT_EQ(card->icon_color(), QApplication::palette().color(QPalette::WindowText).name().toStdString());
  // The flag counts both as the string "true" and as a bool.
  root.setProperty("highContrast", true);
  EXPECT_EQ(card->icon_color(), QApplication::palette().color(QPalette::WindowText).name().toStdString());
  // The icon is painted, never a child that could take focus or be read.
  EXPECT_TRUE(card->findChildren<QWidget*>().isEmpty());
  // A grab of an empty widget gives a null pixmap, so the card needs a real size first.
  card->resize(200, 80);
  EXPECT_FALSE(card->grab().isNull());
}

TEST_F(RecoveryCardTest, WrapsContentInAFramelessVerticalScroll) {
  QWidget parent;
  auto* content = new QWidget();
  // The scroll area takes ownership of content and parent owns the area, so nothing here is
  // deleted by hand.
  QScrollArea* area = wrap_in_scroll(content, &parent);
  EXPECT_EQ(area->parent(), &parent);
  EXPECT_EQ(area->widget(), content);
  EXPECT_EQ(area->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(area->widgetResizable());
  EXPECT_EQ(area->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_FALSE(area->viewport()->autoFillBackground());
  EXPECT_EQ(area->viewport()->objectName(), QStringLiteral("recoveryScrollViewport"));
  // The object name in the selector keeps the transparent background from cascading to the widgets
  // inside the viewport.
  EXPECT_EQ(area->viewport()->styleSheet(),
            QStringLiteral("QWidget#recoveryScrollViewport { background: transparent; }"));
}

}  // namespace
}  // namespace elvarin::ui

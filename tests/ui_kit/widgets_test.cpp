// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QAccessible>
#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

#include "core/error.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/speaker_avatar.h"
#include "ui_kit/widgets/text.h"
#include "ui_kit/widgets/toast.h"
#include "ui_test_app.h"

namespace elvarin::ui {
namespace {

TEST(InitialsTest, CountsCodePointsOfTheFirstTwoWords) {
  const std::pair<const char*, const char*> cases[] = {
      {"Remote 1", "R1"},
      {"You", "Y"},
      {"", "?"},
      {"   \t ", "?"},
      {"ada king lovelace", "AK"},
      {"  \xC3\xA9mile   zola ", "\xC3\x89Z"},                   // é → É, two bytes each
      {"\xC3\x9F", "SS"},                                        // a sharp s upper-cases in full
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x83", "\xF0\x9F\x98\x80"},  // one emoji word: its first code point
      {"\xF0\x9F\x8E\x89 \xF0\x9F\x8E\x88", "\xF0\x9F\x8E\x89\xF0\x9F\x8E\x88"},
  };
  for (const auto& [label, expected] : cases) EXPECT_EQ(initials(label), expected) << label;
}

TEST(PlainLabelTest, MarkupIsShownLiterally) {
  ui_app();
  const QString markup = QStringLiteral("<b>Budget</b> &amp; <a href='x'>plan</a>");
  QLabel* label = plain_label(markup);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // Rendered plainly, the text needs the width of every character of the markup.
  QLabel rich(markup);
  EXPECT_GT(label->sizeHint().width(), rich.sizeHint().width());
  // A later text is literal too: a screen reader reads every tag, where it
  // reads a rich label's text without them.
  const QString later = QStringLiteral("<i>Q3</i> &lt;draft&gt;");
  label->setText(later);
  rich.setText(later);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), later);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(&rich)->text(QAccessible::Name), QStringLiteral("Q3 <draft>"));
  delete label;
}

TEST(ProcessingBadgeCopyTest, TwoForms) {
  EXPECT_EQ(processing_badge_copy(false).first, "TLS-Encrypted Cloud");
  EXPECT_EQ(processing_badge_copy(true).second, "This meeting was created by an earlier Elvarin processing path.");
}

// The colour the middle of a glyph is painted in.
QColor glyph_colour(const QIcon& icon) { return ink_colour(icon.pixmap(QSize(20, 20), 1.0).toImage()); }

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_fake_appearance();
    apply_theme(ui_app(), config_with_theme("light"));
  }
  void TearDown() override { apply_theme(ui_app(), config_with_theme("light")); }
};

TEST_F(CatalogueTest, IconButtonNeedsAnAccessibleName) {
  for (const QString& name : {QString(), QStringLiteral("   ")}) {
    try {
      IconButton button("record", name);
      ADD_FAILURE();
    } catch (const core::ValueError& error) {
      EXPECT_STREQ(error.what(), "IconButton requires a non-empty accessible_name");
    }
  }
  IconButton button("search", QStringLiteral("Search"));
  EXPECT_EQ(button.toolTip(), QStringLiteral("Search"));
  EXPECT_EQ(button.iconSize(), QSize(20, 20));
}

TEST_F(CatalogueTest, VariantsAreExclusiveExceptIconOnly) {
  IconButton button("record", QStringLiteral("Record"));
  button.set_variant("subtle");
  button.set_variant("accent");
  for (const char* other : {"nav", "tab", "quiet", "danger", "subtle", "segment", "destructive"}) {
    EXPECT_FALSE(button.property(other).toBool()) << other;
  }
  EXPECT_TRUE(button.property("accent").toBool());
  button.set_variant("iconOnly");
  button.set_variant("nav");
  EXPECT_TRUE(button.property("iconOnly").toBool());
  EXPECT_TRUE(button.property("nav").toBool());
  EXPECT_FALSE(button.property("accent").toBool());
  try {
    button.set_variant("primary");
    ADD_FAILURE();
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Unknown button variant: primary");
  }
}

TEST_F(CatalogueTest, TintFollowsVariantAndTheme) {
  IconButton button("record", QStringLiteral("Record"), {.role = "textSecondary"});
  const std::pair<const char*, Token> cases[] = {{"accent", Token::onAccent},
                                                 {"danger", Token::onAccent},
                                                 {"quiet", Token::accent},
                                                 {"subtle", Token::textSecondary}};
  for (const auto& [variant, token] : cases) {
    button.set_variant(variant);
    EXPECT_EQ(glyph_colour(button.icon()), token_colour("light", token)) << variant;
  }
  IconLabel label("record", "recording", 20);
  apply_theme(ui_app(), config_with_theme("dark"));
  EXPECT_EQ(glyph_colour(button.icon()), token_colour("dark", Token::textSecondary));
  EXPECT_EQ(ink_colour(label.pixmap().toImage()), token_colour("dark", Token::recording));
}

TEST_F(CatalogueTest, SectionCardSeparatesRowsWithDividers) {
  SectionCard card(QStringLiteral("Audio"), QStringLiteral("Where sound comes from"), std::string("mic"));
  EXPECT_TRUE(card.property("card").toBool());
  for (int i = 0; i < 3; ++i) card.add_row(QStringLiteral("Row %1").arg(i));
  ASSERT_EQ(card.body->count(), 5);
  for (int i = 0; i < 5; ++i) {
    QWidget* item = card.body->itemAt(i)->widget();
    EXPECT_EQ(dynamic_cast<Divider*>(item) != nullptr, i % 2 == 1) << i;
    EXPECT_EQ(dynamic_cast<SettingRow*>(item) != nullptr, i % 2 == 0) << i;
  }
}

TEST_F(CatalogueTest, SettingRowNamesItsControlOnlyWhenUnnamed) {
  auto* named = new QCheckBox();
  named->setAccessibleName(QStringLiteral("Own name"));
  SettingRow kept(QStringLiteral("Label"), QStringLiteral("Help"), named);
  EXPECT_EQ(named->accessibleName(), QStringLiteral("Own name"));
  EXPECT_EQ(named->accessibleDescription(), QStringLiteral("Help"));
  EXPECT_EQ(kept.label->buddy(), named);

  auto* unnamed = new QCheckBox();
  SettingRow given(QStringLiteral("Detect meetings"), std::nullopt, unnamed);
  EXPECT_EQ(unnamed->accessibleName(), QStringLiteral("Detect meetings"));
  EXPECT_EQ(given.description, nullptr);
  given.set_description(QStringLiteral("Later"));
  EXPECT_EQ(unnamed->accessibleDescription(), QStringLiteral("Later"));
}

TEST_F(CatalogueTest, StatusPillKinds) {
  const std::tuple<const char*, const char*, const char*> cases[] = {{"ready", "Ready", "checkmark_circle"},
                                                                     {"processing", "Processing", "arrow_sync"},
                                                                     {"none", "No transcript", "document"}};
  for (const auto& [kind, text, icon_name] : cases) {
    StatusPill pill(kind);
    EXPECT_EQ(pill.caption->text(), QString::fromLatin1(text));
    EXPECT_EQ(pill.glyph->icon_name(), icon_name);
    EXPECT_EQ(pill.height(), 26);
    // A screen reader reaches the pill itself by its text, as it does the live pill.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&pill)->text(QAccessible::Name).toStdString(), text);
  }
  try {
    StatusPill pill("done");
    ADD_FAILURE();
  } catch (const core::ValueError& error) {
    EXPECT_STREQ(error.what(), "Unknown status pill kind: done");
  }
}

TEST_F(CatalogueTest, LiveActivityPillStates) {
  QWidget host;
  auto* pill = new LiveActivityPill(&host);
  host.show();
  EXPECT_TRUE(pill->isHidden());
  pill->set_state("listening");
  EXPECT_TRUE(pill->isVisible());
  EXPECT_EQ(pill->accessibleName(), QStringLiteral("Listening"));
  EXPECT_EQ(pill->glyph->icon_name(), "speaker_2");
  EXPECT_TRUE(pill->styleSheet().contains(QString::fromLatin1(palette("light")[Token::accentSoft].data(), 7)));
  pill->set_state("waiting");
  EXPECT_EQ(pill->caption->text(), QStringLiteral("Waiting for speech"));
  pill->set_state(std::nullopt);
  EXPECT_TRUE(pill->isHidden());
  EXPECT_TRUE(pill->accessibleName().isEmpty());
  EXPECT_THROW(pill->set_state("speaking"), core::ValueError);
  EXPECT_FALSE(pill->state());
}

TEST_F(CatalogueTest, ProcessingBadgeSwitchesToLegacyOnly) {
  ProcessingBadge badge;
  badge.set_cloud(true);
  EXPECT_EQ(badge.caption->text(), QStringLiteral("TLS-Encrypted Cloud"));
  EXPECT_EQ(badge.glyph->icon_name(), "cloud");
  badge.set_cloud(false);
  EXPECT_EQ(badge.caption->text(), QStringLiteral("Legacy Meeting"));
  EXPECT_EQ(badge.glyph->icon_name(), "lock_closed");
  EXPECT_EQ(badge.toolTip(), QStringLiteral("This meeting was created by an earlier Elvarin processing path."));
  EXPECT_EQ(badge.accessibleName(), QStringLiteral("Legacy Meeting"));
}

TEST_F(CatalogueTest, EmptyStateGlyphIsAnIconOnlyForIconNames) {
  EmptyState icon_state("search", QStringLiteral("No results"), QStringLiteral("Try other words"));
  auto* icon_glyph = dynamic_cast<IconLabel*>(icon_state.glyph);
  ASSERT_NE(icon_glyph, nullptr);
  EXPECT_EQ(icon_glyph->size(), QSize(40, 40));
  EmptyState text_state("<i>\xE2\x98\x95</i>", QStringLiteral("<b>Nothing</b>"), QStringLiteral("Yet"), nullptr,
                        QStringLiteral("Start"));
  auto* text_glyph = dynamic_cast<QLabel*>(text_state.glyph);
  ASSERT_NE(text_glyph, nullptr);
  EXPECT_EQ(text_glyph->objectName(), QStringLiteral("EmptyStateGlyph"));
  EXPECT_EQ(text_glyph->textFormat(), Qt::PlainText);
  EXPECT_EQ(text_state.title->textFormat(), Qt::PlainText);
  ASSERT_NE(text_state.action, nullptr);
  EXPECT_TRUE(text_state.action->property("accent").toBool());
  text_state.set_text(QStringLiteral("A"), QStringLiteral("B"));
  EXPECT_EQ(text_state.hint->text(), QStringLiteral("B"));
}

TEST_F(CatalogueTest, SpeakerAvatarPaintsTheHueAndInitials) {
  SpeakerAvatar avatar(QStringLiteral("Remote 1"), 32);
  EXPECT_EQ(avatar.accessibleName(), QStringLiteral("Speaker Remote 1"));
  EXPECT_EQ(avatar.initials_pixel_size(), 12);
  EXPECT_EQ(pixel_at(avatar, {3, 16}), QColor("#6B5B95"));
  apply_theme(ui_app(), config_with_theme("dark"));
  EXPECT_EQ(pixel_at(avatar, {3, 16}), QColor("#9081B8"));
  avatar.set_label(QString());
  EXPECT_EQ(pixel_at(avatar, {3, 16}), QColor("#6E9BD0"));
  SpeakerAvatar small(QStringLiteral("You"), 20);
  EXPECT_EQ(small.initials_pixel_size(), 9);
}

TEST_F(CatalogueTest, ToastSitsCentredAboveTheBottomAndNeverOffTheLeftEdge) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  Toast* toast = Toast::show_message(&window, QStringLiteral("<b>Saved</b>"));
  EXPECT_EQ(toast->label->textFormat(), Qt::PlainText);
  EXPECT_EQ(toast->x(), (600 - toast->width()) / 2);
  EXPECT_EQ(toast->y() + toast->height(), 400 - 24);
  EXPECT_EQ(toast->accessibleName(), QStringLiteral("<b>Saved</b>"));

  QWidget narrow;
  narrow.resize(40, 30);
  narrow.show();
  Toast* wide = Toast::show_message(&narrow, QStringLiteral("A message wider than its window"));
  EXPECT_EQ(wide->x(), 0);
  EXPECT_EQ(wide->y(), 0);
  EXPECT_THROW(Toast::show_message(nullptr, QStringLiteral("x")), core::ValueError);
}

}  // namespace
}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <QAbstractButton>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>

#include "record_page_fixture.h"
#include "ui/record/rec_chip.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/level_meter.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/widgets/record_button.h"

namespace elvarin::ui {
namespace {

TEST_F(RecordPageTest, StartsReadyWithOnlyTheRecordCardShown) {
  RecordPage page(counting_hooks());
  EXPECT_EQ(page.widget(), page.page());
  EXPECT_EQ(page.page()->objectName(), QStringLiteral("Page"));
  EXPECT_TRUE(page.widgetResizable());
  EXPECT_EQ(page.frameShape(), QFrame::NoFrame);
  EXPECT_EQ(page.timer_label()->text(), QStringLiteral("00:00:00"));
  EXPECT_EQ(page.timer_label()->objectName(), QStringLiteral("TimerLabel"));
  EXPECT_EQ(page.status_label()->text(), QStringLiteral("Ready when you are."));
  EXPECT_EQ(page.mic_meter()->caption->text(), QStringLiteral("You"));
  EXPECT_EQ(page.mic_meter()->role(), "accent");
  EXPECT_EQ(page.sys_meter()->caption->text(), QStringLiteral("System Audio"));
  EXPECT_EQ(page.sys_meter()->role(), "warning");
  EXPECT_EQ(page.live_transcript_label()->text(), QStringLiteral("Listening for speech\u2026"));
  EXPECT_EQ(page.live_transcript_label()->textFormat(), Qt::PlainText);
  EXPECT_EQ(page.notes_mode_label()->text(),
            QStringLiteral("Best-quality cloud transcript and structured notes \u2014 audio auto-deleted"));
  EXPECT_EQ(page.record_sign_in_btn()->text(), QStringLiteral("Sign In to Elvarin"));
  EXPECT_EQ(page.record_sign_in_btn()->accessibleName(), QStringLiteral("Sign in to Elvarin"));
  EXPECT_EQ(page.live_open_button()->accessibleName(), QStringLiteral("Open the complete live transcript"));
  EXPECT_EQ(page.live_open_button()->text(), QStringLiteral("Open Full Transcript"));

  for (QWidget* hidden : std::initializer_list<QWidget*>{
           page.rec_chip(), page.record_signed_out_card(), page.record_sign_in_btn(), page.live_card(),
           page.mic_only_label(), page.steps(), page.error_card(), page.error_retry_btn(), page.error_discard_btn(),
           page.error_dismiss_btn(), page.error_details(), page.billing_limit_card(), page.billing_plan_btn()}) {
    EXPECT_TRUE(hidden->isHidden()) << hidden->metaObject()->className();
  }
  EXPECT_FALSE(page.record_card()->isHidden());
  EXPECT_TRUE(page.billing_limit_title()->text().isEmpty());
  EXPECT_TRUE(page.billing_limit_label()->text().isEmpty());
  EXPECT_EQ(page.billing_plan_unavailable(), nullptr);
  EXPECT_EQ(page.billing_plan_reveal_timer(), nullptr);
  EXPECT_EQ(page.page()->property("recoveryRoot"), QVariant(true));
  EXPECT_NE(page.error_contrast_watch(), nullptr);
}

TEST_F(RecordPageTest, CardsCarryTheirStyleVariants) {
  RecordPage page;
  for (QWidget* card :
       std::initializer_list<QWidget*>{page.record_card(), page.record_signed_out_card(), page.live_card(),
                                       page.error_card(), page.billing_limit_card()}) {
    EXPECT_EQ(card->property("card"), QVariant(true));
  }
  EXPECT_EQ(page.error_card()->property("recoveryCard"), QVariant(true));
  EXPECT_EQ(page.billing_limit_card()->property("recoveryCard"), QVariant(true));
  EXPECT_EQ(page.record_sign_in_btn()->property("accent"), QVariant(true));
  EXPECT_EQ(page.error_retry_btn()->property("quiet"), QVariant(true));
  EXPECT_EQ(page.error_dismiss_btn()->property("quiet"), QVariant(true));
  EXPECT_EQ(page.error_details_btn()->property("quiet"), QVariant(true));
  EXPECT_EQ(page.error_discard_btn()->property("destructive"), QVariant(true));
  EXPECT_EQ(page.status_label()->property("class"), QVariant(QStringLiteral("caption")));
  EXPECT_EQ(page.billing_limit_title()->property("class"), QVariant(QStringLiteral("headline")));
  EXPECT_LE(page.error_card()->maximumWidth(), 520);
  EXPECT_LE(page.billing_limit_card()->maximumWidth(), 520);
}

TEST_F(RecordPageTest, EveryControlAsksTheWindow) {
  RecordPage page(counting_hooks());
  struct Case {
    QAbstractButton* button;
    const char* hook;
  };
  const Case cases[] = {
      {page.record_button(), "toggle_capture"},
      {page.record_sign_in_btn(), "start_sign_in"},
      {page.live_open_button(), "show_live_transcript"},
      {page.error_retry_btn(), "retry"},
      {page.error_discard_btn(), "discard"},
      {page.error_dismiss_btn(), "dismiss"},
  };
  for (const Case& c : cases) {
    c.button->click();
    EXPECT_EQ(calls[c.hook], 1) << c.hook;
  }
  EXPECT_EQ(calls.size(), std::size(cases));
}

TEST_F(RecordPageTest, WithoutAWindowTheControlsDoNothing) {
  RecordPage page;
  for (QAbstractButton* button : std::initializer_list<QAbstractButton*>{
           page.record_button(), page.record_sign_in_btn(), page.live_open_button(), page.error_retry_btn(),
           page.error_discard_btn(), page.error_dismiss_btn(), page.billing_plan_btn()}) {
    button->click();
  }
  EXPECT_EQ(page.billing_plan_reveal_timer(), nullptr);
  EXPECT_TRUE(page.mic_only_label()->isHidden());
}

TEST_F(RecordPageTest, MicrophoneOnlyCaptureShowsItsCaption) {
  RecordPageHooks hooks;
  hooks.is_mic_only_capture = [] { return true; };
  RecordPage page(std::move(hooks));
  EXPECT_FALSE(page.mic_only_label()->isHidden());
  EXPECT_EQ(page.mic_only_label()->text(),
            QStringLiteral("System audio is unavailable \u2014 transcribing microphone audio only."));
}

TEST_F(RecordPageTest, ServerTextsShowAsWritten) {
  RecordPage page;
  const QString markup = QStringLiteral("<b>limit</b> &amp; more");
  page.show_error(markup, QStringLiteral("  <i>trace</i>\n"));
  for (QLabel* label : {page.error_label(), page.billing_limit_title(), page.billing_limit_label(),
                        page.live_transcript_label(), page.status_label()}) {
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EXPECT_EQ(page.error_label()->text(), markup);
  EXPECT_EQ(page.error_details()->text(), QStringLiteral("<i>trace</i>"));
}

TEST_F(RecordPageTest, ErrorCardTabsThroughItsActionsThenTheDetails) {
  RecordPage page;
  EXPECT_EQ(page.error_retry_btn()->nextInFocusChain(), page.error_discard_btn());
  EXPECT_EQ(page.error_discard_btn()->nextInFocusChain(), page.error_dismiss_btn());
  EXPECT_EQ(page.error_dismiss_btn()->nextInFocusChain(), page.error_details_btn());
  EXPECT_EQ(page.error_details_btn()->nextInFocusChain(), page.error_details());
  for (QPushButton* button : {page.error_retry_btn(), page.error_discard_btn(), page.error_dismiss_btn(),
                              page.error_details_btn(), page.billing_plan_btn()}) {
    QLayout* column = button->parentWidget()->layout();
    EXPECT_TRUE(column->itemAt(column->indexOf(button))->alignment().testFlag(Qt::AlignLeft));
  }
  EXPECT_EQ(page.error_retry_btn()->accessibleName(), QStringLiteral("Retry recording"));
  EXPECT_EQ(page.error_discard_btn()->text(), QStringLiteral("Discard Recording\u2026"));
  EXPECT_EQ(page.error_discard_btn()->accessibleName(), QStringLiteral("Discard recording"));
  EXPECT_EQ(page.error_dismiss_btn()->accessibleName(), QStringLiteral("Dismiss processing error"));
}

TEST_F(RecordPageTest, DetailsOpenAndCloseAndCanBeCopiedByKeyboard) {
  RecordPage page;
  page.resize(700, 900);
  page.show();
  page.show_error(QStringLiteral("Couldn't start transcription."), QStringLiteral("RuntimeError: boom"));
  QPushButton* toggle = page.error_details_btn();
  Diagnostics* details = page.error_details();
  struct Look {
    bool shown;
    const char* text;
    const char* name;
    const char* description;
  };
  const Look collapsed{false, "Show Details", "Show error details", "Collapsed"};
  const Look expanded{true, "Hide Details", "Hide error details", "Expanded"};
  for (const Look& look : {collapsed, expanded, collapsed}) {
    EXPECT_EQ(details->isVisible(), look.shown);
    EXPECT_EQ(toggle->text(), QString::fromLatin1(look.text));
    EXPECT_EQ(toggle->accessibleName(), QString::fromLatin1(look.name));
    EXPECT_EQ(toggle->accessibleDescription(), QString::fromLatin1(look.description));
    toggle->click();
  }
  // Expanded now; a new message starts collapsed again.
  EXPECT_TRUE(details->isVisible());
  EXPECT_TRUE(details->isReadOnly());
  EXPECT_TRUE(details->tabChangesFocus());
  EXPECT_EQ(details->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(details->height(), 96);
  EXPECT_EQ(details->accessibleName(), QStringLiteral("Processing diagnostics"));
  QTest::keyClick(details, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(details->textCursor().selectedText(), QStringLiteral("RuntimeError: boom"));

  page.show_error(QStringLiteral("Second"), QString());
  EXPECT_FALSE(details->isVisible());
  EXPECT_EQ(toggle->text(), QStringLiteral("Show Details"));
}

TEST_F(RecordPageTest, EachMessageHasItsOwnIdentityAndRetryTarget) {
  RecordPage page;
  EXPECT_FALSE(page.error_card_identity());
  page.show_error(QStringLiteral("First"), {}, "rec-1");
  const auto first = page.error_card_identity();
  EXPECT_EQ(page.retry_recording_id(), std::optional<std::string>("rec-1"));
  EXPECT_FALSE(page.error_card()->isHidden());
  page.show_error(QStringLiteral("Second"), {});
  EXPECT_NE(page.error_card_identity(), first);
  // A message without a target never keeps the earlier meeting's Retry.
  EXPECT_FALSE(page.retry_recording_id());
}

TEST_F(RecordPageTest, ScrubRetiresBothCards) {
  RecordPage page;
  page.show_error(QStringLiteral("Failed"), QStringLiteral("details"), "rec-1");
  page.toggle_error_details();
  for (QWidget* w :
       std::initializer_list<QWidget*>{page.error_retry_btn(), page.error_discard_btn(), page.error_dismiss_btn(),
                                       page.billing_limit_card(), page.billing_plan_btn()}) {
    w->show();
  }
  page.billing_limit_title()->setText(QStringLiteral("Limit reached"));
  page.billing_limit_label()->setText(QStringLiteral("Upgrade"));

  page.scrub_error_card();

  EXPECT_FALSE(page.retry_recording_id());
  EXPECT_FALSE(page.error_card_identity());
  EXPECT_TRUE(page.error_label()->text().isEmpty());
  EXPECT_TRUE(page.error_details()->text().isEmpty());
  EXPECT_TRUE(page.billing_limit_title()->text().isEmpty());
  EXPECT_TRUE(page.billing_limit_label()->text().isEmpty());
  for (QWidget* w : std::initializer_list<QWidget*>{page.error_card(), page.error_details(), page.error_retry_btn(),
                                                    page.error_discard_btn(), page.error_dismiss_btn(),
                                                    page.billing_limit_card(), page.billing_plan_btn()}) {
    EXPECT_TRUE(w->isHidden());
  }
}

TEST_F(RecordPageTest, ScrubToleratesMissingWidgets) {
  {
    RecordPage page;
    delete page.billing_limit_card();
    EXPECT_EQ(page.billing_limit_card(), nullptr);
    EXPECT_EQ(page.billing_plan_btn(), nullptr);
    page.show_error(QStringLiteral("Failed"), {}, "rec-1");
    page.scrub_error_card();
    EXPECT_TRUE(page.error_card()->isHidden());
    EXPECT_FALSE(page.retry_recording_id());
  }
  {
    RecordPage page;
    delete page.error_card();
    page.show_error(QStringLiteral("Failed"), {});
    page.toggle_error_details();
    page.scrub_error_card();
    EXPECT_EQ(page.error_label(), nullptr);
  }
}

TEST_F(RecordPageTest, NarrowWindowScrollsRatherThanSquashingTheRecordCard) {
  RecordPage page;
  page.resize(1400, 1200);
  page.show();
  QWidget* column = page.record_card()->parentWidget();
  EXPECT_LE(column->width(), RecordPage::kColumnMaxWidth);
  const int full = page.record_card()->minimumHeight();
  EXPECT_GE(full, page.record_card()->sizeHint().height());
  page.resize(360, 240);
  page.page()->layout()->activate();
  EXPECT_GE(page.record_card()->height(), full);
  EXPECT_GT(page.page()->height(), page.viewport()->height());
}

TEST_F(RecordPageTest, LivePreviewHoldsAtMostThreeLines) {
  RecordPage page;
  QLabel* preview = page.live_transcript_label();
  EXPECT_TRUE(preview->wordWrap());
  EXPECT_EQ(preview->minimumHeight(), 38);
  for (int pixels : {4, 12, 30}) {
    QFont font = preview->font();
    font.setPixelSize(pixels);
    preview->setFont(font);
    EXPECT_EQ(preview->maximumHeight(), std::max(38, 3 * QFontMetrics(font).lineSpacing())) << pixels;
  }
}

TEST_F(RecordPageTest, RecChipPulsesOnlyWhileCapturing) {
  RecordPage page;
  page.show();
  RecChip* chip = page.rec_chip();
  EXPECT_EQ(chip->objectName(), QStringLiteral("RecChip"));
  EXPECT_EQ(chip->accessibleName(), QStringLiteral("Live transcription indicator"));
  EXPECT_EQ(chip->caption->text(), QStringLiteral("LIVE"));
  for (int round = 0; round < 2; ++round) {
    chip->start();
    EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(chip->pulsing());
    EXPECT_EQ(chip->property("active"), QVariant(true));
    chip->stop();
    EXPECT_TRUE(chip->isHidden());
    EXPECT_FALSE(chip->pulsing());
    EXPECT_EQ(chip->property("active"), QVariant(false));
    EXPECT_DOUBLE_EQ(chip->opacity(), 1.0);
  }
}

TEST_F(RecordPageTest, RecChipTakesTheActiveColoursAfterAThemeSwitch) {
  RecChip chip;
  chip.resize(80, 26);
  chip.start();
  const QColor light = pixel_at(chip, {2, 13});
  EXPECT_EQ(light, token_colour("light", Token::recordingSoft));
  apply_theme(ui_app(), config_with_theme("dark"));
  EXPECT_EQ(pixel_at(chip, {2, 13}), token_colour("dark", Token::recordingSoft));
  chip.stop();
  chip.show();
  EXPECT_EQ(pixel_at(chip, {2, 13}), token_colour("dark", Token::surfaceAlt));
}

}  // namespace
}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The design language on one page: every widget of the catalogue in the
// chosen scheme. --screenshot <file.png> writes the window and quits.
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCommandLineParser>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "core/config/app_config.h"
#include "ui_kit/theme_runtime.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/level_meter.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/processing_steps.h"
#include "ui_kit/widgets/record_button.h"
#include "ui_kit/widgets/speaker_avatar.h"
#include "ui_kit/widgets/text.h"

namespace {

using namespace elvarin::ui;

QLabel* heading(const QString& text, QWidget* parent) {
  QLabel* label = plain_label(text, parent);
  label->setProperty("class", QStringLiteral("section"));
  return label;
}

QWidget* build_gallery() {
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("Page"));
  page->setWindowTitle(QStringLiteral("Elvarin design language"));
  auto* columns = new QHBoxLayout(page);
  columns->setContentsMargins(24, 16, 24, 24);
  columns->setSpacing(24);

  // Left: the record page's hero.
  auto* left = new QVBoxLayout();
  left->setSpacing(12);
  auto* header = new PageHeader(QStringLiteral("Record"), QStringLiteral("Capture a meeting and get notes"), page);
  auto* settings = new IconButton("settings", QStringLiteral("Settings"), page);
  settings->set_variant("subtle");
  settings->set_variant("iconOnly");
  header->add_action(settings);
  left->addWidget(header);
  auto* buttons = new QHBoxLayout();
  auto* idle = new RecordButton(page);
  auto* recording = new RecordButton(page);
  recording->set_recording(true);
  recording->set_pulse(0.5);
  buttons->addWidget(idle);
  buttons->addWidget(recording);
  buttons->addStretch(1);
  left->addLayout(buttons);
  auto* mic = new LevelMeter(QStringLiteral("You"), "accent", page);
  auto* system = new LevelMeter(QStringLiteral("System Audio"), "warning", page);
  mic->set_level(0.62);
  system->set_level(0.34);
  for (int i = 0; i < 40; ++i) {
    mic->tick();
    system->tick();
  }
  left->addWidget(mic);
  left->addWidget(system);
  auto* steps = new ProcessingSteps({}, page);
  steps->start();
  steps->advance_to(2);
  left->addWidget(steps);
  auto* failed = new ProcessingSteps({QStringLiteral("Transcribing"), QStringLiteral("Writing Notes")}, page);
  failed->start();
  failed->advance_to(1);
  failed->fail();
  left->addWidget(failed);
  left->addStretch(1);
  columns->addLayout(left, 1);

  // Right: the catalogue.
  auto* right = new QVBoxLayout();
  right->setSpacing(12);
  right->addWidget(heading(QStringLiteral("BUTTONS"), page));
  auto* row = new QHBoxLayout();
  auto* primary = new IconButton("add", QStringLiteral("New meeting"), {.text = QStringLiteral("New meeting")}, page);
  primary->set_variant("accent");
  auto* plain = new IconButton("share", QStringLiteral("Share"), {.text = QStringLiteral("Share")}, page);
  auto* quiet = new IconButton("sparkle", QStringLiteral("Ask"), {.text = QStringLiteral("Ask")}, page);
  quiet->set_variant("quiet");
  auto* danger = new IconButton("delete", QStringLiteral("Delete"), {.text = QStringLiteral("Delete")}, page);
  danger->set_variant("danger");
  auto* disabled = new QPushButton(QStringLiteral("Disabled"), page);
  disabled->setEnabled(false);
  for (QWidget* button : {static_cast<QWidget*>(primary), static_cast<QWidget*>(plain), static_cast<QWidget*>(quiet),
                          static_cast<QWidget*>(danger), static_cast<QWidget*>(disabled)}) {
    row->addWidget(button);
  }
  row->addStretch(1);
  right->addLayout(row);

  right->addWidget(heading(QStringLiteral("STATUS"), page));
  auto* pills = new QHBoxLayout();
  pills->addWidget(new StatusPill("ready", page));
  pills->addWidget(new StatusPill("processing", page));
  pills->addWidget(new StatusPill("none", page));
  auto* live = new LiveActivityPill(page);
  live->set_state("listening");
  pills->addWidget(live);
  pills->addWidget(new ProcessingBadge(page));
  pills->addStretch(1);
  right->addLayout(pills);

  right->addWidget(heading(QStringLiteral("SPEAKERS"), page));
  auto* avatars = new QHBoxLayout();
  for (const char* name : {"You", "Remote 1", "Speaker 1", "Ada Lovelace", "Grace Hopper", ""}) {
    avatars->addWidget(new SpeakerAvatar(QString::fromUtf8(name), 32, page));
  }
  avatars->addStretch(1);
  right->addLayout(avatars);

  auto* card =
      new SectionCard(QStringLiteral("Recording"), QStringLiteral("What Elvarin listens to"), std::string("mic"), page);
  auto* detect = new QCheckBox(card);
  detect->setChecked(true);
  card->add_row(QStringLiteral("Detect meetings"), QStringLiteral("Offer to record when a call starts"), detect);
  auto* language = new QComboBox(card);
  language->addItems({QStringLiteral("English"), QStringLiteral("Deutsch")});
  card->add_row(QStringLiteral("Language"), std::nullopt, language);
  auto* title = new QLineEdit(card);
  title->setPlaceholderText(QStringLiteral("Meeting title"));
  card->add_row(QStringLiteral("Default title"), std::nullopt, title, true);
  right->addWidget(card);

  auto* progress = new QProgressBar(page);
  progress->setValue(60);
  right->addWidget(progress);
  right->addWidget(new EmptyState("search", QStringLiteral("No meetings found"),
                                  QStringLiteral("Try fewer words or another folder."), page,
                                  QStringLiteral("Clear search")));
  right->addStretch(1);
  columns->addLayout(right, 1);

  page->resize(1080, 760);
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Write a PNG and quit."),
                                      QStringLiteral("path"));
  const QCommandLineOption theme(QStringLiteral("theme"), QStringLiteral("light, dark or system."),
                                 QStringLiteral("theme"), QStringLiteral("system"));
  parser.addOption(screenshot);
  parser.addOption(theme);
  parser.process(app);

  elvarin::core::AppConfig config;
  config.theme = parser.value(theme).toStdString();
  install_native_titlebar_sync(app);
  apply_theme(app, config);
  QWidget* gallery = build_gallery();
  gallery->show();

  if (parser.isSet(screenshot)) {
    const QString path = parser.value(screenshot);
    QTimer::singleShot(200, gallery, [gallery, path]() {
      const bool saved = gallery->grab().save(path, "PNG");
      if (!saved) std::fputs("could not write the screenshot\n", stderr);
      QCoreApplication::exit(saved ? 0 : 1);
    });
  }
  const int code = app.exec();
  delete gallery;
  return code;
}

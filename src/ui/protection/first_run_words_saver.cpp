// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/protection/first_run_words_saver.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include "core/error.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

class DesktopWordsFileChooser final : public WordsFileChooser {
 public:
  explicit DesktopWordsFileChooser(bool non_native) : non_native_(non_native) {}

  std::optional<ChosenWordsFile> choose(QWidget* parent, const QString& title, const std::filesystem::path& proposed,
                                        const QString& filters) override {
    QString selected;
    const QString path =
        QFileDialog::getSaveFileName(parent, title, QString::fromStdString(proposed.string()), filters, &selected,
                                     non_native_ ? QFileDialog::DontUseNativeDialog : QFileDialog::Options());
    if (path.isEmpty()) return std::nullopt;
    return ChosenWordsFile{std::filesystem::path(path.toStdString()), selected.toStdString()};
  }

 private:
  bool non_native_;
};

}  // namespace

std::shared_ptr<WordsFileChooser> desktop_words_file_chooser(bool non_native) {
  return std::make_shared<DesktopWordsFileChooser>(non_native);
}

std::filesystem::path default_words_folder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  return std::filesystem::path((desktop.isEmpty() ? QDir::homePath() : desktop).toStdString());
}

std::optional<SaveKind> save_first_run_words(FirstRunProtectionView* view, const WordsSaveRequest& request) {
  if (request.chooser == nullptr) throw core::ValueError("The words save needs a file chooser");
  if (view == nullptr || view->busy() || view->covered() || !view->pending()) return std::nullopt;
  QPointer<FirstRunProtectionView> page(view);
  PendingWords words = view->pending();
  const QString filters = qt_text(kWordsTextFilter) + QStringLiteral(";;") + qt_text(kWordsWordFilter);
  const std::filesystem::path proposed = request.folder / (std::string(custody::DEFAULT_FILE_STEM) + ".txt");
  std::optional<ChosenWordsFile> chosen = request.chooser->choose(view, qt_text(kWordsSaveTitle), proposed, filters);
  if (page.isNull() || page->pending() != words || page->covered() || page->busy()) return std::nullopt;
  if (request.still_current && !request.still_current()) return std::nullopt;
  SaveKind kind = SaveKind::NOT_SAVED;
  if (chosen) {
    const auto format =
        chosen->filter == kWordsWordFilter ? custody::WordsFileFormat::DOCX : custody::WordsFileFormat::TXT;
    try {
      custody::write_words_file(words->text(), chosen->path, format, request.options);
      kind = SaveKind::SAVED;
    } catch (const custody::WordsFileExistsError&) {
      kind = SaveKind::EXISTS;
    } catch (const std::exception&) {
      kind = SaveKind::FAILED;
    }
  }
  words.reset();
  chosen.reset();
  page->show_save_status(kind);
  return kind;
}

}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <array>

class QGridLayout;
class QLabel;

namespace elvarin::ui {

inline constexpr char16_t kHiddenWordMark[] = u"\u2022\u2022\u2022\u2022";

// The text of one word cell. It paints from its own buffer and answers
// assistive technology from it, so the word exists in one place the page
// controls and wipes, never in the widget's accessible-name store.
class FirstRunWordText : public QWidget {
  Q_OBJECT

 public:
  FirstRunWordText(int slot, QWidget* parent = nullptr);
  ~FirstRunWordText() override;

  // Shows the word; the name read out becomes the word.
  void show_word(QString word);
  // Back to the bullets; the name read out becomes the slot number.
  void mask();
  bool revealed() const noexcept { return revealed_; }
  const QString& shown_text() const noexcept { return text_; }
  // The name assistive technology reads.
  QString accessible_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void replace(QString text, bool revealed);

  int slot_;
  QString text_;
  bool revealed_ = false;
};

// One checkable cell: the slot number and the word, both transparent to the
// mouse; the cell's accessible name is its slot number.
class FirstRunWordCell : public QPushButton {
  Q_OBJECT

 public:
  FirstRunWordCell(int slot, QWidget* parent = nullptr);
  int slot() const noexcept { return slot_; }
  QLabel* number_label() const noexcept { return number_; }
  FirstRunWordText* word_label() const noexcept { return word_; }
  QSize sizeHint() const override;

 private:
  int slot_;
  QLabel* number_ = nullptr;
  FirstRunWordText* word_ = nullptr;
};

// Twelve cells in up to three columns as the width allows.
class FirstRunWordGrid : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCells = 12;
  static constexpr int kMaxColumns = 3;

  explicit FirstRunWordGrid(QWidget* parent = nullptr);
  FirstRunWordCell* cell(int index) const { return cells_.at(static_cast<std::size_t>(index)); }
  int columns() const noexcept { return columns_; }
  QSize cell_size() const;
  int columns_for(int width) const;
  int height_for(int width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return cell_size(); }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return height_for(width); }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void relayout(int width);
  void place(int columns);
  int shown_cells() const;

  QGridLayout* layout_ = nullptr;
  std::array<FirstRunWordCell*, kCells> cells_{};
  int columns_ = kMaxColumns;
};

}  // namespace elvarin::ui

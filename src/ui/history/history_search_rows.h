// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "history_logic/search_row.h"
#include "ui/history/history_rows.h"

class QLabel;
class QListWidgetItem;
class QPushButton;

namespace elvarin::ui::history {

// What a hit card shows of a local or a server hit: both carry these.
struct SearchHitFields {
  std::string meeting_id;
  std::string meeting_title;
  std::string kind;
  std::string snippet;
  std::optional<std::string> speaker;
  std::optional<double> start;
};

// "Title", "Notes" or "Transcript" by kind (another kind capitalised); a
// transcript hit with a speaker names the speaker instead, then " · " and
// the start when it is known.
QString hit_where_text(const SearchHitFields& hit);
// The snippet as markup: every piece escaped, each occurrence of the
// trimmed query in bold, matched on case folding as the search matches.
QString highlighted_snippet(const QString& snippet, const QString& query);

// One search hit in the result list: title, where it matched, snippet.
// GUI thread.
class SearchHitCard final : public HistoryRow {
 public:
  SearchHitCard(const SearchHitFields& hit, const QString& query, QWidget* parent = nullptr);
  // The list item whose height follows the card's layout on resize.
  void attach(QListWidgetItem* item) { item_ = item; }
  QLabel* title_label() const noexcept { return title_; }
  QLabel* where_label() const noexcept { return where_; }
  QLabel* snippet_label() const noexcept { return snippet_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QListWidgetItem* item_ = nullptr;
  QLabel* title_;
  QLabel* where_;
  QLabel* snippet_;
};

// The row above the results that says what a search covers, built once and
// updated in place; hidden without fields. Focusable by Tab only.
class SearchCoverageRow final : public HistoryRow {
 public:
  explicit SearchCoverageRow(QWidget* parent = nullptr);
  void set_fields(const std::optional<history_logic::SearchRowFields>& fields,
                  const std::optional<std::string>& action_label);
  QLabel* title_label() const noexcept { return title_; }
  QLabel* body_label() const noexcept { return body_; }
  QPushButton* action;

 private:
  QLabel* title_;
  QLabel* body_;
};

}  // namespace elvarin::ui::history

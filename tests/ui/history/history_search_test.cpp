// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalSpy>
#include <algorithm>

#include "core/copy/copy.h"
#include "history_backend_support.h"
#include "ui/history/history_search_rows.h"
#include "ui_kit/widgets/empty_state.h"

namespace elvarin::ui::history {
namespace {

using history_logic::CloudPassState;
using search_coverage::SearchCoverageKind;
using test_support::fake_backend::Fault;
using test_support::fake_backend::Times;

class HistorySearchTest : public BackendHistoryFixture {
 protected:
  void SetUp() override {
    BackendHistoryFixture::SetUp();
    seed({titled("m-budget", "2026-03-09T09:00:00+00:00", "Budget review"),
          titled("m-offsite", "2026-03-08T09:00:00+00:00", "Offsite planning")});
  }

  void type(const QString& text) { view->search_field()->setText(text); }

  std::vector<QString> hit_titles() const {
    std::vector<QString> titles;
    for (int row = 0; row < view->list()->count(); ++row) {
      if (auto* card = dynamic_cast<SearchHitCard*>(view->list()->itemWidget(view->list()->item(row)))) {
        titles.push_back(card->title_label()->text());
      }
    }
    return titles;
  }
  std::vector<QString> hit_wheres() const {
    std::vector<QString> wheres;
    for (int row = 0; row < view->list()->count(); ++row) {
      if (auto* card = dynamic_cast<SearchHitCard*>(view->list()->itemWidget(view->list()->item(row)))) {
        wheres.push_back(card->where_label()->text());
      }
    }
    return wheres;
  }
  bool banner_shown() const { return !view->coverage_row()->isHidden(); }
  QString banner_title() const { return view->coverage_row()->title_label()->text(); }
};

TEST_F(HistorySearchTest, KeystrokesSearchLocallyAtOnceAndIssueOneDebouncedPass) {
  open_view(account_providers());
  type("b");
  type("bu");
  type("bud");
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
  EXPECT_TRUE(view->search_timer()->isActive());
  EXPECT_EQ(view->search_timer()->interval(), 250);
  EXPECT_EQ(searches(), 0u);
  fire_search();
  const auto sent = backend.requests_to("GET", "/v1/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query().find("q=bud"), std::string::npos);
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::SUCCEEDED);
  EXPECT_FALSE(banner_shown());
}

TEST_F(HistorySearchTest, TheKeyFoldsCaseAndSpacesAndALeadingSpaceMatchesTheSame) {
  open_view(account_providers());
  type("  Budget   REVIEW ");
  EXPECT_EQ(view->search_key(), "|budget review");
  type(" budget");
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
}

TEST_F(HistorySearchTest, ServerHitsComeFirstAndAnUncachedOneIsHiddenAndAsksForASync) {
  put_on_server("m-budget", "Budget review");
  put_on_server("m-elsewhere", "Budget elsewhere");
  open_view(account_providers());
  QSignalSpy syncs(view.get(), &HistoryView::sync_requested);
  type("budget");
  fire_search();
  EXPECT_EQ(view->cloud_hits().size(), 2u);
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
  EXPECT_EQ(syncs.count(), 1);
}

TEST_F(HistorySearchTest, AMeetingWithServerHitsShowsOnlyThoseAndOthersKeepTheirLocalHits) {
  put_on_server("m-budget", "Budget review");
  seed({titled("m-plan", "2026-03-07T09:00:00+00:00", "Plan")});
  core::Meeting noted = titled("m-plan", "2026-03-07T09:00:00+00:00", "Plan");
  noted.notes = core::Notes{};
  noted.notes->summary = "The review of the budget";
  seed({noted});
  open_view(account_providers());
  type("review");
  fire_search();
  const std::vector<QString> titles = hit_titles();
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), "Budget review");
  EXPECT_EQ(std::count(titles.begin(), titles.end(), QString("Budget review")), 1);
}

// A redraw deletes the list's items at once and their cards only later; a
// resize reaching an old card in between must not touch its freed item.
TEST_F(HistorySearchTest, AHitCardResizedAfterARedrawLeavesItsOldItemAlone) {
  open_view(account_providers());
  type("budget");
  std::vector<QPointer<SearchHitCard>> cards;
  for (int row = 0; row < view->list()->count(); ++row) {
    if (auto* card = dynamic_cast<SearchHitCard*>(view->list()->itemWidget(view->list()->item(row)))) {
      cards.emplace_back(card);
    }
  }
  ASSERT_FALSE(cards.empty());
  for (const QString& next : {QStringLiteral("budget r"), QString()}) {
    type(next);
    for (const QPointer<SearchHitCard>& card : cards) {
      if (card.isNull()) continue;
      QResizeEvent resize(QSize(321, 80), card->size());
      QCoreApplication::sendEvent(card.data(), &resize);
    }
  }
  EXPECT_EQ(view->history_card_count(), 2);
}

// The server labels a transcript hit by the transcribed label; the card
// names the speaker as renamed on this device, as the transcript does.
TEST_F(HistorySearchTest, AServerTranscriptHitNamesTheRenamedSpeaker) {
  core::Meeting renamed = titled("m-roadmap", "2026-03-07T09:00:00+00:00", "Weekly sync");
  renamed.transcript.segments = {{"S1", 65.0, 70.0, "The roadmap slips"}, {"S2", 70.0, 75.0, "The roadmap holds"}};
  renamed.speaker_renames = {{"S1", "Ada"}};
  seed({renamed});
  put_on_server("m-roadmap", "Weekly sync");
  backend.state().content().put_transcript(
      account, "m-roadmap",
      core::json::Value{
          {"segments", core::json::Value::array({core::json::Value{
                           {"start", 65.0}, {"end", 70.0}, {"text", "The roadmap slips"}, {"speaker", "S1"}}})}});
  open_view(account_providers());
  type("roadmap");
  fire_search();
  ASSERT_EQ(view->cloud_hits().size(), 1u);
  ASSERT_EQ(view->cloud_hits()[0].speaker, std::optional<std::string>("S1"));
  EXPECT_EQ(hit_wheres(), std::vector<QString>{"Ada · 01:05"});
}

TEST_F(HistorySearchTest, AnAnswerForAnOldQueryScopeOrBindingChangesNothing) {
  put_on_server("m-budget", "Budget review");
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"query", [this] { view->search_field()->setText("budget r"); }},
      {"scope", [this] { view->scope_combo()->setCurrentIndex(1); }},
      {"reload", [this] { view->refresh(); }},
      {"binding", [this] { context = binding("0190a1b2-c3d4-7e5f-8a9b-000000000000"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    context = binding(account);
    open_view(account_providers());
    type("budget");
    view->search_timer()->stop();
    view->start_cloud_search();
    step.change();
    // Only the first pass runs; it is answered after the change.
    view->search_timer()->stop();
    fire_search();
    EXPECT_EQ(searches(), 1u);
    backend.clear_requests();
    EXPECT_TRUE(view->cloud_hits().empty());
    view->shutdown();
    ASSERT_TRUE(thread_testing::pump_until([this] { return !threads_running(); }));
    view.reset();
  }
}

TEST_F(HistorySearchTest, ClearingTheFieldRestoresThePlainListAndDropsServerHits) {
  put_on_server("m-budget", "Budget review");
  open_view(account_providers());
  type("budget");
  fire_search();
  ASSERT_FALSE(view->cloud_hits().empty());
  type("");
  EXPECT_TRUE(view->cloud_hits().empty());
  EXPECT_EQ(view->history_card_count(), 2);
  EXPECT_FALSE(view->search_timer()->isActive());
}

TEST_F(HistorySearchTest, TrashIssuesNoPassAndReadsNotSucceeded) {
  open_view(account_providers());
  view->scope_combo()->setCurrentIndex(view->scope_combo()->findData(QStringLiteral("trash")));
  type("budget");
  EXPECT_FALSE(view->search_timer()->isActive());
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::NOT_SUCCEEDED);
  fire_search();
  EXPECT_EQ(searches(), 0u);
}

TEST_F(HistorySearchTest, ASealedAccountNeverSearchesTheServerAndSaysSo) {
  mode = sealing::ContentMode::SEALED;
  HistoryProviders p = account_providers();
  p.transport_authority = [] { return sealing::FieldAuthority::PROTECTED_AFFIRMED; };
  open_view(std::move(p));
  type("budget");
  EXPECT_FALSE(view->search_timer()->isActive());
  fire_search();
  EXPECT_EQ(searches(), 0u);
  EXPECT_TRUE(banner_shown());
  EXPECT_EQ(banner_title(), "Results come from this device");
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
}

TEST_F(HistorySearchTest, ASealingAccountShowsTheBannerWhilePendingAndAfterAFailureButNotAfterASuccess) {
  mode = sealing::ContentMode::SEALING;
  put_on_server("m-budget", "Budget review");
  open_view(account_providers());
  type("budget");
  EXPECT_TRUE(banner_shown());
  fire_search();
  EXPECT_FALSE(banner_shown());
  backend.fail("GET", "/v1/search", Fault::problem(500, "internal"));
  type("budget ");
  type("budget");
  fire_search();
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::NOT_SUCCEEDED);
  EXPECT_TRUE(banner_shown());
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
}

TEST_F(HistorySearchTest, AnAuthorityStillUnresolvedSearchesThisDeviceOnly) {
  HistoryProviders p = account_providers();
  p.transport_authority = [] { return sealing::FieldAuthority::UNRESOLVED; };
  open_view(std::move(p));
  type("budget");
  fire_search();
  EXPECT_EQ(searches(), 0u);
  EXPECT_TRUE(banner_shown());
  EXPECT_EQ(banner_title(), "Searching this device only");
}

TEST_F(HistorySearchTest, AGatedPassWaitsUntilTheReadSettles) {
  gate_open = false;
  open_view(account_providers());
  type("budget");
  EXPECT_FALSE(view->search_timer()->isActive());
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::PENDING);
  gate_open = true;
  view->notify_authoritative_read_settled();
  fire_search();
  EXPECT_EQ(searches(), 1u);
}

// A problem document with extension members beside its code.
test_support::fake_backend::RouteResponse problem(int status, const std::string& code,
                                                  const core::json::Value& extensions) {
  core::json::Value body{{"type", "about:blank"}, {"title", "Request failed"}, {"status", status}, {"code", code}};
  for (const auto& [name, value] : extensions.items()) body[name] = value;
  return {status, {{"Content-Type", "application/problem+json"}}, body.dump()};
}

struct RefusalCase {
  const char* name;
  int status;
  const char* code;
  core::json::Value extensions;
  std::optional<SearchCoverageKind> marker;  // none: an honest failure
  QString body;
  bool action;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class SearchRefusalTest : public HistorySearchTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SearchRefusalTest, OnlyANamedRefusalShowsItsMarker) {
  const RefusalCase& c = GetParam();
  backend.fail("GET", "/v1/search", Fault::respond(problem(c.status, c.code, c.extensions)), Times::kAlways);
  open_view(account_providers());
  QSignalSpy upgrades(view.get(), &HistoryView::upgrade_required);
  type("nothing here");
  fire_search();
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::NOT_SUCCEEDED);
  if (!c.marker) {
    EXPECT_FALSE(view->search_marker().has_value());
    EXPECT_EQ(view->current_page(), view->no_results_state());
    return;
  }
  ASSERT_TRUE(view->search_marker().has_value());
  EXPECT_EQ(view->search_marker()->kind(), *c.marker);
  // No hits: the refusal fills the pane.
  EXPECT_EQ(view->current_page(), view->refusal_state());
  EXPECT_EQ(view->refusal_state()->hint->text(), c.body);
  EXPECT_EQ(view->refusal_state()->action->isHidden(), !c.action);
  if (!c.action) return;
  EXPECT_EQ(upgrades.count(), 1);
  // Once per account until a reset; the button on every press.
  type("nothing there");
  fire_search();
  EXPECT_EQ(upgrades.count(), 1);
  view->refusal_state()->action->click();
  EXPECT_EQ(upgrades.count(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SearchRefusalTest,
    ::testing::Values(
        RefusalCase{"content_sealed", 409, "content_sealed", core::json::Value::object(),
                    SearchCoverageKind::CONTENT_SEALED,
                    QString::fromUtf8(core::copy_for("refusal.content_sealed").data()), false},
        RefusalCase{"content_sealed_in_an_extension", 409, "conflict", core::json::Value{{"why", "content_sealed"}},
                    SearchCoverageKind::CONTENT_SEALED,
                    QString::fromUtf8(core::copy_for("refusal.content_sealed").data()), false},
        RefusalCase{"sealed_v2_ready_refused", 409, "sealed_v2_ready_refused", core::json::Value::object(),
                    SearchCoverageKind::SEALED_V2_NOT_READY,
                    QString::fromUtf8(core::copy_for("refusal.sealed_v2_ready_refused").data()), false},
        RefusalCase{"client_upgrade_required", 409, "conflict",
                    core::json::Value{{"conflict_reason", "client_upgrade_required"}},
                    SearchCoverageKind::CLIENT_UPGRADE_REQUIRED,
                    QString::fromUtf8(core::copy_for("upgrade.refusal.body").data()), true},
        RefusalCase{
            "idempotency_conflict", 409, "idempotency_conflict", core::json::Value::object(), std::nullopt, {}, false},
        RefusalCase{"server_error", 500, "internal", core::json::Value::object(), std::nullopt, {}, false}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST_F(HistorySearchTest, ADroppedConnectionIsAnHonestFailure) {
  backend.fail("GET", "/v1/search", Fault::dropped_connection(), Times::kAlways);
  open_view(account_providers());
  type("budget");
  fire_search();
  EXPECT_FALSE(view->search_marker().has_value());
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
}

// The cards are painted over the list's items; a screen reader reads the
// items, so each must carry the card's words. (The interfaces are asked for
// only after the list settles: without an active reader nothing tells them
// of later changes.)
std::vector<std::pair<QString, QString>> read_items(QListWidget* list) {
  std::vector<std::pair<QString, QString>> read;
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
  for (int i = 0; table != nullptr && i < table->childCount(); ++i) {
    QAccessibleInterface* cell = table->child(i);
    if (cell != nullptr && cell->role() == QAccessible::ListItem) {
      read.emplace_back(cell->text(QAccessible::Name), cell->text(QAccessible::Description));
    }
  }
  return read;
}

TEST_F(HistorySearchTest, AScreenReaderReadsEachMeetingRowByItsTitle) {
  open_view(account_providers());
  std::vector<QString> titles;
  for (const auto& [name, description] : read_items(view->list())) titles.push_back(name);
  EXPECT_NE(std::find(titles.begin(), titles.end(), QStringLiteral("Budget review")), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), QStringLiteral("Offsite planning")), titles.end());
}

TEST_F(HistorySearchTest, AScreenReaderReadsASearchHitByItsTitleAndWhereItMatched) {
  open_view(account_providers());
  type("budget");
  const auto hits = read_items(view->list());
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].first, "Budget review");
  EXPECT_TRUE(hits[0].second.contains(QStringLiteral("Budget review"))) << hits[0].second.toStdString();
}

TEST_F(HistorySearchTest, TranscriptHitsNameTheSpeakerAndTheSnippetHighlightsTheTrimmedQuery) {
  EXPECT_EQ(hit_where_text({"m", "t", "transcript", "s", std::string("Ada"), 65.0}), "Ada · 01:05");
  EXPECT_EQ(hit_where_text({"m", "t", "notes", "s", std::nullopt, std::nullopt}), "Notes");
  EXPECT_EQ(hit_where_text({"m", "t", "summary", "s", std::nullopt, std::nullopt}), "Summary");
  EXPECT_EQ(highlighted_snippet("<b>Budget</b> and budget", " budget "),
            "&lt;b&gt;<b>Budget</b>&lt;/b&gt; and <b>budget</b>");
}

// The bold marks what the search matched, on case folding.
TEST(SearchHitSnippet, HighlightsEveryFoldedOccurrence) {
  const struct {
    const char* snippet;
    const char* query;
    const char* markup;
  } rows[] = {
      {"ΚΟΣΜΟΣ και κόσμος", "ΚΟΣ", "<b>ΚΟΣ</b>ΜΟΣ και κόσμος"},
      {"ο ΚΟΣΜΟΣ", "ος", "ο Κ<b>ΟΣ</b>Μ<b>ΟΣ</b>"},
      {"Die Straße & STRASSE", "strasse", "Die <b>Straße</b> &amp; <b>STRASSE</b>"},
      {"…budget <x>", "BUDGET", "…<b>budget</b> &lt;x&gt;"},
      {"nothing", "budget", "nothing"},
      {"a < b", "  ", "a &lt; b"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(highlighted_snippet(QString::fromUtf8(row.snippet), QString::fromUtf8(row.query)),
              QString::fromUtf8(row.markup))
        << row.snippet << " / " << row.query;
  }
}

TEST_F(HistorySearchTest, ResetSearchEmptiesTheFieldWithoutASearchAndLetsTheUpgradeSignalAgain) {
  backend.fail(
      "GET", "/v1/search",
      Fault::respond(problem(409, "conflict", core::json::Value{{"conflict_reason", "client_upgrade_required"}})),
      Times::kAlways);
  open_view(account_providers());
  QSignalSpy upgrades(view.get(), &HistoryView::upgrade_required);
  type("budget");
  fire_search();
  ASSERT_EQ(upgrades.count(), 1);
  view->scope_combo()->setCurrentIndex(1);
  view->reset_search();
  EXPECT_TRUE(view->search_field()->text().isEmpty());
  EXPECT_FALSE(view->search_timer()->isActive());
  EXPECT_TRUE(view->scope().empty());
  view->refresh();
  ASSERT_TRUE(thread_testing::pump_until([this] { return !view->history_load_in_flight(); }));
  type("budget");
  fire_search();
  EXPECT_EQ(upgrades.count(), 2);
}

TEST_F(HistorySearchTest, AClosedAuthoritativeReadSearchesThisDeviceOnlyAndSignalsTheUpgradeOnce) {
  gate_open = false;
  open_view(account_providers());
  QSignalSpy upgrades(view.get(), &HistoryView::upgrade_required);
  type("budget");
  view->notify_authoritative_read_closed(account, true);
  view->notify_authoritative_read_closed(account, true);
  EXPECT_EQ(upgrades.count(), 1);
  EXPECT_TRUE(banner_shown());
  EXPECT_EQ(banner_title(), "Searching this device only");
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::PENDING);
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
  fire_search();
  EXPECT_EQ(searches(), 0u);
}

TEST_F(HistorySearchTest, AFailedPassWithNoStoredSessionInvalidatesIt) {
  open_view(account_providers());
  QSignalSpy invalidated(view.get(), &HistoryView::session_invalidated);
  owned_client->token_store()->clear();
  type("budget");
  fire_search();
  EXPECT_EQ(invalidated.count(), 1);
  EXPECT_EQ(view->cloud_pass_state_for(view->search_key()), CloudPassState::NOT_SUCCEEDED);
  EXPECT_EQ(hit_titles(), std::vector<QString>{"Budget review"});
}

}  // namespace
}  // namespace elvarin::ui::history

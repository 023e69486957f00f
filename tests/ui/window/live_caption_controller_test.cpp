// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The window's live captions over a fake host: the worker started against
// the fake live route, results accepted only under the captured binding,
// the three-line preview, the activity pill and the dialog.
#include "ui/window/recording/live_caption_controller.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "audio/ring_buffer.h"
#include "core/uuid7.h"
#include "live/live_backend_fixture.h"
#include "support/temp_dir.h"
#include "ui/record/live_transcript_dialog.h"
#include "ui_kit/ui_test_app.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

namespace route = test_support::live_route;
using test_support::WebSocketScript;
using window_logic::kLiveHiddenText;

class FakeLiveHost : public LiveCaptionHost {
 public:
  std::optional<LiveBinding> account_binding() override { return binding; }
  bool binding_current(const LiveBinding& captured) override { return binding_ok && binding == captured; }
  bool configured_for(const LiveBinding& captured) override { return configured && binding == captured; }
  std::optional<std::string> meeting_id() override { return meeting; }
  std::optional<std::string> meeting_started_at() override { return std::string("2026-01-02T03:04:05+00:00"); }
  std::shared_ptr<api::ElvarinClient> client_for_worker() override {
    if (client == nullptr) return nullptr;
    return std::make_shared<api::ElvarinClient>(client->clone_for_thread());
  }
  LiveWorkerSetup worker_setup() override { return setup; }
  bool recording() override { return is_recording; }
  bool capture_interrupted() override { return interrupted; }
  std::optional<std::string> stop_outcome() override { return outcome; }
  bool content_blocked() override { return false; }
  void refresh_sign_in_state() override { ++sign_in_refreshes; }
  bool has_client() override { return client != nullptr; }
  bool token_pair_present() override { return client != nullptr && client->token_store()->load().has_value(); }
  void start_live_activity_timer() override { timer_running = true; }
  void stop_live_activity_timer() override { timer_running = false; }
  void show_record_page() override { ++record_page_shown; }
  void show_main_window() override {}

  std::optional<LiveBinding> binding = LiveBinding{"acct-1", "http://127.0.0.1"};
  bool binding_ok = true;
  bool configured = true;
  std::optional<std::string> meeting = core::uuid7();
  api::ElvarinClient* client = nullptr;
  LiveWorkerSetup setup;
  bool is_recording = true;
  bool interrupted = false;
  std::optional<std::string> outcome;
  int sign_in_refreshes = 0;
  bool timer_running = false;
  int record_page_shown = 0;
};

core::Segment turn(std::string speaker, double start, std::string text) {
  core::Segment made;
  made.speaker = std::move(speaker);
  made.start = start;
  made.end = start + 1;
  made.text = std::move(text);
  return made;
}

class LiveControllerTest : public live::LiveBackendTest {
 protected:
  LiveControllerTest() {
    window.resize(600, 400);
    card = new QFrame(&window);
    preview = plain_label({}, card);
    preview->setWordWrap(true);
    preview->setFixedWidth(320);
    pill = new LiveActivityPill(&window);
    host.client = client.get();
    host.setup.data_dir = folder.path().string();
    host.setup.server_url = front.http_origin();
    host.setup.cache_owner_id = test_support::fake_backend::AccountStore::kSeededId;
    host.setup.source = "win-dual";
    controller = std::make_unique<LiveCaptionController>(host, LiveCaptionWidgets{card, preview, pill, &window},
                                                         [this] { return now; });
    controller->set_worker_setup_hook([this](LiveWorkerSetup& setup) {
      setup.connector = connector;
      // Back-off ends at once; a stop still ends it.
      setup.wait = [](audio::StopSignal& stop, window_logic::LiveDuration) { return stop.is_set(); };
    });
    mic->append(std::vector<float>(16000, 0.1f));
  }
  ~LiveControllerTest() override {
    controller->stop_live_transcription();
    EXPECT_TRUE(controller->wait_for_live_worker(std::chrono::seconds(10)));
    controller.reset();
  }

  // Starts the worker and waits until its socket is open.
  void start_and_connect() {
    front.enqueue(WebSocketScript().receive_until_text().send_text(std::string(route::kComplete)));
    controller->start_live_transcription(mic, nullptr);
    ASSERT_TRUE(controller->live_worker_running());
    ASSERT_TRUE(front.wait_for_connections(1));
    // The worker's own "connecting" has been applied.
    ASSERT_TRUE(settle_until([this] { return preview->text() == qt_text(window_logic::kLiveConnectingText); }));
  }

  template <class Done>
  bool settle_until(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) QTest::qWait(5);
    return done();
  }

  bool app_ready = (ui_app(), true);  // before any widget member
  test_support::TempDir folder;
  QWidget window;
  QFrame* card = nullptr;
  QLabel* preview = nullptr;
  LiveActivityPill* pill = nullptr;
  FakeLiveHost host;
  std::shared_ptr<audio::RingBuffer> mic = std::make_shared<audio::RingBuffer>(16000);
  double now = 1000.0;
  std::unique_ptr<LiveCaptionController> controller;
};

TEST_F(LiveControllerTest, CaptionsFromTheWorkerReachThePreviewInOrderWithRevisionsApplied) {
  front.enqueue(WebSocketScript()
                    .send_text(route::caption("final", "t1", "good morning", 0.0, 1.0))
                    .send_text(route::caption("partial", "t2", "let us", 1.0, 2.0))
                    .send_text(route::caption("revision", "t1", "Good morning all", 0.0, 1.0))
                    .receive_until_text()
                    .send_text(std::string(route::kComplete)));
  controller->start_live_transcription(mic, nullptr);
  EXPECT_TRUE(card->isVisibleTo(&window));
  ASSERT_TRUE(settle_until([this] {
    return controller->live_segments().size() == 2 && controller->live_segments()[0].text == "Good morning all";
  }));
  EXPECT_EQ(controller->live_state(), "live");
  EXPECT_EQ(preview->text(), QStringLiteral("Remote: Good morning all\nRemote: let us"));
  EXPECT_EQ(pill->state(), std::optional<std::string>("listening"));

  controller->stop_live_transcription();
  ASSERT_TRUE(controller->wait_for_live_worker(std::chrono::seconds(10)));
  ASSERT_TRUE(settle_until([this] { return !controller->live_worker_running(); }));
  EXPECT_EQ(controller->live_segments().size(), 2u) << "the last provisional text stays after Stop";
}

TEST_F(LiveControllerTest, NothingStartsWithoutABindingAMeetingOrAClient) {
  host.binding.reset();
  controller->start_live_transcription(mic, nullptr);
  EXPECT_FALSE(controller->live_worker_running());
  host.binding = LiveBinding{"acct-1", "http://127.0.0.1"};
  host.client = nullptr;
  controller->start_live_transcription(mic, nullptr);
  EXPECT_FALSE(controller->live_worker_running());
  EXPECT_EQ(front.connection_count(), 0u);
}

TEST_F(LiveControllerTest, AResultAfterTheAccountChangedHidesEverythingAndClosesTheDialog) {
  start_and_connect();
  controller->show_live_transcript();
  ASSERT_NE(controller->live_dialog(), nullptr);
  controller->on_live_turns({turn("Ana", 0, "private words")});
  ASSERT_EQ(controller->live_segments().size(), 1u);

  host.binding_ok = false;
  controller->on_live_turns({turn("Ana", 1, "more private words")});
  EXPECT_TRUE(controller->live_segments().empty());
  EXPECT_EQ(controller->live_state(), "unavailable");
  EXPECT_EQ(preview->text(), qt_text(kLiveHiddenText));
  EXPECT_FALSE(card->isVisibleTo(&window));
  EXPECT_TRUE(settle_until([this] { return controller->live_dialog() == nullptr; }));
}

TEST_F(LiveControllerTest, ALongNewestTurnKeepsItsNewestWordsAndALongSpeakerIsCutOnTheRight) {
  start_and_connect();
  controller->on_live_turns(
      {turn("Ana", 0, "first"), turn("Ben", 1, "second"),
       turn("Chris", 2, "the beginning of a very long sentence that goes on and on until the end"),
       turn("An extraordinarily long speaker name indeed", 3,
            "words words words words words words words words words final"),
       turn("Dan", 4, "\u00a0\u2003 "), turn("Eve", 5, "  ")});
  EXPECT_EQ(controller->live_segments().size(), 4u) << "turns with only white space are dropped";
  const QStringList lines = preview->text().split(QLatin1Char('\n'));
  ASSERT_EQ(lines.size(), 3);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Ben: second")));
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral("…"))) << lines[1].toStdString();
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral("final"))) << lines[2].toStdString();
  EXPECT_TRUE(lines[2].contains(QStringLiteral("…: …"))) << lines[2].toStdString();
  const QFontMetricsF metrics(preview->font());
  for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), preview->contentsRect().width());

  // A narrower label re-renders once the resize has settled (a hidden
  // widget gets its resize only when shown).
  window.show();
  preview->setFixedWidth(200);
  ASSERT_TRUE(settle_until([&] {
    const QStringList narrow = preview->text().split(QLatin1Char('\n'));
    return narrow.size() == 3 && metrics.horizontalAdvance(narrow[2]) <= preview->contentsRect().width() &&
           narrow[2] != lines[2];
  }));
}

TEST_F(LiveControllerTest, ThePillListensWaitsAndHidesByTheTimeSinceTheLastEvent) {
  start_and_connect();
  controller->on_live_state(QStringLiteral("live"));
  EXPECT_TRUE(host.timer_running);
  controller->on_live_activity(QStringLiteral("partial"), QStringLiteral("t1"));
  EXPECT_EQ(pill->state(), std::optional<std::string>("listening"));
  now += 10;
  controller->update_live_activity_pill();
  EXPECT_EQ(pill->state(), std::nullopt);
  now += 25;
  controller->update_live_activity_pill();
  EXPECT_EQ(pill->state(), std::optional<std::string>("waiting"));
  controller->on_live_state(QStringLiteral("reconnecting"));
  EXPECT_EQ(pill->state(), std::nullopt);
  EXPECT_FALSE(host.timer_running);
  EXPECT_EQ(preview->text(), qt_text(window_logic::kLiveReconnectingText));
}

TEST_F(LiveControllerTest, FinalStatesShowTheirTextsAndASignedOutSessionAsksToSignIn) {
  start_and_connect();
  const struct {
    const char* state;
    std::string_view text;
  } cases[] = {{"sealed", window_logic::kLiveSealedText},
               {"upgrade_required", window_logic::kLiveUpgradeText},
               {"unavailable", window_logic::kLiveUnavailablePreview},
               {"session_lost", window_logic::kLiveSignInText}};
  for (const auto& c : cases) {
    controller->on_live_state(QString::fromLatin1(c.state));
    EXPECT_EQ(preview->text(), qt_text(c.text)) << c.state;
    EXPECT_EQ(controller->live_state(), c.state);
  }
  EXPECT_GE(host.sign_in_refreshes, 4);

  store->clear();
  controller->on_live_state(QStringLiteral("unavailable"));
  EXPECT_TRUE(controller->live_session_lost());
  EXPECT_EQ(preview->text(), qt_text(window_logic::kLiveSignInText));
}

TEST_F(LiveControllerTest, TheDialogShowsTheTranscriptAndKeepsAReaderScrolledBackInPlace) {
  start_and_connect();
  controller->set_clock_unreliable(true);
  controller->show_live_transcript();
  LiveTranscriptDialog* dialog = controller->live_dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Live Transcript — Elvarin"));
  EXPECT_EQ(dialog->accessibleName(), QStringLiteral("Complete live transcript"));
  EXPECT_EQ(dialog->editor()->accessibleName(), QStringLiteral("Live transcript text"));
  EXPECT_EQ(dialog->jump_button()->accessibleName(), QStringLiteral("Jump to Latest"));
  EXPECT_EQ(dialog->editor()->placeholderText(), QStringLiteral("Connecting secure live captions…"));
  EXPECT_EQ(host.record_page_shown, 1);

  controller->on_live_turns({turn("Ana", 42, "Hello"), turn(" ", 3909, "Later")});
  EXPECT_EQ(dialog->editor()->toPlainText(), QStringLiteral("[0:42] Ana\nHello\n\n[1:05:09] Speaker\nLater"));
  EXPECT_TRUE(dialog->status_label()->text().startsWith(QStringLiteral("LIVE · provisional")));

  LiveSegments many;
  for (int i = 0; i < 200; ++i) many.push_back(turn("Ana", i, "line " + std::to_string(i)));
  controller->on_live_turns(many);
  QScrollBar* bar = dialog->editor()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum()) << "a reader at the end follows";
  bar->setValue(0);
  many.push_back(turn("Ana", 300, "a new partial"));
  controller->on_live_turns(many);
  EXPECT_EQ(bar->value(), 0) << "a reader scrolled back stays";
  dialog->jump_button()->click();
  EXPECT_EQ(bar->value(), bar->maximum());

  host.is_recording = false;
  host.outcome = "processing";
  controller->render_live_dialog();
  EXPECT_TRUE(dialog->status_label()->text().startsWith(QStringLiteral("Transcribing the captured audio")));
  dialog->close_button()->click();
  EXPECT_TRUE(settle_until([this] { return controller->live_dialog() == nullptr; }));
}

TEST_F(LiveControllerTest, TheDialogEditedResultByResultMatchesTheWholeFormatAndReopensWhole) {
  start_and_connect();
  controller->set_clock_unreliable(true);
  controller->show_live_transcript();
  LiveTranscriptDialog* dialog = controller->live_dialog();
  ASSERT_NE(dialog, nullptr);
  const std::vector<LiveSegments> results = {
      {turn("Ana", 1, "Hel")},
      {turn("Ana", 1, "Hello")},
      {turn("Ana", 1, "Hello"), turn("Ben", 4, "Hi")},
      {turn("Ana", 1, "Hello"), turn("Ben", 4, "Hi there")},
      {turn("Ana", 1, "Hello"), turn("Ben", 4, "Why there")},
      {turn("Ana", 1, "Hullo"), turn("Ben", 4, "Why there"), turn("Ana", 9, "  ")},
      {turn("Ana", 1, "Hullo"), turn("Ben", 4, "Why there"), turn("Ana", 9, "\xC3\xA9t\xC3\xA9")},
      {turn("Ana", 1, "Hullo")},
      // A speaker name that is not valid UTF-8 is shown as decoded.
      {turn("Ana\xC3", 1, "Hullo")},
      {turn("Ana\xC3\xA9", 1, "Hullo")},
      {turn("Ana\xC3\xA9", 1, "Hullo"), turn("\xFF", 2, "x")},
      {turn("Ana", 1, "Hullo")},
  };
  for (const LiveSegments& result : results) {
    controller->on_live_turns(result);
    EXPECT_EQ(dialog->editor()->toPlainText(), QString::fromStdString(window_logic::format_live_transcript(result)));
  }
  dialog->close_button()->click();
  ASSERT_TRUE(settle_until([this] { return controller->live_dialog() == nullptr; }));
  controller->show_live_transcript();
  ASSERT_NE(controller->live_dialog(), nullptr);
  EXPECT_EQ(controller->live_dialog()->editor()->toPlainText(), QStringLiteral("[0:01] Ana\nHullo"));
}

}  // namespace
}  // namespace elvarin::ui

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/session/token_store.h"
#include "ask/ask_corpus.h"
#include "ask/ask_test_meetings.h"
#include "core/copy/copy.h"
#include "net/curl_transport.h"
#include "support/fake_backend/fake_backend.h"
#include "ui/dialogs/ask_disclosure_label.h"
#include "ui_kit/thread_test_app.h"

namespace elvarin::ui {
namespace {

using core::json::Value;
using sealing::ContentMode;
using test_support::fake_backend::Fault;
using test_support::fake_backend::RouteRequest;
using test_support::fake_backend::RouteResponse;
using thread_testing::Gate;
using thread_testing::pump_until;

// Looks the text up in the copy table, so expectations built with it follow a change of wording;
// those written as literals do not.
QString copy(std::string_view key) { return QString::fromStdString(std::string(core::copy_for(key))); }

// The account's local cache as the window's readers would hand it over;
// read on the dialog's worker threads.
struct Corpus {
  std::mutex mutex;
  std::string account = "acct-1";
  // Reported by the freshness reading, apart from the account in the corpus snapshot, so a test
  // can make the two disagree.
  std::string fresh_account = "acct-1";
  std::vector<core::Meeting> meetings;
  // When set, the freshness reading gives this revision for each meeting asked about, as if it had
  // changed since the snapshot.
  std::optional<std::int64_t> fresh_revision_override;
  bool read_fails = false;
  std::shared_ptr<Gate> gate;  // when set, every corpus read waits here
  // Counts failed reads too. It is atomic so that a test can look at it without taking the mutex.
  std::atomic<int> reads{0};
};

// The disclosure gate's clock and timer, moved and fired by the test.
struct FakeTiming {
  std::chrono::steady_clock::time_point now{};
  // The QPointer turns null when its object is destroyed, which lets fire() skip callbacks whose
  // owner is gone.
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> pending;

  // Both functions point back at this object, so it must outlive the dialog that holds them. The
  // requested delay is ignored: a callback runs at the next fire().
  AskDialogTiming timing() {
    return {[this] { return now; },
            [this](QObject* context, std::chrono::milliseconds, std::function<void()> run) {
              pending.emplace_back(context, std::move(run));
            }};
  }
  void fire() {
    // The list is taken out before anything runs, because a callback may schedule itself again.
    // Appending to the vector being walked would invalidate the loop; here the new entry waits for
    // the next fire().
    auto due = std::move(pending);
    pending.clear();
    for (auto& [context, run] : due) {
      if (context) run();
    }
  }
};

RouteResponse json_answer(int status, const Value& body, std::string type = "application/json") {
  return RouteResponse{status, {{"Content-Type", std::move(type)}}, body.dump()};
}

// The speaker and start time here are what the label tests see: 2.0 seconds is shown as 00:02.
Value citation(std::string id, std::string meeting_id) {
  return Value{{"citation_id", std::move(id)}, {"meeting_id", std::move(meeting_id)},
               {"meeting_title", "Meeting 1"}, {"started_at", "2024-06-11T09:00:00Z"},
               {"kind", "transcript"},         {"excerpt", "We settled the budget."},
               {"speaker", "Speaker 1"},       {"start", 2.0}};
}

RouteResponse answer(std::string text, Value citations = Value::array(), bool insufficient = false) {
  return json_answer(200, Value{{"answer", std::move(text)},
                                {"citations", std::move(citations)},
                                {"insufficient_evidence", insufficient},
                                {"follow_up_questions", Value::array()}});
}

// Runs a real dialog and client against a fake backend, with the device side played by the hooks.
// Tests change the fixture's fields to steer those hooks, usually before open(), and call settle()
// to let the worker, the event loop and the fake timer reach a resting state before they check
// anything.
class AskDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_app();
    backend.start();
    const auto tokens = backend.accounts().seeded().tokens;
    // The test keeps a share of the store, so it can clear the tokens while the client is using
    // them.
    tokens_ = std::make_shared<api::InMemoryTokenStore>(
        api::TokenPair{tokens.access_token, tokens.refresh_token, std::chrono::seconds(tokens.expires_in)});
    api::ClientOptions options;
    options.base_url = backend.base_url();
    options.token_store = tokens_;
    options.timeout = api::Seconds(10.0);
    // Requests go over HTTP to the backend's address, so the recorded bodies are what the client
    // really sent.
    options.transport = [] { return std::make_unique<net::CurlTransport>(); };
    client = std::make_unique<api::ElvarinClient>(std::move(options));

    // Only this meeting's transcript mentions the budget. A question about it therefore searches
    // two meetings but packs one passage, which several tests count on.
    core::Meeting budget = ask::testing::meeting("m-budget", "Budget review");
    budget.revision = 5;
    ask::testing::say(budget, "S1", 2.0, "We settled the budget for the launch.");
    ask::testing::say(budget, "S2", 9.0, "The hiring plan waits for next quarter.");
    core::Meeting offsite = ask::testing::meeting("m-offsite", "Offsite", "2024-06-01T09:00:00Z");
    offsite.revision = 2;
    ask::testing::say(offsite, "S1", 1.0, "Venue options for the offsite were reviewed.");
    corpus->meetings = {budget, offsite};
  }
  // Both gates are opened first, since a worker still waiting at one would keep settle() from
  // finishing. The dialog then goes before the backend stops. A test that already destroyed its
  // dialog skips that part.
  void TearDown() override {
    if (corpus->gate) corpus->gate->open();
    route_gate->open();
    if (dialog) {
      EXPECT_TRUE(settle());
      dialog.reset();
    }
    thread_testing::drain_events();
    backend.stop();
  }

  AskDialogHooks hooks() {
    // The hooks look at the fixture when they are called and not when they are made, so a test can
    // change a field after the dialog is open. Those that worker threads may still run late hold
    // shared pointers instead of the fixture itself.
    AskDialogHooks h;
    h.client_provider = [this] { return client_present ? client.get() : nullptr; };
    h.on_open_meeting = [this](const std::string& id) { opened.push_back(id); };
    h.on_session_invalidated = [this] { ++session_invalidated; };
    h.access_provider = [this] { return access; };
    h.content_mode_provider = [this]() -> std::optional<ContentMode> {
      if (mode_fails) throw core::RuntimeError("mode read failed");
      return mode;
    };
    auto shared = corpus;
    auto custody = custody_flag;
    h.corpus_provider = [shared] {
      // The wait comes before the lock, so a parked read does not keep the test from taking the
      // mutex.
      if (shared->gate) shared->gate->wait();
      std::lock_guard lock(shared->mutex);
      // Counted before the failure check, so a read that throws still shows up.
      shared->reads.fetch_add(1);
      if (shared->read_fails) throw ask::AskCorpusReadError();
      return ask::AskCorpusSnapshot(shared->account, shared->meetings,
                                    static_cast<std::int64_t>(shared->meetings.size()), 0);
    };
    auto granted = custody_grants;
    h.custody_provider = [custody, granted] {
      if (granted->load() > 0 && granted->fetch_sub(1) <= 1) custody->store(false);
      return custody->load();
    };
    // A meeting that is no longer in the corpus gets no entry in the reading; it is not reported
    // as unchanged.
    h.freshness_provider = [shared](const std::vector<std::string>& ids) {
      std::lock_guard lock(shared->mutex);
      AskFreshnessReading reading{shared->fresh_account, {}};
      for (const core::Meeting& m : shared->meetings) {
        for (const std::string& id : ids) {
          if (id != m.id) continue;
          reading.meetings[m.id] = {shared->fresh_revision_override ? shared->fresh_revision_override : m.revision,
                                    m.trashed_at.has_value()};
        }
      }
      return reading;
    };
    // Renames are kept per meeting, so the same speaker label can have a new name in one meeting
    // and not in another.
    h.speaker_renames_provider = [shared](const std::vector<std::string>& ids) {
      std::lock_guard lock(shared->mutex);
      ask::SpeakerRenamesByMeeting renames;
      for (const core::Meeting& m : shared->meetings) {
        if (std::find(ids.begin(), ids.end(), m.id) != ids.end()) renames[m.id] = m.speaker_renames;
      }
      return renames;
    };
    return h;
  }

  // Replaces the current dialog and returns once its opening work is done. The reference is good
  // until the dialog is reset. With shown set to false the window stays hidden, so its notice is
  // never painted.
  AskDialog& open(std::string scope = "all", std::optional<std::string> meeting_id = std::nullopt, bool shown = true) {
    AskDialogOptions options;
    options.scope = std::move(scope);
    options.meeting_id = std::move(meeting_id);
    options.hooks = hooks();
    options.timing = timing.timing();
    dialog = std::make_unique<AskDialog>(std::move(options));
    if (shown) {
      dialog->show();
      // Waits for the window to be exposed, because the protected path depends on the notice being
      // painted.
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }
    EXPECT_TRUE(settle());
    return *dialog;
  }

  // Runs the event loop, firing the gate's timer, until nothing is in
  // flight (or `done` holds).
  bool settle(const std::function<bool()>& done = {}) {
    // The timer is fired on each poll, but the fake clock stands still, so no deadline passes
    // unless the test moves it. A given condition replaces the idle check altogether, and the
    // dialog's state is then not looked at.
    return pump_until([&] {
      timing.fire();
      if (done) return done();
      const AskState state = dialog->state();
      return !dialog->worker_thread_running() && state != AskState::preparing && state != AskState::prepared &&
             state != AskState::sending;
    });
  }

  // Calls send_question() directly, whether or not the Send button is enabled, so the dialog's own
  // checks are what is tested.
  void ask(const QString& question) {
    dialog->input()->setText(question);
    dialog->send_question();
  }

  std::vector<test_support::fake_backend::RecordedRequest> asks() const {
    return backend.requests_to("POST", "/v1/ask");
  }

  // Holds every /v1/ask answer until the gate opens.
  void hold_answers(RouteResponse response) {
    // The handler owns copies of the gate pointer and the response, as it runs later on the
    // backend's side. Each request waits for the same gate, and once that is open none is held any
    // more.
    backend.route("POST", "/v1/ask", [gate = route_gate, response](const RouteRequest&) {
      gate->wait();
      return response;
    });
  }

  test_support::fake_backend::FakeBackend backend;
  std::shared_ptr<api::InMemoryTokenStore> tokens_;
  std::unique_ptr<api::ElvarinClient> client;
  bool client_present = true;
  std::shared_ptr<Corpus> corpus = std::make_shared<Corpus>();
  std::shared_ptr<std::atomic<bool>> custody_flag = std::make_shared<std::atomic<bool>>(true);
  // When above 0: custody answers true that many more times, then false.
  std::shared_ptr<std::atomic<int>> custody_grants = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Gate> route_gate = std::make_shared<Gate>();
  // The default takes the protected path; tests of the plaintext path set the mode before they
  // open the dialog.
  std::optional<ContentMode> mode = ContentMode::SEALED;
  bool mode_fails = false;
  bool access = true;
  std::vector<std::string> opened;
  int session_invalidated = 0;
  FakeTiming timing;
  // Declared last and so destroyed first, while the clock, client and fields its hooks point at
  // still exist.
  std::unique_ptr<AskDialog> dialog;
};

// --- plaintext path ---

TEST_F(AskDialogTest, PlaintextQuestionsGoToTheServerWithTheChatSoFar) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open("meeting", "m-budget");
  EXPECT_EQ(d.windowTitle(), "Ask About This Meeting");
  EXPECT_NE(d.conversation()->toPlainText().indexOf("What were the key decisions?"), -1);
  EXPECT_TRUE(d.send_button()->isEnabled());  // the plaintext path does not wait for text

  backend.fail("POST", "/v1/ask",
               Fault::respond(answer("<b>The budget</b> is settled.", Value::array({citation("c1", "m-budget")}))));
  // The extra spaces are there on purpose: the question is trimmed and its inner runs of spaces
  // become one before it is shown or sent.
  ask("  What   was decided? ");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::answered);
  ASSERT_EQ(d.messages().size(), 2u);
  EXPECT_EQ(d.messages()[0].content, "What was decided?");
  EXPECT_EQ(d.messages()[1].content, "<b>The budget</b> is settled.");
  EXPECT_NE(d.conversation()->toPlainText().indexOf("<b>The budget</b> is settled."), -1);  // shown literally
  ASSERT_EQ(d.messages()[1].citations.size(), 1u);
  // This title comes from the server's citation. On the protected path it comes from the device.
  EXPECT_EQ(citation_meeting_label(d.messages()[1].citations[0]), "Meeting 1");

  ask("And the hiring plan?");
  ASSERT_TRUE(settle());
  const auto sent = asks();
  ASSERT_EQ(sent.size(), 2u);
  const Value first = Value::parse(sent[0].body);
  EXPECT_EQ(first.at("question"), "What was decided?");
  EXPECT_EQ(first.at("scope"), "meeting");
  EXPECT_EQ(first.at("meeting_id"), "m-budget");
  EXPECT_TRUE(first.at("history").empty());
  EXPECT_FALSE(first.contains("evidence"));
  const Value second = Value::parse(sent[1].body);
  // The history holds the first question and its answer, two turns, and leaves out the question
  // now being asked.
  ASSERT_EQ(second.at("history").size(), 2u);
  EXPECT_EQ(second.at("history")[1].at("content"), "<b>The budget</b> is settled.");
  EXPECT_EQ(corpus->reads.load(), 0);  // the device reads nothing for a plaintext account
}

// The server cites the transcribed label; a speaker renamed on this device
// is named as the transcript names it.
TEST_F(AskDialogTest, APlaintextCitationNamesTheRenamedSpeaker) {
  mode = ContentMode::PLAINTEXT;
  corpus->meetings[0].speaker_renames = {{"Speaker 1", "Ada"}};
  AskDialog& d = open();
  // The second citation has the renamed label but another meeting, the third has the renamed
  // meeting but another label. Neither may become Ada, so a rename has to match on both.
  Value other = citation("c2", "m-offsite");
  Value unnamed = citation("c3", "m-budget");
  unnamed["speaker"] = "Speaker 2";
  backend.fail("POST", "/v1/ask",
               Fault::respond(answer("Settled.", Value::array({citation("c1", "m-budget"), other, unnamed}))));
  ask("What was decided?");
  ASSERT_TRUE(settle());
  ASSERT_EQ(d.messages().size(), 2u);
  const auto& cited = d.messages()[1].citations;
  ASSERT_EQ(cited.size(), 3u);
  EXPECT_EQ(citation_source_label(cited[0]), "Ada · 00:02");
  EXPECT_EQ(citation_source_label(cited[1]), "Speaker 1 · 00:02");  // no rename in that meeting
  EXPECT_EQ(citation_source_label(cited[2]), "Speaker 2 · 00:02");
  EXPECT_NE(d.conversation()->toPlainText().indexOf("Ada · 00:02"), -1);
}

TEST_F(AskDialogTest, APlaintextFailureKeepsTheQuestionAndAddsTheFailureTurn) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open();
  backend.fail("POST", "/v1/ask", Fault::problem(500, "internal", "Server prose", "never shown"));
  ask("What happened?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::failed);
  // On this path a failure is part of the chat: the question stays and a fixed sentence answers
  // it.
  ASSERT_EQ(d.messages().size(), 2u);
  EXPECT_EQ(d.messages()[0].content, "What happened?");
  EXPECT_EQ(d.messages()[1].content, "I couldn't check your meeting evidence right now. Please try again.");
  EXPECT_EQ(d.conversation()->toPlainText().indexOf("never shown"), -1);
  // The tokens are still in the store, so a server error alone does not count as a lost session.
  EXPECT_EQ(session_invalidated, 0);
}

TEST_F(AskDialogTest, AFailureAfterTheTokensWereClearedTellsTheHostOnce) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open();
  auto tokens = tokens_;
  // The tokens vanish while the request is under way, and the reply is a plain 500. The host is
  // told because the store is empty afterwards, not because of the status code.
  backend.route("POST", "/v1/ask", [tokens](const RouteRequest&) {
    tokens->clear();
    return RouteResponse{500, {{"Content-Type", "application/json"}}, "{}"};
  });
  ask("What happened?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::failed);
  EXPECT_EQ(session_invalidated, 1);
}

TEST_F(AskDialogTest, WithoutAClientTheSendFailsAndNothingLeaves) {
  mode = ContentMode::PLAINTEXT;
  client_present = false;
  AskDialog& d = open();
  ask("Anything?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::failed);
  // With no client the failure is decided on the device, before any request.
  EXPECT_TRUE(asks().empty());
}

// --- protected path ---

TEST_F(AskDialogTest, AProtectedQuestionIsDisclosedPaintedRecheckedAndSentOnce) {
  AskDialog& d = open();
  EXPECT_EQ(d.windowTitle(), "Ask Across Meetings · What Ask sends");
  EXPECT_EQ(d.notice()->text(),
            copy("ask.auto.standing_disclosure.title") + "\n" + copy("ask.auto.standing_disclosure"));
  EXPECT_TRUE(d.intro()->text().isEmpty());    // the standing disclosure shows once
  EXPECT_FALSE(d.send_button()->isEnabled());  // no text yet

  // The citation names the passage E1 but gives a meeting that was never sent. The dialog must
  // find the meeting through the passage it packed itself.
  backend.fail(
      "POST", "/v1/ask",
      Fault::respond(answer("Speaker 1 said the budget is settled.", Value::array({citation("E1", "elsewhere")}))));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  ASSERT_EQ(d.state(), AskState::answered) << to_token(d.state());
  // Both meetings were searched, but the offsite transcript has nothing about the budget, so only
  // one passage is announced and sent.
  EXPECT_TRUE(d.notice()->text().startsWith("Sending 1 passage from 1 meeting. Meetings searched: 2."))
      << d.notice()->text().toStdString();
  const auto sent = asks();
  ASSERT_EQ(sent.size(), 1u);
  const Value body = Value::parse(sent[0].body);
  EXPECT_EQ(body.at("question"), "What did we decide about the budget?");
  ASSERT_EQ(body.at("evidence").size(), 1u);
  EXPECT_EQ(body.at("evidence")[0].at("text"), "We settled the budget for the launch.");
  EXPECT_EQ(sent[0].body.find("Budget review"), std::string::npos);  // titles stay on the device

  ASSERT_EQ(d.messages().size(), 2u);
  ASSERT_EQ(d.messages()[1].citations.size(), 1u);
  const AskShownCitation& shown = d.messages()[1].citations[0];
  EXPECT_EQ(shown.meeting_id, "m-budget");  // the meeting that was sent, not the echo
  EXPECT_EQ(citation_meeting_label(shown), "Budget review");
}

// Each question reads the corpus again: an unchanged one is ranked from the
// index the first question built, a changed one never from the old index.
TEST_F(AskDialogTest, EachQuestionPacksTheCorpusAsItIsWhenAsked) {
  AskDialog& d = open();
  // Takes the evidence texts out of the request with this index, counted from 0 in the order they
  // were sent.
  const auto evidence_texts = [this](std::size_t request) {
    std::vector<std::string> texts;
    const Value body = Value::parse(asks().at(request).body);
    for (const Value& item : body.at("evidence")) texts.push_back(item.at("text").get<std::string>());
    return texts;
  };
  for (int question = 0; question < 2; ++question) {
    backend.fail("POST", "/v1/ask", Fault::respond(answer("Settled.")));
    ask("What did we decide about the budget?");
    ASSERT_TRUE(settle());
    ASSERT_EQ(d.state(), AskState::answered) << to_token(d.state());
  }
  EXPECT_EQ(evidence_texts(0), (std::vector<std::string>{"We settled the budget for the launch."}));
  EXPECT_EQ(evidence_texts(1), evidence_texts(0));
  {
    // The lock is needed because the dialog reads the meetings on its worker threads.
    std::lock_guard lock(corpus->mutex);
    // Only the text changes and the revision stays at 2, so an index reused on the strength of the
    // revision alone would fail here.
    corpus->meetings[1].transcript.segments[0].text = "The offsite budget doubled.";
  }
  backend.fail("POST", "/v1/ask", Fault::respond(answer("Doubled.")));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  ASSERT_EQ(d.state(), AskState::answered) << to_token(d.state());
  const std::vector<std::string> changed = evidence_texts(2);
  // The first meeting still mentions the budget, so the new sentence is looked for among the
  // passages and need not be the only one.
  EXPECT_NE(std::find(changed.begin(), changed.end(), "The offsite budget doubled."), changed.end());
  // At least one read for each question. Opening the dialog may add its own, so the exact number
  // is left open.
  EXPECT_GE(corpus->reads.load(), 3);
}

TEST_F(AskDialogTest, ADisclosureNeverPaintedFailsAtItsDeadlineAndSendsNothing) {
  AskDialog& d = open("all", std::nullopt, /*shown=*/false);
  ask("What did we decide about the budget?");
  // The window is hidden, so the preparation finishes but the send has to wait for a paint that
  // never comes.
  ASSERT_TRUE(settle([&] { return d.state() == AskState::prepared && !d.worker_thread_running(); }));
  // settle() fires the timer before it checks, so a callback still pending here has been scheduled
  // again.
  ASSERT_TRUE(settle([&] { return !timing.pending.empty(); }));  // polling for the paint
  // This is the only thing that moves the clock. 251 ms is enough to pass the deadline, and the
  // next poll then fails the question.
  timing.now += std::chrono::milliseconds(251);
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::failed);
  EXPECT_EQ(d.notice()->text(), copy("ask.auto.disclosure_failed"));
  // The question stays in the input, so the user can send it again without typing.
  EXPECT_EQ(d.input()->text(), "What did we decide about the budget?");
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(asks().empty());
}

TEST_F(AskDialogTest, ANoticeWhoseTextChangedAfterItsPaintDoesNotCount) {
  AskDisclosureLabel label;
  label.resize(200, 40);
  label.setText("Sending 1 passage from 1 meeting.");
  label.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&label));
  // A token is credited only to a paint of the text it was expected with. repaint() draws at once,
  // so no event loop is needed before the check.
  label.expect_paint(7);
  label.repaint();
  EXPECT_EQ(label.painted_token(), 7u);
  EXPECT_EQ(label.painted_size(), label.size());
  label.expect_paint(8);
  // The text changes between the request and the paint. The label must then report no token at
  // all, neither 8 nor the earlier 7.
  label.setText("Something else");
  label.repaint();
  EXPECT_EQ(label.painted_token(), std::nullopt);
}

TEST_F(AskDialogTest, MissingCustodyShowsItsNoticeAndKeepsSendDisabled) {
  custody_flag->store(false);
  AskDialog& d = open();
  EXPECT_EQ(d.notice()->text(), copy("ask.auto.custody_unavailable"));
  d.input()->setText("What did we decide?");
  EXPECT_FALSE(d.send_button()->isEnabled());
  // Goes past the disabled button, to show that send_question() refuses by itself when custody is
  // missing.
  d.send_question();
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.notice()->text(), copy("ask.auto.custody_unavailable"));
  // Without custody the meetings are not even read.
  EXPECT_EQ(corpus->reads.load(), 0);
  EXPECT_TRUE(asks().empty());
}

struct NothingSentCase {
  const char* name;
  std::string scope;
  std::optional<std::string> meeting_id;
  QString question;
  std::string notice_key;
  friend void PrintTo(const NothingSentCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture is already a test class, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class AskNothingSentTest : public AskDialogTest, public ::testing::WithParamInterface<NothingSentCase> {};

TEST_P(AskNothingSentTest, RestoresTheQuestionAndSaysWhy) {
  AskDialog& d = open(GetParam().scope, GetParam().meeting_id);
  ask(GetParam().question);
  ASSERT_TRUE(settle());
  // Having nothing to send is not an error, so the dialog goes back to ready and not to failed.
  EXPECT_EQ(d.state(), AskState::ready);
  EXPECT_EQ(d.notice()->text(), copy(GetParam().notice_key));
  EXPECT_EQ(d.input()->text(), GetParam().question);
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(asks().empty());
}

// The first question has only stop words and so nothing to search for. The second has words found
// in no meeting. The third asks about a meeting that is not in the corpus, though the word itself
// would match another one.
INSTANTIATE_TEST_SUITE_P(
    Questions, AskNothingSentTest,
    ::testing::Values(NothingSentCase{"stop_words", "all", std::nullopt, "what is it", "ask.auto.empty_query"},
                      NothingSentCase{"miss_account", "all", std::nullopt, "zebra giraffe", "ask.auto.miss.account"},
                      NothingSentCase{"meeting_not_on_device", "meeting", "m-gone", "budget",
                                      "ask.auto.no_content.meeting"}),
    [](const ::testing::TestParamInfo<NothingSentCase>& info) { return std::string(info.param.name); });

TEST_F(AskDialogTest, AMeetingChangedBeforeTheSendRefusesItAndTheNextSendPreparesAgain) {
  AskDialog& d = open();
  // The snapshot has the budget meeting at revision 5 and the check before the send says 99, so
  // the prepared passages no longer count.
  corpus->fresh_revision_override = 99;
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::ready);
  EXPECT_EQ(d.notice()->text(), copy("ask.stale_evidence.body"));
  EXPECT_EQ(d.input()->text(), "What did we decide about the budget?");
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(asks().empty());

  corpus->fresh_revision_override.reset();
  const int reads = corpus->reads.load();
  // The refused question is still in the input, so it can be sent again as it is.
  d.send_question();
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::answered);
  // More reads show that the second send prepared its passages anew and did not reuse the refused
  // ones.
  EXPECT_GT(corpus->reads.load(), reads);
  EXPECT_EQ(asks().size(), 1u);
}

TEST_F(AskDialogTest, AnotherAccountsFreshnessIsAChangedSource) {
  AskDialog& d = open();
  // The revisions still match. The different account alone is enough to refuse the send.
  corpus->fresh_account = "acct-2";
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.notice()->text(), copy("ask.stale_evidence.body"));
  EXPECT_TRUE(asks().empty());
}

TEST_F(AskDialogTest, AnUnclassifiedConflictShowsItsCodeAboveTheStandingDisclosure) {
  AskDialog& d = open();
  // The dialog does not know this code, so it shows its own word, unclassified, and neither the
  // server's code nor its prose. Unlike the known refusals this ends as failed.
  backend.fail("POST", "/v1/ask", Fault::problem(409, "Evidence-Stale", "Conflict", "server prose"));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::failed);
  EXPECT_EQ(d.notice()->text(), copy("ask.failed.body") + " (unclassified)\n" +
                                    copy("ask.auto.standing_disclosure.title") + "\n" +
                                    copy("ask.auto.standing_disclosure"));
  EXPECT_EQ(d.input()->text(), "What did we decide about the budget?");
  EXPECT_TRUE(d.messages().empty());
}

TEST_F(AskDialogTest, ACorpusReadFailureIsToldAndARetryReadsAgain) {
  // Set before opening, because the dialog already reads the corpus then and so fails before any
  // question is asked.
  corpus->read_fails = true;
  AskDialog& d = open();
  EXPECT_EQ(d.state(), AskState::failed);
  EXPECT_EQ(d.notice()->text(), "Ask couldn't read your meetings on this device. Try again.");
  d.input()->setText("What did we decide about the budget?");
  // The failed state must not lock the button, or there would be no way to retry.
  EXPECT_TRUE(d.send_button()->isEnabled());
  corpus->read_fails = false;
  d.send_question();
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::answered);
}

TEST_F(AskDialogTest, AFailingModeProviderTakesTheProtectedPath) {
  // When the mode cannot be read, the dialog must not assume plaintext; the evidence in the
  // request shows which path it took.
  mode_fails = true;
  AskDialog& d = open();
  EXPECT_EQ(d.windowTitle(), "Ask Across Meetings · What Ask sends");
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  ASSERT_EQ(asks().size(), 1u);
  EXPECT_TRUE(Value::parse(asks()[0].body).contains("evidence"));
}

struct OutcomeCase {
  const char* name;
  RouteResponse response;
  AskState state;
  std::string notice_key;
  // True when the question goes back to the input and the chat stays empty, false when it became a
  // turn with an answer.
  bool question_restored;
  friend void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }
};

class AskOutcomeTest : public AskDialogTest, public ::testing::WithParamInterface<OutcomeCase> {};

// The given fields are kept, but code, title, detail and status are set last and win over fields
// of the same name.
RouteResponse conflict(std::string_view code, Value extensions = Value::object()) {
  extensions["code"] = std::string(code);
  extensions["title"] = "Conflict";
  extensions["detail"] = "Server prose that never reaches the screen.";
  extensions["status"] = 409;
  return json_answer(409, extensions, "application/problem+json");
}

TEST_P(AskOutcomeTest, EachOutcomeOfTheOneSendIsWordedFromTheCopyTable) {
  AskDialog& d = open();
  backend.fail("POST", "/v1/ask", Fault::respond(GetParam().response));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), GetParam().state);
  EXPECT_EQ(d.notice()->text(), copy(GetParam().notice_key));
  // The question is in one place only: back in the input with no messages, or in the chat as one
  // of two messages with the input empty.
  EXPECT_EQ(d.input()->text().isEmpty(), !GetParam().question_restored);
  EXPECT_EQ(d.messages().size(), GetParam().question_restored ? 0u : 2u);
  // None of these outcomes may lead to an automatic second send.
  EXPECT_EQ(asks().size(), 1u);
}

// The upgrade case has the general code conflict, and only its conflict_reason tells it apart. The
// insufficient case is a 200 answer, so it joins the chat and gives the question no way back to
// the input.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, AskOutcomeTest,
    ::testing::Values(OutcomeCase{"content_sealed", conflict("content_sealed"), AskState::ready,
                                  "ask.auto.refusal.content_sealed", true},
                      OutcomeCase{"upgrade",
                                  conflict("conflict", Value{{"conflict_reason", "client_upgrade_required"}}),
                                  AskState::ready, "upgrade.refusal.body", true},
                      OutcomeCase{"not_ready", conflict("sealed_v2_ready_refused"), AskState::ready,
                                  "refusal.sealed_v2_ready_refused", true},
                      OutcomeCase{"insufficient", answer("Not enough to go on.", Value::array(), true),
                                  AskState::answered, "ask.auto.insufficient_evidence.title", false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

TEST_F(AskDialogTest, CustodyLostBeforeTheSendSendsNothing) {
  custody_grants->store(2);  // the first read and the preparation
  AskDialog& d = open();
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::ready);
  EXPECT_EQ(d.notice()->text(), copy("ask.auto.custody_unavailable"));
  EXPECT_EQ(d.input()->text(), "What did we decide about the budget?");
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(asks().empty());
}

TEST_F(AskDialogTest, EnterSendsAndEveryControlIsNamed) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open();
  EXPECT_EQ(d.input()->accessibleName(), "Ask a Question");
  EXPECT_EQ(d.send_button()->accessibleName(), "Send");
  EXPECT_EQ(d.send_button()->text(), "Send");
  // Qt makes the push buttons of a dialog auto-default unless told otherwise, and Enter could then
  // press a button by focus. The dialog has to choose its default itself.
  EXPECT_FALSE(d.send_button()->autoDefault());
  EXPECT_EQ(d.done_button()->text(), "Done");
  EXPECT_FALSE(d.done_button()->isDefault());
  EXPECT_FALSE(d.conversation()->accessibleName().isEmpty());
  // With openLinks off, the text browser does not follow a clicked link, and the dialog can decide
  // what it means.
  EXPECT_FALSE(d.conversation()->openLinks());

  d.input()->setFocus();
  QTest::keyClicks(d.input(), "What was decided?");
  EXPECT_TRUE(d.send_button()->isDefault());
  // Return reaches both the line edit and the default button. If both acted on it, the question
  // would go out twice.
  QTest::keyClick(d.input(), Qt::Key_Return);
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::answered);
  EXPECT_EQ(asks().size(), 1u);  // one question, one request
}

TEST_F(AskDialogTest, AnAnswerArrivingAfterAccessClosedIsDroppedWithTheConversation) {
  AskDialog& d = open();
  hold_answers(answer("Too late"));
  ask("What did we decide about the budget?");
  // Access is withdrawn only after the request has reached the backend, so it is the result that
  // gets dropped and not the send.
  ASSERT_TRUE(pump_until([&] { return asks().size() == 1; }));
  access = false;
  route_gate->open();
  ASSERT_TRUE(settle([&] { return !d.worker_thread_running(); }));
  EXPECT_TRUE(d.access_revoked());
  EXPECT_FALSE(d.isVisible());
  EXPECT_TRUE(d.messages().empty());
}

// --- fences ---

TEST_F(AskDialogTest, AModeChangeDropsTheAnswerInFlightAndTheNextSendIsProtected) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open();
  hold_answers(answer("Plaintext answer"));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(backend.wait_for_requests(1, std::chrono::seconds(10)));
  // Changed while the answer is held, so the mode the question was sent under is no longer the
  // current one when the answer arrives. The answer is then dropped, although it was a good one.
  mode = ContentMode::SEALING;
  route_gate->open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(d.state(), AskState::ready);
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(d.conversation()->toPlainText().isEmpty());
  // Custody was read afresh for the protected path.
  EXPECT_EQ(d.notice()->text(),
            copy("ask.auto.standing_disclosure.title") + "\n" + copy("ask.auto.standing_disclosure"));

  // Forgets the plaintext request, so that the count below covers only the second question.
  backend.clear_requests();
  backend.fail("POST", "/v1/ask", Fault::respond(answer("Protected answer")));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(settle());
  ASSERT_EQ(asks().size(), 1u);
  // The mode is now SEALING, not SEALED: the protected path already applies while sealing is under
  // way.
  EXPECT_TRUE(Value::parse(asks()[0].body).contains("evidence"));
}

TEST_F(AskDialogTest, RevokingWhileTheSendRunsDropsItsResultAndTellsTheHostWhenIdle) {
  AskDialog& d = open();
  hold_answers(answer("Too late"));
  ask("What did we decide about the budget?");
  ASSERT_TRUE(pump_until([&] { return asks().size() == 1; }));
  // The spy is in place before the revocation, so the signal cannot be missed.
  QSignalSpy idle(&d, &AskDialog::worker_thread_finished);
  // The window and the chat are cleared at once, with the request still held; only the idle signal
  // waits for the worker.
  d.revoke_access();
  EXPECT_FALSE(d.isVisible());
  EXPECT_TRUE(d.access_revoked());
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(d.worker_thread_running());  // the host keeps the dialog meanwhile
  EXPECT_FALSE(d.input()->isEnabled());
  EXPECT_FALSE(d.send_button()->isEnabled());
  route_gate->open();
  ASSERT_TRUE(pump_until([&] { return idle.count() == 1; }));
  EXPECT_FALSE(d.worker_thread_running());
  EXPECT_TRUE(d.messages().empty());
  EXPECT_TRUE(d.notice()->isHidden());
}

TEST_F(AskDialogTest, ClosingWhilePreparingDropsTheLateResult) {
  AskDialog& d = open();
  // Set only after open(), which waits for the opening work to finish and would not return with a
  // read parked at the gate.
  corpus->gate = std::make_shared<Gate>();
  ask("What did we decide about the budget?");
  ASSERT_EQ(d.state(), AskState::preparing);
  d.done_button()->click();
  EXPECT_FALSE(d.isVisible());
  corpus->gate->open();
  ASSERT_TRUE(settle([&] { return !d.worker_thread_running(); }));
  // Lets any result still queued be delivered, so the checks below would notice if it had been
  // used.
  thread_testing::drain_events();
  EXPECT_EQ(d.state(), AskState::ready);
  EXPECT_TRUE(d.notice()->isHidden());
  EXPECT_TRUE(asks().empty());
}

TEST_F(AskDialogTest, LostAccessAtPreparationRevokesTheDialog) {
  AskDialog& d = open();
  corpus->gate = std::make_shared<Gate>();
  ask("What did we decide about the budget?");
  // Access goes while the corpus read is parked, so the dialog has to check it again when the
  // preparation comes back, before anything is sent.
  access = false;
  corpus->gate->open();
  ASSERT_TRUE(settle([&] { return !d.worker_thread_running(); }));
  EXPECT_TRUE(d.access_revoked());
  EXPECT_FALSE(d.isVisible());
  EXPECT_TRUE(asks().empty());
}

TEST_F(AskDialogTest, ADialogDestroyedWhileItsWorkerRunsLeavesTheThreadToEndAlone) {
  AskDialog& d = open();
  corpus->gate = std::make_shared<Gate>();
  ask("What did we decide about the budget?");
  ASSERT_TRUE(d.worker_thread_running());
  // The thread is a child of the dialog here, and Qt deletes children with their parent.
  // Destroying a running QThread ends the program, so the dialog must let go of it first.
  QPointer<QThread> thread = d.findChild<QThread*>();
  ASSERT_TRUE(thread);
  dialog.reset();
  ASSERT_TRUE(thread);  // not destroyed while running
  corpus->gate->open();
  // The deletion needs the event loop to run, hence the pump instead of a direct check.
  ASSERT_TRUE(pump_until([&] { return thread.isNull(); }));  // it deletes itself once done
  EXPECT_TRUE(asks().empty());
}

// --- citations and theme ---

TEST_F(AskDialogTest, ACitationOpensItsMeetingAndErasesTheChat) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open();
  // The id contains a slash and a question mark, which have their own meaning in a URL, so the
  // link must carry them through unchanged.
  backend.fail("POST", "/v1/ask", Fault::respond(answer("See the source.", Value::array({citation("c1", "a/b?c")}))));
  ask("Where?");
  ASSERT_TRUE(settle());
  ASSERT_EQ(d.messages().size(), 2u);

  // A link that is not a citation link is ignored: the dialog stays open and the host hears
  // nothing.
  d.open_citation(QUrl("https://example.com/open/a"));
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(opened.empty());

  d.open_citation(QUrl(QString::fromStdString(citation_link("a/b?c"))));
  EXPECT_EQ(opened, std::vector<std::string>{"a/b?c"});
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.result(), QDialog::Accepted);
  // Opening a citation closes the dialog, and the chat is erased as it is on other ways of
  // leaving.
  EXPECT_TRUE(d.messages().empty());
}

TEST_F(AskDialogTest, AThemeChangeKeepsTheSelectionAndTheScrollPosition) {
  mode = ContentMode::PLAINTEXT;
  AskDialog& d = open();
  std::string long_answer;
  for (int i = 0; i < 200; ++i) long_answer += "Line " + std::to_string(i) + "\n";
  backend.fail("POST", "/v1/ask", Fault::respond(answer(long_answer)));
  ask("Everything?");
  ASSERT_TRUE(settle());
  QScrollBar* bar = d.conversation()->verticalScrollBar();
  // With nothing to scroll, the position would stay at 0 and the last check would prove nothing.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum() / 2);
  QTextCursor cursor(d.conversation()->document());
  cursor.setPosition(20);
  // Moves the cursor and keeps the anchor, which selects characters 20 to 40.
  cursor.setPosition(40, QTextCursor::KeepAnchor);
  d.conversation()->setTextCursor(cursor);
  // Read after the cursor is set, because setting it can scroll the view to make it visible.
  const int scrolled = bar->value();
  d.refresh_theme();
  EXPECT_EQ(d.conversation()->textCursor().anchor(), 20);
  EXPECT_EQ(d.conversation()->textCursor().position(), 40);
  EXPECT_EQ(bar->value(), scrolled);
}

}  // namespace
}  // namespace elvarin::ui

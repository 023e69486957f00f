// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/custody_status_part.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <utility>

#include "core/copy/copy.h"
#include "custody/custody_error.h"
#include "custody/custody_presentation.h"
#include "custody/spare_key_service.h"
#include "security/device_auth.h"
#include "security/device_auth_cancel_flag.h"
#include "security/device_auth_verifier.h"
#include "security/key_vault_error.h"
#include "ui/settings/settings_ports.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui_kit/widgets/icon_widgets.h"

namespace elvarin::ui {
namespace {

using HiddenReason = CustodyStatusView::HiddenReason;
using RevealFailure = CustodyStatusView::RevealFailure;

// Each wait gets this bound to itself, not the teardown as a whole: two stuck jobs and a stuck
// verification can hold words_shutdown for about 6 seconds before the erasure is joined.
constexpr std::chrono::milliseconds kTeardownWait{2000};

// The length is passed explicitly because a string_view need not end in a null byte.
QString copy_text(std::string_view key) {
  const std::string_view text = core::copy_for(key);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Seconds since the epoch with the fraction kept. The system clock can jump when the machine's
// time is changed, so a difference of two readings may be negative.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A failed job tells only whether the vault was locked.
StatusAnswer failed_now() {
  // Rethrows the exception being handled, so this may only be called from inside a catch block;
  // with none in flight a bare throw ends the process.
  try {
    throw;
  } catch (const security::KeyVaultInteractionRequired&) {
    // A vault that needs user interaction counts as locked, the same as a custody error with code
    // LOCKED. Every other exception gives ActionFailed{false}.
    return ActionFailed{true};
  } catch (const custody::CustodyError& error) {
    return ActionFailed{error.code() == custody::CustodyFailure::LOCKED};
  } catch (...) {
    return ActionFailed{false};
  }
}

// The words are copied into bytes of their own, while the shared enrolment travels along as the
// handle. The confirm port later casts that handle back to confirm this same enrolment.
StatusWords pending_words(const std::shared_ptr<WordsEnrolment>& enrolment) {
  return StatusWords{StatusWords::Kind::PENDING, enrolment->pending().account_id(),
                     security::SecureBytes::copy_of(enrolment->pending().words().text()), enrolment};
}

// Runs on a job thread, so the outer catch turns every exception into an ActionFailed answer
// instead of letting it leave the thread. Only SETUP uses the account and only PREPARE uses the
// acknowledgement; the other steps rely on bind() being called first.
StatusAnswer run_step(CustodySealingActions& services, ProtectionStep step, const std::string& account,
                      bool acknowledged) {
  try {
    switch (step) {
      case ProtectionStep::SETUP: {
        // Three alternatives are probed with get_if and the rest is taken to be WordsResume. If
        // another alternative were added, std::get would throw and the step would answer
        // ActionFailed{false}.
        SetupWordsResult result = services.setup_words(account);
        if (auto* enrolment = std::get_if<std::shared_ptr<WordsEnrolment>>(&result)) return pending_words(*enrolment);
        if (auto* outcome = std::get_if<custody::EnrolmentOutcome>(&result)) return *outcome;
        if (auto* outcome = std::get_if<custody::RevealOutcome>(&result)) return *outcome;
        // Only REVEAL asks the screen to go on with a reveal; any other resume value is reported
        // as a local failure.
        if (std::get<sealing::WordsResume>(result) == sealing::WordsResume::REVEAL) return RevealResume{};
        return custody::RevealOutcome::LOCAL_FAILURE;
      }
      case ProtectionStep::PREPARE:
        services.bind();
        return services.start_sealing(true, true, acknowledged);
      case ProtectionStep::SEAL:
        services.bind();
        return services.seal_account();
      case ProtectionStep::READY:
        services.bind();
        return services.mark_sealed_v2_ready();
      case ProtectionStep::REFRESH:
        services.bind();
        return services.refresh_actions();
    }
  } catch (...) {
    return failed_now();
  }
  // Reached only for a step value no case matched, since each case returns.
  return std::monostate{};
}

// Turns a reveal into words still to be confirmed, words in full, or a plain outcome. Like
// run_step it runs on a job thread and lets no exception out.
StatusAnswer run_reveal(CustodySealingActions& services, const std::string& account) {
  try {
    RevealWordsResult result = services.reveal(account, true);
    if (auto* enrolment = std::get_if<std::shared_ptr<WordsEnrolment>>(&result)) return pending_words(*enrolment);
    if (auto* full = std::get_if<custody::RevealedFull>(&result)) {
      // The words are moved out of the result rather than copied. The null handle marks that there
      // is no enrolment behind them, and the confirm port answers CONFIRMATION_FAILED for such
      // words.
      return StatusWords{StatusWords::Kind::FULL, full->account_id, std::move(full->words), nullptr};
    }
    return std::get<custody::RevealOutcome>(result);
  } catch (...) {
    return failed_now();
  }
}

// No action means a plain status query. The binding was captured before the job started, so the
// whole call works on the account the user saw when asking.
custody::SpareKeyOutcome run_spare_key(custody::SpareKeyService& service, std::optional<custody::SpareKeyAction> action,
                                       const custody::SpareKeyBinding& binding) {
  if (!action) return service.status(binding);
  switch (*action) {
    case custody::SpareKeyAction::ON:
      return service.turn_on(binding);
    case custody::SpareKeyAction::OFF:
      return service.turn_off(binding);
    case custody::SpareKeyAction::REFRESH:
      return service.refresh(binding);
    case custody::SpareKeyAction::RETRY:
      return service.retry(binding);
  }
  // Only an action value outside the four cases gets here.
  return custody::uncheckable_outcome();
}

}  // namespace

// ---- jobs ----

void StatusJobs::run(std::function<void()> job) {
  // The thread deletes itself once finished, so the list holds QPointers, which turn null on their
  // own, and the prune before each insert keeps ended jobs from piling up.
  QThread* thread = QThread::create(std::move(job));
  thread->setParent(parent_);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  (void)idle();
  threads_.emplace_back(thread);
  thread->start();
}

bool StatusJobs::idle() {
  // A thread may have finished but not yet been deleted, or be deleted already and read as null;
  // both count as ended.
  threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                [](const QPointer<QThread>& thread) { return !thread || thread->isFinished(); }),
                 threads_.end());
  return threads_.empty();
}

// Waits for the threads one after another. A thread that outlasts its bound stays listed, because
// idle() drops only ended ones.
void StatusJobs::join(std::chrono::milliseconds bound) {
  for (const QPointer<QThread>& thread : threads_) {
    if (thread) thread->wait(QDeadlineTimer(bound));
  }
  (void)idle();
}

// ---- the part ----

CustodyStatusPage::CustodyStatusPage() = default;

// Covers the case where the window's own shutdown signal never came; after that signal the call
// does nothing. It runs in the body because the jobs still use services_, which is destroyed right
// after.
CustodyStatusPage::~CustodyStatusPage() { words_shutdown(); }

// Neither the window nor the parts are owned. Until this has run, opening the page and starting a
// verification return at once.
void CustodyStatusPage::attach(MainWindow& window, ProtectionParts& parts) {
  window_ = &window;
  parts_ = &parts;
  erasure_.attach(window);
  // Minimizing voids a pending reveal but only covers the words in the view, whereas a lock or an
  // access block has the view hide them with a reason.
  QObject::connect(&window, &MainWindow::minimized, &anchor_, [this] { hide_words(HiddenReason::GENERIC, false); });
  QObject::connect(&window, &MainWindow::access_blocked, &anchor_, [this] { access_blocked(); });
  // The token and the settings verification go before the view is cleared, so no late reveal can
  // fill it again. A first-run verification keeps running here; words_hello_finished discards it
  // if the account or generation has moved.
  QObject::connect(&window, &MainWindow::account_content_cleared, &anchor_, [this] {
    tokens_.drop();
    cancel_settings_verification();
    if (view_) view_->clear_account_content();
  });
  // Only while the page shows; the reading arrives after the settle returns.
  QObject::connect(
      &window, &MainWindow::custody_key_status_settled, &anchor_,
      [this](const QString&) {
        if (view_ && window_ && window_->current_page() == page_index_) view_->refresh_from_reading();
      },
      Qt::QueuedConnection);
  QObject::connect(&window, &MainWindow::words_shutdown, &anchor_, [this] { words_shutdown(); });
  QObject::connect(
      &window, &MainWindow::backup_ack_recorded, &anchor_,
      [this](const QString& account) { erasure_.forget_finished(account.toStdString()); }, Qt::QueuedConnection);
}

void CustodyStatusPage::open_custody_status() {
  if (!window_ || window_->shutdown_in_progress()) return;
  // Later opens reuse the same page and index.
  if (!page_) build_page();
  if (page_index_ >= 0) window_->show_page(page_index_);
}

void CustodyStatusPage::build_page() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("Page"));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(32, 20, 32, 20);
  layout->setSpacing(12);
  auto* header = new QHBoxLayout;
  auto* back = new IconButton("chevron_left", QStringLiteral("Back"), page);
  back->set_variant("subtle");
  back->set_variant("iconOnly");
  QObject::connect(back, &QPushButton::clicked, &anchor_, [this] {
    if (window_) window_->show_page(MainWindow::kPageSettings);
  });
  header->addWidget(back, 0, Qt::AlignVCenter);
  auto* title = new QLabel(copy_text("custody.screen.title"), page);
  title->setObjectName(QStringLiteral("InlineTitle"));
  header->addWidget(title, 1);
  layout->addLayout(header);

  // Must come before ports(), which captures the raw services pointer. The job parent is likewise
  // set before the view exists, so the first job the view starts already has it.
  services_ = window_->make_protection_services();
  jobs_.set_parent(page);
  auto* view = new CustodyStatusView(ports(), page);
  layout->addWidget(view, 1);
  QObject::connect(view, &CustodyStatusView::refresh_requested, &anchor_, [this] {
    if (window_) window_->key_status_refresh().start_key_status_refresh();
  });
  // The exposure is read when the signal arrives, not when the page is built, so the request
  // carries the value of that moment.
  QObject::connect(view, &CustodyStatusView::reveal_requested, &anchor_,
                   [this] { start_words_hello(exposure_, RevealTarget::SETTINGS); });
  page_ = page;
  view_ = view;
  // The stack takes ownership of the page; page_ and view_ only watch it.
  page_index_ = window_->stack()->addWidget(page);
}

// Gathers everything the view may ask for. Blocking calls go through jobs_ and invoke their
// completion on the job's thread, while the others answer on the caller's thread. The jobs hold
// raw pointers to the services and the window's objects, which is why words_shutdown joins them
// before those go away.
CustodyStatusPorts CustodyStatusPage::ports() {
  CustodyStatusPorts ports;
  MainWindow* window = window_;
  CustodySealingActions* services = services_.get();
  ports.refresh = [this, window](double confirmed_at, PresentationCompletion done) {
    // The model's address is taken here, on the calling thread, so the job itself never touches
    // the window.
    const custody::CustodyPresentationModel* model = &window->custody_model();
    jobs_.run([model, confirmed_at, done] {
      try {
        done(model->refresh(confirmed_at));
      } catch (...) {
        // A failed refresh still completes, with no presentation, so the view is not left waiting.
        done(std::nullopt);
      }
    });
  };
  // An empty string stands for no account.
  ports.account_id = [services] { return services->account().value_or(std::string()); };
  ports.account_label = [window] {
    const core::AppConfig& config = window->config();
    // An auth_email that is present but empty is skipped: with auth_email "" the label falls back
    // to cache_owner_email, and to an empty string if that is missing too.
    if (config.auth_email && !config.auth_email->empty()) return *config.auth_email;
    return config.cache_owner_email.value_or(std::string());
  };
  ports.clock = wall_seconds;
  // The account and the completion are copied into the job because the references end when this
  // call returns.
  ports.step = [this, services](ProtectionStep step, const std::string& account, bool acknowledged,
                                StatusCompletion done) {
    jobs_.run(
        [services, step, account, acknowledged, done] { done(run_step(*services, step, account, acknowledged)); });
  };
  ports.reveal = [this, services](const std::string& account, StatusCompletion done) {
    jobs_.run([services, account, done] { done(run_reveal(*services, account)); });
  };
  // The handle's cast is unchecked, so it must be the enrolment that pending_words put there. Its
  // const is taken off because confirming stores the typed words in it.
  ports.confirm = [this, services](const StatusWords& words, StatusCompletion done) {
    // The enrolment is the screen's own handle back; the typed copy is ours.
    auto enrolment =
        std::const_pointer_cast<WordsEnrolment>(std::static_pointer_cast<const WordsEnrolment>(words.handle));
    // StatusJobs::run takes a std::function, which needs a copyable callable; the shared pointer
    // gives that without duplicating the typed words with each copy.
    auto typed = std::make_shared<security::SecureBytes>(security::SecureBytes::copy_of(words.words.text()));
    jobs_.run([services, enrolment, typed, done] {
      if (!enrolment) return done(custody::EnrolmentOutcome::CONFIRMATION_FAILED);
      try {
        // The typed words must be in place before confirm() runs, since the enrolment is all it is
        // given.
        enrolment->set_typed_words(typed->text());
        done(services->confirm(*enrolment));
      } catch (...) {
        done(failed_now());
      }
      // Reached after success and failure alike, so the enrolment does not keep the typed words
      // after the attempt.
      enrolment->set_typed_words(std::nullopt);
    });
  };
  ports.spare_key = [this, window](std::optional<custody::SpareKeyAction> action, const std::string& account,
                                   StatusCompletion done) {
    custody::SpareKeyService* service = &window->spare_key_service();
    // Captured before the job starts, so an account change while the job waits cannot redirect the
    // action.
    const std::optional<custody::SpareKeyBinding> binding = service->capture(account);
    // Without a binding no thread is started and the completion runs right here, inside the
    // caller's own call.
    if (!binding) return done(custody::uncheckable_outcome());
    jobs_.run([service, action, binding = *binding, done] { done(run_spare_key(*service, action, binding)); });
  };
  // Unlike the job-based ports this returns the user's answer directly. Every action other than ON
  // gets the revoke wording.
  ports.confirm_spare_key = [this, window](custody::SpareKeyAction action) {
    const bool on = action == custody::SpareKeyAction::ON;
    return window->settings_prompts().confirm(view_, copy_text(on ? "od3.doorman.title" : "od3.revoke.confirm.title"),
                                              copy_text(on ? "od3.doorman.body" : "od3.revoke.confirm.body"),
                                              copy_text(on ? "od3.doorman.accept" : "od3.revoke.confirm.accept"),
                                              copy_text(on ? "od3.doorman.decline" : "od3.revoke.confirm.cancel"));
  };
  ports.open_restore = [this] {
    if (parts_) parts_->restore.open_custody_restore();
  };
  ports.add_device = [this] {
    if (parts_) parts_->pairing.open_add_device();
  };
  return ports;
}

// ---- navigation ----

void CustodyStatusPage::arrived_at_page() {
  // Repeated arrivals are cheap: a refresh already running for the same account is joined, not
  // doubled.
  if (window_ && !window_->shutdown_in_progress()) window_->key_status_refresh().start_key_status_refresh();
}

// Leaving voids a reveal for this page: its words hide, a verification in
// flight for it is forgotten, and its token is dropped.
void CustodyStatusPage::left_page() {
  // The exposure stays as it is here. Dropping the request and the token does the voiding, and
  // only for the settings target, so a first-run verification carries on.
  if (view_) view_->hide_words(HiddenReason::GENERIC);
  cancel_settings_verification();
  tokens_.drop(RevealTarget::SETTINGS);
}

void CustodyStatusPage::cancel_settings_verification() {
  // Forgetting the request makes words_hello_finished ignore the coming result. The thread stays
  // in hello_thread_ until its prompt has ended, and until then a new verification is refused.
  if (!request_ || request_->target != RevealTarget::SETTINGS) return;
  if (hello_cancel_) hello_cancel_->set();
  request_.reset();
}

// ---- words off screen ----

void CustodyStatusPage::hide_words(HiddenReason reason, bool clear) {
  // Raising the exposure voids every reveal asked for earlier. For example, a verification started
  // at exposure 4 that ends after a minimize finds 5 and paints the words as hidden, for the
  // reason stored here.
  ++exposure_;
  hidden_reason_ = reason;
  tokens_.drop();
  // The gate is covered even when the status page was never built, as first-run words are shown
  // there.
  if (parts_) parts_->gate.cover_words();
  if (!view_) return;
  // The pending reveal is void in both branches; the flag only picks how the view treats the words
  // it holds.
  if (clear) {
    view_->hide_words(reason);
  } else {
    view_->cover_words();
  }
}

void CustodyStatusPage::session_locked() {
  if (words_shutdown_) return;
  hide_words(HiddenReason::LOCKED_SESSION, true);
}

void CustodyStatusPage::access_blocked() {
  if (!window_ || words_shutdown_) return;
  HiddenReason reason = HiddenReason::GENERIC;
  // Only an app lock and an expired offline window have a reason of their own; any other condition
  // keeps GENERIC.
  switch (window_->access_gate().condition()) {
    case AccessCondition::kAppLock:
      reason = HiddenReason::LOCKED_APP;
      break;
    case AccessCondition::kOfflineWindow:
      reason = HiddenReason::OFFLINE;
      break;
    default:
      break;
  }
  hide_words(reason, true);
}

// Deactivation covers without voiding a reveal in flight.
void CustodyStatusPage::application_state_changed(Qt::ApplicationState state) {
  if (!view_ || !window_) return;
  if (state != Qt::ApplicationActive) {
    view_->set_words_covered(true);
  } else if (!window_->isMinimized()) {
    // The application can become active while its window is still minimized, and then the words
    // stay covered.
    view_->set_words_covered(false);
  }
}

// GENERIC until something has hidden words for the first time.
HiddenReason CustodyStatusPage::last_reason() const { return hidden_reason_.value_or(HiddenReason::GENERIC); }

void CustodyStatusPage::words_shutdown() {
  if (words_shutdown_) return;
  // Set before anything else, so a lock, an access block or a new verification arriving during the
  // teardown returns early. The prompt is told to cancel before the waits below, which gives its
  // thread a chance to end within its bound.
  words_shutdown_ = true;
  if (hello_cancel_) hello_cancel_->set();
  ++exposure_;
  tokens_.drop();
  request_.reset();
  if (view_) view_->shutdown(true);
  // The jobs and the erasure read the window's services: they end first.
  jobs_.join(kTeardownWait);
  // If the thread's finished handler still runs later, it finds no request and drops the result.
  if (hello_thread_) hello_thread_->wait(QDeadlineTimer(kTeardownWait));
  erasure_.join();
}

// ---- owner verification ----

// The first-run page's words: the protection gate paints and consumes.
void CustodyStatusPage::resume_words_verification() { start_words_hello(exposure_, RevealTarget::FIRST_RUN); }

// Refuses in three ways: silently when there is no surface to paint on, with a retry message when
// the state does not allow a prompt, and as hidden when the words left the screen since the
// request. Otherwise it starts one prompt thread.
void CustodyStatusPage::start_words_hello(std::uint64_t exposure, RevealTarget target) {
  if (!window_ || !parts_ || window_->shutdown_in_progress() || words_shutdown_) return;
  const bool settings = target == RevealTarget::SETTINGS;
  if (settings ? view_ == nullptr : !parts_->gate.words_reveal_ready()) return;
  const std::optional<std::string>& account = window_->config().cache_owner_id;
  const bool screen_ready = !settings || (!view_->closed() && !view_->busy());
  // hello_thread_ keeps this to one prompt at a time, and the access gate's own verification
  // blocks it as well.
  if (!screen_ready || hello_thread_ || window_->access_gate().verification_running() ||
      window_->hard_access_blocked() || !window_->authenticated() || !account || account->empty()) {
    paint_reveal_failed(target, RevealFailure::AUTH_RETRY);
    return;
  }
  if (exposure != exposure_) {
    paint_hidden(target);
    return;
  }
  // A token left from an earlier verification must not be usable while a new one is being asked
  // for.
  tokens_.drop();
  // A snapshot of what the user is verifying for. words_hello_finished compares it with the live
  // state, so an account switch or a hide during the prompt voids the result.
  const RevealRequest request{*account, window_->protection_generation(), exposure, target};
  request_ = request;

  auto cancel = std::make_shared<security::CancelFlag>();
  // Written on the prompt thread and read after it has finished. It stays empty when there is no
  // verifier, which words_hello_finished passes on as a missing status.
  auto result = std::make_shared<std::optional<security::DeviceAuthResult>>();
  std::shared_ptr<security::OwnerVerifier> verifier = window_->owner_verifier();
  // Read here because widgets may be touched only on the GUI thread.
  const auto handle = static_cast<std::int64_t>(window_->winId());
  QThread* thread = QThread::create([verifier, handle, cancel, result] {
    if (!verifier) return;
    *result =
        security::verify_user_result(handle, *verifier, cancel.get(), security::DeviceAuthPurpose::RECOVERY_WORDS);
  });
  thread->setParent(window_);
  // The result is read only once the prompt has fully drained.
  QObject::connect(thread, &QThread::finished, &anchor_, [this, thread, request, result] {
    if (hello_thread_ == thread) {
      hello_thread_ = nullptr;
      hello_cancel_.reset();
    }
    words_hello_finished(*result, request);
  });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  hello_thread_ = thread;
  hello_cancel_ = cancel;
  thread->start();
}

void CustodyStatusPage::words_hello_finished(const std::optional<security::DeviceAuthResult>& result,
                                             const RevealRequest& request) {
  // A cancelled or replaced request no longer matches, and its result is dropped without painting
  // anything.
  if (!request_ || *request_ != request) return;
  request_.reset();
  if (!window_) return;
  // If the account or generation changed during the prompt, nothing is painted at all, as the
  // result belongs to the earlier owner.
  const bool owner_moved =
      window_->config().cache_owner_id != request.account || window_->protection_generation() != request.generation;
  const bool settings = request.target == RevealTarget::SETTINGS;
  const bool screen = settings ? view_ != nullptr : parts_ != nullptr && parts_->gate.words_reveal_ready();
  if (!window_->shutdown_in_progress() && !words_shutdown_ && !owner_moved && screen) {
    // Checked before the access block, so words that were hidden meanwhile show as hidden rather
    // than as a failed verification.
    if (request.exposure != exposure_) {
      paint_hidden(request.target);
    } else if (window_->hard_access_blocked()) {
      paint_reveal_failed(request.target, RevealFailure::AUTH_RETRY);
    } else {
      const std::optional<security::DeviceAuthStatus> status =
          result ? std::optional<security::DeviceAuthStatus>(result->status()) : std::nullopt;
      const security::RevealAuthDecision decision =
          security::reveal_auth_decision(status, window_->policy().app_lock_forced());
      switch (decision) {
        case security::RevealAuthDecision::PROCEED:
        case security::RevealAuthDecision::PROCEED_WITH_ADVISORY: {
          const bool advisory = decision == security::RevealAuthDecision::PROCEED_WITH_ADVISORY;
          // The token repeats the request's account, generation and exposure, so they can be
          // checked again when it is consumed. The settings page consumes it at once; the
          // first-run gate presents it later through accept_first_run_token.
          std::shared_ptr<const RevealToken> token = tokens_.issue(
              RevealToken{request.account, request.generation, request.exposure, true, request.target, advisory});
          if (settings) {
            (void)dispatch_settings_reveal(token);
          } else {
            parts_->gate.reveal_authorized(std::move(token));
          }
          break;
        }
        case security::RevealAuthDecision::RETRY:
          paint_reveal_failed(request.target, RevealFailure::AUTH_RETRY);
          break;
        case security::RevealAuthDecision::MANAGED_GATE:
          paint_reveal_failed(request.target, RevealFailure::MANAGED_GATE);
          break;
      }
    }
  }
  // Runs whether the reveal went ahead, failed or was voided by an owner change: a locked device
  // still needs its own verification, and this prompt is now out of the way.
  if (window_->device_locked() && !window_->shutdown_in_progress()) window_->access_gate().start_owner_verification();
}

RevealContext CustodyStatusPage::reveal_context() const {
  RevealContext context;
  if (window_) {
    const std::optional<std::string>& account = window_->config().cache_owner_id;
    // The configuration keeps the account of record without a session, so it counts only while the
    // window is authenticated.
    if (window_->authenticated()) context.account = account;
    context.generation = window_->protection_generation();
    context.shutdown = window_->shutdown_in_progress() || words_shutdown_;
    context.hard_block = window_->hard_access_blocked();
  }
  context.exposure = exposure_;
  return context;
}

void CustodyStatusPage::paint_reveal_failed(RevealTarget target, RevealFailure kind) {
  if (target == RevealTarget::SETTINGS) {
    if (view_) view_->paint_reveal_failed(kind);
  } else if (parts_) {
    // The gate learns only whether the failure was MANAGED_GATE; anything else counts as a retry.
    parts_->gate.paint_words_reveal_failed(kind == RevealFailure::MANAGED_GATE);
  }
}

void CustodyStatusPage::paint_hidden(RevealTarget target) {
  if (target == RevealTarget::SETTINGS) {
    // Only the settings view is told why the words are hidden.
    if (view_) view_->paint_hidden(last_reason());
  } else if (parts_) {
    parts_->gate.paint_words_hidden();
  }
}

// The context is built afresh on each call, so anything that changed since the token was issued
// counts against it. The caller supplies the account its page shows.
bool CustodyStatusPage::accept_first_run_token(const std::shared_ptr<const RevealToken>& token,
                                               const std::string& page_account) {
  RevealContext context = reveal_context();
  context.screen_account = page_account;
  context.screen_open = parts_ != nullptr && parts_->gate.words_reveal_ready();
  return tokens_.consume(token, RevealTarget::FIRST_RUN, context);
}

bool CustodyStatusPage::dispatch_settings_reveal(const std::shared_ptr<const RevealToken>& token) {
  RevealContext context = reveal_context();
  if (view_) {
    context.screen_account = services_ ? services_->account().value_or(std::string()) : std::string();
    context.screen_open = !view_->closed();
    context.screen_busy = view_->busy();
  }
  // Consumed before the view is checked, so the token is spent even when the view is gone.
  const bool accepted = tokens_.consume(token, RevealTarget::SETTINGS, context);
  if (!view_) return false;
  if (!accepted) {
    view_->paint_reveal_failed(RevealFailure::AUTH_RETRY);
    return false;
  }
  view_->run_authorized_reveal(token->advisory);
  return true;
}

// ---- backup acknowledgement erasure ----

std::optional<bool> CustodyStatusPage::clear_backup_ack(const std::string& account_id, bool for_sign_out) {
  // Has three answers: true, false and none yet. Only false skips the adoption below, so an
  // erasure still running is adopted as well.
  const std::optional<bool> answer = erasure_.clear(account_id);
  // The scrub before it may have started the erasure, and it may have ended
  // already with its report still queued: the sign-out adopts that too, or
  // the report would find no clean-up to finish and leave it pending.
  if (for_sign_out && answer != std::optional<bool>(false)) erasure_.adopt_for_sign_out(account_id);
  return answer;
}

std::unique_ptr<CustodyStatusPart> make_custody_status_part() { return std::make_unique<CustodyStatusPage>(); }

}  // namespace elvarin::ui

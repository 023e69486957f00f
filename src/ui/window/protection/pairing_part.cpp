// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/pairing_part.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <any>
#include <chrono>
#include <exception>
#include <future>
#include <utility>

#include "api/client/elvarin_client.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/error.h"
#include "crypto/pairing/encoding.h"
#include "crypto/pairing/fingerprint.h"
#include "custody/custody_operation_guard.h"
#include "custody/custody_store.h"
#include "pairing/approver/approver_gate.h"
#include "pairing/approver/approver_secrets.h"
#include "pairing/approver/approver_session.h"
#include "pairing/controller/markers.h"
#include "pairing/discovery/pending_pairing_coordinator.h"
#include "pairing/production/production_pairing.h"
#include "pairing/relay/relay_errors.h"
#include "pairing/relay/relay_timing.h"
#include "pairing/store/pairing_guard_source.h"
#include "security/device_auth_cancel_flag.h"
#include "security/secure_random.h"
#include "ui/pairing/discovery_qt_ports.h"
#include "ui/pairing/pairing_approver_view.h"
#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_ceremony.h"
#include "ui/pairing/pairing_page_sources.h"
#include "ui/pairing/pairing_view.h"
#include "ui/pairing/pending_pairing_banner.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/access_gate.h"
#include "ui/window/protection/approve_device_entry.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/pairing_transports.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = elvarin::pairing;
namespace cp = elvarin::crypto::pairing;

// One composition: what it is bound to and what it built.
struct PairingComposition {
  std::string account;
  std::shared_ptr<api::ElvarinClient> client;
  std::shared_ptr<np::ProductionPairing> backend;
  // The host boundary as it stood when this composition was built. composition_holds, install and
  // show_new_device compare it with a fresh reading, so a changed account, client, credential or
  // generation makes them refuse.
  np::HostBoundary captured;
  ProtectionOwner owner;
  // The window is the controller's QObject parent and may delete it first, so this is a guarded
  // pointer that has to be tested before use.
  QPointer<PairingController> controller;
  std::shared_ptr<np::ApproverGate> gate;
  // Shared by the approver's request and cancellation transports, including those open_approver
  // builds later; setting local_only here on a revoke reaches them together.
  std::shared_ptr<ApproverTransportFences> fences;
  std::shared_ptr<custody::CustodyStore> custody;
  // Set once the configuration with the pending baseline has been saved. From then on install
  // answers true without doing its work again.
  bool install_accepted = false;
  bool cleanup_reacted = false;
  // Cleared by invalidated(); after that a session lock no longer goes to this composition's gate.
  bool session_lock_connected = true;
};

// The pending-pairing banner of one composition. The binding goes before
// the coordinator it asks.
struct PendingPairingPresence {
  QPointer<PendingPairingBanner> banner;
  std::unique_ptr<np::PendingPairingCoordinator> coordinator;
  QPointer<PendingPairingBinding> binding;
  // The banner's buttons and the coordinator's callbacks hold a raw pointer to this struct and
  // test binding before using it. With the binding deleted first, a callback arriving during the
  // rest of the teardown finds a null pointer and does nothing. The guarded pointers also cover a
  // banner or binding its parent widget has already deleted.
  ~PendingPairingPresence() {
    delete binding.data();
    coordinator.reset();
    delete banner.data();
  }
};

namespace {

// Discovery's client: the composition's fenced transport, whose every
// request runs on a fresh clone pinned to the bound boundary.
class BackendDiscoveryClient final : public np::DiscoveryClientPort {
 public:
  explicit BackendDiscoveryClient(std::shared_ptr<np::ProductionPairing> backend) : backend_(std::move(backend)) {}
  np::CredentialFence credential_boundary() override {
    // The backend's address serves as the client's identity, so a new composition gives a
    // different fence even when the credential number is the same. A backend that is no longer
    // current answers the pair 0 and -1 instead.
    if (!backend_->current()) return {0, -1};
    return {reinterpret_cast<std::uintptr_t>(backend_.get()), backend_->credential_boundary()};
  }
  std::unique_ptr<np::AuthenticatedTransport> clone_for_thread() override {
    struct Forward final : np::AuthenticatedTransport {
      explicit Forward(std::shared_ptr<np::ProductionPairing> b) : backend(std::move(b)) {}
      api::Response request(std::string_view method, std::string_view path,
                            const api::RequestOptions& options) override {
        return backend->request(method, path, options);
      }
      void refresh(bool pairing_refresh) override { backend->refresh(pairing_refresh); }
      std::int64_t credential_boundary() override { return backend->credential_boundary(); }
      // Shared ownership keeps the backend alive for a request still running on another thread
      // after the composition has been dropped.
      std::shared_ptr<np::ProductionPairing> backend;
    };
    return std::make_unique<Forward>(backend_);
  }

 private:
  std::shared_ptr<np::ProductionPairing> backend_;
};

// A job already running on the controller's worker still reads the
// controller: it goes once that thread has ended (the shutdown stops it
// after the job), at once when the worker never started.
void delete_after_worker(PairingController& controller) {
  // A controller without a worker, or whose worker has no thread, takes the immediate path below.
  QThread* thread = controller.worker() != nullptr ? controller.worker()->thread_handle() : nullptr;
  if (thread == nullptr || thread->isFinished()) {
    controller.deleteLater();
    return;
  }
  // The thread may end between the test above and this connection, and its finished signal would
  // then be missed. Testing again after connecting closes that gap; if both routes fire, a
  // repeated deleteLater is harmless in Qt.
  QObject::connect(thread, &QThread::finished, &controller, &QObject::deleteLater);
  if (thread->isFinished()) controller.deleteLater();
}

// A job still on a controller's worker (the banner's readiness read)
// reads the controller and this part: the worker is stopped and its thread
// waited for, within a bound, before either goes. False when a job outlived
// the bound: the controller then leaves the window's children and goes
// once its thread ended.
bool stop_worker_now(PairingController& controller) {
  // A job may itself be waiting up to one second in ask_gui for the thread that is blocked here.
  // Three seconds leave room for such a question to run into its fallback and for the job to end.
  constexpr unsigned long kWorkerBoundMs = 3000;
  MutationQueue* worker = controller.worker();
  QThread* thread = worker != nullptr ? worker->thread_handle() : nullptr;
  // Shutdown has to come before the wait, because the thread ends only after its queue has been
  // told to stop.
  if (worker != nullptr) worker->shutdown();
  if (thread == nullptr || thread->isFinished() || thread->wait(kWorkerBoundMs)) return true;
  // Taken out of the window's children, the controller is not deleted by the window's destructor
  // while its thread still reads it; delete_after_worker takes over its lifetime.
  controller.setParent(nullptr);
  delete_after_worker(controller);
  return false;
}

// Answers false when no application object exists, so a caller then takes the path meant for other
// threads.
bool on_gui_thread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

// Runs `read` on the GUI thread and waits at most a second for it; from
// the GUI thread it runs at once. No answer (or a raise) is `fallback`.
bool ask_gui(QObject* context, const std::function<bool()>& read, bool fallback) {
  if (on_gui_thread()) {
    try {
      return read();
    } catch (...) {
      return fallback;
    }
  }
  // Without a context object there is nowhere to queue the question, so the fallback is given
  // without waiting.
  if (context == nullptr) return fallback;
  // The promise is shared with the queued call, so a call that runs after the wait has timed out
  // still writes into live storage, and its answer is simply ignored.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> future = answer->get_future();
  // Qt discards the queued call if the context is destroyed first. This frame still holds the
  // promise, so the future does not raise for a broken promise; the wait runs its full second and
  // the fallback is returned.
  QMetaObject::invokeMethod(
      context,
      [answer, read, fallback] {
        // An exception must not escape into the Qt event loop, so a raising read is turned into
        // the fallback here, on the GUI thread.
        try {
          answer->set_value(read());
        } catch (...) {
          answer->set_value(fallback);
        }
      },
      Qt::QueuedConnection);
  if (future.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return fallback;
  return future.get();
}

void log_event(std::string_view event) noexcept { core::diagnostics::log_event(event, {}); }

// Gives empty text for a body that is not an object, a missing member and a member that is not a
// string alike. Callers therefore treat an empty value and an absent one as the same case.
std::string text_member(const core::json::Value& body, const char* name) {
  if (!body.is_object() || !body.contains(name) || !body.at(name).is_string()) return {};
  return body.at(name).get<std::string>();
}

}  // namespace

// Can be called from any thread. The lock is held for the whole reading, so the teardown, which
// clears the pointer under the same lock, waits for a reading in progress and later ones see no
// window. With no window the answer is an otherwise default boundary marked as shutting down.
np::HostBoundary read_host_boundary(const PairingWindowRef& ref) {
  std::lock_guard lock(ref.mutex);
  np::HostBoundary boundary;
  if (ref.window == nullptr) {
    boundary.shutting_down = true;
    return boundary;
  }
  const MainWindow& window = *ref.window;
  boundary.cache_owner = window.account_of_record();
  const std::shared_ptr<api::ElvarinClient> client = window.session_client();
  // The address is only an identity to compare; it is not turned back into a pointer here. A
  // session without a client gives 0.
  boundary.client = reinterpret_cast<std::uintptr_t>(client.get());
  // Read without the session lock: the fences compare it from the GUI thread
  // while a sign-out's worker may hold that lock across a keyring call.
  boundary.credential_boundary = client ? client->published_credential_boundary() : 0;
  boundary.protection_generation = static_cast<std::int64_t>(window.protection_generation());
  boundary.shutting_down = window.shutdown_in_progress();
  return boundary;
}

WindowPairingPart::WindowPairingPart() = default;

// Teardown runs from the outside in. Other threads lose the window first, then the banner goes,
// then the current and the retired controllers are stopped and deleted, and the context object
// goes last. A controller whose job outlived the bound in stop_worker_now is not deleted here,
// since its deletion is already tied to the end of its thread.
WindowPairingPart::~WindowPairingPart() {
  {
    std::lock_guard lock(ref_->mutex);
    ref_->window = nullptr;
  }
  pending_.reset();
  // The controllers are the window's children and would outlive this part:
  // they go now, with nothing left to call back into it.
  if (composition_ && composition_->controller) {
    composition_->controller->shutdown();
    if (stop_worker_now(*composition_->controller)) delete composition_->controller.data();
  }
  for (const QPointer<PairingController>& retired : retired_) {
    if (retired && stop_worker_now(*retired)) delete retired.data();
  }
  // Deleting the context disconnects the lambdas connected through it and drops calls still queued
  // on it, many of which capture this part.
  delete context_.data();
}

// Has to run before anything can be composed: until then window_ is null and compose_controller
// gives nothing. The context object is the receiver for this part's connections, timers and
// cross-thread questions, so its lifetime bounds them all.
void WindowPairingPart::attach(MainWindow& window, ProtectionParts& parts) {
  window_ = &window;
  parts_ = &parts;
  {
    std::lock_guard lock(ref_->mutex);
    ref_->window = &window;
  }
  context_ = new QObject(&window);
  context_->setObjectName(QStringLiteral("PairingHost"));
  QObject::connect(&window, &MainWindow::words_shutdown, context_, [this] { window_going(); });
}

// The accepted quit began, or the window is being destroyed: a receipt
// still owed is kept for the next launch, then no thread reads the window
// again and no page or presence check outlives it.
void WindowPairingPart::window_going() {
  // Set first, so that nothing the steps below set off can build a new composition:
  // compose_controller and the banner's deferred compose both test it.
  going_ = true;
  if (composition_ && composition_->controller) composition_->controller->suspend_receipt_for_quit();
  {
    std::lock_guard lock(ref_->mutex);
    ref_->window = nullptr;
  }
  pending_.reset();
  if (new_device_view_ && !new_device_view_->closed()) new_device_view_->shutdown();
  if (approver_view_ && !approver_view_->closed()) approver_view_->shutdown();
  // The gate may have an authorization under way or granted for this account; it is withdrawn
  // along with the pages that would have used it.
  if (composition_) composition_->gate->invalidate(composition_->account);
}

PairingController* WindowPairingPart::controller() const {
  return composition_ ? composition_->controller.data() : nullptr;
}

// Without a window the answer is true, which keeps pairing work blocked. The configuration is read
// directly only on the GUI thread; other threads get the value the window publishes for them.
bool WindowPairingPart::cleanup_pending() const {
  if (window_ == nullptr) return true;
  if (on_gui_thread()) return window_->config().cache_cleanup_pending;
  return window_->published_cleanup_pending();
}

// A missing window counts as locked.
bool WindowPairingPart::device_locked() const { return window_ == nullptr || window_->device_locked(); }

// Stricter than asking whether the backend is current: the whole boundary must equal the captured
// one. If the captured generation was 4 and the window is now at 5, the composition no longer
// holds even though account and credentials are unchanged. Deferred callbacks ask this before
// acting.
bool WindowPairingPart::composition_holds(const PairingComposition& composition) const {
  return composition.backend->current() && read_host_boundary(*ref_) == composition.captured;
}

bool WindowPairingPart::pages_open() const {
  return (new_device_view_ && !new_device_view_->closed()) || (approver_view_ && !approver_view_->closed());
}

// Safe to ask from a worker: the account and backend are tested on the calling thread and the
// window's lock state is fetched through ask_gui. A mismatch, a timeout or an exception all give
// false, so an unanswered question never counts as a fresh session.
bool WindowPairingPart::session_fresh(const PairingComposition& composition, const std::string& account) const {
  try {
    if (account != composition.account || !composition.backend->current()) return false;
    return ask_gui(
        context_, [this] { return window_ != nullptr && !window_->device_locked() && !window_->hard_access_blocked(); },
        false);
  } catch (...) {
    log_event("pairing.session_fresh_failed");
    return false;
  }
}

// The session is tested first, so a locked or blocked window causes no read of the custody store.
// The account's recovery record must then exist, be in the full state and carry neither a
// tombstone nor an ambiguity marker; a failed read counts as not unlocked.
bool WindowPairingPart::custody_unlocked(const PairingComposition& composition, const std::string& account) const {
  if (!session_fresh(composition, account)) return false;
  try {
    const std::optional<custody::CustodyRecord> record =
        composition.custody->read_record(account, custody::CustodyPurpose::RECOVERY);
    return record && record->metadata().state == custody::CustodyState::FULL && !record->tombstone() &&
           !record->ambiguity_marker();
  } catch (...) {
    return false;
  }
}

// ---- Composition -----------------------------------------------------

bool WindowPairingPart::compose() { return compose_controller() != nullptr; }

// Returns the controller to work with, reusing the current one where it can. A composition whose
// controller has gone or been invalidated, or whose backend is stale, is retired before a new one
// is built. Null means that the window's state forbids pairing now or that building failed;
// composition_ is then empty if an old one had to be retired.
PairingController* WindowPairingPart::compose_controller() {
  if (window_ == nullptr || going_) return nullptr;
  const std::optional<std::string>& account = window_->config().cache_owner_id;
  // An account, a session client, a window not shutting down and no clean-up pending are all
  // required. These tests come before the reuse below, so an existing controller is not handed out
  // while one of them fails.
  if (!account || account->empty() || !window_->session_client() || window_->shutdown_in_progress() ||
      window_->config().cache_cleanup_pending)
    return nullptr;
  if (composition_ && composition_->controller && composition_->backend->current() &&
      !composition_->controller->invalidated())
    return composition_->controller;
  if (composition_) {
    // Must happen before the build, because bind_banner replaces the banner and the retirement
    // compares the old composition with the window's present state.
    retire_or_shut_down(composition_);
    composition_.reset();
  }
  std::shared_ptr<PairingComposition> built;
  try {
    built = build(*account);
  } catch (const std::exception&) {
    log_event("pairing.compose_failed");
    return nullptr;
  }
  // build gives null when the controller refuses the approver gate; no composition is kept in that
  // case.
  if (!built) return nullptr;
  composition_ = built;
  return built->controller;
}

// Ends a composition without waiting for its worker, so the GUI thread is not held up. The banner
// and pages go first because they use the controller; the backend is invalidated next, so jobs
// still running find it stale; the controller is deleted only once its thread has ended.
void WindowPairingPart::shut_down(const std::shared_ptr<PairingComposition>& composition) {
  PairingController* controller = composition->controller;
  pending_.reset();
  if (new_device_view_ && controller && !new_device_view_->closed()) new_device_view_->shutdown();
  if (approver_view_ && !approver_view_->closed()) approver_view_->shutdown();
  composition->backend->invalidate();
  if (!controller) return;
  controller->shutdown();
  delete_after_worker(*controller);
}

// Chooses how an old composition ends. A different account, or none, revokes the old one and shuts
// it down. Unchanged credentials let the controller drain and finish what it retains. Other cases,
// and a controller that declines to retire, get a plain shutdown.
void WindowPairingPart::retire_or_shut_down(const std::shared_ptr<PairingComposition>& old) {
  PairingController* controller = old->controller;
  const std::optional<std::string>& account = window_->config().cache_owner_id;
  if (!controller) return;
  // A signed-out window compares as empty text, which differs from the bound account, so this
  // branch also covers having no account. Only a real successor is announced through
  // on_account_switch.
  if (old->backend->account() != account.value_or("")) {
    old->backend->revoke();
    if (account) controller->on_account_switch(old->backend->account(), *account);
    shut_down(old);
    return;
  }
  const np::HostBoundary now = read_host_boundary(*ref_);
  // The protection generation is left out of this test. With client and credential boundary
  // unchanged and the generation moved from 2 to 3, the composition is stale for composition_holds
  // but can still be retired gently.
  const bool same_credentials = old->client == window_->session_client() && now.client == old->captured.client &&
                                now.credential_boundary == old->captured.credential_boundary && !now.shutting_down &&
                                !window_->config().cache_cleanup_pending;
  if (same_credentials) {
    const np::HostBoundary taken = now;
    QPointer<QObject> context = context_;
    QPointer<PairingController> retired(controller);
    // Runs when the retired controller has finished, possibly much later. The boundary is
    // therefore read again, and the reconcile starts only if client, credentials and account are
    // the ones seen at retirement.
    auto drained = [this, context, taken, retired] {
      // Drained: the retired controller has nothing left to run.
      if (retired) retired->deleteLater();
      // The retained receipt resumes under the next composition.
      if (!context || window_ == nullptr) return;
      const np::HostBoundary again = read_host_boundary(*ref_);
      if (again.client == taken.client && again.credential_boundary == taken.credential_boundary &&
          again.cache_owner == taken.cache_owner && !again.shutting_down)
        parts_->restore.start_reconcile();
    };
    // On success the backend is not invalidated, unlike in shut_down, so the controller can still
    // use it while it drains.
    if (controller->retire_composition(drained)) {
      if (new_device_view_ && !new_device_view_->closed()) {
        // Read before the page is shut down, so the user is moved to the status page only if they
        // were looking at this one.
        const bool on_screen = window_->stack()->currentWidget() == new_device_view_;
        new_device_view_->shutdown();
        if (on_screen) show_status_page();
      }
      // Remembered so that detach and the destructor can stop its worker too; the guarded pointer
      // turns null once the controller has drained and been deleted.
      retired_.emplace_back(controller);
      return;
    }
  }
  shut_down(old);
}

// Wires one composition together: the backend with its stores, the approver's relay, gate and
// ceremony ports, the controller, and finally the banner. Callbacks stored in objects the
// composition owns, such as the gate, hold it weakly, since a strong reference would form a cycle.
// Callbacks that may run on a worker read the window through ref_ or ask_gui.
std::shared_ptr<PairingComposition> WindowPairingPart::build(const std::string& account) {
  auto composition = std::make_shared<PairingComposition>();
  composition->account = account;
  composition->client = window_->session_client();

  np::ProductionPairingBinding binding;
  binding.account = account;
  binding.client = composition->client;
  // Holds the shared window reference rather than the window, so the backend can still ask after
  // the window has gone and is told that it is shutting down.
  binding.boundary = [ref = ref_] { return read_host_boundary(*ref); };
  binding.revision_provider = [provider = window_->key_status_refresh().recovery_revision_provider()]()
      -> std::optional<np::new_device::PairedRevision> {
    // An unreadable key status raises: the install waits and retries.
    const custody::PairedRevision revision = provider();
    np::new_device::PairedRevision paired =
        np::new_device::PairedRevision::make(revision.rrev(), revision.blob_digest());
    // The registered key is optional: without one the revision carries only its number and blob
    // digest.
    if (const auto& key = revision.registered_key()) paired = paired.with_registered_key(*key);
    return paired;
  };
  binding.open_vault = [ref = ref_]() -> std::shared_ptr<security::KeyVault> {
    std::lock_guard lock(ref->mutex);
    // Raising tells the backend that no vault can be opened; the lock keeps the window from being
    // cleared while custody_vault runs.
    if (ref->window == nullptr) throw core::RuntimeError("The window has closed.");
    return ref->window->custody_vault();
  };
  // The window names the checkpoints folder, while the binding wants the folder that contains it:
  // for data/custody/checkpoints this passes data/custody. Without a checkpoints folder the
  // binding's own default stays in force.
  if (const std::optional<std::filesystem::path> folder = window_->custody_checkpoints_folder())
    binding.custody_folder = folder->parent_path();
  const auto backend = std::make_shared<np::ProductionPairing>(std::move(binding));
  composition->backend = backend;
  composition->captured = read_host_boundary(*ref_);
  // Account and generation together name the owner that the restore pages are matched against, so
  // a page opened under an earlier generation is not taken for this composition's.
  composition->owner = {account, static_cast<std::uint64_t>(composition->captured.protection_generation)};
  const np::ProductionPairing::Resources stores = backend->resources();
  composition->custody = stores.custody;

  // The approver's transports and relay.
  auto fences = std::make_shared<ApproverTransportFences>();
  // An unanswered question counts as clean-up pending. A busy or vanished GUI thread thus holds
  // the approver's transports back instead of letting them through.
  fences->cleanup_pending = [this, context = context_] {
    return ask_gui(
        context, [this] { return cleanup_pending(); }, true);
  };
  composition->fences = fences;
  const auto relay = std::make_shared<ApproverRelay>(std::make_shared<ApproverTransport>(backend, fences),
                                                     std::make_shared<ApproverCancellationTransport>(backend, fences));

  // The presence gate over the window's live state.
  const std::weak_ptr<PairingComposition> weak = composition;
  np::ApproverGate::Ports gate_ports;
  gate_ports.owner_verifier = window_->access_gate().owner_verifier();
  gate_ports.reauthentication = window_->reauthentication_coordinator();
  gate_ports.session_fresh = [this, weak](const std::string& requested) {
    const auto held = weak.lock();
    return held && session_fresh(*held, requested);
  };
  gate_ports.custody_unlocked = [this, weak](const std::string& requested) {
    const auto held = weak.lock();
    return held && custody_unlocked(*held, requested);
  };
  // Looks the key up through the backend and asks only whether the member is present and not
  // empty. A failed lookup reads the same as having no such key.
  gate_ports.has_uak = [backend](const std::string& requested) {
    try {
      return !text_member(backend->key_lookup(requested), "uak_public_key").empty();
    } catch (...) {
      return false;
    }
  };
  gate_ports.credential_boundary = [backend]() -> std::optional<std::int64_t> {
    if (!backend->current()) return std::nullopt;
    return backend->credential_boundary();
  };
  // An unanswered question is reported as a forced app lock, which is the restrictive answer.
  gate_ports.app_lock_forced = [this, context = context_]() -> std::optional<bool> {
    return ask_gui(
        context, [this] { return window_ != nullptr && window_->policy().app_lock_forced(); }, true);
  };
  composition->gate = std::make_shared<np::ApproverGate>(std::move(gate_ports));

  // The approver's ceremony ports over the same custody vault.
  np::ApproverSecrets::Options approver_options;
  // The approver's files get a sibling folder of the backend's root: a root of data/pairing gives
  // data/pairing-approver.
  approver_options.pairing_root = backend->root().parent_path() / "pairing-approver";
  const auto approver_secrets = std::make_shared<np::ApproverSecrets>(window_->custody_vault(), approver_options);
  np::ApproverSessionPorts base;
  base.secrets = approver_secrets;
  // Bound to the account captured at composition time, so a later account switch in the window
  // does not redirect this port.
  base.custody = np::custody_port(stores.custody, [account] { return std::optional<std::string>(account); });
  base.public_identity = [backend, account](const std::string& requested, const std::string& kid) {
    const core::json::Value body = backend->key_lookup(requested);
    const std::string user = text_member(body, "user_id");
    // An answer without a user id is taken to be for the bound account; one that names another
    // user, or whose key id is not the requested one, is refused. For a bound account u1 and a
    // request for u1, a missing user id passes and a user id of u2 raises.
    if ((user.empty() ? account : user) != requested || text_member(body, "key_id") != kid)
      throw core::ValueError("Pairing identity changed.");
    return np::ApproverPublicIdentity::make(requested, kid, cp::decode_base64url(text_member(body, "public_key"), 32),
                                            cp::decode_base64url(text_member(body, "uak_public_key"), 32));
  };
  base.authority_provider = [backend] { return backend->local_authority(); };

  PairingControllerPorts ports;
  ports.relay_client = std::make_shared<np::PairingRelayClient>(backend);
  ports.session_factory = [backend](std::shared_ptr<np::PairingRelayClient> wrapper, const np::PollBackoff& backoff) {
    return ceremony_over(backend->session_factory(std::move(wrapper), backoff));
  };
  ports.key_lookup = [backend](const std::string& requested) { return backend->key_lookup(requested); };
  ports.secrets = stores.secrets;
  // Gives no boundary once the backend is stale, so the controller cannot mistake an old
  // credential number for a valid one.
  ports.boundary = [backend]() -> std::optional<std::int64_t> {
    if (!backend->current()) return std::nullopt;
    return backend->credential_boundary();
  };
  // Extends the default custody guard with this account's pairing secrets, so custody operations
  // also take pairing state into account.
  const custody::CustodyOperationGuard guard = custody::default_operation_guard().with_secrets(
      np::pairing_guard_factory([secrets = stores.secrets] { return secrets; }));
  ports.guard = operation_guard_port(guard);
  // The answer says whether the install was accepted. False, also given when the composition has
  // gone, leaves it unaccepted and open to another attempt.
  ports.on_installed = [this, weak] {
    const auto held = weak.lock();
    return held && install(held);
  };
  ports.erase_custody = [backend] { backend->erase_custody(); };
  ports.on_invalidate = [this, weak] {
    if (const auto held = weak.lock()) invalidated(held);
  };
  ports.account_id = account;
  ports.cleanup_pending = fences->cleanup_pending;
  ports.on_revoke = [backend, fences] {
    // Set before the revoke, so transports sharing these fences already see the local-only state
    // when the backend starts to revoke.
    fences->local_only = true;
    backend->revoke();
  };
  // Answers with a credential only while the window still belongs to this account, has a client,
  // is not shutting down and has no clean-up pending. The reading comes from the shared reference
  // and the clean-up state through ask_gui, so a worker may call it; any exception means no
  // credential.
  ports.credential_boundary = [this, ref = ref_, account, context = context_]() -> std::optional<HostCredential> {
    try {
      const np::HostBoundary now = read_host_boundary(*ref);
      if (now.cache_owner != account || now.client == 0 || now.shutting_down) return std::nullopt;
      if (ask_gui(
              context, [this] { return cleanup_pending(); }, true))
        return std::nullopt;
      return HostCredential{static_cast<std::uint64_t>(now.client), static_cast<std::int64_t>(now.credential_boundary)};
    } catch (...) {
      return std::nullopt;
    }
  };
  ports.approver_session_factory = approver_session_factory(std::move(base));
  ports.approver_secrets = approver_secrets;
  ports.approver_custody = [custody = stores.custody](const std::string& requested, custody::CustodyPurpose purpose) {
    return custody->read_record(requested, purpose);
  };
  ports.approver_relay_client = relay;

  // The window becomes the parent, so the composition does not own the controller and each
  // teardown path here has to arrange its deletion.
  auto* controller = new PairingController(std::move(ports), window_);
  composition->controller = controller;
  // The controller must accept this gate as the issuer of its approvals; without that no
  // composition is returned, and the half-built controller is removed here because nobody else
  // holds it.
  if (!controller->register_approver_gate_issuer(composition->gate)) {
    controller->shutdown();
    controller->deleteLater();
    return nullptr;
  }
  QObject::connect(controller, &PairingController::receipt_fenced, context_, [this, weak] {
    // Put off to the next event-loop turn so the reconcile does not start inside the controller's
    // own signal. Account, shutdown and clean-up state may change in between, so they are tested
    // when the timer fires.
    QTimer::singleShot(0, context_, [this, weak] {
      const auto held = weak.lock();
      if (!held || window_->config().cache_owner_id != held->account || window_->shutdown_in_progress() ||
          window_->config().cache_cleanup_pending)
        return;
      parts_->restore.start_reconcile();
    });
  });
  QObject::connect(controller, &PairingController::code_ready, context_, [this, weak](const QString& code) {
    // A retired controller may still emit while it drains; only the current composition's code may
    // open the page.
    if (const auto held = weak.lock(); held && held == composition_) show_new_device(code);
  });
  // Comes last because the banner needs the finished backend, gate and controller.
  bind_banner(composition);
  return composition;
}

// The controller's invalidation callback. It makes the backend stale and withdraws the gate's
// authorization each time; the revoke and the sign-out notice below run only when a clean-up is
// pending, and once per composition.
void WindowPairingPart::invalidated(const std::shared_ptr<PairingComposition>& composition) {
  composition->backend->invalidate();
  composition->gate->invalidate(composition->account);
  composition->session_lock_connected = false;
  if (window_ == nullptr || !window_->config().cache_cleanup_pending || composition->cleanup_reacted) return;
  // Set before the calls below, so an invalidation they trigger in turn stops at the test above
  // instead of revoking again.
  composition->cleanup_reacted = true;
  composition->backend->revoke();
  if (composition->controller) composition->controller->on_sign_out(composition->account);
}

// Withdraws the gate's authorization for the account and tells the open pages. The pages are told
// even when no composition is left, since they can outlast it.
void WindowPairingPart::session_locked() {
  if (composition_ && composition_->session_lock_connected) composition_->gate->invalidate(composition_->account);
  if (new_device_view_) new_device_view_->session_locked();
  if (approver_view_) approver_view_->session_locked();
}

// Stops the workers and waits for them within the bound, but keeps the composition itself; release
// is what drops it. Retired controllers are included because their jobs may still read the same
// stores.
void WindowPairingPart::detach() {
  if (composition_ && composition_->controller) {
    composition_->controller->shutdown();
    (void)stop_worker_now(*composition_->controller);
  }
  for (const QPointer<PairingController>& retired : retired_) {
    if (retired) (void)stop_worker_now(*retired);
  }
  // Its jobs ran on those workers: nothing of it is running now.
  pending_.reset();
}

void WindowPairingPart::release() {
  // The member is emptied before the shutdown runs, so callbacks set off by it no longer find this
  // composition to be the current one, and a second release does nothing.
  const std::shared_ptr<PairingComposition> composition = std::exchange(composition_, nullptr);
  if (!composition || !composition->controller) return;
  // A failed shutdown keeps the clean-up pending: the erasure runs again.
  shut_down(composition);
}

// Meant to be called from a worker thread. It does nothing when the window has been cleared, when
// the GUI thread gives no controller in time or when none exists, and a failed resume is not
// reported to the caller.
void WindowPairingPart::resume_after_reconcile(const std::string& account) {
  {
    std::lock_guard lock(ref_->mutex);
    if (ref_->window == nullptr) return;
  }
  // The controller is read on the GUI thread; the resume itself runs here.
  PairingController* found = nullptr;
  const bool got = ask_gui(
      context_,
      [this, &found] {
        found = controller();
        return found != nullptr;
      },
      false);
  if (!got || found == nullptr) return;
  try {
    (void)found->resume_after_reconcile(account);
  } catch (...) {
  }
}

// ---- Sign-out --------------------------------------------------------

void WindowPairingPart::revoke_on_gui_thread() {
  // A live controller is invalidated first, which runs invalidated() and with it the revoke when a
  // clean-up is pending; only then is the composition released. Without a controller the account's
  // stored pairing state is revoked directly.
  if (composition_ && composition_->controller) {
    composition_->controller->invalidate();
    // The erasure is an account boundary: nothing of this composition stays.
    release();
    return;
  }
  np::revoke_persisted_account(window_ ? window_->config().cache_owner_id : std::nullopt);
}

// Does the revocation on the GUI thread whichever thread asks, and raises unless it is known to
// have succeeded. The caller must not treat the clean-up as done after an exception.
void WindowPairingPart::revoke_for_cleanup() {
  if (on_gui_thread()) {
    revoke_on_gui_thread();
    return;
  }
  // Carries the outcome across threads: a null exception pointer means success, anything else is
  // thrown again on the caller's thread. Shared ownership keeps it valid if the caller stops
  // waiting.
  auto done = std::make_shared<std::promise<std::exception_ptr>>();
  std::future<std::exception_ptr> future = done->get_future();
  if (!context_) throw core::RuntimeError("Pairing could not be revoked.");
  // Timing out does not withdraw the queued call. The revocation may still run later, after the
  // caller has been told that it failed.
  QMetaObject::invokeMethod(
      context_,
      [this, done] {
        try {
          revoke_on_gui_thread();
          done->set_value(nullptr);
        } catch (...) {
          done->set_value(std::current_exception());
        }
      },
      Qt::QueuedConnection);
  // A window that no longer serves events keeps the clean-up pending.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    throw core::RuntimeError("Pairing could not be revoked.");
  if (const std::exception_ptr failure = future.get()) std::rethrow_exception(failure);
}

// ---- Pages -----------------------------------------------------------

void WindowPairingPart::show_status_page() { parts_->status.open_custody_status(); }

// Decides between showing an earlier outcome, resuming the view of an unconfirmed receipt and
// starting afresh. A start is preceded by a key-status refresh, which is requested even when no
// controller could be composed.
void WindowPairingPart::open_new_device_pairing() {
  PairingController* controller = compose_controller();
  if (controller) {
    const std::optional<std::string> state = controller->presentation_state();
    if (controller->terminal_presentation()) {
      // A finished run is shown once before a new one may start. On the first open there is no
      // page, so one is built and remembered; opening again shows the same page. Going back clears
      // launch_reason_page_, so the next open fails this test and goes on to start_new.
      if (!new_device_view_ || new_device_view_ == launch_reason_page_) {
        const QPointer<PairingView> before = new_device_view_;
        show_new_device();
        launch_reason_page_ = new_device_view_;
        // Connected only for a page that was just built; connecting on each open would stack up
        // handlers on the same page.
        if (new_device_view_ && new_device_view_ != before) {
          QPointer<PairingView> page = new_device_view_;
          QPointer<PairingController> owner = controller;
          QObject::connect(page, &PairingView::back_requested, context_, [this, page, owner] {
            // Clears the marker only if this page is still the shown one and its controller still
            // the current one, so a late signal from a replaced page leaves the new marker alone.
            if (owner && owner == this->controller() && page && page == new_device_view_ && launch_reason_page_ == page)
              launch_reason_page_.clear();
          });
        }
        return;
      }
    }
    // With a receipt still outstanding the page is only shown; starting another pairing here would
    // run over the unfinished one.
    if (state == "receipt_unconfirmed" || state == "receipt_reconciliation") {
      show_new_device();
      return;
    }
  }
  window_->key_status_refresh().start_key_status_refresh();
  if (controller) (void)controller->start_new(composition_->account);
}

// Shows the new-device page, building it if there is none or the last one was closed. It does
// nothing when the host boundary has moved since the composition was built, so a page is not
// opened over stale credentials.
void WindowPairingPart::show_new_device(const std::optional<QString>& code) {
  const std::shared_ptr<PairingComposition> composition = composition_;
  if (!composition || !composition->controller || read_host_boundary(*ref_) != composition->captured ||
      !composition->backend->current())
    return;
  bool built = false;
  if (!new_device_view_ || new_device_view_->closed()) {
    const core::AppConfig& config = window_->config();
    // Prefers the signed-in address, then the cache owner's; with neither the label is empty.
    const QString label = QString::fromStdString(config.auth_email.value_or(config.cache_owner_email.value_or("")));
    auto* source = new ControllerNewDeviceSource(*composition->controller);
    auto* view =
        new PairingView(*source, label, steady_pairing_clock(), std::make_shared<SpeechDispatcherSpeech>(), window_);
    // The view holds the source by reference; parenting the source to the view makes them go
    // together.
    source->setParent(view);
    // Kept so the old page can leave after the new one has joined the stack. QStackedWidget's
    // removeWidget does not delete the page, hence the separate deleteLater.
    const QPointer<PairingView> previous = new_device_view_;
    new_device_view_ = view;
    window_->stack()->addWidget(view);
    if (previous) {
      if (launch_reason_page_ == previous) launch_reason_page_.clear();
      window_->stack()->removeWidget(previous);
      previous->deleteLater();
    }
    const std::weak_ptr<PairingComposition> weak = composition;
    QObject::connect(view, &PairingView::back_requested, context_, [this, weak] {
      const auto held = weak.lock();
      // A start from a blocking restore screen goes back to its chooser.
      if (held && held == composition_ && composition_holds(*held) &&
          parts_->restore.restore_page_owned_by(held->owner) && parts_->restore.restore_view() != nullptr) {
        parts_->restore.open_custody_restore();
        return;
      }
      show_status_page();
    });
    built = true;
    // The controller announced this code before the new source existed, so it is handed on here. A
    // page that was already open is not sent it by this method.
    if (code) Q_EMIT source->code_ready(*code);
  }
  (void)built;
  window_->stack()->setCurrentWidget(new_device_view_);
  new_device_view_->show();
}

// Opens the approver page only on an eligible answer; other results end here without a page.
void WindowPairingPart::open_add_device() {
  if (compose_controller() == nullptr) return;
  readiness(std::nullopt, [this](const np::PairingReadiness& answer) {
    if (answer.eligibility == np::PairingEligibility::ELIGIBLE) open_approver(false);
  });
}

// Shows the approver page. Unless fresh is set, an open page is reused when it was built for the
// same controller. Otherwise the old page is shut down and replaced by one with new discovery and
// authorization runners.
void WindowPairingPart::open_approver(bool fresh) {
  const std::shared_ptr<PairingComposition> composition = composition_;
  if (!composition || !composition->controller || !composition->backend->current() || device_locked()) return;
  PairingController* controller = composition->controller;
  if (approver_view_ && !approver_view_->closed() && !fresh &&
      approver_view_->property("pairingController").value<QObject*>() == controller) {
    window_->stack()->setCurrentWidget(approver_view_);
    return;
  }
  if (approver_view_) {
    approver_view_->shutdown();
    window_->stack()->removeWidget(approver_view_);
    approver_view_->deleteLater();
  }
  const std::weak_ptr<PairingComposition> weak = composition;
  // The runners are needed to construct the view, yet must check that view later. This shared
  // holder starts out empty and is filled once the view exists, so a result arriving after the
  // page has gone finds it null.
  auto page = std::make_shared<QPointer<PairingApproverView>>();
  const std::shared_ptr<np::ApproverRelayClient> relay =
      std::static_pointer_cast<np::ApproverRelayClient>(std::make_shared<ApproverRelay>(
          std::make_shared<ApproverTransport>(composition->backend, composition->fences),
          std::make_shared<ApproverCancellationTransport>(composition->backend, composition->fences)));

  // Looks a typed code up on the controller's worker and brings the result back to the page. The
  // composition is held weakly and checked again on delivery.
  PairingDiscoverRunner discover = [this, weak, page, relay](const QString& text,
                                                             std::function<void(const PairingDiscoverResult&)> done) {
    const auto held = weak.lock();
    if (!held || !held->controller) {
      done(false);
      return;
    }
    PairingController* owner = held->controller;
    const std::string account = held->account;
    const std::string typed = text.toStdString();
    const auto unlocked = [this, weak, account] {
      const auto again = weak.lock();
      return again && custody_unlocked(*again, account);
    };
    QPointer<PairingController> guarded(owner);
    // The controller lives on the GUI thread; the worker asks it only
    // through its worker-side members.
    auto job = [unlocked, owner, account, typed, relay]() -> std::any {
      using Answer = std::variant<std::monostate, np::ApproverGateFailure, np::RelaySession>;
      // Unlocked custody is required before anything is sent; the empty answer made here reaches
      // the page as a plain false.
      if (!unlocked()) return Answer{};
      if (!owner->approver_available(account)) {
        const auto refused = owner->approver_refused_accounts();
        const auto found = refused.find(account);
        // A needed key update is the only refusal reported by name. Other reasons for the approver
        // being unavailable are given as a plain false.
        if (found != refused.end() && found->second == np::PairingEligibility::KEY_UPDATE_NEEDED)
          return Answer{np::ApproverGateFailure::KEY_UPDATE_NEEDED};
        return Answer{};
      }
      // The digest takes in the account as well as the typed code, so the same code typed under
      // two accounts looks up different sessions.
      const cp::Digest digest = cp::code_digest(account, typed);
      return Answer{relay->discover_session(digest)};
    };
    auto deliver = [weak, page, done, account](std::any value) {
      using Answer = std::variant<std::monostate, np::ApproverGateFailure, np::RelaySession>;
      const auto again = weak.lock();
      // An answer for a closed page or a stale backend is dropped without calling done, since
      // nothing is left to show it.
      if (!*page || (*page)->closed() || !again || !again->backend->current()) return;
      const auto answer = std::any_cast<Answer>(value);
      if (const auto* failure = std::get_if<np::ApproverGateFailure>(&answer)) {
        done(*failure);
        return;
      }
      const auto* found = std::get_if<np::RelaySession>(&answer);
      // True only when a session was found and the page accepted it; with no session
      // start_approver is not called.
      done(found != nullptr && (*page)->start_approver(account, *found));
    };
    auto failed = [weak, page, done](const QString&) {
      const auto again = weak.lock();
      if (!*page || (*page)->closed() || !again || !again->backend->current()) return;
      done(false);
    };
    try {
      owner->worker()->submit(std::move(job), std::move(deliver), std::move(failed));
    } catch (...) {
      done(false);
    }
  };

  // Runs the presence check on the worker and delivers a result only if the page still wants it.
  // Each way of giving up after a grant goes through the gate's invalidate, so an authorization
  // that nobody receives does not stay behind.
  PairingAuthorizeRunner authorize = [this, weak, page](const np::ApproverConfirmation& confirmation, WId handle,
                                                        bool require_reauthentication,
                                                        std::shared_ptr<security::CancelFlag> cancel,
                                                        std::function<void(const np::ApproverGateResult&)> done) {
    const auto held = weak.lock();
    if (!held || !held->controller) return;
    const std::string account = held->account;
    const std::shared_ptr<np::ApproverGate> gate = held->gate;
    const std::shared_ptr<np::ProductionPairing> backend = held->backend;
    CustodySealingActions* services = &window_->protection_services();
    const std::optional<std::string> session_id =
        confirmation.relay_document ? std::optional<std::string>(confirmation.relay_document->session_id)
                                    : std::nullopt;
    auto job = [gate, backend, services, account, session_id, handle, require_reauthentication, cancel]() -> std::any {
      // A confirmation without a relay document has no session to bind the proof to, so the gate
      // is not asked.
      if (!session_id) return np::ApproverGateResult::refused(np::ApproverGateFailure::AUTH_RETRY);
      np::ApproverGate::AuthorizeOptions options;
      options.window_handle = static_cast<std::int64_t>(handle);
      // The gate gets a bare pointer; the job's captured shared pointer keeps the flag alive while
      // authorize runs.
      options.cancel_event = cancel.get();
      options.require_reauthentication = require_reauthentication;
      np::ApproverGateResult result = gate->authorize(account, *session_id, options);
      // Without a token the gate has already refused, and its reason is passed on unchanged.
      if (!result.token()) return result;
      // Asked after the presence check and again after the custody reading, because the user can
      // cancel or the session can change while either of them runs.
      const auto abandoned = [&] { return (cancel && cancel->is_set()) || !backend->current(); };
      if (abandoned()) {
        gate->invalidate(account);
        return np::ApproverGateResult::refused(np::ApproverGateFailure::CANCELLED);
      }
      // A presence proof stands only over this device's current words.
      const sealing::WordsCustody words = services->words_custody(account);
      // Custody must be full and current. Anything less withdraws the token just granted and asks
      // for another try.
      if (words.kind != sealing::WordsCustodyKind::FULL || !words.current || abandoned()) {
        gate->invalidate(account);
        return np::ApproverGateResult::refused(np::ApproverGateFailure::AUTH_RETRY);
      }
      return result;
    };
    auto deliver = [weak, page, gate, account, cancel, done](const np::ApproverGateResult& result) {
      const auto again = weak.lock();
      // The cancel flag is tested here too, as it may be set between the end of the job and this
      // delivery. The token is then withdrawn and done is not called.
      if (!*page || (*page)->closed() || (*page)->terminal() || (cancel && cancel->is_set()) || !again ||
          !again->backend->current()) {
        gate->invalidate(account);
        return;
      }
      done(result);
    };
    try {
      held->controller->worker()->submit(
          std::move(job), [deliver](std::any value) { deliver(std::any_cast<np::ApproverGateResult>(value)); },
          [deliver, gate, account](const QString&) {
            gate->invalidate(account);
            deliver(np::ApproverGateResult::refused(np::ApproverGateFailure::AUTH_RETRY));
          });
    } catch (...) {
      // The job never reached the worker, so the refusal is delivered directly, through the same
      // checks as a normal result.
      gate->invalidate(account);
      deliver(np::ApproverGateResult::refused(np::ApproverGateFailure::AUTH_RETRY));
    }
  };

  auto* source = new ControllerApproverSource(*controller);
  auto* view = new PairingApproverView(*source, std::move(discover), std::move(authorize), steady_pairing_clock(),
                                       std::make_shared<SpeechDispatcherSpeech>(), window_);
  source->setParent(view);
  // Records which controller the page was built for; the reuse test at the top of this method
  // compares it with the current one.
  view->setProperty("pairingController", QVariant::fromValue<QObject*>(controller));
  *page = view;
  approver_view_ = view;
  window_->stack()->addWidget(view);
  QObject::connect(view, &PairingApproverView::back_requested, context_, [this] { show_status_page(); });
  window_->stack()->setCurrentWidget(view);
  view->show();
}

// ---- Readiness -------------------------------------------------------

void WindowPairingPart::readiness(const std::optional<std::string>& account,
                                  std::function<void(const np::PairingReadiness&)> done) {
  // Works out on the worker whether this account may approve a device. done is called at most
  // once, and not at all when there is no composition or when the boundary moved before the answer
  // arrived, so callers must not depend on being called.
  const std::shared_ptr<PairingComposition> composition = composition_;
  if (!composition || !composition->controller) return;
  const std::string requested = account.value_or(window_->config().cache_owner_id.value_or(""));
  const np::HostBoundary expected = read_host_boundary(*ref_);
  // Taken here on the GUI thread, because the worker may not touch the pages.
  const bool views_open = pages_open();
  const std::weak_ptr<PairingComposition> weak = composition;
  PairingController* owner = composition->controller;
  const auto unlocked = [this, weak](const std::string& asked) {
    const auto held = weak.lock();
    return held && custody_unlocked(*held, asked);
  };
  const std::shared_ptr<np::ProductionPairing> backend = composition->backend;
  const np::UserKeyLookup lookup = [backend](const std::string& asked) { return backend->key_lookup(asked); };
  auto delivered = std::make_shared<bool>(false);
  auto deliver = [this, weak, expected, requested, done, delivered](np::PairingReadiness answer) {
    // The flag is raised before anything else, so a second delivery, for example from a failure
    // path after a success, stops here.
    if (std::exchange(*delivered, true)) return;
    const auto held = weak.lock();
    if (!held || read_host_boundary(*ref_) != expected || !held->backend->current()) return;
    // The lock state may have changed while the job ran. If the device was locked in the meantime,
    // an eligible answer is lowered to one that cannot be confirmed.
    if (answer.eligibility == np::PairingEligibility::ELIGIBLE && !session_fresh(*held, requested))
      answer.eligibility = np::PairingEligibility::CANNOT_CONFIRM;
    done(answer);
  };
  try {
    owner->worker()->submit(
        [owner, requested, unlocked, lookup, views_open]() -> std::any {
          return owner->readiness(requested, unlocked, lookup, views_open);
        },
        [deliver](std::any value) { deliver(std::any_cast<np::PairingReadiness>(value)); },
        [deliver](const QString&) {
          deliver(np::PairingReadiness{np::PairingEligibility::CANNOT_CONFIRM, true});
        });
  } catch (...) {
    log_event("pairing.readiness_submit_failed");
    deliver(np::PairingReadiness{np::PairingEligibility::CANNOT_CONFIRM, true});
  }
}

// ---- Install acceptance ----------------------------------------------

bool WindowPairingPart::install(const std::shared_ptr<PairingComposition>& composition) {
  // Accepts an installed pairing, provided the composition is still the window's. The need for a
  // baseline sync is saved to disk first, the restore page and key status are updated next, and
  // the sync itself starts on a later turn.
  if (window_ == nullptr || read_host_boundary(*ref_) != composition->captured || !composition->backend->current())
    return false;
  // A repeated call after acceptance succeeds without saving or starting a sync again, so the
  // controller and retry_install may both ask.
  if (composition->install_accepted) return true;
  // Read before complete_from_pairing, which may change the restore state this answer is taken
  // from.
  const bool from_restore = restore_route(*composition);
  const bool baseline_before = window_->config().sync_baseline_pending;
  window_->config().sync_baseline_pending = true;
  try {
    window_->save_config();
  } catch (const std::exception&) {
    // Not claimed: the run stays unmarked and the controller offers the
    // install again, so memory does not say more than the file.
    window_->config().sync_baseline_pending = baseline_before;
    if (from_restore) present_on_restore(composition, false);
    return false;
  }
  // Set only after the save has succeeded, so a restart finds the pending baseline on disk for
  // each install counted as accepted.
  composition->install_accepted = true;
  if (from_restore) {
    parts_->restore.complete_from_pairing(composition->owner);
    present_on_restore(composition, true);
  }
  window_->key_status_refresh().start_key_status_refresh();
  // The held gate checks again, now over a completed restore.
  if (from_restore) parts_->gate.refresh();
  const std::weak_ptr<PairingComposition> weak = composition;
  // Starts after this method has returned its answer to the controller. The composition is checked
  // when the timer fires and again after a failure, so an error is not shown on a restore page
  // that belongs to another owner.
  QTimer::singleShot(0, context_, [this, weak] {
    const auto held = weak.lock();
    if (!held || !composition_holds(*held)) return;
    try {
      window_->start_sync(false);
    } catch (...) {
      log_event("pairing.baseline_sync_failed");
      if (composition_holds(*held)) parts_->restore.show_baseline_failure(held->owner.account, held->owner.generation);
    }
  });
  return true;
}

// True when the restore page belongs to this composition's account and generation and its view
// still exists.
bool WindowPairingPart::restore_route(const PairingComposition& composition) const {
  return parts_->restore.restore_page_owned_by(composition.owner) && parts_->restore.restore_view() != nullptr;
}

// True only while the new-device page is the stack's current widget and was reached by way of the
// restore screen.
bool WindowPairingPart::restore_pairing_on_screen() const {
  return window_ != nullptr && composition_ && new_device_view_ && !new_device_view_->closed() &&
         window_->stack() != nullptr && window_->stack()->currentWidget() == new_device_view_ &&
         restore_route(*composition_);
}

// Runs the same acceptance as the controller's callback; without a composition it answers false.
bool WindowPairingPart::retry_install() {
  const std::shared_ptr<PairingComposition> composition = composition_;
  return composition && install(composition);
}

// Next turn, while the composition holds and that screen is still the
// window's restore screen.
void WindowPairingPart::present_on_restore(const std::shared_ptr<PairingComposition>& composition, bool accepted) {
  const std::weak_ptr<PairingComposition> weak = composition;
  // Used only for comparison and not dereferenced in the timer, so it does no harm if that view
  // has been deleted by then.
  CustodyRestoreView* expected = parts_->restore.restore_view();
  QTimer::singleShot(0, context_, [this, weak, expected, accepted] {
    const auto held = weak.lock();
    if (!held || !composition_holds(*held) || parts_->restore.restore_view() != expected) return;
    if (accepted) {
      parts_->restore.pairing_install_accepted(held->owner);
    } else {
      parts_->restore.pairing_install_failed(held->owner);
    }
  });
}

// ---- The pending-pairing banner ---------------------------------------

PendingPairingBanner* WindowPairingPart::pending_banner() const { return pending_ ? pending_->banner.data() : nullptr; }

// Builds the discovery banner for a composition: the widget, a coordinator that looks for pending
// pairings on the controller's worker, and a binding between the two. Without a slot in the window
// the method returns early and an existing banner stays as it is.
void WindowPairingPart::bind_banner(const std::shared_ptr<PairingComposition>& composition) {
  QWidget* slot = window_->pending_pairing_banner();
  if (slot == nullptr) return;
  // The previous banner goes before its successor is put into the same slot.
  pending_.reset();
  auto presence = std::make_unique<PendingPairingPresence>();
  // The callbacks below hold this raw pointer. The struct is on the heap, so its address stays the
  // same when ownership moves to pending_, and the objects that use it are deleted by its own
  // destructor.
  PendingPairingPresence* held = presence.get();
  if (slot->layout() == nullptr) {
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  presence->banner = new PendingPairingBanner(
      [held] {
        // The binding is created last and destroyed first, so the buttons must allow for its being
        // absent.
        if (held->binding) held->binding->approve();
      },
      [held] {
        if (held->binding) held->binding->not_now();
      },
      [held] {
        if (held->binding) held->binding->request_deny();
      },
      slot);
  presence->banner->hide();
  slot->layout()->addWidget(presence->banner);
  slot->show();

  const std::weak_ptr<PairingComposition> weak = composition;
  PairingController* owner = composition->controller;
  np::DiscoveryPorts ports;
  ports.client = std::make_shared<BackendDiscoveryClient>(composition->backend);
  // Called for discovery, off the GUI thread. A composition that has gone raises instead of
  // inventing an answer, and an unanswered question about open pages counts as pages being open.
  ports.readiness = [this, weak, owner, context = context_](const std::string& account) {
    const auto again = weak.lock();
    if (!again) throw core::RuntimeError("The composition has gone.");
    const bool views_open = ask_gui(
        context, [this] { return pages_open(); }, true);
    const std::shared_ptr<np::ProductionPairing> backend = again->backend;
    return owner->readiness(
        account,
        [this, weak](const std::string& asked) {
          const auto still = weak.lock();
          return still && custody_unlocked(*still, asked);
        },
        [backend](const std::string& asked) { return backend->key_lookup(asked); }, views_open);
  };
  install_discovery_qt_ports(ports, owner->worker(), context_);
  ports.clock = [] { return np::monotonic_now(); };
  ports.wall_clock = [] { return np::wall_now(); };
  // One random byte over 256 gives a value from 0 up to but not including 1: byte 0 gives 0.0, 128
  // gives 0.5 and 255 gives about 0.996.
  ports.jitter = [] { return static_cast<double>(security::random_secret(1).bytes()[0]) / 256.0; };
  presence->coordinator = std::make_unique<np::PendingPairingCoordinator>(
      composition->account, std::move(ports),
      [held](bool) {
        if (held->binding) held->binding->pending_changed();
      },
      [held](const np::DenyOutcome& outcome) {
        if (held->binding) held->binding->denied(outcome);
      });

  PendingPairingHost host;
  // The banner may appear only over an unlocked, active application that is neither shutting down
  // nor under a forced app lock.
  host.exposed = [this] {
    return window_ != nullptr && !window_->device_locked() && !window_->shutdown_in_progress() &&
           !window_->policy().app_lock_forced() && QGuiApplication::applicationState() == Qt::ApplicationActive;
  };
  host.mutations_blocked = [this] { return parts_->gate.mutations_blocked(); };
  // A composition or controller that has gone counts as busy, so no new approval starts from a
  // banner that lost its backing.
  host.pairing_busy = [this, weak] {
    const auto again = weak.lock();
    return pages_open() || !again || !again->controller || again->controller->approver_busy();
  };
  host.readiness = [this](std::function<void(const np::PairingReadiness&)> done) {
    readiness(std::nullopt, std::move(done));
  };
  // Asks for a fresh page, so an approval started from the banner does not land on a page left
  // over from an earlier one.
  host.open_approver = [this] { open_approver(true); };
  // The password-reset mail is not offered from here yet: never "sent".
  host.reset_password = [](std::function<void(bool)> done) { done(false); };
  host.two_step = [this] { window_->show_page(MainWindow::kPageSettings); };
  host.clock = [] { return np::monotonic_now(); };
  host.jitter = [] { return static_cast<double>(security::random_secret(1).bytes()[0]) / 256.0; };
  // Has three kinds of answer: none means ask again later, a default boundary means there is no
  // window, and a filled one describes the present account, client, credentials and generation.
  host.boundary = [this]() -> std::optional<PendingPairingBoundary> {
    PendingPairingBoundary now;
    if (window_ == nullptr) return now;
    // A boundary moved by account work is followed once that work is done:
    // composing meanwhile would meet the session lock its worker may hold
    // across a keyring call.
    if (window_->account_work_in_flight()) return std::nullopt;
    now.account = window_->config().cache_owner_id;
    const std::shared_ptr<api::ElvarinClient> client = window_->session_client();
    now.client = client.get();
    if (client) now.credential_boundary = client->published_credential_boundary();
    now.email = window_->config().auth_email;
    now.generation = window_->protection_generation();
    return now;
  };
  // A session refreshed, a generation raised: the composition the banner
  // listens through has gone stale, and the next one binds a banner anew.
  host.compose = [this] {
    // Composing replaces pending_ and so deletes the very binding that called this hook. Waiting
    // for the next turn lets that call return first.
    QTimer::singleShot(0, context_, [this] {
      if (going_ || window_ == nullptr) return;
      // If no composition could be built, a binding still in place is stopped; pending_ is tested
      // because retiring the old composition may already have removed it.
      if (!compose() && pending_ && pending_->binding) pending_->binding->stop();
    });
  };
  PendingPairingRequests requests;
  requests.pending = [held] { return held->coordinator && held->coordinator->has_pending(); };
  requests.not_now = [held] {
    if (held->coordinator) held->coordinator->not_now();
  };
  requests.deny_all = [held] {
    if (held->coordinator) held->coordinator->deny_all();
  };
  requests.update = [held](bool foreground, bool locked) {
    if (held->coordinator) held->coordinator->update(foreground, locked);
  };
  // A backend gone stale is replaced by the next composition: its fence
  // is never taken up.
  requests.rebind = [held, account = composition->account, backend = composition->backend] {
    // Only the account this banner was built for is set, and only while its backend is current.
    if (held->coordinator && backend->current()) held->coordinator->set_account(account);
  };
  presence->binding = new PendingPairingBinding(*presence->banner, window_, std::move(host), std::move(requests));
  // Stored last, so pending_banner() does not return a banner whose parts are still being
  // connected.
  pending_ = std::move(presence);
}

// ---- Entries ---------------------------------------------------------

ApproveDeviceEntry* WindowPairingPart::make_approve_device_entry(QWidget& page, QPushButton& button,
                                                                 QWidget& panel_parent,
                                                                 std::function<std::string()> account,
                                                                 bool refresh_on_show,
                                                                 std::function<bool()> interaction_locked) {
  // The entry gets its behaviour through these hooks and so needs no access to the composition;
  // each hook looks at the part's state at the time it is called.
  ApproveDeviceHooks hooks;
  hooks.compose = [this] { return compose(); };
  hooks.readiness = [this](std::function<void(const np::PairingReadiness&)> done) {
    readiness(std::nullopt, std::move(done));
  };
  hooks.open_approver = [this] { open_approver(false); };
  // Condenses the window's state into one text, so that any difference means something changed.
  // Account u1 on service S, unlocked at generation 4, gives u1, S, open and 4 with a control
  // character between them; locking the device changes open to locked. Without a window the text
  // is the separator alone.
  hooks.window_boundary = [this] {
    if (window_ == nullptr) return std::string("\x1f");
    std::string value;
    if (const auto binding = window_->snapshot_account_binding())
      value = binding->account_id + '\x1f' + binding->service_url;
    value += window_->device_locked() ? "\x1flocked" : "\x1fopen";
    value += '\x1f' + std::to_string(window_->protection_generation());
    return value;
  };
  return new ApproveDeviceEntry(page, button, panel_parent, std::move(account), std::move(hooks), refresh_on_show,
                                std::move(interaction_locked));
}

// The part comes back unattached; attach must give it the window before it can compose anything.
std::unique_ptr<PairingPart> make_pairing_part() { return std::make_unique<WindowPairingPart>(); }

}  // namespace elvarin::ui

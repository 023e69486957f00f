// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/elvarin_client.h"

#include "api/api_origin.h"
#include "api/client/client_pool.h"
#include "api/client/refresh_deadline.h"
#include "api/client/request_headers.h"
#include "api/client/unresolved_authority.h"
#include "api/request_helpers.h"
#include "api/strict_json.h"
#include "api_errors/from_problem.h"
#include "core/error.h"
#include "core/version.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kRecoveryNeedsOwnClient = "Authentication recovery needs its own client.";

std::shared_ptr<TokenStore> store_or_default(std::shared_ptr<TokenStore> store) {
  return store ? std::move(store) : std::make_shared<InMemoryTokenStore>();
}

std::shared_ptr<CredentialState> coordinator_of(std::shared_ptr<CredentialState> given, const TokenStore& store) {
  if (given) return given;
  if (auto shared = store.credential_state()) return shared;
  return std::make_shared<CredentialState>();
}

}  // namespace

ElvarinClient::ElvarinClient(ClientOptions options)
    : base_url_(validated_api_origin(options.base_url)),
      store_(store_or_default(std::move(options.token_store))),
      timeout_(options.timeout),
      transport_factory_(std::move(options.transport)),
      sleep_(std::move(options.sleep)),
      coordinator_(coordinator_of(std::move(options.coordinator), *store_)),
      refresh_lock_(std::move(options.refresh_lock)),  // none: the coordinator's
      reauth_(std::move(options.reauthentication)),
      authority_(options.authority ? std::move(options.authority) : AuthorityReader(unresolved_authority)),
      read_only_(options.read_only),
      read_only_retry_(options.read_only_retry),
      bindings_(std::make_unique<HostBindings>()) {
  bindings_->content_mode_observer = std::move(options.content_mode_observer);
  bindings_->on_sealing_refusal = std::move(options.on_sealing_refusal);
  bindings_->account_binding = AccountBinding{coordinator_->boundary(), std::move(options.account_id)};
}

ElvarinClient::~ElvarinClient() {
  // A moved-from client holds nothing to close.
  if (!coordinator_) return;
  try {
    close();
  } catch (...) {
    // Releasing a pool never fails the owner's scope.
  }
}

ElvarinClient::ElvarinClient(ElvarinClient&& other) noexcept
    : base_url_(std::move(other.base_url_)),
      store_(std::move(other.store_)),
      timeout_(other.timeout_),
      request_deadline_(other.request_deadline_),
      trace_hook_(std::move(other.trace_hook_)),
      refresh_deadline_(std::move(other.refresh_deadline_)),
      transport_factory_(std::move(other.transport_factory_)),
      sleep_(std::move(other.sleep_)),
      coordinator_(std::move(other.coordinator_)),
      refresh_lock_(std::move(other.refresh_lock_)),
      reauth_(std::move(other.reauth_)),
      authority_(std::move(other.authority_)),
      read_only_(other.read_only_.load()),
      read_only_retry_(other.read_only_retry_.load()),
      bindings_(std::move(other.bindings_)),
      pool_(std::move(other.pool_)) {}

// --- lifetime ---

ElvarinClient ElvarinClient::clone_for_thread(std::optional<Seconds> timeout) const {
  ClientOptions options;
  options.base_url = base_url_;
  options.token_store = store_;
  options.timeout = timeout.value_or(timeout_);
  options.transport = transport_factory_;
  options.sleep = sleep_;
  options.refresh_lock = refresh_lock_;
  options.coordinator = coordinator_;
  options.content_mode_observer = content_mode_observer();
  options.on_sealing_refusal = on_sealing_refusal();
  const AccountBinding binding = account_binding();
  if (binding.credential_boundary == coordinator_->boundary()) options.account_id = binding.account_id;
  options.read_only = read_only();
  options.read_only_retry = read_only_retry();
  options.reauthentication = reauth_;
  options.authority = authority_;
  return ElvarinClient(std::move(options));
}

void ElvarinClient::close_connection_pool() {
  if (!pool_) return;
  std::unique_ptr<Pool> closing = std::move(pool_);
  closing->transport->close();
}

void ElvarinClient::close() {
  close_connection_pool();
  coordinator_->discard_continuations(base_url_, "mfa");
}

ElvarinClient::Pool& ElvarinClient::pool() {
  if (pool_) return *pool_;
  if (!transport_factory_) throw core::RuntimeError("No HTTP transport is configured for this client.");
  auto built = std::make_unique<Pool>();
  built->transport = std::make_unique<EgressTransport>(transport_factory_());
  built->default_headers = default_headers(core::current_version());
  pool_ = std::move(built);
  return *pool_;
}

// --- boundary and gate ---

std::uint64_t ElvarinClient::credential_boundary() const { return coordinator_->boundary(); }

std::uint64_t ElvarinClient::published_credential_boundary() const noexcept {
  return coordinator_->published_boundary();
}

void ElvarinClient::require_credential_boundary(std::uint64_t expected, bool pairing) const {
  coordinator_->require_boundary(expected, base_url_, pairing);
}

EgressGate::Writer ElvarinClient::egress_writer() { return coordinator_->egress_writer(); }

EgressGate::Writer ElvarinClient::cancel_field_sends() { return coordinator_->cancel_field_sends(); }

// --- upgrade latch ---

std::optional<UpgradeRequiredError> ElvarinClient::upgrade_refusal() const {
  return coordinator_->upgrade_refusal(base_url_);
}

bool ElvarinClient::upgrade_required() const { return upgrade_refusal().has_value(); }

void ElvarinClient::raise_if_upgrade_required() const { coordinator_->raise_if_upgrade_required(base_url_); }

// --- read-only clients ---

void ElvarinClient::restrict_to_reads() { read_only_.store(true); }

void ElvarinClient::begin_read_only_retry() { read_only_retry_.store(true); }

void ElvarinClient::recover_read_only_expiry(const FencedTokenExpiredError& error) {
  if (read_only()) throw core::RuntimeError(std::string(kRecoveryNeedsOwnClient));
  const RejectionFence& fence = error.rejection_fence();
  const TokenSnapshot current = coordinator_->access_token_snapshot(*store_);
  if (current.boundary != fence.boundary || current.revision < fence.revision) throw stale_session_refusal();
  CredentialState::PrepareOptions prepare;
  prepare.rejected = TokenSnapshot{current.access_token, fence.boundary, fence.revision};
  prepare.observation = error.refresh_observation();
  prepare.refresh_lock = refresh_lock_.get();
  prepare.refresh = [this] { refresh(); };
  coordinator_->prepare_credentials(*store_, base_url_, fence.boundary, prepare);
}

// --- decoding ---

core::json::Value ElvarinClient::json(const Response& response) {
  if (response.status == 204 || response.body.empty()) return core::json::Value::object();
  const std::size_t ceiling = response.max_bytes.value_or(MAX_RESPONSE_BYTES);
  return strict_json_value(response.body, static_cast<long long>(ceiling));
}

APIErrorPtr ElvarinClient::error_for(const Response& response) {
  core::json::Value document;
  try {
    document = strict_json_value(response.body, static_cast<long long>(MAX_RESPONSE_BYTES));
  } catch (const std::exception&) {
    // Not a problem document: the status alone classifies it.
    document = core::json::Value();
  }
  return from_problem(document, response.status, retry_after_seconds(&response.headers));
}

// --- host-rebound members ---

void ElvarinClient::set_content_mode_observer(ContentModeObserver observer) {
  std::lock_guard guard(bindings_->mutex);
  bindings_->content_mode_observer = std::move(observer);
}

ContentModeObserver ElvarinClient::content_mode_observer() const {
  std::lock_guard guard(bindings_->mutex);
  return bindings_->content_mode_observer;
}

void ElvarinClient::set_on_sealing_refusal(SealingRefusalCallback callback) {
  std::lock_guard guard(bindings_->mutex);
  bindings_->on_sealing_refusal = std::move(callback);
}

SealingRefusalCallback ElvarinClient::on_sealing_refusal() const {
  std::lock_guard guard(bindings_->mutex);
  return bindings_->on_sealing_refusal;
}

void ElvarinClient::set_account_binding(AccountBinding binding) {
  std::lock_guard guard(bindings_->mutex);
  bindings_->account_binding = std::move(binding);
}

AccountBinding ElvarinClient::account_binding() const {
  std::lock_guard guard(bindings_->mutex);
  return bindings_->account_binding;
}

}  // namespace elvarin::api

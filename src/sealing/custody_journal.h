// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/client/elvarin_client.h"
#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::sealing {

// The server's read-only, content-free custody journal over GET
// "/v1/me/crypto-events": one page per request, the server's opaque cursor
// as the only paging state. Nothing here decrypts, caches or writes. Wire
// identifiers and the cursor are decoded so malformed pages are caught, but
// none of them is ever shown or logged.

inline constexpr int PAGE_SIZE = 50;
inline constexpr std::size_t MAX_EVENT_PAGE = 200;
inline constexpr int PAGE_BOUND = 20;
inline constexpr double MAX_RETRY_GATE_SECONDS = 60.0;
inline constexpr std::string_view EVENTS_PATH = "/v1/me/crypto-events";

enum class EventType {
  PAIRED,               // "custody.paired"
  ENABLED,              // "custody.enabled"
  REVOKED,              // "custody.revoked"
  ROTATED,              // "custody.rotated"
  RECOVERY_AUTHORIZED,  // "custody.recovery_authorized"
  RECOVERY_RELEASED,    // "custody.recovery_released"
  RECOVERY_REFUSED,     // "custody.recovery_refused"
  UNRECOGNISED,         // "unrecognised"
};

enum class CustodianClass {
  MEMBER_DEVICE,     // "member_device"
  ELVARIN_OPERATOR,  // "elvarin_operator"
  ENTERPRISE_ORG,    // "enterprise_org"
  UNRECOGNISED,      // "unrecognised"
};

enum class JournalReason {
  SIGN_IN_NEEDED,
  NOT_AVAILABLE,
  NOT_AVAILABLE_YET,
  CURSOR_REJECTED,
  RATE_LIMITED,
  SERVER_TROUBLE,
  OFFLINE,
  RESPONSE_UNREADABLE,
};

std::string_view to_token(EventType value) noexcept;
std::string_view to_token(CustodianClass value) noexcept;
std::string_view to_token(JournalReason value) noexcept;
// Lenient: any value but one of the wire texts is UNRECOGNISED; the raw
// text is never kept.
EventType event_type_from_wire(const core::json::Value* value) noexcept;
CustodianClass custodian_class_from_wire(const core::json::Value* value) noexcept;

inline constexpr std::string_view SCREEN_TITLE_COPY_KEY = "journal.screen.title";
inline constexpr std::string_view NAVIGATION_LABEL_COPY_KEY = "journal.screen.navigation.label";
inline constexpr std::string_view READ_ONLY_COPY_KEY = "journal.read_only.body";
inline constexpr std::string_view LOADING_COPY_KEY = "journal.state.loading";
inline constexpr std::string_view EMPTY_TITLE_COPY_KEY = "journal.empty.title";
inline constexpr std::string_view EMPTY_BODY_COPY_KEY = "journal.empty.body";
inline constexpr std::string_view PAGE_BOUND_COPY_KEY = "journal.page_bound";
inline constexpr std::string_view GENERATION_LABEL_COPY_KEY = "journal.generation_label";
inline constexpr std::string_view SHOW_MORE_COPY_KEY = "journal.show_more.action";

std::string_view event_copy_key(EventType value);
std::string_view custodian_copy_key(CustodianClass value);
std::string_view reason_copy_key(JournalReason value);

struct CryptoEvent {
  std::string event_id;
  std::string account_id;
  EventType event_type = EventType::UNRECOGNISED;
  CustodianClass custodian_class = CustodianClass::UNRECOGNISED;
  std::string custodian_id;
  std::int64_t generation = 0;
  std::string occurred_at;
  std::string request_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> case_id;
  std::optional<std::string> package_id;
};

struct CryptoEventPage {
  std::vector<CryptoEvent> events;
  std::optional<std::string> next_cursor;
};

// A body that does not match the page contract; fixed message.
class CryptoEventDecodeError : public core::ValueError {
 public:
  CryptoEventDecodeError() : core::ValueError("crypto_events_unreadable") {}
  std::string_view type_token() const noexcept override { return "CryptoEventDecodeError"; }
};

// The signed-in account changed during a page request; steers control
// flow only and is never shown.
class CryptoEventsBoundaryChanged : public core::Error {
 public:
  CryptoEventsBoundaryChanged() : core::Error("crypto_events_boundary_changed") {}
  std::string_view type_token() const noexcept override { return "CryptoEventsBoundaryChanged"; }
};

// The narrow part of the backend client this read needs.
class CryptoEventsTransport {
 public:
  virtual ~CryptoEventsTransport() = default;
  virtual std::uint64_t credential_boundary() = 0;
  // One authenticated GET with query pairs; the decoded body. Raises the
  // client's typed errors.
  virtual core::json::Value get(std::string_view path,
                                const std::vector<std::pair<std::string, std::string>>& params) = 0;
};

// The backend client as that transport.
class ClientCryptoEventsTransport final : public CryptoEventsTransport {
 public:
  explicit ClientCryptoEventsTransport(std::shared_ptr<api::ElvarinClient> client);
  std::uint64_t credential_boundary() override;
  core::json::Value get(std::string_view path, const std::vector<std::pair<std::string, std::string>>& params) override;

 private:
  std::shared_ptr<api::ElvarinClient> client_;
};

// Thread: the worker that owns the transport.
class CryptoEventsClient {
 public:
  explicit CryptoEventsClient(std::shared_ptr<CryptoEventsTransport> transport);
  const std::shared_ptr<CryptoEventsTransport>& transport() const noexcept { return transport_; }
  // One page: no loop, no retry, no cache. CryptoEventsBoundaryChanged when
  // the account changed meanwhile.
  CryptoEventPage fetch_page(const std::optional<std::string>& cursor = std::nullopt);

 private:
  std::shared_ptr<CryptoEventsTransport> transport_;
};

// The whole page or CryptoEventDecodeError.
CryptoEventPage decode_page(const core::json::Value& payload);

// Total: every failure names one reason.
JournalReason reason_for_error(const std::exception_ptr& error);
std::optional<double> retry_after_for_error(const std::exception_ptr& error);

using UtcInstant = std::chrono::sys_seconds;
// Exactly "YYYY-MM-DDTHH:MM:SSZ" naming a real date and time, read as UTC.
std::optional<UtcInstant> parse_occurred_at(std::string_view value);
// "YYYY-MM-DD HH:MM UTC" from the instant's own fields; seconds dropped.
std::string format_occurred_at(UtcInstant instant);

}  // namespace elvarin::sealing

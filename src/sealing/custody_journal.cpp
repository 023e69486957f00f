// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/custody_journal.h"

#include <fmt/format.h>

#include <cmath>

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "net_port/transport_error.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;

[[noreturn]] void refuse() { throw CryptoEventDecodeError(); }

const Value* find(const Value& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::string required_text(const Value& object, std::string_view name) {
  const Value* value = find(object, name);
  if (value == nullptr || !value->is_string()) refuse();
  return value->get<std::string>();
}

std::optional<std::string> optional_text(const Value& object, std::string_view name) {
  const Value* value = find(object, name);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) refuse();
  return value->get<std::string>();
}

CryptoEvent decode_event(const Value& entry) {
  if (!entry.is_object()) refuse();
  CryptoEvent event;
  event.event_id = required_text(entry, "event_id");
  event.account_id = required_text(entry, "account_id");
  event.event_type = event_type_from_wire(find(entry, "event_type"));
  event.custodian_class = custodian_class_from_wire(find(entry, "custodian_class"));
  event.custodian_id = required_text(entry, "custodian_id");
  const Value* generation = find(entry, "generation");
  if (generation == nullptr || !generation->is_number_integer()) refuse();
  if (generation->is_number_unsigned()) {
    if (generation->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) refuse();
    event.generation = static_cast<std::int64_t>(generation->get<std::uint64_t>());
  } else {
    event.generation = generation->get<std::int64_t>();
  }
  event.occurred_at = required_text(entry, "occurred_at");
  event.request_id = required_text(entry, "request_id");
  event.organization_id = optional_text(entry, "organization_id");
  event.case_id = optional_text(entry, "case_id");
  event.package_id = optional_text(entry, "package_id");
  return event;
}

bool carries_problem_document(const api::ElvarinAPIError& error) {
  const auto non_empty = [](const std::optional<std::string>& text) { return text && !text->empty(); };
  return non_empty(error.type()) || non_empty(error.title()) || non_empty(error.detail()) ||
         (error.extensions().is_object() && !error.extensions().empty());
}

JournalReason reason_for_status(const api::ElvarinAPIError& error) {
  const int status = error.status();
  if (status == 401) return JournalReason::SIGN_IN_NEEDED;
  if (status == 403) return JournalReason::NOT_AVAILABLE;
  if (status == 404 || status == 503) {
    // A bare 404/503 without the service's own document is an interposing
    // proxy or captive portal.
    if (error.code() == "custody_journal_unavailable" || error.code() == "recovery_copy_unavailable" ||
        carries_problem_document(error)) {
      return JournalReason::NOT_AVAILABLE_YET;
    }
    return JournalReason::OFFLINE;
  }
  if (status == 422) return JournalReason::CURSOR_REJECTED;
  if (status == 429) return JournalReason::RATE_LIMITED;
  if (status >= 500 && status <= 599) return JournalReason::SERVER_TROUBLE;
  return JournalReason::RESPONSE_UNREADABLE;
}

bool digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view text) {
  int value = 0;
  for (const char c : text) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string_view to_token(EventType value) noexcept {
  switch (value) {
    case EventType::PAIRED:
      return "custody.paired";
    case EventType::ENABLED:
      return "custody.enabled";
    case EventType::REVOKED:
      return "custody.revoked";
    case EventType::ROTATED:
      return "custody.rotated";
    case EventType::RECOVERY_AUTHORIZED:
      return "custody.recovery_authorized";
    case EventType::RECOVERY_RELEASED:
      return "custody.recovery_released";
    case EventType::RECOVERY_REFUSED:
      return "custody.recovery_refused";
    case EventType::UNRECOGNISED:
      return "unrecognised";
  }
  return "unrecognised";
}

std::string_view to_token(CustodianClass value) noexcept {
  switch (value) {
    case CustodianClass::MEMBER_DEVICE:
      return "member_device";
    case CustodianClass::ELVARIN_OPERATOR:
      return "elvarin_operator";
    case CustodianClass::ENTERPRISE_ORG:
      return "enterprise_org";
    case CustodianClass::UNRECOGNISED:
      return "unrecognised";
  }
  return "unrecognised";
}

std::string_view to_token(JournalReason value) noexcept {
  switch (value) {
    case JournalReason::SIGN_IN_NEEDED:
      return "sign_in_needed";
    case JournalReason::NOT_AVAILABLE:
      return "not_available";
    case JournalReason::NOT_AVAILABLE_YET:
      return "not_available_yet";
    case JournalReason::CURSOR_REJECTED:
      return "cursor_rejected";
    case JournalReason::RATE_LIMITED:
      return "rate_limited";
    case JournalReason::SERVER_TROUBLE:
      return "server_trouble";
    case JournalReason::OFFLINE:
      return "offline";
    case JournalReason::RESPONSE_UNREADABLE:
      return "response_unreadable";
  }
  return "response_unreadable";
}

EventType event_type_from_wire(const Value* value) noexcept {
  if (value == nullptr || !value->is_string()) return EventType::UNRECOGNISED;
  const std::string& text = value->get_ref<const std::string&>();
  for (const EventType type :
       {EventType::PAIRED, EventType::ENABLED, EventType::REVOKED, EventType::ROTATED, EventType::RECOVERY_AUTHORIZED,
        EventType::RECOVERY_RELEASED, EventType::RECOVERY_REFUSED}) {
    if (to_token(type) == text) return type;
  }
  return EventType::UNRECOGNISED;
}

CustodianClass custodian_class_from_wire(const Value* value) noexcept {
  if (value == nullptr || !value->is_string()) return CustodianClass::UNRECOGNISED;
  const std::string& text = value->get_ref<const std::string&>();
  for (const CustodianClass custodian :
       {CustodianClass::MEMBER_DEVICE, CustodianClass::ELVARIN_OPERATOR, CustodianClass::ENTERPRISE_ORG}) {
    if (to_token(custodian) == text) return custodian;
  }
  return CustodianClass::UNRECOGNISED;
}

std::string_view event_copy_key(EventType value) {
  switch (value) {
    case EventType::PAIRED:
      return "journal.event.custody_paired";
    case EventType::ENABLED:
      return "journal.event.enabled";
    case EventType::REVOKED:
      return "journal.event.revoked";
    case EventType::ROTATED:
      return "journal.event.rotated";
    case EventType::RECOVERY_AUTHORIZED:
      return "journal.event.recovery_authorized";
    case EventType::RECOVERY_RELEASED:
      return "journal.event.recovery_released";
    case EventType::RECOVERY_REFUSED:
      return "journal.event.recovery_refused";
    case EventType::UNRECOGNISED:
      return "journal.event.unrecognised";
  }
  throw core::ValueError("No copy key for this event type.");
}

std::string_view custodian_copy_key(CustodianClass value) {
  switch (value) {
    case CustodianClass::MEMBER_DEVICE:
      return "journal.custodian.member_device";
    case CustodianClass::ELVARIN_OPERATOR:
      return "journal.custodian.elvarin_operator";
    case CustodianClass::ENTERPRISE_ORG:
      return "journal.custodian.enterprise_org";
    case CustodianClass::UNRECOGNISED:
      return "journal.custodian.unrecognised";
  }
  throw core::ValueError("No copy key for this custodian class.");
}

std::string_view reason_copy_key(JournalReason value) {
  switch (value) {
    case JournalReason::SIGN_IN_NEEDED:
      return "journal.reason.sign_in_needed";
    case JournalReason::NOT_AVAILABLE:
      return "journal.reason.not_available";
    case JournalReason::NOT_AVAILABLE_YET:
      return "journal.reason.not_available_yet";
    case JournalReason::CURSOR_REJECTED:
      return "journal.reason.cursor_rejected";
    case JournalReason::RATE_LIMITED:
      return "journal.reason.rate_limited";
    case JournalReason::SERVER_TROUBLE:
      return "journal.reason.server_trouble";
    case JournalReason::OFFLINE:
      return "journal.reason.offline";
    case JournalReason::RESPONSE_UNREADABLE:
      return "journal.reason.response_unreadable";
  }
  throw core::ValueError("No copy key for this reason.");
}

ClientCryptoEventsTransport::ClientCryptoEventsTransport(std::shared_ptr<api::ElvarinClient> client)
    : client_(std::move(client)) {
  if (!client_) throw core::ValueError("A client is required.");
}

std::uint64_t ClientCryptoEventsTransport::credential_boundary() { return client_->credential_boundary(); }

Value ClientCryptoEventsTransport::get(std::string_view path,
                                       const std::vector<std::pair<std::string, std::string>>& params) {
  api::RequestOptions options;
  options.params = QueryPairs(params.begin(), params.end());
  return api::ElvarinClient::json(client_->request("GET", path, options));
}

CryptoEventsClient::CryptoEventsClient(std::shared_ptr<CryptoEventsTransport> transport)
    : transport_(std::move(transport)) {
  if (!transport_) throw core::ValueError("A transport is required.");
}

CryptoEventPage CryptoEventsClient::fetch_page(const std::optional<std::string>& cursor) {
  std::vector<std::pair<std::string, std::string>> params = {{"limit", std::to_string(PAGE_SIZE)}};
  if (cursor) params.emplace_back("cursor", *cursor);
  const std::uint64_t boundary = transport_->credential_boundary();
  const Value body = transport_->get(EVENTS_PATH, params);
  // A page that arrives after the account changed is dropped, not raised
  // as a backend failure.
  if (transport_->credential_boundary() != boundary) throw CryptoEventsBoundaryChanged();
  return decode_page(body);
}

CryptoEventPage decode_page(const Value& payload) {
  if (!payload.is_object()) refuse();
  const Value* events = find(payload, "events");
  if (events == nullptr || !events->is_array() || events->size() > MAX_EVENT_PAGE) refuse();
  CryptoEventPage page;
  page.events.reserve(events->size());
  for (const Value& entry : *events) page.events.push_back(decode_event(entry));
  page.next_cursor = optional_text(payload, "next_cursor");
  return page;
}

JournalReason reason_for_error(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const CryptoEventsBoundaryChanged&) {
    return JournalReason::SIGN_IN_NEEDED;
  } catch (const api::ElvarinAPIError& failure) {
    return reason_for_status(failure);
  } catch (const api::ConnectionError&) {
    return JournalReason::OFFLINE;
  } catch (const net::TransportError&) {
    return JournalReason::OFFLINE;
  } catch (...) {
  }
  return JournalReason::RESPONSE_UNREADABLE;
}

std::optional<double> retry_after_for_error(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const api::ElvarinAPIError& failure) {
    if (const auto seconds = failure.retry_after(); seconds && std::isfinite(seconds->count())) {
      return seconds->count();
    }
  } catch (...) {
  }
  return std::nullopt;
}

std::optional<UtcInstant> parse_occurred_at(std::string_view v) {
  if (v.size() != 20 || v[4] != '-' || v[7] != '-' || v[10] != 'T' || v[13] != ':' || v[16] != ':' || v[19] != 'Z')
    return std::nullopt;
  const std::string_view parts[] = {v.substr(0, 4),  v.substr(5, 2),  v.substr(8, 2),
                                    v.substr(11, 2), v.substr(14, 2), v.substr(17, 2)};
  for (const std::string_view part : parts) {
    if (!digits(part)) return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year{number(parts[0])}, month{static_cast<unsigned>(number(parts[1]))},
                            day{static_cast<unsigned>(number(parts[2]))}};
  const int hour = number(parts[3]);
  const int minute = number(parts[4]);
  const int second = number(parts[5]);
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return sys_days{date} + hours{hour} + minutes{minute} + seconds{second};
}

std::string format_occurred_at(UtcInstant instant) {
  using namespace std::chrono;
  const sys_days days = floor<std::chrono::days>(instant);
  const year_month_day date{days};
  const hh_mm_ss time{instant - days};
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d} UTC", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count());
}

}  // namespace elvarin::sealing

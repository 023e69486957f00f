// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/billing_state.h"

#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {
namespace {

using namespace wire;

// Turns the billing JSON into nested records and back. The decode helpers report bad input by
// throwing, and decode_state() calls them from the top down; BillingState::from_dict() is the
// outer boundary that turns a failure into nullopt, so no half-filled snapshot gets out. Offers
// are the exception, since each is decoded in its own try block and can fail alone. On the way
// out, unset optional fields are written as null and keep their keys.
Value optional_json(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

BillingRailStripe decode_stripe(const Value* value) {
  const Value& object = billing_object(value);
  BillingRailStripe out;
  out.status = required_string(member(object, "status"), "stripe.status");
  out.plan_key = required_string(member(object, "plan_key"), "stripe.plan_key");
  out.current_period_end = billing_date(member(object, "current_period_end"), true);
  out.cancel_at_period_end = billing_bool(member(object, "cancel_at_period_end"));
  return out;
}

BillingRailApple decode_apple(const Value* value) {
  const Value& object = billing_object(value);
  BillingRailApple out;
  out.status = required_string(member(object, "status"), "apple.status");
  out.plan_key = required_string(member(object, "plan_key"), "apple.plan_key");
  out.product_id = billing_optional_string(member(object, "product_id"));
  out.current_period_end = billing_date(member(object, "current_period_end"), true);
  return out;
}

BillingRails decode_rails(const Value* value) {
  const Value& object = billing_object(value);
  BillingRails out;
  const Value* stripe = member(object, "stripe");
  // A missing or null rail just stays unset. One that is present but fails to decode is not caught
  // here, so it costs the whole snapshot, not only that rail.
  if (stripe != nullptr && !stripe->is_null()) out.stripe = decode_stripe(stripe);
  const Value* apple = member(object, "apple");
  if (apple != nullptr && !apple->is_null()) out.apple = decode_apple(apple);
  return out;
}

BillingPlanOffer decode_offer(const Value* value) {
  const Value& object = billing_object(value);
  BillingPlanOffer out;
  out.plan_key = required_string(member(object, "plan_key"), "offer.plan_key");
  out.label = required_string(member(object, "label"), "offer.label");
  out.minutes = bounded_int(member(object, "minutes"), 0);
  out.price_display = required_string(member(object, "price_display"), "offer.price_display");
  out.fair_use = billing_bool(member(object, "fair_use"));
  out.apple_product_id = billing_optional_string(member(object, "apple_product_id"));
  out.current = billing_bool(member(object, "current"));
  return out;
}

BillingState decode_state(const Value* value) {
  const Value& object = billing_object(value);
  BillingState out;
  out.plan_key = required_string(member(object, "plan_key"), "billing.plan_key");
  out.plan_label = required_string(member(object, "plan_label"), "billing.plan_label");
  out.source = required_string(member(object, "source"), "billing.source");
  out.allowance_minutes = bounded_int(member(object, "allowance_minutes"), 0);
  out.used_minutes = bounded_int(member(object, "used_minutes"), 0);
  // Both period bounds are dereferenced at once, so with false as the second argument
  // billing_date() has to give a date or throw. Calls that pass true store the optional as it
  // comes, which allows an open value such as grace_until.
  out.period_start = *billing_date(member(object, "period_start"), false);
  out.period_end = *billing_date(member(object, "period_end"), false);
  out.enforcement = required_string(member(object, "enforcement"), "billing.enforcement");
  out.purchasable = billing_bool(member(object, "purchasable"));
  out.comp = billing_bool(member(object, "comp"));
  const Value* can_start = member(object, "can_start_session");
  // Starting a session is blocked by an explicit refusal and nothing else: a missing member, null,
  // 0 or the string "false" all give true, and only the boolean false gives false. The null and
  // type tests must come before get<bool>(), which relies on them.
  out.can_start_session = !(can_start != nullptr && can_start->is_boolean() && !can_start->get<bool>());
  out.grace_until = billing_date(member(object, "grace_until"), true);
  out.rails = decode_rails(member(object, "rails"));
  for (const Value& entry : required_list(member(object, "offers"), "billing.offers")) {
    // An offer is appended after it has decoded completely, so if the second of three fails, the
    // list holds the first and third. Only core::Error is absorbed; another exception, such as a
    // failed allocation, leaves the loop and from_dict() drops the snapshot.
    try {
      out.offers.push_back(decode_offer(&entry));
    } catch (const core::Error&) {
      // A newer or broken offer is left out; the others keep their order.
    }
  }
  return out;
}

}  // namespace

std::optional<BillingState> BillingState::from_dict(const Value* value) noexcept {
  try {
    // The function is noexcept, so a decoder must throw types derived from std::exception;
    // anything else would pass this handler and terminate the process.
    return decode_state(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Value BillingRailStripe::to_dict() const {
  Value out = Value::object();
  out["status"] = status;
  out["plan_key"] = plan_key;
  out["current_period_end"] = optional_json(current_period_end);
  out["cancel_at_period_end"] = cancel_at_period_end;
  return out;
}

Value BillingRailApple::to_dict() const {
  Value out = Value::object();
  out["status"] = status;
  out["plan_key"] = plan_key;
  out["product_id"] = optional_json(product_id);
  out["current_period_end"] = optional_json(current_period_end);
  return out;
}

Value BillingRails::to_dict() const {
  Value out = Value::object();
  // Both keys are written even when a rail is unset. decode_rails() reads the null back as unset,
  // so the pair survives a round trip.
  out["stripe"] = stripe ? stripe->to_dict() : Value();
  out["apple"] = apple ? apple->to_dict() : Value();
  return out;
}

Value BillingPlanOffer::to_dict() const {
  Value out = Value::object();
  out["plan_key"] = plan_key;
  out["label"] = label;
  out["minutes"] = minutes;
  out["price_display"] = price_display;
  out["fair_use"] = fair_use;
  out["apple_product_id"] = optional_json(apple_product_id);
  out["current"] = current;
  return out;
}

Value BillingState::to_dict() const {
  Value out = Value::object();
  out["plan_key"] = plan_key;
  out["plan_label"] = plan_label;
  out["source"] = source;
  out["allowance_minutes"] = allowance_minutes;
  out["used_minutes"] = used_minutes;
  out["period_start"] = period_start;
  out["period_end"] = period_end;
  out["enforcement"] = enforcement;
  out["purchasable"] = purchasable;
  out["comp"] = comp;
  out["can_start_session"] = can_start_session;
  out["grace_until"] = optional_json(grace_until);
  out["rails"] = rails.to_dict();
  // Starting from an explicit array makes an account without offers give [] and not null. Offers
  // skipped while decoding are not held, so they do not reappear here.
  Value offer_list = Value::array();
  for (const auto& offer : offers) offer_list.push_back(offer.to_dict());
  out["offers"] = std::move(offer_list);
  return out;
}

}  // namespace elvarin::api

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The strict decoder's fast path against nlohmann's path: every text must
// get the same tree kind for kind, or the same error and message, whether
// it ends its buffer or stale bytes follow it that would complete it.
#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/fast_decoder.h"
#include "core/json/json.h"
#include "core/json/padded_text.h"
#include "fuzz_input.h"

using namespace elvarin;
using core::json::Value;

namespace {

struct Outcome {
  std::optional<Value> value;
  std::string message;
};

template <class Decode>
Outcome outcome_of(Decode decode) {
  try {
    return Outcome{decode(), ""};
  } catch (const core::ValueError& error) {
    return Outcome{std::nullopt, error.message()};
  }
}

// == alone takes 1, 1u and 1.0 as equal, and 0.0 as -0.0.
bool same_tree(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::value_t::object: {
      if (a.size() != b.size()) return false;
      auto other = b.begin();
      for (auto it = a.begin(); it != a.end(); ++it, ++other) {
        if (it.key() != other.key() || !same_tree(it.value(), other.value())) return false;
      }
      return true;
    }
    case Value::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_tree(a[i], b[i])) return false;
      }
      return true;
    }
    case Value::value_t::number_float:
      return std::bit_cast<std::uint64_t>(a.get<double>()) == std::bit_cast<std::uint64_t>(b.get<double>());
    default:
      return a == b;
  }
}

bool same_outcome(const Outcome& a, const Outcome& b) {
  if (a.value.has_value() != b.value.has_value()) return false;
  return a.value ? same_tree(*a.value, *b.value) : a.message == b.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text_of(data, size);
  const Outcome reference =
      outcome_of([&] { return core::json::parse_strict_without_fast_path(text, fuzz::kMaxJsonBytes); });
  if (!same_outcome(reference, outcome_of([&] { return core::json::parse_strict(text, fuzz::kMaxJsonBytes); }))) {
    __builtin_trap();
  }
  // Followed in its buffer by bytes that would complete a cut text.
  std::string buffer(text);
  buffer.append(core::json::kParsePadding, ']');
  const std::string_view in_place(buffer.data(), text.size());
  if (!same_outcome(reference, outcome_of([&] {
                      return core::json::parse_strict_padded(in_place, buffer.size(), fuzz::kMaxJsonBytes);
                    }))) {
    __builtin_trap();
  }
  // Whatever the fast path answers on its own, nlohmann's path answers too.
  if (std::optional<Value> fast = core::json::decode_fast(in_place, buffer.size())) {
    if (!same_outcome(reference, Outcome{std::move(fast), ""})) __builtin_trap();
  }
  return 0;
}

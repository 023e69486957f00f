// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <array>

#include "api_errors/from_problem.h"
#include "core/error.h"
#include "fuzz_input.h"
#include "pairing/relay/relay_protocol.h"
#include "pairing/relay/relay_refusal.h"

using namespace elvarin;
using core::json::Value;

namespace {

// The relay's answers: a session document (bare or wrapped), the pending
// list, the ack receipt, a snapshot against itself, and a refusal's
// translation on a discovery and on a poll.
using Decoder = fuzz::RecordDecoder;
constexpr std::array<Decoder, 6> kDecoders = {
    [](const Value& v) { (void)pairing::RelaySession::from_dict(pairing::session_document(v)); },
    [](const Value& v) { (void)pairing::pending_sessions_from_dict(v); },
    [](const Value& v) { (void)pairing::RelayReceipt::from_dict(v); },
    [](const Value& v) {
      const auto session = pairing::RelaySession::from_dict(v);
      pairing::require_monotonic_snapshot(session, session);
      (void)pairing::to_string(session);
    },
    [](const Value& v) { (void)pairing::pairing_refusal(*api::from_problem(v, 429), "discover"); },
    [](const Value& v) { (void)pairing::pairing_refusal(*api::from_problem(v, 409), "poll"); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return fuzz::decode_selected_record(kDecoders, data, size);
}

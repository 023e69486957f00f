// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/json/json.h"
#include "fuzz_input.h"
#include "sealing/custody_journal.h"
#include "sealing/custody_journal_model.h"

using namespace elvarin;

// A custody journal page as the server sends it, applied to a screen.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  core::json::Value body;
  try {
    body = core::json::parse_strict(fuzz::text_of(data, size), fuzz::kMaxJsonBytes);
  } catch (const core::ValueError&) {
    return 0;
  }
  try {
    const sealing::CryptoEventPage page = sealing::decode_page(body);
    sealing::CustodyJournalModel model([] { return 0.0; });
    const auto request = std::get<sealing::JournalRequest>(model.load());
    model.apply(request, sealing::JournalOutcome::loaded(page));
    for (const sealing::JournalRow& row : model.rows()) (void)row.timestamp.size();
  } catch (const sealing::CryptoEventDecodeError&) {
    // A page breaking the contract is refused whole.
  }
  return 0;
}

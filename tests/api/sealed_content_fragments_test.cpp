// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// A whole sealed write uploads its envelope from fragments: whatever the
// chunk size, the server receives exactly the compact text seal_payload
// gives, and its digest.
#include <gtest/gtest.h>

#include <sstream>

#include "sealed_content_fixture.h"

namespace elvarin::api {
namespace {

using Value = core::json::Value;

std::span<const std::byte> bytes_of(std::string_view text) { return std::as_bytes(std::span(text)); }

// Where a chunk boundary falls, relative to the envelope's ciphertext text.
enum class Cut { kSmallChunks, kAtTheCiphertextStart, kAtTheCiphertextEnd, kOneChunk };
// The value of the enumerator indexes the table, so the names must stay in the order in which Cut
// declares them, and a new enumerator needs a name here or the lookup runs past the end.
void PrintTo(Cut cut, std::ostream* out) {
  constexpr const char* kNames[] = {"SmallChunks", "AtTheCiphertextStart", "AtTheCiphertextEnd", "OneChunk"};
  *out << kNames[static_cast<int>(cut)];
}

class SealedFragmentsTest : public SealedContentTest, public ::testing::WithParamInterface<Cut> {};

// One envelope is sealed locally to measure where the ciphertext falls, then the same text,
// meeting, write id and key id go through the real write with a chunk size taken from that
// measurement.
TEST_P(SealedFragmentsTest, TheServerReceivesTheCompactEnvelopeText) {
  SealedContentClient client = sealed();
  const std::string wid = core::uuid7();
  // The same envelope but for its fresh keys and nonce has the same layout.
  const std::string layout =
      client.seal_payload(bytes_of("The minutes of the meeting"), "notes", meeting, wid, custody(), key_id);
  // The searched text is six characters long, so adding 6 lands on the first ciphertext character.
  // It matches only the compact form, with no space after the colon.
  const std::size_t ct_start = layout.find("\"ct\":\"") + 6;
  const std::size_t ct_end = layout.find('"', ct_start);
  std::size_t chunk = 0;
  switch (GetParam()) {
    case Cut::kSmallChunks:
      chunk = 37;
      break;
    case Cut::kAtTheCiphertextStart:
      // An index equals the number of bytes before it, so the first chunk ends with the opening
      // quote and the second begins with ciphertext.
      chunk = ct_start;
      break;
    case Cut::kAtTheCiphertextEnd:
      chunk = ct_end;
      break;
    case Cut::kOneChunk:
      chunk = layout.size();
      break;
  }
  // The size has to be in place before the write starts.
  store().set_chunk_size(static_cast<std::int64_t>(chunk));

  client.write_sealed_content("notes", meeting, bytes_of("The minutes of the meeting"), 0, custody(), key_id, wid);

  const std::optional<std::string> received = store().received_bytes(store().upload_ids().at(0));
  ASSERT_TRUE(received.has_value());
  // Only lengths can be compared with the local envelope, because fresh keys and a fresh nonce
  // change the bytes.
  EXPECT_EQ(received->size(), layout.size());
  const Value envelope = Value::parse(*received);
  // Parsing and dumping again gives back the same text only if the upload was already compact.
  EXPECT_EQ(*received, core::json::dump(envelope, core::json::compact_utf8()));
  EXPECT_EQ(std::vector<std::string>({"ctx", "nonce", "ct", "recipients"}), [&] {
    std::vector<std::string> names;
    for (const auto& [name, value] : envelope.items()) names.push_back(name);
    return names;
  }());
  // Opening the envelope catches ciphertext damaged where fragments join, which the length and
  // layout checks would let through.
  EXPECT_EQ(std::string(crypto::open_envelope(envelope, custody().envelope, trusted("notes")).text()),
            "The minutes of the meeting");
}

INSTANTIATE_TEST_SUITE_P(Cuts, SealedFragmentsTest,
                         ::testing::Values(Cut::kSmallChunks, Cut::kAtTheCiphertextStart, Cut::kAtTheCiphertextEnd,
                                           Cut::kOneChunk),
                         [](const ::testing::TestParamInfo<Cut>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace elvarin::api

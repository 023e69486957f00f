// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/fingerprint.h"

#include <ostream>

#include "crypto/pairing/pairing_error.h"
#include "crypto/pairing/transcript.h"

namespace elvarin::crypto::pairing {

// Turns an encoded transcript into a short grouped text, together with its merged checkpoints and
// the results of the local checks. prepare_fingerprint hashes the transcript, hashes that digest
// again behind a label, and encodes the first ten bytes of the second hash.
Bytes fingerprint_preimage(std::span<const std::byte> transcript_hash) {
  if (transcript_hash.size() != 32) fail(PairingFailure::BAD_LENGTH);
  Bytes preimage = label("fingerprint");
  append(preimage, transcript_hash);
  return preimage;
}

std::string fingerprint_encoding(std::span<const std::byte> ten_bytes) {
  if (ten_bytes.size() != 10) fail(PairingFailure::BAD_LENGTH);
  // Ten bytes are 80 bits, too wide for one integer, so they are split into two halves of 40 bits,
  // eight symbols each.
  const std::uint64_t high = read_big_endian(ten_bytes.first(5));
  const std::uint64_t low = read_big_endian(ten_bytes.subspan(5));
  std::string text;
  for (int group = 0; group < 2; ++group) {
    const std::uint64_t bits = group == 0 ? high : low;
    for (int i = 7; i >= 0; --i) {
      // Adds a dash at lengths 4, 9 and 14, giving 16 symbols in four groups, 19 characters in
      // all.
      if (!text.empty() && (text.size() + 1) % 5 == 0) text.push_back('-');
      text.push_back(kCodeAlphabet[bits >> (5 * i) & 0x1f]);
    }
  }
  return text;
}

std::ostream& operator<<(std::ostream& out, const PreparedFingerprint&) {
  return out << "PreparedFingerprint(redacted)";
}

PreparedFingerprint prepare_fingerprint(std::span<const std::byte> t, std::span<const Checkpoint> live,
                                        const LocalAuthority& authority) {
  const TranscriptFields fields = decode_transcript(t);
  PreparedFingerprint prepared;
  prepared.merged = merge(fields.ckpt_a, fields.ckpt_n);
  // The merge keeps one entry per organisation, so each side is also filtered on its own, where
  // the entry that lost is still present.
  const LocalResult from_a = candidacy_filter(fields.ckpt_a, authority);
  const LocalResult from_n = candidacy_filter(fields.ckpt_n, authority);
  LocalResult local = validate_endpoint_local(prepared.merged, live, authority);
  prepared.local.checkpoints = std::move(local.checkpoints);
  // Of the two filter results only the events are used, in the order a, n, merged.
  append_new_events(prepared.local.events, from_a.events);
  append_new_events(prepared.local.events, from_n.events);
  append_new_events(prepared.local.events, local.events);
  prepared.digest = transcript_hash(t);
  const Digest f = sha256(fingerprint_preimage(prepared.digest));
  prepared.fingerprint = fingerprint_encoding(std::span(f).first(10));
  prepared.transcript.assign(t.begin(), t.end());
  return prepared;
}

}  // namespace elvarin::crypto::pairing

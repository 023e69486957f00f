// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "custody/custody_record.h"

namespace elvarin::custody {

// The pure rules of a staged install: what may be staged, and how a staged
// record S merges with the live record L when it is promoted. Refusals are
// CustodyError; any thread.

// A key epoch may advance by at most this much in one replacement.
inline constexpr std::int64_t MAX_KEY_EPOCH_ADVANCE = 16;

// State "uk_only", "full" or "pending", else "corrupt"; a "full" record must
// hold UK and UAK ("corrupt"); a tombstone or an ambiguity marker is
// "record_changed".
void require_install_shape(const CustodyRecord& record);

// The staged checkpoint list merged into the live one (either may be
// absent): per org id the entry with the greater (authority version, policy
// epoch), the live one on a tie, with the larger ork floor; the status is
// the live entry's when it wins, else 2. The same pair with another digest
// is "record_changed"; more than 64 entries "corrupt".
std::optional<std::vector<std::byte>> merge_checkpoint(const std::optional<std::vector<std::byte>>& staged,
                                                       const std::optional<std::vector<std::byte>>& live);

// The record a promotion installs (before its installation is set), or
// "record_changed" when the merge is refused. `replacing_epoch` is the key
// epoch a replacement after a key rotation claims to install.
CustodyRecord merge_for_promotion(const CustodyRecord& staged, const std::optional<CustodyRecord>& live,
                                  std::optional<std::int64_t> replacing_epoch = std::nullopt);

}  // namespace elvarin::custody

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/approver/approver_row_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "approver_store_fixtures.h"
#include "core/sha256.h"

namespace elvarin::pairing {
namespace {

using namespace testing;
using S = ApproverState;

// Rows already on disk must keep reading, so the written bytes are pinned:
// a change of any of these digests is a change of the stored format.
TEST(ApproverRowTextTest, RowsAreWrittenInTheirStoredBytesAndReadBack) {
  struct Case {
    std::string name;
    std::function<ApproverRow()> row;
    std::string digest;
  };
  const std::vector<Case> cases = {
      {"discovered", [] { return approver_row(); }, "0869704f619acdef008c9041fc89330c2e871e2b10860bcca331ec931017665c"},
      {"compare", [] { return compare_row(); }, "fd5062129abf254f2c1ff3b8312831c49b01c7c9a64681af652d27a32360c297"},
      {"posted",
       [] {
         ApproverRow r = posted_row();
         r.transfer_posted_at = kNow + 20.5;
         r.commit->request_body = filled(120, 38);
         return r;
       },
       "65727ed2ec3c0ed1cf00e9c176658ca4cc8bd351a5d6f68e368cd3edfa82a568"},
      {"ended",
       [] {
         ApproverRow r = ended(posted_row(), S::TRANSFERRED_UNACKNOWLEDGED, "lost_response");
         r.commit = commit(false);
         r.adoption_refused_reason = "revoked";
         r.deadline_wall = kNow + 300;
         return r;
       },
       "4015fb0adfc25d7fe29ac0938e8a59f727006057622e7f9c8080eee0f5577203"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApproverRow row = ApproverRow::make(c.row());
    const security::SecureBytes text = encode_approver_row(row);
    EXPECT_EQ(core::sha256_hex(text.text()), c.digest);
    EXPECT_TRUE(same_row(decode_approver_row(text.text()), row));
  }
}

}  // namespace
}  // namespace elvarin::pairing

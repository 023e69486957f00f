// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/local_adoption.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "pairing_fixtures.h"

namespace elvarin::crypto::pairing {
namespace {

using testing::entry;
using testing::failure_of;
using testing::org;

CheckpointEvent declined(const Checkpoint& c, std::string reason) {
  return CheckpointEvent{"checkpoint_not_adopted", c.org_id,     c.authority_version, c.policy_epoch,
                         std::move(reason),        std::nullopt, std::nullopt};
}

TEST(PairingCandidacy, PinsDeclineOlderAuthoritiesAndRefuseNewerOnes) {
  const LocalAuthority pinned({{org(1), 2}});
  EXPECT_EQ(failure_of([&] { (void)candidacy_filter(std::vector{entry(1, 3)}, pinned); }),
            PairingFailure::IDENTITY_MISMATCH);
  const LocalResult result = candidacy_filter(std::vector{entry(1, 1), entry(2, 9)}, pinned);
  EXPECT_EQ(result.checkpoints, std::vector{entry(2, 9)});
  EXPECT_EQ(result.events, std::vector{declined(entry(1, 1), "below_pin")});
}

TEST(PairingCandidacy, CutOffsDeclineFromTheirEpochOnBeforeThePinIsRead) {
  const LocalAuthority authority({{org(1), 1}}, {{{org(1), 5}, 10}}, {{{org(2), 1}, 3}});
  const LocalResult result = candidacy_filter(std::vector{entry(1, 5, 10), entry(2, 1, 2), entry(3, 1, 4)}, authority);
  EXPECT_EQ(result.checkpoints, (std::vector{entry(2, 1, 2), entry(3, 1, 4)}));
  EXPECT_EQ(result.events, std::vector{declined(entry(1, 5, 10), "revoked")});
  EXPECT_EQ(candidacy_filter(std::vector{entry(1, 5, 9)}, LocalAuthority({}, {{{org(1), 5}, 10}})).checkpoints,
            std::vector{entry(1, 5, 9)});
  EXPECT_EQ(candidacy_filter(std::vector{entry(2, 1, 3)}, authority).events,
            std::vector{declined(entry(2, 1, 3), "retired")});
}

TEST(PairingLocalAdoption, LiveEntriesOfEqualOrHigherRankStayAndSayWhy) {
  const LocalAuthority authority({{org(1), 2}});
  const LocalResult result =
      validate_endpoint_local(std::vector{entry(1, 2, 4, 0xd0, 7)}, std::vector{entry(1, 2, 4, 0xd0, 1, 2)}, authority);
  EXPECT_EQ(result.checkpoints, std::vector{entry(1, 2, 4, 0xd0, 7, 2)});
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].kind, "checkpoint_superseded");
  EXPECT_EQ(result.events[0].reason, "live_supersedes");
  EXPECT_EQ(result.events[0].live_epoch, 4);
  EXPECT_EQ(failure_of([&] {
              (void)validate_endpoint_local(std::vector{entry(1, 2, 4, 0xd1)}, std::vector{entry(1, 2, 4, 0xd0)},
                                            authority);
            }),
            PairingFailure::POLICY_SUBSTITUTION);
}

TEST(PairingLocalAdoption, NewerCandidatesNeedAVerifiedChain) {
  const std::vector<Checkpoint> live = {entry(1, 2, 4, 0xd0, 3, 2)};
  const std::vector<Checkpoint> candidate = {entry(1, 2, 6, 0xe0, 1, 1)};
  const std::vector<std::pair<std::string, LocalAuthority::ChainVerifier>> refusing = {
      {"no_verifier", {}},
      {"says_no", [](const Checkpoint&, const Checkpoint&, std::int64_t) { return false; }},
      {"throws",
       [](const Checkpoint&, const Checkpoint&, std::int64_t) -> bool { throw std::runtime_error("unreachable"); }},
  };
  for (const auto& [name, verifier] : refusing) {
    const LocalAuthority authority({{org(1), 2}}, {}, {}, verifier);
    EXPECT_EQ(failure_of([&] { (void)validate_endpoint_local(candidate, live, authority); }),
              PairingFailure::IDENTITY_MISMATCH)
        << name;
  }
  std::int64_t seen_pin = -1;
  const LocalAuthority verified({{org(1), 2}}, {}, {},
                                [&](const Checkpoint& from, const Checkpoint& to, std::int64_t pin) {
                                  seen_pin = pin;
                                  return from == live[0] && to == candidate[0];
                                });
  const LocalResult result = validate_endpoint_local(candidate, live, verified);
  EXPECT_EQ(seen_pin, 2);
  EXPECT_EQ(result.checkpoints, std::vector{entry(1, 2, 6, 0xe0, 3, 2)});
  EXPECT_TRUE(result.events.empty());
}

TEST(PairingLocalAdoption, FloorsAboveTheLocalPolicyAreNotTakenOver) {
  const LocalAuthority authority({}, {}, {}, {}, [](const Checkpoint& c) -> std::optional<std::int64_t> {
    if (c.org_id == org(3)) return std::nullopt;
    return 4;
  });
  const LocalResult result =
      validate_endpoint_local(std::vector{entry(1, 1, 1, 0xd0, 9), entry(2, 1, 1, 0xd0, 4), entry(3, 1, 1, 0xd0, 9)},
                              std::vector<Checkpoint>{}, authority);
  EXPECT_EQ(result.checkpoints,
            (std::vector{entry(1, 1, 1, 0xd0, 0), entry(2, 1, 1, 0xd0, 4), entry(3, 1, 1, 0xd0, 9)}));
  ASSERT_EQ(result.events.size(), 1u);
  EXPECT_EQ(result.events[0].reason, "floor_above_policy");
  EXPECT_EQ(result.events[0].unadopted_floor, 9);
  const LocalAuthority throwing(
      {}, {}, {}, {}, [](const Checkpoint&) -> std::optional<std::int64_t> { throw std::runtime_error("unreadable"); });
  EXPECT_EQ(
      failure_of([&] { (void)validate_endpoint_local(std::vector{entry(1)}, std::vector<Checkpoint>{}, throwing); }),
      PairingFailure::IDENTITY_MISMATCH);
}

TEST(PairingLocalAdoption, RemergeReportsAWireDeclineOnceInItsWirePlace) {
  const LocalAuthority authority({{org(1), 2}});
  const std::vector<Checkpoint> wire = {entry(1, 1, 1)};
  const std::vector<Checkpoint> transferred = {entry(1, 1, 1), entry(2)};
  const LocalResult result = local_remerge(transferred, std::vector<Checkpoint>{}, authority, wire);
  EXPECT_EQ(result.events, std::vector{declined(entry(1, 1, 1), "below_pin")});
  EXPECT_EQ(result.checkpoints, std::vector{entry(2)});
  const LocalResult plain = local_remerge(transferred, std::vector<Checkpoint>{}, authority);
  EXPECT_EQ(plain.events, result.events);
}

TEST(PairingLocalAdoption, AuthorityIsValidatedAndCopied) {
  EXPECT_EQ(failure_of([] { LocalAuthority({{"not-a-uuid", 1}}); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([] { LocalAuthority({{org(1), -1}}); }), PairingFailure::MALFORMED);
  EXPECT_EQ(failure_of([] { LocalAuthority({}, {{{org(1), 1}, MAX_COUNTER + 1}}); }), PairingFailure::MALFORMED);
  std::map<std::string, std::int64_t> pins = {{org(1), 1}};
  const LocalAuthority authority(pins);
  pins[org(1)] = 9;
  EXPECT_EQ(authority.pins().at(org(1)), 1);
  EXPECT_EQ(LocalAuthority::pinning(std::vector{entry(4, 7)}).pins(),
            (std::map<std::string, std::int64_t>{{org(4), 7}}));
  std::ostringstream out;
  out << authority << ' ' << LocalResult{};
  EXPECT_EQ(out.str(), "LocalAuthority(redacted) LocalResult(redacted)");
}

}  // namespace
}  // namespace elvarin::crypto::pairing

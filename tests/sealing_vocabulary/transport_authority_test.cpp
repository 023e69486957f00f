// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing_vocabulary/transport_authority.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace elvarin::sealing {
namespace {

constexpr const char* kAccount = "0190a000-0000-7000-8000-000000000001";

TransportFacts facts(std::optional<ContentMode> floor, bool damaged = false) {
  return TransportFacts{std::string(kAccount), std::string(kAccount), damaged, floor};
}

TEST(TransportAuthorityRegistryTest, ConfirmsOnlyTheExactPairAndForgetsOnAMiss) {
  TransportAuthorityRegistry registry;
  registry.record_plaintext(kAccount, 4);
  EXPECT_TRUE(registry.confirmed(kAccount, 4));
  EXPECT_TRUE(registry.confirmed(kAccount, 4));
  EXPECT_FALSE(registry.confirmed(kAccount, 5));
  // Switching away emptied the slot; coming back cannot revive it.
  EXPECT_FALSE(registry.confirmed(kAccount, 4));
}

TEST(TransportAuthorityRegistryTest, ComparesAccountIdsExactly) {
  TransportAuthorityRegistry registry;
  registry.record_plaintext(kAccount, 1);
  EXPECT_FALSE(registry.confirmed("0190A000-0000-7000-8000-000000000001", 1));
  EXPECT_FALSE(registry.confirmed(kAccount, 1));
}

TEST(TransportAuthorityRegistryTest, ClearForAnotherAccountKeepsTheSlot) {
  TransportAuthorityRegistry registry;
  registry.record_plaintext(kAccount, 1);
  registry.clear(std::string("someone-else"));
  EXPECT_TRUE(registry.confirmed(kAccount, 1));
  registry.clear(std::string(kAccount));
  EXPECT_FALSE(registry.confirmed(kAccount, 1));
  registry.record_plaintext(kAccount, 1);
  registry.clear();
  EXPECT_FALSE(registry.confirmed(kAccount, 1));
}

TEST(TransportAuthorityTest, PlaintextFloorNeedsTheConfirmationForThisBoundary) {
  TransportAuthorityRegistry registry;
  registry.record_plaintext(kAccount, 3);
  const auto source = [] { return facts(ContentMode::PLAINTEXT); };
  const AuthoritySnapshot affirmed = transport_authority(source, 3, registry);
  EXPECT_EQ(affirmed, (AuthoritySnapshot{std::string(kAccount), FieldAuthority::PLAINTEXT_AFFIRMED, 3}));
  EXPECT_EQ(transport_authority(source, 4, registry).authority, FieldAuthority::UNRESOLVED);
  // The lookup for boundary 4 emptied the registry.
  EXPECT_EQ(transport_authority(source, 3, registry).authority, FieldAuthority::UNRESOLVED);
}

TEST(TransportAuthorityTest, DecisionTable) {
  struct Row {
    const char* name;
    TransportFacts facts;
    FieldAuthority expected;
  };
  const Row rows[] = {
      {"sealing floor", facts(ContentMode::SEALING), FieldAuthority::PROTECTED_AFFIRMED},
      {"sealed floor", facts(ContentMode::SEALED), FieldAuthority::PROTECTED_AFFIRMED},
      {"damaged", facts(ContentMode::PLAINTEXT, true), FieldAuthority::UNRESOLVED},
      {"no floor", facts(std::nullopt), FieldAuthority::UNRESOLVED},
      {"no account", TransportFacts{std::nullopt, std::nullopt, false, ContentMode::PLAINTEXT},
       FieldAuthority::UNRESOLVED},
      {"no key", TransportFacts{std::string("Bob"), std::nullopt, false, ContentMode::SEALED},
       FieldAuthority::UNRESOLVED},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransportAuthorityRegistry registry;
    registry.record_plaintext(kAccount, 1);
    const AuthoritySnapshot snapshot = transport_authority([&] { return row.facts; }, 1, registry);
    EXPECT_EQ(snapshot.authority, row.expected);
    EXPECT_EQ(snapshot.account_id, row.facts.reported_account_id);
    EXPECT_EQ(snapshot.credential_boundary, 1u);
    // Every one of these answers drops the confirmation.
    EXPECT_FALSE(registry.confirmed(kAccount, 1));
  }
}

TEST(TransportAuthorityTest, AFailingSourceIsUnresolvedAndNeverThrows) {
  TransportAuthorityRegistry registry;
  registry.record_plaintext(kAccount, 1);
  const AuthoritySnapshot snapshot =
      transport_authority([]() -> TransportFacts { throw std::runtime_error("provider broke"); }, 1, registry);
  EXPECT_EQ(snapshot, (AuthoritySnapshot{std::nullopt, FieldAuthority::UNRESOLVED, 1}));
  EXPECT_FALSE(registry.confirmed(kAccount, 1));
}

}  // namespace
}  // namespace elvarin::sealing

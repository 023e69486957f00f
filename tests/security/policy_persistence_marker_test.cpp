// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "security/policy_persistence_marker.h"

#include <gtest/gtest.h>

#include "support/fault_vault.h"

namespace elvarin::security {
namespace {

// Tests a marker that is kept as one vault entry and tells whether a policy change is still
// pending. The marker leans towards "pending": a stored value of any content, a failed read or a
// failed write all make is_pending() true. A failure is also latched in the marker object, so it
// outlasts the vault's recovery until an operation succeeds. Working, failing and stubborn vaults
// take it through these paths.
constexpr std::string_view kEntry = PolicyPersistenceMarker::kDefaultEntryName;

// Answers every read with a fixed value, whatever was written, to show a
// write that the store did not keep.
class StubbornVault final : public KeyVault {
 public:
  std::optional<SecureBytes> get_secret(std::string_view) override { return SecureBytes::copy_of("other"); }
  void set_secret(std::string_view, std::string_view) override {}
  void delete_secret(std::string_view) override {}
};

TEST(PolicyPersistenceMarkerTest, MarkAndClearRoundTrip) {
  auto vault = std::make_shared<InMemoryVault>();
  PolicyPersistenceMarker marker(vault);
  EXPECT_FALSE(marker.is_pending());
  marker.mark_pending();
  EXPECT_TRUE(marker.is_pending());
  // Pins the exact stored text, which is what a later process would find.
  EXPECT_EQ(vault->get_secret(kEntry)->text(), "pending-v1");
  marker.clear();
  EXPECT_FALSE(marker.is_pending());
  EXPECT_FALSE(vault->get_secret(kEntry).has_value());
}

TEST(PolicyPersistenceMarkerTest, AnyStoredValueCountsAsPending) {
  auto vault = std::make_shared<InMemoryVault>();
  vault->set_secret(kEntry, "something else");
  // The content is not compared, so a value the marker never wrote still counts as pending.
  EXPECT_TRUE(PolicyPersistenceMarker(vault).is_pending());
}

TEST(PolicyPersistenceMarkerTest, OneFailedReadLatchesPendingUntilAnOperationSucceeds) {
  auto vault = std::make_shared<test_support::FaultVault>();
  PolicyPersistenceMarker marker(vault);
  vault->fail_reads(std::make_exception_ptr(KeyVaultUnavailable(-1)));
  // A read that fails cannot rule the marker out, so the answer is true and no exception is
  // thrown.
  EXPECT_TRUE(marker.is_pending());
  vault->fail_reads(nullptr);
  EXPECT_TRUE(marker.is_pending()) << "latched for the rest of the process";
  // The delete works and nothing is left to read, which ends the latch.
  marker.clear();
  EXPECT_FALSE(marker.is_pending());
}

TEST(PolicyPersistenceMarkerTest, WriteFailureIsReportedChainedAndKeepsTheLatch) {
  auto vault = std::make_shared<test_support::FaultVault>();
  PolicyPersistenceMarker marker(vault);
  vault->fail_writes(std::make_exception_ptr(KeyVaultInteractionRequired()));
  try {
    marker.mark_pending();
    FAIL() << "expected a failure";
  } catch (const PolicyPersistenceError& e) {
    EXPECT_STREQ(e.what(), "The organization-policy safety marker could not be written.");
    // The original vault error travels along as the cause, so the caller can still tell a needed
    // prompt from other failures.
    ASSERT_TRUE(e.cause());
    EXPECT_THROW(std::rethrow_exception(e.cause()), KeyVaultInteractionRequired);
  }
  vault->fail_writes(nullptr);
  // The write never reached the vault, so this answer comes from the latch alone.
  EXPECT_TRUE(marker.is_pending());
}

TEST(PolicyPersistenceMarkerTest, ValueNotRetainedOrNotRemoved) {
  // This vault accepts each call but still reads back "other". Both operations read the entry
  // again afterwards: marking finds the wrong value and clearing finds a value at all, each with
  // its own message.
  PolicyPersistenceMarker marker(std::make_shared<StubbornVault>());
  try {
    marker.mark_pending();
    FAIL();
  } catch (const PolicyPersistenceError& e) {
    EXPECT_STREQ(e.what(), "The organization-policy safety marker was not retained.");
  }
  try {
    marker.clear();
    FAIL();
  } catch (const PolicyPersistenceError& e) {
    EXPECT_STREQ(e.what(), "The organization-policy safety marker was not removed.");
  }
  EXPECT_TRUE(marker.is_pending());
}

TEST(PolicyPersistenceMarkerTest, FailedClearWritesThePendingValueBack) {
  auto vault = std::make_shared<test_support::FaultVault>();
  // Written past the marker, so the object under test begins without a latch of its own.
  vault->set_secret(kEntry, "pending-v1");
  PolicyPersistenceMarker marker(vault);
  // Only deletes fail; reads and writes keep working during the clear.
  vault->fail_deletes(std::make_exception_ptr(KeyVaultUnavailable(-1)));
  try {
    marker.clear();
    FAIL();
  } catch (const PolicyPersistenceError& e) {
    EXPECT_STREQ(e.what(), "The organization-policy safety marker could not be cleared.");
  }
  vault->fail_deletes(nullptr);
  // A failed clear must leave the entry in place, so that a marker built later on the same vault
  // sees it too.
  EXPECT_EQ(vault->get_secret(kEntry)->text(), "pending-v1");
  EXPECT_TRUE(marker.is_pending());
}

}  // namespace
}  // namespace elvarin::security

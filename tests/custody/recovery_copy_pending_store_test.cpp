// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/recovery_copy_pending_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "custody/entry_names.h"
#include "custody/recovery_copy_state_error.h"
#include "custody/spare_key_binding.h"
#include "custody_fixtures.h"
#include "custody_store_fixtures.h"
#include "security/key_vault_error.h"
#include "support/child_process.h"
#include "support/file_vault.h"
#include "support/temp_dir.h"

namespace elvarin::custody {
namespace fs = std::filesystem;
namespace {

// Puts the pending store through normal use, damaged data, failed writes, binding changes and
// sudden process death, and checks what the next read makes of it. The fixture builds a new store
// object for most calls, so one step hands its state to the next through the vault entries and the
// overflow folder alone. A short body sits in the vault itself; a longer one sits in a container
// file, with a reference to it in the vault. The crash cases at the end run a persist or a clear
// in a child process that exits at a named step, then let the parent read what is left.
constexpr int kDied = 86;
const std::string kIdempotencyKey = kSession;

// The digest comes from the body given here, not from the one later handed to persist, so a test
// can pair an operation with a body it does not match. The other fields are fixed, which lets a
// stored operation be compared whole with the one read back.
PendingRecoveryOperation operation_for(std::string_view kind, std::string_view body) {
  PendingRecoveryOperationFields fields;
  fields.kind = std::string(kind);
  fields.idempotency_key = kIdempotencyKey;
  fields.expected_generation = 3;
  fields.body_digest = body_digest(body);
  fields.created_at = "2026-01-01T00:00:00Z";
  fields.account_key_id = kKeyId;
  return PendingRecoveryOperation(std::move(fields));
}

// True only for the state error with its one fixed text. An exception of another type passes
// through and fails the calling test, so a changed error type cannot look like a refusal.
bool refused(const std::function<void()>& call) {
  try {
    call();
  } catch (const RecoveryCopyStateError& error) {
    EXPECT_STREQ(error.what(), "invalid_recovery_copy_state");
    return true;
  }
  return false;
}

// A vault that keeps what it is given but reads one entry back altered.
class MisreadingVault final : public security::KeyVault {
 public:
  explicit MisreadingVault(std::string misread) : misread_(std::move(misread)) {}
  std::optional<security::SecureBytes> get_secret(std::string_view name) override {
    std::optional<security::SecureBytes> value = store_.get_secret(name);
    // An absent entry stays absent and other names pass through unchanged, so a single entry
    // misreads and a failure can be pinned on it.
    if (!value || name != misread_) return value;
    // One trailing space is enough: "{}" is stored correctly but comes back as "{} ", which an
    // exact comparison after the write must notice.
    return security::SecureBytes::copy_of(std::string(value->text()) + " ");
  }
  void set_secret(std::string_view name, std::string_view value) override { store_.set_secret(name, value); }
  void delete_secret(std::string_view name) override { store_.delete_secret(name); }

 private:
  std::string misread_;
  security::InMemoryVault store_;
};

// Stores made by one test share vault_ and the temporary folder, so a new store sees what an
// earlier one left, as after a restart.
class PendingStoreTest : public ::testing::Test {
 protected:
  RecoveryCopyPendingStore store(std::shared_ptr<security::KeyVault> vault = nullptr,
                                 RecoveryCopyPendingStore::CrashPoint crash_point = {}) {
    RecoveryCopyPendingStore::Options options;
    // Without a vault argument the store gets the shared vault_; text() looks only there, so a
    // test that passes its own vault has to query that vault directly.
    options.vault = vault ? std::move(vault) : vault_;
    options.account_id = kAccount;
    options.overflow_root = root();
    // The flag is read at each check through this, so a test may flip it after the store is built.
    // The store must not outlive the fixture.
    options.check_binding = [this] {
      if (binding_changed_) throw SpareKeyBindingChanged();
    };
    options.crash_point = std::move(crash_point);
    return RecoveryCopyPendingStore(std::move(options));
  }
  fs::path root() const { return temp_.path() / "checkpoints" / "recovery-copy"; }
  fs::path folder() const { return root() / kAccount; }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ignored;
    // A folder that was never created sets the error code and gives an empty range, so "no folder"
    // counts as "no files". The order is unspecified, which is why callers take files()[0] only
    // after asserting there is one file.
    for (const auto& item : fs::directory_iterator(folder(), ignored)) names.push_back(item.path().filename());
    return names;
  }
  std::optional<std::string> text(std::string_view prefix) { return vault_->text(entry(prefix)); }
  // Nothing of a pending request is left: no entry but a rotation
  // obligation, no file.
  void expect_nothing_left() {
    EXPECT_FALSE(text(PENDING_OPERATION_PREFIX));
    EXPECT_FALSE(text(PENDING_BODY_PREFIX));
    EXPECT_FALSE(text(kPendingBodyKeyPrefix));
    EXPECT_FALSE(text(kPendingBodyCleanupPrefix));
    EXPECT_TRUE(files().empty());
  }

  test_support::TempDir temp_;
  std::shared_ptr<ScriptedVault> vault_ = std::make_shared<ScriptedVault>();
  bool binding_changed_ = false;
};

TEST_F(PendingStoreTest, ABodyUpTo1280CharactersIsKeptInlineAndALongerOneInAContainer) {
  // 1280 and 1281 stand on either side of the inline limit; 1 and 65536 cover a tiny and a large
  // body.
  for (const std::size_t size : {std::size_t{1}, std::size_t{1280}, std::size_t{1281}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    const std::string body(size, 'x');
    const PendingRecoveryOperation operation = operation_for("post", body);
    store().persist(operation, body);

    EXPECT_EQ(text(PENDING_OPERATION_PREFIX), operation.encode());
    const std::string stored = *text(PENDING_BODY_PREFIX);
    if (size <= 1280) {
      EXPECT_EQ(stored, body);
      EXPECT_TRUE(files().empty());
    } else {
      // 88 is 12 characters of "overflow:v1:", 32 of container name, one colon and a 43-character
      // digest.
      ASSERT_EQ(stored.size(), 88u);
      EXPECT_TRUE(is_overflow_reference(stored));
      EXPECT_TRUE(stored.ends_with(":" + body_digest(body)));
      EXPECT_EQ(text(kPendingBodyCleanupPrefix), stored);  // owned by its operation
      ASSERT_EQ(files().size(), 1u);
      const fs::path file = folder() / files()[0];
      // Characters 12 to 43 of the reference name the file, so the vault entry alone is enough to
      // find the container.
      EXPECT_EQ(file.filename(), stored.substr(12, 32) + ".bin");
      // The container is a fixed 32 bytes longer than its body: 1281 bytes give a file of 1313,
      // and 65536 give 65568.
      EXPECT_EQ(fs::file_size(file), size + 32);
      // The mask keeps the nine read, write and execute bits. The file must be 0600 and both
      // folders 0700, whatever the umask of the test run.
      EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
      EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
      EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    const PendingRequest read = store().read_pending();
    ASSERT_TRUE(read.operation);
    EXPECT_EQ(*read.operation, operation);
    EXPECT_EQ(read.body, body);

    // Clearing also resets the state for the next size; a container left over would break the
    // one-file assertion of the following round.
    store().clear_pending();
    expect_nothing_left();
    EXPECT_FALSE(store().read_pending().operation);
  }
}

TEST_F(PendingStoreTest, ADeleteIsPersistedWithoutABodyUnderTheEmptyBodysDigest) {
  store().persist(operation_for("delete", ""), "");
  // A request without a body has no body entry at all, and reads back as no value rather than as
  // an empty text.
  EXPECT_FALSE(text(PENDING_BODY_PREFIX));
  const PendingRequest read = store().read_pending();
  ASSERT_TRUE(read.operation);
  EXPECT_EQ(read.operation->body_digest(), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_FALSE(read.body);
}

TEST_F(PendingStoreTest, AStaleInlineBodyDoesNotOutliveALaterDelete) {
  // A stop between the two writes of a POST's persist leaves its body alone.
  vault_->put(entry(PENDING_BODY_PREFIX), "{\"left\":1}");
  // A body with no operation beside it does not count as a pending request.
  EXPECT_FALSE(store().read_pending().operation);
  // The delete writes no body of its own, so persist has to remove the old entry. Left there, it
  // would sit beside an operation whose digest it does not match.
  store().persist(operation_for("delete", ""), "");
  EXPECT_FALSE(text(PENDING_BODY_PREFIX));
  EXPECT_TRUE(store().read_pending().operation);
}

TEST_F(PendingStoreTest, AStrayInlineBodyDoesNotKeepAnOrphanedContainerAlive) {
  // An inline persist stopped after its body; a later container write
  // stopped as soon as it owned its container.
  vault_->put(entry(PENDING_BODY_PREFIX), "{\"left\":1}");
  // The reference is well formed, but neither its file nor its key exists. Clean-up must accept
  // that, since a writer can stop right after recording ownership and before creating either.
  vault_->put(entry(kPendingBodyCleanupPrefix), "overflow:v1:" + std::string(32, 'a') + ":" + body_digest("x"));
  EXPECT_FALSE(store().read_pending().operation);
  EXPECT_FALSE(text(kPendingBodyCleanupPrefix));
  // The read removes what the clean-up entry owns. The inline body is not part of that and stays
  // until a later persist or discard deals with it.
  EXPECT_EQ(text(PENDING_BODY_PREFIX), "{\"left\":1}");
}

TEST_F(PendingStoreTest, AnOversizedBodyOrOneOfAnotherDigestIsRefusedAndLeavesNothing) {
  // One byte over the limit. The operation carries the matching digest, so the size is the sole
  // reason for the refusal.
  const std::string oversized(kMaxPendingBodyBytes + 1, 'x');
  EXPECT_TRUE(refused([&] { store().persist(operation_for("post", oversized), oversized); }));
  // The two texts mean the same JSON but differ by a space: the digest covers the exact bytes, not
  // the parsed value.
  EXPECT_TRUE(refused([&] { store().persist(operation_for("post", "{}"), "{ }"); }));
  expect_nothing_left();
}

// A container altered on disk, or a reference naming another digest.
struct Tamper {
  std::string name;
  // Gets both the container file and the vault, because some cases damage the bytes on disk and
  // others the entries that refer to them.
  std::function<void(const fs::path& file, ScriptedVault& vault)> apply;
};
void PrintTo(const Tamper& tamper, std::ostream* out) { *out << tamper.name; }

class ContainerTamperTest : public PendingStoreTest, public ::testing::WithParamInterface<Tamper> {};

TEST_P(ContainerTamperTest, IsRefusedOnRead) {
  // 2000 characters is above the inline limit of 1280, so there is a container to tamper with.
  const std::string body(2000, 'y');
  store().persist(operation_for("post", body), body);
  ASSERT_EQ(files().size(), 1u);
  GetParam().apply(folder() / files()[0], *vault_);
  EXPECT_TRUE(refused([&] { store().read_pending(); }));
}

// Rewrites the file in place under the same name. Truncating an existing file keeps its
// permissions, so a refusal afterwards comes from the changed bytes and not from a changed mode.
// The inner block closes the reader before the writer truncates.
void rewrite(const fs::path& file, const std::function<void(std::string&)>& change) {
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  change(bytes);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, ContainerTamperTest,
    ::testing::Values(
        Tamper{"LastByteFlipped",
               [](const fs::path& file, ScriptedVault&) { rewrite(file, [](std::string& b) { b.back() ^= 1; }); }},
        Tamper{"WrongMagic",
               [](const fs::path& file, ScriptedVault&) { rewrite(file, [](std::string& b) { b[3] = '2'; }); }},
        Tamper{"Truncated",
               [](const fs::path& file, ScriptedVault&) { rewrite(file, [](std::string& b) { b.resize(32); }); }},
        Tamper{"OtherDigestInTheReference",
               [](const fs::path&, ScriptedVault& vault) {
                 // The first 45 characters are 12 of prefix, 32 of name and the colon, so what
                 // follows is exactly the digest being swapped.
                 const std::string reference = *vault.text(entry(PENDING_BODY_PREFIX));
                 const std::string other = reference.substr(0, 45) + body_digest("other");
                 vault.put(entry(PENDING_BODY_PREFIX), other);
                 // The clean-up entry gets the same altered reference. With the two entries still
                 // equal, the read has to notice the digest itself and not a mere difference
                 // between them.
                 vault.put(entry(kPendingBodyCleanupPrefix), other);
               }},
        Tamper{"KeyGone", [](const fs::path&, ScriptedVault& vault) { vault.remove(entry(kPendingBodyKeyPrefix)); }},
        Tamper{"ReplacedByALink",
               [](const fs::path& file, ScriptedVault&) {
                 // The link leads to the untouched bytes, so the contents would pass; the read
                 // must refuse the link as such.
                 const fs::path moved = file.string() + ".moved";
                 fs::rename(file, moved);
                 fs::create_symlink(moved, file);
               }}),
    [](const ::testing::TestParamInfo<Tamper>& info) { return info.param.name; });

TEST_F(PendingStoreTest, APersistWhoseOperationWriteFailsLeavesNothing) {
  const std::string body(3000, 'z');
  // The operation is written last, so the container, its key, the clean-up entry and the body
  // reference already exist when this fails and must be taken back. The vault's own error also has
  // to surface as the state error.
  vault_->fail_writes_to(entry(PENDING_OPERATION_PREFIX), std::make_exception_ptr(security::KeyVaultUnavailable(-1)));
  EXPECT_TRUE(refused([&] { store().persist(operation_for("post", body), body); }));
  expect_nothing_left();
}

TEST_F(PendingStoreTest, AWriteThatDoesNotReadBackIsAFailure) {
  // With the body misread, persist must stop before it writes the operation. With the operation
  // misread, that entry is already in the vault and must be removed again, or a failed persist
  // would look pending.
  for (const std::string_view prefix : {PENDING_BODY_PREFIX, PENDING_OPERATION_PREFIX}) {
    const auto vault = std::make_shared<MisreadingVault>(entry(prefix));
    EXPECT_TRUE(refused([&] { store(vault).persist(operation_for("post", "{}"), "{}"); }));
    EXPECT_FALSE(vault->get_secret(entry(PENDING_OPERATION_PREFIX)));
  }
}

TEST_F(PendingStoreTest, AnOrphanedContainerIsRemovedByTheNextRead) {
  const std::string body(2000, 'q');
  store().persist(operation_for("post", body), body);
  // Removing these two entries leaves the file, its key and the clean-up entry, the same state as
  // a persist that stopped before writing the body reference.
  vault_->remove(entry(PENDING_OPERATION_PREFIX));
  vault_->remove(entry(PENDING_BODY_PREFIX));
  EXPECT_FALSE(store().read_pending().operation);
  expect_nothing_left();
}

TEST_F(PendingStoreTest, ABindingChangeDuringAContainerWriteTakesTheContainerBack) {
  const std::string body(2000, 'b');
  int checks = 0;
  RecoveryCopyPendingStore::Options options;
  options.vault = vault_;
  options.account_id = kAccount;
  options.overflow_root = root();
  // A counter replaces the fixture's flag because the change has to fall in the middle of one
  // persist. Checks after the third pass again, so the take-back is not blocked.
  options.check_binding = [&] {
    if (++checks == 3) throw SpareKeyBindingChanged();  // the check after the container is on disk
  };
  RecoveryCopyPendingStore fenced(std::move(options));
  // The binding error must arrive under its own type, not turned into the general state error.
  EXPECT_THROW(fenced.persist(operation_for("post", body), body), SpareKeyBindingChanged);
  expect_nothing_left();
}

TEST_F(PendingStoreTest, TheRotationObligationIsExactCanonicalJson) {
  EXPECT_FALSE(store().read_rotation_obligation());
  store().set_rotation_obligation({4, kKeyId});
  // The entry is compared as text: keys in alphabetical order, no spaces, a plain integer.
  EXPECT_EQ(text(kRotationObligationPrefix), R"({"account_key_id":")" + kKeyId + R"(","new_recovery_revision":4})");
  const std::optional<RotationObligation> read = store().read_rotation_obligation();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->new_recovery_revision, 4);
  EXPECT_EQ(read->account_key_id, kKeyId);

  // Refused are a missing key, an empty key id, revision 0, 1.0 and true in place of an integer,
  // an extra key, a value that is no object, and cut-off JSON.
  for (const std::string bad :
       {R"({"account_key_id":"k"})", R"({"account_key_id":"","new_recovery_revision":1})",
        R"({"account_key_id":"k","new_recovery_revision":0})", R"({"account_key_id":"k","new_recovery_revision":1.0})",
        R"({"account_key_id":"k","new_recovery_revision":true})",
        R"({"account_key_id":"k","new_recovery_revision":1,"x":1})", "[]", "{"}) {
    SCOPED_TRACE(bad);
    vault_->put(entry(kRotationObligationPrefix), bad);
    EXPECT_TRUE(refused([&] { store().read_rotation_obligation(); }));
  }
  // The entry still holds the last bad text, "{", so clearing must work without first parsing what
  // it deletes.
  store().clear_rotation_obligation();
  EXPECT_FALSE(store().read_rotation_obligation());
}

TEST_F(PendingStoreTest, EveryRotationObligationStepChecksTheBinding) {
  const std::string stored = R"({"account_key_id":")" + kKeyId + R"(","new_recovery_revision":4})";
  const std::vector<std::pair<std::string, std::function<void(RecoveryCopyPendingStore&)>>> steps = {
      {"read", [](RecoveryCopyPendingStore& s) { (void)s.read_rotation_obligation(); }},
      {"set",
       [](RecoveryCopyPendingStore& s) {
         s.set_rotation_obligation({5, kKeyId});
       }},
      {"clear", [](RecoveryCopyPendingStore& s) { s.clear_rotation_obligation(); }},
  };
  for (const auto& [name, step] : steps) {
    SCOPED_TRACE(name);
    // Written anew each round, so every step starts from the same entry and any change can be
    // blamed on that step.
    vault_->put(entry(kRotationObligationPrefix), stored);
    binding_changed_ = true;
    // Built outside the expectation: the throw has to come from the step, and building a store
    // under a changed binding must succeed.
    RecoveryCopyPendingStore fenced = store();
    EXPECT_THROW(step(fenced), SpareKeyBindingChanged);
    EXPECT_EQ(text(kRotationObligationPrefix), stored);  // checked before anything is touched
    binding_changed_ = false;
  }

  // A binding that moves during the delete is reported, not passed over.
  int checks = 0;
  RecoveryCopyPendingStore::Options options;
  options.vault = vault_;
  options.account_id = kAccount;
  options.overflow_root = root();
  options.check_binding = [&] {
    // The first check passes and the delete goes ahead; the second one throws. The loop's last
    // round left an entry in the vault for this delete.
    if (++checks == 2) throw SpareKeyBindingChanged();
  };
  RecoveryCopyPendingStore moving(std::move(options));
  EXPECT_THROW(moving.clear_rotation_obligation(), SpareKeyBindingChanged);
}

TEST_F(PendingStoreTest, ResidueNoReadClearsIsDiscardedWhole) {
  // The operation beside a body that is not the container the clean-up
  // owns: no interrupted step leaves this, so every read refuses it.
  const std::string body(2000, 'r');
  store().persist(operation_for("post", body), body);
  // 900 characters would be a valid inline size, but this is neither the reference that the
  // clean-up entry names nor a body with the operation's digest.
  vault_->put(entry(PENDING_BODY_PREFIX), body.substr(0, 900));
  EXPECT_TRUE(refused([&] { store().read_pending(); }));
  // Persist refuses as well, so a new request cannot silently replace the unresolved one. That
  // leaves discard_residue as the way out.
  EXPECT_TRUE(refused([&] { store().persist(operation_for("delete", ""), ""); }));

  store().discard_residue();
  expect_nothing_left();
  EXPECT_FALSE(store().read_pending().operation);
}

// ---- a process that dies at a durable step ----

enum class Action { kPersistOverflow, kPersistInline, kClearOverflow, kClearInline };
// What the next read must find. A persist takes effect once its operation is written; before that
// the outcome is kNothing. A clear takes effect once the body is removed, even though the
// operation entry is still there.
enum class Left {
  kNothing,  // nothing pending, nothing on disk
  kIntact,   // the very operation and body
};

struct CrashCase {
  std::string name;
  Action action;
  // Must equal a step name the store reports. With a misspelt name the child would run to its end
  // and the status assertion would fail.
  std::string step;
  Left left;
  // An inline body whose operation was never written is ignored, not removed.
  bool stray_body = false;
};
void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }

class PendingStoreCrashTest : public PendingStoreTest, public ::testing::WithParamInterface<CrashCase> {
 protected:
  // Kept on disk because the child's memory is lost with it. Each call gives a new object, so the
  // parent reads what was really written.
  std::shared_ptr<test_support::FileVault> shared_vault() {
    return std::make_shared<test_support::FileVault>(temp_.path() / "vault");
  }
};

TEST_P(PendingStoreCrashTest, LeavesStateTheNextReadResolves) {
  const CrashCase& c = GetParam();
  const bool inline_body = c.action == Action::kPersistInline || c.action == Action::kClearInline;
  const bool clears = c.action == Action::kClearOverflow || c.action == Action::kClearInline;
  // 900 characters stay inline and 5000 need a container, so the size alone selects the path under
  // test.
  const std::string body(inline_body ? 900 : 5000, 'c');
  const PendingRecoveryOperation operation = operation_for("post", body);
  // A clear needs something to clear, so a complete persist runs in the parent first, without a
  // crash point.
  if (clears) store(shared_vault()).persist(operation, body);

  const int status = test_support::run_in_child([&] {
    RecoveryCopyPendingStore doomed = store(shared_vault(), [&](std::string_view step) {
      // _exit skips destructors and exit handlers, so nothing in the child can tidy up, as with a
      // real sudden stop. Status 86 tells this exit from the normal 0.
      if (step == c.step) ::_exit(kDied);
    });
    if (clears) {
      doomed.clear_pending();
    } else {
      doomed.persist(operation, body);
    }
    return 0;
  });
  ASSERT_EQ(status, kDied) << "the step was never reached";

  RecoveryCopyPendingStore after = store(shared_vault());
  switch (c.left) {
    case Left::kNothing:
      EXPECT_FALSE(after.read_pending().operation);
      break;
    case Left::kIntact: {
      const PendingRequest read = after.read_pending();
      ASSERT_TRUE(read.operation);
      EXPECT_EQ(*read.operation, operation);
      EXPECT_EQ(read.body, body);
      // Clears the surviving request so the checks below fit both outcomes. After "clear.owned" it
      // also shows that an interrupted clear can be run again.
      after.clear_pending();
      break;
    }
  }
  EXPECT_FALSE(after.read_pending().operation);
  EXPECT_TRUE(files().empty());
  const auto vault = shared_vault();
  for (const std::string_view prefix :
       {PENDING_OPERATION_PREFIX, PENDING_BODY_PREFIX, kPendingBodyKeyPrefix, kPendingBodyCleanupPrefix}) {
    // A body left by an inline persist has no clean-up entry that owns it, so it is the one entry
    // allowed to remain.
    const bool expected = c.stray_body && prefix == PENDING_BODY_PREFIX;
    EXPECT_EQ(vault->get_secret(entry(prefix)).has_value(), expected) << prefix;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, PendingStoreCrashTest,
    ::testing::Values(
        CrashCase{"PersistAfterOwningTheContainer", Action::kPersistOverflow, "container.owned", Left::kNothing},
        CrashCase{"PersistAfterTheKey", Action::kPersistOverflow, "container.key", Left::kNothing},
        CrashCase{"PersistAfterTheTemporary", Action::kPersistOverflow, "container.temporary", Left::kNothing},
        CrashCase{"PersistAfterTheContainer", Action::kPersistOverflow, "container.written", Left::kNothing},
        CrashCase{"PersistAfterTheBodyReference", Action::kPersistOverflow, "persist.body", Left::kNothing},
        CrashCase{"PersistAfterTheOperation", Action::kPersistOverflow, "persist.operation", Left::kIntact},
        CrashCase{"InlinePersistAfterTheBody", Action::kPersistInline, "persist.body", Left::kNothing, true},
        CrashCase{"InlinePersistAfterTheOperation", Action::kPersistInline, "persist.operation", Left::kIntact},
        CrashCase{"ClearAfterOwning", Action::kClearOverflow, "clear.owned", Left::kIntact},
        CrashCase{"ClearAfterTheBody", Action::kClearOverflow, "clear.body", Left::kNothing},
        CrashCase{"ClearAfterTheOperation", Action::kClearOverflow, "clear.operation", Left::kNothing},
        CrashCase{"ClearAfterTheContainerFile", Action::kClearOverflow, "cleanup.container", Left::kNothing},
        CrashCase{"InlineClearAfterTheBody", Action::kClearInline, "clear.body", Left::kNothing},
        CrashCase{"InlineClearAfterTheOperation", Action::kClearInline, "clear.operation", Left::kNothing}),
    [](const ::testing::TestParamInfo<CrashCase>& info) { return info.param.name; });

}  // namespace
}  // namespace elvarin::custody

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The latch's floor, its reading of damaged or foreign files, its refusals
// and its session floor, on a real folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "latch_fixture.h"
#include "support/raised.h"

namespace elvarin::sealing {
namespace {

using test_support::raised;
using Value = core::json::Value;

// Drives the account latch against a real folder and checks both the state it returns and the
// files it leaves. Most tests take a latch from fresh(), feed it server answers through
// answering(body(...)), then compare state(), durable_floor() and the text of the account's files.
// A second fresh() on the same folder stands for a restarted process: it sees only what was
// written, which separates the durable floor from one held in memory. The parameterized suite
// plants file contents first and then reads them. Expected refusals go through refusal_of, which
// reduces them to their reason.
std::optional<IntegrityReason> refusal_of(const std::function<void()>& call) {
  const auto refusal = raised<IntegrityRefusal>(call);
  // A call that is not refused yields nullopt, which is unequal to every reason, so a wrongly
  // accepted call fails the caller's EXPECT_EQ.
  if (!refusal) return std::nullopt;
  EXPECT_EQ(refusal->message(), to_token(refusal->reason()));  // the reason and nothing else
  EXPECT_FALSE(refusal->cause());
  return refusal->reason();
}

// Expected states list the mode, then the issue, then the session-only flag; what is left out
// keeps its default.
const LatchState kPlaintext{ContentMode::PLAINTEXT};
const LatchState kSealing{ContentMode::SEALING};
const LatchState kSealed{ContentMode::SEALED};
// Both blocked states report SEALED whatever the files prove. With a record and evidence at
// sealing plus a reservation, state() gives kPending while durable_floor() still answers SEALING.
const LatchState kCorrupt{ContentMode::SEALED, IntegrityReason::CORRUPT_LATCH};
const LatchState kPending{ContentMode::SEALED, IntegrityReason::OBSERVATION_PENDING};

using LatchTest = LatchFolderTest;

// Only a non-empty text in "sealing_started_at" means sealing started.
TEST_F(LatchTest, OnlyANonEmptyStartTextRaisesPlaintextToSealing) {
  for (const Value& started : {Value(""), Value(0), Value(false), Value::object()}) {
    SCOPED_TRACE(started.dump());
    // Each value must meet an install without a floor. A wrong rise to sealing would otherwise
    // stay on disk and fail the later rounds as well.
    std::filesystem::remove_all(folder());
    Value answer = body("plaintext");
    answer["sealing_started_at"] = started;
    EXPECT_EQ(fresh()->refresh(kAccount, answering(answer)), kPlaintext);
  }
}

TEST_F(LatchTest, AFreshInstallIsPlaintextAndTheFloorOnlyRises) {
  auto latch = fresh();
  // The order matters here: the floor is nullopt only until the first state() call, which settles
  // plaintext.
  EXPECT_EQ(latch->durable_floor(kAccount), std::nullopt);
  EXPECT_EQ(latch->state(kAccount), kPlaintext);
  EXPECT_EQ(latch->durable_floor(kAccount), ContentMode::PLAINTEXT);  // remembered

  // The mode field still says plaintext; the start text alone lifts the answer to sealing, and
  // sealing is the mode that gets stored.
  Value started = body("plaintext");
  started["sealing_started_at"] = "2026-01-02T03:04:05+00:00";
  EXPECT_EQ(latch->refresh(kAccount, answering(started)), kSealing);
  // The two files differ in form. .seal gains one newline-ended line per raise, while .json holds
  // just the current record with no newline.
  EXPECT_EQ(text(".seal"), line("sealing") + "\n");
  EXPECT_EQ(text(".json"), line("sealing"));
  EXPECT_FALSE(exists(".reservation"));
  EXPECT_FALSE(exists(".pending"));

  // The server going back never lowers the floor, and writes nothing.
  EXPECT_EQ(latch->refresh(kAccount, answering(body("plaintext"))), kSealing);
  EXPECT_EQ(text(".json"), line("sealing"));

  // An upper-case id is the same account.
  std::string upper = kAccount;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(latch->refresh(kAccount, answering(body("sealed", upper))), kSealed);
  // The second raise adds its line after the first, so .seal keeps the whole climb while .json is
  // replaced.
  EXPECT_EQ(text(".seal"), line("sealing") + "\n" + line("sealed") + "\n");
  EXPECT_EQ(text(".json"), line("sealed"));

  // From sealed, a lower answer is refused, unlike the step above, where a floor of sealing
  // absorbed a plaintext answer and simply returned sealing.
  for (const char* lower : {"sealing", "plaintext"}) {
    EXPECT_EQ(refusal_of([&] { latch->refresh(kAccount, answering(body(lower))); }), IntegrityReason::MODE_ROLLBACK);
  }
  EXPECT_EQ(text(".json"), line("sealed"));
  EXPECT_FALSE(exists(".reservation"));
  // A fresh process reads the same floor from disk.
  EXPECT_EQ(fresh()->state(kAccount), kSealed);
  EXPECT_EQ(fresh()->durable_floor(kAccount), ContentMode::SEALED);
  // Signing out keeps the floor and its record, so the same account cannot come back as plaintext
  // by signing in again.
  EXPECT_EQ(latch->sign_out(kAccount), kSealed);
  EXPECT_TRUE(exists(".json"));
}

TEST_F(LatchTest, UnusableServerAnswersAreRefusedAndLeaveNoReservation) {
  Value no_mode = body("sealed");
  no_mode.erase("content_mode");
  Value disabled = body("sealed");
  // Sealing switched off contradicts a sealed mode but agrees with a plaintext one, so the same
  // field is refused in one case and accepted in the other.
  disabled["sealing_enabled"] = false;
  Value disabled_plaintext = body("plaintext");
  disabled_plaintext["sealing_enabled"] = false;
  struct Case {
    const char* name;
    Value response;
    std::optional<IntegrityReason> refusal;  // none: settles plaintext
  };
  const std::vector<Case> cases = {
      {"not an object", Value::array({"sealed"}), IntegrityReason::INVALID_OBSERVATION},
      {"no mode", no_mode, IntegrityReason::INVALID_OBSERVATION},
      {"unknown mode", body("sealed_v3"), IntegrityReason::INVALID_OBSERVATION},
      {"sealing disabled yet sealed", disabled, IntegrityReason::INVALID_OBSERVATION},
      {"account id not canonical", body("sealed", "someone"), IntegrityReason::INVALID_OBSERVATION},
      {"another account", body("sealed", kOtherAccount), IntegrityReason::ACCOUNT_MISMATCH},
      {"sealing disabled, plaintext", disabled_plaintext, std::nullopt},
      {"no account id", Value{{"content_mode", "plaintext"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is shared by all cases. That works because none of them raises the floor above
    // plaintext; a case that did would need its own folder.
    auto latch = fresh();
    if (c.refusal) {
      EXPECT_EQ(refusal_of([&] { latch->refresh(kAccount, answering(c.response)); }), c.refusal);
    } else {
      EXPECT_EQ(latch->refresh(kAccount, answering(c.response)), kPlaintext);
    }
    // The server did answer here, so the reservation is gone even when the answer was refused.
    // Only a fetch that throws leaves one, as the next test shows.
    EXPECT_FALSE(exists(".reservation"));
    EXPECT_EQ(latch->state(kAccount), kPlaintext);
  }
}

TEST_F(LatchTest, AFailedFetchLeavesAReservationThatBlocksContentUntilAReconcile) {
  auto latch = fresh();
  latch->refresh(kAccount, answering(body("sealing")));
  // The error is thrown inside the fetch callback, so refresh ends without any answer to judge.
  // The reservation found afterwards is what marks the storage as interrupted.
  EXPECT_THROW(latch->refresh(kAccount, [](const std::string&) -> Value { throw core::OSError("offline", EIO); }),
               core::OSError);  // unchanged
  EXPECT_TRUE(exists(".reservation"));

  // A new latch has no memory of the failed fetch, so the block it reports can come only from the
  // reservation file.
  auto restarted = fresh();
  EXPECT_EQ(restarted->state(kAccount), kPending);
  EXPECT_EQ(refusal_of([&] { restarted->check_content(kAccount, ContentProjection::NOTES, "sealed", "read"); }),
            IntegrityReason::OBSERVATION_PENDING);
  EXPECT_EQ(restarted->durable_floor(kAccount), ContentMode::SEALING);  // a reservation proves nothing

  // A refused observation on interrupted storage keeps the reservation.
  EXPECT_EQ(refusal_of([&] { restarted->refresh(kAccount, answering(body("sealed", kOtherAccount))); }),
            IntegrityReason::ACCOUNT_MISMATCH);
  EXPECT_TRUE(exists(".reservation"));

  // The server says plaintext, but the files prove sealing, so the reconcile settles on the higher
  // of the two. Having settled, it removes the reservation, and state() stops reporting a pending
  // observation.
  EXPECT_EQ(restarted->refresh(kAccount, answering(body("plaintext"))), kSealing);
  EXPECT_FALSE(exists(".reservation"));
  EXPECT_EQ(restarted->state(kAccount), kSealing);
}

TEST_F(LatchTest, TheContentCheckGuardsEveryRepresentation) {
  auto latch = fresh();
  // Bad requests refuse before any storage is touched.
  for (auto [representation, operation] : {std::pair{"Sealed", "read"}, {"", "read"}, {"sealed", "delete"}}) {
    // The init captures copy the structured bindings into ordinary variables, since lambdas could
    // not capture bindings directly before C++20.
    EXPECT_EQ(refusal_of([&, representation = representation, operation = operation] {
                latch->check_content(kAccount, ContentProjection::NOTES, representation, operation);
              }),
              IntegrityReason::INVALID_OBSERVATION);
  }
  // A cast can produce a projection outside the enum, so the projection is checked like the two
  // texts.
  EXPECT_EQ(refusal_of([&] { latch->check_content(kAccount, static_cast<ContentProjection>(42), "sealed", "read"); }),
            IntegrityReason::INVALID_OBSERVATION);
  // Not even the folder has been created, which shows that argument checks come before the latch
  // prepares its storage.
  EXPECT_FALSE(std::filesystem::exists(folder()));

  // A proposed sealed write proves nothing; a sealed read proves sealing began.
  EXPECT_EQ(latch->check_content(kAccount, ContentProjection::TRANSCRIPT, "sealed", "write"), kPlaintext);
  // This is a floor of sealing with no issue and the session-only flag set: it lives in this latch
  // object and not in the files.
  const LatchState session{ContentMode::SEALING, std::nullopt, true};
  EXPECT_EQ(latch->check_content(kAccount, ContentProjection::TRANSCRIPT, "sealed", "sync"), session);
  EXPECT_EQ(latch->state(kAccount), session);
  EXPECT_EQ(latch->durable_floor(kAccount), ContentMode::PLAINTEXT);  // never the session floor
  EXPECT_FALSE(exists(".json"));
  // Plaintext content is still readable while the floor is sealing, because both kinds can exist
  // then. It is refused once the floor is sealed, as checked below.
  EXPECT_EQ(latch->check_content(kAccount, ContentProjection::NOTES, "plaintext", "read"), session);

  latch->refresh(kAccount, answering(body("sealed")));
  // This uses raised directly because the projection is needed too, and refusal_of hands back only
  // the reason.
  const auto refusal = raised<IntegrityRefusal>(
      [&] { latch->check_content(kAccount, ContentProjection::MEETING_TITLE, "plaintext", "read"); });
  // The next lines dereference the refusal, so the test must stop here if there was none.
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->reason(), IntegrityReason::PLAINTEXT_CONTENT);
  EXPECT_EQ(refusal->projection(), ContentProjection::MEETING_TITLE);
  EXPECT_EQ(latch->check_content(kAccount, ContentProjection::NOTES, "sealed", "read"), kSealed);
}

TEST_F(LatchTest, ASealedRefusalRaisesOnlyTheSessionFloor) {
  auto latch = fresh();
  const LatchState session{ContentMode::SEALING, std::nullopt, true};
  EXPECT_EQ(latch->observe_content_sealed(kAccount), session);
  EXPECT_FALSE(exists(".json"));
  EXPECT_FALSE(exists(".seal"));
  EXPECT_EQ(fresh()->state(kAccount), kPlaintext);  // nothing persisted
  latch->refresh(kAccount, answering(body("sealed")));
  // Once sealed is durable, the same observation returns plain kSealed: it neither lowers the mode
  // to sealing nor sets the session-only flag.
  EXPECT_EQ(latch->observe_content_sealed(kAccount), kSealed);
}

TEST_F(LatchTest, FilesRegressedBehindTheProcesssBackAreCorrupt) {
  auto latch = fresh();
  latch->refresh(kAccount, answering(body("sealing")));
  // With both files gone the folder looks like a fresh install, which a new latch would read as
  // plaintext. Only this latch's memory of sealing reveals the loss.
  std::filesystem::remove(file(".json"));
  std::filesystem::remove(file(".seal"));
  EXPECT_EQ(latch->state(kAccount), kCorrupt);
  // Sticky within the process: a refresh on storage that is not interrupted is refused.
  EXPECT_EQ(refusal_of([&] { latch->refresh(kAccount, answering(body("sealing"))); }), IntegrityReason::CORRUPT_LATCH);
}

TEST_F(LatchTest, AFolderSwappedUnderTheLatchIsReadAtItsPath) {
  auto latch = fresh();
  latch->refresh(kAccount, answering(body("sealing")));
  // The original files survive under another name, and an empty folder takes their place. A latch
  // that held on to the old folder would still find its floor and report sealing.
  std::filesystem::rename(folder(), temp.path() / "moved");
  std::filesystem::create_directory(folder());
  EXPECT_EQ(latch->state(kAccount), kCorrupt);  // the folder at the path has lost the floor
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "moved" / (kAccount + std::string(".reservation"))));
}

TEST_F(LatchTest, ClearingNeedsAReasonAndKeepsTheLockFile) {
  auto latch = fresh();
  latch->refresh(kAccount, answering(body("sealed")));
  // A leftover temporary file is planted so that clearing is shown to remove more than the
  // finished files.
  write(".seal.tmp", "x");
  // A reason outside the enum is rejected before anything is deleted, as the surviving record
  // shows.
  EXPECT_THROW(latch->clear_account(kAccount, static_cast<ClearReason>(9)), core::ValueError);
  EXPECT_TRUE(exists(".json"));
  latch->clear_account(kAccount, ClearReason::REMOTE_WIPE);
  for (const char* suffix : {".json", ".seal", ".seal.tmp", ".pending", ".reservation"}) EXPECT_FALSE(exists(suffix));
  EXPECT_TRUE(exists(".lock"));
  // If clearing deleted only the files, the remembered sealed floor would make the empty folder
  // read as corrupt, as it does when files vanish without a clear.
  EXPECT_EQ(latch->state(kAccount), kPlaintext);  // memory forgotten too
  EXPECT_EQ(latch->durable_floor(kAccount), ContentMode::PLAINTEXT);
}

TEST_F(LatchTest, EveryOperationRefusesAnIdThatIsNotAVersion7Uuid) {
  auto latch = fresh();
  // Every entry point that takes an account id is listed. Add new ones here, so that none reaches
  // the disk with an unchecked id.
  const std::vector<std::function<void(const std::string&)>> operations = {
      [&](const std::string& id) { latch->state(id); },
      [&](const std::string& id) { latch->durable_floor(id); },
      [&](const std::string& id) { latch->refresh(id, answering(body("sealed"))); },
      [&](const std::string& id) { latch->observe_content_sealed(id); },
      [&](const std::string& id) { latch->check_content(id, ContentProjection::NOTES, "sealed", "read"); },
      [&](const std::string& id) { latch->sign_out(id); },
      [&](const std::string& id) { latch->clear_account(id, ClearReason::ACCOUNT_DELETION); },
  };
  // In turn: an empty id, a leading space, version digit 4 instead of 7, a fourth group starting
  // with 7 where a standard UUID has 8, 9, a or b, and a relative path.
  for (const std::string id : {"", " 0190b5a8-7b1e-7c3d-9f00-000000000001", "0190b5a8-7b1e-4c3d-9f00-000000000001",
                               "0190b5a8-7b1e-7c3d-7f00-000000000001", "../etc"}) {
    for (const auto& operation : operations) {
      const auto error = raised<core::ValueError>([&] { operation(id); });
      ASSERT_TRUE(error) << id;
      // The message is fixed text, so the rejected id is not echoed in it.
      EXPECT_EQ(error->message(), "invalid account id");
    }
  }
  // No operation created the folder, so the id is rejected before it is used to build a file name.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

// --- files as a crash, a rollback or another program left them ---

struct DiskCase {
  const char* name;
  // Pairs of file suffix and exact bytes, written as given with nothing added, so that torn or
  // foreign content can be described.
  std::vector<std::pair<const char*, std::string>> files;
  LatchState state;                  // what a fresh process reads
  // Empty with no floor_refusal means durable_floor() must answer nullopt. When floor_refusal is
  // set, this field is not looked at.
  std::optional<ContentMode> floor;  // durable_floor, when it answers
  std::optional<IntegrityReason> floor_refusal;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of a dump of
// the struct.
void PrintTo(const DiskCase& c, std::ostream* os) { *os << c.name; }

// Builds .seal content as the latch writes it, one newline-ended line per mode. For example,
// sealing then sealed gives the two lines left by two raises.
std::string evidence(std::initializer_list<const char*> modes) {
  std::string text;
  for (const char* mode : modes) text += record_line(mode) + "\n";
  return text;
}

class LatchDiskTest : public LatchFolderTest, public ::testing::WithParamInterface<DiskCase> {};

TEST_P(LatchDiskTest, AFreshProcessReadsTheFilesAsTheyAre) {
  const DiskCase& c = GetParam();
  for (const auto& [suffix, bytes] : c.files) write(suffix, bytes);
  // The floor is asked for before the state on purpose. In the "nothing" case it must be nullopt,
  // but after state() has settled plaintext it would answer PLAINTEXT.
  auto latch = fresh();
  if (c.floor_refusal) {
    EXPECT_EQ(refusal_of([&] { latch->durable_floor(kAccount); }), c.floor_refusal);
  } else {
    EXPECT_EQ(latch->durable_floor(kAccount), c.floor);
  }
  EXPECT_EQ(latch->state(kAccount), c.state);
  if (c.state.issue == IntegrityReason::CORRUPT_LATCH && !c.state.session_only) {
    // Damage is never repaired by a server answer; nothing lowers it.
    auto other = fresh();
    // Both outcomes are allowed: refresh may settle, as it can on interrupted storage, or refuse
    // as corrupt. Any other refusal reason fails the check, and the mode afterwards must not be
    // plaintext either way.
    try {
      other->refresh(kAccount, answering(body("plaintext")));
    } catch (const IntegrityRefusal& refusal) {
      EXPECT_EQ(refusal.reason(), IntegrityReason::CORRUPT_LATCH);
    }
    EXPECT_NE(other->state(kAccount).mode, ContentMode::PLAINTEXT);
  }
}

// Spaces after a JSON value are legal, so padding a good record makes its size the only thing
// wrong with it.
std::string padded(std::size_t characters) { return std::string(characters, ' '); }

// Record and evidence must agree for a clean state. When both are readable but the evidence is
// ahead, the state is corrupt yet the floor still answers with the evidence: a record at sealing
// under evidence of sealing then sealed gives SEALED. Unreadable files, or a sealed record without
// evidence, make the floor refuse as well. An unfinished last evidence line is ignored, so sealing
// plus a torn line still reads as sealing. Three lines are corrupt, since a floor can rise only
// twice.
INSTANTIATE_TEST_SUITE_P(
    Files, LatchDiskTest,
    ::testing::Values(
        DiskCase{"nothing", {}, kPlaintext, std::nullopt, {}},
        DiskCase{"plaintext record", {{".json", record_line("plaintext")}}, kPlaintext, ContentMode::PLAINTEXT, {}},
        DiskCase{"sealing",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealing"})}},
                 kSealing,
                 ContentMode::SEALING,
                 {}},
        DiskCase{"sealed over sealing",
                 {{".json", record_line("sealed")}, {".seal", evidence({"sealing", "sealed"})}},
                 kSealed,
                 ContentMode::SEALED,
                 {}},
        DiskCase{"torn trailing evidence line",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealing"}) + "{\"version\": 1, \"acc"}},
                 kSealing,
                 ContentMode::SEALING,
                 {}},
        DiskCase{"CR LF and CR line ends",
                 {{".json", record_line("sealed")},
                  {".seal", record_line("sealing") + "\r\n" + record_line("sealed") + "\r"}},
                 kSealed,
                 ContentMode::SEALED,
                 {}},
        DiskCase{"stale evidence temporary",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealing"})}, {".seal.tmp", "half"}},
                 kSealing,
                 ContentMode::SEALING,
                 {}},
        DiskCase{"three evidence lines",
                 {{".json", record_line("sealed")}, {".seal", evidence({"sealing", "sealed", "sealed"})}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"evidence going down",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealed", "sealing"})}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"plaintext evidence line",
                 {{".json", record_line("plaintext")}, {".seal", evidence({"plaintext"})}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"sealed record without evidence",
                 {{".json", record_line("sealed")}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"evidence without record", {{".seal", evidence({"sealing"})}}, kCorrupt, ContentMode::SEALING, {}},
        DiskCase{"evidence above the record (cut between replaces)",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealing", "sealed"})}},
                 kCorrupt,
                 ContentMode::SEALED,
                 {}},
        DiskCase{"foreign account record",
                 {{".json", record_line("sealing", kOtherAccount)}, {".seal", evidence({"sealing"})}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"truncated record",
                 {{".json", record_line("sealing").substr(0, 20)}, {".seal", evidence({"sealing"})}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"duplicate keys",
                 {{".json", "{\"version\": 1, \"version\": 1, \"account_id\": \"" + std::string(kAccount) +
                                "\", \"mode\": \"plaintext\"}"}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"boolean version",
                 {{".json",
                   "{\"version\": true, \"account_id\": \"" + std::string(kAccount) + "\", \"mode\": \"plaintext\"}"}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"extra key",
                 {{".json", "{\"version\": 1, \"account_id\": \"" + std::string(kAccount) +
                                "\", \"mode\": \"plaintext\", \"x\": 0}"}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"not UTF-8", {{".json", "\xff\xfe"}}, kCorrupt, {}, IntegrityReason::CORRUPT_LATCH},
        DiskCase{"oversized record",
                 {{".json", record_line("plaintext") + padded(4097)}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"deep nesting",
                 {{".json", std::string(600, '[') + std::string(600, ']')}},
                 kCorrupt,
                 {},
                 IntegrityReason::CORRUPT_LATCH},
        DiskCase{"reservation over agreeing files",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealing"})}, {".reservation", "{}"}},
                 kPending,
                 ContentMode::SEALING,
                 {}},
        DiskCase{"pending over agreeing files",
                 {{".json", record_line("sealing")}, {".seal", evidence({"sealing"})}, {".pending", ""}},
                 kCorrupt,
                 ContentMode::SEALING,
                 {}}),
    [](const ::testing::TestParamInfo<DiskCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and needs them
      // unique. "CR LF and CR line ends" becomes "CR_LF_and_CR_line_ends", so two cases must not
      // differ in punctuation alone.
      std::string name;
      for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(LatchTest, ARefreshOnInterruptedStorageCompletesTheCutPublication) {
  // These files are what a cut between the two replaces leaves: the evidence has reached sealed,
  // the record still says sealing.
  write(".json", line("sealing"));
  write(".seal", line("sealing") + "\n" + line("sealed") + "\n");
  // The reservation marks the storage as interrupted, which is what lets a refresh mend it.
  // Without such a marker, files that contradict the latch are refused as corrupt.
  write(".reservation", "{}");
  write(".seal.tmp", "stale");
  auto latch = fresh();
  EXPECT_EQ(latch->state(kAccount), kCorrupt);
  // The evidence's mode is the floor: a lower server answer is a rollback
  // and leaves the interrupted storage as it was.
  EXPECT_EQ(refusal_of([&] { latch->refresh(kAccount, answering(body("sealing"))); }), IntegrityReason::MODE_ROLLBACK);
  EXPECT_TRUE(exists(".reservation"));
  EXPECT_EQ(text(".json"), line("sealing"));
  // The answer matches the evidence, so the refresh can finish the cut raise by bringing the
  // record up to sealed.
  EXPECT_EQ(latch->refresh(kAccount, answering(body("sealed"))), kSealed);
  EXPECT_EQ(text(".json"), line("sealed"));
  // The evidence must stay at two lines. Appending sealed again would make three, which a later
  // read treats as corrupt.
  EXPECT_EQ(text(".seal"), line("sealing") + "\n" + line("sealed") + "\n");
  for (const char* suffix : {".reservation", ".pending", ".seal.tmp"}) EXPECT_FALSE(exists(suffix)) << suffix;
  EXPECT_EQ(fresh()->state(kAccount), kSealed);
}

}  // namespace
}  // namespace elvarin::sealing

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/account_mode_latch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/folder_fd.h"
#include "core/unicode.h"
#include "core/user_folders.h"
#include "core/uuid7.h"

namespace elvarin::sealing {
namespace {

// Keeps the content mode proved for an account in small files and in memory, and refuses to go
// back below it. Except for durable_floor(), account calls run through locked(), which holds the
// process-wide mutex and the account's file lock while load() weighs record, evidence and leftover
// markers against memory. refresh() uses two such sections: the first leaves a reservation, the
// second checks the fetched answer, publishes if needed and removes the reservation. publish()
// writes evidence before the record, and load() relies on that order to tell a cut publication
// from damage.
constexpr std::string_view kInvalidAccountId = "invalid account id";
constexpr std::string_view kClearReasonRequired = "account deletion or remote wipe required";
constexpr std::size_t kMaxCharacters = 4096;
// Four bytes per character at most, so a larger file is damage unread.
constexpr std::size_t kMaxBytes = 4 * kMaxCharacters;
constexpr int kSharingAttempts = 4;
// The ".lock" file is tried this many times, a second apart, before the
// section fails as a storage failure (as the C runtime's byte-range lock does).
constexpr int kLockAttempts = 10;
constexpr std::chrono::milliseconds kLockWait(1000);

// Suffixes put after the account id to name its files. ".pending" and ".reservation" also act as
// markers: while one of them exists, load() treats the account as interrupted.
constexpr std::string_view kRecord = ".json";
constexpr std::string_view kEvidence = ".seal";
constexpr std::string_view kEvidenceTemporary = ".seal.tmp";
constexpr std::string_view kPending = ".pending";
constexpr std::string_view kReservation = ".reservation";
constexpr std::string_view kLock = ".lock";

// One mutex serves all latch objects in the process, since two of them may work on the same
// folder. Being recursive, it lets a thread that already holds it enter again.
std::recursive_mutex& module_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// What one record or evidence file says.
struct Reading {
  // Absent is kept apart from damaged because a new account has no files. The mode means something
  // only for kValid; in the other kinds it is a PLAINTEXT filler, so look at the kind first.
  enum class Kind { kAbsent, kValid, kDamaged };
  Kind kind = Kind::kAbsent;
  ContentMode mode = ContentMode::PLAINTEXT;

  bool present() const noexcept { return kind == Kind::kValid; }
  bool damaged() const noexcept { return kind == Kind::kDamaged; }
  static Reading damage() { return Reading{Kind::kDamaged, ContentMode::PLAINTEXT}; }
  static Reading valid(ContentMode mode) { return Reading{Kind::kValid, mode}; }
};

// The size is tested first, so an oversized text is refused before the UTF-8 scan. 4096 characters
// take at most 16384 bytes.
bool within_limits(std::string_view text) {
  return text.size() <= kMaxBytes && core::unicode::is_valid_utf8(text) &&
         core::unicode::length(text) <= kMaxCharacters;
}

// Declared ahead because parse_record_object() compares its input with the exact text the writer
// produces.
std::string record_text(const std::string& account, ContentMode mode);

// One record object (or evidence line): exactly "version" 1, this
// "account_id" and a mode. None for anything else.
std::optional<ContentMode> parse_record_object(std::string_view text, const std::string& account) {
  // The bytes this latch writes need no decoder: every call of state() reads them.
  for (ContentMode mode : {ContentMode::PLAINTEXT, ContentMode::SEALING, ContentMode::SEALED}) {
    if (text == record_text(account, mode)) return mode;
  }
  core::json::Value value;
  try {
    value = core::json::parse_strict(text, kMaxBytes);
  } catch (const core::ValueError&) {
    return std::nullopt;
  }
  // Exactly three members: an unknown extra one makes the object invalid and is not skipped over.
  if (!value.is_object() || value.size() != 3) return std::nullopt;
  const auto version = value.find("version");
  const auto id = value.find("account_id");
  const auto mode = value.find("mode");
  if (version == value.end() || id == value.end() || mode == value.end()) return std::nullopt;
  // The type is tested before the value, so neither 1.0 nor "1" passes for version 1.
  if (!version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
  if (!id->is_string() || id->get<std::string>() != account) return std::nullopt;
  if (!mode->is_string()) return std::nullopt;
  return content_mode_from_token(mode->get<std::string>());
}

// A missing file is absent, but a file that exists and cannot be understood, even an empty one, is
// damaged.
Reading parse_record(const std::optional<std::string>& text, const std::string& account) {
  if (!text) return {};
  if (!within_limits(*text)) return Reading::damage();
  const auto mode = parse_record_object(*text, account);
  return mode ? Reading::valid(*mode) : Reading::damage();
}

// The complete lines of a text (CR LF, CR or LF); a torn tail is dropped.
std::vector<std::string_view> complete_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back(text.substr(start, i - start));
    // CR LF is one line end. Without the extra step the LF would yield an empty line, which
    // parse_evidence() takes for damage.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return lines;
}

// Evidence has one line per raise above PLAINTEXT, so at most two: SEALING, then SEALED. Since the
// comparison starts at PLAINTEXT and must rise strictly, a plaintext line, a repeat or a step down
// is damage. A file whose only line lacks its line end counts as absent.
Reading parse_evidence(const std::optional<std::string>& text, const std::string& account) {
  if (!text) return {};
  if (!within_limits(*text)) return Reading::damage();
  const auto lines = complete_lines(*text);
  if (lines.empty()) return {};
  if (lines.size() > 2) return Reading::damage();
  ContentMode previous = ContentMode::PLAINTEXT;
  for (std::string_view line : lines) {
    const auto mode = parse_record_object(line, account);
    if (!mode || *mode <= previous) return Reading::damage();
    previous = *mode;
  }
  return Reading::valid(previous);
}

// The text up to and including its last line end.
std::string_view complete_part(std::string_view text) {
  // Keeps publish() from gluing a new line onto a torn one: a text of one whole line and half of a
  // second comes back as the first line with its line end.
  const std::size_t end = text.find_last_of("\r\n");
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// As the JSON writer's Python-default form gives it ({"version": 1, ...});
// the account id is canonical, so nothing needs escaping.
std::string record_text(const std::string& account, ContentMode mode) {
  // If the spacing or member order here changed, files already written would still be read, but
  // through the JSON parser and no longer by the direct comparison in parse_record_object().
  std::string text = "{\"version\": 1, \"account_id\": \"";
  text += account;
  text += "\", \"mode\": \"";
  text += to_token(mode);
  text += "\"}";
  return text;
}

// load() and refresh() look at whether the reservation exists, not at what it contains.
std::string reservation_text(const std::string& account) {
  core::json::Value reservation = core::json::Value::object();
  reservation["version"] = 1;
  reservation["account_id"] = account;
  return core::json::dump(reservation, core::json::python_default());
}

// Owns one descriptor, with a negative value for none, and closes it on leaving scope, so an
// exception between open and close leaks nothing. The destructor drops close errors, which is why
// code that has written data calls close() itself.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  void reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes now so a failing close is seen.
  void close() {
    // The descriptor is given up before closing, so the destructor does not close the number a
    // second time after a failure. EINTR passes as closed, since Linux has released the number by
    // then.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
      core::raise_os_error("The latch file could not be closed.", errno);
  }

 private:
  int fd_;
};

void default_sleep(std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }

// The account's ".lock" file, locked without waiting: -1 while another
// process holds it. Opened without following a link and without blocking,
// so a FIFO in its place cannot hold the caller; anything but a regular
// file there is refused.
UniqueFd try_file_lock(const core::FolderFd& folder, const std::string& name) {
  UniqueFd lock(::openat(folder.descriptor(), name.c_str(),
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (lock.get() < 0) core::raise_os_error("The latch lock could not be opened.", errno);
  struct stat info {};
  if (::fstat(lock.get(), &info) != 0) core::raise_os_error("The latch lock could not be examined.", errno);
  if (!S_ISREG(info.st_mode)) core::raise_os_error("The latch lock is not a regular file.", EINVAL);
  // A signal repeats the attempt at once, while a lock held elsewhere returns to locked(), which
  // decides about waiting. Moving the descriptor out keeps the lock, as flock belongs to the open
  // file.
  while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return UniqueFd(-1);
    if (errno != EINTR) core::raise_os_error("The latch lock could not be taken.", errno);
  }
  return lock;
}

}  // namespace

std::string_view to_token(IntegrityReason reason) noexcept {
  switch (reason) {
    case IntegrityReason::MODE_ROLLBACK:
      return "mode_rollback";
    case IntegrityReason::PLAINTEXT_CONTENT:
      return "plaintext_content";
    case IntegrityReason::CORRUPT_LATCH:
      return "corrupt_latch";
    case IntegrityReason::STORAGE_FAILURE:
      return "storage_failure";
    case IntegrityReason::OBSERVATION_PENDING:
      return "observation_pending";
    case IntegrityReason::INVALID_OBSERVATION:
      return "invalid_observation";
    case IntegrityReason::ACCOUNT_MISMATCH:
      return "account_mismatch";
  }
  return "invalid";
}

// check_content() recognizes a value outside the enumeration by the "invalid" fallback, so no real
// projection may use that token.
std::string_view to_token(ContentProjection projection) noexcept {
  switch (projection) {
    case ContentProjection::TRANSCRIPT:
      return "transcript";
    case ContentProjection::NOTES:
      return "notes";
    case ContentProjection::MEETING_TITLE:
      return "meeting_title";
    case ContentProjection::FOLDER_NAME:
      return "folder_name";
    case ContentProjection::SPEAKER_RENAME:
      return "speaker_rename";
  }
  return "invalid";
}

// clear_account() relies on the same fallback to refuse an unknown reason before it touches a
// file.
std::string_view to_token(ClearReason reason) noexcept {
  switch (reason) {
    case ClearReason::ACCOUNT_DELETION:
      return "account_deletion";
    case ClearReason::REMOTE_WIPE:
      return "remote_wipe";
  }
  return "invalid";
}

IntegrityRefusal::IntegrityRefusal(IntegrityReason reason, std::optional<ContentProjection> projection)
    : core::RuntimeError(std::string(to_token(reason))), reason_(reason), projection_(projection) {}

// Lowering the letters first keeps one account from getting two sets of files. The result becomes
// part of file names, and a text that passes as a UUID holds no path separator.
std::string canonical_account_id(std::string_view account_id) {
  std::string lowered(account_id);
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!core::is_uuid7(lowered)) throw core::ValueError(std::string(kInvalidAccountId));
  return lowered;
}

// One locked section: the folder held open, the account's ".lock" file
// locked with flock (released, with the descriptor, when the section ends),
// and the durable file steps of one account, each behind the seam.
class AccountModeLatch::Section {
 public:
  // Takes the descriptor over from the caller's lock, so the file lock lasts as long as this
  // object. The other arguments are kept by reference and must outlive it.
  Section(const core::FolderFd& folder, const std::string& account, Memory& memory, const LatchSeams& seams,
          UniqueFd& lock)
      : account(account), memory(memory), seams_(seams), folder_(folder), lock_(lock.release()) {}

  const std::string& account;
  Memory& memory;

  bool exists(std::string_view suffix) const { return folder_.kind_of(name(suffix)).has_value(); }
  // Small files are read with a small buffer; only a full one is read again
  // up to the limit.
  std::optional<std::string> read(std::string_view suffix) const {
    auto bytes = folder_.read(name(suffix), kMaxCharacters + 1);
    // The first read fetched one character's worth beyond 4096 bytes, so a longer result may have
    // been cut. This one goes one byte past the limit, which lets within_limits() notice a file
    // that is too large.
    if (bytes && bytes->size() > kMaxCharacters) bytes = folder_.read(name(suffix), kMaxBytes + 1);
    return bytes;
  }

  void remove(std::string_view suffix) const {
    sharing_retry([&] {
      // The seam runs inside the retried block, so an OSError it throws takes the same path as a
      // real one.
      step(LatchStep::kUnlink, suffix);
      folder_.remove_file(name(suffix));
    });
  }

  // Creates the file exclusively and writes, flushes and syncs it.
  void create(std::string_view suffix, std::string_view bytes, bool sync_folder_first = false) const {
    UniqueFd fd(-1);
    // The retry covers the open alone. Once the file exists, another O_EXCL attempt would fail
    // with EEXIST, so write and sync errors go straight to the caller.
    sharing_retry([&] {
      step(LatchStep::kCreate, suffix);
      const int created = ::openat(folder_.descriptor(), name(suffix).c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (created < 0) core::raise_os_error("The latch file could not be created.", errno);
      fd.reset(created);
    });
    // Makes the new name durable before its content. publish() asks for this with the pending
    // file, so a crash during the write can leave a marker that load() sees.
    if (sync_folder_first) sync_folder();
    step(LatchStep::kWrite, suffix);
    core::write_all(fd.get(), bytes);
    step(LatchStep::kFileSync, suffix);
    // Has to come before the caller renames the file, or a crash could leave the final name on
    // bytes that never reached the disk.
    if (::fsync(fd.get()) != 0) core::raise_os_error("The latch file could not be synced.", errno);
    fd.close();
  }

  // Makes an existing file's bytes durable again.
  void resync(std::string_view suffix) const {
    step(LatchStep::kFileSync, suffix);
    // There is no O_CREAT here, so a file that has vanished meanwhile raises and is not replaced
    // by an empty one.
    UniqueFd fd(::openat(folder_.descriptor(), name(suffix).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) core::raise_os_error("The latch file could not be opened.", errno);
    if (::fsync(fd.get()) != 0) core::raise_os_error("The latch file could not be synced.", errno);
    fd.close();
  }

  void replace(std::string_view from, std::string_view to) const {
    sharing_retry([&] {
      step(LatchStep::kReplace, to);
      // Renaming inside one folder is atomic: a reader finds the old file or the new one, not a
      // mixture. The change is durable only after the folder sync, which publish() does next.
      if (::renameat(folder_.descriptor(), name(from).c_str(), folder_.descriptor(), name(to).c_str()) != 0)
        core::raise_os_error("The latch file could not be replaced.", errno);
    });
  }

  void sync_folder() const {
    step(LatchStep::kFolderSync, "");
    folder_.sync();
  }

 private:
  std::string name(std::string_view suffix) const { return account + std::string(suffix); }

  void step(LatchStep which, std::string_view suffix) const {
    if (seams_.before) seams_.before(which, suffix);
  }

  // Access denied or not permitted may be another process holding the file
  // for a moment: three more tries, 10, 20 and 40 ms apart.
  template <class Op>
  void sharing_retry(Op&& op) const {
    for (int attempt = 1;; ++attempt) {
      try {
        op();
        return;
      } catch (const core::OSError& error) {
        const bool sharing = error.errno_value() == EACCES || error.errno_value() == EPERM;
        if (!sharing || attempt >= kSharingAttempts) throw;
      }
      const std::chrono::milliseconds wait(10 << (attempt - 1));
      if (seams_.sleep) {
        seams_.sleep(wait);
      } else {
        default_sleep(wait);
      }
    }
  }

  const LatchSeams& seams_;
  const core::FolderFd& folder_;
  UniqueFd lock_;
};

// The path is made absolute once, so a later change of the working directory does not move the
// latch.
AccountModeLatch::AccountModeLatch(std::filesystem::path directory, LatchSeams seams)
    : directory_(std::filesystem::absolute(std::move(directory)).lexically_normal()), seams_(std::move(seams)) {}

const core::FolderFd& AccountModeLatch::open_folder() {
  // The path is examined on each call because the folder may be deleted or swapped while a
  // descriptor is kept, and that descriptor would go on serving the old folder.
  struct stat info {};
  if (::stat(directory_.c_str(), &info) != 0) {
    if (errno != ENOENT) core::raise_os_error("The latch folder could not be reached.", errno);
    create_folder_durably();
    // Filled in again because the comparison below needs the device and inode of the folder just
    // made.
    if (::stat(directory_.c_str(), &info) != 0) core::raise_os_error("The latch folder could not be reached.", errno);
  }
  // The folder stays open while the path still names it.
  if (!folder_ || folder_device_ != info.st_dev || folder_inode_ != info.st_ino) {
    folder_.reset();
    folder_.emplace(core::FolderFd::open(directory_));
    // The identity comes from the opened descriptor and not from the earlier stat(), since the
    // path may have changed in between. The stored numbers thus describe the folder really held.
    struct stat opened {};
    if (::fstat(folder_->descriptor(), &opened) != 0)
      core::raise_os_error("The latch folder could not be examined.", errno);
    folder_device_ = opened.st_dev;
    folder_inode_ = opened.st_ino;
  }
  return *folder_;
}

void AccountModeLatch::create_folder_durably() const {
  // Missing folders are made top-down, each followed by a sync of its parent.
  std::vector<std::filesystem::path> missing;
  // Climbs until an ancestor exists. For /a/b/c with only /a present it collects c, then b, and
  // the second loop makes b before c. The root is its own parent, so the last check ends the climb
  // there.
  for (std::filesystem::path at = directory_; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) break;
    if (errno != ENOENT) core::raise_os_error("The latch folder could not be reached.", errno);
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another process may have made the folder since the climb; its
    // parent is synced all the same.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      core::raise_os_error("The latch folder could not be created.", errno);
    if (seams_.before) seams_.before(LatchStep::kFolderSync, "");
    core::fsync_directory(it->parent_path());
  }
}

template <class Body>
auto AccountModeLatch::locked(const std::string& account, Body&& body) {
  // A try takes the mutex, then the file lock, and runs the body with both held. A busy file lock
  // is the one case that loops, so ten tries mean at most nine waits of a second. Refusals thrown
  // by the body are no OSError and pass through unchanged.
  for (int attempt = 1;; ++attempt) {
    std::unique_lock guard(module_lock());
    Memory& memory = memory_[account];
    // Copied before the body runs, because publish() soon overwrites the remembered state with a
    // failure, and the handler below needs what was proved earlier.
    const std::optional<LatchState> before = memory.remembered;
    try {
      if (seams_.before) seams_.before(LatchStep::kLock, kLock);
      UniqueFd lock = try_file_lock(open_folder(), account + std::string(kLock));
      if (lock.get() >= 0) {
        Section section(*folder_, account, memory, seams_, lock);
        return body(section);
      }
      // Raised inside the try block, so giving up on the lock is remembered and reported as a
      // storage failure like other file errors.
      if (attempt >= kLockAttempts) core::raise_os_error("The latch lock is held elsewhere.", EWOULDBLOCK);
    } catch (const core::OSError&) {
      // What this process proved before the failure still bounds the retry.
      if (before && before->durable())
        memory.proven_before_failure = std::max(memory.proven_before_failure.value_or(before->mode), before->mode);
      memory.remembered = LatchState{ContentMode::SEALED, IntegrityReason::STORAGE_FAILURE};
      throw IntegrityRefusal(IntegrityReason::STORAGE_FAILURE);
    }
    // Waits without the module lock, so memory-only reads (durable_floor,
    // the GUI's) never queue behind another process's section.
    guard.unlock();
    if (seams_.sleep) {
      seams_.sleep(kLockWait);
    } else {
      default_sleep(kLockWait);
    }
  }
}

// Weighs markers, evidence, record and memory, in that order. With reconcile set, as in refresh(),
// a cut publication is accepted so that it can be completed; without it, a leftover marker turns
// the answer into SEALED with an issue.
LatchState AccountModeLatch::load(Section& section, bool reconcile) {
  Memory& memory = section.memory;
  const bool reservation = section.exists(kReservation);
  const bool interrupted = reservation || section.exists(kPending);

  const Reading evidence = parse_evidence(section.read(kEvidence), section.account);
  // A SEALED answer that has not been fully stored is published before the record is even read, so
  // the outcome does not depend on what the record says now.
  if (memory.sealed_owed) return finish_reservation(section, publish(section, ContentMode::SEALED));

  Reading record;
  try {
    record = parse_record(section.read(kRecord), section.account);
  } catch (const core::OSError&) {
    // Evidence says something was published: an unreadable record is damage.
    if (evidence.kind == Reading::Kind::kAbsent) throw;
    record = Reading::damage();
  }

  bool damaged = evidence.damaged() || record.damaged();
  ContentMode candidate = record.present() ? record.mode : ContentMode::PLAINTEXT;
  // publish() stores evidence before the record, so a record above PLAINTEXT with no evidence
  // cannot come from a cut publication.
  if (!damaged && candidate > ContentMode::PLAINTEXT && !evidence.present()) damaged = true;
  if (!damaged && evidence.present() && (!record.present() || evidence.mode != record.mode)) {
    // A publication cut between its two replaces: the reconcile finishes it.
    if (reconcile && interrupted && (!record.present() || evidence.mode > record.mode)) {
      // Evidence SEALED beside a record SEALING, with a marker left, yields SEALED here. The same
      // files without a marker are damage, and so is a record above its evidence.
      candidate = evidence.mode;
    } else {
      damaged = true;
    }
  }

  LatchState result{candidate};
  if (damaged) {
    result = LatchState{ContentMode::SEALED, IntegrityReason::CORRUPT_LATCH};
  } else if (!reconcile && interrupted) {
    // A reservation stands for a refresh that has started and not finished, so its answer is still
    // open. A pending file alone means a publication was cut short.
    result = LatchState{ContentMode::SEALED,
                        reservation ? IntegrityReason::OBSERVATION_PENDING : IntegrityReason::CORRUPT_LATCH};
  }

  if (memory.remembered) {
    const LatchState& remembered = *memory.remembered;
    if (remembered.issue) {
      // A storage failure is no damage: content stays refused, but the next
      // refresh reads the files again.
      const bool storage_failed = remembered.issue == IntegrityReason::STORAGE_FAILURE;
      // A remembered issue sticks: plain reads return it as it is, and so does a refresh, unless a
      // marker was left or the issue was a storage failure.
      if (!(reconcile && (interrupted || storage_failed))) return remembered;
      // If SEALING was proved before the failure and the files now read PLAINTEXT, they have lost
      // something, which is damage even though they parse.
      if (storage_failed && memory.proven_before_failure && *memory.proven_before_failure > result.mode)
        result = LatchState{ContentMode::SEALED, IntegrityReason::CORRUPT_LATCH};
    } else if (remembered.mode > result.mode) {
      // The files went back behind this process's back.
      result = LatchState{ContentMode::SEALED, IntegrityReason::CORRUPT_LATCH};
    }
  }

  // Once a server answer of SEALED has been seen in this process, files that say less are brought
  // up to it here, even during a plain read. The debt is noted first, so a failed publication is
  // tried again at the next load.
  if (memory.sealed_confirmed && result.mode < ContentMode::SEALED) {
    memory.sealed_owed = true;
    return finish_reservation(section, publish(section, ContentMode::SEALED));
  }

  // With reconcile set, memory is left alone here; finish_reservation() stores the outcome at the
  // end of a refresh.
  const bool healthy_memory = memory.remembered && memory.remembered->durable();
  // A read during another thread's fetch must not overwrite healthy memory.
  if (!reconcile && !(interrupted && healthy_memory)) memory.remembered = result;
  return result;
}

LatchState AccountModeLatch::publish(Section& section, ContentMode mode) {
  Memory& memory = section.memory;
  if (memory.sealed_confirmed && mode != ContentMode::SEALED) throw IntegrityRefusal(IntegrityReason::MODE_ROLLBACK);
  // Failure is assumed first. If a later step throws, memory already holds an issue, and a healthy
  // state replaces it only after the last folder sync.
  memory.remembered = LatchState{mode, IntegrityReason::STORAGE_FAILURE};

  // PLAINTEXT gets no evidence, and load() accepts a plaintext record without it.
  if (mode != ContentMode::PLAINTEXT) {
    const std::optional<std::string> current = section.read(kEvidence);
    const Reading evidence = parse_evidence(current, section.account);
    if (evidence.damaged()) {
      memory.remembered = LatchState{ContentMode::SEALED, IntegrityReason::CORRUPT_LATCH};
      throw IntegrityRefusal(IntegrityReason::CORRUPT_LATCH);
    }
    if (evidence.present() && evidence.mode > mode) throw IntegrityRefusal(IntegrityReason::MODE_ROLLBACK);
    std::string text(current ? complete_part(*current) : std::string_view());
    // A line is added only for a mode not yet proved: SEALED after SEALING makes two lines, and
    // SEALED again adds none. This keeps to the limit of two in parse_evidence().
    if (!evidence.present() || evidence.mode != mode) text += record_text(section.account, mode) + "\n";
    // A leftover from an earlier crash has to go first, because create() opens the file with
    // O_EXCL.
    section.remove(kEvidenceTemporary);
    section.create(kEvidenceTemporary, text);
    section.replace(kEvidenceTemporary, kEvidence);
    // The evidence must be durable before the record changes. A crash after this point leaves
    // evidence ahead of the record, which a refresh can complete if a marker remains; the reverse
    // would read as damage.
    section.sync_folder();
  }

  section.remove(kPending);
  section.create(kPending, record_text(section.account, mode), /*sync_folder_first=*/true);
  // The pending file is the record's temporary copy and a marker at once, so this rename installs
  // the record and clears the marker in one step.
  section.replace(kPending, kRecord);
  section.sync_folder();

  memory.remembered = LatchState{mode};
  return *memory.remembered;
}

void AccountModeLatch::reserve(Section& section) {
  // A reservation left by an earlier run may not have reached the disk, so it is synced again.
  // Either way its content and name are durable before the fetch begins.
  if (section.exists(kReservation)) {
    section.resync(kReservation);
  } else {
    section.create(kReservation, reservation_text(section.account));
  }
  section.sync_folder();
}

LatchState AccountModeLatch::finish_reservation(Section& section, const LatchState& state) {
  // Comes after any publication, so a crash before this point leaves the marker in place. The owed
  // flag is cleared last, once the folder sync has succeeded.
  section.remove(kReservation);
  section.sync_folder();
  section.memory.remembered = state;
  if (state.mode == ContentMode::SEALED) section.memory.sealed_owed = false;
  return state;
}

LatchState AccountModeLatch::raise_session_floor(Memory& memory, const LatchState& loaded) {
  // Sealed content shows that sealing has begun, not that it is complete, so the mode rises to
  // SEALING at most. The rise is kept in memory and nothing is written.
  if (ContentMode::SEALING > loaded.mode) {
    memory.session_sealing = true;
    return LatchState{ContentMode::SEALING, std::nullopt, true};
  }
  return loaded;
}

LatchState AccountModeLatch::reported(const Memory& memory, const LatchState& loaded) const {
  // An issue takes precedence over the session's floor. Without one, a loaded PLAINTEXT is
  // reported as SEALING once this session has met sealed content.
  if (!loaded.issue && memory.session_sealing && ContentMode::SEALING > loaded.mode)
    return LatchState{ContentMode::SEALING, std::nullopt, true};
  return loaded;
}

LatchState AccountModeLatch::state(std::string_view account_id) {
  const std::string account = canonical_account_id(account_id);
  // A refusal becomes a SEALED state that carries the reason, so the caller gets the strictest
  // mode and no exception. A malformed id still throws, since it is checked before this block.
  try {
    return locked(account, [&](Section& section) { return reported(section.memory, load(section, false)); });
  } catch (const IntegrityRefusal& refusal) {
    return LatchState{ContentMode::SEALED, refusal.reason()};
  }
}

// Signing out erases nothing: the files and the memory stay, and clear_account() is the call that
// removes them.
LatchState AccountModeLatch::sign_out(std::string_view account_id) { return state(account_id); }

std::optional<ContentMode> AccountModeLatch::durable_floor(std::string_view account_id) {
  const std::string account = canonical_account_id(account_id);
  std::optional<ContentMode> proven;
  {
    std::lock_guard guard(module_lock());
    const Memory& memory = memory_[account];
    if (memory.sealed_confirmed) return ContentMode::SEALED;
    if (memory.remembered && memory.remembered->durable()) proven = memory.remembered->mode;
  }
  try {
    // Opens a folder of its own, because folder_ may be used only under the mutex, which has been
    // released by now. No file lock is taken, so a publication may be seen half done.
    const core::FolderFd folder = core::FolderFd::open(directory_);
    const auto read = [&](std::string_view suffix) {
      return folder.read(account + std::string(suffix), kMaxBytes + 1);
    };
    if (!folder.kind_of(account + std::string(kRecord)) && !folder.kind_of(account + std::string(kEvidence)))
      return proven;
    Reading evidence = parse_evidence(read(kEvidence), account);
    const Reading record = parse_record(read(kRecord), account);
    const auto backed = [&] {
      // Evidence ahead of the record passes, since that is the state between the two renames in
      // publish(). A record ahead of its evidence does not.
      return !(record.present() && record.mode > ContentMode::PLAINTEXT &&
               (!evidence.present() || record.mode > evidence.mode));
    };
    // Evidence reaches the disk before the record it backs, so a record read
    // after the evidence may be newer than it: read the evidence once more.
    if (!evidence.damaged() && !record.damaged() && !backed()) evidence = parse_evidence(read(kEvidence), account);
    if (evidence.damaged() || record.damaged() || !backed()) throw IntegrityRefusal(IntegrityReason::CORRUPT_LATCH);
    std::optional<ContentMode> answer = proven;
    // The highest valid reading wins: memory PLAINTEXT, evidence SEALED and record SEALING give
    // SEALED.
    for (const Reading& reading : {evidence, record}) {
      if (reading.present() && (!answer || reading.mode > *answer)) answer = reading.mode;
    }
    return answer;
  } catch (const core::FileNotFoundError&) {
    return proven;
  } catch (const core::OSError&) {
    throw IntegrityRefusal(IntegrityReason::STORAGE_FAILURE);
  }
}

LatchState AccountModeLatch::refresh(std::string_view account_id, const ContentModeFetch& fetch) {
  const std::string account = canonical_account_id(account_id);
  const bool interrupted_before = locked(account, [&](Section& section) {
    // Must be noted before reserve() adds a marker of its own. It decides later whether a refused
    // answer may withdraw the reservation and whether an unchanged mode is written again.
    const bool interrupted = section.exists(kReservation) || section.exists(kPending);
    const LatchState loaded = load(section, true);
    if (loaded.issue) throw IntegrityRefusal(*loaded.issue);
    reserve(section);
    return interrupted;
  });

  // Runs with neither the mutex nor the file lock held. If the fetch throws, the reservation stays
  // on disk and the account remains interrupted for the next call.
  const core::json::Value response = fetch(std::string(account_id));

  return locked(account, [&](Section& section) {
    // Loaded a second time because another thread or process may have changed the files during the
    // fetch.
    const LatchState loaded = load(section, true);
    if (loaded.issue) throw IntegrityRefusal(*loaded.issue);
    const auto refuse = [&](IntegrityReason reason) {
      // A reservation made by this call is withdrawn. If a marker was there before, it stays,
      // because that interruption is still unresolved.
      if (!interrupted_before) finish_reservation(section, loaded);
      throw IntegrityRefusal(reason);
    };

    // What the server answered.
    if (!response.is_object()) refuse(IntegrityReason::INVALID_OBSERVATION);
    // The id may be missing from the answer, but if present it must be text that names the same
    // account in canonical form.
    if (const auto id = response.find("account_id"); id != response.end()) {
      if (!id->is_string()) refuse(IntegrityReason::INVALID_OBSERVATION);
      std::string answered;
      try {
        answered = canonical_account_id(id->get<std::string>());
      } catch (const core::ValueError&) {
        // refuse() throws on each path, so the comparison below runs only with an id that was
        // parsed.
        refuse(IntegrityReason::INVALID_OBSERVATION);
      }
      if (answered != account) refuse(IntegrityReason::ACCOUNT_MISMATCH);
    }
    const auto mode_member = response.find("content_mode");
    std::optional<ContentMode> observed;
    if (mode_member != response.end() && mode_member->is_string())
      observed = content_mode_from_token(mode_member->get<std::string>());
    if (!observed) refuse(IntegrityReason::INVALID_OBSERVATION);
    if (*observed == ContentMode::PLAINTEXT) {
      // Sealing has started exactly when the member is a non-empty text, the
      // one reading every content-mode reader shares.
      const auto started = response.find("sealing_started_at");
      if (started != response.end() && started->is_string() && !started->get_ref<const std::string&>().empty())
        observed = ContentMode::SEALING;
    }
    const auto enabled = response.find("sealing_enabled");
    // An explicit false contradicts a mode above PLAINTEXT. A missing or non-boolean member is
    // ignored.
    if (enabled != response.end() && enabled->is_boolean() && !enabled->get<bool>() &&
        *observed != ContentMode::PLAINTEXT)
      refuse(IntegrityReason::INVALID_OBSERVATION);

    Memory& memory = section.memory;
    if (*observed == ContentMode::SEALED) {
      // Set before publishing, so if that fails, load() finds the debt and publishes SEALED at the
      // next call.
      memory.sealed_confirmed = true;
      memory.sealed_owed = true;
    }
    // From SEALED, a lower answer is refused. From SEALING, an answer of PLAINTEXT is no error:
    // the maximum below simply stays at SEALING.
    if (loaded.mode == ContentMode::SEALED && *observed != ContentMode::SEALED) refuse(IntegrityReason::MODE_ROLLBACK);
    const ContentMode target = std::max(loaded.mode, *observed);
    LatchState result = loaded;
    // An unchanged mode needs no write, unless an earlier run was interrupted; publishing then
    // brings evidence and record back into step.
    if (interrupted_before || target != loaded.mode) result = publish(section, target);
    return finish_reservation(section, result);
  });
}

LatchState AccountModeLatch::observe_content_sealed(std::string_view account_id) {
  const std::string account = canonical_account_id(account_id);
  return locked(account, [&](Section& section) {
    const LatchState loaded = load(section, false);
    if (loaded.issue) throw IntegrityRefusal(*loaded.issue);
    return raise_session_floor(section.memory, loaded);
  });
}

LatchState AccountModeLatch::check_content(std::string_view account_id, ContentProjection projection,
                                           std::string_view representation, std::string_view operation) {
  const std::string account = canonical_account_id(account_id);
  // The arguments are judged before the lock is taken, so an unknown one is refused without
  // touching a file.
  const bool known_projection = to_token(projection) != "invalid";
  const bool plaintext = representation == "plaintext";
  const bool sealed = representation == "sealed";
  const bool known_operation = operation == "read" || operation == "write" || operation == "sync";
  if (!known_projection || !(plaintext || sealed) || !known_operation)
    throw IntegrityRefusal(IntegrityReason::INVALID_OBSERVATION);
  return locked(account, [&](Section& section) {
    const LatchState loaded = load(section, false);
    if (loaded.issue) throw IntegrityRefusal(*loaded.issue);
    // Plaintext is refused at SEALED alone; while the mode is SEALING, both representations pass.
    if (plaintext && loaded.mode == ContentMode::SEALED)
      throw IntegrityRefusal(IntegrityReason::PLAINTEXT_CONTENT, projection);
    // A proposed sealed write proves nothing.
    if (sealed && operation != "write" && loaded.mode == ContentMode::PLAINTEXT)
      return raise_session_floor(section.memory, loaded);
    return reported(section.memory, loaded);
  });
}

void AccountModeLatch::clear_account(std::string_view account_id, ClearReason reason) {
  const std::string account = canonical_account_id(account_id);
  if (to_token(reason) == "invalid") throw core::ValueError(std::string(kClearReasonRequired));
  locked(account, [&](Section& section) {
    // A crash after the first removal can leave evidence without its record, which load() does not
    // take for a new account. The ".lock" file is spared: without it, another process could lock a
    // new file of that name while this section still holds the old one.
    for (std::string_view suffix : {kRecord, kPending, kEvidence, kEvidenceTemporary, kReservation})
      section.remove(suffix);
    section.sync_folder();
    // Reset after the folder sync, so a failed removal does not wipe what this process has
    // confirmed.
    section.memory = Memory{};
    return 0;
  });
}

AccountModeLatch& get_account_mode_latch(const std::optional<std::filesystem::path>& directory) {
  static std::map<std::filesystem::path, std::unique_ptr<AccountModeLatch>> registry;
  std::lock_guard guard(module_lock());
  // Normalized as in the constructor, so "a/../b" and "b" lead to one latch and one memory.
  // Symbolic links are not resolved.
  const std::filesystem::path resolved =
      std::filesystem::absolute(directory ? *directory : core::user_data_dir().parent_path() / "Elvarin.AccountMode")
          .lexically_normal();
  auto& latch = registry[resolved];
  // Entries are not removed, and the latch lives behind a pointer, so the returned reference stays
  // valid while the registry grows.
  if (!latch) latch = std::make_unique<AccountModeLatch>(resolved);
  return *latch;
}

}  // namespace elvarin::sealing

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/memory_zip.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"

namespace elvarin::document_export {
namespace {

using ZeroingBytes = std::vector<std::byte, core::ZeroingAllocator<std::byte>>;

// Builds a zip archive wholly in memory by giving libzip callback sources in place of files.
// Storage is the writable source that receives the archive, and each Member is a readable source
// over bytes owned by the caller. Adding a member only registers it; libzip reads the contents
// when finish closes the archive, so those bytes must stay alive and unchanged until then. finish
// comes last and returns the archive as secure bytes.
constexpr zip_int64_t kReadable = ZIP_SOURCE_SUPPORTS_READABLE;

zip_int64_t report(zip_error_t& error, void* data, zip_uint64_t length) {
  return zip_error_to_data(&error, data, length);
}

// The -1 only signals failure; libzip then asks for the reason with ZIP_SOURCE_ERROR, so the code
// has to be stored first.
zip_int64_t fail(zip_error_t& error, int code) {
  zip_error_set(&error, code, 0);
  return -1;
}

}  // namespace

// The archive's own bytes, as libzip writes them through a writable source.
struct MemoryZip::Storage {
  // The last committed archive, the only bytes that reads and the size query see. Writes go to
  // pending until a commit, so a rolled-back write leaves these as they were.
  ZeroingBytes committed;
  ZeroingBytes pending;
  zip_uint64_t read_at = 0;
  zip_uint64_t write_at = 0;
  zip_error_t error{};

  // libzip hands back the raw pointer it was given at creation, so the object must keep its
  // address for as long as the source exists.
  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<Storage*>(state)->handle(data, length, command);
  }

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      case ZIP_SOURCE_OPEN:
        read_at = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // Gives at most what is left: with 10 bytes committed and read_at at 8, a request for 4
        // returns 2, and the next returns 0 for the end. The subtraction needs read_at to stay
        // within the size.
        const zip_uint64_t count = std::min<zip_uint64_t>(length, committed.size() - read_at);
        if (count > 0) std::memcpy(data, committed.data() + read_at, count);
        read_at += count;
        return static_cast<zip_int64_t>(count);
      }
      case ZIP_SOURCE_SEEK:
      case ZIP_SOURCE_SEEK_WRITE: {
        ZeroingBytes& target = command == ZIP_SOURCE_SEEK ? committed : pending;
        // The data holds an offset and its origin. The helper turns them into an absolute position
        // and, for one outside the buffer, stores the error and returns a negative value.
        const zip_int64_t at = zip_source_seek_compute_offset(command == ZIP_SOURCE_SEEK ? read_at : write_at,
                                                              target.size(), data, length, &error);
        if (at < 0) return -1;
        (command == ZIP_SOURCE_SEEK ? read_at : write_at) = static_cast<zip_uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(read_at);
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(write_at);
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = committed.size();
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_BEGIN_WRITE:
        pending.clear();
        write_at = 0;
        return 0;
      case ZIP_SOURCE_WRITE: {
        // Grows only past the current end: 3 bytes written at 4 in a buffer of 5 make it 7. After
        // a seek back, bytes are overwritten in place and the tail stays, which lets libzip
        // complete a header after its data.
        if (write_at + length > pending.size()) pending.resize(write_at + length);
        if (length > 0) std::memcpy(pending.data() + write_at, data, length);
        write_at += length;
        return static_cast<zip_int64_t>(length);
      }
      case ZIP_SOURCE_COMMIT_WRITE:
        // The swap keeps both blocks with their zeroing owner.
        committed.swap(pending);
        pending.clear();
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
      case ZIP_SOURCE_REMOVE:
        pending.clear();
        return 0;
      case ZIP_SOURCE_ERROR:
        return report(error, data, length);
      // Nothing is released here, because MemoryZip owns this state, not libzip.
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        return fail(error, ZIP_ER_OPNOTSUPP);
    }
  }
};

// One member read in place from bytes the caller keeps alive.
struct MemoryZip::Member {
  std::span<const std::byte> content;
  // A copy, so the caller's attributes need not outlive the call to add.
  std::optional<zip_file_attributes_t> attributes;
  zip_uint64_t read_at = 0;
  zip_error_t error{};

  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<Member*>(state)->handle(data, length, command);
  }

  zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_SUPPORTS:
        // The attributes command is announced only when there are attributes to give; otherwise
        // libzip applies its own defaults.
        return attributes ? kReadable | ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_GET_FILE_ATTRIBUTES) : kReadable;
      case ZIP_SOURCE_OPEN:
        read_at = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        const zip_uint64_t count = std::min<zip_uint64_t>(length, content.size() - read_at);
        if (count > 0) std::memcpy(data, content.data() + read_at, count);
        read_at += count;
        return static_cast<zip_int64_t>(count);
      }
      case ZIP_SOURCE_STAT: {
        auto* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (stat == nullptr) return -1;
        zip_stat_init(stat);
        stat->size = content.size();
        // Both sizes are equal and the method is store because the source delivers plain bytes;
        // this describes the input, not how the archive will hold it.
        stat->comp_size = content.size();
        stat->comp_method = ZIP_CM_STORE;
        stat->encryption_method = ZIP_EM_NONE;
        stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        auto* out = ZIP_SOURCE_GET_ARGS(zip_file_attributes_t, data, length, &error);
        if (out == nullptr || !attributes) return -1;
        *out = *attributes;
        return sizeof(zip_file_attributes_t);
      }
      case ZIP_SOURCE_ERROR:
        return report(error, data, length);
      case ZIP_SOURCE_CLOSE:
      case ZIP_SOURCE_FREE:
        return 0;
      default:
        return fail(error, ZIP_ER_OPNOTSUPP);
    }
  }
};

MemoryZip::MemoryZip() : storage_(std::make_unique<Storage>()) {
  // The error must be ready before the source is created, since libzip already calls back during
  // creation to ask what is supported.
  zip_error_init(&storage_->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&Storage::call, storage_.get(), &error);
  if (source != nullptr) {
    // ZIP_TRUNCATE starts an empty archive instead of parsing existing bytes. On success the
    // archive owns the source; on failure it is still ours and is freed on the next line.
    archive_.reset(zip_open_from_source(source, ZIP_TRUNCATE, &error));
    if (!archive_) zip_source_free(source);
  }
  // Cleaned up before the throw, which would otherwise skip it.
  zip_error_fini(&error);
  if (!archive_) throw core::RuntimeError("zip archive could not be opened");
}

MemoryZip::~MemoryZip() {
  // The archive goes first: letting go of it can still call into the members and the storage,
  // which must exist until then.
  archive_.reset();
  for (const auto& member : members_) zip_error_fini(&member->error);
  zip_error_fini(&storage_->error);
}

zip_uint64_t MemoryZip::add(std::string_view name, std::span<const std::byte> content, zip_flags_t name_flags,
                            const zip_file_attributes_t* attributes) {
  auto member = std::make_unique<Member>();
  member->content = content;
  if (attributes != nullptr) member->attributes = *attributes;
  zip_error_init(&member->error);
  zip_source_t* source = zip_source_function(archive_.get(), &Member::call, member.get());
  // Kept from here on even if adding fails. The unique_ptr keeps the member's address fixed while
  // the vector grows, and libzip holds that address.
  members_.push_back(std::move(member));
  if (source == nullptr) throw core::RuntimeError("zip member could not be created");
  return add(name, source, name_flags);
}

// Takes over the source in every case: the archive owns it on success, and it is freed here on
// failure. A name already in the archive fails unless name_flags contains ZIP_FL_OVERWRITE.
zip_uint64_t MemoryZip::add(std::string_view name, zip_source_t* source, zip_flags_t name_flags) {
  if (source == nullptr) throw core::RuntimeError("zip member could not be created");
  const zip_int64_t index = zip_file_add(archive_.get(), std::string(name).c_str(), source, name_flags);
  if (index < 0) {
    zip_source_free(source);
    throw core::RuntimeError("zip member could not be added");
  }
  return static_cast<zip_uint64_t>(index);
}

security::SecureBytes MemoryZip::finish() {
  // The members are read and the archive is written and committed inside this call. When it fails,
  // libzip leaves the archive open, so archive_ keeps it for the destructor.
  if (zip_close(archive_.get()) != 0) throw core::RuntimeError("zip archive could not be written");
  archive_.release();  // closed, and freed by zip_close
  // Sized from the committed bytes, which are complete only after the close. The result is a
  // separate copy and does not depend on this object's lifetime.
  security::SecureBytes bytes(static_cast<std::int64_t>(storage_->committed.size()));
  std::copy(storage_->committed.begin(), storage_->committed.end(), bytes.data());
  return bytes;
}

}  // namespace elvarin::document_export

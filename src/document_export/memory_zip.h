// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <zip.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/wipe.h"
#include "security/secure_bytes.h"

namespace elvarin::document_export {

// A zip package written in memory through libzip without leaving copies in
// buffers of ours: the archive is written into storage that zeroes every
// block it gives back, and members added from bytes are read in place.
// What libzip and zlib hold inside their own state is out of reach. Not
// thread-safe; one owner builds one package.
class MemoryZip {
 public:
  // core::RuntimeError when libzip cannot start an archive.
  MemoryZip();
  ~MemoryZip();
  MemoryZip(const MemoryZip&) = delete;
  MemoryZip& operator=(const MemoryZip&) = delete;

  zip_t* archive() noexcept { return archive_.get(); }

  // Adds a member that reads `content` in place: the bytes must stay alive
  // and unchanged until finish(). `attributes`, when given, are what the
  // member reports to libzip (text flag, creator system, external
  // attributes, extract version). Returns the member's index.
  zip_uint64_t add(std::string_view name, std::span<const std::byte> content, zip_flags_t name_flags,
                   const zip_file_attributes_t* attributes = nullptr);
  // Adds a member from a source libzip made (taken over, also on failure).
  zip_uint64_t add(std::string_view name, zip_source_t* source, zip_flags_t name_flags);

  // Writes the package and answers its bytes; the archive is closed.
  security::SecureBytes finish();

 private:
  struct Storage;
  struct Member;
  struct ArchiveDiscard {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
  };

  // Declared before the archive: libzip may call into them until it is gone.
  std::unique_ptr<Storage> storage_;
  std::vector<std::unique_ptr<Member>> members_;
  std::unique_ptr<zip_t, ArchiveDiscard> archive_;
};

}  // namespace elvarin::document_export

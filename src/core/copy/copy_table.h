// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/copy/copy_key_set.h"

namespace elvarin::core {

// One key of the wording table and its English text.
struct CopyEntry {
  std::string_view key;
  std::string_view text;
};

// The read-only mapping from copy key to text. Entries live in static
// storage in byte order of their keys; lookup is a binary search. Built at
// compile time and never changed, so any thread may read it without a lock.
class CopyTable {
 public:
  // `sorted_entries` must be strictly ascending by key and outlive the table.
  constexpr explicit CopyTable(std::span<const CopyEntry> sorted_entries) : entries_(sorted_entries) {}

  // The text stored for `key`, or nullptr when the table lacks it. The
  // pointer refers to static storage.
  const std::string_view* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::span<const CopyEntry> entries_;
};

// Every user-visible text of the protected-account surface. Screens read it
// through copy_for / format_copy (core/copy/copy.h), never directly.
extern const CopyTable SEALED_COPY;

// The keys whose texts hold named placeholders; they go through format_copy.
extern const CopyKeySet TEMPLATED_KEYS;
// The keys that must be present in the table.
extern const CopyKeySet REQUIRED_KEYS;
// Keys whose wording is provisional until product approval; they render
// normally.
extern const CopyKeySet PENDING_PRODUCT_KEYS;
// Keys whose text awaits signed legal wording. Callers treat a key in this
// set as having no copy (the dependent action is disabled or hidden).
extern const CopyKeySet PENDING_LEGAL_KEYS;

}  // namespace elvarin::core

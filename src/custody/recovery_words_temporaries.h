// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

namespace elvarin::custody {

// A recovery-words save writes the words first to a temporary beside the
// chosen name, ".elvarin-words-" + 16 lowercase hex + ".tmp". A save cut
// short (the process killed, or a temporary name that could not be removed
// after the link) leaves that file behind holding all twelve words. The
// next save into the folder removes such leftovers, and so does start-up
// in every folder the save record names.
//
// The save record is a small file of ours naming the folders where a save
// may have left a temporary: a folder is added before a save creates its
// temporary there and dropped once the folder holds none. So it names a
// folder only while words may lie in it under a temporary name.
//
// Thread: any; every save and sweep of the process runs under
// words_save_lock(), so no save's live temporary is ever swept. Only the
// primary instance saves words.

inline constexpr std::string_view kWordsTemporaryPrefix = ".elvarin-words-";
inline constexpr std::string_view kWordsTemporarySuffix = ".tmp";
inline constexpr std::size_t kWordsTemporaryRandomBytes = 8;

// The process-wide lock of saves and sweeps.
std::mutex& words_save_lock() noexcept;

// True for exactly the prefix, 16 lowercase hex digits and the suffix.
bool is_words_temporary_name(std::string_view name) noexcept;

// unlinkat(folder, name, 0) by default.
using UnlinkCall = std::function<int(int folder, const char* name)>;

// Removes the words temporaries lying directly in the open folder: regular
// files of this user with that name shape, nothing followed. Only the name
// goes, never a byte: a temporary may share its file with the published
// one. True when none is left (a failure to list counts as one left).
bool remove_words_temporaries(int folder, const UnlinkCall& unlink = {}) noexcept;

// $XDG_DATA_HOME/Elvarin/recovery-words-saves.
std::filesystem::path default_words_save_record();

// Adds the folder (made absolute) to the record, creating the record 0600
// in a 0700 folder; false when the record could not be written.
bool record_words_save_folder(const std::filesystem::path& record, const std::filesystem::path& folder) noexcept;
// Drops the folder from the record; the record goes when it names none.
void forget_words_save_folder(const std::filesystem::path& record, const std::filesystem::path& folder) noexcept;

// At start-up, before any save: sweeps every folder the record names and
// drops those left without a temporary (and those that no longer exist).
// Returns how many folders were left clean; failures are ignored.
std::size_t remove_recorded_words_temporaries(const std::filesystem::path& record) noexcept;

}  // namespace elvarin::custody

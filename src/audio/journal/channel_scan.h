// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/journal/journal_cipher.h"
#include "audio/journal/journal_file_system.h"
#include "audio/journal/journal_format.h"

namespace elvarin::audio {

// One whole, authenticated record found by a scan.
struct ScannedRecord {
  RecordHeader header;
  HeaderBytes header_bytes;
  std::uint64_t offset = 0;  // of its header in the file
  std::uint64_t size = 0;    // header, ciphertext and tag
};

struct ChannelScan {
  std::vector<ScannedRecord> records;  // in file order
  std::int64_t samples = 0;            // in those records
  // Where the file stops holding a whole record: a header or a ciphertext
  // cut short by the end of the file.
  std::optional<std::uint64_t> torn;
};

// Scans a channel file front to back (the load of a channel): every header
// must follow its predecessor (sequence, start sample, a count of 1 to
// 64000) and every record must authenticate under the key, its nonce and
// `associated_data` (the channel's record associated data with any header
// at its end; the header part is replaced record by record).
//
// The file is read in large sequential blocks, and with `threads` above 1
// the records of each block are authenticated on that many threads (the
// calling one included), so a long recording costs about its reading time.
// Whatever the threads, the outcome is that of checking the records one by
// one in file order: the first fault met, a header that fails
// (RecordingCorruptError "The encrypted recording index failed
// validation."), a record that fails authentication ("The encrypted
// recording failed authentication.") or a read that fails (core::OSError),
// is raised; a file cut short, or one whose last record holds no samples
// (what a writer stopped while gathering audio could leave), ends the scan
// with `torn` set at that record. After a failed
// read the rest is read one header and one record at a time, as such a scan
// would.
//
// Memory: plaintext only passes through one small scratch buffer per
// thread, wiped when the scan ends.
// Thread: any thread; only the calling thread reads through `fs`, and the
// scan's own threads are joined before it returns, on failure too.
ChannelScan scan_channel(JournalFileSystem& fs, int fd, std::uint64_t size, const JournalCipher& cipher,
                         std::string associated_data, unsigned threads);

// The threads worth a scan of `size` bytes while `concurrent` scans run at
// once: one below a few minutes of audio, otherwise this scan's share of
// the processors the process may run on, at most six. One thread
// authenticates at about a third of the speed the file is read from the
// page cache, so a long recording needs several to be read in about twice
// the time of a plain read.
unsigned scan_threads(std::uint64_t size, unsigned concurrent = 1);

}  // namespace elvarin::audio

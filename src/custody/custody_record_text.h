// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string_view>

#include "custody/checkpoint_reference.h"
#include "custody/custody_record.h"
#include "security/secure_bytes.h"

namespace elvarin::custody {

// The stored text of a custody record: canonical JSON (sorted keys, no
// white space, ASCII escapes), version 2. The custody store is the one
// caller; whole texts, not re-encodings, are what it hashes and compares.

// The size test of every stored text, on write and on read: UTF-16-LE
// longer than MAX_CREDENTIAL_BYTES is CustodyError "storage_failure".
void check_record_size(std::string_view text);

// The text in a buffer that wipes itself (it holds RK, UK, UAK or the
// custody unit), size-tested. A record whose checkpoint has no reference yet
// is "corrupt": the store puts every checkpoint into a container first, and
// the list itself is never written.
security::SecureBytes encode_record(const CustodyRecord& record);

// Reads a stored text (version 1 or 2) for the given account, whose id the
// text must carry exactly. A checkpoint reference is resolved through the
// loader (none given: a referenced checkpoint is "corrupt"; reference-only:
// the record keeps the reference without bytes). A CustodyError of the
// record or the loader keeps its code; any other failure is "corrupt". The
// text is parsed with the secret decoder: the tree and the decoder's own
// buffers are zeroed as they are freed.
CustodyRecord decode_record(std::string_view text, std::string_view account_id,
                            const CheckpointLoader* loader = nullptr);

}  // namespace elvarin::custody

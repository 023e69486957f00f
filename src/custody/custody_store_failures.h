// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <utility>

#include "custody/custody_error.h"
#include "security/key_vault_error.h"

namespace elvarin::custody {

// The one failure mapping of every vault call, file step and store step: a
// CustodyError and a caller's fence (CustodyCallerFence) pass unchanged, a vault that needs interaction is
// "locked", and everything else (an unavailable or timed-out vault, a file
// system failure, any other failure) is "storage_failure". The original
// failure is dropped: it may name an entry or a path.
template <class F>
decltype(auto) map_custody_failures(F&& step) {
  try {
    return std::forward<F>(step)();
  } catch (const CustodyError&) {
    throw;
  } catch (const CustodyCallerFence&) {
    throw;
  } catch (const security::KeyVaultInteractionRequired&) {
    throw CustodyError(CustodyFailure::LOCKED);
  } catch (...) {
    // Whatever else failed, the caller learns only that storage did.
    throw CustodyError(CustodyFailure::STORAGE_FAILURE);
  }
}

}  // namespace elvarin::custody

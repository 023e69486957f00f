// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>

namespace elvarin::test_support {

// The error `call` raises, as type E; a failure of the test when it raises
// nothing or something else.
template <class E>
std::optional<E> raised(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& error) {
    return error;
  } catch (const std::exception& other) {
    ADD_FAILURE() << "raised another failure: " << other.what();
    return std::nullopt;
  }
  ADD_FAILURE() << "raised nothing";
  return std::nullopt;
}

}  // namespace elvarin::test_support

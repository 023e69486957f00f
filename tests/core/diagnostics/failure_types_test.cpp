// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/diagnostics/failure_types.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/error.h"

namespace elvarin::core::diagnostics {
namespace {

// Stand-ins for failure types of higher layers.
ELVARIN_DEFINE_ERROR(FakeApiError, Error, "ElvarinAPIError");
// Its own token is in none of the vocabularies, so it yields "other" until its base type is
// registered.
ELVARIN_DEFINE_ERROR(FakeNotFoundError, FakeApiError, "NotFoundError");
ELVARIN_DEFINE_ERROR(FakeVaultError, RuntimeError, "KeyVaultError");
// kErrorClasses has neither vault token, so there the answer is that of the RuntimeError base,
// while the sealing vocabulary keeps the exact name.
ELVARIN_DEFINE_ERROR(FakeVaultUnavailable, FakeVaultError, "KeyVaultUnavailable");
ELVARIN_DEFINE_ERROR(FakeConnectionReset, OSError, "ConnectionResetError");

// One failure and the token expected from each vocabulary. raise throws instead of returning an
// exception, so a row can also hold something that is not one, such as the int 42.
struct Case {
  const char* name;
  std::function<void()> raise;
  std::string_view error_classes;
  std::string_view sealing;
  std::string_view sync_failed;
};

class FailureTypes : public ::testing::Test {
 protected:
  // Registrations outlive a test. Without the reset, FakeApiError registered in one test would
  // turn the unregistered subclass row from "other" into "ElvarinAPIError" if that row ran later.
  void TearDown() override { reset_failure_types_for_tests(); }
};

TEST_F(FailureTypes, MapsEachKindWithinEachVocabulary) {
  // The same failure can differ by vocabulary: a decoding error is "UnicodeDecodeError" for sync,
  // but falls back to "ValueError" in the other two. A KeyError finds no such base token there and
  // becomes "other".
  const Case cases[] = {
      {"value", [] { throw ValueError("x"); }, "ValueError", "ValueError", "ValueError"},
      {"os", [] { throw OSError("x", 5); }, "OSError", "OSError", "OSError"},
      {"file not found is an os error", [] { raise_os_error("x", ENOENT); }, "OSError", "OSError", "OSError"},
      {"own subclass token", [] { throw FakeConnectionReset("x", 104); }, "ConnectionResetError",
       "ConnectionResetError", "ConnectionResetError"},
      {"decode", [] { throw UnicodeDecodeError("x"); }, "ValueError", "ValueError", "UnicodeDecodeError"},
      {"key", [] { throw KeyError("x"); }, "other", "other", "KeyError"},
      {"type", [] { throw TypeError("x"); }, "other", "other", "TypeError"},
      {"timeout", [] { throw TimeoutError("x"); }, "TimeoutError", "TimeoutError", "TimeoutError"},
      {"vault subclass falls back to its base", [] { throw FakeVaultUnavailable("x"); }, "RuntimeError",
       "KeyVaultUnavailable", "KeyVaultUnavailable"},
      {"api error", [] { throw FakeApiError("x"); }, "other", "other", "ElvarinAPIError"},
      {"api subclass without registration", [] { throw FakeNotFoundError("x"); }, "other", "other", "other"},
      {"std runtime_error", [] { throw std::runtime_error("x"); }, "RuntimeError", "RuntimeError", "RuntimeError"},
      {"std system_error", [] { throw std::system_error(std::make_error_code(std::errc::io_error)); }, "OSError",
       "OSError", "OSError"},
      {"std invalid_argument", [] { throw std::invalid_argument("x"); }, "ValueError", "ValueError", "ValueError"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, "other", "other", "other"},
      {"not an exception", [] { throw 42; }, "other", "other", "BaseException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Holding the failure as an exception_ptr keeps its thrown type, whatever it is, and lets
    // three lookups examine the same object.
    std::exception_ptr caught;
    try {
      c.raise();
    } catch (...) {
      caught = std::current_exception();
    }
    EXPECT_EQ(failure_type_token(caught, kErrorClasses), c.error_classes);
    EXPECT_EQ(failure_type_token(caught, kSealingErrorClasses), c.sealing);
    EXPECT_EQ(failure_type_token(caught, kSyncFailedErrorClasses), c.sync_failed);
  }
  // An empty exception_ptr must not be rethrown, so it needs an answer of its own.
  EXPECT_EQ(failure_type_token(std::exception_ptr(), kErrorClasses), "other");
}

TEST_F(FailureTypes, RegisteredTypesCoverTheirSubclasses) {
  register_failure_type<FakeApiError>("ElvarinAPIError");
  // The type passed here was never registered itself; it matches as a subclass of the registered
  // FakeApiError.
  EXPECT_EQ(failure_type_token(FakeNotFoundError("x"), kSyncFailedErrorClasses), "ElvarinAPIError");
  // Outside the vocabulary the registration does not apply.
  EXPECT_EQ(failure_type_token(FakeNotFoundError("x"), kErrorClasses), "other");
}

TEST_F(FailureTypes, RegistrationRefusesTokensOutsideTheVocabularies) {
  // "NotFoundError" is a fake type's own token but belongs to no vocabulary, and "other" is the
  // fallback answer, which a type cannot claim.
  for (std::string_view token : {"NotFoundError", "other", ""}) {
    try {
      register_failure_type<FakeApiError>(token);
      // Reached only if the registration did not throw, so an accepted token fails the test.
      ADD_FAILURE() << token;
    } catch (const ValueError& error) {
      EXPECT_STREQ(error.what(), "A failure type must map to an error-class token.");
    }
  }
}

TEST_F(FailureTypes, EveryPlatformTokenIsInItsVocabulary) {
  using namespace failure_token;
  for (std::string_view token :
       {kOsError, kTlsError, kAuthenticationTagMismatch, kInvalidValue, kRuntimeError, kTimeout, kBrokenPipe,
        kConnectionError, kConnectionReset, kConnectionAborted, kConnectionRefused, kWebSocketProtocolError}) {
    EXPECT_TRUE(kErrorClasses.contains(token)) << token;
  }
  // These must stay out of the sealing vocabulary; with "KeyError" in it, for example, a missing
  // key would no longer be reduced to "other" there.
  for (std::string_view token : {kMissingKey, kWrongType, kMissingMember, kTextDecoding, kHttpTransport, kNotAnError}) {
    EXPECT_TRUE(kSyncFailedErrorClasses.contains(token)) << token;
    EXPECT_FALSE(kSealingErrorClasses.contains(token)) << token;
  }
}

}  // namespace
}  // namespace elvarin::core::diagnostics

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/sealing_failure_fields.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "core/error.h"
#include "sync_vocabulary/failure_kind.h"

namespace elvarin::sync {
namespace {

ELVARIN_DEFINE_ERROR(CustodyError, core::Error, "CustodyError");
ELVARIN_DEFINE_ERROR(ElvarinAPIError, core::Error, "ElvarinAPIError");

TEST(SealingFailureFieldsTest, ErrorClassIsTheOwnKindWithinTheSealingVocabulary) {
  const struct {
    const char* name;
    std::function<void()> raise;
    std::string_view own_kind;
    std::string_view sealing;
  } rows[] = {
      {"custody", [] { throw CustodyError("x"); }, "CustodyError", "CustodyError"},
      {"backend is outside the sealing set", [] { throw ElvarinAPIError("x"); }, "ElvarinAPIError", "other"},
      {"plain os error", [] { throw core::OSError("x", EIO); }, "OSError", "OSError"},
      {"reset connection", [] { throw core::OSError("x", ECONNRESET); }, "ConnectionResetError",
       "ConnectionResetError"},
      {"subclass keeps its own name", [] { throw core::FileNotFoundError("x", ECONNRESET); }, "FileNotFoundError",
       "other"},
      {"std aborted connection", [] { throw std::system_error(std::make_error_code(std::errc::connection_aborted)); },
       "ConnectionAbortedError", "ConnectionAbortedError"},
      {"std timed out", [] { throw std::system_error(std::make_error_code(std::errc::timed_out)); }, "TimeoutError",
       "TimeoutError"},
      {"std invalid argument", [] { throw std::invalid_argument("x"); }, "ValueError", "ValueError"},
      {"std runtime error", [] { throw std::runtime_error("x"); }, "RuntimeError", "RuntimeError"},
      {"std logic error", [] { throw std::logic_error("x"); }, "", "other"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::exception_ptr caught;
    try {
      row.raise();
    } catch (...) {
      caught = std::current_exception();
    }
    EXPECT_EQ(coerce_sealing_error_class(caught), row.sealing);
    try {
      std::rethrow_exception(caught);
    } catch (const std::exception& failure) {
      EXPECT_EQ(own_failure_kind(failure), row.own_kind);
    }
  }
  EXPECT_EQ(coerce_sealing_error_class(std::make_exception_ptr(5)), "other");
  EXPECT_EQ(coerce_sealing_error_class(std::exception_ptr()), "other");
}

TEST(SealingFailureFieldsTest, OperationOutsideTheSetIsOther) {
  EXPECT_EQ(coerce_sealing_operation("seal_objects"), "seal_objects");
  EXPECT_EQ(coerce_sealing_operation("Seal_objects"), "other");
  EXPECT_EQ(coerce_sealing_operation(""), "other");
}

}  // namespace
}  // namespace elvarin::sync

// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/field.h"

namespace elvarin::core {
namespace {

// Checks the error types and the three-state Field. Each error type answers with a fixed token,
// also through a reference to the base class, and operating system errors keep their errno, with a
// missing file raised as its own type. A cause travels as an exception pointer and keeps its
// concrete type. Field tells "not given" from "given as null" and from a real value.
TEST(ErrorTest, EachGenericFailureCarriesItsOwnStableToken) {
  EXPECT_EQ(ValueError("m").type_token(), "ValueError");
  EXPECT_EQ(TypeError("m").type_token(), "TypeError");
  EXPECT_EQ(IndexError("m").type_token(), "IndexError");
  EXPECT_EQ(RuntimeError("m").type_token(), "RuntimeError");
  EXPECT_EQ(TimeoutError("m").type_token(), "TimeoutError");
  EXPECT_EQ(OSError("m", EIO).type_token(), "OSError");
  EXPECT_EQ(UnicodeDecodeError("m").type_token(), "UnicodeDecodeError");
}

TEST(ErrorTest, TokenIsAnsweredThroughTheBaseReference) {
  try {
    throw TimeoutError("The call timed out.");
  } catch (const Error& e) {
    EXPECT_EQ(e.type_token(), "TimeoutError");
    EXPECT_STREQ(e.what(), "The call timed out.");
  }
}

TEST(ErrorTest, OsErrorKeepsErrnoAndMissingFileIsItsOwnType) {
  try {
    raise_os_error("Could not open the file.", ENOENT);
  } catch (const FileNotFoundError& e) {
    EXPECT_EQ(e.errno_value(), ENOENT);
    EXPECT_EQ(e.type_token(), "FileNotFoundError");
  }
  try {
    raise_os_error("Could not open the file.", EACCES);
  } catch (const FileNotFoundError&) {
    // This handler stands before the OSError one, so a wrongly chosen type is caught here and
    // reported by name.
    FAIL() << "EACCES is not a missing file";
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value(), EACCES);
  }
}

TEST(ErrorTest, NestedCauseIsKept) {
  ValueError outer("outer");
  // make_exception_ptr stores the object under its own type, which is why the rethrow below can be
  // caught as OSError.
  outer.set_cause(std::make_exception_ptr(OSError("inner", EIO)));
  ASSERT_TRUE(outer.cause());
  try {
    std::rethrow_exception(outer.cause());
  } catch (const OSError& e) {
    EXPECT_EQ(e.errno_value(), EIO);
  }
}

TEST(FieldTest, AbsentNullAndValueAreThreeDistinctStates) {
  Field<int> absent;
  Field<int> null = Field<int>::null();
  // Zero is chosen because it is falsy: a presence test that looked at the value would take it for
  // empty.
  Field<int> value = 0;
  EXPECT_TRUE(absent.is_absent());
  EXPECT_FALSE(absent.is_present());
  EXPECT_TRUE(null.is_null());
  EXPECT_TRUE(null.is_present());
  EXPECT_TRUE(value.has_value());
  EXPECT_EQ(value.value(), 0);
  EXPECT_FALSE(absent == null);
  EXPECT_FALSE(null == value);
  // Null counts as present, yet it has no value to hand out, so reading one throws.
  EXPECT_THROW((void)null.value(), ValueError);
  // An empty optional becomes null and not absent, so a caller that means "not given" must use a
  // default-made Field.
  EXPECT_TRUE(Field<int>::from_optional(std::nullopt).is_null());
  EXPECT_EQ(Field<int>::from_optional(3).value(), 3);
}

}  // namespace
}  // namespace elvarin::core

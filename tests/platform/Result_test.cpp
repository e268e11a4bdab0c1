/*
 * Tests Result<T, E>, which holds either a value or an error. fail() builds the error side, and a
 * default Result<void, E> is ok. Reading the side that is not held aborts, and the message carries
 * the error's description() or, for std::error_code, its system message.
 */
#include "core/platform/Result.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

namespace tavelo {
namespace {

// Result prints this description() when asked for the value of a result that holds an error.
struct SampleError {
  std::string description() const { return "le disque est plein"; }
};

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<int, SampleError> good(7);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  EXPECT_EQ(*good, 7);
  Result<int, SampleError> bad = fail(SampleError{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().description(), "le disque est plein");
  Result<void, std::error_code> none;
  EXPECT_TRUE(none.ok());
}

// Asking for what a result does not hold prints the error and aborts, in
// release builds too (no exception, no assertion).
TEST(ResultDeathTest, ValueOfAnErrorPrintsItAndAborts) {
  // The threadsafe style runs each death statement in a fresh run of the test binary, so a child
  // that aborts never shares the parent's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<int, SampleError> bad = fail(SampleError{});
  EXPECT_DEATH((void)bad.value(), "value\\(\\) of a result that holds an error: le disque est plein");
  Result<std::string, std::error_code> missing = fail(std::make_error_code(std::errc::no_such_file_or_directory));
  // value() on an rvalue result aborts the same way, and the error_code text comes from the
  // system's message for the code.
  EXPECT_DEATH((void)std::move(missing).value(), "holds an error: No such file or directory");
  Result<int, SampleError> good(1);
  EXPECT_DEATH((void)good.error(), "error\\(\\) of a result that holds a value");
  Result<void, SampleError> done;
  // A default-built Result<void, E> holds a value, so error() on it aborts.
  EXPECT_DEATH((void)done.error(), "error\\(\\) of a result that holds a value");
}

}  // namespace
}  // namespace tavelo

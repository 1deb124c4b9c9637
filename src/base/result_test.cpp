/*
 * Checks that TRY yields a value or leaves the function with the error, and that errno values
 * reach the right DOS class and message.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace korvash {
namespace {

ErrorOr<int> Half(int n) {
  if (n % 2 != 0) return Error::Message("odd");
  return n / 2;
}

ErrorOr<int> Quarter(int n) {
  int half = TRY(Half(n));
  return TRY(Half(half));
}

TEST(ErrorOr, TryPassesValuesAndStopsAtTheFirstError) {
  EXPECT_EQ(Quarter(12).value(), 3);
  // 6 halves to 3, which the second Half refuses; its error comes out of Quarter unchanged.
  auto odd = Quarter(6);
  ASSERT_TRUE(odd.is_error());
  EXPECT_EQ(odd.error().message(), "odd");
}

TEST(Error, ErrnoMapsToTheDosClass) {
  EXPECT_EQ(Error::FromErrno(ENOENT, "open x").dos(), DosError::kFileNotFound);
  EXPECT_EQ(Error::FromErrno(ENOTDIR, "open x").dos(), DosError::kPathNotFound);
  EXPECT_EQ(Error::FromErrno(EACCES, "open x").dos(), DosError::kAccessDenied);
  EXPECT_EQ(Error::FromErrno(ENOSPC, "write").dos(), DosError::kDiskFull);
  // The words after the colon are strerror's, so they depend on the C library and its locale.
  EXPECT_EQ(Error::FromErrno(ENOENT, "open x").message(), "open x: No such file or directory");
}

}  // namespace
}  // namespace korvash

/*
 * Pins down how Result behaves from the caller's side: it holds a value or an error, ok() or the
 * conversion to bool tells which, and asking for the absent side throws. name_or_error yields
 * either kind, so several tests can start from one function. Result<void> and an error type other
 * than Error are covered as well.
 */
#include "common/result.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace {

using yuntai::Error;
using yuntai::Result;

Result<std::string> name_or_error(bool ok) {
  if (!ok) return Error{"no name"};
  return "agent";
}

TEST(Result, HoldsAValueOrAnError) {
  const auto named = name_or_error(true);
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(*named, "agent");
  EXPECT_EQ(named->size(), 5u);

  const auto failed = name_or_error(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "no name");
}

TEST(Result, MovesValuesThatCannotBeCopied) {
  Result<std::unique_ptr<int>> held = std::make_unique<int>(7);
  ASSERT_TRUE(held.ok());
  // value() on an rvalue has to move the pointer out; a copy of a unique_ptr would not compile.
  const std::unique_ptr<int> taken = std::move(held).value();
  EXPECT_EQ(*taken, 7);
}

TEST(Result, VoidIsSuccessOrAnError) {
  const Result<void> done;
  EXPECT_TRUE(done.ok());
  const Result<void> failed = Error{"broken"};
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, "broken");

  enum class Fault { late };
  const Result<void, Fault> late = Fault::late;
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), Fault::late);
}

}  // namespace

namespace {

// Asking for what is not there is a failure the caller can see, never a read of
// whatever the storage holds.
TEST(Result, TheWrongSideIsACheckedFailure) {
  const auto failed = name_or_error(false);
  EXPECT_THROW((void)failed.value(), std::bad_variant_access);
  EXPECT_THROW((void)*failed, std::bad_variant_access);
  const auto named = name_or_error(true);
  EXPECT_THROW((void)named.error(), std::bad_variant_access);
  const Result<void> done;
  // With no value to hold, Result<void> reports the missing error as bad_optional_access, not
  // bad_variant_access.
  EXPECT_THROW((void)done.error(), std::bad_optional_access);
}

}  // namespace

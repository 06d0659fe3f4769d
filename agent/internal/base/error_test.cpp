/*
 * Checks error identity through wrapping, wrapping with a suffix, typed details found under
 * wrappers, and Result carrying a value or an error.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tovc::base {
namespace {

const ErrorKind kCodeKind{"code"};
struct CodeDetail {
  std::string code;
};

TEST(Error, SentinelMatchesThroughWrappingButNotByText) {
  const Error sentinel = Error::New("declined");
  // Same text as the sentinel but a separate node, so Is must reject it.
  const Error lookalike = Error::New("declined");
  Error wrapped = Error::Wrap("outer: ", Error::Wrap("middle: ", sentinel));
  EXPECT_EQ(wrapped.Text(), "outer: middle: declined");
  EXPECT_TRUE(wrapped.Is(sentinel));
  EXPECT_TRUE(sentinel.Is(sentinel));
  EXPECT_FALSE(wrapped.Is(lookalike));
  // Is only looks down the receiver's chain, so an inner error never matches its wrapper.
  EXPECT_FALSE(sentinel.Is(wrapped));
}

TEST(Error, WrapWithSuffixKeepsCauseMatchable) {
  const Error cause = Error::New("grant: expired");
  Error wrapped = Error::Wrap("reply refused (", cause, ") — stop");
  EXPECT_EQ(wrapped.Text(), "reply refused (grant: expired) — stop");
  EXPECT_TRUE(wrapped.Is(cause));
}

TEST(Error, TypedDetailFoundThroughWrapping) {
  Error typed = Error::Typed(kCodeKind, "join refused: expired", CodeDetail{"expired"});
  // Find walks from the wrapper down to the typed node and returns its CodeDetail.
  Error wrapped = Error::Wrap("could not join: ", typed);
  const CodeDetail* d = wrapped.Find<CodeDetail>(kCodeKind);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, "expired");
  EXPECT_EQ(Error::New("x").Find<CodeDetail>(kCodeKind), nullptr);
}

TEST(Error, ResultCarriesValueOrError) {
  auto half = [](int v) -> Result<int> {
    // 3 % 2 is 1, so half(3) fails with the text "odd", while half(4) returns 2.
    if (v % 2) return Fail("odd");
    return v / 2;
  };
  EXPECT_EQ(*half(4), 2);
  ASSERT_FALSE(half(3));
  EXPECT_EQ(half(3).error().Text(), "odd");
}

}  // namespace
}  // namespace tovc::base

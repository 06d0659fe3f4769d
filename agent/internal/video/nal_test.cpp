/*
 * Table tests for NALTypes over three- and four-byte start codes, empty input and dangling start
 * codes, plus a test that WithParameterSets prepends the sets only where they are needed.
 */
#include "video/nal.h"

#include <gtest/gtest.h>

namespace tovc::video {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(NALTypes, Table) {
  struct Case {
    Bytes in;
    std::vector<int> want;
  };
  // In these cases, bytes before the first start code (9, 9) are dropped, and a start code with
  // nothing after it adds no type.
  const Case cases[] = {
      {{0, 0, 0, 1, 0x67, 9, 0, 0, 1, 0x68, 9, 0, 0, 1, 0x65, 9}, {7, 8, 5}},
      {{0, 0, 1, 0x41, 1, 2, 3}, {1}},
      {{0, 0, 0, 1}, {}},  // start code with nothing after it
      {{0, 0, 1}, {}},
      {{9, 9, 0, 0, 1}, {}},
      {{0, 0, 0, 1, 0x65}, {5}},
      {{0, 0, 1, 0x06, 0, 0, 1, 0x41}, {6, 1}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NALTypes(c.in), c.want);
}

TEST(WithParameterSets, AddsOnlyToIDRWithoutSPS) {
  const Bytes sps = {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2};
  const Bytes idr = {0, 0, 0, 1, 0x65, 7, 7};
  Bytes joined = sps;
  joined.insert(joined.end(), idr.begin(), idr.end());
  EXPECT_EQ(WithParameterSets(idr, sps), joined);
  // Input that already holds an SPS comes back unchanged, so the sets are never added twice.
  EXPECT_EQ(WithParameterSets(joined, sps), joined);
  const Bytes slice = {0, 0, 1, 0x41, 3};
  EXPECT_EQ(WithParameterSets(slice, sps), slice);
  // An empty parameter-set span leaves even an IDR unit as it is.
  EXPECT_EQ(WithParameterSets(idr, {}), idr);
}

}  // namespace
}  // namespace tovc::video

// The little-endian number readers.
#include "x3d/load/X3DLoadInternalLittleEndian.h"

#include <gtest/gtest.h>

#include "../X3DLoadTestSupport.h"

// The fake node classes of the graph-core tests (x3d_tests) stay out of sight here.
namespace ostrel {
namespace {

using x3d_tests::EnsureNodeClasses;
using x3d_tests::StreamOfText;

TEST(X3DLoadLittleEndian, ValuesAndShortStreams) {
  auto stream = StreamOfText(std::string("\x01\x02" "\x78\x56\x34\x12" "\x00\x00\x80\x3f" "\x00\x00\x00\x40"
                                         "\x00\x00\x40\x40" "\x00\x00\x80\xbf" "\x00\x00\x00\x00" "\x00\x00\x80\x3f",
                                         26));
  uint16_t word = 0;
  uint32_t longWord = 0;
  float single = 0;
  TVector2 v2;
  ReadLEWord(*stream, word);
  ReadLELongWord(*stream, longWord);
  ReadLESingle(*stream, single);
  ReadLEVector2(*stream, v2);
  EXPECT_EQ(word, 513);
  EXPECT_EQ(longWord, 0x12345678u);
  EXPECT_EQ(single, 1.0f);
  EXPECT_TRUE(TVector2::PerfectlyEquals(v2, TVector2(2, 3))) << (v2).ToRawString();
  // 8 bytes left: a vector of three needs 12.
  TVector3 v3;
  EXPECT_THROW(ReadLEVector3(*stream, v3), EReadError);
  auto eleven = StreamOfText(std::string(11, '\0'));
  EXPECT_THROW(ReadLEVector3(*eleven, v3), EReadError);
}

}  // namespace
}  // namespace ostrel

/*
 * Takes a touch list through adding, moving and removing fingers, checking that entries keep their
 * insertion order and that an unknown finger is ignored on removal.
 */
#include "window/OstrelTouchList.h"

#include <gtest/gtest.h>

using namespace ostrel;

TEST(OstrelTouchList, FindSetRemove) {
  TTouchList list;
  EXPECT_EQ(list.FindFingerIndex(0), -1);
  list.RemoveFingerIndex(0);
  EXPECT_EQ(list.Count(), 0);

  list.SetFingerIndexPosition(0, Vector2(1, 1));
  list.SetFingerIndexPosition(3, Vector2(3, 3));
  list.SetFingerIndexPosition(5, Vector2(5, 5));
  // Finger 3 is already listed, so its entry changes in place and the count stays 3.
  list.SetFingerIndexPosition(3, Vector2(30, 30));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.FindFingerIndex(3), 1);
  EXPECT_EQ(list[1].Position.X(), 30);

  list.RemoveFingerIndex(0);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list[0].FingerIndex, 3u);
  EXPECT_EQ(list[1].FingerIndex, 5u);
  list.RemoveFingerIndex(7);
  EXPECT_EQ(list.Count(), 2);
}

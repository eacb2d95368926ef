#include <gtest/gtest.h>

#include "files/OstrelFileFilters.h"

using namespace ostrel;

TEST(OstrelFileFilters, FiltersKeepOrderNamesAndPatterns) {
  TFileFilterList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.DefaultFilter, 0);

  list.AddFilter("All Files", {"*"});
  TStringList png;
  png.Add("*.png");
  png.Add("*.PNG");
  list.AddFilter("PNG image (*.png)", png);
  TFileFilter* empty = list.AddFilter("All Images", std::vector<std::string>{});

  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.DefaultFilter, 0);
  EXPECT_EQ(list[0]->Name, "All Files");
  EXPECT_EQ(list[0]->Patterns().ToVector(), std::vector<std::string>{"*"});
  EXPECT_EQ(list[1]->Name, "PNG image (*.png)");
  // Patterns are copied, not shared; two that differ only in case are both kept.
  png.Clear();
  EXPECT_EQ(list[1]->Patterns().ToVector(), (std::vector<std::string>{"*.png", "*.PNG"}));
  EXPECT_EQ(list[2], empty);
  EXPECT_EQ(empty->Patterns().Count(), 0);

  // The pattern list stays editable: the image registry fills "All Images" later.
  empty->Patterns().Add("*.bmp");
  EXPECT_EQ(list[2]->Patterns()[0], "*.bmp");
}

TEST(OstrelFileFilters, NonOwningListLeavesFiltersAlive) {
  TFileFilter* kept;
  {
    TFileFilterList list(false);
    kept = list.AddFilter("Text", {"*.txt"});
  }
  // Under the address sanitizer a freed filter would be reported here.
  EXPECT_EQ(kept->Name, "Text");
  delete kept;
}

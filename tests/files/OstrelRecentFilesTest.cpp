#include "files/OstrelRecentFiles.h"

#include <gtest/gtest.h>

using namespace ostrel;

namespace {

// Counts the menu rebuilds.
class TMenuRecentFiles : public TRecentFiles {
public:
  using TRecentFiles::TRecentFiles;
  void MenuCreate() override { ++Creates; }
  void MenuDestroy() override { ++Destroys; }
  int Creates = 0, Destroys = 0;
};

std::vector<std::string> List(const TRecentFiles& r) { return r.URLs().ToVector(); }

TEST(OstrelRecentFiles, OrderAndLimit) {
  TMenuRecentFiles r(nullptr);
  EXPECT_EQ(r.MaxCount(), 5);
  for (const char* u : {"file:///1", "file:///2", "file:///3", "file:///4", "file:///5"}) r.Add(u);
  EXPECT_EQ(List(r), (std::vector<std::string>{"file:///5", "file:///4", "file:///3", "file:///2",
                                               "file:///1"}));
  r.Add("file:///6");  // the first one added drops out
  EXPECT_EQ(List(r), (std::vector<std::string>{"file:///6", "file:///5", "file:///4", "file:///3",
                                               "file:///2"}));
  EXPECT_EQ(r.Creates, 6);
  r.Add("file:///6");  // already first: nothing, no menu rebuild
  EXPECT_EQ(r.Creates, 6);
  r.Add("file:///4");  // third: moves to the front, the others keep their order
  EXPECT_EQ(List(r), (std::vector<std::string>{"file:///4", "file:///6", "file:///5", "file:///3",
                                               "file:///2"}));
  EXPECT_EQ(r.Destroys, 7);
  // Names differing only in letter case are different files here.
  r.Add("file:///FILE");
  r.Add("file:///file");
  EXPECT_EQ(List(r)[0], "file:///file");
  EXPECT_EQ(List(r)[1], "file:///FILE");
  // A plain name becomes a file URL.
  r.Add("/tmp/a b.png");
  EXPECT_EQ(List(r)[0], "file:///tmp/a%20b.png");
  r.SetMaxCount(0);
  r.Add("file:///x");
  EXPECT_TRUE(List(r).empty());
}

TEST(OstrelRecentFiles, ConfigRoundTrip) {
  TXMLConfig config(nullptr);
  config.LoadFromStream(*std::make_unique<TStringStream>(
                            "<CONFIG><recent_files count=\"3\"><item0 url=\"a\"/><item1/>"
                            "<item2 url=\"c\"/></recent_files></CONFIG>"),
                        "");
  TMenuRecentFiles r(nullptr);
  r.SetMaxCount(1);  // not applied while loading
  r.LoadFromConfig(config);
  EXPECT_EQ(List(r), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(r.Creates, 1);

  r.SaveToConfig(config);
  EXPECT_EQ(config.GetValue("recent_files/count", 0), 2);
  EXPECT_EQ(config.GetValue("recent_files/item1/url", ""), "c");
  EXPECT_EQ(config.GetValue("recent_files/item2/url", ""), "c");  // beyond the count: left

  TRecentFiles empty(nullptr);
  empty.SaveToConfig(config);
  EXPECT_FALSE(config.FindNode("recent_files/count", true).HasAttribute("count"));

  // A damaged count does not make loading run for ages.
  config.SetValue("recent_files/count", 2000000000);
  r.LoadFromConfig(config);
  EXPECT_EQ(List(r), (std::vector<std::string>{"a", "c", "c"}));
}

}  // namespace

/*
 * Checks the simple controls against worked numbers: a timer's countdown in one update, the two
 * offsets of a thick outline, the packing of horizontal and vertical groups, and the loading of
 * designs from JSON. The group tests share a fixture whose children belong to one owner component
 * and are inserted into the group under test. The design tests share a fixture that runs the
 * library's initialisers before a file is read and installs a fake font, so text can be measured
 * without font data. Warnings are checked by counting captured log lines.
 */
#include "ui/OstrelControlsSimple.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ui/OstrelComponentSerialize.h"
#include "ui/OstrelControls.h"

#include "OstrelUITestSupport.h"
#include "OstrelControlsTestFont.h"

namespace ostrel {
namespace {

using testing_ui::TLogCapture;
using testing_ui::TTestContainer;

TEST(TimerTest, Firing) {
  struct {
    double Interval;
    bool Counteract;
    float Passed;
    int Fired;
    double Left;
  } cases[] = {{0.1, true, 0.35f, 3, 0.05}, {0.1, false, 0.35f, 1, 0.1}, {0.1, false, 0.05f, 0, 0.05},
               {0, false, 0.35f, 1, 0}, {-1, true, 0.35f, 1, -1}};
  for (auto c : cases) {
    TOstrelTimer timer(nullptr);
    int fired = 0;
    timer.OnTimer = TNotifyEvent::Make([&](TObject*) { ++fired; });
    timer.SetIntervalSeconds(c.Interval);
    timer.SetCounteractDelays(c.Counteract);
    bool handleInput = true;
    // With counteracting, 0.1 - 0.35 = -0.25 is topped up by 0.1 until it is positive: three
    // firings, 0.05 left. Without it, one firing restarts the full 0.1. Intervals of 0 and -1 fire
    // once in the update and leave the interval itself as the time left.
    timer.Update(c.Passed, handleInput);
    EXPECT_EQ(fired, c.Fired) << c.Interval << " " << c.Counteract;
    EXPECT_NEAR(timer.TimeLeft(), c.Left, 1e-6);
  }
}

TEST(ShapeTest, ThickOutlineOffsets) {
  float inner, outer;
  TOstrelShape::ThickOutlineOffsets(3, inner, outer);
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(outer, 2);
  // A thickness that is not a number gives an outer offset of 0 instead of passing NaN on to the
  // drawing.
  TOstrelShape::ThickOutlineOffsets(NAN, inner, outer);
  EXPECT_EQ(outer, 0);
}

class PackedGroupTest : public ::testing::Test {
protected:
  TTestContainer Container{800, 600};
  TComponent Owner{nullptr};
  TOstrelUserInterface* Child(TOstrelPackedGroup& g, float w, float h) {
    auto* c = new TOstrelUserInterface(&Owner);
    c->SetWidth(w);
    c->SetHeight(h);
    g.InsertFront(c);
    return c;
  }
};

TEST_F(PackedGroupTest, HorizontalAndVerticalSizes) {
  auto* h = new TOstrelHorizontalGroup(&Owner);
  Container.Controls().InsertFront(h);
  h->SetPadding(5);
  h->SetSpacing(10);
  Child(*h, 100, 20);
  auto* second = Child(*h, 100, 20);
  // A child that does not exist takes neither space nor spacing: the width is 5 + 100 + 10 + 100 +
  // 5 = 220, and its height of 50 leaves the row at 5 + 20 + 5 = 30.
  Child(*h, 50, 50)->SetExists(false);
  float w = 0, ht = 0;
  h->PreferredSize(w, ht);
  EXPECT_FLOAT_EQ(w, 220);
  EXPECT_FLOAT_EQ(ht, 30);
  EXPECT_FLOAT_EQ(second->HorizontalAnchorDelta(), 115);
  h->SetLeftToRight(false);
  // Changing the direction leaves the group unpacked, so PackIfNeeded has to run before the new
  // anchors are read.
  EXPECT_FALSE(h->Packed());
  h->PackIfNeeded();
  EXPECT_EQ(second->HorizontalAnchorSelf(), THorizontalPosition::hpRight);
  EXPECT_FLOAT_EQ(second->HorizontalAnchorDelta(), -115);

  auto* v = new TOstrelVerticalGroup(&Owner);
  Container.Controls().InsertFront(v);
  v->SetPadding(5);
  v->SetSpacing(10);
  // Without children the width is still both paddings, 5 + 5, but the height is 0.
  v->PreferredSize(w, ht);
  EXPECT_FLOAT_EQ(w, 10);
  EXPECT_FLOAT_EQ(ht, 0);
  Child(*v, 100, 20);
  Child(*v, 60, 30);
  v->PreferredSize(w, ht);
  EXPECT_FLOAT_EQ(w, 110);
  EXPECT_FLOAT_EQ(ht, 5 + 20 + 10 + 30 + 5);
}

class DesignTest : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeOstrelComponentSerialize();
    InitializeOstrelUIControls();
    InitializeOstrelControls();
    SetUIFont(&Font);
  }
  void TearDown() override {
    SetUIFont(nullptr);
    FinalizeOstrelComponentSerialize();
  }
  testing_ui::TFakeFont Font;
};

TEST_F(DesignTest, LoadsEveryStockControl) {
  TOstrelDesign design(nullptr);
  design.SetStretch(false);
  TLogCapture log;
  design.SetURL(std::string(OSTREL_TEST_DATA) + "/ui/stock_controls.ostrel-ui.json");
  ASSERT_NE(design.DesignRoot(), nullptr) << (log.Lines.empty() ? "" : log.Lines.back());
  EXPECT_FALSE(design.DesignRoot()->FullSize());
  EXPECT_TRUE(design.Stretch() == false);
  auto* check = dynamic_cast<TOstrelCheckbox*>(design.FindComponent("Check"));
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->Checked());
  EXPECT_EQ(check->Caption(), "Check");
  auto* title = dynamic_cast<TOstrelLabel*>(design.FindComponent("Title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->Caption(), "Stock\ncontrols");
  auto* ratio = dynamic_cast<TOstrelFloatEdit*>(design.FindComponent("Ratio"));
  ASSERT_NE(ratio, nullptr);
  EXPECT_EQ(ratio->Text(), "1.50");
  EXPECT_NE(design.FindComponent("Cross"), nullptr);
  EXPECT_NE(design.FindComponent("Tick"), nullptr);

  // Freeing the root elsewhere clears the reference.
  delete design.DesignRoot();
  EXPECT_EQ(design.DesignRoot(), nullptr);
  EXPECT_FALSE(design.Stretch());
}

TEST_F(DesignTest, FailingAndSelfIncludingDesignsWarn) {
  {
    TLogCapture log;
    TOstrelDesign design(nullptr);
    design.SetURL("file:///nonexistent/missing.ostrel-ui.json");
    EXPECT_EQ(design.DesignRoot(), nullptr);
    EXPECT_EQ(design.URL(), "file:///nonexistent/missing.ostrel-ui.json");
    EXPECT_EQ(log.Count("Failed to load design \""), 1);
  }
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "ostrel_self_design.json";
  {
    std::ofstream out(file);
    out << "{\"$$ClassName\": \"TOstrelUserInterface\", \"$Children\": [{\"$$ClassName\": \"TOstrelDesign\", "
           "\"URL\": \"" << file.string() << "\"}]}";
  }
  {
    TLogCapture log;
    TOstrelDesign design(nullptr);
    // The outer design loads; only the nested one, which names the same file, is refused, so both
    // messages appear once and the outer root remains.
    design.SetURL(file.string());
    EXPECT_NE(design.DesignRoot(), nullptr);
    EXPECT_EQ(log.Count("Failed to load design \""), 1);
    EXPECT_EQ(log.Count("The design includes itself"), 1);
  }
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace ostrel

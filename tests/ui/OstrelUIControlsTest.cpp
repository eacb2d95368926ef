/*
 * Checks how user-interface elements behave inside a tree: change reports, list order, ownership,
 * graphics context opening, layout and design-file lists. A test usually builds elements, inserts
 * them into a parent or a test container, changes properties and then reads back rectangles,
 * counters or log text. Being in a list and being owned are separate links, so the order in which
 * locals are declared matters: elements or their owner are declared after the container and are
 * destroyed before it. Layout expectations come from a table of small builder lambdas run through
 * one loop, while design-file behaviour goes through a fake serialization process.
 */
#include "ui/OstrelUIControls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "OstrelUITestSupport.h"
#include "ui/OstrelTheme.h"

using namespace ostrel;
using namespace ostrel::testing_ui;

namespace {

using Change = TOstrelUserInterfaceChange;

// Counts the changes an element reports.
struct TChangeLog {
  // In order of arrival; the bool is true when the report started in a child rather than in the
  // watched element itself.
  std::vector<std::pair<TOstrelUserInterfaceChanges, bool>> Items;
  // The handler captures this log by address, so a log must stay in place once it watches an
  // element: copying or moving it would leave the handler writing to the old object.
  void Watch(TOstrelUserInterface& e) {
    e.OnVisibleChange = TOstrelUserInterfaceChangeEvent::Make(
        [this](TOstrelUserInterface*, TOstrelUserInterfaceChanges c, bool byChildren) {
          Items.emplace_back(c, byChildren);
        });
  }
};

// Uses EXPECT rather than ASSERT so that a wrong rectangle shows its four numbers in one run; the
// text names the failing case, which matters when the call sits in a loop.
void ExpectRect(const TFloatRectangle& r, float l, float b, float w, float h, const std::string& what) {
  EXPECT_FLOAT_EQ(r.Left, l) << what;
  EXPECT_FLOAT_EQ(r.Bottom, b) << what;
  EXPECT_FLOAT_EQ(r.Width, w) << what;
  EXPECT_FLOAT_EQ(r.Height, h) << what;
}

}  // namespace

TEST(OstrelUIControls, SettersNotifyOnlyOnChange) {
  TTestContainer container;
  TComponent owner(nullptr);
  auto* parent = new TOstrelUserInterface(&owner);
  auto* child = new TOstrelUserInterface(&owner);
  container.InsertFront(parent);
  parent->InsertFront(child);
  TChangeLog parentLog, childLog;
  parentLog.Watch(*parent);
  childLog.Watch(*child);

  // Makes the focus valid first, so that the later checks can tell whether a setter invalidated
  // it.
  container.UpdateFocusAndMouseCursor();
  // 100 is the default width, so this stores an equal value. The two auto-size setters below do
  // alter their properties, yet they too are expected to send no report and to leave the focus
  // valid.
  child->SetWidth(100);  // unchanged
  child->SetAutoSizeToChildren(true);
  child->SetAutoSizeToChildrenPaddingTop(3);
  EXPECT_TRUE(childLog.Items.empty());
  EXPECT_TRUE(container.FocusAndMouseCursorValid());

  child->SetWidth(50);
  ASSERT_EQ(childLog.Items.size(), 1u);
  EXPECT_EQ(childLog.Items[0].first, TOstrelUserInterfaceChanges{Change::chRectangle});
  // One change travels up one level: the child reports it as its own and the parent repeats it
  // with the flag set, which also drops the container's cached focus.
  ASSERT_EQ(parentLog.Items.size(), 1u);
  EXPECT_TRUE(parentLog.Items[0].second);  // initiated by children
  EXPECT_FALSE(container.FocusAndMouseCursorValid());

  // A NaN never equals the stored value.
  child->SetWidth(NAN);
  // A repeated NaN counts as a change again, so the total goes from 1 to 3 after two calls.
  child->SetWidth(NAN);
  EXPECT_EQ(childLog.Items.size(), 3u);

  childLog.Items.clear();
  parentLog.Items.clear();
  child->SetExists(false);
  ASSERT_EQ(childLog.Items.size(), 1u);
  EXPECT_EQ(childLog.Items[0].first, TOstrelUserInterfaceChanges{Change::chExists});
  // The parent hears the child's change (from below) and then its own chChildrenExists.
  ASSERT_EQ(parentLog.Items.size(), 2u);
  EXPECT_EQ(parentLog.Items[1].first, TOstrelUserInterfaceChanges{Change::chChildrenExists});
  EXPECT_FALSE(parentLog.Items[1].second);

  childLog.Items.clear();
  child->Border().SetAllSides(2);
  child->SetBorderColor(Vector4(1, 0, 0, 1));
  // This object edits the same colour that was set just above: only the alpha changes, from 1 to
  // 0.5, and it counts as a render change, not a rectangle change.
  child->BorderColorPersistent().SetAlpha(0.5f);
  ASSERT_EQ(childLog.Items.size(), 3u);
  EXPECT_EQ(childLog.Items[0].first, TOstrelUserInterfaceChanges{Change::chRectangle});
  EXPECT_EQ(childLog.Items[2].first, TOstrelUserInterfaceChanges{Change::chRender});
  EXPECT_EQ(child->BorderColor().W(), 0.5f);
  EXPECT_FALSE(child->BorderColorPersistent().HasDefaultValue());

  int cursorChanges = 0;
  child->OnCursorChange = TNotifyEvent::Make([&](TObject*) { ++cursorChanges; });
  child->SetCursor(TMouseCursor::mcHand);
  // The second call repeats the stored cursor and must not raise the event, hence one change in
  // total.
  child->SetCursor(TMouseCursor::mcHand);
  EXPECT_EQ(cursorChanges, 1);
}

TEST(OstrelUIControls, KeepInFrontInsertion) {
  TComponent owner(nullptr);
  TOstrelUserInterface parent(nullptr);
  // Elements belong to the owner, not to the list. The parent is declared later, so it is
  // destroyed while its listed elements are still alive.
  auto make = [&](const char* name, bool keep) {
    auto* e = new TOstrelUserInterface(&owner);
    e->SetNameProperty(name);
    e->SetKeepInFront(keep);
    return e;
  };
  // Order after each step: A; A K1; A K1 K2; A B K1 K2; A B C K1 K2; and K0 A B C K1 K2 after the
  // final InsertBack.
  parent.InsertFront(make("A", false));
  parent.InsertFront(make("K1", true));
  parent.InsertFront(make("K2", true));
  parent.InsertFront(make("B", false));      // goes before K1
  parent.InsertControl(99, make("C", false));  // clamped, then before K1
  // InsertBack puts the element at index 0 even when it is marked to keep in front; the mark only
  // holds back later ordinary elements inserted at the front.
  parent.ControlsList()->InsertBack(make("K0", true));
  std::string order;
  for (TOstrelUserInterface* e : parent) order += e->Name() + " ";
  EXPECT_EQ(order, "K0 A B C K1 K2 ");
  // Looking up an index and looking up an element must be inverse operations.
  EXPECT_EQ(parent.IndexOfControl(parent.Controls(2)), 2);
  EXPECT_THROW(parent.InsertFront(nullptr), EInvalidArgument);

  // A loop in the tree is refused.
  TOstrelUserInterface child(nullptr), grandChild(nullptr);
  parent.InsertFront(&child);
  child.InsertFront(&grandChild);
  try {
    // The parent is already an ancestor of grandChild, so accepting it would close a ring and
    // walks over the tree would not end.
    grandChild.InsertFront(&parent);
    FAIL() << "no exception";
  } catch (const EInvalidArgument& e) {
    EXPECT_STREQ(e.what(), "Cannot insert <unnamed> (TOstrelUserInterface) into the UI list of "
                           "itself or of its own child");
  }
  EXPECT_THROW(child.InsertFront(&child), EInvalidArgument);
  // The refused insertion must leave the target list as it was, not half updated.
  EXPECT_EQ(grandChild.ControlsCount(), 0);
}

TEST(OstrelUIControls, ElementInTwoListsWarnsAndFreesCleanly) {
  TLogCapture log;
  TTestContainer container;
  // The point lies within the default 100 by 100 rectangle of both elements, so the focus updates
  // below have elements under the mouse.
  container.Mouse = Vector2(50, 50);
  TOstrelUserInterface a(nullptr), b(nullptr);
  container.InsertFront(&a);
  container.InsertFront(&b);
  auto* shared = new TOstrelUserInterface(nullptr);
  a.InsertFront(shared);
  // The second insertion is only warned about, not refused: afterwards both lists hold the same
  // pointer.
  b.InsertFront(shared);
  EXPECT_EQ(log.Count("Warning: UI: Inserting to the UI list (InsertFront, InsertBack) an item that "
                      "is already a part of other UI list: <unnamed> (TOstrelUserInterface). The "
                      "result is undefined, you cannot insert the same TOstrelUserInterface "
                      "instance multiple times."),
            1);
  EXPECT_EQ(a.ControlsCount(), 1);
  EXPECT_EQ(b.ControlsCount(), 1);
  container.UpdateFocusAndMouseCursor();
  // Deletion has to clear the pointer from both lists, not just from the one inserted into last.
  // The focus was computed before this and is computed again after it, so a leftover pointer would
  // be followed there.
  delete shared;
  EXPECT_EQ(a.ControlsCount(), 0);
  EXPECT_EQ(b.ControlsCount(), 0);
  container.UpdateFocusAndMouseCursor();
  EXPECT_EQ(container.Focus().Count(), 2);
}

TEST(OstrelUIControls, FreeingAChildOrParentKeepsListsSound) {
  TTestContainer container;
  auto* parent = new TOstrelUserInterface(nullptr);
  auto* child = new TOstrelUserInterface(parent);  // owned by the parent
  // This element has no owner, so the parent only lists it, and the test has to delete it itself
  // at the end.
  auto* other = new TOstrelUserInterface(nullptr);
  container.InsertFront(parent);
  parent->InsertFront(child);
  parent->InsertFront(other);
  // The child leaves the list on its own destruction, so freeing the parent later does not meet it
  // again.
  delete child;
  EXPECT_EQ(parent->ControlsCount(), 1);
  // Freeing the parent frees its owned components, detaches the others.
  delete parent;
  EXPECT_EQ(container.Controls().Count(), 0);
  EXPECT_EQ(other->Parent(), nullptr);
  EXPECT_EQ(other->Container(), nullptr);
  delete other;

  // A container freed first leaves its elements detached.
  auto* gone = new TTestContainer();
  TOstrelUserInterface survivor(nullptr), survivorChild(nullptr);
  gone->InsertFront(&survivor);
  survivor.InsertFront(&survivorChild);
  delete gone;
  EXPECT_EQ(survivor.Container(), nullptr);
  EXPECT_EQ(survivorChild.Container(), nullptr);
  // Only the link to the container is cut; the tree below the former top-level element stays
  // intact.
  EXPECT_EQ(survivorChild.Parent(), &survivor);
}

TEST(OstrelUIControls, ContextOpensThroughTheLists) {
  TTestContainer container;
  // The container starts with its context not ready, so inserting must not open anything yet.
  container.GL = false;
  TProbe parent("P", nullptr), child("C", nullptr);
  parent.InsertFront(&child);
  EXPECT_EQ(child.GLOpens, 0);
  container.InsertFront(&parent);
  EXPECT_EQ(parent.GLOpens, 0);  // context not ready
  container.GL = true;
  // Opening the container reaches the elements inserted earlier, including the nested child.
  container.EventOpen(2);
  EXPECT_EQ(parent.GLOpens, 1);
  EXPECT_EQ(child.GLOpens, 1);
  auto* late = new TProbe("late", nullptr, &parent);  // owned (and freed) by the parent
  // With the context now open, insertion itself opens the element, without another container
  // event.
  container.InsertBack(late);
  EXPECT_EQ(late->GLOpens, 1);
  // Removal closes the whole subtree and clears the container link of the nested child, not only
  // that of the removed element.
  container.Controls().Remove(&parent);
  EXPECT_EQ(parent.GLCloses, 1);
  EXPECT_EQ(child.GLCloses, 1);
  EXPECT_EQ(child.Container(), nullptr);
  // Detached while the context is disabled for it: no close.
  container.InsertFront(&parent);
  EXPECT_EQ(parent.GLOpens, 2);
  container.Controls().BeginDisableContextOpenClose();
  container.Controls().Remove(&parent);
  // Still 1 from the first removal: the second one happened between opens and closes being
  // disabled, so the counter does not move.
  EXPECT_EQ(parent.GLCloses, 1);
}

TEST(OstrelUIControls, NameForMessagesAndSections) {
  TOstrelUserInterface e(nullptr);
  EXPECT_EQ(e.NameForMessages(), "<unnamed> (TOstrelUserInterface)");
  e.SetNameProperty("Button1");
  EXPECT_EQ(e.NameForMessages(), "\"Button1\" (TOstrelUserInterface)");
  // A property may belong to several sections, to one, or to none; the last gives an empty set, as
  // for Cursor below.
  EXPECT_EQ(e.PropertySections("FullSize"),
            (TPropertySections{TPropertySection::psBasic, TPropertySection::psLayout}));
  EXPECT_EQ(e.PropertySections("VerticalAnchorDelta"), TPropertySections{TPropertySection::psLayout});
  EXPECT_EQ(e.PropertySections("Name"), TPropertySections{TPropertySection::psBasic});
  EXPECT_TRUE(e.PropertySections("Cursor").Empty());
}

TEST(OstrelUIControls, CustomThemeForgottenWhenFreed) {
  TOstrelUserInterface e(nullptr);
  EXPECT_EQ(e.Theme(), ostrel::Theme());
  auto* theme = new TOstrelTheme(nullptr);
  e.SetCustomTheme(theme);
  EXPECT_EQ(e.Theme(), theme);
  // The element refers to the theme without owning it. Once the theme is freed, the reference
  // turns null and the element falls back to the global theme.
  delete theme;
  EXPECT_EQ(e.CustomTheme(), nullptr);
  EXPECT_EQ(e.Theme(), ostrel::Theme());
}

// ---------------------------------------------------------------------------------------------
// Layout

namespace {

// One row of the layout table: a scale, a function that builds the elements, and the rectangle
// expected in final container pixels.
struct TLayoutCase {
  const char* Name;
  // Explicit interface scale. The root's size is divided by it, so the root covers 300 x 200
  // pixels at either scale: at scale 2 its width is set to 150.
  float Scale;
  // Builds the elements inside `root` (a top-level element of 300 x 200 at (0, 0)) and
  // returns the one to measure.
  std::function<TOstrelUserInterface*(TOstrelUserInterface& root, TComponent& owner)> Build;
  float L, B, W, H;  // expected RenderRect; W < 0 means empty
};

// The new element is owned by owner and listed in parent, starting at (0, 0) with the default 100
// x 100 size that several rows rely on.
TOstrelUserInterface* Child(TOstrelUserInterface& parent, TComponent& owner) {
  auto* e = new TOstrelUserInterface(&owner);
  parent.InsertFront(e);
  return e;
}

}  // namespace

TEST(OstrelUIControls, LayoutTable) {
  const TLayoutCase cases[] = {
      {"plain", 1, [](auto& root, auto& o) {
         auto* e = Child(root, o); e->SetLeft(10); e->SetBottom(20); return e; },
       10, 20, 100, 100},
      {"scaled position and size", 2, [](auto& root, auto& o) {
         // Position and size are both multiplied by 2: left 10 gives 20, width 20 gives 40, height
         // 30 gives 60.
         auto* e = Child(root, o); e->SetLeft(10); e->SetWidth(20); e->SetHeight(30); return e; },
       20, 0, 40, 60},
      {"zero width", 1, [](auto& root, auto& o) { auto* e = Child(root, o); e->SetWidth(0); return e; },
       0, 0, -1, -1},
      {"negative height", 1, [](auto& root, auto& o) { auto* e = Child(root, o); e->SetHeight(-5); return e; },
       0, 0, -1, -1},
      {"NaN width", 1, [](auto& root, auto& o) { auto* e = Child(root, o); e->SetWidth(NAN); return e; },
       0, 0, -1, -1},
      {"NaN fraction", 1, [](auto& root, auto& o) {
         auto* e = Child(root, o); e->SetHeightFraction(NAN); return e; },
       0, 0, -1, -1},
      {"width fraction is not scaled", 2, [](auto& root, auto& o) {
         root.SetWidth(100);  // 200 px at scale 2
         // Half of the parent's 200 pixels is 100; scaling that once more would give 200. The
         // height keeps its default 100, scaled to 200.
         auto* e = Child(root, o); e->SetWidthFraction(0.5f); return e; },
       0, 0, 100, 200},
      {"anchored right", 1, [](auto& root, auto& o) {
         // Right edge at 300 - 10 = 290, and minus the width of 50 the left edge is 240.
         auto* e = Child(root, o); e->SetWidth(50); e->Anchor(THorizontalPosition::hpRight, -10); return e; },
       240, 0, 50, 100},
      {"anchored right, scaled", 2, [](auto& root, auto& o) {
         root.SetWidth(150);
         // The anchor delta scales as well: 300 - 20 - 50 = 230.
         auto* e = Child(root, o); e->SetWidth(25); e->Anchor(THorizontalPosition::hpRight, -10); return e; },
       230, 0, 50, 200},
      {"middle of parent", 1, [](auto& root, auto& o) {
         // Centred on both axes: (300 - 100) / 2 = 100 and (200 - 50) / 2 = 75.
         auto* e = Child(root, o); e->SetWidth(100); e->SetHeight(50);
         e->Anchor(THorizontalPosition::hpMiddle); e->AnchorVertical(TVerticalPosition::vpMiddle);
         return e; },
       100, 75, 100, 50},
      {"top of parent, self bottom", 1, [](auto& root, auto& o) {
         // Only the parent's side of the anchor is moved, so the element's own bottom edge meets
         // the parent's top at 200 and it lies wholly above the parent.
         auto* e = Child(root, o); e->SetVerticalAnchorParent(TVerticalPosition::vpTop); return e; },
       0, 200, 100, 100},
      {"full size ignores anchors and position", 1, [](auto& root, auto& o) {
         auto* e = Child(root, o); e->SetFullSize(true); e->SetLeft(7); e->Anchor(THorizontalPosition::hpRight, 9);
         return e; },
       0, 0, 300, 200},
      {"inside a bordered parent", 1, [](auto& root, auto& o) {
         // The value for a single side adds to the common one: the left border is 5 + 3 = 8,
         // leaving 300 - 8 - 5 = 287 across and 200 - 10 = 190 up.
         root.Border().SetAllSides(5); root.Border().SetLeft(3);
         auto* e = Child(root, o); e->SetFullSize(true); return e; },
       8, 5, 287, 190},
      {"own border cuts the render rect", 1, [](auto& root, auto& o) {
         // The element keeps its 100 x 100 size; the render rectangle is what remains inside the
         // border, 100 - 5 - 5 = 90.
         auto* e = Child(root, o); e->Border().SetAllSides(5); return e; },
       5, 5, 90, 90},
      {"auto size from a child", 1, [](auto& root, auto& o) {
         auto* e = Child(root, o); e->SetAutoSizeToChildren(true); e->SetAutoSizeToChildrenPaddingRight(4);
         // The width is 10 + 50 + 20 + 4 = 84. The negative anchor delta counts by its magnitude;
         // with its sign the sum would be only 44.
         auto* c = Child(*e, o); c->SetLeft(10); c->SetWidth(50); c->SetHeight(30); c->SetHorizontalAnchorDelta(-20);
         return e; },
       0, 0, 84, 30},
      {"auto size, scaled, with border", 2, [](auto& root, auto& o) {
         auto* e = Child(root, o); e->SetAutoSizeToChildren(true); e->Border().SetAllSides(1);
         // The child covers 20 x 40 pixels and the border adds 2 on each side, so the element
         // grows to 24 x 44 and its render rectangle is again the child's size.
         auto* c = Child(*e, o); c->SetWidth(10); c->SetHeight(20);
         return e; },
       2, 2, 20, 40},
      {"auto size skips children that do not exist", 1, [](auto& root, auto& o) {
         auto* e = Child(root, o); e->SetAutoSizeToChildren(true);
         auto* c = Child(*e, o); c->SetWidth(10); c->SetHeight(10);
         // Neither the width of 500 nor the default height of 100 of this child may stretch the
         // parent.
         auto* hidden = Child(*e, o); hidden->SetWidth(500); hidden->SetExists(false);
         return e; },
       0, 0, 10, 10},
  };
  // Each row gets a fresh container and owner, so scale and elements do not leak from one row to
  // the next.
  for (const TLayoutCase& c : cases) {
    TTestContainer container;
    container.SetUIScaling(TUIScalingMode::usExplicit);
    container.SetUIExplicitScale(c.Scale);
    TComponent owner(nullptr);
    auto* root = new TOstrelUserInterface(&owner);
    root->SetWidth(300 / c.Scale);
    root->SetHeight(200 / c.Scale);
    container.InsertFront(root);
    TOstrelUserInterface* e = c.Build(*root, owner);
    const TFloatRectangle r = e->RenderRect();
    if (c.W < 0) {
      EXPECT_TRUE(r.IsEmpty()) << c.Name;
      // An element with an empty rectangle must not take events either, even near its nominal
      // corner.
      EXPECT_FALSE(e->HandlesEventsAt(Vector2(1, 1))) << c.Name;
    } else {
      ExpectRect(r, c.L, c.B, c.W, c.H, c.Name);
    }
  }
}

TEST(OstrelUIControls, AutoSizeCycleWarnsAndGivesNothing) {
  TLogCapture log;
  TTestContainer container;
  TOstrelUserInterface parent(nullptr), child(nullptr), sized(nullptr);
  container.InsertFront(&parent);
  parent.SetAutoSizeToChildren(true);
  parent.InsertFront(&child);
  parent.InsertFront(&sized);
  // The child asks for the parent's size while the parent is still adding up its children. The
  // child then contributes nothing, so the result comes from the other element alone, 40 x 30.
  child.SetFullSize(true);
  sized.SetWidth(40);
  sized.SetHeight(30);
  const TFloatRectangle r = parent.RectWithAnchors();
  ExpectRect(r, 0, 0, 40, 30, "auto size");
  EXPECT_EQ(log.Count("Warning: UI control <unnamed> (TOstrelUserInterface) encountered an endless "
                      "loop when trying to calculate it's size. This means that UI child size "
                      "depends on the parent (e.g. using FullSize or WidthFraction or "
                      "HeightFraction), while at the same time UI parent size depends on the "
                      "child (e.g. using AutoSizeToChildren)."),
            1);
  // The cache is kept until a change reaches the parent.
  parent.RectWithAnchors();
  // A recalculation would run into the loop again and log a second warning, so a count of 1 shows
  // that the stored rectangle was reused.
  EXPECT_EQ(log.Count("endless loop"), 1);
  // A change in a child has to drop the parent's cached size, otherwise the width would stay at
  // 40.
  sized.SetWidth(60);
  EXPECT_FLOAT_EQ(parent.RectWithAnchors().Width, 60);
}

TEST(OstrelUIControls, ScreenRectanglesAndConversions) {
  TTestContainer container;
  container.SetUIScaling(TUIScalingMode::usExplicit);
  container.SetUIExplicitScale(2);
  TOstrelUserInterface outer(nullptr), inner(nullptr);
  container.InsertFront(&outer);
  outer.InsertFront(&inner);
  outer.SetLeft(10);
  outer.SetBottom(5);
  outer.Border().SetAllSides(2);
  inner.SetLeft(3);
  inner.SetWidth(10);
  inner.SetHeight(10);
  // outer at (20, 10); its content at (24, 14); inner at content + (6, 0).
  EXPECT_FLOAT_EQ(inner.LeftBottomInContainer().X(), 30);
  EXPECT_FLOAT_EQ(inner.LeftBottomInContainer().Y(), 14);
  ExpectRect(inner.RenderRectWithBorder(), 30, 14, 20, 20, "inner");
  EXPECT_FLOAT_EQ(outer.ContentLeftBottomInContainer().X(), 24);
  // Local coordinates start at the content corner inside the border and are unscaled: (34 - 24) /
  // 2 = 5 and (24 - 14) / 2 = 5.
  const TVector2 local = outer.ContainerToLocalPosition(Vector2(34, 24));
  EXPECT_FLOAT_EQ(local.X(), 5);
  EXPECT_FLOAT_EQ(local.Y(), 5);
  const TVector2 back = outer.LocalToContainerPosition(local);
  EXPECT_FLOAT_EQ(back.X(), 34);
  // With false the container side is unscaled as well: the content corner is at 24 / 2 = 12, and
  // 12 + 5 = 17.
  EXPECT_FLOAT_EQ(outer.LocalToContainerPosition(local, false).X(), 17);
  EXPECT_FLOAT_EQ(outer.ContainerToLocalPosition(Vector2(17, 12), false).X(), 5);
  EXPECT_FLOAT_EQ(outer.EffectiveWidth(), 100);
  // Effective sizes are unscaled; the children's share loses the border of 2 on both sides, 100 -
  // 4 = 96.
  EXPECT_FLOAT_EQ(outer.EffectiveWidthForChildren(), 96);

  // Without a known container size there is no rectangle, unless asked anyway.
  container.GL = false;
  EXPECT_TRUE(inner.RectWithAnchors().IsEmpty());
  EXPECT_FALSE(inner.RectWithAnchors(true).IsEmpty());
}

TEST(OstrelUIControls, HitTest) {
  TTestContainer container(200, 100);
  TOstrelUserInterface full(nullptr), small(nullptr);
  container.InsertFront(&full);
  container.InsertFront(&small);
  full.SetFullSize(true);
  small.SetWidth(10);
  small.SetHeight(10);
  EXPECT_TRUE(small.HandlesEventsAt(Vector2(10, 10)));  // edges included
  EXPECT_FALSE(small.HandlesEventsAt(Vector2(10.5f, 5)));
  // The point is outside the 200 x 100 container, yet an element covering the whole container
  // still accepts it.
  EXPECT_TRUE(full.HandlesEventsAt(Vector2(-50, 500)));  // covers the container
  full.SetCapturesEvents(false);
  EXPECT_FALSE(full.HandlesEventsAt(Vector2(5, 5)));
}

TEST(OstrelUIControls, EditorAllowResize) {
  TOstrelUserInterface e(nullptr);
  // The arguments start out opposite to the expected results, so the check fails if the call
  // merely leaves them untouched.
  bool w = false, h = false;
  std::string reason = "x";
  e.EditorAllowResize(w, h, reason);
  EXPECT_TRUE(w && h);
  EXPECT_EQ(reason, "");
  // Full size blocks both directions and the fraction blocks width alone; the two reasons are
  // joined by a line break instead of the later one replacing the first.
  e.SetFullSize(true);
  e.SetWidthFraction(0.5f);
  e.EditorAllowResize(w, h, reason);
  EXPECT_FALSE(w);
  EXPECT_FALSE(h);
  EXPECT_EQ(reason,
            "Turn off \"FullSize\" to change size.\r\nSet \"WidthFraction\" to 0 to be able to "
            "freely change \"Width\".");
}

// ---------------------------------------------------------------------------------------------
// Design-file lists

namespace {

// Plays both directions of serialization: with default settings it only records what is
// enumerated, as a writer would; with Clear and ToAdd it replaces the list content, as a reader
// would.
class TListProcess : public TSerializationProcess {
public:
  // Filled before clearing, and clearing may free the components, so after that these pointers
  // must not be dereferenced.
  std::vector<TComponent*> Enumerated;
  std::vector<TComponent*> ToAdd;
  bool Clear = false;
  void ProcessComponentList(const std::string& listName, const TSerializationProcessEnumerate& enumerate,
                            const TSerializationProcessAdd& add,
                            const TSerializationProcessClear& clear) override {
    // Elements may offer other lists too; this one is picked by name and the rest are ignored.
    if (listName != "Children") return;
    enumerate([this](TComponent* c) { Enumerated.push_back(c); });
    if (Clear) clear();
    for (TComponent* c : ToAdd) add(c);
  }
};

}  // namespace

TEST(OstrelUIControls, ChildrenList) {
  TOstrelUserInterface parent(nullptr);
  auto* stored = new TOstrelUserInterface(&parent);
  auto* sub = new TOstrelUserInterface(&parent);
  // Subcomponents and transient elements are not stored in a design, so they must be neither
  // enumerated nor cleared.
  sub->SetSubComponent(true);
  auto* transient = new TOstrelUserInterface(&parent);
  transient->SetTransient();
  parent.InsertFront(stored);
  parent.InsertFront(sub);
  parent.InsertFront(transient);

  TListProcess writer;
  parent.CustomSerialization(writer);
  EXPECT_EQ(writer.Enumerated, std::vector<TComponent*>{stored});

  TListProcess reader;
  reader.Clear = true;
  // Owned by the parent like the others, so nothing here needs deleting by hand.
  auto* added = new TOstrelUserInterface(&parent);
  reader.ToAdd = {added};
  parent.CustomSerialization(reader);
  // Clearing takes away the one stored child of three, and adding appends one in front: sub,
  // transient, added.
  ASSERT_EQ(parent.ControlsCount(), 3);
  EXPECT_EQ(parent.Controls(2), added);  // the stored child was freed, the others stay

  TComponent notAnElement(nullptr);
  TListProcess bad;
  // The callback accepts a plain component by its signature, so the element type has to be checked
  // at run time.
  bad.ToAdd = {&notAnElement};
  EXPECT_THROW(parent.CustomSerialization(bad), EInvalidArgument);
}

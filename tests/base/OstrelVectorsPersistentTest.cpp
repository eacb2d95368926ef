/*
 * Checks objects that publish a vector's components as named properties, and a border object with
 * one value per side plus a common one. The persistent wrappers reach their vector through a get
 * and a set handler, so a component write travels from the wrapper through the handler to the
 * owner. The tests read the class property tables to see which names exist and which would be
 * stored, meaning those that differ from the default. For the border they also count change
 * notifications and check the totals per side.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/OstrelVectorsPersistent.h"

using namespace ostrel;

namespace {

// An owner publishing one TVector3 through a persistent wrapper, counting the set calls.
class TVectorOwner {
public:
  TVector3 Value;
  int Sets = 0;
  TOstrelVector3Persistent Persistent;
  explicit TVectorOwner(const TVector3& value) : Value(value) {
    // Both handlers are bound to this object, so reads and writes through the wrapper land in
    // Value and Sets here.
    Persistent.GetValueHandler = MakeMethod(this, &TVectorOwner::Get);
    Persistent.SetValueHandler = MakeMethod(this, &TVectorOwner::Set);
  }
  TVector3 Get() const { return Value; }
  void Set(const TVector3& v) {
    Value = v;
    ++Sets;
  }
};

// Asks each property whether it would be stored for this particular object. The names come out in
// property table order, which the expected lists rely on.
std::vector<std::string> StoredNames(const TObject& o) {
  std::vector<std::string> names;
  for (const TPropertyInfo* p : AllProperties(o.ClassInfo()))
    if (p->IsStored(o)) names.push_back(p->Name);
  return names;
}

std::vector<std::string> PropertyNames(const TClassInfo& c) {
  std::vector<std::string> names;
  for (const TPropertyInfo* p : AllProperties(c)) names.push_back(p->Name);
  return names;
}

}  // namespace

TEST(OstrelVectorsPersistent, StoredOnlyWhereDifferentFromDefault) {
  TVectorOwner owner(Vector3(0, 1, 0));
  owner.Persistent.DefaultValue = Vector3(0, 0, 0);
  EXPECT_EQ(PropertyNames(TOstrelVector3Persistent::StaticClass()), (std::vector<std::string>{"X", "Y", "Z"}));
  // Against the default (0, 0, 0) the value (0, 1, 0) differs in Y alone, so X and Z are left out.
  EXPECT_EQ(StoredNames(owner.Persistent), std::vector<std::string>{"Y"});
  EXPECT_FALSE(owner.Persistent.HasDefaultValue());

  owner.Persistent.SetY(0);
  EXPECT_TRUE(StoredNames(owner.Persistent).empty());
  EXPECT_TRUE(owner.Persistent.HasDefaultValue());

  // NaN never equals the default; -0 equals 0.
  owner.Value = Vector3(-0.0f, 0, std::nanf(""));
  EXPECT_EQ(StoredNames(owner.Persistent), std::vector<std::string>{"Z"});
  EXPECT_FALSE(owner.Persistent.HasDefaultValue());
}

TEST(OstrelVectorsPersistent, SettingOneComponentSendsTheWholeVector) {
  TVectorOwner owner(Vector3(1, 2, 3));
  // The setter has to read the current vector, replace X and send the result back, turning (1, 2,
  // 3) into (5, 2, 3) with one handler call.
  owner.Persistent.SetX(5);
  EXPECT_EQ(owner.Sets, 1);
  EXPECT_TRUE(TVector3::PerfectlyEquals(owner.Value, Vector3(5, 2, 3)));
  owner.Persistent.SetX(5);  // unchanged, still sent
  EXPECT_EQ(owner.Sets, 2);

  // Through the property table, as a component reader does (integers accepted).
  const TPropertyInfo* z = FindProperty(TOstrelVector3Persistent::StaticClass(), "Z");
  ASSERT_NE(z, nullptr);
  // An integer is converted on the way in, but reading gives a double back. Text is refused with
  // an exception.
  z->Set(owner.Persistent, TPropertyValue(int64_t(7)));
  EXPECT_TRUE(TVector3::PerfectlyEquals(owner.Value, Vector3(5, 2, 7)));
  EXPECT_EQ(std::get<double>(z->Get(owner.Persistent)), 7.0);
  EXPECT_THROW(z->Set(owner.Persistent, TPropertyValue(std::string("x"))), EConvertError);
}

TEST(OstrelVectorsPersistent, TwoAndFourComponents) {
  TVector2 v2(1, 2);
  TOstrelVector2Persistent p2;
  // The lambda captures the local vector by reference, so the vector is declared before the
  // wrapper and outlives it.
  p2.GetValueHandler = TMethod<TVector2()>::Make([&] { return v2; });
  p2.SetValueHandler = TMethod<void(const TVector2&)>::Make([&](const TVector2& v) { v2 = v; });
  p2.DefaultValue = v2;
  EXPECT_EQ(PropertyNames(TOstrelVector2Persistent::StaticClass()), (std::vector<std::string>{"X", "Y"}));
  EXPECT_TRUE(p2.HasDefaultValue());
  p2.SetY(4);
  EXPECT_FLOAT_EQ(v2.Data[1], 4);

  TVector4 v4(1, 2, 3, 4);
  TOstrelVector4Persistent p4;
  p4.GetValueHandler = TMethod<TVector4()>::Make([&] { return v4; });
  p4.SetValueHandler = TMethod<void(const TVector4&)>::Make([&](const TVector4& v) { v4 = v; });
  p4.DefaultValue = v4;
  EXPECT_EQ(PropertyNames(TOstrelVector4Persistent::StaticClass()), (std::vector<std::string>{"X", "Y", "Z", "W"}));
  p4.SetW(0);
  // The default kept its own copy of (1, 2, 3, 4), so writing 0 to W makes W differ. Zero is not a
  // default by itself here.
  EXPECT_EQ(StoredNames(p4), std::vector<std::string>{"W"});
  EXPECT_FLOAT_EQ(p4.W(), 0);
}

TEST(OstrelBorder, ChangeEventsTotalsAndDefaults) {
  int changes = 0;
  TObject* sender = nullptr;
  TBorder border(TNotifyEvent::Make([&](TObject* s) {
    ++changes;
    sender = s;
  }));
  EXPECT_EQ(PropertyNames(TBorder::StaticClass()),
            (std::vector<std::string>{"Top", "Right", "Bottom", "Left", "AllSides"}));
  EXPECT_TRUE(border.IsEmpty());
  EXPECT_TRUE(StoredNames(border).empty());

  // Assigning the value already held raises no event, unlike the vector wrappers, which send
  // unchanged values too.
  border.SetTop(0);
  EXPECT_EQ(changes, 0);
  border.SetTop(1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(sender, &border);
  border.SetTop(0);

  border.SetAllSides(2);
  border.SetLeft(1);
  // Counted from the start: Top to 1, Top back to 0, AllSides to 2 and Left to 1 make four
  // changes.
  EXPECT_EQ(changes, 4);
  // A side's total is AllSides plus its own value: left 2 + 1 = 3, right 2 + 0 = 2, hence width 5.
  // Top and bottom give 2 + 2 = 4.
  EXPECT_FLOAT_EQ(border.TotalLeft(), 3);
  EXPECT_FLOAT_EQ(border.TotalRight(), 2);
  EXPECT_FLOAT_EQ(border.TotalWidth(), 5);
  EXPECT_FLOAT_EQ(border.TotalHeight(), 4);
  EXPECT_TRUE(border.Exists());
  EXPECT_FALSE(border.IsEmpty());
  EXPECT_EQ(StoredNames(border), (std::vector<std::string>{"Left", "AllSides"}));

  // A NaN is always a change and never 0.
  TBorder nan;
  // No handler is assigned yet, so this also requires a change without a listener to pass quietly.
  nan.SetBottom(std::nanf(""));
  EXPECT_TRUE(nan.Exists());
  int nanChanges = 0;
  nan.OnChange = TNotifyEvent::Make([&](TObject*) { ++nanChanges; });
  nan.SetBottom(std::nanf(""));
  EXPECT_EQ(nanChanges, 1);
}

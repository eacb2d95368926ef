/*
 * Checks how published properties turn into a name and a value text, one property kind after
 * another. A helper finds the property by name, converts it and returns both texts as a pair,
 * which each check compares with the expected one. The first test registers two properties on a
 * probe class and also reads real components; the second builds the property record by hand for a
 * set.
 */
#include "ui/OstrelInternalPropertyText.h"

#include <gtest/gtest.h>

#include "base/OstrelVectorsPersistent.h"
#include "glutils/OstrelRenderOptions.h"
#include "ui/OstrelInputs.h"
#include "ui/OstrelUIControls.h"

using namespace ostrel;

namespace {

// A colour wrapper published under the name "Persistent", and a 64-bit integer.
class TTextProbe : public TComponent {
  OSTREL_CLASS(TTextProbe, TComponent)
public:
  explicit TTextProbe(TComponent* owner) : TComponent(owner) {
    // The value comes from this handler, and the default differs from it, so the expected text can
    // come from the handler alone.
    Color.GetValueHandler = TMethod<TOstrelColor()>::Make([] { return Vector4(1, 0.5f, 0, 1); });
    Color.DefaultValue = Vector4(0, 0, 0, 0);
  }
  TOstrelColorPersistent Color;
  int64_t Big() const { return -5; }
  // The getter is const but has to hand out the wrapper as a modifiable object, hence the cast.
  TOstrelColorPersistent& GetColor() const { return const_cast<TOstrelColorPersistent&>(Color); }
};

std::pair<std::string, std::string> Text(const TObject& o, const char* property, bool expected = true) {
  const TPropertyInfo* p = FindProperty(o.ClassInfo(), property);
  EXPECT_NE(p, nullptr) << property;
  if (!p) return {};
  // Both start as "old", so an output that the conversion leaves untouched shows up in the
  // comparison.
  std::string name = "old", value = "old";
  EXPECT_EQ(PublishedPropertyToText(o, *p, name, value), expected) << property;
  return {name, value};
}

using P = std::pair<std::string, std::string>;

}  // namespace

TEST(OstrelInternalPropertyText, ValuesByKind) {
  RegisterProperty(TTextProbe::StaticClass(), PublishedProperty("Big", TPropertyKind::pkInt64, &TTextProbe::Big));
  RegisterProperty(TTextProbe::StaticClass(),
                   PublishedProperty("Persistent", TPropertyKind::pkObject, &TTextProbe::GetColor));
  TTextProbe probe(nullptr);
  EXPECT_EQ(Text(probe, "Big"), P("Big", "-5"));
  // The ending "Persistent" is cut from the name of a colour wrapper. Here that is the whole name,
  // so nothing remains; BorderColorPersistent below becomes BorderColor.
  EXPECT_EQ(Text(probe, "Persistent"), P("", "1.00 0.50 0.00 1.00"));

  TOstrelUserInterface e(nullptr);
  e.SetNameProperty("Panel");
  e.SetHorizontalAnchorSelf(THorizontalPosition::hpRight);
  e.SetWidth(0.9f);
  EXPECT_EQ(Text(e, "Name"), P("Name", "Panel"));
  EXPECT_EQ(Text(e, "Exists"), P("Exists", "True"));
  EXPECT_EQ(Text(e, "HorizontalAnchorSelf"), P("HorizontalAnchorSelf", "hpRight"));
  // 0.9 has no exact float form; the stored value is printed with 15 digits.
  EXPECT_EQ(Text(e, "Width"), P("Width", "0.899999976158142"));
  EXPECT_EQ(Text(e, "CustomTheme"), P("CustomTheme", "nil"));
  EXPECT_EQ(Text(e, "Border"), P("Border", "TBorder"));
  EXPECT_EQ(Text(e, "BorderColorPersistent"), P("BorderColor", "0.00 0.00 0.00 0.00"));
  // An event has no text: the result is false, yet the name is filled in and the value is emptied.
  EXPECT_EQ(Text(e, "OnPress", false), P("OnPress", ""));

  TOstrelRenderOptions options(nullptr);
  EXPECT_EQ(Text(options, "MaxLightsPerShape"), P("MaxLightsPerShape", "8"));
  EXPECT_EQ(Text(options, "WireframeColorPersistent"), P("WireframeColor", "0.00 0.00 0.00"));

  TInputShortcut s(nullptr);
  s.SetCharacter('q');
  EXPECT_EQ(Text(s, "Character"), P("Character", "q"));
  EXPECT_EQ(Text(s, "Key1"), P("Key1", "keyNone"));
}

TEST(OstrelInternalPropertyText, SetsHaveNoText) {
  enum class TFlag { fA, fB };
  struct TSetProbe : TObject {
    // The set is not empty, so the missing text below is due to the kind of property and not to a
    // lack of elements.
    TEnumSet<TFlag> Flags() const { return {TFlag::fB}; }
  };
  TPropertyInfo p = PublishedProperty("Flags", TPropertyKind::pkSet, &TSetProbe::Flags);
  p.EnumNames = {"fA", "fB"};
  TSetProbe probe;
  std::string name, value = "old";
  EXPECT_FALSE(PublishedPropertyToText(probe, p, name, value));
  EXPECT_EQ(name, "Flags");
  EXPECT_EQ(value, "");
}

// Every field type written in both encodings and read back, also under a decimal-comma locale.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "../base/OstrelCommaLocaleTestSupport.h"
#include "X3DTestSupport.h"
#include "files/OstrelXMLUtils.h"
#include "images/OstrelImages.h"
#include "x3d/X3DFields.h"

using namespace ostrel;
using namespace ostrel::x3d_tests;

namespace {

// Each case keeps one version from write to read. X3D33 is the default, and the table passes VRML1
// for the long, matrix, bit mask and enumeration types.
constexpr TX3DVersion VRML1{1, 0}, X3D33{3, 3};

// Holds a factory instead of a finished field: a brace-initialised vector copies its elements, and
// a unique_ptr cannot be copied while a std::function can.
struct TValueCase {
  std::function<std::unique_ptr<TX3DField>()> Make;
  TX3DVersion Version = X3D33;
};

// T has to be named by the caller, since it cannot be deduced from T::TValueType. The lambda
// captures the value by copy because it runs long after this function has returned.
template <class T>
TValueCase Value(typename T::TValueType value, TX3DVersion version = X3D33) {
  return {[value] { return std::unique_ptr<TX3DField>(T::Create(nullptr, false, "f", value)); }, version};
}
template <class T>
TValueCase List(std::vector<typename T::TItemType> items, TX3DVersion version = X3D33) {
  return {[items] { return std::unique_ptr<TX3DField>(T::Create(nullptr, false, "f", items)); }, version};
}

// The sixteen entries run from -0.75 to 0.75 in steps of 0.1, so no two are alike and a transposed
// or shifted entry shows. For c = 2, k = 1 the entry is 0.1 * 9 - 0.75 = 0.15.
TMatrix4 SampleMatrix4() {
  TMatrix4 m;
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) m.Data[c][k] = 0.1f * static_cast<float>(c * 4 + k) - 0.75f;
  return m;
}

// A value of every field type, none of them the type's undefined value.
std::vector<TValueCase> EveryType() {
  // Reciprocals of 1 to 9, most of them without an exact decimal form; c = 1, k = 2 gives 1/6.
  TMatrix3 m3;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m3.Data[c][k] = 1.0f / static_cast<float>(c * 3 + k + 1);
  TMatrix3Double m3d;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) m3d.Data[c][k] = 1.0 / (c * 3 + k + 1);
  const TMatrix4 m4 = SampleMatrix4();
  // Dividing by the double 3.0 widens the float entries first, so the results use digits that a
  // float could not hold.
  TMatrix4Double m4d;
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 4; ++k) m4d.Data[c][k] = m4.Data[c][k] / 3.0;
  return {
      Value<TSFBool>(true),
      List<TMFBool>({true, false, true}),
      Value<TSFFloat>(0.1f),
      List<TMFFloat>({0.1f, -1e-7f, 3e20f, -0.0f}),
      Value<TSFDouble>(0.1),
      List<TMFDouble>({1e-300, -2.5, 1.0 / 3}),
      Value<TSFTime>(1234567.891),
      List<TMFTime>({0.5, 1e9}),
      Value<TSFInt32>(INT32_MIN),
      List<TMFInt32>({1, -1, INT32_MAX, 0}),
      Value<TSFLong>(-42, VRML1),
      List<TMFLong>({-1, 2, 3}, VRML1),
      Value<TSFString>("a\"b\\c & <d>\n'e'\r UTF-8 \xC3\xA9"),
      {[] { return std::unique_ptr<TX3DField>(TMFString::Create(nullptr, false, "f", {"x y", "q\"&'", "", "\\"})); }},
      Value<TSFVec2f>({0.1f, -2}),
      List<TMFVec2f>({{1, 2}, {0.3f, -0.4f}}),
      Value<TSFVec3f>({0.1f, -2, 1e-7f}),
      List<TMFVec3f>({{1, 2, 3}, {0.25f, 1e10f, -7}}),
      Value<TSFColor>({0.2f, 0.4f, 2}),
      List<TMFColor>({{0, 0.5f, 1}}),
      Value<TSFVec4f>({1, 2, 3, 0.1f}),
      List<TMFVec4f>({{1, 2, 3, 4}, {-1, -2, -3, -4}}),
      Value<TSFColorRGBA>({0.1f, 0.2f, 0.3f, 0.4f}),
      List<TMFColorRGBA>({{1, 1, 1, 0.5f}, {0, 0, 0, 1}}),
      Value<TSFVec2d>({0.1, 1e-200}),
      List<TMFVec2d>({{0.1, 0.2}, {3, 4}}),
      Value<TSFVec3d>({1.0 / 3, 2.0 / 3, -1}),
      List<TMFVec3d>({{1, 2, 3}, {0.7, 0.8, 0.9}}),
      Value<TSFVec4d>({0.1, 0.2, 0.3, 0.4}),
      List<TMFVec4d>({{1, 2, 3, 4}}),
      Value<TSFRotation>({0.267261f, 0.534522f, 0.801784f, 1.2f}),
      List<TMFRotation>({{0, 1, 0, 3.14159f}, {1, 0, 0, -0.5f}}),
      Value<TSFMatrix3f>(m3),
      List<TMFMatrix3f>({m3, TMatrix3::Identity()}),
      Value<TSFMatrix3d>(m3d),
      List<TMFMatrix3d>({m3d}),
      Value<TSFMatrix4f>(m4),
      List<TMFMatrix4f>({m4, TMatrix4::Identity()}),
      Value<TSFMatrix4d>(m4d),
      List<TMFMatrix4d>({m4d, m4d}),
      Value<TSFMatrix>(m4, VRML1),
      {[] {
         // Two pixels of four bytes each, so the array must stay at eight bytes to fill the 2 x 1
         // image exactly.
         auto image = std::make_unique<TRGBAlphaImage>(2, 1);
         const uint8_t pixels[] = {1, 2, 3, 4, 250, 251, 252, 253};
         std::memcpy(image->RawPixels(), pixels, sizeof(pixels));
         return std::unique_ptr<TX3DField>(TSFImage::Create(nullptr, false, "f", std::move(image)));
       }},
      {[] {
         return std::unique_ptr<TX3DField>(
             TSFBitMask::Create(nullptr, false, "f", {"SIDES", "BOTTOM", "TOP"}, "NONE", "ALL", {true, false, true}));
       },
       VRML1},
      {[] { return std::unique_ptr<TX3DField>(TSFEnum::Create(nullptr, false, "f", {"FRONT", "BACK", "BOTH"}, 2)); },
       VRML1},
      {[] {
         return std::unique_ptr<TX3DField>(TSFStringEnum::Create(nullptr, false, "f", {"LEFT", "CENTER", "RIGHT"}, 2));
       }},
  };
}

// A field of the same class and construction, holding the undefined value where the class
// has no names or flags to keep (those take their value from the original).
std::unique_ptr<TX3DField> FreshLike(const TX3DField& original) {
  auto fresh = TX3DField::Create(original.ClassInfo(), nullptr, false, "f");
  // The parser can recognise a word only if the field knows its names, and Assign brings them
  // along with the value. These three types therefore start out equal to the original.
  if (original.Is<TSFBitMask>() || original.Is<TSFEnum>() || original.Is<TSFStringEnum>()) fresh->Assign(original);
  return fresh;
}

// The same pixels, for images (EqualsField does not compare them).
bool SameImages(const TX3DField& a, const TX3DField& b) {
  // Answers true for anything that is not an image, so the caller can join it to EqualsField for
  // every type.
  const auto* x = dynamic_cast<const TSFImage*>(&a);
  if (!x) return true;
  const TOstrelImage& i = *x->Value();
  const TOstrelImage& j = *static_cast<const TSFImage&>(b).Value();
  // The order matters: memcmp reads i.Size() bytes from both buffers, so class and dimensions must
  // have matched before it runs, and && stops at the first difference.
  return std::strcmp(i.ClassName(), j.ClassName()) == 0 && i.Width() == j.Width() && i.Height() == j.Height() &&
         std::memcmp(i.RawPixels(), j.RawPixels(), i.Size()) == 0;
}

void ExpectRoundTrips() {
  for (const TValueCase& c : EveryType()) {
    const std::unique_ptr<TX3DField> original = c.Make();
    SCOPED_TRACE(original->X3DType());
    TWarningCatcher warnings;

    // Classic: the value's text read back by the same version.
    const std::string classic = ValueText(*original, TX3DFileEncoding::feClassic, c.Version);
    auto fromClassic = FreshLike(*original);
    // The fresh field must differ before parsing, or a parser that did nothing would pass the
    // checks below. The three types filled by Assign are left out because they already match.
    if (!original->Is<TSFBitMask>() && !original->Is<TSFEnum>() && !original->Is<TSFStringEnum>()) {
      EXPECT_FALSE(fromClassic->EqualsField(*original) && SameImages(*fromClassic, *original));
    }
    EXPECT_EQ(ParseErrorOf([&] { ParseText(*fromClassic, classic, c.Version); }), "no error") << classic;
    // The comparison has a small tolerance, which the 15-digit text needs: 1.0 / 3 is written as
    // 0.333333333333333 and does not come back bit for bit.
    EXPECT_TRUE(fromClassic->EqualsField(*original)) << classic;
    EXPECT_TRUE(SameImages(*fromClassic, *original));

    // XML: the attribute as the writer makes it, through the XML reader, then the field's
    // attribute parsing.
    TWrittenText xml(TX3DFileEncoding::feXml, c.Version);
    original->FieldSaveToStream(xml.Writer, true, false);
    TDOMDocument document;
    // The saved text is joined directly to the element name, so it has to begin with white space
    // to be read as an attribute.
    document.LoadFromText("<Field" + xml.Text() + "/>");
    const std::string attribute = document.DocumentElement().GetAttribute("f");
    auto fromXml = FreshLike(*original);
    TX3DReader reader("", c.Version);
    fromXml->ParseXMLAttribute(attribute, reader);
    EXPECT_TRUE(fromXml->EqualsField(*original)) << attribute;
    EXPECT_TRUE(SameImages(*fromXml, *original));
    // One catcher spans both passes, so a warning from either the classic or the XML reading fails
    // the case.
    EXPECT_TRUE(warnings.Warnings.empty()) << (warnings.Warnings.empty() ? "" : warnings.Warnings[0].Message);
  }
}

}  // namespace

TEST(X3DFieldsRoundTrip, EveryTypeInBothEncodings) { ExpectRoundTrips(); }

TEST(X3DFieldsRoundTrip, UnderADecimalCommaLocale) {
  // The process's C locale (when a comma locale is installed) and the C++ global locale both
  // say ','; the fields must still write and read '.'.
  testing_locale::WithCommaLocale([] {
    ExpectRoundTrips();
    // A round trip alone could not prove the separator: a writer and a reader that both used a
    // comma would still agree. The literal text settles it.
    EXPECT_EQ(ValueText(*TSFFloat::Create(nullptr, false, "f", 0.5f)), "0.5");
  });
}

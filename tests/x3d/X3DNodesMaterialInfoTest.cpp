// The material information classes: the answers they derive (opacity, the Phong exponent,
// pure emission, the reflection and transmission defaults, the main colours), through small
// subclasses whose values the tests set.
#include <gtest/gtest.h>

#include <cmath>

#include "x3d/X3DNodesMaterialInfo.h"

using namespace ostrel;

namespace {

// A Phong information whose abstract answers are plain values.
class TTestPhongInfo : public TPhongMaterialInfo {
public:
  // No node stands behind the information: the base gets null, and the answers come from the
  // fields below.
  TTestPhongInfo() : TPhongMaterialInfo(nullptr) {}
  TVector3 Emissive{0, 0, 0}, Diffuse{0.8f, 0.8f, 0.8f}, Specular{0, 0, 0}, Ambient{0.16f, 0.16f, 0.16f};
  float TransparencyValue = 0, ShininessValue = 0.2f, Mirror = 0;

  TVector3 EmissiveColor() const override { return Emissive; }
  float Transparency() const override { return TransparencyValue; }
  TVector3 DiffuseColor() const override { return Diffuse; }
  // Writes the same field that DiffuseColor() reads, so the answers derived from the diffuse
  // colour change with it.
  void SetDiffuseColor(const TVector3& value) override { Diffuse = value; }
  TVector3 SpecularColor() const override { return Specular; }
  void SetSpecularColor(const TVector3& value) override { Specular = value; }
  TVector3 AmbientColor() const override { return Ambient; }
  float Shininess() const override { return ShininessValue; }
  // One number serves all three components, giving a grey mirror colour.
  TVector3 MirrorColor() const override { return TVector3(Mirror, Mirror, Mirror); }
};

// Fixed answers with three different components, so a main colour taken from elsewhere or in the
// wrong order would show.
class TTestUnlitInfo : public TUnlitMaterialInfo {
public:
  TTestUnlitInfo() : TUnlitMaterialInfo(nullptr) {}
  TVector3 EmissiveColor() const override { return TVector3(0.1f, 0.2f, 0.3f); }
  float Transparency() const override { return 0.5f; }
};

// The emissive colour is pure red and the base colour is not, so the main colour test can tell
// which of the two was used.
class TTestPhysicalInfo : public TPhysicalMaterialInfo {
public:
  TTestPhysicalInfo() : TPhysicalMaterialInfo(nullptr) {}
  TVector3 EmissiveColor() const override { return TVector3(1, 0, 0); }
  float Transparency() const override { return 0; }
  TVector3 BaseColor() const override { return TVector3(0.4f, 0.5f, 0.6f); }
  float Metallic() const override { return 0.25f; }
  float Roughness() const override { return 0.75f; }
};

// Compares with the few-ULP tolerance of EXPECT_FLOAT_EQ, since the derived colours are products
// such as 0.25 * 0.4, and names the component that differs.
void ExpectColor(const TVector3& expected, const TVector3& actual) {
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(expected[i], actual[i]) << "component " << i;
}

}  // namespace

// The exponent is shininess times 128, held to 0..128: 0.2 gives 25.6, 1.5 would give 192 and is
// cut to 128, and -0.1 would give -12.8 and is raised to 0.
TEST(X3DMaterialInfo, ShininessExpIsClampedTo0And128) {
  struct TCase {
    float Shininess, Exp;
  } cases[] = {{0.2f, 25.6f}, {1.5f, 128}, {-0.1f, 0}, {0, 0}, {1, 128}, {0.5f, 64}};
  for (const TCase& c : cases) {
    TTestPhongInfo info;
    info.ShininessValue = c.Shininess;
    EXPECT_FLOAT_EQ(c.Exp, info.ShininessExp()) << "shininess " << c.Shininess;
  }
}

// The comparison is by bytes, not by value. -0.0f equals 0.0f as a number but has its sign bit
// set, so one such component is enough to make the answer false. There is no tolerance either:
// 1e-30 counts as a colour.
TEST(X3DMaterialInfo, PureEmissiveComparesTheBytesOfThreeColours) {
  struct TCase {
    const char* What;
    TVector3 Ambient, Diffuse, Specular;
    bool PureEmissive;
  } cases[] = {
      {"all zero", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, true},
      {"-0.0 in the ambient colour", {0, -0.0f, 0}, {0, 0, 0}, {0, 0, 0}, false},
      {"-0.0 in the specular colour", {0, 0, 0}, {0, 0, 0}, {0, 0, -0.0f}, false},
      {"a diffuse component", {0, 0, 0}, {0, 0, 0.1f}, {0, 0, 0}, false},
      {"a specular component", {0, 0, 0}, {0, 0, 0}, {1e-30f, 0, 0}, false},
      {"an ambient component", {0.2f, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
  };
  for (const TCase& c : cases) {
    TTestPhongInfo info;
    // The emissive colour is the same in every row, so the answers differ through the other three
    // colours alone.
    info.Emissive = TVector3(1, 1, 1);
    info.Ambient = c.Ambient;
    info.Diffuse = c.Diffuse;
    info.Specular = c.Specular;
    EXPECT_EQ(c.PureEmissive, info.PureEmissive()) << c.What;
  }
}

TEST(X3DMaterialInfo, OpacityIsOneMinusTransparency) {
  struct TCase {
    float Transparency, Opacity;
  } cases[] = {{0.25f, 0.75f}, {0, 1}, {1, 0}};
  for (const TCase& c : cases) {
    TTestPhongInfo info;
    info.TransparencyValue = c.Transparency;
    EXPECT_FLOAT_EQ(c.Opacity, info.Opacity()) << "transparency " << c.Transparency;
  }
}

// The transmitted diffuse colour is the diffuse colour times the transparency: (0.5, 0.25, 1) *
// 0.4 = (0.2, 0.1, 0.4). The reflected specular colour is the mirror colour, and the transmitted
// specular colour is the transparency as a grey.
TEST(X3DMaterialInfo, ReflectionAndTransmissionDefaults) {
  TTestPhongInfo info;
  info.Diffuse = TVector3(0.5f, 0.25f, 1);
  info.Mirror = 0.3f;
  info.TransparencyValue = 0.4f;
  ExpectColor(TVector3(0.3f, 0.3f, 0.3f), info.ReflSpecular());
  ExpectColor(TVector3(0.5f, 0.25f, 1), info.ReflDiffuse());
  ExpectColor(TVector3(0.4f, 0.4f, 0.4f), info.TransparencyColor());
  ExpectColor(TVector3(0.4f, 0.4f, 0.4f), info.TransSpecular());
  ExpectColor(TVector3(0.2f, 0.1f, 0.4f), info.TransDiffuse());
  // Exact comparison works here: the exponent is a constant that a float holds without rounding.
  EXPECT_EQ(1000000.0f, info.ReflSpecularExp());
  EXPECT_EQ(1000000.0f, info.TransSpecularExp());
  // The defaults follow the answers they derive from.
  info.SetDiffuseColor(TVector3(1, 1, 1));
  ExpectColor(TVector3(1, 1, 1), info.ReflDiffuse());
  ExpectColor(TVector3(0.4f, 0.4f, 0.4f), info.TransDiffuse());
}

// Each kind takes its main colour from a different answer: Phong from the diffuse colour, unlit
// from the emissive one, physical from the base colour.
TEST(X3DMaterialInfo, MainColorOfEachKind) {
  TTestPhongInfo phong;
  phong.Diffuse = TVector3(0.1f, 0.2f, 0.3f);
  ExpectColor(TVector3(0.1f, 0.2f, 0.3f), phong.MainColor());
  TTestUnlitInfo unlit;
  ExpectColor(TVector3(0.1f, 0.2f, 0.3f), unlit.MainColor());
  EXPECT_FLOAT_EQ(0.5f, unlit.Opacity());
  TTestPhysicalInfo physical;
  ExpectColor(TVector3(0.4f, 0.5f, 0.6f), physical.MainColor());
  // The null given to the constructor comes back as it is.
  EXPECT_EQ(nullptr, physical.Node());
}

/*
 * Checks how render options react to their setters, to Assign and to a round trip through JSON
 * text. A derived class counts calls of the virtual resource hook, so the first test can tell
 * which setters reach it. The other tests change plain objects and compare the copy or the
 * reloaded component with what was set and with the defaults. The creation event is static, so the
 * last test puts it back to null as soon as one object has been built.
 */
#include "glutils/OstrelRenderOptions.h"

#include <gtest/gtest.h>

#include "ui/OstrelComponentSerialize.h"

using namespace ostrel;

namespace {

class TCountingOptions : public TOstrelRenderOptions {
public:
  using TOstrelRenderOptions::TOstrelRenderOptions;
  int Hooks = 0;
  bool TexturesAtHook = false;
  void InvalidateCachedResources() override {
    ++Hooks;
    TexturesAtHook = Textures();
  }
};

}  // namespace

TEST(OstrelRenderOptions, ResourceHookOnlyForChangesThatNeedIt) {
  TCountingOptions o(nullptr);
  o.SetTextures(true);
  EXPECT_EQ(o.Hooks, 0);
  o.SetTextures(false);
  EXPECT_EQ(o.Hooks, 1);
  EXPECT_TRUE(o.TexturesAtHook);  // called before the new value is visible
  o.SetShadowSampling(TShadowSampling::ssPCF4);
  o.SetShadowSampling(TShadowSampling::ssPCF16);
  EXPECT_EQ(o.Hooks, 1);
  // Going into variance shadow maps and coming out again each call the hook, 1 + 2 = 3, while the
  // step from PCF4 to PCF16 above did not.
  o.SetShadowSampling(TShadowSampling::ssVarianceShadowMaps);
  o.SetShadowSampling(TShadowSampling::ssPCF16);
  EXPECT_EQ(o.Hooks, 3);
  // Occlusion query needs the hook only when it is switched on: the count is 4 after true and
  // still 4 after false.
  o.SetOcclusionQuery(true);
  EXPECT_EQ(o.Hooks, 4);
  o.SetOcclusionQuery(false);
  EXPECT_EQ(o.Hooks, 4);
  // Each of these four setters adds one call, 4 + 4 = 8.
  o.SetPhongShading(true);
  o.SetBumpMapping(TBumpMapping::bmNone);
  o.SetMinificationFilter(TAutoMinificationFilter::minNearest);
  o.SetMagnificationFilter(TAutoMagnificationFilter::magNearest);
  EXPECT_EQ(o.Hooks, 8);
}

TEST(OstrelRenderOptions, AssignCopiesOnlyItsList) {
  TOstrelRenderOptions source(nullptr), target(nullptr);
  source.SetLighting(false);
  source.SetTextures(false);
  source.SetPointSize(7);
  source.SetBlendingSort(TBlendingSort::bs2D);
  source.SetOcclusionQuery(true);
  source.HierarchicalOcclusionQuery = true;
  source.SetBumpMapping(TBumpMapping::bmNone);
  source.SetShadowSampling(TShadowSampling::ssSimple);
  source.SetPhongShading(true);
  source.SetMaxLightsPerShape(2);
  source.SetWireframeEffect(TWireframeEffect::weSilhouette);
  target.Assign(&source);
  EXPECT_FALSE(target.Lighting());
  EXPECT_FALSE(target.Textures());
  EXPECT_EQ(target.PointSize(), 7);
  EXPECT_EQ(target.BlendingSort(), TBlendingSort::bs2D);
  EXPECT_TRUE(target.OcclusionQuery());
  EXPECT_TRUE(target.HierarchicalOcclusionQuery);
  // From here down to the wireframe effect the target keeps its defaults, although the source was
  // given other values.
  EXPECT_EQ(target.BumpMapping(), TBumpMapping::bmSteepParallaxShadowing);
  EXPECT_EQ(target.ShadowSampling(), TShadowSampling::ssPCF16);
  EXPECT_FALSE(target.PhongShading());
  EXPECT_EQ(target.MaxLightsPerShape(), 8u);
  EXPECT_EQ(target.WireframeEffect(), TWireframeEffect::weNormal);
  // The settings that were not copied still differ at this point, and those differences do not
  // make the two objects incompatible.
  EXPECT_TRUE(target.ShapeCacheCompatible(source));
  TComponent other(nullptr);
  try {
    target.Assign(&other);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TComponent to a TOstrelRenderOptions");
  }
}

TEST(OstrelRenderOptions, DesignFilesWriteEverySettingAndKeepOmittedDefaults) {
  FinalizeOstrelComponentSerialize();
  RegisterSerializableClass(TOstrelRenderOptions::StaticClass(), "Render Options");
  static int created = 0;
  TOstrelRenderOptions::OnCreate = TRenderOptionsEvent::Make([](TOstrelRenderOptions* o) {
    ++created;
    o->SetLineWidth(4);
  });
  TOstrelRenderOptions o(nullptr);
  // Cleared at once, so the components that the JSON reader creates below start with the plain
  // line width of 2 and not 4.
  TOstrelRenderOptions::OnCreate = nullptr;
  EXPECT_EQ(created, 1);
  EXPECT_EQ(o.LineWidth(), 4);
  o.SetWireframeColor(Vector3(1, 0, 0));
  // Larger than 2147483647, the highest signed 32-bit value, so it survives only if it is written
  // and read as unsigned.
  o.SetMaxLightsPerShape(4000000000u);
  const std::string text = ComponentToJsonString(o);
  for (const char* part : {"\"Lighting\" : true", "\"PointSize\" : 3.0000000000000000E+000",
                           "\"MinificationFilter\" : \"minDefault\"", "\"BlendingSort\" : \"bs3D\"",
                           "\"MaxLightsPerShape\" : 4000000000", "\"Red\" : 1.0000000000000000E+000"})
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;

  TComponent owner(nullptr);
  auto* back = dynamic_cast<TOstrelRenderOptions*>(ComponentFromJsonString(text, &owner));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->MaxLightsPerShape(), 4000000000u);
  EXPECT_TRUE(TVector3::PerfectlyEquals(back->WireframeColor(), Vector3(1, 0, 0)));
  // Properties missing from the text keep the values the constructor gave them.
  auto* sparse = dynamic_cast<TOstrelRenderOptions*>(
      ComponentFromJsonString("{\"$$ClassName\": \"TOstrelRenderOptions\", \"Lighting\": false}", &owner));
  EXPECT_FALSE(sparse->Lighting());
  EXPECT_EQ(sparse->PointSize(), 3);
  EXPECT_EQ(sparse->LineWidth(), 2);
  EXPECT_THROW(ComponentFromJsonString("{\"$$ClassName\": \"TOstrelRenderOptions\", \"MaxLightsPerShape\": -1}", &owner),
               EInvalidComponentFile);
  FinalizeOstrelComponentSerialize();
}

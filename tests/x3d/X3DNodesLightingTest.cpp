// Light nodes: whom a light lights during traversal (local X3D lights, global lights, VRML 1.0
// lights), the world values of light instances, the spot and attenuation values, and the
// shadow-map camera (projection defaults, projection vectors, box distances).
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;

namespace {

using X3DNodesLighting = xt::TNodeClassesTest;

// The light instances each node of `nodeClass` was traversed with, by node name.
std::map<std::string, std::vector<TLightInstance>> LightsAt(TX3DNode* root, const TClassInfo& nodeClass) {
  std::map<std::string, std::vector<TLightInstance>> result;
  root->Traverse(nodeClass, TTraversingFunc::Make([&](TX3DNode* node, TX3DGraphTraverseStateStack* stack,
                                                      const TTraversingInfo*, bool&) -> void* {
                   // Indexing creates the entry even if no light is active, so a visited node
                   // without lights has an empty list and at() finds it. Nodes that share a name
                   // share one entry, so the scenes name the nodes they ask about.
                   std::vector<TLightInstance>& lights = result[node->Name()];
                   // The state may have no light list at all, which counts the same as an empty
                   // one. The instances are copied out because the state on the stack changes as
                   // the traversal goes on.
                   if (const TLightInstancesList* active = stack->Top()->ActiveLights())
                     for (int64_t i = 0; i < active->Count(); ++i) lights.push_back((*active)[i]);
                   // Null lets the traversal go on to the next node.
                   return nullptr;
                 }));
  return result;
}

// The names of the lights of `lights`.
std::vector<std::string> Names(const std::vector<TLightInstance>& lights) {
  std::vector<std::string> names;
  for (const TLightInstance& light : lights) names.push_back(light.Node->Name());
  return names;
}

}  // namespace

TEST_F(X3DNodesLighting, LocalLightsLightTheirGroupAndGlobalLightsNoState) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF G Group { children [
  DEF Before Shape { }
  DEF Local DirectionalLight { direction 0 0 -2 }
  DEF Inner Transform { children DEF Nested Shape { } }
  DEF After Shape { }
] }
DEF Outside Shape { }
DEF Point PointLight { }
DEF Spot SpotLight { }
DEF GlobalDir DirectionalLight { global TRUE }
)");
  const auto lights = LightsAt(root.get(), TShapeNode::StaticClass());
  const std::vector<std::string> local{"Local"};
  EXPECT_EQ(Names(lights.at("Before")), local) << "a local light lights the shapes before it, too";
  EXPECT_EQ(Names(lights.at("Nested")), local);
  EXPECT_EQ(Names(lights.at("After")), local);
  EXPECT_TRUE(lights.at("Outside").empty()) << "nothing outside the group, and global lights in no state";
  const TLightInstance& instance = lights.at("After")[0];
  // The direction 0 0 -2 of the file arrives normalised.
  xt::ExpectVector(instance.WorldDirection, {0, 0, -1});
  EXPECT_FALSE(instance.InWorldSpace);

  // Read without a global field: point and spot lights are global, directional ones local.
  struct TCase {
    const char* Name;
    TAbstractLightNode::TLightScope Scope;
    bool Global;
  };
  // Local and GlobalDir are the same node type: only the written global field separates them.
  // Point and Spot write no such field and are global all the same.
  const TCase cases[] = {
      {"Local", TAbstractLightNode::TLightScope::lsLocal, false},
      {"Point", TAbstractLightNode::TLightScope::lsGlobal, true},
      {"Spot", TAbstractLightNode::TLightScope::lsGlobal, true},
      {"GlobalDir", TAbstractLightNode::TLightScope::lsGlobal, true},
  };
  for (const TCase& c : cases) {
    auto* light = xt::FindNamed<TAbstractLightNode>(root.get(), c.Name);
    ASSERT_TRUE(light) << c.Name;
    EXPECT_EQ(light->Scope(), c.Scope) << c.Name;
    // Reading changes the value of the field for point and spot lights but leaves its declared
    // default alone, as the next check shows.
    EXPECT_EQ(light->FdGlobal->Value(), c.Global) << c.Name;
    EXPECT_FALSE(light->FdGlobal->DefaultValue()) << c.Name << ": the declared default stays FALSE";
    EXPECT_EQ(light->TransformationChange(), TNodeTransformationChange::ntcLight);
  }
}

TEST_F(X3DNodesLighting, WorldValuesFollowTheTransformation) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#X3D V3.3 utf8
DEF T Transform { translation 5 0 0  scale 2 2 2  rotation 0 1 0 1.5707963  children [
  DEF P PointLight { global FALSE  radius 10  location 1 0 0 }
  DEF S SpotLight { global FALSE  direction 0 0 -3 }
  DEF Lit Shape { }
] }
)");
  const auto lights = LightsAt(root.get(), TShapeNode::StaticClass());
  const std::vector<TLightInstance>& lit = lights.at("Lit");
  // The instances come in the order of the lights in the file, so index 0 is P and index 1 is S.
  ASSERT_EQ(lit.size(), 2u);
  EXPECT_FLOAT_EQ(lit[0].WorldRadius, 20) << "radius 10 under scale 2";
  EXPECT_FLOAT_EQ(lit[0].LightScale, 2);
  // The local point 1 0 0 is scaled to 2 0 0, turned a quarter about Y to 0 0 -2 and then moved to
  // 5 0 -2.
  xt::ExpectVector(lit[0].WorldLocation, {5, 0, -2});
  // A direction takes the rotation but not the translation, and the scale drops out again by
  // normalising: 0 0 -3 ends as -1 0 0.
  xt::ExpectVector(lit[1].WorldDirection, {-1, 0, 0});
  // The file gives no radius for S, so this is the default of 100 under scale 2.
  EXPECT_FLOAT_EQ(lit[1].WorldRadius, 200);

  // The light keeps the transformation of its last traversal.
  auto* point = xt::FindNamed<TPointLightNode>(root.get(), "P");
  // The transformation comes from the LightsAt call above, so the traversal has to run first. It
  // maps the local origin to 5 0 0 and does not include the light's own location.
  xt::ExpectVector(point->Transform().MultPoint({0, 0, 0}), {5, 0, 0});
  xt::ExpectVector(point->InverseTransform().MultPoint({5, 0, 0}), {0, 0, 0});
  // Here the location 1 0 0 is added in, which gives the same point as the WorldLocation of the
  // instance.
  xt::ExpectVector(point->ProjectionWorldLocation(), {5, 0, -2});
}

TEST_F(X3DNodesLighting, VRML1LightsLightWhatFollowsThem) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(R"(#VRML V1.0 ascii
Separator {
  DEF C Cube { }
  DEF D DirectionalLight { }
  DEF P PointLight { }
  DEF S Sphere { }
}
)");
  auto* directional = xt::FindNamed<TDirectionalLightNode_1>(root.get(), "D");
  auto* point = xt::FindNamed<TPointLightNode_1>(root.get(), "P");
  ASSERT_TRUE(directional && point);
  EXPECT_EQ(directional->Scope(), TAbstractLightNode::TLightScope::lsLocalVRML1);
  EXPECT_EQ(point->Scope(), TAbstractLightNode::TLightScope::lsGlobal);
  EXPECT_FALSE(point->HasRadius());
  xt::ExpectVector(point->FdLocation->Value(), {0, 0, 1});
  // The cube and the sphere stand without a Shape around them, so the traversal asks for every
  // node class.
  const auto lights = LightsAt(root.get(), TX3DNode::StaticClass());
  EXPECT_TRUE(lights.at("C").empty()) << "the cube comes before the light";
  // In the X3D group above a light also reaches the shapes before it; here it only works from its
  // own place onwards.
  EXPECT_EQ(Names(lights.at("S")), std::vector<std::string>{"D"}) << "the point light is global";
}

TEST_F(X3DNodesLighting, RadiusAttenuationAndSpotValues) {
  NodeOwner<TPointLightNode> point = TX3DNode::Create<TPointLightNode>();
  struct TRadius {
    float Radius;
    bool HasRadius;
  };
  // Only a negative radius means no limit. Zero is still a radius, one that reaches nothing beyond
  // its centre.
  for (const TRadius& c : {TRadius{-1, false}, TRadius{0, true}, TRadius{100, true}}) {
    point->FdRadius->SetValue(c.Radius);
    EXPECT_EQ(point->HasRadius(), c.HasRadius) << c.Radius;
  }
  struct TAttenuation {
    TVector3 Value;
    bool HasAttenuation;
  };
  // Both 1 0 0 and 0 0 0 count as no attenuation: the first divides by 1, and the second would
  // divide by 0 if it were taken literally. Any other constant, such as 0.5, does count.
  for (const TAttenuation& c : {TAttenuation{{1, 0, 0}, false}, TAttenuation{{0, 0, 0}, false},
                                TAttenuation{{0.5f, 0, 0}, true}, TAttenuation{{1, 0.1f, 0}, true},
                                TAttenuation{{1, 0, 0.1f}, true}}) {
    point->FdAttenuation->SetValue(c.Value);
    EXPECT_EQ(point->HasAttenuation(), c.HasAttenuation) << c.Value.ToString();
  }
  // The last component 1 marks a position; a directional light has 0 there.
  xt::ExpectVector(point->HomogeneousPosition(), TVector4(0, 0, 0, 1));

  NodeOwner<TSpotLightNode> spot = TX3DNode::Create<TSpotLightNode>();
  struct TSpot {
    float BeamWidth, CutOffAngle;
    float Exponent, Degrees;
  };
  // The exponent follows 0.5 / beamWidth: 0.5 gives 1 and 0.01 gives 50. A beam width of 0 gives
  // 128 instead of a division by zero, and one that reaches the cut-off angle gives 0, a beam
  // without fall-off. The angle of 2 radians, about 114.6 degrees, is held at 90.
  const TSpot spots[] = {
      {0.5f, 0.7f, 1, 0.7f * 57.29577951308232f},
      {0, 0.7f, 128, 0.7f * 57.29577951308232f},
      {0.8f, 0.7f, 0, 0.7f * 57.29577951308232f},
      {0.7f, 0.7f, 0, 0.7f * 57.29577951308232f},
      {0.01f, 2, 50, 90},
  };
  for (const TSpot& c : spots) {
    spot->FdBeamWidth->SetValue(c.BeamWidth);
    spot->FdCutOffAngle->SetValue(c.CutOffAngle);
    EXPECT_FLOAT_EQ(spot->SpotExponent(), c.Exponent) << c.BeamWidth << " " << c.CutOffAngle;
    EXPECT_NEAR(spot->CutOffAngleDegrees(), c.Degrees, 1e-4) << c.CutOffAngle;
    // The cosine is taken from the field as it is, so for 2 radians it is negative although the
    // degrees stop at 90.
    EXPECT_FLOAT_EQ(spot->CutOffAngleCos(), std::cos(c.CutOffAngle));
  }

  NodeOwner<TSpotLightNode_1> spot1 = TX3DNode::Create<TSpotLightNode_1>();
  EXPECT_TRUE(spot1->FdGlobal->Value());
  EXPECT_FALSE(spot1->HasRadius());
  // The drop-off rate is limited to the range 0 to 1 and multiplied by 128: 2 counts as 1, 0.5
  // gives 64 and -1 gives 0.
  for (const auto& [dropOffRate, exponent] : {std::pair{2.0f, 128.0f}, {0.5f, 64.0f}, {-1.0f, 0.0f}}) {
    spot1->FdDropOffRate->SetValue(dropOffRate);
    EXPECT_FLOAT_EQ(spot1->SpotExponent(), exponent) << dropOffRate;
  }
  spot1->FdCutOffAngle->SetValue(2);
  EXPECT_FLOAT_EQ(spot1->CutOffAngleDegrees(), 90);
}

TEST_F(X3DNodesLighting, ProjectionDefaultsAndVectors) {
  // All projection fields at their defaults: the box -10..10 in x and y, 1..100 in depth.
  NodeOwner<TDirectionalLightNode> directional = TX3DNode::Create<TDirectionalLightNode>();
  const TMatrix4 ortho = directional->ProjectionMatrix();
  // The camera looks along -Z, so the near distance 1 is z = -1 and the far distance 100 is z =
  // -100. Opposite corners of the box land on opposite corners of the -1 to 1 cube.
  xt::ExpectVector(ortho.MultPoint({-10, -10, -1}), {-1, -1, -1});
  xt::ExpectVector(ortho.MultPoint({10, 10, -100}), {1, 1, 1});
  // The order is left, bottom, right, top: the corner -1, -2 maps to -1, -1 and the corner 3, 4 to
  // 1, 1.
  directional->FdProjectionRectangle->SetValue({-1, -2, 3, 4});
  directional->FdProjectionNear->SetValue(2);
  directional->FdProjectionFar->SetValue(4);
  const TMatrix4 custom = directional->ProjectionMatrix();
  xt::ExpectVector(custom.MultPoint({-1, -2, -2}), {-1, -1, -1});
  xt::ExpectVector(custom.MultPoint({3, 4, -4}), {1, 1, 1});
  // For a directional light this is the direction turned round, with 0 as the last component, so 0
  // 0 -1 gives 0 0 1 0. It has to be checked before the direction is changed below.
  xt::ExpectVector(directional->HomogeneousPosition(), TVector4(0, 0, 1, 0));

  // Direction +Y with up left at zero: up (0, 1, 0) is parallel and gets replaced.
  directional->FdDirection->SetValue({0, 1, 0});
  TVector3 position, direction, side, up;
  directional->GetProjectionVectors(position, direction, side, up);
  xt::ExpectVector(direction, {0, 1, 0});
  // Which up vector replaces the parallel one is left open. What counts is that up and side have
  // length 1 and stand at right angles to the direction, otherwise the view matrix would be skewed
  // or degenerate.
  EXPECT_NEAR(up.Length(), 1, 1e-5);
  EXPECT_NEAR(side.Length(), 1, 1e-5);
  EXPECT_NEAR(TVector3::DotProduct(up, direction), 0, 1e-5);
  EXPECT_NEAR(TVector3::DotProduct(side, direction), 0, 1e-5);
  const TMatrix4 view = directional->ProjectionModelviewMatrix();
  // In view space the light looks along -Z with up along +Y, which is what the projection matrices
  // above expect.
  xt::ExpectVector(view.MultDirection(direction), {0, 0, -1});
  xt::ExpectVector(view.MultDirection(up), {0, 1, 0});
  xt::ExpectVector(directional->ProjectionModelviewRotationMatrix().MultDirection(direction), {0, 0, -1});

  // Setting the projection location and direction sends through the fields.
  directional->SetProjectionLocationLocal({1, 2, 3});
  directional->SetProjectionDirectionLocal({0, 0, 1});
  xt::ExpectVector(directional->FdProjectionLocation->Value(), {1, 2, 3});
  xt::ExpectVector(directional->FdDirection->Value(), {0, 0, 1});

  // Spot: 2 * cutOffAngle when projectionAngle <= 0; point lights have no projection.
  NodeOwner<TSpotLightNode> spot = TX3DNode::Create<TSpotLightNode>();
  // PerfectlyEquals allows no tolerance, so the expected angle is written as the same float
  // product, twice the default cut-off angle of 0.7853982.
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(spot->ProjectionMatrix(), MakePerspectiveMatrix(2 * 0.7853982f, 1, 1, 100)));
  spot->FdProjectionAngle->SetValue(0.5f);
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(spot->ProjectionMatrix(), MakePerspectiveMatrix(0.5f, 1, 1, 100)));
  NodeOwner<TSpotLightNode_1> spot1 = TX3DNode::Create<TSpotLightNode_1>();
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(spot1->ProjectionMatrix(), MakePerspectiveMatrix(2 * 0.7853982f, 1, 1, 100)));
  NodeOwner<TPointLightNode> point = TX3DNode::Create<TPointLightNode>();
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(point->ProjectionMatrix(), TMatrix4::Identity()));
  EXPECT_TRUE(TMatrix4::PerfectlyEquals(point->ProjectionModelviewMatrix(), TMatrix4::Identity()));
  xt::ExpectVector(point->ProjectionDirectionLocal(), {0, 0, 0});
}

TEST_F(X3DNodesLighting, BoxDistances) {
  const TBox3D box({1, 1, 1}, {2, 2, 2});
  float minDistance = -1, maxDistance = -1;
  NodeOwner<TPointLightNode> point = TX3DNode::Create<TPointLightNode>();
  // The light sits at the origin. The nearest corner 1 1 1 gives 1 + 1 + 1 = 3 and the farthest, 2
  // 2 2, gives 4 + 4 + 4 = 12.
  point->BoxDistances(box, minDistance, maxDistance);
  EXPECT_FLOAT_EQ(minDistance, 3) << "squared distances";
  EXPECT_FLOAT_EQ(maxDistance, 12);
  point->BoxDistances(TBox3D({-1, -1, -1}, {1, 1, 1}), minDistance, maxDistance);
  EXPECT_FLOAT_EQ(minDistance, 0) << "inside the box";

  NodeOwner<TDirectionalLightNode> directional = TX3DNode::Create<TDirectionalLightNode>();
  // For a directional light the distance is measured along the direction 0 0 -1 and is not
  // squared: the faces at z = -3 and z = -5 give 3 and 5.
  directional->BoxDistances(TBox3D({-1, -1, -5}, {1, 1, -3}), minDistance, maxDistance);
  EXPECT_FLOAT_EQ(minDistance, 3);
  EXPECT_FLOAT_EQ(maxDistance, 5);

  // An empty box is no error.
  for (TAbstractPunctualLightNode* light : {static_cast<TAbstractPunctualLightNode*>(point.get()),
                                            static_cast<TAbstractPunctualLightNode*>(directional.get())}) {
    // The variables still hold the values of the call before, so the zeros prove that both are
    // written for an empty box too.
    light->BoxDistances(TBox3D::Empty(), minDistance, maxDistance);
    EXPECT_EQ(minDistance, 0);
    EXPECT_EQ(maxDistance, 0);
  }
}

TEST_F(X3DNodesLighting, ShadowVolumesLightPosition) {
  const TMatrix4 moved = MakeTranslationMatrix({1, 2, 3}) * MakeScalingMatrix({2, 2, 2});
  NodeOwner<TPointLightNode> point = TX3DNode::Create<TPointLightNode>();
  point->FdLocation->SetValue({1, 0, 0});
  // The scale applies first: 1 0 0 becomes 2 0 0 and is then moved by 1 2 3 to 3 2 3.
  xt::ExpectVector(point->ShadowVolumesLightPosition(moved), TVector4(3, 2, 3, 1));
  NodeOwner<TDirectionalLightNode> directional = TX3DNode::Create<TDirectionalLightNode>();
  // The last component 0 keeps the translation out, and normalising removes the scale of 2.
  xt::ExpectVector(directional->ShadowVolumesLightPosition(moved), TVector4(0, 0, -1, 0));  // normalised
  directional->FdDirection->SetValue({0, 0, 0});
  xt::ExpectVector(directional->ShadowVolumesLightPosition(moved), TVector4(0, 0, 0, 0));  // zero stays zero
  NodeOwner<TEnvironmentLightNode> environment = TX3DNode::Create<TEnvironmentLightNode>();
  // An environment light has neither a position nor a direction to return, so the call fails with
  // an error that names the node.
  EXPECT_EQ(xt::ErrorMessageOf([&] { environment->ShadowVolumesLightPosition(moved); }),
            "TOstrelSceneCore.MainLightForShadows: light node \"EnvironmentLight\" cannot be used to cast shadows, "
            "it has no position and no direction");
}

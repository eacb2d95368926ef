#include "transform/OstrelBehaviors.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "OstrelTransformTestSupport.h"
#include "transform/OstrelTransformExtra.h"

namespace ostrel {
namespace {

using namespace testing_transform;

class BillboardTest : public WorldTest {
protected:
  void SetUp() override {
    WorldTest::SetUp();
    Target = new TOstrelTransform(&Owner);
    World->Add(Target);
    Billboard = new TOstrelBillboard(&Owner);
    Target->AddBehavior(Billboard);
  }
  // Where the transform's default direction and up point after its rotation.
  TVector3 Facing() const { return RotatePointAroundAxis(Target->Rotation(), TVector3(0, 0, 1)); }
  TVector3 TurnedUp() const { return RotatePointAroundAxis(Target->Rotation(), TVector3(0, 1, 0)); }

  TOstrelTransform* Target = nullptr;
  TOstrelBillboard* Billboard = nullptr;
};

TEST_F(BillboardTest, TurnsAboutItsAxisOnly) {
  struct TCase {
    TVector3 CameraPosition, Facing;
  };
  const TCase cases[] = {
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{3, 10, 4}, {0.6f, 0, 0.8f}},   // from above: still upright, turned towards the camera
      {{-5, -2, 0}, {-1, 0, 0}},
  };
  for (const TCase& c : cases) {
    Camera->SetPosition(c.CameraPosition);
    UpdateWorld(*World, 0.1f);
    EXPECT_TRUE(VectorNear(TurnedUp(), TVector3(0, 1, 0))) << c.CameraPosition.ToString();
    EXPECT_TRUE(VectorNear(Facing(), c.Facing)) << c.CameraPosition.ToString() << " " << Facing().ToString();
  }
  // Straight above: there is no side to face, and nothing tilts.
  Camera->SetPosition(TVector3(0, 10, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(VectorNear(TurnedUp(), TVector3(0, 1, 0))) << TurnedUp().ToString();
  EXPECT_NEAR(Facing().Data[1], 0, 1e-5f);
}

TEST_F(BillboardTest, AZeroAxisFacesTheCameraFully) {
  Billboard->SetAxisOfRotation(TVector3(0, 0, 0));
  Target->SetCenter(TVector3(1, 1, 1));
  Camera->SetView(TVector3(0, 5, 5), TVector3(0, -1, -1), TVector3(0, 1, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(Same(Target->Center(), TVector3(0, 0, 0)));
  EXPECT_TRUE(VectorNear(Facing(), TVector3(0, 1, 1).Normalize())) << Facing().ToString();
  EXPECT_TRUE(VectorNear(TurnedUp(), Camera->Up())) << TurnedUp().ToString();
  // In a turned parent, the camera is found in the parent's space.
  auto* parent = new TOstrelTransform(&Owner);
  parent->SetRotation(TVector4(0, 1, 0, std::numbers::pi_v<float> / 2));
  World->Remove(Target);
  parent->Add(Target);
  World->Add(parent);
  Camera->SetView(TVector3(5, 0, 0), TVector3(-1, 0, 0), TVector3(0, 1, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(VectorNear(Target->LocalToWorldDirection(TVector3(0, 0, 1)), TVector3(1, 0, 0)))
      << Target->LocalToWorldDirection(TVector3(0, 0, 1)).ToString();
}

TEST_F(BillboardTest, WaitsForACamera) {
  World->SetMainCamera(nullptr);
  Camera->SetPosition(TVector3(5, 0, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(Same(Target->Rotation(), TVector4(0, 0, 0, 0)));
  EXPECT_TRUE(Billboard->PropertySections("AxisOfRotationPersistent").Contains(TPropertySection::psBasic));
}

// Design files written by the tests into a directory of their own.
class TransformDesignTest : public TransformTest {
protected:
  void SetUp() override {
    TransformTest::SetUp();
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-design-XXXXXX").string();
    Dir = std::string(mkdtemp(pattern.data())) + "/";
  }
  void TearDown() override {
    std::filesystem::remove_all(Dir);
    TransformTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = Dir + name;
    std::ofstream(file) << text;
    return file;
  }
  // A design whose root transform holds a design of `url`.
  static std::string Referencing(const std::string& url) {
    return "{\"$$ClassName\": \"TOstrelTransform\", \"$Children\": [{\"$$ClassName\": \"TOstrelTransformDesign\", "
           "\"URL\": \"" + url + "\"}]}";
  }
  std::string Dir;
};

TEST_F(TransformDesignTest, LoadsOnceAndFreesOnEmpty) {
  TOstrelTransform saved(nullptr);
  auto* child = new TOstrelTransform(&saved);
  child->SetNameProperty("Loaded");
  child->SetTranslation(TVector3(1, 2, 3));
  saved.Add(child);
  const std::string url = Write("part.ostrel-transform.json", ComponentToJsonString(saved));

  auto* design = new TOstrelTransformDesign(&Owner);
  design->SetURL(url);
  TOstrelTransform* root = design->DesignRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(design->Count(), 1);
  EXPECT_EQ(design->Items(0), root);
  EXPECT_EQ(root->Owner(), design);
  EXPECT_TRUE(root->ComponentStyle().Contains(TComponentStyleFlag::csTransient));
  ASSERT_EQ(root->Count(), 1);
  EXPECT_TRUE(Same(root->Items(0)->Translation(), TVector3(1, 2, 3)));
  // The loaded child is not saved with the design.
  EXPECT_EQ(ComponentToJsonString(*design).find("Loaded"), std::string::npos);

  root->SetTranslation(TVector3(9, 9, 9));
  design->SetURL(url);  // the same text: not loaded again
  EXPECT_EQ(design->DesignRoot(), root);
  EXPECT_TRUE(Same(root->Translation(), TVector3(9, 9, 9)));

  bool freed = false;
  TFreeNotificationObserver observer(nullptr);
  observer.OnFreeNotification = TFreeNotificationEvent::Make([&freed](TFreeNotificationObserver*) { freed = true; });
  observer.SetObserved(root);
  design->SetURL("");
  EXPECT_TRUE(freed);
  EXPECT_EQ(design->DesignRoot(), nullptr);
  EXPECT_EQ(design->Count(), 0);

  // A root freed elsewhere is forgotten.
  design->SetURL(url);
  delete design->DesignRoot();
  EXPECT_EQ(design->DesignRoot(), nullptr);
  EXPECT_EQ(design->Count(), 0);
  EXPECT_TRUE(design->PropertySections("URL").Contains(TPropertySection::psBasic));
}

TEST_F(TransformDesignTest, DesignsThatCannotBeLoaded) {
  const std::string self = Dir + "self.json";
  Write("self.json", Referencing(self));
  const std::string a = Dir + "a.json", b = Dir + "b.json";
  Write("a.json", Referencing(b));
  Write("b.json", Referencing(a));
  const std::string notTransform = Write("component.json", "{\"$$ClassName\": \"TOstrelComponent\"}");
  const std::string invalid = Write("invalid.json", "{not json");
  struct TCase {
    std::string Url, MessagePart;
  };
  const TCase cases[] = {
      {self, "Design references itself: "},
      {a, "Design references itself: "},
      {Dir + "missing.json", ""},
      {invalid, ""},
      {notTransform, "not a TOstrelTransform"},
  };
  for (const TCase& c : cases) {
    auto* design = new TOstrelTransformDesign(&Owner);
    try {
      design->SetURL(c.Url);
      ADD_FAILURE() << "no exception for " << c.Url;
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.MessagePart), std::string::npos) << e.Message();
    }
    EXPECT_EQ(design->DesignRoot(), nullptr) << c.Url;
    EXPECT_EQ(design->URL(), c.Url);
    EXPECT_EQ(design->Count(), 0);
    delete design;
  }
}

TEST_F(TransformDesignTest, BehaviorsAndDesignsAreInDesignFiles) {
  const std::string text =
      "{\"$$ClassName\": \"TOstrelTransform\", \"$Behaviors\": [{\"$$ClassName\": \"TOstrelBillboard\", "
      "\"AxisOfRotationPersistent\": {\"X\": 1, \"Y\": 0}}], \"$Children\": [{\"$$ClassName\": "
      "\"TOstrelTransformDesign\"}]}";
  auto* root = dynamic_cast<TOstrelTransform*>(ComponentFromJsonString(text, &Owner));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->BehaviorsCount(), 1);
  auto* billboard = dynamic_cast<TOstrelBillboard*>(root->Behaviors(0));
  ASSERT_NE(billboard, nullptr);
  EXPECT_TRUE(Same(billboard->AxisOfRotation(), TVector3(1, 0, 0)));
  ASSERT_EQ(root->Count(), 1);
  EXPECT_NE(dynamic_cast<TOstrelTransformDesign*>(root->Items(0)), nullptr);
}

}  // namespace
}  // namespace ostrel

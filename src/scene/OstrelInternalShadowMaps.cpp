#include "scene/OstrelInternalShadowMaps.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelSysUtils.h"
#include "base/OstrelTransformation.h"

namespace ostrel {

namespace {

// The index of "ALWAYS" among the update modes of a generated texture.
constexpr int32_t UpdateAlways = 2;

bool IsGenerated(const TX3DNode* node) { return node && HasSuffix(ShadowMapsGeneratedSuffix, node->Name(), true); }

std::string GeneratedName(const std::string& prefix, std::string_view what) {
  std::string name = prefix;
  name += what;
  name += ShadowMapsGeneratedSuffix;
  return name;
}

// The SFNode field "texCoord" of a geometry node: the one it declares as its texture
// coordinates, else its field of that name; null when it has none.
TSFNode* TexCoordField(TAbstractGeometryNode* geometry) {
  if (!geometry) return nullptr;
  if (TSFNode* field = geometry->TexCoordNodeField()) return field;
  const int32_t index = geometry->IndexOfField("texCoord");
  return index >= 0 ? dynamic_cast<TSFNode*>(geometry->Fields(index)) : nullptr;
}

// Deletes from `field` every item of class T whose name carries the generated suffix.
template <class T>
void RemoveGenerated(TMFNode* field) {
  for (int64_t i = field->Count() - 1; i >= 0; --i) {
    TX3DNode* item = field->Items(i);
    if (dynamic_cast<T*>(item) && IsGenerated(item)) field->Delete(i);
  }
}

// Whether `field` holds an item of class T whose name carries the generated suffix.
template <class T>
bool HoldsGenerated(const TMFNode* field) {
  for (TX3DNode* item : field->ItemsList())
    if (dynamic_cast<T*>(item) && IsGenerated(item)) return true;
  return false;
}

// Whether the removal would change anything on the shape (asks for no geometry that is not
// made yet).
bool ShapeHoldsGenerated(TShadowMapsShape& shape) {
  if (TAppearanceNode* appearance = shape.Node()->GetAppearance())
    if (auto* multiTexture = dynamic_cast<TMultiTextureNode*>(appearance->FdTexture->Value()))
      if (HoldsGenerated<TGeneratedShadowMapNode>(multiTexture->FdTexture)) return true;
  for (TAbstractGeometryNode* geometry : {shape.ExistingGeometry(), shape.OriginalGeometry()}) {
    TSFNode* texCoord = TexCoordField(geometry);
    if (!texCoord) continue;
    if (auto* multiCoord = dynamic_cast<TMultiTextureCoordinateNode*>(texCoord->Value()))
      if (HoldsGenerated<TProjectedTextureCoordinateNode>(multiCoord->FdTexCoord)) return true;
  }
  return false;
}

// What a look over the graph finds that the processing depends on.
struct TGraphSurvey {
  // Lights with shadows TRUE (each once, in pre-order).
  TX3DNodeList CastingLights;
  // Whether an Appearance lists lights in receiveShadows, and whether a GeneratedShadowMap or
  // ProjectedTextureCoordinate named with the suffix is in the graph.
  bool Receivers = false;
  bool Generated = false;
};

enum class TSurveyKind : uint8_t { skOther, skLight, skAppearance, skGenerated };

TSurveyKind ClassSurveyKind(const TClassInfo& nodeClass) {
  if (nodeClass.InheritsFrom(TAbstractPunctualLightNode::StaticClass())) return TSurveyKind::skLight;
  if (nodeClass.InheritsFrom(TAppearanceNode::StaticClass())) return TSurveyKind::skAppearance;
  if (nodeClass.InheritsFrom(TGeneratedShadowMapNode::StaticClass()) ||
      nodeClass.InheritsFrom(TProjectedTextureCoordinateNode::StaticClass()))
    return TSurveyKind::skGenerated;
  return TSurveyKind::skOther;
}

TClassMemo<TSurveyKind> GSurveyKinds;

TGraphSurvey SurveyGraph(TX3DNode* model) {
  TGraphSurvey survey;
  model->EnumerateNodes(
      [&survey](TX3DNode* node) {
        switch (GSurveyKinds.Get(node->ClassInfo(), ClassSurveyKind)) {
          case TSurveyKind::skLight:
            if (static_cast<TAbstractPunctualLightNode*>(node)->FdShadows->Value())
              survey.CastingLights.AddIfNotExists(node);
            break;
          case TSurveyKind::skAppearance:
            survey.Receivers = survey.Receivers || static_cast<TAppearanceNode*>(node)->FdReceiveShadows->Count() > 0;
            break;
          case TSurveyKind::skGenerated:
            survey.Generated = survey.Generated || IsGenerated(node);
            break;
          case TSurveyKind::skOther:
            break;
        }
      },
      false);
  return survey;
}

void RemoveFromShape(TShadowMapsShape& shape) {
  TAbstractShapeNode* node = shape.Node();
  shape.DetachNodes();
  if (TAppearanceNode* appearance = node->GetAppearance()) {
    if (auto* multiTexture = dynamic_cast<TMultiTextureNode*>(appearance->FdTexture->Value()))
      RemoveGenerated<TGeneratedShadowMapNode>(multiTexture->FdTexture);
  }
  // The shape's own geometry usually shares the MultiTextureCoordinate of its proxy; a node
  // already cleaned has nothing left to remove.
  for (TAbstractGeometryNode* geometry : {shape.Geometry(false), shape.OriginalGeometry()}) {
    TSFNode* texCoord = TexCoordField(geometry);
    if (!texCoord) continue;
    if (auto* multiCoord = dynamic_cast<TMultiTextureCoordinateNode*>(texCoord->Value()))
      RemoveGenerated<TProjectedTextureCoordinateNode>(multiCoord->FdTexCoord);
  }
  shape.AttachNodes();
}

// What the processing knows of one light casting shadows. It holds its shadow map and
// projector until the end of the run (then they live on in the graph or are freed).
struct TLight {
  TAbstractPunctualLightNode* Light = nullptr;
  NodeOwner<TGeneratedShadowMapNode> ShadowMap;
  NodeOwner<TProjectedTextureCoordinateNode> TexGen;
  TBox3D ShadowReceiversBox = TBox3D::Empty();
};

// The light's place in the world: position, direction, side and up of its shadow-map camera
// in scene coordinates.
struct TLightView {
  TVector3 Position, Direction, Side, Up;
};

class TLightList {
public:
  TLightList(TX3DNode* model, uint32_t defaultShadowMapSize)
      : FModel(model), DefaultShadowMapSize(defaultShadowMapSize) {}

  TX3DNode* FModel;
  uint32_t DefaultShadowMapSize;
  TBox3D ShadowCastersBox = TBox3D::Empty();
  TX3DNodeList LightsCastingOnEverything;
  std::vector<std::unique_ptr<TLight>> Items;

  // The entry of `light`, made on first use.
  TLight& FindOrAdd(TAbstractPunctualLightNode* light);
  // Fills projectionRectangle, projectionLocation, projectionNear and projectionFar where
  // the light leaves them at 0.
  void AutomaticProjection(TLight& light);
  // The near and far part of it.
  void AutomaticNearFar(TLight& light);

private:
  std::string UniqueLightName(TAbstractPunctualLightNode* light);
  // The light's transformation in the graph: where the first traversal meets it; the
  // identity for a light outside the active graph.
  const TTransformation& LightTransform(TAbstractPunctualLightNode* light);
  TLightView View(TAbstractPunctualLightNode* light);
  // Distances of `box` from the light along its projection: along the direction for a
  // directional light, from its position for the others.
  void BoxDistances(TAbstractPunctualLightNode* light, const TBox3D& box, float& minDistance, float& maxDistance);

  std::unordered_map<const TX3DNode*, TTransformation> FTransforms;
  bool FTransformsFound = false;
  TTransformation FIdentity;
  std::unordered_set<std::string> FGivenNames;
  uint32_t FNameSeed = 0x2545f491u;
};

std::string TLightList::UniqueLightName(TAbstractPunctualLightNode* light) {
  if (!light->Name().empty()) return light->Name();
  for (;;) {
    FNameSeed = FNameSeed * 1664525u + 1013904223u;
    std::string name = "Light" + std::to_string((FNameSeed >> 8) % 1000000u);
    if (FGivenNames.count(name)) continue;
    if (FModel->TryFindNodeByName(TX3DNode::StaticClass(), name, false)) continue;
    FGivenNames.insert(name);
    return name;
  }
}

const TTransformation& TLightList::LightTransform(TAbstractPunctualLightNode* light) {
  if (!FTransformsFound) {
    FTransformsFound = true;
    FIdentity.Init();
    FModel->Traverse(TAbstractPunctualLightNode::StaticClass(),
                     TTraversingFunc::Make([this](TX3DNode* node, TX3DGraphTraverseStateStack* stateStack,
                                                  const TTraversingInfo*, bool&) -> void* {
                       FTransforms.try_emplace(node, stateStack->Top()->ModelTransform);
                       return nullptr;
                     }));
  }
  const auto found = FTransforms.find(light);
  return found != FTransforms.end() ? found->second : FIdentity;
}

TLightView TLightList::View(TAbstractPunctualLightNode* light) {
  const TTransformation& transform = LightTransform(light);
  TLightView view;
  TVector3 localDirection(0, 0, -1);
  if (auto* directional = dynamic_cast<TAbstractDirectionalLightNode*>(light)) {
    localDirection = directional->FdDirection->Value();
    view.Position = transform.Transform.MultPoint(directional->FdProjectionLocation->Value());
  } else if (auto* positional = dynamic_cast<TAbstractPositionalLightNode*>(light)) {
    view.Position = transform.Transform.MultPoint(positional->FdLocation->Value());
    if (auto* spot = dynamic_cast<TSpotLightNode*>(light)) localDirection = spot->FdDirection->Value();
  }
  view.Direction = transform.Transform.MultDirection(localDirection).Normalize();
  if (view.Direction.IsZero()) view.Direction = TVector3(0, 0, -1);
  view.Up = transform.Transform.MultDirection(light->FdUp->Value());
  if (view.Up.IsZero()) view.Up = SomeOrthogonalVector(view.Direction);
  MakeVectorOrthogonalInPlane(view.Up, view.Direction);
  view.Up.NormalizeMe();
  view.Side = TVector3::CrossProduct(view.Direction, view.Up);
  return view;
}

void TLightList::BoxDistances(TAbstractPunctualLightNode* light, const TBox3D& box, float& minDistance,
                              float& maxDistance) {
  const TLightView view = View(light);
  if (dynamic_cast<TAbstractDirectionalLightNode*>(light)) {
    box.DistancesAlongDirection(view.Position, view.Direction, minDistance, maxDistance);
  } else {
    minDistance = box.PointDistance(view.Position);
    maxDistance = box.PointMaxDistance(view.Position, 0);
  }
}

TLight& TLightList::FindOrAdd(TAbstractPunctualLightNode* light) {
  for (const auto& item : Items)
    if (item->Light == light) return *item;
  auto entry = std::make_unique<TLight>();
  entry->Light = light;
  const std::string uniqueName = UniqueLightName(light);

  TX3DNode* defaultShadowMap = light->FdDefaultShadowMap->Value();
  if (auto* existing = dynamic_cast<TGeneratedShadowMapNode*>(defaultShadowMap)) {
    entry->ShadowMap.reset(existing);
  } else {
    entry->ShadowMap = TX3DNode::Create<TGeneratedShadowMapNode>({}, light->BaseUrl());
    entry->ShadowMap->FdUpdate->SetValue(UpdateAlways);
    entry->ShadowMap->FdSize->SetValue(static_cast<int32_t>(std::min<uint32_t>(DefaultShadowMapSize, INT32_MAX)));
    light->FdDefaultShadowMap->SetValue(entry->ShadowMap.get());
  }
  entry->ShadowMap->FdLight->SetValue(light);
  entry->ShadowMap->SetName(GeneratedName(uniqueName, "_ShadowMap"));

  entry->TexGen = TX3DNode::Create<TProjectedTextureCoordinateNode>(GeneratedName(uniqueName, "_TexGen"),
                                                                    light->BaseUrl());
  entry->TexGen->FdProjector->SetValue(light);

  Items.push_back(std::move(entry));
  return *Items.back();
}

void TLightList::AutomaticProjection(TLight& entry) {
  TAbstractPunctualLightNode* light = entry.Light;

  if (auto* directional = dynamic_cast<TAbstractDirectionalLightNode*>(light)) {
    const TVector4 rectangle = directional->FdProjectionRectangle->Value();
    const bool rectangleUnset = rectangle.Data[0] == 0 && rectangle.Data[1] == 0 && rectangle.Data[2] == 0 &&
                                rectangle.Data[3] == 0;
    if (rectangleUnset && !ShadowCastersBox.IsEmpty()) {
      const TLightView view = View(light);
      const TVector3 minCorner = ShadowCastersBox.MinimumCorner(view.Direction);
      const TVector3 maxCorner = ShadowCastersBox.MaximumCorner(view.Direction);
      const TVector3 location = minCorner * 2.0f - maxCorner;
      const TMatrix4 lightView = MakeLookDirMatrix(location, view.Direction, view.Up);
      TVector2 low, high;
      bool first = true;
      for (const TVector3& corner : ShadowCastersBox.Corners()) {
        const TVector3 p = lightView.MultPoint(corner);
        if (first) {
          low = high = TVector2(p.Data[0], p.Data[1]);
          first = false;
        } else {
          low = TVector2(std::min(low.Data[0], p.Data[0]), std::min(low.Data[1], p.Data[1]));
          high = TVector2(std::max(high.Data[0], p.Data[0]), std::max(high.Data[1], p.Data[1]));
        }
      }
      const TVector4 newRectangle(low.Data[0], low.Data[1], high.Data[0], high.Data[1]);
      const TVector3 localLocation = LightTransform(light).InverseTransform.MultPoint(location);
      bool finite = true;
      for (float f : newRectangle.Data) finite = finite && std::isfinite(f);
      for (float f : localLocation.Data) finite = finite && std::isfinite(f);
      // A box of bad coordinates leaves the light as the file gives it.
      if (finite) {
        directional->FdProjectionRectangle->SetValue(newRectangle);
        directional->FdProjectionLocation->SetValue(localLocation);
        LogLine("Shadow Maps", Format("Auto-calculated directional light source \"%s\" projectionLocation as %s, "
                                      "projectionRectangle as %s",
                                      light->NiceName(), localLocation.ToString(), newRectangle.ToString()));
      }
    }
  }
  AutomaticNearFar(entry);
}

void TLightList::AutomaticNearFar(TLight& entry) {
  TAbstractPunctualLightNode* light = entry.Light;
  float projectionNear, projectionFar;
  if (ShadowCastersBox.IsEmpty()) {
    projectionNear = 0.1f;
    projectionFar = 1;
  } else {
    BoxDistances(light, ShadowCastersBox, projectionNear, projectionFar);
    projectionNear = std::max(projectionNear, 0.0f);
    // Nothing beyond the farthest receiver needs the depth range; without receivers the
    // casters alone bound it.
    if (!entry.ShadowReceiversBox.IsEmpty()) {
      float minReceiver, maxReceiver;
      BoxDistances(light, entry.ShadowReceiversBox, minReceiver, maxReceiver);
      projectionFar = std::min(projectionFar, maxReceiver);
    }
    // A box of NaN or infinite extent (bad coordinates) gives the fallback range too.
    if (!(projectionNear <= projectionFar) || !std::isfinite(projectionFar)) {
      projectionNear = 0.1f;
      projectionFar = 1;
    } else {
      if (projectionFar <= 0) projectionFar = 1;
      projectionFar *= 2;
      projectionNear /= 2;
      projectionNear = std::max(projectionNear, projectionFar * 0.001f);
    }
  }
  if (light->FdProjectionNear->Value() == 0) light->FdProjectionNear->SetValue(projectionNear);
  if (light->FdProjectionFar->Value() == 0) light->FdProjectionFar->SetValue(projectionFar);
  LogLine("Shadow Maps", Format("Auto-calculated light source \"%s\" projectionNear is %f, projectionFar is %f",
                                light->NiceName(), projectionNear, projectionFar));
}

// The texture that the shadow map joins: taken out of the material when the material has
// its own main texture (kept alive by `keep` meanwhile), else the appearance's texture.
TX3DNode* TakeMainTexture(TAppearanceNode* appearance, TAbstractGeometryNode* geometry,
                          std::unique_ptr<KeepExisting>& keep) {
  TX3DNode* material = appearance->FdMaterial->Value();
  TSFNode* textureField = nullptr;
  TSFString* mappingField = nullptr;
  if (auto* phong = dynamic_cast<TMaterialNode*>(material)) {
    textureField = phong->FdDiffuseTexture;
    mappingField = phong->FdDiffuseTextureMapping;
  } else if (auto* physical = dynamic_cast<TPhysicalMaterialNode*>(material)) {
    textureField = physical->FdBaseTexture;
    mappingField = physical->FdBaseTextureMapping;
  } else if (auto* unlit = dynamic_cast<TUnlitMaterialNode*>(material)) {
    textureField = unlit->FdEmissiveTexture;
    mappingField = unlit->FdEmissiveTextureMapping;
  }
  if (!textureField || !textureField->Value()) return appearance->FdTexture->Value();

  TX3DNode* texture = textureField->Value();
  keep = std::make_unique<KeepExisting>(texture);
  textureField->SetValue(nullptr);
  const std::string& mapping = mappingField->Value();
  int32_t texCoordIndex = -1;
  geometry->FindTexCoordForMapping(mapping, texCoordIndex, false);
  if (texCoordIndex > 0)
    LogWarning(Format("Mapping for the main texture \"%s\" must correspond to the first texCoord item, in order "
                      "for shadow maps to work",
                      mapping));
  return texture;
}

void HandleLightOnShape(TLightList& lights, TAbstractPunctualLightNode* light, TShadowMapsShape& shape,
                        TAppearanceNode* appearance, TAbstractGeometryNode* geometry, TSFNode* texCoordField) {
  TLight& entry = lights.FindOrAdd(light);

  // Textures.
  std::unique_ptr<KeepExisting> keep;
  TX3DNode* mainTexture = TakeMainTexture(appearance, geometry, keep);
  auto* multiTexture = dynamic_cast<TMultiTextureNode*>(mainTexture);
  NodeOwner<TMultiTextureNode> newMultiTexture;
  if (!multiTexture) {
    newMultiTexture = TX3DNode::Create<TMultiTextureNode>(
        {}, mainTexture ? mainTexture->BaseUrl() : appearance->BaseUrl());
    if (mainTexture) newMultiTexture->FdTexture->Add(mainTexture);
    multiTexture = newMultiTexture.get();
  }
  TAbstractGeometryNode* ownGeometry = shape.OriginalGeometry();
  int64_t unit = multiTexture->FdTexture->Count();
  if (ownGeometry && ownGeometry->FontTexture()) ++unit;
  if (multiTexture->FdTexture->IndexOf(entry.ShadowMap.get()) >= 0)
    --unit;
  else
    multiTexture->FdTexture->Add(entry.ShadowMap.get());
  appearance->FdTexture->SetValue(multiTexture);

  // Texture coordinates.
  TX3DNode* oldCoord = texCoordField->Value();
  auto* multiCoord = dynamic_cast<TMultiTextureCoordinateNode*>(oldCoord);
  NodeOwner<TMultiTextureCoordinateNode> newMultiCoord;
  if (!multiCoord) {
    newMultiCoord = TX3DNode::Create<TMultiTextureCoordinateNode>({}, oldCoord ? oldCoord->BaseUrl() : geometry->BaseUrl());
    if (oldCoord) newMultiCoord->FdTexCoord->Add(oldCoord);
    multiCoord = newMultiCoord.get();
  }
  if (multiCoord->FdTexCoord->IndexOf(entry.TexGen.get()) < 0) {
    while (multiCoord->FdTexCoord->Count() < unit) {
      NodeOwner<TTextureCoordinateGeneratorNode> bounds =
          TX3DNode::Create<TTextureCoordinateGeneratorNode>({}, geometry->BaseUrl());
      bounds->FdMode->SetValue("BOUNDS");
      multiCoord->FdTexCoord->Add(bounds.get());
    }
    multiCoord->FdTexCoord->Add(entry.TexGen.get());
  }
  texCoordField->SetValue(multiCoord);
  if (ownGeometry && ownGeometry != geometry && !dynamic_cast<TTextNode*>(ownGeometry) &&
      !dynamic_cast<TAsciiTextNode_1*>(ownGeometry)) {
    if (TSFNode* ownTexCoord = TexCoordField(ownGeometry)) ownTexCoord->SetValue(multiCoord);
  }

  // Texture transformations.
  TX3DNode* textureTransform = appearance->FdTextureTransform->Value();
  if (textureTransform && !dynamic_cast<TMultiTextureTransformNode*>(textureTransform)) {
    NodeOwner<TMultiTextureTransformNode> multiTransform =
        TX3DNode::Create<TMultiTextureTransformNode>({}, appearance->BaseUrl());
    multiTransform->FdTextureTransform->Add(textureTransform);
    appearance->FdTextureTransform->SetValue(multiTransform.get());
  }

  entry.ShadowReceiversBox.Include(shape.BoundingBox());
}

void HandleShadowReceiver(TLightList& lights, TShadowMapsShape& shape) {
  TAbstractShapeNode* node = shape.Node();
  const TBox3D box = shape.BoundingBox();
  if (!node) {
    lights.ShadowCastersBox.Include(box);
    return;
  }
  TAppearanceNode* appearance = node->GetAppearance();
  if (!appearance && lights.LightsCastingOnEverything.Count() > 0) {
    NodeOwner<TAppearanceNode> created = TX3DNode::Create<TAppearanceNode>({}, node->BaseUrl());
    node->FdAppearance->SetValue(created.get());
    appearance = node->GetAppearance();
  }
  if (!appearance) {
    lights.ShadowCastersBox.Include(box);
    return;
  }
  if (appearance->FdShadowCaster->Value()) lights.ShadowCastersBox.Include(box);
  if (appearance->FdReceiveShadows->Count() == 0 && lights.LightsCastingOnEverything.Count() == 0) return;

  TAbstractGeometryNode* geometry = shape.Geometry(false);
  if (!geometry) return;
  TSFNode* texCoordField = TexCoordField(geometry);
  if (!texCoordField) {
    LogWarning("X3D", "Geometry node " + geometry->X3DType() +
                          " does not have a texCoord, cannot be shadow maps receiver.");
    return;
  }
  // Walked over a copy: handling a light moves nodes between fields of the appearance.
  std::vector<TX3DNode*> receiving(appearance->FdReceiveShadows->ItemsList().begin(),
                                   appearance->FdReceiveShadows->ItemsList().end());
  for (TX3DNode* item : receiving)
    if (auto* light = dynamic_cast<TAbstractPunctualLightNode*>(item))
      HandleLightOnShape(lights, light, shape, appearance, geometry, texCoordField);
  for (int64_t i = 0; i < lights.LightsCastingOnEverything.Count(); ++i)
    HandleLightOnShape(lights, static_cast<TAbstractPunctualLightNode*>(lights.LightsCastingOnEverything[i]), shape,
                       appearance, geometry, texCoordField);
}

}  // namespace

void ProcessShadowMapsReceivers(TX3DNode* model, std::span<TShadowMapsShape* const> shapes, bool enable,
                                uint32_t defaultShadowMapSize) {
  ProcessShadowMapsReceivers(model, TShadowMapsShapesFunc::Make([shapes] { return shapes; }), enable,
                             defaultShadowMapSize);
}

void ProcessShadowMapsReceivers(TX3DNode* model, const TShadowMapsShapesFunc& shapesFunc, bool enable,
                                uint32_t defaultShadowMapSize) {
  if (!model) return;
  TLightList lights(model, defaultShadowMapSize);

  // One look over the graph first (the removal changes no light and no receiveShadows):
  // without lights casting shadows and without receivers nothing is added, and only shapes
  // that hold generated nodes need the removal; a graph without generated nodes needs none
  // (no shape is detached, and no proxy made, for nothing).
  TGraphSurvey survey = SurveyGraph(model);
  const bool adding = enable && (survey.CastingLights.Count() > 0 || survey.Receivers);
  if (!adding && !survey.Generated) return;
  const std::span<TShadowMapsShape* const> shapes = shapesFunc();

  for (TShadowMapsShape* shape : shapes)
    if (shape && shape->Node() && (adding || ShapeHoldsGenerated(*shape))) RemoveFromShape(*shape);

  if (!adding) return;
  lights.LightsCastingOnEverything.Assign(survey.CastingLights);
  for (TShadowMapsShape* shape : shapes)
    if (shape) HandleShadowReceiver(lights, *shape);
  for (const auto& entry : lights.Items) {
    try {
      lights.AutomaticProjection(*entry);
    } catch (const ETransformedResultInvalid& e) {
      // A light under a projective transformation has no such projection: it keeps its own.
      LogWarning("Shadow Maps", Format("Cannot calculate the projection of light source \"%s\": %s",
                                       entry->Light->NiceName(), e.what()));
    }
    entry->ShadowMap = nullptr;
    entry->TexGen = nullptr;
  }
}

}  // namespace ostrel

// The Shape component's behaviour: the shape node, Appearance, LineProperties, the four
// material nodes and the VRML 1.0 Material with their material information, and the alpha
// channels of textures and shapes.
#include "x3d/nodes/X3DNodesShape.h"

#include <algorithm>

#include "base/OstrelLog.h"
#include "base/OstrelTriangles.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

// May be left empty: MaterialProperty tests it before the call and then answers null.
TMaterialPropertyLookup MaterialPropertyLookupHook;

namespace {

// The transparency above which a material counts as transparent.
constexpr float TransparentThreshold = 0.0001f;

// The first colour of `list`, or `fallback` when it is empty.
TVector3 FirstOr(const TMFColor* list, const TVector3& fallback) {
  return list->Items().Count() > 0 ? list->Items()[0] : fallback;
}

// The item `index` of `list`, its last item beyond the end, `fallback` for an empty list.
template <class TList, class TValue>
TValue ItemOrLast(const TList& list, int32_t index, const TValue& fallback) {
  // Precondition: `index` is not negative, which GetMaterialInfo ensures by raising it to 0. With
  // 3 items, index 1 gives item 1 and index 5 gives item 2, so a single value serves every index.
  const int64_t count = list.Count();
  if (count == 0) return fallback;
  return list[std::min<int64_t>(index, count - 1)];
}

// The material of `material` when its class is M (given explicitly: a field inherited from a
// base class would make the base M), with its texture and mapping fields.
template <class M>
bool MaterialTexture(TAbstractMaterialNode* material, TSFNode* M::* textureField, TSFString* M::* mappingField,
                     TAbstractTextureNode*& texture, const TSFString*& mapping) {
  // On false the outputs are left untouched, both for another material class and for an empty
  // texture field, so the caller can try the next class in an || chain.
  auto* m = dynamic_cast<M*>(material);
  if (!m) return false;
  auto* t = dynamic_cast<TAbstractTextureNode*>((m->*textureField)->Value());
  if (!t) return false;
  texture = t;
  mapping = m->*mappingField;
  return true;
}

// The value of an enumerated field whose names are an automatic choice, then none, test and
// blending (alphaChannel "AUTO" "NONE" "TEST" "BLENDING", alphaMode "AUTO" "OPAQUE" "MASK"
// "BLEND"); acAuto for the automatic choice.
TAutoAlphaChannel AlphaOfField(const TSFStringEnum* field) {
  const int32_t index = field->EnumValue();
  // The cast relies on the enumerators for none, test and blending having the values 1 to 3 in
  // that order. "MASK" has index 2 and becomes test; 0 and an unknown name outside the range
  // become automatic.
  return index >= 1 && index <= 3 ? static_cast<TAutoAlphaChannel>(index) : TAutoAlphaChannel::acAuto;
}

// A null node is accepted and counts as having no alpha, so callers need not check whether there
// is a texture.
TAlphaChannel TextureAlpha(const TX3DNode* texture) {
  const auto* t = dynamic_cast<const TAbstractTextureNode*>(texture);
  return t ? t->AlphaChannelFinal() : TAlphaChannel::acNone;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shape

void TAbstractShapeNode::AfterCreate() {
  TInherited::AfterCreate();
  // Replacing the appearance, the geometry or the octree triangles is announced as a change of
  // everything, while the two bounding box fields ask only for the narrower box update.
  FdAppearance->SetChangeKind(TX3DChangeKind::chEverything);
  FdGeometry->SetChangeKind(TX3DChangeKind::chEverything);
  FdOctreeTriangles->SetChangeKind(TX3DChangeKind::chEverything);
  FdBboxCenter->SetChangeKind(TX3DChangeKind::chBBox);
  FdBboxSize->SetChangeKind(TX3DChangeKind::chBBox);
}

namespace {
// What `get` answers for the shape's appearance; null without one.
template <class R>
R* FromAppearance(const TAbstractShapeNode& shape, R* (TAppearanceNode::*get)() const) {
  TAppearanceNode* appearance = shape.GetAppearance();
  return appearance ? (appearance->*get)() : nullptr;
}
}  // namespace

TAbstractMaterialNode* TAbstractShapeNode::GetAppearanceMaterial() const {
  return FromAppearance(*this, &TAppearanceNode::GetMaterial);
}
TAbstractTextureNode* TAbstractShapeNode::GetAppearanceTexture() const {
  return FromAppearance(*this, &TAppearanceNode::GetTexture);
}
TAbstractTextureTransformNode* TAbstractShapeNode::TextureTransform() const {
  return FromAppearance(*this, &TAppearanceNode::GetTextureTransform);
}
TLinePropertiesNode* TAbstractShapeNode::LineProperties() const {
  return FromAppearance(*this, &TAppearanceNode::GetLineProperties);
}
TCommonSurfaceShaderNode* TAbstractShapeNode::GetCommonSurfaceShader() const {
  // Unlike the answers above, this one is not a field of its own: it is searched for among the
  // appearance's shaders on each call.
  return FromAppearance(*this, &TAppearanceNode::FindCommonSurfaceShader);
}

// Fills in the tangents that a normal map needs, for an indexed triangle set that has none. Each
// triangle's tangent is computed from its positions and texture coordinates, then adjusted to the
// normal at each corner. The shape is left unchanged unless all inputs are present, and tangents
// already given are kept.
void TAbstractShapeNode::GenerateTangents() {
  auto* geometry = dynamic_cast<TIndexedTriangleSetNode*>(FdGeometry->Value());
  if (!geometry || !geometry->FdNormalPerVertex->Value() || geometry->FdTangent->Value()) return;
  auto* normal = dynamic_cast<TNormalNode*>(geometry->FdNormal->Value());
  auto* material = dynamic_cast<TAbstractOneSidedMaterialNode*>(GetAppearanceMaterial());
  auto* coordinate = dynamic_cast<TCoordinateNode*>(geometry->FdCoord->Value());
  if (!normal || !material || !material->FdNormalTexture->Value() || !coordinate) return;
  // The texture coordinates must be those the normal texture's mapping selects, because tangents
  // follow the directions in which that texture is laid over the surface.
  auto* texCoord =
      dynamic_cast<TTextureCoordinateNode*>(geometry->FindTexCoordForMapping(material->FdNormalTextureMapping->Value(), false));
  if (!texCoord) return;
  const TVector3List& points = coordinate->FdPoint->Items();
  const TVector3List& normals = normal->FdVector->Items();
  const TVector2List& texCoords = texCoord->FdPoint->Items();
  const int64_t count = points.Count();
  // The one index addresses points, normals and texture coordinates alike, so the three lists must
  // have the same length for the range check below to cover them all.
  if (normals.Count() != count || texCoords.Count() != count) return;

  NodeOwner<TTangentNode> tangent = TX3DNode::Create<TTangentNode>();
  TVector3List& tangents = tangent->FdVector->Items();
  tangents.SetCount(count);
  // A vertex that no valid triangle uses keeps this unit vector, so no tangent is left unset.
  for (int64_t i = 0; i < count; ++i) tangents[i] = TVector3(1, 0, 0);
  const TLongIntList& index = geometry->FdIndex->Items();
  // The bound i + 2 stops before an incomplete last group: with 8 indexes the loop handles 0 to 2
  // and 3 to 5.
  for (int64_t i = 0; i + 2 < index.Count(); i += 3) {
    int64_t vertex[3];
    bool valid = true;
    for (int k = 0; k < 3; ++k) {
      vertex[k] = index[i + k];
      // One index below zero or past the lists rejects the whole triangle, before anything is read
      // through it.
      valid = valid && vertex[k] >= 0 && vertex[k] < count;
    }
    if (!valid) continue;
    const TVector3 positions[3] = {points[vertex[0]], points[vertex[1]], points[vertex[2]]};
    const TVector2 uvs[3] = {texCoords[vertex[0]], texCoords[vertex[1]], texCoords[vertex[2]]};
    TVector3 triangleTangent;
    // A triangle can fail to define a direction, for which the default vector stands in.
    if (!TriangleTangent(true, triangleTangent, positions, uvs)) triangleTangent = TVector3(1, 0, 0);
    for (int k = 0; k < 3; ++k) {
      TVector3 t = triangleTangent;
      // Each corner gets its own copy, since the normals of the three corners may differ. A vertex
      // shared by several triangles ends up with the tangent of the last of them.
      MakeVectorOrthogonalInPlane(t, normals[vertex[k]]);
      tangents[vertex[k]] = t;
    }
  }
  // The filled node is sent only at the end, so the geometry never holds a partly computed list.
  geometry->FdTangent->Send(tangent.get());
}

namespace {
// `value` sent through the setter `set` of the shape's appearance. Without an appearance and
// for a non-null value: a new unnamed appearance with the shape's base URL and scene receives
// the value, then becomes the shape's appearance (sent).
template <class V>
void SetInAppearance(TAbstractShapeNode& shape, void (TAppearanceNode::*set)(V*), V* value) {
  if (TAppearanceNode* appearance = shape.GetAppearance()) {
    (appearance->*set)(value);
    return;
  }
  // Clearing a value that is not there must not create an empty appearance.
  if (!value) return;
  // The base URL is carried over so that relative urls resolve as they do for the shape.
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>(std::string(), shape.BaseUrl());
  appearance->SetScene(shape.Scene());
  (appearance.get()->*set)(value);
  // Attached last, so those who learn of the new appearance find the value already in it.
  shape.SetAppearance(appearance.get());
}
}  // namespace

void TAbstractShapeNode::SetAppearanceMaterial(TAbstractMaterialNode* value) {
  SetInAppearance(*this, &TAppearanceNode::SetMaterial, value);
}

void TAbstractShapeNode::SetAppearanceTexture(TAbstractTextureNode* value) {
  SetInAppearance(*this, &TAppearanceNode::SetTexture, value);
}

void* TAbstractShapeNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  // A shape without geometry has nothing to show, so its appearance is not active either. With
  // geometry, the appearance is visited first.
  if (!FdGeometry->Value()) return nullptr;
  if (void* result = FdAppearance->Enumerate(func)) return result;
  return FdGeometry->Enumerate(func);
}

void TAbstractShapeNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  // ShapeAlphaChannel reads this pointer: a set one selects the shape's appearance and material, a
  // null one the VRML 1.0 state. It is therefore valid only between this call and AfterTraverse.
  stateStack->Top()->CurrentShape = this;
}

void TAbstractShapeNode::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  // Undone in the reverse order of BeforeTraverse: the pointer is cleared while the same state is
  // still on top, before the inherited part runs.
  stateStack->Top()->CurrentShape = nullptr;
  TInherited::AfterTraverse(stateStack);
}

// ---------------------------------------------------------------------------------------------
// Appearance

TCommonSurfaceShaderNode* TAppearanceNode::FindCommonSurfaceShader() const {
  // The first match in the list wins; further shaders of this class have no influence on the
  // answer.
  for (TX3DNode* shader : FdShaders->ItemsList())
    if (auto* css = dynamic_cast<TCommonSurfaceShaderNode*>(shader)) return css;
  return nullptr;
}

TAbstractTextureNode* TAppearanceNode::MainTexture() const {
  int32_t texCoordIndex;
  // The index may stay uninitialised here, as the other overload sets it to -1 before anything
  // else. The null geometry means that no texture coordinates are looked up.
  return MainTexture(nullptr, texCoordIndex);
}

// Chooses the texture that stands for the whole appearance, in the order surface shader, material,
// then the texture field. `texCoordIndex` is -1 whenever no particular set of texture coordinates
// is known, including for the plain texture field.
TAbstractTextureNode* TAppearanceNode::MainTexture(TAbstractGeometryNode* geometry, int32_t& texCoordIndex) const {
  texCoordIndex = -1;
  // A surface shader settles the question even when it has no texture: null is returned then,
  // without a look at the material or the texture field.
  if (TCommonSurfaceShaderNode* css = FindCommonSurfaceShader()) {
    TAbstractTextureNode* texture = css->GetMultiDiffuseAlphaTexture();
    if (!texture) texture = css->GetDiffuseTexture();
    // The coordinate id is that of the diffuse texture in both cases, also when the multi-purpose
    // texture was chosen.
    if (texture) texCoordIndex = css->GetDiffuseTextureCoordinatesId();
    return texture;
  }
  TAbstractMaterialNode* material = GetMaterial();
  TAbstractTextureNode* texture = nullptr;
  const TSFString* mapping = nullptr;
  // A material has one of these classes at most, so at most one call succeeds. If its texture
  // field is empty, all three fail and the appearance's own texture is used below.
  if (MaterialTexture<TMaterialNode>(material, &TMaterialNode::FdDiffuseTexture,
                                     &TMaterialNode::FdDiffuseTextureMapping, texture, mapping) ||
      MaterialTexture<TPhysicalMaterialNode>(material, &TPhysicalMaterialNode::FdBaseTexture,
                                             &TPhysicalMaterialNode::FdBaseTextureMapping, texture, mapping) ||
      MaterialTexture<TUnlitMaterialNode>(material, &TUnlitMaterialNode::FdEmissiveTexture,
                                          &TUnlitMaterialNode::FdEmissiveTextureMapping, texture, mapping)) {
    // A failed search may have written to the index, so it is set back to -1.
    if (geometry && !geometry->FindTexCoordForMapping(mapping->Value(), texCoordIndex, false)) texCoordIndex = -1;
    return texture;
  }
  return GetTexture();
}

// Looks up the property by the name of the main texture's file. Only the first url item counts,
// and only image and movie textures have one here; any other texture, an empty url or an unset
// hook gives null.
TMaterialProperty* TAppearanceNode::MaterialProperty() const {
  const TMFString* url = nullptr;
  TAbstractTextureNode* texture = MainTexture();
  if (auto* image = dynamic_cast<TImageTextureNode*>(texture))
    url = image->FdUrl;
  else if (auto* movie = dynamic_cast<TMovieTextureNode*>(texture))
    url = movie->FdUrl;
  if (!url || url->Count() == 0 || url->Items()[0].empty() || !MaterialPropertyLookupHook) return nullptr;
  return MaterialPropertyLookupHook(DeleteUrlExtension(ExtractUrlName(url->Items()[0])));
}

void TAppearanceNode::ParseAfter(TX3DReaderNames& reader) {
  TInherited::ParseAfter(reader);
  const TMaterialProperty* property = MaterialProperty();
  if (!property) return;
  // A normal map given in the model has precedence; the property only fills an empty field. The
  // new node takes this node's base URL, against which its url resolves.
  if (!property->NormalMap.empty() && !FdNormalMap->Value()) {
    NodeOwner<TImageTextureNode> normalMap = TX3DNode::Create<TImageTextureNode>({}, BaseUrl());
    normalMap->FdUrl->Items().Add(property->NormalMap);
    FdNormalMap->SetValue(normalMap.get());
  }
  if (!property->AlphaChannel.empty())
    if (auto* texture = dynamic_cast<TAbstractSingleTextureNode*>(FdTexture->Value()))
      texture->FdAlphaChannel->SetValue(property->AlphaChannel);
}

void* TAppearanceNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  // The single fields are split into two loops because the shaders, a list of nodes, come between
  // them in the visiting order.
  for (const TSFNode* field : {FdFillProperties, FdLineProperties, FdMaterial})
    if (void* result = field->Enumerate(func)) return result;
  if (void* result = FdShaders->Enumerate(func)) return result;
  for (const TSFNode* field : {FdTexture, FdTextureTransform})
    if (void* result = field->Enumerate(func)) return result;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// LineProperties

int32_t TLinePropertiesNode::LineType() const {
  const int32_t type = FdLinetype->Value();
  // Types 2 to 5 become 1 to 4, and everything else, 1 included, becomes 0. So 2 gives 1, 5 gives
  // 4 and 6 gives 0.
  return type >= 2 && type <= 5 ? type - 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Material

void TMaterialNode::AfterCreate() {
  TInherited::AfterCreate();
  // Transparency gets its own change kind because ShapeAlphaChannel derives the need for blending
  // from it, so a new value can do more than alter a colour.
  FdTransparency->SetChangeKind(TX3DChangeKind::chBlending);
}

TMaterialInfo* TMaterialNode::MaterialInfo() {
  // Created on first use and then kept, so repeated calls return the same pointer. The node owns
  // the object; callers must not delete it or keep it beyond the node's life. The other material
  // nodes follow the same pattern.
  if (!FMaterialInfo) FMaterialInfo = std::make_unique<TMyMaterialInfo>(this);
  return FMaterialInfo.get();
}

// The information object stores no values of its own: each getter reads the field at the time of
// the call, so it needs no refresh after a change.
TVector3 TMaterialNode::TMyMaterialInfo::EmissiveColor() const { return FMaterial->FdEmissiveColor->Value(); }
float TMaterialNode::TMyMaterialInfo::Transparency() const { return FMaterial->FdTransparency->Value(); }
TVector3 TMaterialNode::TMyMaterialInfo::DiffuseColor() const { return FMaterial->FdDiffuseColor->Value(); }
// Goes through the node's own setter, so the change is made on the node and the next DiffuseColor
// reads it back.
void TMaterialNode::TMyMaterialInfo::SetDiffuseColor(const TVector3& value) { FMaterial->SetDiffuseColor(value); }
TVector3 TMaterialNode::TMyMaterialInfo::SpecularColor() const { return FMaterial->FdSpecularColor->Value(); }
void TMaterialNode::TMyMaterialInfo::SetSpecularColor(const TVector3& value) { FMaterial->SetSpecularColor(value); }
TVector3 TMaterialNode::TMyMaterialInfo::AmbientColor() const {
  // The ambient colour is the diffuse one scaled: a diffuse (0.8, 0.8, 0.8) with intensity 0.2
  // gives (0.16, 0.16, 0.16).
  return FMaterial->FdDiffuseColor->Value() * FMaterial->FdAmbientIntensity->Value();
}
float TMaterialNode::TMyMaterialInfo::Shininess() const { return FMaterial->FdShininess->Value(); }
TVector3 TMaterialNode::TMyMaterialInfo::MirrorColor() const {
  const float m = FMaterial->FdMirror->Value();
  // The single mirror factor applies to all three channels: 0.5 becomes the grey (0.5, 0.5, 0.5).
  return TVector3(m, m, m);
}
TVector3 TMaterialNode::TMyMaterialInfo::ReflSpecular() const {
  // An empty list means that the model gives no value, and the inherited Phong calculation answers
  // instead. Of a longer list only the first colour is used. The next three getters work alike.
  return FirstOr(FMaterial->FdReflSpecular, TPhongMaterialInfo::ReflSpecular());
}
TVector3 TMaterialNode::TMyMaterialInfo::ReflDiffuse() const {
  return FirstOr(FMaterial->FdReflDiffuse, TPhongMaterialInfo::ReflDiffuse());
}
TVector3 TMaterialNode::TMyMaterialInfo::TransSpecular() const {
  return FirstOr(FMaterial->FdTransSpecular, TPhongMaterialInfo::TransSpecular());
}
TVector3 TMaterialNode::TMyMaterialInfo::TransDiffuse() const {
  return FirstOr(FMaterial->FdTransDiffuse, TPhongMaterialInfo::TransDiffuse());
}
// The two exponents are single values rather than lists, so they always come from the field and
// have no inherited fallback.
float TMaterialNode::TMyMaterialInfo::ReflSpecularExp() const { return FMaterial->FdReflSpecularExp->Value(); }
float TMaterialNode::TMyMaterialInfo::TransSpecularExp() const { return FMaterial->FdTransSpecularExp->Value(); }

// ---------------------------------------------------------------------------------------------
// PhysicalMaterial

void TPhysicalMaterialNode::AfterCreate() {
  TInherited::AfterCreate();
  // As for the Phong material, transparency decides between opaque and blended drawing.
  FdTransparency->SetChangeKind(TX3DChangeKind::chBlending);
}

TMaterialInfo* TPhysicalMaterialNode::MaterialInfo() {
  if (!FMaterialInfo) FMaterialInfo = std::make_unique<TMyPhysicalMaterialInfo>(this);
  return FMaterialInfo.get();
}

TVector3 TPhysicalMaterialNode::TMyPhysicalMaterialInfo::EmissiveColor() const {
  return FMaterial->FdEmissiveColor->Value();
}
float TPhysicalMaterialNode::TMyPhysicalMaterialInfo::Transparency() const { return FMaterial->FdTransparency->Value(); }
TVector3 TPhysicalMaterialNode::TMyPhysicalMaterialInfo::BaseColor() const { return FMaterial->FdBaseColor->Value(); }
float TPhysicalMaterialNode::TMyPhysicalMaterialInfo::Metallic() const { return FMaterial->FdMetallic->Value(); }
float TPhysicalMaterialNode::TMyPhysicalMaterialInfo::Roughness() const { return FMaterial->FdRoughness->Value(); }

// ---------------------------------------------------------------------------------------------
// UnlitMaterial

void TUnlitMaterialNode::AfterCreate() {
  TInherited::AfterCreate();
  FdTransparency->SetChangeKind(TX3DChangeKind::chBlending);
  // An unlit material shows only its emissive colour, so it starts as white.
  FdEmissiveColor->SetValue(TVector3(1, 1, 1));
  // White is also recorded as the default, so that the field's value and default agree; it has to
  // follow SetValue, from which it takes the value.
  FdEmissiveColor->AssignDefaultValueFromValue();
}

TMaterialInfo* TUnlitMaterialNode::MaterialInfo() {
  if (!FMaterialInfo) FMaterialInfo = std::make_unique<TMyUnlitMaterialInfo>(this);
  return FMaterialInfo.get();
}

TVector3 TUnlitMaterialNode::TMyUnlitMaterialInfo::EmissiveColor() const { return FMaterial->FdEmissiveColor->Value(); }
float TUnlitMaterialNode::TMyUnlitMaterialInfo::Transparency() const { return FMaterial->FdTransparency->Value(); }

// ---------------------------------------------------------------------------------------------
// TwoSidedMaterial

void TTwoSidedMaterialNode::AfterCreate() {
  TInherited::AfterCreate();
  FdTransparency->SetChangeKind(TX3DChangeKind::chBlending);
  // The back side has a transparency of its own, and a change of it is treated the same way.
  FdBackTransparency->SetChangeKind(TX3DChangeKind::chBlending);
}

TMaterialInfo* TTwoSidedMaterialNode::MaterialInfo() {
  if (!FMaterialInfo) FMaterialInfo = std::make_unique<TTwoSidedMaterialInfo>(this);
  return FMaterialInfo.get();
}

TVector3 TTwoSidedMaterialNode::TTwoSidedMaterialInfo::EmissiveColor() const {
  return FMaterial->FdEmissiveColor->Value();
}
float TTwoSidedMaterialNode::TTwoSidedMaterialInfo::Transparency() const { return FMaterial->FdTransparency->Value(); }
TVector3 TTwoSidedMaterialNode::TTwoSidedMaterialInfo::DiffuseColor() const {
  // The flag limits the warning to one for each information object, although this getter may be
  // called very often. The front colour is returned in either case.
  if (FMaterial->FdSeparateBackColor->Value() && !FSeparateBackColorWarningDone) {
    FSeparateBackColorWarningDone = true;
    LogWarningFmt("TwoSidedMaterial X3D node (%s) with SeparateBackColor = true is not supported yet",
                  {FMaterial->NiceName()});
  }
  return FMaterial->FdDiffuseColor->Value();
}
void TTwoSidedMaterialNode::TTwoSidedMaterialInfo::SetDiffuseColor(const TVector3& value) {
  FMaterial->SetDiffuseColor(value);
}
TVector3 TTwoSidedMaterialNode::TTwoSidedMaterialInfo::SpecularColor() const {
  return FMaterial->FdSpecularColor->Value();
}
void TTwoSidedMaterialNode::TTwoSidedMaterialInfo::SetSpecularColor(const TVector3& value) {
  FMaterial->SetSpecularColor(value);
}
TVector3 TTwoSidedMaterialNode::TTwoSidedMaterialInfo::AmbientColor() const {
  return FMaterial->FdDiffuseColor->Value() * FMaterial->FdAmbientIntensity->Value();
}
float TTwoSidedMaterialNode::TTwoSidedMaterialInfo::Shininess() const { return FMaterial->FdShininess->Value(); }

// ---------------------------------------------------------------------------------------------
// VRML 1.0 Material

TMaterialNode_1::TMaterialInfo_1* TMaterialNode_1::GetMaterialInfo(int32_t index) {
  // Negative indexes share the information of index 0, which also keeps ItemOrLast within its
  // range.
  index = std::max(index, 0);
  std::unique_ptr<TMaterialInfo_1>& info = FMaterialInfos[index];
  // One object for each index asked for, kept by the node. An index past the end of the lists gets
  // its own object too, whose getters then read the last items.
  if (!info) info = std::make_unique<TMaterialInfo_1>(this, index);
  return info.get();
}

bool TMaterialNode_1::AllMaterialsTransparent() const {
  const TSingleList& list = FdTransparency->Items();
  // An empty list counts as opaque, in line with Transparency below, which falls back to 0.
  if (list.Count() == 0) return false;
  for (int64_t i = 0; i < list.Count(); ++i)
    if (!(list[i] > TransparentThreshold)) return false;
  return true;
}

TVector3 TMaterialNode_1::TMaterialInfo_1::EmissiveColor() const {
  // The lists are independent and may differ in length. With 4 diffuse colours and 1 emissive
  // colour, index 3 reads diffuse item 3 and emissive item 0.
  return ItemOrLast(FMaterial->FdEmissiveColor->Items(), FIndex, TVector3(0, 0, 0));
}
float TMaterialNode_1::TMaterialInfo_1::Transparency() const {
  return ItemOrLast(FMaterial->FdTransparency->Items(), FIndex, 0.0f);
}
TVector3 TMaterialNode_1::TMaterialInfo_1::DiffuseColor() const {
  return ItemOrLast(FMaterial->FdDiffuseColor->Items(), FIndex, TVector3(0.8f, 0.8f, 0.8f));
}
void TMaterialNode_1::TMaterialInfo_1::SetDiffuseColor(const TVector3& value) {
  // Sends a list with this one colour in place of the whole field. All indexes then read the new
  // colour, not just FIndex.
  FMaterial->FdDiffuseColor->Send({value});
}
TVector3 TMaterialNode_1::TMaterialInfo_1::SpecularColor() const {
  return ItemOrLast(FMaterial->FdSpecularColor->Items(), FIndex, TVector3(0, 0, 0));
}
void TMaterialNode_1::TMaterialInfo_1::SetSpecularColor(const TVector3& value) {
  FMaterial->FdSpecularColor->Send({value});
}
TVector3 TMaterialNode_1::TMaterialInfo_1::AmbientColor() const {
  // VRML 1.0 has an ambient colour list of its own, so nothing is derived from the diffuse colour
  // here, unlike in the newer material.
  return ItemOrLast(FMaterial->FdAmbientColor->Items(), FIndex, TVector3(0.2f, 0.2f, 0.2f));
}
float TMaterialNode_1::TMaterialInfo_1::Shininess() const {
  return ItemOrLast(FMaterial->FdShininess->Items(), FIndex, 0.2f);
}
TVector3 TMaterialNode_1::TMaterialInfo_1::MirrorColor() const {
  const float m = ItemOrLast(FMaterial->FdMirror->Items(), FIndex, 0.0f);
  return TVector3(m, m, m);
}
TVector3 TMaterialNode_1::TMaterialInfo_1::ReflSpecular() const {
  // The inherited value is worked out before the call and is used only for an empty list;
  // otherwise the item for FIndex, or the last one, is the answer.
  return ItemOrLast(FMaterial->FdReflSpecular->Items(), FIndex, TPhongMaterialInfo::ReflSpecular());
}
TVector3 TMaterialNode_1::TMaterialInfo_1::ReflDiffuse() const {
  return ItemOrLast(FMaterial->FdReflDiffuse->Items(), FIndex, TPhongMaterialInfo::ReflDiffuse());
}
TVector3 TMaterialNode_1::TMaterialInfo_1::TransSpecular() const {
  return ItemOrLast(FMaterial->FdTransSpecular->Items(), FIndex, TPhongMaterialInfo::TransSpecular());
}
TVector3 TMaterialNode_1::TMaterialInfo_1::TransDiffuse() const {
  return ItemOrLast(FMaterial->FdTransDiffuse->Items(), FIndex, TPhongMaterialInfo::TransDiffuse());
}
float TMaterialNode_1::TMaterialInfo_1::ReflSpecularExp() const {
  // In this node the exponents are lists as well, so they get the same fallback as the colours.
  return ItemOrLast(FMaterial->FdReflSpecularExp->Items(), FIndex, TPhongMaterialInfo::ReflSpecularExp());
}
float TMaterialNode_1::TMaterialInfo_1::TransSpecularExp() const {
  return ItemOrLast(FMaterial->FdTransSpecularExp->Items(), FIndex, TPhongMaterialInfo::TransSpecularExp());
}

// ---------------------------------------------------------------------------------------------
// Alpha channels of textures and shapes

TAlphaChannel TAbstractSingleTextureNode::AlphaChannelFinal() const {
  const TAutoAlphaChannel field = AlphaOfField(FdAlphaChannel);
  // An explicit choice in the field wins over the image; only the automatic one asks what the
  // texture's data needs.
  return field == TAutoAlphaChannel::acAuto ? AlphaChannelData() : field;
}

TAlphaChannel TMultiTextureNode::AlphaChannelData() const {
  TAlphaChannel result = TAlphaChannel::acNone;
  for (const TX3DNode* item : FdTexture->ItemsList())
    if (const auto* texture = dynamic_cast<const TAbstractSingleTextureNode*>(item))
      result = std::max(result, texture->AlphaChannelFinal());
  return result;
}

// Decides how a shape is drawn, from the most explicit source to the least: the appearance's
// alphaMode, its alphaChannel, then transparency and colours with alpha, and last the textures.
// The first that gives an answer ends the decision.
TAlphaChannel ShapeAlphaChannel(const TX3DGraphTraverseState& state, TAbstractGeometryNode* geometry) {
  if (TAppearanceNode* appearance = state.CurrentShape ? state.CurrentShape->GetAppearance() : nullptr) {
    // alphaMode is asked first, so "OPAQUE" there wins over "BLENDING" in alphaChannel. An
    // automatic value in both leaves the choice to the content.
    for (const TSFStringEnum* field : {appearance->FdAlphaMode, appearance->FdAlphaChannel})
      if (const TAutoAlphaChannel alpha = AlphaOfField(field); alpha != TAutoAlphaChannel::acAuto) return alpha;
  }
  bool transparent;
  if (state.CurrentShape) {
    const TMaterialInfo* info = state.MaterialInfo();
    // Without material information the shape counts as opaque. The small threshold keeps a
    // transparency of almost 0 from turning blending on.
    transparent = info && info->Transparency() > TransparentThreshold;
  } else {
    // Outside a shape node the material comes from the VRML 1.0 state. It may hold many items, and
    // blending is chosen only if all of them are transparent.
    const auto* material =
        dynamic_cast<const TMaterialNode_1*>(state.VRML1Nodes().Node(TVRML1StateNode::vsMaterial));
    transparent = material && material->AllMaterialsTransparent();
  }
  // Colours with an alpha component ask for blending by their presence; their values are not
  // examined.
  if (transparent || (geometry && geometry->GetColorRGBAList())) return TAlphaChannel::acBlending;
  // The font texture counts along with the main one, because text geometry brings its own image
  // whose alpha shapes the letters.
  const TAlphaChannel textures =
      std::max(TextureAlpha(state.MainTexture()), TextureAlpha(geometry ? geometry->FontTexture() : nullptr));
  // Automatic is not an answer a renderer can act on, so an undecided result becomes opaque.
  return textures == TAlphaChannel::acAuto ? TAlphaChannel::acNone : textures;
}

}  // namespace ostrel

/*
 * Provides ready-made text, box, sphere, plane, cone and cylinder transforms, each showing one X3D
 * shape in an internal scene. The base constructor registers the properties, loads a root with a
 * shape and an appearance, and makes the first material; the derived constructor then builds its
 * geometry node and hands it to SetGeometry. After that, setters keep the value in the object and
 * send it to a node field, while colour, material kind and textures all pass through
 * UpdateMaterial. Nodes belong to the node tree, and the objects keep plain pointers to them. The
 * property names and defaults published at the end have to agree with the PropertySections methods
 * and the constructors.
 */
#include "scene/OstrelPrimitives.h"

#include <array>
#include <mutex>

#include "transform/OstrelInternalTransformProperties.h"
#include "ui/OstrelFonts.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// The field holds an ImageTexture of exactly `url`, or nothing for an empty URL. The node is
// reused, and its url left alone when it already is that one URL.
void SetTextureField(TSFNode* field, const std::string& url) {
  // Nothing is sent when the field is already empty, so the scene isn't told of a change that
  // didn't happen.
  if (url.empty()) {
    if (field->Value()) field->Send(static_cast<TX3DNode*>(nullptr));
    return;
  }
  // Null both for an empty field and for a node of another kind; either way a new ImageTexture
  // takes its place.
  auto* texture = dynamic_cast<TImageTextureNode*>(field->Value());
  if (!texture) {
    texture = TX3DNode::Create<TImageTextureNode>().release();
    field->Send(static_cast<TX3DNode*>(texture));
  }
  const TOstrelStringList& items = texture->FdUrl->Items();
  // UpdateMaterial comes here on every colour change too, and this check keeps an unchanged
  // texture from being sent again.
  if (items.Count() == 1 && items[0] == url) return;
  texture->FdUrl->Send({std::string_view(url)});
}

// The material of `appearance` when it is a T, else a new T put in its place.
template <class T>
T* MaterialOfType(TAppearanceNode* appearance) {
  // Keeping a material of the right kind means a colour change alters fields in place. A change of
  // kind starts from a new node, so UpdateMaterial has to fill in all of its values.
  if (auto* m = dynamic_cast<T*>(appearance->GetMaterial())) return m;
  T* m = TX3DNode::Create<T>().release();
  appearance->SetMaterial(m);
  return m;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelAbstractPrimitive

TOstrelAbstractPrimitive::TOstrelAbstractPrimitive(TComponent* Owner) : TOstrelTransform(Owner) {
  // Comes first so that the properties exist before any object of these classes can be used; after
  // the first construction it returns at once.
  RegisterPrimitivesProperties();
  FScene = new TOstrelScene(this);
  FScene->SetTransient();
  Add(FScene);

  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>();
  NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>();
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>();
  // The plain pointers are taken before each release, which leaves the NodeOwner empty.
  FShapeNode = shape.get();
  FAppearance = appearance.get();
  shape->FdAppearance->SetValue(appearance.release());
  root->FdChildren->Add(shape.release());
  FRootNode = root.get();
  // The tree is loaded without geometry. The derived constructor adds that through SetGeometry,
  // when the scene already exists.
  FScene->Load(root.release(), true, {TLoadSceneFlag::lsfKeepTime});

  FColorPersistent = std::make_unique<TOstrelColorPersistent>();
  // Reading takes FColor directly, but writing goes through SetColor, so a colour set through this
  // object reaches the material as well.
  FColorPersistent->GetValueHandler = TMethod<TOstrelColor()>::Make([this]() { return FColor; });
  FColorPersistent->SetValueHandler = TMethod<void(const TOstrelColor&)>::Make(this, &TOstrelAbstractPrimitive::SetColor);
  FColorPersistent->DefaultValue = TOstrelColor(1, 1, 1, 1);
  // The appearance has no material until this call, which makes one of the kind in FMaterial.
  UpdateMaterial();
}

TOstrelAbstractPrimitive::~TOstrelAbstractPrimitive() = default;

// There is a single shape, so a second call replaces the geometry of the first.
void TOstrelAbstractPrimitive::SetGeometry(TAbstractGeometryNode* Geometry) { FShapeNode->SetGeometry(Geometry); }

// Sends the whole set of values each time instead of only the changed one. That lets the setters
// share it, and fills a material that was just made.
void TOstrelAbstractPrimitive::UpdateMaterial() {
  const TVector3 rgb = FColor.XYZ();
  // X3D stores the opposite of alpha: an alpha of 0.25 becomes a transparency of 0.75.
  const float transparency = 1 - FColor.Data[3];
  // The same colour and textures go to differently named fields in each kind; only transparency
  // and the normal map use the same names in all three.
  switch (FMaterial) {
    case TPrimitiveMaterial::pmPhysical: {
      auto* m = MaterialOfType<TPhysicalMaterialNode>(FAppearance);
      m->FdBaseColor->Send(rgb);
      m->FdTransparency->Send(transparency);
      SetTextureField(m->FdBaseTexture, FTexture);
      SetTextureField(m->FdNormalTexture, FTextureNormalMap);
      break;
    }
    case TPrimitiveMaterial::pmPhong: {
      auto* m = MaterialOfType<TMaterialNode>(FAppearance);
      m->FdDiffuseColor->Send(rgb);
      m->FdTransparency->Send(transparency);
      SetTextureField(m->FdDiffuseTexture, FTexture);
      SetTextureField(m->FdNormalTexture, FTextureNormalMap);
      break;
    }
    case TPrimitiveMaterial::pmUnlit: {
      // An unlit material takes no light, so the colour and the texture go to the emissive fields,
      // which show as they are.
      auto* m = MaterialOfType<TUnlitMaterialNode>(FAppearance);
      m->FdEmissiveColor->Send(rgb);
      m->FdTransparency->Send(transparency);
      SetTextureField(m->FdEmissiveTexture, FTexture);
      SetTextureField(m->FdNormalTexture, FTextureNormalMap);
      break;
    }
  }
}

void TOstrelAbstractPrimitive::SetMaterial(TPrimitiveMaterial Value) {
  if (FMaterial == Value) return;
  // Stored before UpdateMaterial, which reads FMaterial to choose the node type.
  FMaterial = Value;
  UpdateMaterial();
}

void TOstrelAbstractPrimitive::SetColor(const TOstrelColor& Value) {
  // An exact comparison, so even a tiny step of a fade is still sent.
  if (TVector4::PerfectlyEquals(FColor, Value)) return;
  FColor = Value;
  UpdateMaterial();
}

void TOstrelAbstractPrimitive::SetTexture(const std::string& Value) {
  // Compares the URL only, so setting the same URL again doesn't make the image load anew.
  if (FTexture == Value) return;
  FTexture = Value;
  UpdateMaterial();
}

void TOstrelAbstractPrimitive::SetTextureNormalMap(const std::string& Value) {
  if (FTextureNormalMap == Value) return;
  FTextureNormalMap = Value;
  UpdateMaterial();
}

void TOstrelAbstractPrimitive::SetPreciseCollisions(bool Value) {
  if (FPreciseCollisions == Value) return;
  FPreciseCollisions = Value;
  // Replaces the scene's whole set of spatial structures: either just ssDynamicCollisions or none
  // at all.
  FScene->SetSpatial(Value ? TSceneSpatialStructures{TSceneSpatialStructure::ssDynamicCollisions}
                           : TSceneSpatialStructures{});
}

// The options live in the internal scene, so changes made through this pointer act on that scene
// directly.
TOstrelRenderOptions* TOstrelAbstractPrimitive::RenderOptions() const { return FScene->RenderOptions(); }

// Names are matched exactly with those published in RegisterPrimitivesProperties. A property
// renamed there but not here would fall through to the sections the parent class gives.
TPropertySections TOstrelAbstractPrimitive::PropertySections(const std::string& PropertyName) const {
  static const char* const basic[] = {"ColorPersistent",    "Material",         "TextureNormalMap",
                                      "Texture",            "PreciseCollisions", "RenderOptions"};
  for (const char* name : basic)
    if (PropertyName == name) return {TPropertySection::psBasic};
  return TOstrelTransform::PropertySections(PropertyName);
}

namespace {

// Compares whole names, case included; an empty list gives false.
bool InList(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelText

TOstrelText::TOstrelText(TComponent* Owner) : TOstrelAbstractPrimitive(Owner) {
  NodeOwner<TTextNode> text = TX3DNode::Create<TTextNode>();
  NodeOwner<TFontStyleNode> style = TX3DNode::Create<TFontStyleNode>();
  // The lists are cleared first so that no default entry stays in front of the ones added. They
  // can be edited directly here because the nodes aren't in the scene yet.
  style->FdFamily->Items().Clear();
  style->FdFamily->Items().Add("SANS");
  style->FdJustify->Items().Clear();
  // The first entry places text along the line, the second across the lines. BEGIN with END puts
  // the left end and the bottom of the text at the origin, matching hpLeft and vpBottom.
  style->FdJustify->Items().Add("BEGIN");
  style->FdJustify->Items().Add("END");
  // In X3D a solid shape hides its back faces, so solid is the reverse of double-sided.
  text->FdSolid->SetValue(!FDoubleSided);
  FTextNode = text.get();
  FFontStyle = style.get();
  text->FdFontStyle->SetValue(style.release());
  SetGeometry(text.release());
  // The base constructor has already made a material of its own default kind; this replaces it.
  // The default redeclared for Material in RegisterPrimitivesProperties must stay the same kind.
  SetMaterial(TPrimitiveMaterial::pmUnlit);
}

// Takes this object off the font's two notification lists, so a font that outlives the text
// doesn't call back into freed memory.
TOstrelText::~TOstrelText() { SetCustomFont(nullptr); }

// Joins the lines with a break between them and none at the end: the lines "a" and "b" give
// "a\nb". An empty list and a single empty line both give an empty string.
std::string TOstrelText::Caption() const {
  std::string s;
  for (int64_t i = 0; i < FText.Count(); ++i) {
    if (i > 0) s += '\n';
    s += FText[i];
  }
  return s;
}

void TOstrelText::SetCaption(const std::string& Value) {
  // The list is the only store of the text. Caption is another view of it, so setting either one
  // replaces both.
  FText.SetText(Value);
  TextChanged();
}

void TOstrelText::SetText(const TStringList& Value) {
  FText.Assign(Value);
  TextChanged();
}

// The node learns of new lines only through this call, so it has to follow every change to FText.
void TOstrelText::TextChanged() { FTextNode->FdString->Send(FText); }

void TOstrelText::Loaded() {
  TOstrelAbstractPrimitive::Loaded();
  // The published Text property has no setter, so loading can fill the list in place without
  // TextChanged being called. The lines are sent once more here for that case.
  TextChanged();
}

void TOstrelText::SetDoubleSided(bool Value) {
  if (FDoubleSided == Value) return;
  FDoubleSided = Value;
  FTextNode->FdSolid->Send(!Value);
}

void TOstrelText::SetAlignment(THorizontalPosition Value) {
  FAlignment = Value;
  // Indexed by the enum value, so the order must follow hpLeft, hpMiddle, hpRight. For example
  // hpRight, the third, gives fjEnd, which makes the text end at the origin.
  static constexpr TX3DFontJustify justify[] = {TX3DFontJustify::fjBegin, TX3DFontJustify::fjMiddle,
                                                TX3DFontJustify::fjEnd};
  FFontStyle->SetJustify(justify[static_cast<int>(Value)]);
}

void TOstrelText::SetVerticalAlignment(TVerticalPosition Value) {
  FVerticalAlignment = Value;
  // Runs the other way from the horizontal table, because X3D counts lines from the top down:
  // fjEnd puts the bottom of the text at the origin, which is vpBottom.
  static constexpr TX3DFontJustify justify[] = {TX3DFontJustify::fjEnd, TX3DFontJustify::fjMiddle,
                                                TX3DFontJustify::fjBegin};
  FFontStyle->SetJustifyMinor(justify[static_cast<int>(Value)]);
}

void TOstrelText::SetSize(float Value) {
  FSize = Value;
  // Size and spacing go to the font style node, not to the text node.
  FFontStyle->SetSize(Value);
}

void TOstrelText::SetSpacing(float Value) {
  FSpacing = Value;
  FFontStyle->SetSpacing(Value);
}

// Leaves the old font before joining the new one, so at most one font has this object on its
// lists. Null is accepted and means no custom font.
void TOstrelText::SetCustomFont(TOstrelFont* Value) {
  if (FCustomFont == Value) return;
  // Built the same way on each call, so the listener removed here equals the one added for the old
  // font earlier.
  const TNotifyEvent listener = MakeMethod(this, &TOstrelText::FontChanged);
  if (FCustomFont) {
    FCustomFont->RemoveFontSizeChangeNotification(listener);
    FCustomFont->RemoveFreeNotification(this);
  }
  FCustomFont = Value;
  if (FCustomFont) {
    FCustomFont->AddFontSizeChangeNotification(listener);
    FCustomFont->FreeNotification(this);
  }
  // When called from the destructor, only the detaching above matters; the nodes and the scene are
  // left alone.
  if (ComponentState().Contains(TComponentStateFlag::csDestroying)) return;
  FFontStyle->SetCustomFont(Value);
  FontChanged(Value);
}

void TOstrelText::FontChanged(TObject* Sender) {
  (void)Sender;
  // A font can change its size without any node field changing, so the scene is told by hand that
  // the text geometry depends on a changed font.
  InternalScene()->ProcessFieldChange(FTextNode->FdFontStyle, TX3DChangeKind::chGeometryFontChanged);
}

void TOstrelText::Notification(TComponent* Component, TOperation Operation) {
  TOstrelAbstractPrimitive::Notification(Component, Operation);
  // The font is being destroyed, so the pointer is just cleared. Going through SetCustomFont would
  // call the font again to remove the notifications.
  if (Operation == TOperation::opRemove && Component == FCustomFont) {
    FCustomFont = nullptr;
    FFontStyle->SetCustomFont(nullptr);
    FontChanged(nullptr);
  }
}

void TOstrelText::TranslateProperties(const TTranslatePropertyEvent& Translate) {
  // Leaves the text as it is when translation is turned off for this object or no callback is
  // given.
  if (!FCaptionTranslate || !Translate) return;
  std::string caption = Caption();
  // An empty caption isn't offered for translation.
  if (caption.empty()) return;
  Translate(this, "Caption", caption);
  // Goes through SetCaption so that a translation with line breaks is split into lines again and
  // reaches the node.
  SetCaption(caption);
}

TPropertySections TOstrelText::PropertySections(const std::string& PropertyName) const {
  if (InList(PropertyName, {"Caption", "Text", "CaptionTranslate", "DoubleSided", "Alignment", "VerticalAlignment",
                            "Size", "Spacing", "CustomFont"}))
    return {TPropertySection::psBasic};
  // Inherited names such as Texture or Material are sorted by the base class.
  return TOstrelAbstractPrimitive::PropertySections(PropertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelBox

TOstrelBox::TOstrelBox(TComponent* Owner) : TOstrelAbstractPrimitive(Owner) {
  NodeOwner<TBoxNode> box = TX3DNode::Create<TBoxNode>();
  // SetValue is enough here, as the node isn't part of the scene yet; the setters use Send so that
  // the loaded scene hears of the change.
  box->FdSize->SetValue(FSize);
  box->FdSolid->SetValue(!FDoubleSided);
  FBox = box.get();
  SetGeometry(box.release());
  FSizePersistent = std::make_unique<TOstrelVector3Persistent>();
  FSizePersistent->GetValueHandler = TMethod<TVector3()>::Make([this]() { return FSize; });
  // Writing through SetSize keeps FSize and the node's field equal when the size arrives through
  // the persistent object.
  FSizePersistent->SetValueHandler = TMethod<void(const TVector3&)>::Make(this, &TOstrelBox::SetSize);
  // The same size that an X3D Box has when none is given.
  FSizePersistent->DefaultValue = TVector3(2, 2, 2);
}

void TOstrelBox::SetSize(const TVector3& Value) {
  FSize = Value;
  // Sent even when the value is the same, as there is no comparison here.
  FBox->FdSize->Send(Value);
}

void TOstrelBox::SetDoubleSided(bool Value) {
  FDoubleSided = Value;
  FBox->FdSolid->Send(!Value);
}

TPropertySections TOstrelBox::PropertySections(const std::string& PropertyName) const {
  if (InList(PropertyName, {"DoubleSided", "SizePersistent"})) return {TPropertySection::psBasic};
  return TOstrelAbstractPrimitive::PropertySections(PropertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelSphere

TOstrelSphere::TOstrelSphere(TComponent* Owner) : TOstrelAbstractPrimitive(Owner) {
  NodeOwner<TSphereNode> sphere = TX3DNode::Create<TSphereNode>();
  sphere->FdRadius->SetValue(FRadius);
  sphere->FdSolid->SetValue(!FDoubleSided);
  FSphere = sphere.get();
  SetGeometry(sphere.release());
  // Keeps the collision sphere the same as the visible one from the start; SetRadius repeats this
  // for each new radius.
  SetCollisionSphereRadius(FRadius);
}

void TOstrelSphere::SetRadius(float Value) {
  FRadius = Value;
  FSphere->FdRadius->Send(Value);
  // Without this, a sphere grown from radius 1 to 3 would still collide as one of radius 1.
  SetCollisionSphereRadius(Value);
}

void TOstrelSphere::SetDoubleSided(bool Value) {
  FDoubleSided = Value;
  FSphere->FdSolid->Send(!Value);
}

TPropertySections TOstrelSphere::PropertySections(const std::string& PropertyName) const {
  if (InList(PropertyName, {"Radius", "DoubleSided"})) return {TPropertySection::psBasic};
  return TOstrelAbstractPrimitive::PropertySections(PropertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelPlane

TOstrelPlane::TOstrelPlane(TComponent* Owner) : TOstrelAbstractPrimitive(Owner) {
  NodeOwner<TQuadSetNode> quads = TX3DNode::Create<TQuadSetNode>();
  NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>();
  quads->FdSolid->SetValue(!FDoubleSided);
  FQuadSet = quads.get();
  // Must be set before UpdateCoordinates, which writes the points through it.
  FCoordinate = coord.get();
  quads->FdCoord->SetValue(coord.release());
  // The points are filled in before SetGeometry, so the scene never receives a quad without
  // corners.
  UpdateCoordinates();
  SetGeometry(quads.release());
  FSizePersistent = std::make_unique<TOstrelVector2Persistent>();
  FSizePersistent->GetValueHandler = TMethod<TVector2()>::Make([this]() { return FSize; });
  FSizePersistent->SetValueHandler = TMethod<void(const TVector2&)>::Make(this, &TOstrelPlane::SetSize);
  FSizePersistent->DefaultValue = TVector2(2, 2);
}

void TOstrelPlane::UpdateCoordinates() {
  // The two axes of the plane, in the order of the coordinates.
  static constexpr int planeAxes[3][2] = {{1, 2}, {0, 2}, {0, 1}};
  // An axis outside 0 to 2 is treated as 1, which also keeps the index within planeAxes.
  const int axis = FAxis >= 0 && FAxis <= 2 ? FAxis : 1;
  const float corners[4][2] = {{-FSize.X(), -FSize.Y()}, {FSize.X(), -FSize.Y()}, {FSize.X(), FSize.Y()},
                               {-FSize.X(), FSize.Y()}};
  std::array<TVector3, 4> points;
  for (int i = 0; i < 4; ++i) {
    // The coordinate along the chosen axis stays 0, so the plane passes through the origin. With
    // axis 0 the first corner value goes to y and the second to z; with axis 1 they go to x and z.
    TVector3 p(0, 0, 0);
    p.Data[planeAxes[axis][0]] = corners[i][0];
    p.Data[planeAxes[axis][1]] = corners[i][1];
    points[static_cast<size_t>(i)] = p;
  }
  FCoordinate->FdPoint->Send(std::span<const TVector3>(points));
}

void TOstrelPlane::SetAxis(int32_t Value) {
  // Kept as given, even when out of range; UpdateCoordinates does the limiting on its own copy.
  FAxis = Value;
  UpdateCoordinates();
}

void TOstrelPlane::SetSize(const TVector2& Value) {
  FSize = Value;
  // The quad has no size field of its own, so a new size means working out all four points again.
  UpdateCoordinates();
}

void TOstrelPlane::SetDoubleSided(bool Value) {
  FDoubleSided = Value;
  FQuadSet->FdSolid->Send(!Value);
}

TPropertySections TOstrelPlane::PropertySections(const std::string& PropertyName) const {
  if (InList(PropertyName, {"Axis", "DoubleSided", "SizePersistent"})) return {TPropertySection::psBasic};
  return TOstrelAbstractPrimitive::PropertySections(PropertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelCone

TOstrelCone::TOstrelCone(TComponent* Owner) : TOstrelAbstractPrimitive(Owner) {
  NodeOwner<TConeNode> cone = TX3DNode::Create<TConeNode>();
  // Only the solid flag is written. Radius, height and the visible parts start from the node's own
  // X3D defaults, which match the defaults published for this class.
  cone->FdSolid->SetValue(!FDoubleSided);
  FCone = cone.get();
  SetGeometry(cone.release());
}

void TOstrelCone::SetBottomRadius(float Value) {
  FBottomRadius = Value;
  // As in the other shape setters, the value is kept here for reading and sent to the node for
  // display.
  FCone->FdBottomRadius->Send(Value);
}

void TOstrelCone::SetHeight(float Value) {
  FHeight = Value;
  FCone->FdHeight->Send(Value);
}

void TOstrelCone::SetDoubleSided(bool Value) {
  FDoubleSided = Value;
  FCone->FdSolid->Send(!Value);
}

void TOstrelCone::SetBottom(bool Value) {
  FBottom = Value;
  // Bottom and side are switched separately; with both off nothing of the cone is drawn.
  FCone->FdBottom->Send(Value);
}

void TOstrelCone::SetSide(bool Value) {
  FSide = Value;
  FCone->FdSide->Send(Value);
}

TPropertySections TOstrelCone::PropertySections(const std::string& PropertyName) const {
  if (InList(PropertyName, {"BottomRadius", "Height", "DoubleSided", "Bottom", "Side"}))
    return {TPropertySection::psBasic};
  return TOstrelAbstractPrimitive::PropertySections(PropertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelCylinder

TOstrelCylinder::TOstrelCylinder(TComponent* Owner) : TOstrelAbstractPrimitive(Owner) {
  NodeOwner<TCylinderNode> cylinder = TX3DNode::Create<TCylinderNode>();
  // As for the cone, the other fields rely on the node's defaults: radius 1, height 2 and all
  // parts shown.
  cylinder->FdSolid->SetValue(!FDoubleSided);
  FCylinder = cylinder.get();
  SetGeometry(cylinder.release());
}

void TOstrelCylinder::SetRadius(float Value) {
  FRadius = Value;
  FCylinder->FdRadius->Send(Value);
}

void TOstrelCylinder::SetHeight(float Value) {
  FHeight = Value;
  FCylinder->FdHeight->Send(Value);
}

void TOstrelCylinder::SetDoubleSided(bool Value) {
  FDoubleSided = Value;
  // Hiding the top or the bottom opens a view of the inside, which shows only when the shape is
  // double-sided.
  FCylinder->FdSolid->Send(!Value);
}

void TOstrelCylinder::SetBottom(bool Value) {
  FBottom = Value;
  FCylinder->FdBottom->Send(Value);
}

void TOstrelCylinder::SetSide(bool Value) {
  FSide = Value;
  FCylinder->FdSide->Send(Value);
}

void TOstrelCylinder::SetTop(bool Value) {
  FTop = Value;
  FCylinder->FdTop->Send(Value);
}

TPropertySections TOstrelCylinder::PropertySections(const std::string& PropertyName) const {
  // Top is listed here but not for the cone, which has no such part.
  if (InList(PropertyName, {"Radius", "Height", "DoubleSided", "Bottom", "Side", "Top"}))
    return {TPropertySection::psBasic};
  return TOstrelAbstractPrimitive::PropertySections(PropertyName);
}

// ---------------------------------------------------------------------------------------------
// Published properties

void RegisterPrimitivesProperties() {
  // Every primitive's constructor comes through here, but the block runs once per process; a
  // second thread arriving meanwhile waits until it is done.
  static std::once_flag once;
  std::call_once(once, [] {
    // The parent class's properties are registered before those of the classes derived from it.
    RegisterOstrelTransformProperties();
    using K = TPropertyKind;
    using internal_transform::PublishObject;
    using internal_transform::PublishWithDefault;
    {
      using C = TOstrelAbstractPrimitive;
      const TClassInfo& c = C::StaticClass();
      TPropertyInfo material = PublishedProperty("Material", K::pkEnumeration, &C::Material, &C::SetMaterial);
      // The names stand in the order of the enum's values, so pmPhong must be both the second name
      // and value 1.
      material.EnumNames = {"pmPhysical", "pmPhong", "pmUnlit"};
      // The published default has to equal the value a new object starts with, or a stored object
      // that leaves it out would load differently.
      PublishWithDefault(c, std::move(material), int64_t(TPrimitiveMaterial::pmPhysical));
      PublishWithDefault(c, PublishedProperty("Texture", K::pkString, &C::Texture, &C::SetTexture), std::string());
      PublishWithDefault(c, PublishedProperty("TextureNormalMap", K::pkString, &C::TextureNormalMap,
                                              &C::SetTextureNormalMap),
                         std::string());
      PublishWithDefault(c, PublishedProperty("PreciseCollisions", K::pkBoolean, &C::PreciseCollisions,
                                              &C::SetPreciseCollisions),
                         false);
      // Has no setter: the object is reached through the getter and changed in place.
      PublishObject(c, PublishedProperty("RenderOptions", K::pkObject, &C::RenderOptions),
                    TOstrelRenderOptions::StaticClass());
      // The colour is published through this helper object, whose handlers read FColor and call
      // SetColor.
      PublishObject(c, PublishedProperty("ColorPersistent", K::pkObject, &C::ColorPersistent),
                    TOstrelColorPersistent::StaticClass());
    }
    {
      using C = TOstrelText;
      const TClassInfo& c = C::StaticClass();
      TPropertyInfo caption = PublishedProperty("Caption", K::pkString, &C::Caption, &C::SetCaption);
      // Caption holds the same content as Text, so it is never stored; otherwise the text would be
      // written twice.
      caption.Stored = [](const TObject&) { return false; };
      RegisterProperty(c, std::move(caption));
      TPropertyInfo text;
      text.Name = "Text";
      text.Kind = K::pkObject;
      // Written by hand because Text() gives a reference, not a pointer to an object. The const is
      // cast away since the property value needs a changeable object.
      text.Get = [](const TObject& o) -> TPropertyValue {
        return const_cast<TObject*>(static_cast<const TObject*>(&static_cast<const C&>(o).Text()));
      };
      PublishObject(c, std::move(text), TStringList::StaticClass());
      PublishWithDefault(c, PublishedProperty("CaptionTranslate", K::pkBoolean, &C::CaptionTranslate,
                                              &C::SetCaptionTranslate),
                         true);
      // Changes the inherited default for texts only, in step with their constructor. Otherwise a
      // text set to pmPhysical would count as default, be left out when stored and come back
      // unlit.
      RedeclarePropertyDefault(c, "Material", int64_t(TPrimitiveMaterial::pmUnlit));
      // Texts are double-sided by default, unlike the five other shapes.
      PublishWithDefault(c, PublishedProperty("DoubleSided", K::pkBoolean, &C::DoubleSided, &C::SetDoubleSided),
                         true);
      TPropertyInfo alignment = PublishedProperty("Alignment", K::pkEnumeration, &C::Alignment, &C::SetAlignment);
      alignment.EnumNames = {"hpLeft", "hpMiddle", "hpRight"};
      PublishWithDefault(c, std::move(alignment), int64_t(THorizontalPosition::hpLeft));
      TPropertyInfo vertical =
          PublishedProperty("VerticalAlignment", K::pkEnumeration, &C::VerticalAlignment, &C::SetVerticalAlignment);
      // Bottom comes first here, the order that the table in SetVerticalAlignment relies on.
      vertical.EnumNames = {"vpBottom", "vpMiddle", "vpTop"};
      PublishWithDefault(c, std::move(vertical), int64_t(TVerticalPosition::vpBottom));
      PublishWithDefault(c, PublishedProperty("Size", K::pkFloat, &C::Size, &C::SetSize), 1.0);
      PublishWithDefault(c, PublishedProperty("Spacing", K::pkFloat, &C::Spacing, &C::SetSpacing), 1.0);
      // Has a setter, unlike the objects above: it chooses which font component to use rather than
      // editing a part of the text.
      PublishObject(c, PublishedProperty("CustomFont", K::pkObject, &C::CustomFont, &C::SetCustomFont),
                    TOstrelFont::StaticClass());
    }
    {
      using C = TOstrelBox;
      const TClassInfo& c = C::StaticClass();
      PublishWithDefault(c, PublishedProperty("DoubleSided", K::pkBoolean, &C::DoubleSided, &C::SetDoubleSided),
                         false);
      // The size has no published property of its own; its default is the DefaultValue set in the
      // constructor.
      PublishObject(c, PublishedProperty("SizePersistent", K::pkObject, &C::SizePersistent),
                    TOstrelVector3Persistent::StaticClass());
    }
    {
      using C = TOstrelSphere;
      const TClassInfo& c = C::StaticClass();
      PublishWithDefault(c, PublishedProperty("Radius", K::pkFloat, &C::Radius, &C::SetRadius), 1.0);
      PublishWithDefault(c, PublishedProperty("DoubleSided", K::pkBoolean, &C::DoubleSided, &C::SetDoubleSided),
                         false);
    }
    {
      using C = TOstrelPlane;
      const TClassInfo& c = C::StaticClass();
      TPropertyInfo axis = PublishedProperty("Axis", K::pkInteger, &C::Axis, &C::SetAxis);
      // The limits match the three rows of planeAxes.
      axis.MinValue = 0;
      axis.MaxValue = 2;
      // Axis 1 gives a plane lying flat in x and z, the same as the fallback in UpdateCoordinates.
      PublishWithDefault(c, std::move(axis), int64_t(1));
      PublishWithDefault(c, PublishedProperty("DoubleSided", K::pkBoolean, &C::DoubleSided, &C::SetDoubleSided),
                         false);
      PublishObject(c, PublishedProperty("SizePersistent", K::pkObject, &C::SizePersistent),
                    TOstrelVector2Persistent::StaticClass());
    }
    {
      using C = TOstrelCone;
      const TClassInfo& c = C::StaticClass();
      PublishWithDefault(c, PublishedProperty("BottomRadius", K::pkFloat, &C::BottomRadius, &C::SetBottomRadius),
                         1.0);
      // The node isn't given a height in the constructor, so this default has to stay equal to the
      // node's own.
      PublishWithDefault(c, PublishedProperty("Height", K::pkFloat, &C::Height, &C::SetHeight), 2.0);
      PublishWithDefault(c, PublishedProperty("DoubleSided", K::pkBoolean, &C::DoubleSided, &C::SetDoubleSided),
                         false);
      PublishWithDefault(c, PublishedProperty("Bottom", K::pkBoolean, &C::Bottom, &C::SetBottom), true);
      PublishWithDefault(c, PublishedProperty("Side", K::pkBoolean, &C::Side, &C::SetSide), true);
    }
    {
      using C = TOstrelCylinder;
      const TClassInfo& c = C::StaticClass();
      PublishWithDefault(c, PublishedProperty("Radius", K::pkFloat, &C::Radius, &C::SetRadius), 1.0);
      PublishWithDefault(c, PublishedProperty("Height", K::pkFloat, &C::Height, &C::SetHeight), 2.0);
      PublishWithDefault(c, PublishedProperty("DoubleSided", K::pkBoolean, &C::DoubleSided, &C::SetDoubleSided),
                         false);
      PublishWithDefault(c, PublishedProperty("Bottom", K::pkBoolean, &C::Bottom, &C::SetBottom), true);
      PublishWithDefault(c, PublishedProperty("Side", K::pkBoolean, &C::Side, &C::SetSide), true);
      // All three parts are on by default, which gives a closed cylinder.
      PublishWithDefault(c, PublishedProperty("Top", K::pkBoolean, &C::Top, &C::SetTop), true);
    }
  });
}

}  // namespace ostrel

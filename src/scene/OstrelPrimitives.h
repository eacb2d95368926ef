// Primitives: transforms of the world tree that each show one X3D shape (a box, sphere,
// plane, cone, cylinder or text) built inside an internal scene. The internal scene is a
// transient child of the primitive that shows a root node holding one Shape, whose
// Appearance holds a material of the chosen kind (physical, Phong or unlit) with the colour
// and the optional main and normal-map textures. Main thread.
#pragma once

#include <memory>
#include <string>

#include "base/OstrelColors.h"
#include "base/OstrelRectangles.h"
#include "base/OstrelVectorsPersistent.h"
#include "scene/OstrelScene.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

class TOstrelFont;
class TShapeNode;
class TAppearanceNode;
class TAbstractGeometryNode;
class TTextNode;
class TFontStyleNode;
class TBoxNode;
class TSphereNode;
class TQuadSetNode;
class TCoordinateNode;
class TConeNode;
class TCylinderNode;

// The material node type of a primitive: PhysicalMaterial, Material, UnlitMaterial.
enum class TPrimitiveMaterial { pmPhysical, pmPhong, pmUnlit };

class TOstrelAbstractPrimitive : public TOstrelTransform {
  OSTREL_CLASS(TOstrelAbstractPrimitive, TOstrelTransform)
public:
  explicit TOstrelAbstractPrimitive(TComponent* Owner);
  ~TOstrelAbstractPrimitive() override;

  // Each setter does nothing for an equal value, else updates the material node.
  TPrimitiveMaterial Material() const { return FMaterial; }
  void SetMaterial(TPrimitiveMaterial Value);
  // (1, 1, 1, 1); alpha below 1 is the material's transparency.
  const TOstrelColor& Color() const { return FColor; }
  void SetColor(const TOstrelColor& Value);
  // The main texture and the normal map (URLs; empty: none), each an ImageTexture node.
  const std::string& Texture() const { return FTexture; }
  void SetTexture(const std::string& Value);
  const std::string& TextureNormalMap() const { return FTextureNormalMap; }
  void SetTextureNormalMap(const std::string& Value);
  // Collisions by the triangles (the internal scene's dynamic-collision structure) instead
  // of the box (false).
  bool PreciseCollisions() const { return FPreciseCollisions; }
  void SetPreciseCollisions(bool Value);
  // The internal scene's render options.
  TOstrelRenderOptions* RenderOptions() const;
  // Colour wrapper for design files.
  TOstrelColorPersistent* ColorPersistent() const { return FColorPersistent.get(); }

  // The internal scene and the nodes it shows (owned by the primitive).
  TOstrelScene* InternalScene() const { return FScene; }
  TShapeNode* ShapeNode() const { return FShapeNode; }
  TAppearanceNode* AppearanceNode() const { return FAppearance; }

  TPropertySections PropertySections(const std::string& PropertyName) const override;

protected:
  // Puts `geometry` (a new node) into the shape.
  void SetGeometry(TAbstractGeometryNode* Geometry);
  // The material node brought in line with Material, Color, Texture and TextureNormalMap.
  void UpdateMaterial();

private:
  TOstrelScene* FScene;
  TX3DRootNode* FRootNode;
  TShapeNode* FShapeNode;
  TAppearanceNode* FAppearance;
  TPrimitiveMaterial FMaterial = TPrimitiveMaterial::pmPhysical;
  TOstrelColor FColor{1, 1, 1, 1};
  std::string FTexture, FTextureNormalMap;
  bool FPreciseCollisions = false;
  std::unique_ptr<TOstrelColorPersistent> FColorPersistent;
};

class TOstrelText : public TOstrelAbstractPrimitive {
  OSTREL_CLASS(TOstrelText, TOstrelAbstractPrimitive)
public:
  explicit TOstrelText(TComponent* Owner);
  ~TOstrelText() override;

  // The lines joined with line breaks, without the final one; the setter splits the string
  // into the lines.
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  // The lines (sent to the Text node's "string" field on every change).
  const TStringList& Text() const { return FText; }
  void SetText(const TStringList& Value);
  // Whether the caption is offered to translation (true).
  bool CaptionTranslate() const { return FCaptionTranslate; }
  void SetCaptionTranslate(bool Value) { FCaptionTranslate = Value; }
  // Both faces drawn (true): the Text node's solid is the opposite.
  bool DoubleSided() const { return FDoubleSided; }
  void SetDoubleSided(bool Value);
  // The FontStyle's major justification: hpLeft BEGIN, hpMiddle MIDDLE, hpRight END.
  THorizontalPosition Alignment() const { return FAlignment; }
  void SetAlignment(THorizontalPosition Value);
  // The minor justification: vpBottom END, vpMiddle MIDDLE, vpTop BEGIN.
  TVerticalPosition VerticalAlignment() const { return FVerticalAlignment; }
  void SetVerticalAlignment(TVerticalPosition Value);
  // The FontStyle's size and spacing (1).
  float Size() const { return FSize; }
  void SetSize(float Value);
  float Spacing() const { return FSpacing; }
  void SetSpacing(float Value);
  // A font of the program that replaces the built-in one (not owned; cleared when freed).
  // Its size changes rebuild the text.
  TOstrelFont* CustomFont() const { return FCustomFont; }
  void SetCustomFont(TOstrelFont* Value);

  TTextNode* TextNode() const { return FTextNode; }
  TFontStyleNode* FontStyleNode() const { return FFontStyle; }

  // With CaptionTranslate and a non-empty caption: the translated caption replaces it.
  void TranslateProperties(const TTranslatePropertyEvent& Translate) override;
  TPropertySections PropertySections(const std::string& PropertyName) const override;

protected:
  void Notification(TComponent* Component, TOperation Operation) override;
  // The lines a design file read into Text go to the Text node.
  void Loaded() override;

private:
  void TextChanged();
  void FontChanged(TObject* Sender);
  TTextNode* FTextNode;
  TFontStyleNode* FFontStyle;
  TStringList FText;
  bool FCaptionTranslate = true, FDoubleSided = true;
  THorizontalPosition FAlignment = THorizontalPosition::hpLeft;
  TVerticalPosition FVerticalAlignment = TVerticalPosition::vpBottom;
  float FSize = 1, FSpacing = 1;
  TOstrelFont* FCustomFont = nullptr;
};

class TOstrelBox : public TOstrelAbstractPrimitive {
  OSTREL_CLASS(TOstrelBox, TOstrelAbstractPrimitive)
public:
  explicit TOstrelBox(TComponent* Owner);
  // Sent to the Box's "size" ((2, 2, 2)).
  const TVector3& Size() const { return FSize; }
  void SetSize(const TVector3& Value);
  // Both faces drawn (false).
  bool DoubleSided() const { return FDoubleSided; }
  void SetDoubleSided(bool Value);
  TOstrelVector3Persistent* SizePersistent() const { return FSizePersistent.get(); }
  TBoxNode* BoxNode() const { return FBox; }
  TPropertySections PropertySections(const std::string& PropertyName) const override;

private:
  TBoxNode* FBox;
  TVector3 FSize{2, 2, 2};
  bool FDoubleSided = false;
  std::unique_ptr<TOstrelVector3Persistent> FSizePersistent;
};

class TOstrelSphere : public TOstrelAbstractPrimitive {
  OSTREL_CLASS(TOstrelSphere, TOstrelAbstractPrimitive)
public:
  explicit TOstrelSphere(TComponent* Owner);
  // Sent to the Sphere's "radius" and kept as CollisionSphereRadius (1).
  float Radius() const { return FRadius; }
  void SetRadius(float Value);
  bool DoubleSided() const { return FDoubleSided; }
  void SetDoubleSided(bool Value);
  TSphereNode* SphereNode() const { return FSphere; }
  TPropertySections PropertySections(const std::string& PropertyName) const override;

private:
  TSphereNode* FSphere;
  float FRadius = 1;
  bool FDoubleSided = false;
};

class TOstrelPlane : public TOstrelAbstractPrimitive {
  OSTREL_CLASS(TOstrelPlane, TOstrelAbstractPrimitive)
public:
  explicit TOstrelPlane(TComponent* Owner);
  // The axis the plane faces: 0 X, 1 Y (default), 2 Z.
  int32_t Axis() const { return FAxis; }
  void SetAxis(int32_t Value);
  // The half extents along the two other axes ((2, 2)): the plane spans -Size..Size.
  const TVector2& Size() const { return FSize; }
  void SetSize(const TVector2& Value);
  bool DoubleSided() const { return FDoubleSided; }
  void SetDoubleSided(bool Value);
  TOstrelVector2Persistent* SizePersistent() const { return FSizePersistent.get(); }
  TQuadSetNode* QuadSetNode() const { return FQuadSet; }
  TCoordinateNode* CoordinateNode() const { return FCoordinate; }
  TPropertySections PropertySections(const std::string& PropertyName) const override;

private:
  void UpdateCoordinates();
  TQuadSetNode* FQuadSet;
  TCoordinateNode* FCoordinate;
  int32_t FAxis = 1;
  TVector2 FSize{2, 2};
  bool FDoubleSided = false;
  std::unique_ptr<TOstrelVector2Persistent> FSizePersistent;
};

class TOstrelCone : public TOstrelAbstractPrimitive {
  OSTREL_CLASS(TOstrelCone, TOstrelAbstractPrimitive)
public:
  explicit TOstrelCone(TComponent* Owner);
  float BottomRadius() const { return FBottomRadius; }
  void SetBottomRadius(float Value);
  float Height() const { return FHeight; }
  void SetHeight(float Value);
  bool DoubleSided() const { return FDoubleSided; }
  void SetDoubleSided(bool Value);
  bool Bottom() const { return FBottom; }
  void SetBottom(bool Value);
  bool Side() const { return FSide; }
  void SetSide(bool Value);
  TConeNode* ConeNode() const { return FCone; }
  TPropertySections PropertySections(const std::string& PropertyName) const override;

private:
  TConeNode* FCone;
  float FBottomRadius = 1, FHeight = 2;
  bool FDoubleSided = false, FBottom = true, FSide = true;
};

class TOstrelCylinder : public TOstrelAbstractPrimitive {
  OSTREL_CLASS(TOstrelCylinder, TOstrelAbstractPrimitive)
public:
  explicit TOstrelCylinder(TComponent* Owner);
  float Radius() const { return FRadius; }
  void SetRadius(float Value);
  float Height() const { return FHeight; }
  void SetHeight(float Value);
  bool DoubleSided() const { return FDoubleSided; }
  void SetDoubleSided(bool Value);
  bool Bottom() const { return FBottom; }
  void SetBottom(bool Value);
  bool Side() const { return FSide; }
  void SetSide(bool Value);
  bool Top() const { return FTop; }
  void SetTop(bool Value);
  TCylinderNode* CylinderNode() const { return FCylinder; }
  TPropertySections PropertySections(const std::string& PropertyName) const override;

private:
  TCylinderNode* FCylinder;
  float FRadius = 1, FHeight = 2;
  bool FDoubleSided = false, FBottom = true, FSide = true, FTop = true;
};

// Publishes the primitives' properties (once; later calls do nothing).
void RegisterPrimitivesProperties();

}  // namespace ostrel

// Material information: what code that needs only the parameters of a material (the
// renderer, the shape's alpha answer) asks of any material node, whatever fields the node has.
// A material node gives its information object through MaterialInfo (owned by the node, the
// same object on every call); each material node class supplies a subclass that reads its own
// fields at the time of each call. Colours are red, green, blue in single precision.
#pragma once

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TX3DNode;

// The information common to every material.
class TMaterialInfo : public TObject {
  OSTREL_CLASS(TMaterialInfo, TObject)
public:
  // Stores `node` (not owned: the node owns its information object).
  explicit TMaterialInfo(TX3DNode* node) : FNode(node) {}

  // The material node described.
  TX3DNode* Node() const { return FNode; }

  virtual TVector3 EmissiveColor() const = 0;
  // 0 opaque to 1 invisible.
  virtual float Transparency() const = 0;
  // The colour that best represents the material, where a single colour is needed.
  virtual TVector3 MainColor() const = 0;

  // 1 - Transparency.
  float Opacity() const { return 1 - Transparency(); }

private:
  TX3DNode* FNode;
};

// A lit material of the Phong model, with the reflection and transmission parameters of the
// ray tracer. The reflection and transmission answers here are the defaults used when the
// node gives none.
class TPhongMaterialInfo : public TMaterialInfo {
  OSTREL_CLASS(TPhongMaterialInfo, TMaterialInfo)
public:
  using TMaterialInfo::TMaterialInfo;

  // DiffuseColor.
  TVector3 MainColor() const override { return DiffuseColor(); }

  virtual TVector3 DiffuseColor() const = 0;
  // Sets the node's diffuse colour.
  virtual void SetDiffuseColor(const TVector3& value) = 0;
  virtual TVector3 SpecularColor() const = 0;
  // Sets the node's specular colour.
  virtual void SetSpecularColor(const TVector3& value) = 0;
  virtual TVector3 AmbientColor() const = 0;
  // 0 .. 1.
  virtual float Shininess() const = 0;
  virtual TVector3 MirrorColor() const = 0;
  // (T, T, T) with T = Transparency.
  virtual TVector3 TransparencyColor() const;
  // MirrorColor.
  virtual TVector3 ReflSpecular() const { return MirrorColor(); }
  // DiffuseColor.
  virtual TVector3 ReflDiffuse() const { return DiffuseColor(); }
  // TransparencyColor.
  virtual TVector3 TransSpecular() const { return TransparencyColor(); }
  // TransparencyColor times DiffuseColor, component by component.
  virtual TVector3 TransDiffuse() const { return TransparencyColor() * DiffuseColor(); }
  // 1000000.
  virtual float ReflSpecularExp() const { return DefaultSpecularExp; }
  virtual float TransSpecularExp() const { return DefaultSpecularExp; }

  // The exponent of the Phong specular term: Shininess * 128, clamped to 0 .. 128.
  float ShininessExp() const;
  // True exactly when the ambient, diffuse and specular colours are all zero byte for byte
  // (a component of -0.0 is not zero): the material only emits.
  bool PureEmissive() const;

  // The exponents used when the node gives none.
  static constexpr float DefaultSpecularExp = 1000000;
};

// An unlit material: its main colour is the emissive colour.
class TUnlitMaterialInfo : public TMaterialInfo {
  OSTREL_CLASS(TUnlitMaterialInfo, TMaterialInfo)
public:
  using TMaterialInfo::TMaterialInfo;
  // EmissiveColor.
  TVector3 MainColor() const override { return EmissiveColor(); }
};

// A physically based material (metallic-roughness): its main colour is the base colour.
class TPhysicalMaterialInfo : public TMaterialInfo {
  OSTREL_CLASS(TPhysicalMaterialInfo, TMaterialInfo)
public:
  using TMaterialInfo::TMaterialInfo;
  // BaseColor.
  TVector3 MainColor() const override { return BaseColor(); }

  virtual TVector3 BaseColor() const = 0;
  virtual float Metallic() const = 0;
  virtual float Roughness() const = 0;
};

}  // namespace ostrel

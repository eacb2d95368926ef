/*
 * Moves shape associations between nodes when a shape's appearance or an appearance's material is
 * replaced, checks what stands at a file's top level, and fills or frees the node class registry.
 * Both notifiers take the old node from the field itself, so they must run before the field
 * receives the new value. Outside a scene they do nothing.
 */
#include "x3d/nodes/X3DNodeClasses.h"

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "x3d/nodes/X3DNodesNetworking.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Notifying setters

namespace {
// The material of an appearance, for the shape's notification; null for a node that is not a
// TAppearanceNode.
TX3DNode* MaterialOf(TX3DNode* appearance) {
  // A null appearance also gives null, since dynamic_cast of a null pointer yields null.
  auto* a = dynamic_cast<TAppearanceNode*>(appearance);
  return a ? a->FdMaterial->Value() : nullptr;
}
}  // namespace

void TAbstractShapeNode::NotifyAppearanceChange(TAppearanceNode* value) {
  TX3DNode* current = FdAppearance->Value();
  if (!Scene() || current == value) return;
  Scene()->TransferShapeAssociations(current, value, SceneShapes());
  TX3DNode* oldMaterial = MaterialOf(current);
  TX3DNode* newMaterial = MaterialOf(value);
  // The material is associated with the shapes separately from its appearance. If appearances A
  // and B share material M, only A to B is transferred and M keeps its associations.
  if (oldMaterial != newMaterial) Scene()->TransferShapeAssociations(oldMaterial, newMaterial, SceneShapes());
}

void TAppearanceNode::NotifyMaterialChange(TAbstractMaterialNode* value) {
  TX3DNode* current = FdMaterial->Value();
  if (Scene() && current != value) Scene()->TransferShapeAssociations(current, value, SceneShapes());
}

// ---------------------------------------------------------------------------------------------
// TX3DRootNode

TX3DRootNode::~TX3DRootNode() = default;

void TX3DRootNode::CheckTopLevelNode(const TX3DNode* node) const {
  // The null test must come first because the Is calls dereference the node; null passes without a
  // warning.
  if (!node || node->Is<TAbstractChildNode>() || node->Is<TAbstractGeometryNode_1>() ||
      node->Is<TLayerSetNode>())
    return;
  LogWarningFmt("VRML/X3D", "Node \"%s\" is not allowed at the top level of the X3D file", {node->X3DType()});
}

// ---------------------------------------------------------------------------------------------
// Start-up

void InitializeX3DNodeClasses() {
  // Must precede the registrations, which it would otherwise discard; it also lets a repeated
  // start-up begin with an empty registry.
  FinalizeNodesManager();
  for (const TX3DNodeRegistration& r : X3DNodeRegistrations()) r.Register();
  SetVRML1StateNodeClass(TVRML1StateNode::vsCoordinate3, &TCoordinate3Node_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsShapeHints, &TShapeHintsNode_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsFontStyle, &TFontStyleNode_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsMaterial, &TMaterialNode_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsMaterialBinding, &TMaterialBindingNode_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsNormal, &TNormalNode::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsNormalBinding, &TNormalBindingNode_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsTexture2, &TTexture2Node_1::StaticClass());
  SetVRML1StateNodeClass(TVRML1StateNode::vsTextureCoordinate2, &TTextureCoordinate2Node_1::StaticClass());
}

void FinalizeX3DNodeClasses() {
  FinalizeNodesManager();
  // Replaces whatever handler was installed, so none outlives the shut-down.
  AnchorDocumentHost().OnAnchorDocument = MakeMethod(&RefuseAnchorDocument);
}

}  // namespace ostrel

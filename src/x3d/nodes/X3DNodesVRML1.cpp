// Behaviour of the VRML 1.0 and Inventor nodes that act on the traverse state: the
// transformations and Texture2Transform at their place among their siblings, Separator,
// TransformSeparator, Switch, LOD and WWWInline, and the Inventor "hints" of ShapeHints.
#include "base/OstrelLog.h"
#include "x3d/OstrelInternalX3DLexer.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Transformations

void TAbstractTransformationNode_1::MiddleTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::MiddleTraverse(stateStack);
  // Changes the top state in place, so the transformation stays in force for the siblings that
  // follow, until an enclosing separator restores the state.
  ApplyTransformation(stateStack->Top()->ModelTransform);
}

void TMatrixTransformNode_1::ApplyTransformation(TTransformation& transformation) const {
  transformation.MultiplyMatrix(FdMatrix->Value());
}

namespace {

// Neutral arguments for MultiplySimple, so that a node with a single property leaves the other two
// unchanged. The rotation has angle 0 around a valid axis, not a zero vector.
const TVector4 NoRotation(0, 0, 1, 0);
const TVector3 NoScale(1, 1, 1);
const TVector3 NoTranslation(0, 0, 0);

}  // namespace

void TRotationNode_1::ApplyTransformation(TTransformation& transformation) const {
  transformation.MultiplySimple(FdRotation->Value(), NoScale, NoTranslation);
}

void TScaleNode_1::ApplyTransformation(TTransformation& transformation) const {
  transformation.MultiplySimple(NoRotation, FdScaleFactor->Value(), NoTranslation);
}

void TTranslationNode_1::ApplyTransformation(TTransformation& transformation) const {
  transformation.MultiplySimple(NoRotation, NoScale, FdTranslation->Value());
}

void TTransformNode_1::ApplyTransformation(TTransformation& transformation) const {
  transformation.Multiply(FdCenter->Value(), FdRotation->Value(), FdScaleFactor->Value(),
                          FdScaleOrientation->Value(), FdTranslation->Value());
}

void TRotationXYZNode::ApplyTransformation(TTransformation& transformation) const {
  TVector3 axis(0, 0, 0);
  const int32_t index = FdAxis->Value();
  // The field's integer picks the coordinate, so 1 gives the Y axis (0, 1, 0). A value outside
  // 0..2 falls back to X and cannot write past the vector.
  axis.Data[index >= 0 && index <= 2 ? index : 0] = 1;
  transformation.MultiplySimple(TVector4(axis, FdAngle->Value()), NoScale, NoTranslation);
}

// ---------------------------------------------------------------------------------------------
// Texture2Transform

TMatrix4 TTexture2TransformNode_1::TextureMatrix() const {
  const TVector2 translation = FdTranslation->Value(), center = FdCenter->Value(), scale = FdScaleFactor->Value();
  // Read from the right: the center goes to the origin, then scaling, rotation around Z, and the
  // way back with the translation. The work stays in the XY plane, with Z scaled by 1.
  return MakeTranslationMatrix(TVector3(translation.Data[0] + center.Data[0], translation.Data[1] + center.Data[1], 0)) *
         MakeRotationMatrix(FdRotation->Value(), TVector3(0, 0, 1)) *
         MakeScalingMatrix(TVector3(scale.Data[0], scale.Data[1], 1)) *
         MakeTranslationMatrix(TVector3(-center.Data[0], -center.Data[1], 0));
}

void TTexture2TransformNode_1::MiddleTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::MiddleTraverse(stateStack);
  TX3DGraphTraverseState* state = stateStack->Top();
  // Several of these nodes in a row add up. Multiplying on the right makes a later node act on the
  // coordinates before the earlier ones do.
  state->VRML1TextureMatrix = state->VRML1TextureMatrix * TextureMatrix();
}

// ---------------------------------------------------------------------------------------------
// ShapeHints

bool TShapeHintsNode_1::ParseNodeBodyElement(TX3DLexer& lexer, TX3DReaderNames& reader, int32_t positionInParent) {
  // The inherited parser goes first, and true means that the element has been consumed. When this
  // method returns false itself, it has not moved the lexer.
  if (TInherited::ParseNodeBodyElement(lexer, reader, positionInParent)) return true;
  if (lexer.Version().Major != 0 || lexer.Token() != TX3DToken::tkName || lexer.TokenName() != "hints") return false;
  // Steps over the name, so that Parse begins at the value.
  lexer.NextToken();
  // A temporary field that lives just for the parsing, as its flags are translated into the three
  // fields below. The order of the names fixes the flag indexes: SOLID 0, ORDERED 1, CONVEX 2.
  std::unique_ptr<TSFBitMask> hints =
      TSFBitMask::Create(this, false, "hints", {"SOLID", "ORDERED", "CONVEX"}, "NONE", "", {false, false, false});
  hints->Parse(lexer, reader, false);
  // All three fields are written, so a missing flag resets its field to 0. SOLID with CONVEX gives
  // shape type 1, vertex ordering 0 and face type 1.
  FdShapeType->SetValue(hints->Flags(0) ? 1 : 0);
  FdVertexOrdering->SetValue(hints->Flags(1) ? 2 : 0);
  FdFaceType->SetValue(hints->Flags(2) ? 1 : 0);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Grouping

void TAbstractSeparatorNode_1::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  // What the children do to the state happens on this pushed copy, and the Pop in AfterTraverse
  // discards it. The two calls must stay paired.
  stateStack->Push();
  TLocalFogNode* fog = nullptr;
  // The fog is looked up before the children are traversed, so it also reaches the shapes that
  // stand before it. With several fog nodes the last one wins; with none, the outer fog stays.
  for (int32_t i = 0; i < VRML1ChildrenCount(); ++i)
    if (TX3DNode* child = VRML1Children(i); child && child->Is<TLocalFogNode>())
      fog = static_cast<TLocalFogNode*>(child);
  if (fog) stateStack->Top()->CurrentLocalFog = fog;
}

void TAbstractSeparatorNode_1::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  stateStack->Pop();
  TInherited::AfterTraverse(stateStack);
}

void TTransformSeparatorNode_1::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  // Saves just the model transformation and does not push a state, so other changes made by the
  // children, such as the texture matrix, remain in force after this node. A list is used so that
  // nested traversals of the same node each find their own value.
  FSavedTransformations.push_back(stateStack->Top()->ModelTransform);
}

void TTransformSeparatorNode_1::AfterTraverse(TX3DGraphTraverseStateStack* stateStack) {
  // Needs the matching BeforeTraverse, because back() on an empty list is undefined.
  stateStack->Top()->ModelTransform = FSavedTransformations.back();
  FSavedTransformations.pop_back();
  TInherited::AfterTraverse(stateStack);
}

void* TSwitchNode_1::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  const int32_t which = FdWhichChild->Value();
  // -3 selects all the children by using the inherited enumeration.
  if (which == -3) return TInherited::DirectEnumerateActive(func);
  // -1 or an index past the end selects nothing. Null tells the caller that no child ended the
  // enumeration.
  if (which < 0 || which >= VRML1ChildrenCount()) return nullptr;
  return func(this, VRML1Children(which));
}

void* TLODNode_1::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (VRML1ChildrenCount() == 0) {
    // Enumeration runs again and again, so the flag limits the warning to one for each node.
    if (!FNoChildrenWarned) {
      FNoChildrenWarned = true;
      LogWarning("VRML/X3D", "LOD node must have at least one child");
    }
    return nullptr;
  }
  // The first child is taken whatever the distance, so the others are not reached by an active
  // enumeration.
  return func(this, VRML1Children(0));
}

void TWWWInlineNode_1::AfterCreate() {
  TInherited::AfterCreate();
  // VRML 1.0 files give the address of the inlined file in a field called "name", which is read
  // into the url here.
  FdUrl->AddAlternativeName("name", 1);
}

}  // namespace ostrel

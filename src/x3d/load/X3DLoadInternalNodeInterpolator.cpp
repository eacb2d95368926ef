/*
 * Turns key-frame models into one graph that plays them. BakeAnimations validates the key nodes,
 * hands them one at a time to InterpolateAnimation, and passes the resulting frame lists to
 * LoadToX3D, which wires them to sensors and switches. For two neighbouring keys the order is
 * fixed: the structure check comes first, because the merge, the cost count and the interpolation
 * index both graphs in parallel and cast without checking again. The merge then makes the newer
 * key share its unchanged subgraphs with the older one, and the later walks skip whatever is
 * shared. Frames are passed around as raw pointers, so a NodeOwner or a TBakedAnimation has to
 * hold a node before the previous holder lets go.
 */
#include "x3d/load/X3DLoadInternalNodeInterpolator.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

namespace {

// A limit of ContentLimits() that one animation passed; BakeAnimations names the animation.
OSTREL_DECLARE_EXCEPTION(EAnimationLimit, Exception);

[[noreturn]] void Different(const std::string& text) {
  throw EModelsStructureDifferent("Models are structurally different: " + text);
}

// The pair is ordered, so the two hashes are mixed unequally. A plain xor would give (a, b) and
// (b, a) the same value and turn each pair (a, a) into 0.
struct TNodePairHash {
  size_t operator()(const std::pair<const TX3DNode*, const TX3DNode*>& p) const {
    const std::hash<const void*> h;
    return h(p.first) ^ (h(p.second) * 0x9E3779B97F4A7C15ull);
  }
};
template <class TValue>
using TNodePairMap = std::unordered_map<std::pair<const TX3DNode*, const TX3DNode*>, TValue, TNodePairHash>;

// The walks below follow both graphs together; a pair of nodes met again along another path
// is answered by its first visit, so shared nodes cost one visit and stay shared. Graphs read
// from files nest at most ContentLimits().ParseNestingDepth levels; a walk stops there.
int32_t DepthLimit() { return std::max(ContentLimits().ParseNestingDepth, 1); }

// Whether LerpSubgraphs can make a node of the class of `node` holding the same fields.
bool CopyableNode(const TX3DNode* node) {
  // LerpSubgraphs builds a node from its class alone, so a node with interface declarations of its
  // own could not be rebuilt with the same fields. TLerp and TLerpCost both ask here and so agree
  // on what is copied.
  return !dynamic_cast<const TX3DPrototypeNode*>(node) && !dynamic_cast<const TX3DUnknownNode*>(node) &&
         !node->InterfaceDeclarations();
}

// Walks depth first and throws at the first difference, so a normal return is the positive answer.
// The other walks rely on that answer for their counts and casts.
class TStructureCheck {
public:
  void Check(TX3DNode* first, TX3DNode* second, int32_t depth) {
    // The pair is recorded before its children are visited, which ends cycles. Treating an
    // unfinished pair as matching does no harm, since a difference found later throws out of the
    // whole check.
    if (!FVisited.insert({first, second}).second) return;
    // Too much depth counts as a difference here, whereas TMerge answers "not equal" and TLerp
    // falls back to the first node.
    if (depth >= DepthLimit()) Different(Format("nodes nested deeper than %d levels", DepthLimit()));
    // The comparison is for the exact class, not a common base. That is what allows the
    // static_casts on the second node and the field-by-field pairing below.
    if (&first->ClassInfo() != &second->ClassInfo())
      Different(Format("Different nodes classes: \"%s\" and \"%s\"", first->ClassName(), second->ClassName()));
    auto* inline1 = dynamic_cast<TInlineNode*>(first);
    // Both inline nodes load before anything is counted or compared, so that the comparison sees
    // them in the same state.
    if (inline1) {
      inline1->LoadInlined(false);
      static_cast<TInlineNode*>(second)->LoadInlined(false);
    }
    if (first->Name() != second->Name())
      Different(Format("Different names of nodes: \"%s\" and \"%s\"", first->Name(), second->Name()));
    // Base URLs may differ as long as a relative name resolves to the same place from both, as
    // with two model files in one directory. The probe name "test" is only resolved as a path.
    if (first->BaseUrl() != second->BaseUrl() && first->PathFromBaseUrl("test") != second->PathFromBaseUrl("test"))
      Different(Format("BaseUrl of nodes different (will resolve relative URLs to different things): \"%s\" and \"%s\"",
                       first->BaseUrl(), second->BaseUrl()));
    if (first->VRML1ChildrenCount() != second->VRML1ChildrenCount())
      Different(Format("Different number of Inventor / VRML 1.0 children in nodes: %d vs %d",
                       first->VRML1ChildrenCount(), second->VRML1ChildrenCount()));
    for (int32_t i = 0; i < first->VRML1ChildrenCount(); ++i)
      Check(first->VRML1Children(i), second->VRML1Children(i), depth + 1);
    if (first->FieldsCount() != second->FieldsCount())
      Different(Format("Different number of fields in nodes: \"%d\" and \"%d\"", first->FieldsCount(),
                       second->FieldsCount()));
    for (int32_t i = 0; i < first->FieldsCount(); ++i) CheckField(i, first->Fields(i), second->Fields(i), inline1, depth);
  }

private:
  void CheckField(int32_t index, TX3DField* f1, TX3DField* f2, const TInlineNode* inlineNode, int32_t depth) {
    if (&f1->ClassInfo() != &f2->ClassInfo())
      Different(Format("Different type of field number %d in nodes: \"%s\" and \"%s\"", index, f1->ClassName(),
                       f2->ClassName()));
    if (auto* sf1 = dynamic_cast<TSFNode*>(f1)) {
      auto* sf2 = static_cast<TSFNode*>(f2);
      // Weak links are not followed when both sides are weak, so their targets may differ. If one
      // side alone is weak, the pair counts as different as soon as either side holds a node.
      if (sf1->WeakLink() && sf2->WeakLink()) return;
      if (sf1->Value() && sf2->Value() && !sf1->WeakLink() && !sf2->WeakLink()) {
        Check(sf1->Value(), sf2->Value(), depth + 1);
      } else if (sf1->Value() || sf2->Value()) {
        Different(Format("Field \"%s\" of type SFNode is once NULL and once not-NULL", sf1->Name()));
      }
      return;
    }
    if (auto* mf1 = dynamic_cast<TMFNode*>(f1)) {
      auto* mf2 = static_cast<TMFNode*>(f2);
      if (mf1->Count() != mf2->Count())
        Different(Format("Different number of children in MFNode field \"%s\": %d vs %d", mf1->NiceName(), mf1->Count(),
                         mf2->Count()));
      for (int64_t j = 0; j < mf1->Count(); ++j) {
        TX3DNode* a = mf1->Items(j);
        TX3DNode* b = mf2->Items(j);
        if (a && b) Check(a, b, depth + 1);
        else if (a || b) Different(Format("Item %d of MFNode field \"%s\" is once NULL and once not-NULL", j, mf1->NiceName()));
      }
      return;
    }
    // Values that can be interpolated may differ, since that is the animation itself. Lists still
    // need equal lengths because their items are paired: 8 points against 9 is a structural
    // difference.
    if (f1->CanAssignLerp()) {
      auto* m1 = dynamic_cast<TX3DMultField*>(f1);
      if (m1 && m1->Count() != static_cast<TX3DMultField*>(f2)->Count())
        Different(Format("Different length of multiple-value fields \"%s\" and \"%s\": \"%d\" and \"%d\"", f1->Name(),
                         f2->Name(), m1->Count(), static_cast<TX3DMultField*>(f2)->Count()));
      return;
    }
    // The url of an inline node may differ between key frames. Other fields that cannot be
    // interpolated must be equal, because TLerp copies the first node's value for the whole
    // interval.
    if (inlineNode && f1->Name() == "url") return;
    if (!f1->EqualsField(*f2)) Different(Format("Fields \"%s\" (class \"%s\") are not equal", f1->Name(), f1->ClassName()));
  }

  std::unordered_set<std::pair<const TX3DNode*, const TX3DNode*>, TNodePairHash> FVisited;
};

// Expects two graphs that passed TStructureCheck. It changes the target as it goes, so the target
// may already share nodes with the source even when the final answer is false.
class TMerge {
public:
  bool Merge(TX3DNode* target, TX3DNode* source, int32_t depth) {
    if (target == source) return true;
    const auto found = FDone.find({target, source});
    if (found != FDone.end()) return found->second;
    // A pair met again answers the same; until its first visit ends, it is not equal.
    FDone[{target, source}] = false;
    // At the depth limit the pair counts as unequal, so it is not replaced and its ancestors are
    // reported as changed too.
    const bool equal = depth < DepthLimit() && MergeChildren(target, source, depth);
    FDone[{target, source}] = equal;
    return equal;
  }

private:
  // A difference in one child does not stop the walk over its siblings. If a shape's material
  // changes but its geometry does not, the answer is false, yet the geometry is now the source's
  // node.
  bool MergeChildren(TX3DNode* target, TX3DNode* source, int32_t depth) {
    bool result = true;
    for (int32_t i = 0; i < target->VRML1ChildrenCount(); ++i) {
      TX3DNode* t = target->VRML1Children(i);
      TX3DNode* s = source->VRML1Children(i);
      if (Merge(t, s, depth + 1)) {
        // Retiring comes before the replacement, because the parent may hold the last reference to
        // the node and would free it on the spot.
        Retire(t);
        target->VRML1ChildReplace(i, s);
      } else {
        result = false;
      }
    }
    // When a VRML 1.0 child differs, the node's fields are neither compared nor merged, so nodes
    // below those fields stay unshared.
    if (!result) return false;
    for (int32_t i = 0; i < target->FieldsCount(); ++i) {
      TX3DField* ft = target->Fields(i);
      TX3DField* fs = source->Fields(i);
      if (auto* st = dynamic_cast<TSFNode*>(ft)) {
        auto* ss = static_cast<TSFNode*>(fs);
        // The structure check made sure that both values are null together, so testing the target
        // is enough. Weak links are skipped and cannot make the nodes unequal.
        if (!st->Value() || st->WeakLink() || ss->WeakLink()) continue;
        TX3DNode* t = st->Value();
        if (Merge(t, ss->Value(), depth + 1)) {
          Retire(t);
          st->SetValue(ss->Value());
        } else {
          result = false;
        }
      } else if (auto* mt = dynamic_cast<TMFNode*>(ft)) {
        auto* ms = static_cast<TMFNode*>(fs);
        for (int64_t j = 0; j < mt->Count(); ++j) {
          TX3DNode* t = mt->Items(j);
          TX3DNode* s = ms->Items(j);
          if (!t || !s) continue;
          if (Merge(t, s, depth + 1)) {
            Retire(t);
            mt->Replace(j, s);
          } else {
            result = false;
          }
        }
      } else if (ft->CanAssignLerp() && !ft->EqualsField(*fs)) {
        result = false;
      }
    }
    return result;
  }
  // A replaced node lives until the merge ends: the pairs remembered name it.
  void Retire(TX3DNode* node) { FRetired.emplace_back(node); }

  TNodePairMap<bool> FDone;
  std::vector<NodeOwner<TX3DNode>> FRetired;
};

// Serves a single fraction: FDone remembers nodes already built for that fraction, so an instance
// must not be reused for another frame.
class TLerp {
public:
  explicit TLerp(float fraction) : FFraction(fraction) {}

  NodeOwner<TX3DNode> Lerp(TX3DNode* first, TX3DNode* second, int32_t depth) {
    // Returning the first node itself is what keeps frames small: subgraphs merged beforehand
    // arrive here as the same pointer and are referenced instead of copied.
    if (first == second || depth >= DepthLimit() || !CopyableNode(first)) return NodeOwner<TX3DNode>(first);
    const auto found = FDone.find({first, second});
    if (found != FDone.end()) return NodeOwner<TX3DNode>(found->second);
    NodeOwner<TX3DNode> result = TX3DNode::Create(first->ClassInfo(), first->Name(), first->BaseUrl());
    // Fields are paired by index below, so a new node with another number of fields cannot be
    // filled and the first node is used. This happens before the pair is recorded, leaving no
    // unfinished entry in FDone.
    if (result->FieldsCount() != first->FieldsCount()) return NodeOwner<TX3DNode>(first);
    // Recorded before the children are built, so a path leading back to this pair finds the new
    // node instead of recursing. The map does not own it; the local owner and then the parent keep
    // it alive.
    FDone.emplace(std::make_pair(first, second), result.get());
    if (auto* inlineNode = dynamic_cast<TInlineNode*>(result.get())) inlineNode->SetInlinedFromChild();
    // A root carries data outside its fields. The forced version matters most here: LoadToX3D
    // reads it from each frame to decide whether the frame needs a Separator.
    if (auto* root = dynamic_cast<TX3DRootNode*>(result.get())) CopyFileData(*static_cast<TX3DRootNode*>(first), *root);
    for (int32_t i = 0; i < first->VRML1ChildrenCount(); ++i)
      result->VRML1ChildAdd(Lerp(first->VRML1Children(i), second->VRML1Children(i), depth + 1).get());
    for (int32_t i = 0; i < first->FieldsCount(); ++i) {
      TX3DField* r = result->Fields(i);
      TX3DField* f1 = first->Fields(i);
      TX3DField* f2 = second->Fields(i);
      if (auto* s1 = dynamic_cast<TSFNode*>(f1)) {
        auto* s2 = static_cast<TSFNode*>(f2);
        auto* sr = static_cast<TSFNode*>(r);
        if (s1->WeakLink() || s2->WeakLink() || !s1->Value() || !s2->Value()) sr->SetValue(s1->Value());
        else sr->SetValue(Lerp(s1->Value(), s2->Value(), depth + 1).get());
      } else if (auto* m1 = dynamic_cast<TMFNode*>(f1)) {
        auto* m2 = static_cast<TMFNode*>(f2);
        auto* mr = static_cast<TMFNode*>(r);
        // A newly created node could start with items of its own, and the interpolated children
        // would otherwise be appended after them.
        mr->Clear();
        for (int64_t j = 0; j < m1->Count(); ++j) {
          TX3DNode* a = m1->Items(j);
          TX3DNode* b = m2->Items(j);
          if (a && b) mr->Add(Lerp(a, b, depth + 1).get());
          else if (a) mr->Add(a);
        }
      } else if (f1->CanAssignLerp()) {
        r->AssignLerp(FFraction, *f1, *f2);
      } else {
        r->Assign(*f1);
      }
    }
    return result;
  }

private:
  static void CopyFileData(const TX3DRootNode& from, TX3DRootNode& to) {
    to.SetHasForceVersion(from.HasForceVersion());
    to.SetForceVersion(from.ForceVersion());
    to.SetScale(from.Scale());
    to.SetProfile(from.Profile());
    to.Components() = from.Components();
    to.Meta().Assign(from.Meta());
  }

  float FFraction;
  TNodePairMap<TX3DNode*> FDone;
};

// The values that one frame made by LerpSubgraphs copies: one per node made, plus the items
// of its list fields.
class TLerpCost {
public:
  // The early returns and the recursion must stay in step with TLerp::Lerp, or the limit would be
  // checked against the wrong amount. Example: a node without lists whose child has one list of
  // 100 points costs 1 + 1 + 100 = 102.
  int64_t Count(const TX3DNode* first, const TX3DNode* second, int32_t depth) {
    if (first == second || depth >= DepthLimit() || !CopyableNode(first)) return 0;
    // A pair reached again costs nothing, because TLerp reuses the node it made on the first
    // visit.
    if (!FVisited.insert({first, second}).second) return 0;
    int64_t values = 1;
    for (int32_t i = 0; i < first->VRML1ChildrenCount(); ++i)
      values += Count(first->VRML1Children(i), second->VRML1Children(i), depth + 1);
    for (int32_t i = 0; i < first->FieldsCount(); ++i) {
      const TX3DField* f1 = first->Fields(i);
      const TX3DField* f2 = second->Fields(i);
      if (auto* s1 = dynamic_cast<const TSFNode*>(f1)) {
        auto* s2 = static_cast<const TSFNode*>(f2);
        if (!s1->WeakLink() && !s2->WeakLink() && s1->Value() && s2->Value())
          values += Count(s1->Value(), s2->Value(), depth + 1);
      } else if (auto* m1 = dynamic_cast<const TMFNode*>(f1)) {
        auto* m2 = static_cast<const TMFNode*>(f2);
        for (int64_t j = 0; j < m1->Count(); ++j)
          if (m1->Items(j) && m2->Items(j)) values += Count(m1->Items(j), m2->Items(j), depth + 1);
      } else if (auto* list = dynamic_cast<const TX3DMultField*>(f1)) {
        // List items count whether the field is interpolated or merely copied, since both fill a
        // list in the new node.
        values += list->Count();
      }
    }
    return values;
  }

private:
  std::unordered_set<std::pair<const TX3DNode*, const TX3DNode*>, TNodePairHash> FVisited;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBakedAnimation

TNodeInterpolator::TBakedAnimation::~TBakedAnimation() {
  // The frames go before the lists that name them.
  FHeld.clear();
}

void TNodeInterpolator::TBakedAnimation::Hold(TX3DNode* node) {
  // The set lets each distinct node take one reference however often it appears in Nodes. Null is
  // not held.
  if (node && FHeldSet.insert(node).second) FHeld.emplace_back(node);
}

void TNodeInterpolator::TBakedAnimation::AddFrame(TX3DNode* node) {
  // Most frames repeat the last one: only a new node needs the search.
  if (Nodes.Count() == 0 || Nodes.Last() != node) Hold(node);
  Nodes.Add(node);
}

void TNodeInterpolator::TBakedAnimation::SetFrame(int64_t index, TX3DNode* node) {
  // The new node is held before it is listed. The frame it replaces stays held until the animation
  // is destroyed, as it may still stand at other positions.
  Hold(node);
  Nodes.SetItem(index, node);
}

// ---------------------------------------------------------------------------------------------
// The operations

void TNodeInterpolator::CheckStructurallyEqual(TX3DNode* first, TX3DNode* second, float equalityEpsilon) {
  (void)equalityEpsilon;
  // Each call starts with an empty memory of visited pairs. It could not be kept between calls,
  // because the merge rewrites the graphs in between.
  TStructureCheck().Check(first, second, 0);
}

bool TNodeInterpolator::MergeEqualSubgraphs(TX3DNode* target, TX3DNode* source, float equalityEpsilon) {
  (void)equalityEpsilon;
  return TMerge().Merge(target, source, 0);
}

NodeOwner<TX3DNode> TNodeInterpolator::LerpSubgraphs(float fraction, TX3DNode* first, TX3DNode* second) {
  return TLerp(fraction).Lerp(first, second, 0);
}

std::unique_ptr<TNodeInterpolator::TBakedAnimation> TNodeInterpolator::InterpolateAnimation(
    const TGetKeyFrame& getKeyFrame, int64_t keyCount, uint32_t scenesPerTime, float equalityEpsilon) {
  if (keyCount < 1) throw Exception("An animation needs at least one key frame");
  const TContentLimits& limits = ContentLimits();
  auto baked = std::make_unique<TBakedAnimation>();
  TX3DRootNode* keyNode = nullptr;
  float keyTime = 0;
  auto checkTime = [&](int64_t index) {
    if (!std::isfinite(keyTime))
      throw Exception(Format("Key frame %d of an animation has a time that is not a finite number", index));
  };
  getKeyFrame(0, keyNode, keyTime);
  // The first key node is held before its time is checked, so an exception from checkTime frees it
  // along with the baked animation.
  baked->AddFrame(keyNode);
  checkTime(0);
  TX3DNode* lastNode = keyNode;
  int64_t lastIndex = 0;
  float lastTime = keyTime;
  int64_t values = 0;
  baked->TimeBegin = keyTime;
  for (int64_t i = 1; i < keyCount; ++i) {
    getKeyFrame(i, keyNode, keyTime);
    // The key node is this function's from here; it is freed unless a frame takes it.
    const NodeOwner<TX3DNode> node(keyNode);
    checkTime(i);
    bool structurallyEqual = true;
    // A structural difference is an expected outcome and is only logged; the keys are then joined
    // by a jump. Other exceptions leave the function.
    try {
      CheckStructurallyEqual(lastNode, node.get(), equalityEpsilon);
    } catch (const EModelsStructureDifferent& e) {
      structurallyEqual = false;
      LogLine("TNodeInterpolator",
              Format("Nodes %d and %d structurally different, so animation will not be smoothed between them: ", i - 1, i) +
                  e.Message());
    }
    const float scenes = static_cast<float>(scenesPerTime) * (keyTime - lastTime);
    // Written as a negated comparison so that a NaN also counts as too many. An infinite product,
    // possible when the difference of two finite times overflows, is caught here before Round
    // would convert it to an integer.
    const bool tooMany = !(scenes <= static_cast<float>(limits.BakedAnimationFrames));
    // Rounded to nearest (ties to even), at least 1.
    const int64_t count = tooMany || scenes <= 0.5f ? 1 : Round(scenes);
    if (tooMany || baked->Nodes.Count() + count > limits.BakedAnimationFrames)
      throw EAnimationLimit(Format("more than %d frames (ContentLimits().BakedAnimationFrames)",
                                   limits.BakedAnimationFrames));
    // On entry lastIndex is the position of the newest frame. Positions lastIndex + 1 to last - 1
    // are filled in between, and last belongs to the new key.
    const int64_t last = lastIndex + count;

    // The new key is the merge target, so the older node, already used in earlier frames, is left
    // unchanged. When the two are equal the older node is repeated and the new one is freed at the
    // end of the iteration. When they are not, the sharing already made still lowers the cost
    // counted below.
    if (structurallyEqual && (node.get() == lastNode || MergeEqualSubgraphs(node.get(), lastNode, equalityEpsilon))) {
      for (int64_t j = 0; j < count; ++j) baked->AddFrame(lastNode);
    } else if (structurallyEqual) {
      const int64_t perFrame = TLerpCost().Count(lastNode, node.get(), 0);
      // Only count - 1 frames are generated, as the last one is the key itself; count > 1 also
      // guards the division. Dividing the remaining budget avoids an overflow in the product.
      // Example: 30 frames at 102 values each use 29 * 102 = 2958.
      if (count > 1 && perFrame > (limits.BakedAnimationValues - values) / (count - 1))
        throw EAnimationLimit(Format("its generated frames would copy more than %d values "
                                     "(ContentLimits().BakedAnimationValues)",
                                     limits.BakedAnimationValues));
      values += perFrame * (count - 1);
      // With count 4 the fractions are 0.25, 0.5 and 0.75; the fourth frame is the key node added
      // after the loop.
      for (int64_t j = lastIndex + 1; j < last; ++j) {
        const auto fraction = static_cast<float>(static_cast<double>(j - lastIndex) / static_cast<double>(last - lastIndex));
        // AddFrame takes its own reference while the temporary owner still exists, since that
        // owner ends with the statement.
        baked->AddFrame(LerpSubgraphs(fraction, lastNode, node.get()).get());
      }
      baked->AddFrame(node.get());
      lastNode = node.get();
    } else {
      // The old model stands still until the new key's time and then jumps: count 4 gives three
      // repeats and then the new node.
      for (int64_t j = lastIndex + 1; j < last; ++j) baked->AddFrame(lastNode);
      baked->AddFrame(node.get());
      lastNode = node.get();
    }
    // Time and index move on even when equal keys left lastNode at the older node, so the next
    // interval is measured from the key just read.
    lastTime = keyTime;
    lastIndex = baked->Nodes.Count() - 1;
  }
  // A single key frame leaves TimeEnd equal to TimeBegin, and so a Duration of 0.
  baked->TimeEnd = keyTime;
  return baked;
}

NodeOwner<TX3DRootNode> TNodeInterpolator::BakeAnimations(TAnimationList& animations) {
  TBakedAnimationList bakedList;
  NodeOwner<TX3DRootNode> result;
  try {
    for (int64_t a = 0; a < animations.Count(); ++a) {
      TAnimation& animation = *animations[a];
      const int64_t keyCount = animation.KeyNodes.Count();
      if (keyCount == 0) throw Exception(Format("Animation \"%s\" has no key frames", animation.Name));
      if (animation.KeyTimes.Count() != keyCount)
        throw Exception(Format("Animation \"%s\" has %d key frames but %d key times", animation.Name, keyCount,
                               animation.KeyTimes.Count()));
      if (animation.ScenesPerTime == 0)
        throw Exception(Format("Animation \"%s\" must generate a positive number of scenes per second", animation.Name));
      // All keys of the animation are checked before the first is handed over, which makes the
      // static_cast in getKeyFrame valid. A null entry fails the root node test too.
      for (int64_t i = 0; i < keyCount; ++i) {
        if (!std::isfinite(animation.KeyTimes[i]))
          throw Exception(Format("Animation \"%s\": the time of key frame %d is not a finite number", animation.Name, i));
        if (!dynamic_cast<TX3DRootNode*>(animation.KeyNodes[i]))
          throw Exception(Format("Animation \"%s\": key frame %d is not a root node", animation.Name, i));
      }
      // Each key node is handed over as it is taken: from then on the interpolation owns it.
      auto getKeyFrame = [&animation](int64_t index, TX3DRootNode*& keyNode, float& time) {
        keyNode = static_cast<TX3DRootNode*>(animation.KeyNodes[index]);
        // The null marks the entry as taken, so FreeKeyNodes, called from the catch below, does
        // not free a node that the interpolation already owns.
        animation.KeyNodes.SetItem(index, nullptr);
        time = animation.KeyTimes[index];
      };
      std::unique_ptr<TBakedAnimation> baked;
      try {
        baked = InterpolateAnimation(getKeyFrame, keyCount, animation.ScenesPerTime, animation.EqualityEpsilon);
      } catch (EAnimationLimit& e) {
        throw Exception(Format("Animation \"%s\": %s", animation.Name, e.Message()));
      }
      baked->Name = animation.Name;
      baked->Loop = animation.Loop;
      baked->Backwards = animation.Backwards;
      baked->BoundingBox = animation.BoundingBox;
      // The list takes ownership, so the frames outlive this iteration and are still held while
      // LoadToX3D attaches them to the graph.
      bakedList.Add(baked.release());
    }
    result = LoadToX3D(bakedList);
  } catch (...) {
    // What the baked animations hold is freed with them; the key nodes not taken yet here.
    FreeKeyNodes(animations);
    throw;
  }
  // On success the lists contain only the nulls left by getKeyFrame, so clearing them frees
  // nothing.
  for (int64_t a = 0; a < animations.Count(); ++a) animations[a]->KeyNodes.Clear();
  return result;
}

NodeOwner<TX3DRootNode> TNodeInterpolator::LoadToX3D(TBakedAnimationList& baked) {
  const std::string baseUrl =
      baked.Count() > 0 && baked[0]->Nodes.Count() > 0 && baked[0]->Nodes[0] ? baked[0]->Nodes[0]->BaseUrl() : std::string();
  NodeOwner<TX3DRootNode> root = TX3DNode::Create<TX3DRootNode>("", baseUrl);
  NodeOwner<TSwitchNode> chooseAnimation = TX3DNode::Create<TSwitchNode>("ChooseAnimation", baseUrl);
  for (int64_t k = 0; k < baked.Count(); ++k) {
    TBakedAnimation& animation = *baked[k];
    const std::string& name = animation.Name;
    NodeOwner<TGroupNode> group = TX3DNode::Create<TGroupNode>(name + "_Group", baseUrl);

    NodeOwner<TIntegerSequencerNode> sequencer = TX3DNode::Create<TIntegerSequencerNode>(name + "_IntegerSequencer", baseUrl);
    sequencer->FdForceContinuousValue_changed->SetValue(true);
    const int64_t n = animation.Nodes.Count();
    TSingleList& key = sequencer->FdKey->Items();
    TLongIntList& keyValue = sequencer->FdKeyValue->Items();
    const int64_t keys = animation.Backwards ? 2 * n : n;
    key.SetCount(keys);
    keyValue.SetCount(keys);
    // Each frame gets an equal share of the cycle. For n = 3 played backwards too, the keys are 0,
    // 1/6, 2/6, 3/6, 4/6 and 5/6 with values 0, 1, 2, 2, 1, 0, so the turning frame is shown for
    // two shares.
    for (int64_t i = 0; i < keys; ++i) {
      key.L()[i] = static_cast<float>(static_cast<double>(i) / static_cast<double>(keys));
      keyValue.L()[i] = static_cast<int32_t>(i < n ? i : 2 * n - 1 - i);
    }
    group->FdChildren->Add(sequencer.get());

    NodeOwner<TSwitchNode> frames = TX3DNode::Create<TSwitchNode>(name + "_Switch_ChooseAnimationFrame", baseUrl);
    // A VRML 1.0 frame is put into a Separator (one per distinct frame).
    std::unordered_map<TX3DNode*, TX3DNode*> wrapped;
    for (int64_t i = 0; i < n; ++i) {
      TX3DNode* frame = animation.Nodes[i];
      auto* frameRoot = dynamic_cast<TX3DRootNode*>(frame);
      if (frameRoot && frameRoot->HasForceVersion() && frameRoot->ForceVersion().Major <= 1) {
        // The reference points into the map: it is null at a frame's first appearance and is
        // filled below, so repeats of the frame find the same Separator.
        TX3DNode*& separator = wrapped[frame];
        if (!separator) {
          NodeOwner<TSeparatorNode_1> made = TX3DNode::Create<TSeparatorNode_1>("", baseUrl);
          made->VRML1ChildAdd(frame);
          separator = made.get();
          // The Separator must join the Switch before this block ends, because the map holds only
          // a raw pointer and the owner goes out of scope here. The continue then keeps it from
          // being added twice.
          frames->FdChildren->Add(made.get());
          continue;
        }
        frame = separator;
      }
      // One child is added per position, repeats included, because the sequencer's values are used
      // directly as child indices of this Switch.
      frames->FdChildren->Add(frame);
    }
    frames->SetWhichChoice(0);
    group->FdChildren->Add(frames.get());

    NodeOwner<TTimeSensorNode> timeSensor = TX3DNode::Create<TTimeSensorNode>(name, baseUrl);
    // Playing there and back takes twice the time: keys spanning 2 seconds give a cycle of 4.
    timeSensor->FdCycleInterval->SetValue(animation.Backwards ? 2.0 * animation.Duration() : animation.Duration());
    timeSensor->FdLoop->SetValue(animation.Loop);
    root->FdChildren->Add(timeSensor.get());
    // The time fraction drives the sequencer, and the sequencer's integer selects the visible
    // frame through the next route.
    root->AddRouteBetween(timeSensor->EventFraction_changed, sequencer->EventSet_fraction);
    root->AddRouteBetween(sequencer->EventValue_changed, frames->FdWhichChoice->EventIn());
    root->ExportNode(timeSensor.get());

    NodeOwner<TValueTriggerNode> trigger = TX3DNode::Create<TValueTriggerNode>(name + "_ValueTrigger", "");
    root->FdChildren->Add(trigger.get());
    root->AddRouteBetween(timeSensor->EventIsActive, trigger->EventTrigger);
    // The trigger sends the constant k when the sensor's activity event arrives, bringing this
    // animation to the front. It matches because each pass of the loop adds exactly one child to
    // ChooseAnimation, in list order.
    TX3DField* choice =
        trigger->AddCustomField(TSFInt32::Create(trigger.get(), true, "whichChoice", static_cast<int32_t>(k)));
    root->AddRouteBetween(choice->EventOut(), chooseAnimation->FdWhichChoice->EventIn());

    NodeOwner<TCollisionNode> collision = TX3DNode::Create<TCollisionNode>("", baseUrl);
    // The frames' group is wrapped with the fixed box, so collisions do not depend on which frame
    // is showing.
    collision->SetChildrenWithBoxProxy(group.get(), animation.BoundingBox);
    chooseAnimation->FdChildren->Add(collision.get());
  }
  // The first animation's first frame is visible before anything plays. For an empty list the
  // index names no child and nothing is shown.
  chooseAnimation->SetWhichChoice(0);
  root->FdChildren->Add(chooseAnimation.get());
  return root;
}

void TNodeInterpolator::FreeKeyNodes(TAnimationList& animations) {
  // A node listed twice is freed once.
  std::unordered_set<TX3DNode*> seen;
  // The owners are collected first and release their nodes only on return. A key node that is also
  // part of another key's graph is therefore still alive when its own entry is reached.
  std::vector<NodeOwner<TX3DNode>> owners;
  for (int64_t a = 0; a < animations.Count(); ++a) {
    TX3DNodeList& keys = animations[a]->KeyNodes;
    for (TX3DNode* node : keys)
      if (node && seen.insert(node).second) owners.emplace_back(node);
    keys.Clear();
  }
}

}  // namespace ostrel

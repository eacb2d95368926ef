// Key-frame animations baked into one X3D graph. A reader that describes an animation as
// whole models at given times (model sequences, frame-animation files, MD3) hands them over
// as TNodeInterpolator::TAnimation records; BakeAnimations checks that neighbouring key frames
// have the same structure, generates the frames in between by interpolating every field that
// can be interpolated, shares what did not change between frames, and wires the frames to a
// TimeSensor named after the animation (exported from the root), an IntegerSequencer and
// Switch nodes, so that the scene plays the animation by its name. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/OstrelBoxes.h"
#include "base/OstrelClasses.h"
#include "base/OstrelStructList.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

class TDOMElement;

// Two key frames differ in structure; the message begins "Models are structurally different: ".
OSTREL_DECLARE_EXCEPTION(EModelsStructureDifferent, Exception);

// A class of class operations only.
class TNodeInterpolator {
public:
  TNodeInterpolator() = delete;

  // One key-frame animation as a reader delivers it.
  class TAnimation : public TObject {
    OSTREL_CLASS(TAnimation, TObject)
  public:
    TAnimation() = default;
    // The key frames, each a TX3DRootNode; the list does not own them (FreeKeyNodes frees
    // them; BakeAnimations consumes them).
    TX3DNodeList KeyNodes;
    // One time in seconds per key node, strictly increasing.
    TSingleList KeyTimes;
    std::string Name = "animation";
    // Frames generated per second of animation; 0 is refused by BakeAnimations.
    uint32_t ScenesPerTime = 30;
    // Carried into the structure check and the merge, where the fields' own equality tests
    // decide, so it does not change their outcome.
    float EqualityEpsilon = 0.001f;
    bool Loop = false;
    // Play forwards, then backwards.
    bool Backwards = false;
    // The animation's box for collisions; empty: the animation takes part in none.
    TBox3D BoundingBox = TBox3D::Empty();
  };
  // Owns its animations (not their key nodes).
  using TAnimationList = TObjectList<TAnimation>;

  // One animation after baking. It keeps each distinct frame node alive while it exists (one
  // keep-existing reference each), so that destroying it frees the frames that nothing else
  // took; LoadToX3D makes the frames belong to the graph it builds.
  class TBakedAnimation : public TObject {
    OSTREL_CLASS(TBakedAnimation, TObject)
  public:
    TBakedAnimation() = default;
    ~TBakedAnimation() override;
    // One frame per generated scene; the same node may stand at several positions.
    TX3DNodeList Nodes;
    float TimeBegin = 0, TimeEnd = 0;
    std::string Name;
    bool Loop = false;
    bool Backwards = false;
    TBox3D BoundingBox = TBox3D::Empty();
    float Duration() const { return TimeEnd - TimeBegin; }

    // Appends `node` to Nodes, holding it when it is new to the animation.
    void AddFrame(TX3DNode* node);
    // Makes frame `index` the node `node` (held as AddFrame holds).
    void SetFrame(int64_t index, TX3DNode* node);

  private:
    void Hold(TX3DNode* node);
    std::vector<NodeOwner<TX3DNode>> FHeld;
    std::unordered_set<TX3DNode*> FHeldSet;
  };
  using TBakedAnimationList = TObjectList<TBakedAnimation>;

  // The source of the key frames of InterpolateAnimation: for `index` (0 .. count - 1, each
  // asked once, in order) the key node, handed over to the interpolation, and its time.
  using TGetKeyFrame = std::function<void(int64_t index, TX3DRootNode*& keyNode, float& time)>;

  // Bakes every animation of the list into a new root (the caller owns it): for each
  // animation in order a TimeSensor named after it (exported), a ValueTrigger, and under the
  // last child, the Switch "ChooseAnimation", a Collision holding the animation's Group (its
  // IntegerSequencer and the Switch of its frames). The caller keeps the list; every key node
  // passes into the result or is freed, also on failure, and the KeyNodes lists are left
  // empty. Raises Exception for an animation without key frames, with key times that do not
  // match the key nodes or are not finite, or with ScenesPerTime 0; an animation over the
  // limits of ContentLimits() (BakedAnimationFrames, BakedAnimationValues) raises Exception
  // "Animation "NAME": ...". Other errors of the interpolation propagate.
  static NodeOwner<TX3DRootNode> BakeAnimations(TAnimationList& animations);

  // The frames of one animation: key frame 0, then for each next key frame the frames up to
  // it (ScenesPerTime x the time between them, rounded, at least 1), interpolated when the
  // two key frames are structurally equal, the previous frame repeated when they are equal or
  // differ in structure (logged, category "TNodeInterpolator"). The result (owned by the
  // caller) has Nodes, TimeBegin and TimeEnd set. Raises Exception when the frames or the
  // values they copy would pass ContentLimits().BakedAnimationFrames or BakedAnimationValues.
  static std::unique_ptr<TBakedAnimation> InterpolateAnimation(const TGetKeyFrame& getKeyFrame, int64_t keyCount,
                                                               uint32_t scenesPerTime, float equalityEpsilon);

  // Returns normally when `first` and `second` have the same structure (classes, names, base
  // URLs, VRML 1.0 children, fields, node-valued children, the counts of interpolated lists
  // and the values of the fields that are not interpolated); otherwise raises
  // EModelsStructureDifferent naming the first difference. Inline nodes load their content
  // first.
  static void CheckStructurallyEqual(TX3DNode* first, TX3DNode* second, float equalityEpsilon);

  // For two structurally equal graphs: true when they are equal. Every subgraph of `target`
  // that equals the one of `source` at the same place is replaced by the source's.
  static bool MergeEqualSubgraphs(TX3DNode* target, TX3DNode* source, float equalityEpsilon);

  // The graph between two structurally equal graphs at `fraction`: `first` itself when both
  // are the same node; else a new node (owned by the caller) of first's class, name and base
  // URL whose interpolated fields are interpolated, node-valued fields hold the interpolated
  // children (weak links: first's node) and other fields copy first's. A subgraph shared by
  // both ends stays shared, and a node reached along several paths gives one node. A node
  // whose fields its class does not declare alone (declared fields, prototype instances,
  // unknown nodes) is not copied: the result uses first's node.
  static NodeOwner<TX3DNode> LerpSubgraphs(float fraction, TX3DNode* first, TX3DNode* second);

  // The graph playing the baked animations (see BakeAnimations); the frames become the
  // graph's. The caller owns the result and keeps the list.
  static NodeOwner<TX3DRootNode> LoadToX3D(TBakedAnimationList& baked);

  // Frees every key node of every animation (unless something else holds it) and empties
  // the KeyNodes lists: what a reader calls when reading fails.
  static void FreeKeyNodes(TAnimationList& animations);

  // Frame-animation files (MIME type "application/x-ostrel-anim-frames"): the XML document in
  // `stream` into a new list (owned by the caller, with its key nodes). See
  // X3DLoadInternalAnimFrames.cpp for the format. On failure every key node read is freed and
  // the error passes on.
  static std::unique_ptr<TAnimationList> LoadAnimationFrames(TStream& stream, const std::string& baseUrl);
  // One <animation> element (frames relative to `baseUrl`) into a new animation (owned by the
  // caller, with its key nodes).
  static std::unique_ptr<TAnimation> LoadOneAnimation(const TDOMElement& element, const std::string& baseUrl);
};

}  // namespace ostrel

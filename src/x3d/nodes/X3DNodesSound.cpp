// The Sound component's behaviour: AudioClip loads its file into a sound of the sound engine
// and plays it while it is active; Sound carries a transform of the world tree, placed at its
// world location under its scene, whose sound-source behavior plays the clip there.
#include "audio/OstrelSoundEngine.h"
#include "base/OstrelLog.h"
#include "base/OstrelPairedScope.h"
#include "files/OstrelUriUtils.h"
#include "transform/OstrelBehaviors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// AudioClip

void TAudioClipNode::AfterCreate() {
  TInherited::AfterCreate();
  // The cycle length is asked for through this function, so it follows the sound loaded and the
  // pitch set at the time of asking.
  TimeFunctionality()->CycleIntervalFunction = MakeMethod(this, &TAudioClipNode::CycleInterval);
  FPlayingSound = new TOstrelPlayingSoundSource(nullptr);
  FPlayingSound->SetSound(new TOstrelSound(FPlayingSound));
  // Both events end in UpdatePlaying, which reads the time state itself and not the event's value,
  // so their order does not matter.
  EventIsActive->AddNotification(MakeMethod(this, &TAudioClipNode::PlayingChangeReceive));
  EventIsPaused->AddNotification(MakeMethod(this, &TAudioClipNode::PlayingChangeReceive));
  FSoundEngine = SoundEngine();
  // A later engine may be created at the address of a freed one; the serial lets the destructor
  // tell the two apart.
  FSoundEngineSerial = FSoundEngine->Serial();
  FSoundEngine->OnOpenClose.Add(MakeMethod(this, &TAudioClipNode::SoundEngineOpenClose));
  AddFunctionality(std::make_unique<TUrlFunctionality>(this));
}

// Unsubscribes from the engine subscribed to in AfterCreate, and asks for it with false so that
// destruction does not bring up a new one.
TAudioClipNode::~TAudioClipNode() {
  delete FPlayingSound;
  // The engine may have been freed (and another made) meanwhile.
  if (TSoundEngine* engine = SoundEngine(false);
      engine && engine == FSoundEngine && engine->Serial() == FSoundEngineSerial)
    engine->OnOpenClose.Remove(MakeMethod(this, &TAudioClipNode::SoundEngineOpenClose));
}

float TAudioClipNode::EffectivePitch() const {
  const float pitch = FdPitch->Value();
  return pitch > 0 ? pitch : 1;
}

// A faster pitch shortens the cycle: a sound of 6 seconds at pitch 2 gives 3. A duration of 0 or
// less gives 0.
double TAudioClipNode::CycleInterval() {
  const double duration = FPlayingSound->Sound()->Duration();
  return duration > 0 ? duration / EffectivePitch() : 0;
}

void TAudioClipNode::ParseAfter(TX3DReaderNames& reader) {
  TInherited::ParseAfter(reader);
  if (FdUrl->Count() > 0) SetSoundLoaded(true);
}

void TAudioClipNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  if (FdUrl->Count() > 0) SetSoundLoaded(true);
}

// Returns false, after a warning, when the item cannot be resolved or loaded, so that
// SetSoundLoaded goes on to the next URL.
bool TAudioClipNode::TryLoadUrl(const std::string& item) {
  TOstrelSound* sound = FPlayingSound->Sound();
  std::string fullUrl = item;
  // While the counter is above 0, SoundEngineOpenClose ignores the engine's events; without it, an
  // engine opened by this load would unload the clip in the middle of loading.
  const TPairedScope<int32_t> loading(FLoadingCounter);
  try {
    fullUrl = PathFromBaseUrl(item);
    // The sound reports a file it cannot load only as a warning: a reference of our own,
    // asked to raise, tells a failure (and reads the file once, for both).
    TSoundEngine* engine = SoundEngine();
    // The probe is held until SetURL is done and only then released, so the buffer just read is
    // still there for the sound to share.
    TInternalSoundBuffer* probe = engine->LoadBuffer(fullUrl, TSoundLoading::slComplete, true);
    sound->SetURL(fullUrl);
    engine->FreeBuffer(probe);
  } catch (const Exception& e) {
    LogWarningFmt("Audio", "Error %s when loading %s from URL \"%s\": %s",
                  {e.ClassName(), "sound file", UrlForDisplay(fullUrl), e.Message()});
    return false;
  }
  return true;
}

void TAudioClipNode::SetSoundLoaded(bool value) {
  if (value == FSoundLoaded) return;
  // Set before any URL is tried, and kept when all of them fail: broken URLs are not read again at
  // each traversal, only after a SetSoundLoaded(false).
  FSoundLoaded = value;
  TOstrelSound* sound = FPlayingSound->Sound();
  if (!value) {
    sound->SetURL("");
    return;
  }
  const TOstrelStringList& items = FdUrl->Items();
  for (int64_t i = 0; i < items.Count(); ++i) {
    if (!TryLoadUrl(items[i])) continue;
    if (Scene()) EventDuration_changed->Send(sound->Duration(), Scene()->NextEventTime());
    return;
  }
  sound->SetURL("");
}

// Looks at the first parent field only, so a clip used in several places plays with the settings
// of the first; null when that parent is not a Sound.
TSoundNode* TAudioClipNode::ParentSound() const {
  if (ParentFieldsCount() == 0) return nullptr;
  return dynamic_cast<TSoundNode*>(ParentFields(0)->ParentNode());
}

// Brings the player in line with the time state. The parent's settings are copied at the start of
// playing only, since a clip already playing returns early.
void TAudioClipNode::UpdatePlaying() {
  const TTimeDependentFunctionality* time = TimeFunctionality();
  if (!time->IsActive() || time->IsPaused()) {
    FPlayingSound->Stop();
    return;
  }
  if (FPlayingSound->Playing()) return;
  SetSoundLoaded(true);
  TSoundNode* parent = ParentSound();
  if (!parent) return;
  FPlayingSound->SetLoop(FdLoop->Value());
  TOstrelSound* sound = FPlayingSound->Sound();
  const float scale = parent->TransformScale();
  sound->SetPriority(parent->FdPriority->Value());
  sound->SetVolume(parent->FdIntensity->Value());
  sound->SetPitch(EffectivePitch());
  // The distances are in the Sound's local units and are scaled to the world: a minFront of 2
  // under a scale of 3 gives 6.
  sound->SetReferenceDistance(parent->FdMinFront->Value() * scale);
  sound->SetMaxDistance(parent->FdMaxFront->Value() * scale);
  try {
    parent->SoundSource()->Play(FPlayingSound);
  } catch (const Exception& e) {
    LogWarningFmt("Audio", "Cannot play the sound of %s: %s", {NiceName(), e.Message()});
  }
}

void TAudioClipNode::PlayingChangeReceive(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  UpdatePlaying();
}

void TAudioClipNode::SoundEngineOpenClose(TObject* sender) {
  // A load may open the engine itself: that opening is not a new device to load for.
  if (FLoadingCounter != 0 || !static_cast<TSoundEngine*>(sender)->IsContextOpen()) return;
  // Clearing the flag makes the next SetSoundLoaded(true) read the URLs again, either in
  // UpdatePlaying, when the clip is due to play, or at a later traversal.
  SetSoundLoaded(false);
  UpdatePlaying();
}

// ---------------------------------------------------------------------------------------------
// Sound

void TSoundNode::AfterCreate() {
  TInherited::AfterCreate();
  FdLocation->AddNotification(MakeMethod(this, &TSoundNode::LocationChanged));
  FSoundSource = new TOstrelSoundSource(nullptr);
  FSoundSource->SetTransient();
  FSoundTransform = new TOstrelTransform(nullptr);
  FSoundTransform->SetTransient();
  FSoundTransform->AddBehavior(FSoundSource);
}

// The transform goes first, as it holds the source as a behavior.
TSoundNode::~TSoundNode() {
  delete FSoundTransform;
  delete FSoundSource;
}

TVector3 TSoundNode::WorldLocation() const { return FTransformMatrix.MultPoint(FdLocation->Value()); }

// Moves the transform to the current scene when that has changed, leaving the old parent first,
// then refreshes its position. A failure to add is logged, not raised, so traversal goes on.
void TSoundNode::UpdateSoundTransform() {
  TOstrelTransform* scene = Scene();
  if (TOstrelTransform* parent = FSoundTransform->Parent(); parent != scene) {
    if (parent) parent->Remove(FSoundTransform);
    try {
      if (scene) scene->Add(FSoundTransform);
    } catch (const Exception& e) {
      LogWarningFmt("Audio", "Cannot place the sound of %s in its scene: %s", {NiceName(), e.Message()});
    }
  }
  FSoundTransform->SetTranslation(WorldLocation());
  FSoundSource->SetSpatial(FdSpatialize->Value());
}

// Keeps the matrix and scale of the latest traversal; a node reached by several paths is heard at
// the last one.
void TSoundNode::BeforeTraverse(TX3DGraphTraverseStateStack* stateStack) {
  TInherited::BeforeTraverse(stateStack);
  const TTransformation& transformation = stateStack->Top()->ModelTransform;
  FTransformMatrix = transformation.Transform;
  FTransformScale = transformation.Scale;
  UpdateSoundTransform();
}

// The first non-null result ends the enumeration and is passed up.
void* TSoundNode::DirectEnumerateActive(const TEnumerateChildrenFunction& func) {
  if (void* result = TInherited::DirectEnumerateActive(func)) return result;
  return FdSource->Enumerate(func);
}

// Uses the matrix kept from the last traversal, so a moved location takes effect without a new
// one.
void TSoundNode::LocationChanged(TX3DEvent* event, const TX3DField& value, const TX3DTime& time) {
  (void)event;
  (void)value;
  (void)time;
  UpdateSoundTransform();
}

}  // namespace ostrel

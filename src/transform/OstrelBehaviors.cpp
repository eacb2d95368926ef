/*
 * Keeps sounds playing at a moving transform and turns transforms towards the camera. A sound
 * source and its playbacks point at each other: Play makes that link, LeaveSource cuts it from the
 * playback's side, and the source's destructor cuts it from the other. A change of sound, of
 * parent or of the sound's buffer goes through StopDefaultPlayback and StartDefaultPlayback, which
 * manage the automatic loop. Update then moves whatever is in the list of playbacks. The billboard
 * shares none of this state; it recomputes its transform's orientation from the camera on each
 * update.
 */
#include "transform/OstrelBehaviors.h"

#include <algorithm>
#include <mutex>

#include "transform/OstrelCameras.h"
#include "transform/OstrelInternalTransformProperties.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

namespace {

// Frames closer than this give no velocity.
constexpr float MinVelocitySeconds = 0.0001f;
// Metres per second a sound source is reported to move at most.
constexpr float MaxSoundVelocity = 20;

}  // namespace

// ---------------------------------------------------------------------------------------------
// TOstrelPlayingSoundSource

TOstrelPlayingSoundSource::TOstrelPlayingSoundSource(TComponent* owner) : TOstrelPlayingSound(owner) {}

// The inherited destructor stops the playback, but by then this class's DoStop is gone: the
// source must forget this playback here.
TOstrelPlayingSoundSource::~TOstrelPlayingSoundSource() { LeaveSource(); }

// Clears both directions of the link and does nothing when there is none, so DoStop, the
// destructor and Play can call it in any state. It erases from the source's FPlayingSounds, so
// code that walks that list must not stop a playback on the way.
void TOstrelPlayingSoundSource::LeaveSource() {
  if (!FSoundSource) return;
  std::erase(FSoundSource->FPlayingSounds, this);
  if (FSoundSource->FDefaultPlayback == this) FSoundSource->FDefaultPlayback = nullptr;
  FSoundSource = nullptr;
}

// Leaving comes first because the inherited call may free this object; the source would then keep
// a dangling pointer in its list. No member may be touched after that call.
void TOstrelPlayingSoundSource::DoStop() {
  LeaveSource();
  TOstrelPlayingSound::DoStop();
}

// A playback volume of 0.5 from a source with Volume 0.8 gives 0.4. Once the playback has left its
// source, the factor drops out and the result is 0.5 again.
float TOstrelPlayingSoundSource::EffectiveVolume() const {
  const float v = TOstrelPlayingSound::EffectiveVolume();
  return FSoundSource ? v * FSoundSource->Volume() : v;
}

// Same rule as for the volume: a pitch of 1.5 from a source with Pitch 2 gives 3.
float TOstrelPlayingSoundSource::EffectivePitch() const {
  const float p = TOstrelPlayingSound::EffectivePitch();
  return FSoundSource ? p * FSoundSource->Pitch() : p;
}

// ---------------------------------------------------------------------------------------------
// TOstrelSoundSource

TOstrelSoundSource::TOstrelSoundSource(TComponent* owner) : TOstrelBehavior(owner) {
  // Registering here lets a source be created before InitializeOstrelBehaviors has run; later
  // calls pass straight through the once flag.
  RegisterOstrelBehaviorsProperties();
}

TOstrelSoundSource::~TOstrelSoundSource() {
  // The list is moved into a local because the loop below may free its entries, and the source
  // must not be reachable through them meanwhile.
  const std::vector<TOstrelPlayingSoundSource*> playbacks = std::move(FPlayingSounds);
  FPlayingSounds.clear();
  FDefaultPlayback = nullptr;
  for (TOstrelPlayingSoundSource* playback : playbacks) {
    // With the pointer cleared, the LeaveSource inside Stop returns at once and never touches this
    // source while it is being destroyed. A playback with FollowParent false plays on, and its
    // effective volume and pitch no longer include this source's factors.
    playback->FSoundSource = nullptr;
    // May free the playback (FreeOnStop).
    if (playback->FollowParent) playback->Stop();
  }
  // FDefaultPlayback is already null, so this only takes the change listener and the free
  // notification off the sound.
  SetSound(nullptr);
}

// The old loop ends before the pointer changes, and the listener and the free notification move
// together with FSound; a listener left on the old sound would still call this source. Setting the
// same sound again returns early and does not restart the loop, and null leaves the source without
// one.
void TOstrelSoundSource::SetSound(TOstrelSound* value) {
  if (value == FSound) return;
  StopDefaultPlayback();
  if (FSound) {
    FSound->RemoveChangeListener(MakeMethod(this, &TOstrelSoundSource::SoundChanged));
    RemoveFreeNotification(FSound);
  }
  FSound = value;
  if (FSound) {
    FSound->AddChangeListener(MakeMethod(this, &TOstrelSoundSource::SoundChanged));
    FreeNotification(FSound);
  }
  StartDefaultPlayback();
}

void TOstrelSoundSource::SetSpatial(bool value) {
  FSpatial = value;
  // Only the looping playback is switched here. Play hands FSpatial to the engine at the start of
  // a playback, so the new value applies to those started later.
  if (FDefaultPlayback && FDefaultPlayback->InternalSource()) FDefaultPlayback->InternalSource()->SetSpatial(value);
}

void TOstrelSoundSource::SetVolume(float value) {
  if (FVolume == value) return;
  FVolume = value;
  // The effective volume includes FVolume, so it has to be asked for after the assignment above.
  if (FDefaultPlayback && FDefaultPlayback->InternalSource())
    FDefaultPlayback->InternalSource()->SetVolume(FDefaultPlayback->EffectiveVolume());
}

void TOstrelSoundSource::SetPitch(float value) {
  if (FPitch == value) return;
  FPitch = value;
  if (FDefaultPlayback && FDefaultPlayback->InternalSource())
    FDefaultPlayback->InternalSource()->SetPitch(FDefaultPlayback->EffectivePitch());
}

// Needs a parent; Play and Update check for one first. With Translation (0, 0, 0), MiddlePoint (0,
// 1, 0) and soundHeight 0.5 the point is (0, 0.5, 0) in the space of the transform's own parent,
// and is then taken to world space.
TVector3 TOstrelSoundSource::SoundPosition(float soundHeight) const {
  const TOstrelTransform* p = Parent();
  TVector3 position = p->Translation();
  if (p->World() && soundHeight != 0) position = position + (p->MiddlePoint() - position) * soundHeight;
  // A parent outside a world has no world matrices yet: the sound stays in its own space until
  // the next frame places it.
  if (p->Parent() && p->Parent()->HasWorldTransform()) position = p->Parent()->LocalToWorld(position);
  return position;
}

void TOstrelSoundSource::Play(TOstrelPlayingSoundSource* playingSound) {
  if (!Parent())
    throw Exception("Do not play sounds from a TOstrelSoundSource not attached to any TOstrelTransform; use "
                    "SoundEngine.Play for sound playback without TOstrelSoundSource");
  // Checked before the playback joins this source, so that a refusal leaves nothing behind.
  if (playingSound->Playing())
    throw Exception("Cannot start new TOstrelPlayingSound playback before previous one finished");
  // Worked out before the link is made, so an exception from here leaves the playback as it was.
  const TVector3 position = SoundPosition(playingSound->SoundHeight);
  // Taking off any earlier link keeps a playback in one list at most, and in it only once. For the
  // new playback from StartDefaultPlayback this does nothing, so FDefaultPlayback stays set.
  playingSound->LeaveSource();
  // The link must exist before the engine is called: the effective volume and pitch read it, and a
  // playback that ends inside the call removes itself from the list through DoStop.
  playingSound->FSoundSource = this;
  FPlayingSounds.push_back(playingSound);
  // Without a source the playback ends inside this call (and may free itself).
  try {
    SoundEngine()->Play(playingSound, FSpatial, position);
  } catch (...) {
    playingSound->LeaveSource();
    throw;
  }
}

void TOstrelSoundSource::StartDefaultPlayback() {
  // With either half missing this does nothing, so its callers need not check in which order the
  // sound and the parent arrive.
  if (!FSound || !Parent()) return;
  auto* playback = new TOstrelPlayingSoundSource(nullptr);
  playback->SetSound(FSound);
  playback->SetFreeOnStop(true);
  playback->SetLoop(true);
  // Set before Play, because a playback that ends inside Play frees itself and LeaveSource then
  // resets this pointer. Assigned afterwards, it would point to freed memory.
  FDefaultPlayback = playback;
  try {
    Play(playback);
  } catch (...) {
    FDefaultPlayback = nullptr;
    delete playback;
    throw;
  }
}

// There is no reset of the pointer here: stopping runs DoStop, and its LeaveSource clears
// FDefaultPlayback.
void TOstrelSoundSource::StopDefaultPlayback() {
  if (FDefaultPlayback) FDefaultPlayback->Stop();
}

void TOstrelSoundSource::SoundChanged(TOstrelSound*, TSoundChange change) {
  if (change != TSoundChange::scAfterBufferCreated) return;
  StopDefaultPlayback();
  StartDefaultPlayback();
}

void TOstrelSoundSource::ParentChanged() {
  TOstrelBehavior::ParentChanged();
  if (!Parent()) StopDefaultPlayback();
  else if (!FDefaultPlayback) StartDefaultPlayback();
  // Without this, a move to a new parent 100 metres away would count as motion within one frame
  // and be reported as a velocity of 20.
  for (TOstrelPlayingSoundSource* playback : FPlayingSounds) playback->LastPositionKnown = false;
}

void TOstrelSoundSource::UpdatePlayback(TOstrelPlayingSoundSource& playback, float secondsPassed) {
  TInternalSoundSource* source = playback.InternalSource();
  // Forgetting the position here keeps a later velocity from spanning the time in which the
  // playback was not followed.
  if (!playback.FSoundSource || !source || !source->Spatial() || !playback.FollowParent) {
    playback.LastPositionKnown = false;
    return;
  }
  const TVector3 position = SoundPosition(playback.SoundHeight);
  source->SetPosition(position);
  // The first frame only sets the position, as there is nothing to compare it with. After a frame
  // that is too short the source keeps its previous velocity, while LastPosition still moves on.
  if (playback.LastPositionKnown && secondsPassed > MinVelocitySeconds) {
    // A move of 1 metre in 0.02 seconds gives 50 metres per second, which is shortened to 20 in
    // the same direction; 0.1 metre in that time gives 5 and stays.
    TVector3 velocity = (position - playback.LastPosition) / secondsPassed;
    if (velocity.LengthSqr() > MaxSoundVelocity * MaxSoundVelocity) velocity = velocity.AdjustToLength(MaxSoundVelocity);
    source->SetVelocity(velocity);
  }
  playback.LastPositionKnown = true;
  playback.LastPosition = position;
}

void TOstrelSoundSource::Update(float secondsPassed, TRemoveRequest& removeMe) {
  TOstrelBehavior::Update(secondsPassed, removeMe);
  if (!Parent()) return;
  for (TOstrelPlayingSoundSource* playback : FPlayingSounds) UpdatePlayback(*playback, secondsPassed);
}

void TOstrelSoundSource::Notification(TComponent* component, TOperation operation) {
  TOstrelBehavior::Notification(component, operation);
  // Only a sound that is being freed is forgotten (one that changes its owner stays, with
  // its listener). It is half destroyed by now (its destructor already stopped its
  // playbacks): only the pointer is dropped.
  if (operation == TOperation::opRemove && component && component == FSound &&
      component->ComponentState().Contains(TComponentStateFlag::csDestroying))
    FSound = nullptr;
}

TPropertySections TOstrelSoundSource::PropertySections(const std::string& propertyName) const {
  if (propertyName == "Sound" || propertyName == "Spatial" || propertyName == "Volume" || propertyName == "Pitch")
    return {TPropertySection::psBasic};
  return TOstrelBehavior::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// TOstrelBillboard

TOstrelBillboard::TOstrelBillboard(TComponent* owner) : TOstrelBehavior(owner) {
  RegisterOstrelBehaviorsProperties();
  FAxisOfRotationPersistent = internal_transform::MakeVector3Persistent(this, &TOstrelBillboard::AxisOfRotation,
                                                                        &TOstrelBillboard::SetAxisOfRotation);
}

TOstrelBillboard::~TOstrelBillboard() = default;

void TOstrelBillboard::Update(float secondsPassed, TRemoveRequest& removeMe) {
  TOstrelBehavior::Update(secondsPassed, removeMe);
  TOstrelTransform* p = Parent();
  if (!p || !p->HasWorldTransform() || !p->Parent() || !p->World() || !p->World()->MainCamera()) return;
  const TOstrelCamera& camera = *p->World()->MainCamera();
  const TOstrelTransform& space = *p->Parent();
  // Both points are in the space of the transform's parent, where Translation is expressed. A
  // camera at (0, 0, 10) there and a Translation of (0, 0, 4) give the direction (0, 0, 6).
  const TVector3 direction = space.WorldToLocal(camera.Position()) - p->Translation();
  p->SetCenter(TVector3(0, 0, 0));
  // The test is exact, so even a tiny axis counts as an axis. The last argument decides which
  // vector gives way: false keeps the axis as up and bends the direction, true keeps the direction
  // and bends the camera's up.
  if (!FAxisOfRotation.IsPerfectlyZero())
    p->SetDirectionUp(direction, FAxisOfRotation, false);
  else
    p->SetDirectionUp(direction, space.WorldToLocalDirection(camera.Up()), true);
}

TPropertySections TOstrelBillboard::PropertySections(const std::string& propertyName) const {
  if (propertyName == "AxisOfRotationPersistent") return {TPropertySection::psBasic};
  return TOstrelBehavior::PropertySections(propertyName);
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelBehaviorsProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    {
      using C = TOstrelSoundSource;
      using K = TPropertyKind;
      const TClassInfo& c = C::StaticClass();
      internal_transform::PublishObject(c, PublishedProperty("Sound", K::pkObject, &C::Sound, &C::SetSound),
                                        TOstrelSound::StaticClass());
      // The defaults here and below repeat the initial values of FSpatial, FVolume and FPitch in
      // the class and have to change together with them.
      internal_transform::PublishWithDefault(c, PublishedProperty("Spatial", K::pkBoolean, &C::Spatial, &C::SetSpatial),
                                             true);
      internal_transform::PublishWithDefault(c, PublishedProperty("Volume", K::pkFloat, &C::Volume, &C::SetVolume), 1.0);
      internal_transform::PublishWithDefault(c, PublishedProperty("Pitch", K::pkFloat, &C::Pitch, &C::SetPitch), 1.0);
    }
    internal_transform::PublishObject(TOstrelBillboard::StaticClass(),
                                      PublishedProperty("AxisOfRotationPersistent", TPropertyKind::pkObject,
                                                        &TOstrelBillboard::AxisOfRotationPersistent),
                                      TOstrelVector3Persistent::StaticClass());
  });
}

void InitializeOstrelBehaviors() {
  RegisterOstrelBehaviorsProperties();
  RegisterSerializableClass(TOstrelSoundSource::StaticClass(), "Sound Source");
  RegisterSerializableClass(TOstrelBillboard::StaticClass(), "Billboard");
}

// Undoes only the two class entries, in reverse order; the properties stay registered, as the once
// flag would not let them be registered again.
void FinalizeOstrelBehaviors() {
  UnregisterSerializableClass(TOstrelBillboard::StaticClass(), "Billboard");
  UnregisterSerializableClass(TOstrelSoundSource::StaticClass(), "Sound Source");
}

}  // namespace ostrel

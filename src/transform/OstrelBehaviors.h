// Stock behaviors: small components attached to one transform that act on it every frame.
// TOstrelSoundSource plays sounds at the position of its transform and keeps their position and
// velocity current; TOstrelBillboard turns its transform towards the world's main camera. Main
// thread only.
#pragma once

#include <memory>
#include <vector>

#include "audio/OstrelSoundEngine.h"
#include "base/OstrelVectors.h"
#include "base/OstrelVectorsPersistent.h"
#include "transform/OstrelTransform.h"

namespace ostrel {

class TOstrelSoundSource;

// One playback of a sound source. Its effective volume and pitch are also multiplied by its
// source's Volume and Pitch. Freeing it while it plays takes it off its source first.
class TOstrelPlayingSoundSource : public TOstrelPlayingSound {
  OSTREL_CLASS(TOstrelPlayingSoundSource, TOstrelPlayingSound)
public:
  explicit TOstrelPlayingSoundSource(TComponent* owner);
  ~TOstrelPlayingSoundSource() override;

  // The playback follows its source's position every frame, and is stopped when the source
  // is freed (true).
  bool FollowParent = true;
  // Where between the parent's Translation (0) and its MiddlePoint (1) the sound is placed.
  float SoundHeight = 0;
  // The world position at the previous frame, when LastPositionKnown.
  TVector3 LastPosition{0, 0, 0};
  bool LastPositionKnown = false;

  // The source that plays it, while it plays.
  TOstrelSoundSource* SoundSource() const { return FSoundSource; }

  float EffectiveVolume() const override;
  float EffectivePitch() const override;

protected:
  // Leaves its source (PlayingSounds, DefaultPlayback), then the inherited end of playback
  // (which may free it).
  void DoStop() override;

private:
  friend class TOstrelSoundSource;
  void LeaveSource();
  TOstrelSoundSource* FSoundSource = nullptr;
};

// Plays sounds at the position of its transform: Sound loops automatically while the source is
// attached, and Play starts other playbacks there. Every frame each playback that follows its
// parent gets the current position and, from the move since the previous frame, a velocity
// (limited to 20 metres per second). Sounds play through the global sound engine.
class TOstrelSoundSource : public TOstrelBehavior {
  OSTREL_CLASS(TOstrelSoundSource, TOstrelBehavior)
public:
  explicit TOstrelSoundSource(TComponent* owner);
  // Every playback loses its source; those that follow the parent are stopped.
  ~TOstrelSoundSource() override;

  // The sound played automatically, looping, while the source has a parent (null). Becomes
  // null when that sound is freed. A new buffer of the sound starts the loop again.
  TOstrelSound* Sound() const { return FSound; }
  void SetSound(TOstrelSound* value);
  // Sounds are positioned in 3D (true).
  bool Spatial() const { return FSpatial; }
  void SetSpatial(bool value);
  // Factors on the volume and pitch of every sound it plays (1). The looping playback takes a
  // change at once, the others when their effective values are next asked for.
  float Volume() const { return FVolume; }
  void SetVolume(float value);
  float Pitch() const { return FPitch; }
  void SetPitch(float value);
  // The playbacks in progress (not owned).
  const std::vector<TOstrelPlayingSoundSource*>& PlayingSounds() const { return FPlayingSounds; }
  // The automatic looping playback of Sound, or null.
  TOstrelPlayingSoundSource* DefaultPlayback() const { return FDefaultPlayback; }

  // Plays `playingSound` at the source (at its SoundHeight), spatially when Spatial. Without a
  // parent raises Exception "Do not play sounds from a TOstrelSoundSource not attached to any
  // TOstrelTransform; use SoundEngine.Play for sound playback without TOstrelSoundSource";
  // a playback that is still playing raises Exception "Cannot start new TOstrelPlayingSound
  // playback before previous one finished". A playback that gets no source ends at once
  // (and frees itself with FreeOnStop).
  void Play(TOstrelPlayingSoundSource* playingSound);

  // Updates the position and velocity of every playback.
  void Update(float secondsPassed, TRemoveRequest& removeMe) override;
  // Detached: the looping playback stops; attached: it starts. The last positions are
  // forgotten either way.
  void ParentChanged() override;
  // "Sound", "Spatial", "Volume" and "Pitch" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

protected:
  void Notification(TComponent* component, TOperation operation) override;

private:
  friend class TOstrelPlayingSoundSource;
  // The world position of the sound for the height fraction `soundHeight`.
  TVector3 SoundPosition(float soundHeight) const;
  void StartDefaultPlayback();
  void StopDefaultPlayback();
  void SoundChanged(TOstrelSound* sender, TSoundChange change);
  void UpdatePlayback(TOstrelPlayingSoundSource& playback, float secondsPassed);

  TOstrelSound* FSound = nullptr;
  bool FSpatial = true;
  float FVolume = 1, FPitch = 1;
  std::vector<TOstrelPlayingSoundSource*> FPlayingSounds;
  TOstrelPlayingSoundSource* FDefaultPlayback = nullptr;
};

// Turns its transform every frame so that the default direction of the transform's
// Orientation faces the world's main camera: only about AxisOfRotation (in the space of the
// transform's parent), or freely (keeping the camera's up) when the axis is zero. Resets the
// transform's Center to zero. Does nothing until the transform has a world transform, a
// parent and a world with a main camera.
class TOstrelBillboard : public TOstrelBehavior {
  OSTREL_CLASS(TOstrelBillboard, TOstrelBehavior)
public:
  explicit TOstrelBillboard(TComponent* owner);
  ~TOstrelBillboard() override;

  // (0, 1, 0); zero: turn freely.
  const TVector3& AxisOfRotation() const { return FAxisOfRotation; }
  void SetAxisOfRotation(const TVector3& value) { FAxisOfRotation = value; }
  TOstrelVector3Persistent* AxisOfRotationPersistent() const { return FAxisOfRotationPersistent.get(); }

  void Update(float secondsPassed, TRemoveRequest& removeMe) override;
  // "AxisOfRotationPersistent" basic.
  TPropertySections PropertySections(const std::string& propertyName) const override;

private:
  TVector3 FAxisOfRotation{0, 1, 0};
  std::unique_ptr<TOstrelVector3Persistent> FAxisOfRotationPersistent;
};

// Registers the published properties of the stock behaviors. Safe to call again.
void RegisterOstrelBehaviorsProperties();
// Registers the properties and the behaviors for design files ("Sound Source", "Billboard").
void InitializeOstrelBehaviors();
// Removes the two design-file entries again.
void FinalizeOstrelBehaviors();

}  // namespace ostrel

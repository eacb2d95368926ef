// The sound engine: the one object through which everything plays sound. It owns a backend
// (OpenAL by default, behind the interfaces of OstrelInternalAbstractSoundBackend), opens the
// backend's context on first use, shares loaded sound buffers by URL in a reference-counted
// cache, and lends a bounded pool of sources to play requests by priority. Above it: sounds
// (a URL and playback properties, serialisable as "Sound"), playing sounds (one playback of a
// sound, with a stop notification), looping channels (music), and the sound repository (named
// importance levels, sound elements of an XML file, groups).
//
// Everything here runs on the main thread. The engine follows the application through the
// lists of the application properties, which this module's start-up joins: each frame it
// refreshes its sources (a finished playback is noticed within about 0.1 s), it closes the
// backend while the application is paused and opens it again on resume.
//
// Ownership: the engine owns its backend, its sources, its buffers and its looping channels;
// callers hold buffers through LoadBuffer/FreeBuffer and never delete them (the buffer's
// destructor is private). A playing sound with FreeOnStop deletes itself when it stops,
// which can be inside the play call itself: the caller must not touch it after handing it
// to the engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "audio/OstrelInternalAbstractSoundBackend.h"
#include "audio/OstrelSoundBase.h"
#include "base/OstrelApplicationProperties.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelTimeUtils.h"
#include "base/OstrelVectors.h"
#include "files/OstrelXMLUtils.h"

namespace ostrel {

class TOstrelConfig;
class TInternalSoundBuffer;
class TInternalSoundSource;
class TSoundEngine;
class TRepoSoundEngine;
class TOstrelSound;
class TOstrelPlayingSound;
class TLoopingChannel;

// FreeBuffer of a buffer that this engine did not load.
OSTREL_DECLARE_EXCEPTION(ESoundBufferNotLoaded, Exception);

// The priority a play request may have: 0 ... 1. A value outside (NaN included) logs the
// warning "Sound priority must be within 0..1 range, but is %f" and is clamped (NaN to 0,
// the lowest priority).
float ValidSoundPriority(float Priority);
// The gain a source may have: 0 or more. A negative value or NaN logs the warning "Sound
// volume must be >= 0, but is %f" and becomes 0.
float ValidSoundVolume(float Volume);

// A callback taking the source that is released.
using TSoundSourceEvent = TMethod<void(TInternalSoundSource* Sender)>;

// ---------------------------------------------------------------------------------------------
// Sources

// One backend source of the engine's pool. Each setter stores its value and sends it to the
// backend source at once.
class TInternalSoundSource : public TObject {
  OSTREL_CLASS(TInternalSoundSource, TObject)
public:
  // Creates the backend source of `engineBackend` and opens it; raises what the backend's
  // ContextOpen raises (ENoMoreSources when the library has no source left).
  explicit TInternalSoundSource(TSoundEngineBackend& engineBackend);
  // Closes the backend source.
  ~TInternalSoundSource() override;

  // Taken by a playback.
  bool Used() const { return FUsed; }
  // Run once when the source is released (then cleared before the call).
  TSoundSourceEvent OnRelease;

  // Priority of the current playback, 0 ... 1 (ValidSoundPriority).
  float Priority() const { return FPriority; }
  void SetPriority(float Value);
  const TVector3& Position() const { return FPosition; }
  void SetPosition(const TVector3& Value);
  const TVector3& Velocity() const { return FVelocity; }
  void SetVelocity(const TVector3& Value);
  bool Loop() const { return FLoop; }
  void SetLoop(bool Value);
  bool Spatial() const { return FSpatial; }
  void SetSpatial(bool Value);
  // Gain (ValidSoundVolume).
  float Volume() const { return FVolume; }
  void SetVolume(float Value);
  float MinGain() const { return FMinGain; }
  void SetMinGain(float Value);
  float MaxGain() const { return FMaxGain; }
  void SetMaxGain(float Value);
  float Pitch() const { return FPitch; }
  void SetPitch(float Value);
  float ReferenceDistance() const { return FReferenceDistance; }
  void SetReferenceDistance(float Value);
  float MaxDistance() const { return FMaxDistance; }
  void SetMaxDistance(float Value);
  // The buffer played (not owned); the backend gets the buffer's backend buffer when the
  // buffer is loaded, none otherwise.
  TInternalSoundBuffer* Buffer() const { return FBuffer; }
  void SetBuffer(TInternalSoundBuffer* Value);
  // The playback position in seconds, as the backend reports it.
  float Offset();
  void SetOffset(float Seconds);

  TSoundSourceBackend& Backend() const { return *FBackend; }
  // The backend source is open.
  bool BackendOpen() const { return FBackendOpen; }

  // Ends the playback: not Used, the backend stopped, no buffer; then OnRelease, when set,
  // is cleared and called with this source.
  virtual void Release();
  // The periodic refresh: the backend source's own refresh, then a used source whose
  // backend is closed, or neither playing nor paused, is released.
  void Update(float SecondsPassed);

private:
  friend class TSoundAllocator;
  // Stores `value` in `field` and sends it with the backend's `send`.
  template <class V, class A>
  void Send(V& field, const V& value, void (TSoundSourceBackend::*send)(A));
  std::unique_ptr<TSoundSourceBackend> FBackend;
  bool FBackendOpen = false;
  bool FUsed = false;
  float FPriority = 0;
  TVector3 FPosition{}, FVelocity{};
  bool FLoop = false, FSpatial = false;
  float FVolume = 1, FMinGain = 0, FMaxGain = 1, FPitch = 1;
  float FReferenceDistance = 1, FMaxDistance = 10000;
  TInternalSoundBuffer* FBuffer = nullptr;
};

// The pool of an engine; owns its sources.
class TInternalSoundSourceList : public TObjectList<TInternalSoundSource> {
public:
  // Used sources first in decreasing priority, then the unused ones; ties keep their order.
  void SortByPriority();
  // Removes the sources from index `count` on without freeing them; returns them.
  std::vector<TInternalSoundSource*> ExtractFrom(int64_t count);
};

// ---------------------------------------------------------------------------------------------
// Buffers

// Loaded sound data shared by every user of one URL. Only the engine creates and frees
// buffers (LoadBuffer, FreeBuffer); the destructor is private.
class TInternalSoundBuffer : public TObject {
  OSTREL_CLASS(TInternalSoundBuffer, TObject)
public:
  // The absolute URL.
  const std::string& Url() const { return FUrl; }
  TSoundLoading SoundLoading() const { return FSoundLoading; }
  // Users of the buffer.
  int32_t References() const { return FReferences; }
  // The backend buffer opened: the file was read (a streamed file was opened and its
  // properties read). False while the engine's context is closed.
  bool Loaded() const { return FLoaded; }
  // Seconds; -1 when not loaded.
  double Duration() const;
  // The backend buffer (owned by this buffer).
  TSoundBufferBackend& Backend() const { return *FBackend; }

private:
  friend class TSoundEngine;
  TInternalSoundBuffer(TSoundEngine* engine, TSoundEngineBackend& engineBackend, std::string url,
                       TSoundLoading loading);
  ~TInternalSoundBuffer() override;
  // Opens the backend buffer. A failure leaves the buffer not loaded and is raised
  // (`exceptionOnError`) or logged as the warning "Sound file "URL" cannot be loaded: MESSAGE".
  void ContextOpen(bool exceptionOnError);
  void ContextClose();

  // The engine whose cache holds it.
  TSoundEngine* FEngine;
  std::string FUrl;
  TSoundLoading FSoundLoading;
  int32_t FReferences = 1;
  std::unique_ptr<TSoundBufferBackend> FBackend;
  bool FLoaded = false;
};

// ---------------------------------------------------------------------------------------------
// Play requests

// One play request.
class TPlaySoundParameters : public TObject {
  OSTREL_CLASS(TPlaySoundParameters, TObject)
public:
  TInternalSoundBuffer* Buffer = nullptr;
  bool Spatial = false;
  bool Loop = false;
  float Volume = 1;
  float MinGain = 0;
  float MaxGain = 1;
  TVector3 Position{};
  float Pitch = 1;
  float ReferenceDistance = 1;
  float MaxDistance = 10000;
  // Start offset in seconds.
  float Offset = 0;

  // 0.5 by default; the setter stores ValidSoundPriority of the value.
  float Priority() const { return FPriority; }
  void SetPriority(float Value) { FPriority = ValidSoundPriority(Value); }

private:
  float FPriority = 0.5f;
};

// ---------------------------------------------------------------------------------------------
// The source pool

// The bounded pool of sources over the engine's backend. The pool exists only while the
// context is open.
class TSoundAllocator : public TObject {
  OSTREL_CLASS(TSoundAllocator, TObject)
public:
  // No backend yet: TSoundEngine installs one.
  TSoundAllocator();
  // Frees the sources still there, then the backend.
  ~TSoundAllocator() override;

  // The pool; null while the context is closed.
  TInternalSoundSourceList* AllocatedSources() const { return FAllocatedSources.get(); }
  // Sources created when the context opens (default 4). Raising it while open grows the
  // pool. A negative value counts as 0.
  int32_t MinAllocatedSources() const { return FMinAllocatedSources; }
  void SetMinAllocatedSources(int32_t Value);
  // The pool never grows beyond this (default 16). Lowering it while open keeps the sources
  // of highest priority and releases and frees the others. A negative value counts as 0.
  int32_t MaxAllocatedSources() const { return FMaxAllocatedSources; }
  void SetMaxAllocatedSources(int32_t Value);

  // A source for a playback of `Priority` (ValidSoundPriority), or null: the first unused
  // source; else the first whose playback ended but was not refreshed yet; else a new one
  // while the pool is below MaxAllocatedSources; else the used source of lowest priority
  // (the earliest of equals) when that is at most `Priority`. A used source is released
  // before it is handed out. Null while the context is closed.
  TInternalSoundSource* AllocateSound(float Priority);
  // Refreshes every source of the pool (TInternalSoundSource::Update).
  void UpdateSources(float SecondsPassed);
  // Sorts the pool as TInternalSoundSourceList::SortByPriority does.
  void SortSources();

  // The engine backend (owned).
  TSoundEngineBackend& Backend() const { return *FBackend; }

  // Creates the pool with MinAllocatedSources sources and starts the per-frame refresh.
  virtual void ContextOpen();
  // Releases the used sources, frees the pool and stops the refresh.
  virtual void ContextClose();
  // "sound/allocated_sources/min" and "sound/allocated_sources/max".
  virtual void LoadFromConfig(TOstrelConfig& Config);
  virtual void SaveToConfig(TOstrelConfig& Config);

  // The per-frame refresh (run by the application's update list through this module): the
  // backend's Update, then, when more than 0.1 s passed since the last one, UpdateSources.
  void Refresh();

protected:
  std::unique_ptr<TSoundEngineBackend> FBackend;

private:
  // Appends new sources until the pool has `count`; false when the library has no more.
  bool GrowPool(int64_t count);
  std::unique_ptr<TInternalSoundSourceList> FAllocatedSources;
  int32_t FMinAllocatedSources = 4;
  int32_t FMaxAllocatedSources = 16;
  TTimerResult FLastRefresh;
  // The library refused a new source since the context opened: the pool stops growing.
  bool FNoMoreSources = false;
};

// ---------------------------------------------------------------------------------------------
// The engine

// Context, buffers, listener, play operations and configuration.
class TSoundEngine : public TSoundAllocator {
  OSTREL_CLASS(TSoundEngine, TSoundAllocator)
public:
  // The context is closed; the OpenAL backend is installed (UseOpenALSoundBackend).
  TSoundEngine();
  // Closes the context and frees the buffers (callers' buffer pointers become invalid).
  ~TSoundEngine() override;

  // Listener gain (default 1; ValidSoundVolume); sent to the backend while it is open.
  float Volume() const { return FVolume; }
  void SetVolume(float Value);
  // False keeps the backend closed (default true). A change while the context is open
  // closes it and opens it again.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  // The output device ("" = the default one). A change while the context is open closes
  // it and opens it again.
  const std::string& Device() const { return FDevice; }
  void SetDevice(const std::string& Value);
  // dmInverse by default; sent to the backend while it is open.
  TSoundDistanceModel DistanceModel() const { return FDistanceModel; }
  void SetDistanceModel(TSoundDistanceModel Value);
  // 0 by default; sent to the backend while it is open.
  float DopplerFactor() const { return FDopplerFactor; }
  void SetDopplerFactor(float Value);

  // The engine decided to open the context (it stays set after a failed open, so nothing
  // retries until the context is closed and opened again).
  bool IsContextOpen() const { return FIsContextOpen; }
  // The backend context is open.
  bool IsContextOpenSuccess() const { return FIsContextOpenSuccess; }
  // The text about the last open (logged in the category "Sound").
  const std::string& Information() const { return FInformation; }
  // Run (with this engine) after each context open and close.
  TNotifyEventList OnOpenClose;

  // Opens the context unless it is open or the application is paused.
  void ContextOpenOnDemand();
  // Closes the context when it is open.
  void ContextCloseIfOpen();

  // The buffer of `Url` (made absolute), from the cache (one more reference) or new (one
  // reference), opened when the context is open (else when it opens). A file that cannot be
  // loaded raises with `ExceptionOnError` (the buffer is then not kept) and otherwise logs
  // the warning "Sound file "URL" cannot be loaded: MESSAGE" and gives a buffer that plays
  // nothing. The loading mode of a cached buffer is not compared.
  TInternalSoundBuffer* LoadBuffer(const std::string& Url, TSoundLoading Loading = TSoundLoading::slComplete,
                                   bool ExceptionOnError = true);
  // One reference less; the last one releases the sources playing the buffer and frees it.
  // `Buffer` becomes null (nothing happens for null). Raises ESoundBufferNotLoaded "Sound
  // buffer "URL" not loaded by this sound engine" for a buffer of another engine.
  void FreeBuffer(TInternalSoundBuffer*& Buffer);
  // The cached buffers, in loading order.
  const std::vector<TInternalSoundBuffer*>& Buffers() const { return FBuffers; }

  // Plays a request on a source of the pool and returns the source, or null when the
  // context is not open, the buffer is missing or not loaded, or no source is free for its
  // priority. A backend that fails to start the playback logs a warning and gives null.
  TInternalSoundSource* PlaySound(const TPlaySoundParameters& Params);
  // Plays `Sound` once, non-spatially, through a new playing sound that frees itself.
  void Play(TOstrelSound* Sound);
  // Plays `PlayingSound` non-spatially.
  void Play(TOstrelPlayingSound* PlayingSound);
  // Plays `PlayingSound` (spatially at `Position` when `Spatial`). Without a sound, a
  // buffer or a source its DoStop runs at once. Raises Exception "Cannot start new
  // TOstrelPlayingSound playback before previous one finished" when it is playing.
  void Play(TOstrelPlayingSound* PlayingSound, bool Spatial, const TVector3& Position);

  // The listener's position, direction and up; sent to the backend while it is open.
  void UpdateListener(const TVector3& Position, const TVector3& Direction, const TVector3& Up);
  // Replaces the backend (closing an open context first); the cached buffers move to
  // backend buffers of the new one.
  void SetBackend(std::unique_ptr<TSoundEngineBackend> Backend);

  // "sound/device" and "sound/enable" (always written), after (load) or before (save) the
  // pool's keys.
  void LoadFromConfig(TOstrelConfig& Config) override;
  void SaveToConfig(TOstrelConfig& Config) override;

  // A number that no other engine of this process has, for telling engines apart.
  uint64_t Serial() const { return FSerial; }

  // The application's events, which this module forwards to every engine.
  void ApplicationPause();
  void ApplicationResume();

protected:
  // The engine stops following the application and never opens its context again (the
  // first step of a destructor).
  void BeginDestruction();
  // Opens the backend (unless disabled), sets the listener, fills the pool and opens the
  // cached buffers; logs Information and runs OnOpenClose.
  void ContextOpen() override;
  // Frees the pool, closes the buffers and the backend; logs "Sound backend closed" and
  // runs OnOpenClose.
  void ContextClose() override;

private:
  void OpenBuffers();
  void RemoveBuffer(TInternalSoundBuffer* buffer);
  void FreeAllBuffers();

  float FVolume = 1;
  bool FEnabled = true;
  std::string FDevice;
  TSoundDistanceModel FDistanceModel = TSoundDistanceModel::dmInverse;
  float FDopplerFactor = 0;
  TVector3 FListenerPosition{0, 0, 0}, FListenerDirection{0, 0, -1}, FListenerUp{0, 1, 0};
  // Multiplies the pitch of every request; nothing changes it.
  float FPitchFactor = 1;
  bool FIsContextOpen = false;
  bool FIsContextOpenSuccess = false;
  bool FClosing = false;
  bool FDestroying = false;
  bool FPaused = false;
  bool FWasOpenBeforePause = false;
  std::string FInformation;
  std::vector<TInternalSoundBuffer*> FBuffers;
  std::unordered_map<std::string, TInternalSoundBuffer*> FBuffersByUrl;
  uint64_t FSerial;
};

// ---------------------------------------------------------------------------------------------
// Sounds

enum class TSoundChange {
  // A new buffer was loaded.
  scAfterBufferCreated,
  // The buffer is about to be released.
  scBeforeBufferDestroyed,
  // Another property changed.
  scAfterOther
};

using TOstrelSoundChangeEvent = TMethod<void(TOstrelSound* Sender, TSoundChange Change)>;

// The change listeners of a sound.
class TOstrelSoundChangeEventList : public TCallbackList<TOstrelSoundChangeEvent> {
public:
  // From the last added to the first; a listener may remove itself.
  void ExecuteAll(TOstrelSound* sender, TSoundChange change) { CallBackward(sender, change); }
};

// A sound asset: a URL and playback properties. Its buffer comes from the global engine.
// Serialisable as "Sound".
class TOstrelSound : public TOstrelComponent {
  OSTREL_CLASS(TOstrelSound, TOstrelComponent)
public:
  explicit TOstrelSound(TComponent* owner);
  // Notifies scBeforeBufferDestroyed and releases the buffer (when the engine that loaded
  // it still exists).
  ~TOstrelSound() override;

  // Changing it (or Stream) reloads the buffer, except while the sound is loaded from a
  // design (then the buffer loads once at the end).
  const std::string& URL() const { return FURL; }
  void SetURL(const std::string& Value);
  // Load with slStreaming instead of slComplete (default false).
  bool Stream() const { return FStream; }
  void SetStream(bool Value);
  // The setters below store a value that differs (NaN always differs) and notify
  // scAfterOther.
  float Volume() const { return FVolume; }
  void SetVolume(float Value);
  float Pitch() const { return FPitch; }
  void SetPitch(float Value);
  float MinGain() const { return FMinGain; }
  void SetMinGain(float Value);
  float MaxGain() const { return FMaxGain; }
  void SetMaxGain(float Value);
  float Priority() const { return FPriority; }
  void SetPriority(float Value);
  float ReferenceDistance() const { return FReferenceDistance; }
  void SetReferenceDistance(float Value);
  float MaxDistance() const { return FMaxDistance; }
  void SetMaxDistance(float Value);

  // The loaded buffer (owned by the engine); null when there is none.
  TInternalSoundBuffer* Buffer() const;
  // Seconds; -1 without a loaded buffer.
  double Duration() const;

  void AddChangeListener(const TOstrelSoundChangeEvent& Listener);
  void RemoveChangeListener(const TOstrelSoundChangeEvent& Listener);

  // "URL", "Stream", "Volume", "Pitch", "Priority", "ReferenceDistance" and "MaxDistance"
  // are basic.
  TPropertySections PropertySections(const std::string& PropertyName) const override;

protected:
  void Loaded() override;

private:
  void ReloadBuffer();
  void ReleaseBuffer();
  void Changed(TSoundChange change);
  template <class V>
  void SetAndNotify(V& field, V value);

  std::string FURL;
  bool FStream = false;
  float FVolume = 1, FPitch = 1, FMinGain = 0, FMaxGain = 1, FPriority = 0.5f;
  float FReferenceDistance = 1, FMaxDistance = 10000;
  TInternalSoundBuffer* FBuffer = nullptr;
  // The engine FBuffer came from (TSoundEngine::Serial).
  uint64_t FBufferEngine = 0;
  TOstrelSoundChangeEventList FChangeListeners;
};

// ---------------------------------------------------------------------------------------------
// Playing sounds

// One playback of a sound. Idle, or playing while bound to a source of the engine; it
// returns to idle when the source is released for any reason (the playback ended, Stop, a
// request of higher or equal priority took the source, the context closed), and DoStop runs
// then, or at once when a play request gets no source.
class TOstrelPlayingSound : public TComponent {
  OSTREL_CLASS(TOstrelPlayingSound, TComponent)
public:
  explicit TOstrelPlayingSound(TComponent* owner);
  // Stops the playback (without freeing itself again).
  ~TOstrelPlayingSound() override;

  // What is played; becomes null when that sound is freed. Raises Exception "Cannot change
  // TOstrelPlayingSound.Sound during playback" for a change while playing.
  TOstrelSound* Sound() const { return FSound; }
  void SetSound(TOstrelSound* Value);
  // The source while playing.
  TInternalSoundSource* InternalSource() const { return FInternalSource; }
  bool Playing() const { return FInternalSource != nullptr; }
  // Free this object when it stops (default false). Raises Exception "Cannot change
  // TOstrelPlayingSound.FreeOnStop during playback" for a change while playing.
  bool FreeOnStop() const { return FFreeOnStop; }
  void SetFreeOnStop(bool Value);
  // Run when the playback ends (before a FreeOnStop playing sound frees itself).
  TNotifyEvent OnStop;
  // Forwarded to the source while playing.
  bool Loop() const { return FLoop; }
  void SetLoop(bool Value);
  // Start offset in seconds, taken by the next play.
  float Offset() const { return FOffset; }
  void SetOffset(float Value) { FOffset = Value; }
  // Factors of the sound's volume and pitch (default 1); forwarded while playing.
  float Volume() const { return FVolume; }
  void SetVolume(float Value);
  float Pitch() const { return FPitch; }
  void SetPitch(float Value);

  // Releases the source while playing (which runs DoStop).
  void Stop();
  // Volume × the sound's volume (Volume alone without a sound).
  virtual float EffectiveVolume() const;
  // Pitch × the sound's pitch (Pitch alone without a sound).
  virtual float EffectivePitch() const;

protected:
  // The playback ended: runs OnStop, then frees this object when FreeOnStop.
  virtual void DoStop();
  void Notification(TComponent* c, TOperation operation) override;

private:
  friend class TSoundEngine;
  void Bind(TInternalSoundSource* source);
  void SourceReleased(TInternalSoundSource* source);
  void SoundChanged(TOstrelSound* sender, TSoundChange change);
  void SendGains();

  TOstrelSound* FSound = nullptr;
  TInternalSoundSource* FInternalSource = nullptr;
  bool FFreeOnStop = false;
  bool FLoop = false;
  float FOffset = 0, FVolume = 1, FPitch = 1;
};

// ---------------------------------------------------------------------------------------------
// Looping channels

// Keeps one sound looping (music), non-spatially. It plays while its sound has a buffer and
// a source is free for its priority; it starts again when the buffer is reloaded and when
// the engine's context opens again.
class TLoopingChannel : public TComponent {
  OSTREL_CLASS(TLoopingChannel, TComponent)
public:
  explicit TLoopingChannel(TRepoSoundEngine* engine);
  // Releases the source.
  ~TLoopingChannel() override;

  TRepoSoundEngine* Engine() const { return FEngine; }
  // The sound looped (none by default); becomes null when that sound is freed.
  TOstrelSound* Sound() const { return FSound; }
  void SetSound(TOstrelSound* Value);
  // Factors of the sound's volume and pitch (default 1).
  float Volume() const { return FVolume; }
  void SetVolume(float Value);
  float Pitch() const { return FPitch; }
  void SetPitch(float Value);
  // The source while playing.
  TInternalSoundSource* InternalSource() const { return FSource; }

protected:
  void Notification(TComponent* c, TOperation operation) override;

private:
  friend class TRepoSoundEngine;
  void AllocateSource();
  void ReleaseSource();
  void SourceReleased(TInternalSoundSource* source);
  void SoundChanged(TOstrelSound* sender, TSoundChange change);

  TRepoSoundEngine* FEngine;
  TOstrelSound* FSound = nullptr;
  float FVolume = 1, FPitch = 1;
  TInternalSoundSource* FSource = nullptr;
};

// ---------------------------------------------------------------------------------------------
// The repository

// Named importance levels with their integer values; names compare case-sensitively.
class TSoundImportanceNames {
public:
  void Add(std::string Name, int32_t Value);
  // The value of `Name`; false when it is not listed.
  bool Find(std::string_view Name, int32_t& Value) const;
  int64_t Count() const { return int64_t(FItems.size()); }
  const std::string& Names(int64_t Index) const { return FItems.at(size_t(Index)).first; }
  int32_t Values(int64_t Index) const { return FItems.at(size_t(Index)).second; }
  void Clear() { FItems.clear(); }

private:
  std::vector<std::pair<std::string, int32_t>> FItems;
};

// The priority of an importance: its square root divided by the square root of 100,000
// ("level_event" = 100,000 gives 1; larger importances give priorities above 1).
float ImportanceToPriority(int32_t Importance);

// The engine class of the global instance: importance levels, the sound repository and the
// looping channels.
//
// The repository is an XML file of this form (every element other than these is skipped
// with a warning):
//   <sounds>
//     <sound name="step" />                       (full name "step", file "step.ogg" or "step.wav")
//     <group name="monsters" subdirectory="monsters">
//       <sound name="growl" url="growl-2.wav" />  (full name "monsters/growl")
//     </group>
//   </sounds>
// Files are found relative to the repository file, inside the subdirectories of the groups
// that hold the sound.
class TRepoSoundEngine : public TSoundEngine {
  OSTREL_CLASS(TRepoSoundEngine, TSoundEngine)
public:
  class TSoundGroup;

  // One sound entry of the repository: its name and its full name (the group's path, "/"
  // and the name).
  class TSoundInfo : public TObject {
    OSTREL_CLASS(TSoundInfo, TObject)
  public:
    std::string Name;
    std::string FullName;
    TSoundGroup* Group = nullptr;
    // Reads "name"; the full name follows from `group` (null for none).
    virtual void ReadElement(const TDOMElement& Element, TSoundGroup* Group, const std::string& BaseURL,
                             TRepoSoundEngine& Engine);
  };

  // A sound entry with its sound (owned).
  class TSoundInfoBuffer : public TSoundInfo {
    OSTREL_CLASS(TSoundInfoBuffer, TSoundInfo)
  public:
    ~TSoundInfoBuffer() override;
    std::unique_ptr<TOstrelSound> Sound;
    // Makes a new sound from the element's "url"/"file_name" (or the name + ".ogg" or
    // ".wav" beside BaseURL), "volume" (or the deprecated "gain"), "min_gain", "max_gain",
    // "priority" (or the deprecated "default_importance") and "stream". Never raises: every
    // problem is a warning naming the sound, and the value keeps its default.
    void ReadElement(const TDOMElement& Element, TSoundGroup* Group, const std::string& BaseURL,
                     TRepoSoundEngine& Engine) override;
  };

  // A list of sound entries; owning unless created otherwise.
  class TSoundInfoList : public TObjectList<TSoundInfo> {
  public:
    using TObjectList<TSoundInfo>::TObjectList;
  };

  // A group of the repository: its sounds (not owned) and its own path ("a/b" for group b
  // inside group a).
  class TSoundGroup : public TSoundInfoList {
  public:
    TSoundGroup() : TSoundInfoList(false) {}
    std::string Name;
    std::string Path;
  };

  // An owning list of groups.
  class TSoundGroupList : public TObjectList<TSoundGroup> {};

  TRepoSoundEngine();
  // Frees the looping channels and the repository, then closes the engine.
  ~TRepoSoundEngine() override;

  // "max" 2147483647, "level_event" 100000, "player" 10000, "default_creature" 1000,
  // "minor_non_spatial" 100, "default" 10.
  TSoundImportanceNames SoundImportanceNames;

  // The repository's sound entries; entry 0 is an empty one (no name, no sound).
  TSoundInfoList& Sounds() { return FSounds; }
  TSoundGroupList& SoundGroups() { return FSoundGroups; }
  // The repository file ("" for none, the default). Setting it frees the entries read
  // before and reads the file: the file, its XML and its root element raise their errors;
  // problems of single entries are warnings.
  const std::string& RepositoryURL() const { return FRepositoryURL; }
  void SetRepositoryURL(const std::string& Value);
  // The sound of the entry with this full name; null when there is none.
  TOstrelSound* FindSound(std::string_view FullName) const;

  // The channel `Index` (0 or more), created on first use. Raises EListError for a negative
  // index.
  TLoopingChannel* LoopingChannel(int32_t Index);
  // Channel 0.
  TLoopingChannel* MusicPlayer() { return LoopingChannel(0); }

  // "sound/volume" and "sound/music/volume" (the music player's volume), after (load) or
  // before (save) the engine's keys.
  void LoadFromConfig(TOstrelConfig& Config) override;
  void SaveToConfig(TOstrelConfig& Config) override;

protected:
  // The engine's open, then every channel without a source starts again.
  void ContextOpen() override;

private:
  void ClearRepository();
  void ReadGroup(const TDOMElement& Element, TSoundGroup* Group, const std::string& BaseURL, int Depth);

  TSoundInfoList FSounds;
  TSoundGroupList FSoundGroups;
  std::unordered_map<std::string, TSoundInfoBuffer*> FSoundsByName;
  std::string FRepositoryURL;
  std::vector<std::unique_ptr<TLoopingChannel>> FLoopingChannels;
};

// The global engine, created on the first call (the first engine made while there is none
// becomes the global one; the module's finalisation frees the one this function created).
// Null when there is none and `CreateIfMissing` is false.
TRepoSoundEngine* SoundEngine(bool CreateIfMissing = true);

// Module state: registers "Sound" for design files and joins the application's update,
// pause, resume and initialise lists. Finalisation leaves them and frees the global engine.
void InitializeOstrelSoundEngine();
void FinalizeOstrelSoundEngine();

}  // namespace ostrel

/*
 * Plays sounds through a replaceable backend: an engine opens the backend context on demand,
 * shares files as reference-counted buffers and hands out a limited pool of sources by priority. A
 * play request goes from a sound through LoadBuffer and PlaySound to AllocateSound, and the source
 * reports its end through OnRelease, which may run user code that plays, stops or frees things.
 * That is why state is settled before such calls and looked at again after them. Settings are kept
 * in the engine and sent to the backend only while a context is open, so closing and reopening
 * loses none of them. Sources must go before buffers, and buffers before the backend context.
 * Sounds, looping channels and the XML repository sit on top and reach their buffers through the
 * global engine.
 */
#include "audio/OstrelSoundEngine.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "audio/OstrelInternalVorbisFile.h"
#include "audio/OstrelOpenALSoundBackend.h"
#include "base/OstrelLog.h"
#include "base/OstrelProgress.h"
#include "base/OstrelUtils.h"
#include "files/OstrelConfig.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {

namespace {

constexpr const char* SoundCategory = "Sound";

// The global engine, and the one SoundEngine() made (which finalisation frees).
TRepoSoundEngine* GSoundEngine = nullptr;
TRepoSoundEngine* GCreatedEngine = nullptr;
// Every engine alive, in creation order: the application's events reach each of them.
std::vector<TSoundEngine*> GEngines;
// Serials are never reused, while a new engine may get the address of a freed one. Sounds
// therefore remember the serial of the engine that made their buffer, not its pointer.
uint64_t GNextEngineSerial = 1;
// Raised by the engine around its own frees of buffers.
int GBufferFreePermission = 0;

// Compares addresses without following the pointer, so it may be asked about an engine that has
// been deleted.
bool EngineAlive(const TSoundEngine* engine) {
  return std::find(GEngines.begin(), GEngines.end(), engine) != GEngines.end();
}

// Calls `f` for every engine alive when the event came, skipping those freed meanwhile.
template <class F>
void ForEachEngine(F f) {
  // A copy, because a handler may create or destroy engines and so change GEngines during the
  // loop. An engine created meanwhile gets its first event next time.
  const std::vector<TSoundEngine*> engines = GEngines;
  for (TSoundEngine* engine : engines)
    if (EngineAlive(engine)) f(*engine);
}

void EnginesUpdate(TObject*) {
  ForEachEngine([](TSoundEngine& e) { e.Refresh(); });
}
void EnginesPause(TObject*) {
  ForEachEngine([](TSoundEngine& e) { e.ApplicationPause(); });
}
void EnginesResume(TObject*) {
  ForEachEngine([](TSoundEngine& e) { e.ApplicationResume(); });
}

// The application lists the module joins at start-up, with the hook each gets. The update
// list is joined only while some pool of sources exists (OpenPools > 0): an application whose
// update list is empty may sleep until input comes, so an unused sound engine costs nothing.
struct THook {
  // A pointer to member, so that the table can be built before the application object exists.
  TNotifyEventList TOstrelApplicationProperties::*List;
  void (*Hook)(TObject*);
};
// Counts the pools of every engine together: with two engines open it is 2, yet the update hook is
// in the list once.
int OpenPools = 0;

// Called when an engine gets a pool it did not have; the hook is added on the step from 0 to 1.
// Every call needs one LeaveUpdateList.
void JoinUpdateList() {
  if (OpenPools++ == 0) ApplicationProperties()->OnUpdate.Add(MakeMethod(&EnginesUpdate));
}

// The hook goes on the step from 1 to 0. The test for a count of 0 or less covers a pool closed
// after FinalizeOstrelSoundEngine has reset the counter: without it the count would turn negative
// and the next JoinUpdateList would not add the hook.
void LeaveUpdateList() {
  if (OpenPools <= 0 || --OpenPools > 0) return;
  if (TOstrelApplicationProperties* application = ApplicationProperties(false))
    application->OnUpdate.Remove(MakeMethod(&EnginesUpdate));
}

// A new Java activity counts as a resume. That does nothing unless a pause came before it, since
// ApplicationResume returns at once for an engine that is not paused.
const THook Hooks[] = {
    {&TOstrelApplicationProperties::OnPause, &EnginesPause},
    {&TOstrelApplicationProperties::OnResume, &EnginesResume},
    {&TOstrelApplicationProperties::OnInitializeJavaActivity, &EnginesResume},
};

// Whether `c` is inside its destruction (a removal notification of a component that only
// changes its owner is not).
bool IsBeingFreed(const TComponent* c) { return c->ComponentState().Contains(TComponentStateFlag::csDestroying); }

// A destructor's failure: logged, never thrown.
void WarnDestructorError(const std::exception& e) {
  LogWarning(SoundCategory, Format("Closing the sound engine failed: %s", e.what()));
}

}  // namespace

// NaN fails both comparisons and so reaches the warning; it is handled apart because std::clamp
// would hand it back unchanged. Thus -0.5 gives 0, 1.5 gives 1 and NaN gives 0.
float ValidSoundPriority(float Priority) {
  if (Priority >= 0 && Priority <= 1) return Priority;
  LogWarning(SoundCategory, Format("Sound priority must be within 0..1 range, but is %f", Priority));
  return std::isnan(Priority) ? 0.0f : std::clamp(Priority, 0.0f, 1.0f);
}

// There is no upper limit: 2 passes unchanged. A negative volume and NaN, which fails the
// comparison, both become 0.
float ValidSoundVolume(float Volume) {
  if (Volume >= 0) return Volume;
  LogWarning(SoundCategory, Format("Sound volume must be >= 0, but is %f", Volume));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// TInternalSoundSource

TInternalSoundSource::TInternalSoundSource(TSoundEngineBackend& engineBackend) : FBackend(engineBackend.CreateSource()) {
  // May raise ENoMoreSources, which GrowPool catches. The destructor does not run for a half-built
  // object, so FBackendOpen is set only after the opening succeeded.
  FBackend->ContextOpen();
  FBackendOpen = true;
}

TInternalSoundSource::~TInternalSoundSource() {
  if (!FBackendOpen) return;
  // Cleared before the call, so the source already counts as closed if the backend raises. The
  // exception must not leave the destructor, as that would end the program.
  FBackendOpen = false;
  try {
    FBackend->ContextClose();
  } catch (const std::exception& e) {
    WarnDestructorError(e);
  }
}

// The common path of the setters: the value is remembered, then passed to the backend method given
// by pointer. A is a type of its own because the backend takes some values by value and others by
// const reference. If the backend raises, the field already holds the new value.
template <class V, class A>
void TInternalSoundSource::Send(V& field, const V& value, void (TSoundSourceBackend::*send)(A)) {
  field = value;
  (FBackend.get()->*send)(value);
}

void TInternalSoundSource::SetPriority(float Value) {
  Send(FPriority, ValidSoundPriority(Value), &TSoundSourceBackend::SetPriority);
}
void TInternalSoundSource::SetPosition(const TVector3& Value) { Send(FPosition, Value, &TSoundSourceBackend::SetPosition); }
void TInternalSoundSource::SetVelocity(const TVector3& Value) { Send(FVelocity, Value, &TSoundSourceBackend::SetVelocity); }
void TInternalSoundSource::SetLoop(bool Value) { Send(FLoop, Value, &TSoundSourceBackend::SetLoop); }
void TInternalSoundSource::SetSpatial(bool Value) { Send(FSpatial, Value, &TSoundSourceBackend::SetSpatial); }
void TInternalSoundSource::SetVolume(float Value) {
  Send(FVolume, ValidSoundVolume(Value), &TSoundSourceBackend::SetVolume);
}
void TInternalSoundSource::SetMinGain(float Value) { Send(FMinGain, Value, &TSoundSourceBackend::SetMinGain); }
void TInternalSoundSource::SetMaxGain(float Value) { Send(FMaxGain, Value, &TSoundSourceBackend::SetMaxGain); }
void TInternalSoundSource::SetPitch(float Value) { Send(FPitch, Value, &TSoundSourceBackend::SetPitch); }
void TInternalSoundSource::SetReferenceDistance(float Value) {
  Send(FReferenceDistance, Value, &TSoundSourceBackend::SetReferenceDistance);
}
void TInternalSoundSource::SetMaxDistance(float Value) {
  Send(FMaxDistance, Value, &TSoundSourceBackend::SetMaxDistance);
}

// The source remembers even a buffer that failed to load, but the backend then gets null.
// RemoveBuffer relies on the remembered pointer to find the sources that must let go of a buffer.
void TInternalSoundSource::SetBuffer(TInternalSoundBuffer* Value) {
  FBuffer = Value;
  FBackend->SetBuffer(Value && Value->Loaded() ? &Value->Backend() : nullptr);
}

float TInternalSoundSource::Offset() { return FBackend->Offset(); }

void TInternalSoundSource::SetOffset(float Seconds) { FBackend->SetOffset(Seconds); }

// Ends the playback, whether it finished, was stopped or lost its source to another sound. The
// source is unused, stopped and without a buffer before the owner hears of it, so the owner finds
// it ready for another playback.
void TInternalSoundSource::Release() {
  FUsed = false;
  FBackend->Stop();
  SetBuffer(nullptr);
  if (OnRelease) {
    // The event is copied and cleared before the call, because the callback may bind a new one to
    // this source or destroy the source together with its OnRelease field.
    const TSoundSourceEvent release = OnRelease;
    OnRelease = nullptr;
    // The owner may play again from here, or free the pool: nothing of this source is
    // touched after the call.
    release(this);
  }
}

void TInternalSoundSource::Update(float SecondsPassed) {
  if (FBackendOpen) FBackend->Update(SecondsPassed);
  // A playback that ran out is noticed here, not by the backend calling back. This must stay the
  // last statement, since the release callback may destroy this object.
  if (FUsed && (!FBackendOpen || !FBackend->PlayingOrPaused())) Release();
}

// ---------------------------------------------------------------------------------------------
// TInternalSoundSourceList

void TInternalSoundSourceList::SortByPriority() {
  // Used sources come first, by falling priority, and unused ones last: used 0.2, unused, used 0.9
  // becomes 0.9, 0.2, unused. Two unused sources compare as equal whatever their old priorities,
  // and the stable sort keeps equal ones in their order.
  std::stable_sort(FItems.begin(), FItems.end(), [](const TInternalSoundSource* a, const TInternalSoundSource* b) {
    if (a->Used() != b->Used()) return a->Used();
    return a->Used() && a->Priority() > b->Priority();
  });
}

// Cuts the list down to `count` items, which must not be negative, and returns the rest: 5 sources
// cut to 3 return the last two. The list drops those pointers without deleting them, so the caller
// becomes their owner.
std::vector<TInternalSoundSource*> TInternalSoundSourceList::ExtractFrom(int64_t count) {
  if (count >= Count()) return {};
  std::vector<TInternalSoundSource*> tail(FItems.begin() + count, FItems.end());
  FItems.resize(size_t(count));
  return tail;
}

// ---------------------------------------------------------------------------------------------
// TInternalSoundBuffer

TInternalSoundBuffer::TInternalSoundBuffer(TSoundEngine* engine, TSoundEngineBackend& engineBackend, std::string url,
                                           TSoundLoading loading)
    : FEngine(engine), FUrl(std::move(url)), FSoundLoading(loading), FBackend(engineBackend.CreateBuffer(loading)) {}

// RemoveBuffer and FreeAllBuffers raise the permission counter around their deletes. A delete from
// elsewhere would leave a dangling pointer in the engine's list and URL map; the assertion catches
// it in builds that keep assertions.
TInternalSoundBuffer::~TInternalSoundBuffer() {
  assert(GBufferFreePermission > 0 && "Do not free TInternalSoundBuffer instance directly, use SoundEngine.FreeBuffer");
}

double TInternalSoundBuffer::Duration() const { return FLoaded ? FBackend->Duration() : -1; }

// FLoaded turns true only after every step has succeeded. With exceptionOnError false a bad file
// costs a warning and the buffer stays in the cache unloaded; OpenBuffers tries it again when a
// context is next opened.
void TInternalSoundBuffer::ContextOpen(bool exceptionOnError) {
  FLoaded = false;
  try {
    FBackend->ContextOpen(FUrl);
    // A streamed file is opened only when a source plays it: reading its properties now
    // gives its errors here, like those of a file loaded whole.
    if (FSoundLoading == TSoundLoading::slStreaming) (void)FBackend->Duration();
    FLoaded = true;
  } catch (const std::exception& e) {
    if (exceptionOnError) throw;
    LogWarning(SoundCategory, Format("Sound file \"%s\" cannot be loaded: %s", UrlForDisplay(FUrl), e.what()));
  }
}

// The backend is closed whether or not the file had loaded.
void TInternalSoundBuffer::ContextClose() {
  FLoaded = false;
  FBackend->ContextClose();
}

// ---------------------------------------------------------------------------------------------
// TSoundAllocator

TSoundAllocator::TSoundAllocator() = default;

TSoundAllocator::~TSoundAllocator() {
  try {
    // The qualified name states what a destructor would call anyway: the derived part of the
    // engine is already gone, so its override can no longer run.
    if (FAllocatedSources) TSoundAllocator::ContextClose();
  } catch (const std::exception& e) {
    WarnDestructorError(e);
  }
}

// Adds sources until the pool holds `count`, and does nothing when it already does. Running out is
// an expected end, answered with false and remembered in FNoMoreSources, so that the backend is
// not asked again until the next context. Other errors go on to the caller.
bool TSoundAllocator::GrowPool(int64_t count) {
  while (FAllocatedSources->Count() < count) {
    std::unique_ptr<TInternalSoundSource> source;
    try {
      source = std::make_unique<TInternalSoundSource>(*FBackend);
    } catch (const ENoMoreSources& e) {
      FNoMoreSources = true;
      LogWarning(SoundCategory, Format("%s: the pool of sound sources stays at %d", e.Message(), FAllocatedSources->Count()));
      return false;
    }
    // The list gets the pointer before the unique_ptr lets go: if growing the list raises, the
    // source is still freed.
    FAllocatedSources->Add(source.get());
    source.release();
  }
  return true;
}

// A higher minimum enlarges an open pool at once; a lower one removes nothing and counts from the
// next opening. Negative values become 0.
void TSoundAllocator::SetMinAllocatedSources(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value == FMinAllocatedSources) return;
  FMinAllocatedSources = Value;
  if (FAllocatedSources && FAllocatedSources->Count() < Value && !FNoMoreSources) GrowPool(Value);
}

// A lower maximum shrinks an open pool at once, unused sources going first and then those of
// lowest priority. With five sources, three of them used at 0.9, 0.5 and 0.1, a maximum of 2
// deletes the two unused ones and stops the sound at 0.1.
void TSoundAllocator::SetMaxAllocatedSources(int32_t Value) {
  Value = std::max(Value, 0);
  if (Value == FMaxAllocatedSources) return;
  FMaxAllocatedSources = Value;
  if (!FAllocatedSources || FAllocatedSources->Count() <= Value) return;
  SortSources();
  // The cut sources leave the pool before any of them is released, so a request made by
  // a release callback sees only the sources that stay.
  std::vector<std::unique_ptr<TInternalSoundSource>> cut;
  for (TInternalSoundSource* s : FAllocatedSources->ExtractFrom(Value)) cut.emplace_back(s);
  for (auto& s : cut)
    if (s->Used()) s->Release();
}

void TSoundAllocator::SortSources() {
  if (FAllocatedSources) FAllocatedSources->SortByPriority();
}

// Finds a source in four steps: an unused one, one whose playback has ended but was not yet
// noticed by Update, a new one while the limits allow, and last the one of lowest priority. The
// result is marked as used and has its priority set; the rest is up to PlaySound. Null means that
// no pool is open or that everything playing matters more.
TInternalSoundSource* TSoundAllocator::AllocateSound(float Priority) {
  if (!FAllocatedSources) return nullptr;
  Priority = ValidSoundPriority(Priority);
  TInternalSoundSourceList& pool = *FAllocatedSources;
  TInternalSoundSource* result = nullptr;
  TInternalSoundSource* lowest = nullptr;
  for (TInternalSoundSource* s : pool) {
    if (!s->Used()) {
      result = s;
      break;
    }
    // The strict comparison keeps the first of several equally low sources. The value matters only
    // if the loop ends without finding an unused source, and then every source has been compared.
    if (!lowest || s->Priority() < lowest->Priority()) lowest = s;
  }
  if (!result)
    for (TInternalSoundSource* s : pool)
      if (!s->Backend().PlayingOrPaused()) {
        result = s;
        break;
      }
  if (!result && !FNoMoreSources && pool.Count() < FMaxAllocatedSources && GrowPool(pool.Count() + 1))
    result = pool.Last();
  // An equal priority is enough to take the source, so the newer sound wins a tie. With sources
  // playing at 0.5, 0.2 and 0.8 and no room to grow, a request at 0.2 takes the second one and a
  // request at 0.1 gets null.
  if (!result && lowest && lowest->Priority() <= Priority) result = lowest;
  if (!result) return nullptr;

  if (result->Used()) {
    // Tells the previous owner that its sound is over; that owner must forget the source before
    // anyone else gets it.
    result->Release();
    // The release callback may have played something on this source, or changed the pool.
    if (FAllocatedSources.get() != &pool || pool.IndexOf(result) < 0 || result->Used()) return nullptr;
  }
  // FUsed is set last: if the backend raises on the priority, the source stays free for others.
  result->SetPriority(Priority);
  result->FUsed = true;
  return result;
}

void TSoundAllocator::UpdateSources(float SecondsPassed) {
  // A release callback may play (taking or adding sources) or close the pool.
  for (int64_t i = 0; FAllocatedSources && i < FAllocatedSources->Count(); ++i)
    (*FAllocatedSources)[i]->Update(SecondsPassed);
}

void TSoundAllocator::ContextOpen() {
  // Only a pool that did not exist before is counted, so opening over an existing one keeps
  // JoinUpdateList and LeaveUpdateList in pairs.
  if (!FAllocatedSources) JoinUpdateList();
  FAllocatedSources = std::make_unique<TInternalSoundSourceList>();
  // Another context or device may offer more sources, so the earlier refusal is forgotten.
  FNoMoreSources = false;
  // The result is ignored on purpose: a pool smaller than the minimum, even an empty one, still
  // counts as open.
  GrowPool(FMinAllocatedSources);
  // Starts the clock now, so the first refresh does not count the time the pool was closed.
  FLastRefresh = Timer();
}

void TSoundAllocator::ContextClose() {
  // The pool is gone before any release callback runs: requests made from them get none.
  std::unique_ptr<TInternalSoundSourceList> pool = std::move(FAllocatedSources);
  if (!pool) return;
  // After the test for null, so each pool counted by ContextOpen is given back once, even if
  // closing is called twice.
  LeaveUpdateList();
  // The loop only tells the owners; the sources are destroyed when `pool` goes out of scope at the
  // end. TSoundEngine::ContextClose depends on that, as it closes the buffers next.
  for (int64_t i = 0; i < pool->Count(); ++i)
    if ((*pool)[i]->Used()) (*pool)[i]->Release();
}

// Runs on every update of the application while a pool exists. The backend is updated each time,
// the sources only after more than 0.1 seconds: with updates 0.03 seconds apart the fourth one
// does it, passing 0.12. The end of a sound can therefore be reported about that much late.
void TSoundAllocator::Refresh() {
  if (!FAllocatedSources) return;
  FBackend->Update();
  const TTimerResult now = Timer();
  const double seconds = TimerSeconds(now, FLastRefresh);
  if (seconds > 0.1) {
    FLastRefresh = now;
    UpdateSources(float(seconds));
  }
}

// The fallbacks 4 and 16 appear again in SaveToConfig; keep both pairs the same.
void TSoundAllocator::LoadFromConfig(TOstrelConfig& Config) {
  SetMinAllocatedSources(Config.GetValue("sound/allocated_sources/min", int32_t(4)));
  SetMaxAllocatedSources(Config.GetValue("sound/allocated_sources/max", int32_t(16)));
}

void TSoundAllocator::SaveToConfig(TOstrelConfig& Config) {
  Config.SetDeleteValue("sound/allocated_sources/min", FMinAllocatedSources, int32_t(4));
  Config.SetDeleteValue("sound/allocated_sources/max", FMaxAllocatedSources, int32_t(16));
}

// ---------------------------------------------------------------------------------------------
// TSoundEngine

TSoundEngine::TSoundEngine() : FSerial(GNextEngineSerial++) {
  GEngines.push_back(this);
  // Gives the engine its first backend, which LoadBuffer and the opening of a context use without
  // a test for null. No device is opened here; that waits for the first load or play.
  UseOpenALSoundBackend(*this);
}

// The engine first leaves the list of live engines and refuses new contexts, because closing runs
// release callbacks that may ask for sound. The buffers are freed outside the try block, so they
// go even when closing failed.
TSoundEngine::~TSoundEngine() {
  BeginDestruction();
  try {
    ContextCloseIfOpen();
  } catch (const std::exception& e) {
    WarnDestructorError(e);
  }
  FreeAllBuffers();
}

// Runs twice for a TRepoSoundEngine, from its own destructor and from this base class; the second
// call finds nothing to erase.
void TSoundEngine::BeginDestruction() {
  std::erase(GEngines, this);
  FDestroying = true;
}

// Without an open context the value is only stored, and ContextOpen sends it later. The distance
// model, Doppler factor and listener work the same way.
void TSoundEngine::SetVolume(float Value) {
  Value = ValidSoundVolume(Value);
  if (Value == FVolume) return;
  FVolume = Value;
  if (FIsContextOpenSuccess) FBackend->SetVolume(FVolume);
}

// An open context is closed under the old setting and opened under the new one. A disabled engine
// also counts as open once it was asked for sound, so enabling it then opens the device at once.
void TSoundEngine::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  if (FIsContextOpen) {
    ContextCloseIfOpen();
    FEnabled = Value;
    ContextOpenOnDemand();
  } else {
    FEnabled = Value;
  }
}

// The device is read only on opening, hence the close and reopen around the change. Playing sounds
// end with the old context, and in a TRepoSoundEngine the looping channels start again in the new
// one.
void TSoundEngine::SetDevice(const std::string& Value) {
  if (Value == FDevice) return;
  if (FIsContextOpen) {
    ContextCloseIfOpen();
    FDevice = Value;
    ContextOpenOnDemand();
  } else {
    FDevice = Value;
  }
}

void TSoundEngine::SetDistanceModel(TSoundDistanceModel Value) {
  FDistanceModel = Value;
  if (FIsContextOpenSuccess) FBackend->SetDistanceModel(Value);
}

void TSoundEngine::SetDopplerFactor(float Value) {
  FDopplerFactor = Value;
  if (FIsContextOpenSuccess) FBackend->SetDopplerFactor(Value);
}

// The entry point for whatever needs sound; it returns at once when the context is open, the
// application is paused, or the engine is closing or being destroyed. FIsContextOpen means that
// opening was attempted, FIsContextOpenSuccess that it worked. The first stays true after a
// failure, so a missing device is tried once and not again at each sound.
void TSoundEngine::ContextOpenOnDemand() {
  if (FPaused || FIsContextOpen || FClosing || FDestroying) return;
  FIsContextOpen = true;
  ContextOpen();
}

// FIsContextOpen falls before the work starts, so a nested call from a callback returns at once.
// FClosing is cleared on both ways out; left true, it would keep the engine silent for good.
void TSoundEngine::ContextCloseIfOpen() {
  if (!FIsContextOpen) return;
  FIsContextOpen = false;
  // Callbacks of the playbacks stopped while closing must not open the context again.
  FClosing = true;
  try {
    ContextClose();
  } catch (...) {
    FClosing = false;
    throw;
  }
  FClosing = false;
}

void TSoundEngine::OpenBuffers() {
  if (FBuffers.empty()) return;
  TProgress& progress = Progress();
  // The progress object is shared: when something else already runs it, its range and position are
  // left alone.
  const bool showProgress = !progress.Active();
  if (showProgress) progress.Init(uint32_t(FBuffers.size()), "Loading sounds");
  try {
    // By index: a warning listener may load or free buffers meanwhile.
    for (size_t i = 0; i < FBuffers.size(); ++i) {
      // False turns a bad file into a warning, so one broken sound does not keep the others from
      // loading. A buffer that a listener loaded meanwhile is skipped.
      if (!FBuffers[i]->Loaded()) FBuffers[i]->ContextOpen(false);
      if (showProgress) progress.Step();
    }
  } catch (...) {
    if (showProgress) progress.Fini();
    throw;
  }
  if (showProgress) progress.Fini();
}

// Ends in one of three ways: disabled, failed or working. Each leaves its text in FInformation,
// which is logged before OnOpenClose runs. Listeners must not take the event as a sign of success,
// because it also comes for a disabled engine and a failed backend.
void TSoundEngine::ContextOpen() {
  if (!FEnabled) {
    FInformation = "Sound initialization aborted: Sound engine is disabled";
  } else {
    std::string backendInformation;
    try {
      FIsContextOpenSuccess = FBackend->ContextOpen(FDevice, backendInformation);
    } catch (const std::exception& e) {
      // A backend that raises instead of answering false (OpenAL without a device): the
      // engine stays silent, as for false.
      FIsContextOpenSuccess = false;
      backendInformation = e.what();
    }
    if (!FIsContextOpenSuccess) {
      FInformation = "Sound backend initialization failed:\r\n" + backendInformation;
    } else {
      FInformation = "Sound backend initialized successfully:\r\n" + backendInformation + "\r\n\r\n" +
                     Format("Allocated sound sources: min %d, max %d\r\n\r\nLibrary to decode OggVorbis available: %s",
                            MinAllocatedSources(), MaxAllocatedSources(), VorbisFileLoaded() ? "True" : "False");
      try {
        // A new context knows none of the engine's settings, so they are sent before the pool is
        // made and the buffers are loaded.
        FBackend->SetVolume(FVolume);
        FBackend->SetDistanceModel(FDistanceModel);
        FBackend->SetDopplerFactor(FDopplerFactor);
        FBackend->SetListener(FListenerPosition, FListenerDirection, FListenerUp);
        TSoundAllocator::ContextOpen();
        OpenBuffers();
      } catch (...) {
        // FIsContextOpen is already true, set by ContextOpenOnDemand, so this undoes whatever part
        // was set up. An error here leaves the context closed, and the next request tries again.
        ContextCloseIfOpen();
        throw;
      }
    }
  }
  LogMultiline(SoundCategory, FInformation);
  OnOpenClose.ExecuteAll(this);
}

// The order matters: OpenAL refuses to delete a buffer that a source still holds, and both belong
// to the context. Release callbacks that try to play meanwhile get nothing, because FClosing
// blocks a new context and the pool has already been taken away.
void TSoundEngine::ContextClose() {
  if (FIsContextOpenSuccess) {
    try {
      TSoundAllocator::ContextClose();
      for (TInternalSoundBuffer* buffer : FBuffers) buffer->ContextClose();
      FBackend->ContextClose();
    } catch (...) {
      FIsContextOpenSuccess = false;
      throw;
    }
    FIsContextOpenSuccess = false;
  }
  LogLine(SoundCategory, "Sound backend closed");
  OnOpenClose.ExecuteAll(this);
}

// Returns the shared buffer of the URL, adding a reference that a later FreeBuffer takes back. The
// absolute URL alone is the key: a second load with another Loading gets the buffer in the mode of
// the first. With no working context the buffer comes back unloaded and is opened by OpenBuffers
// later, so callers must check Loaded().
TInternalSoundBuffer* TSoundEngine::LoadBuffer(const std::string& Url, TSoundLoading Loading, bool ExceptionOnError) {
  ContextOpenOnDemand();
  std::string absoluteUrl = AbsoluteUrl(Url);
  if (auto it = FBuffersByUrl.find(absoluteUrl); it != FBuffersByUrl.end()) {
    TInternalSoundBuffer* cached = it->second;
    ++cached->FReferences;
    if (LogSoundLoading)
      LogLine(SoundCategory, Format("Loaded sound buffer \"%s\" from cache, now it has %d references",
                                    UrlForDisplay(absoluteUrl), cached->FReferences));
    return cached;
  }
  auto* buffer = new TInternalSoundBuffer(this, *FBackend, absoluteUrl, Loading);
  FBuffers.push_back(buffer);
  FBuffersByUrl.emplace(std::move(absoluteUrl), buffer);
  if (FIsContextOpenSuccess) {
    try {
      buffer->ContextOpen(ExceptionOnError);
    } catch (...) {
      // Not kept: the caller never gets it, and a later load tries the file again.
      RemoveBuffer(buffer);
      throw;
    }
  }
  return buffer;
}

void TSoundEngine::RemoveBuffer(TInternalSoundBuffer* buffer) {
  // Sources still playing it would keep its backend buffer.
  if (TInternalSoundSourceList* pool = AllocatedSources())
    for (int64_t i = 0; pool == AllocatedSources() && i < pool->Count(); ++i)
      if ((*pool)[i]->Buffer() == buffer) (*pool)[i]->Release();
  // The map and the list forget the buffer before it is deleted, since the key is read from the
  // buffer itself.
  FBuffersByUrl.erase(buffer->Url());
  std::erase(FBuffers, buffer);
  ++GBufferFreePermission;
  delete buffer;
  --GBufferFreePermission;
}

// Frees every buffer whatever its reference count, for the end of the engine. Sounds may still
// hold such pointers; TOstrelSound::Buffer recognises them by the engine's serial.
void TSoundEngine::FreeAllBuffers() {
  std::vector<TInternalSoundBuffer*> buffers;
  buffers.swap(FBuffers);
  FBuffersByUrl.clear();
  ++GBufferFreePermission;
  for (TInternalSoundBuffer* buffer : buffers) delete buffer;
  --GBufferFreePermission;
}

// Takes back one reference and clears the caller's pointer, so the same variable cannot give it
// back twice. After two loads of one file the first call only lowers the count and the second
// deletes the buffer. A buffer of another engine raises before anything is changed.
void TSoundEngine::FreeBuffer(TInternalSoundBuffer*& Buffer) {
  if (!Buffer) return;
  if (Buffer->FEngine != this)
    throw ESoundBufferNotLoaded(
        Format("Sound buffer \"%s\" not loaded by this sound engine", UrlForDisplay(Buffer->Url())));
  TInternalSoundBuffer* buffer = Buffer;
  Buffer = nullptr;
  if (--buffer->FReferences == 0) RemoveBuffer(buffer);
}

// Returns a playing source, or null when there is no context, no loaded buffer or no source to be
// had. The caller should set OnRelease on the result: it is the only notice that the source was
// taken away or ran out.
TInternalSoundSource* TSoundEngine::PlaySound(const TPlaySoundParameters& Params) {
  ContextOpenOnDemand();
  if (!FIsContextOpenSuccess || !Params.Buffer || !Params.Buffer->Loaded()) return nullptr;
  TInternalSoundSource* source = AllocateSound(Params.Priority());
  if (!source) return nullptr;
  try {
    // The buffer comes first because the offset set below is a place inside it. For a streamed
    // sound this call also opens the file, so it can raise.
    source->SetBuffer(Params.Buffer);
    source->SetLoop(Params.Loop);
    source->SetPitch(Params.Pitch * FPitchFactor);
    source->SetVolume(Params.Volume);
    source->SetMinGain(Params.MinGain);
    source->SetMaxGain(Params.MaxGain);
    source->SetOffset(Params.Offset);
    source->SetSpatial(Params.Spatial);
    source->SetPosition(Params.Position);
    source->SetReferenceDistance(Params.ReferenceDistance);
    source->SetMaxDistance(Params.MaxDistance);
    source->Backend().Play(true);
  } catch (const std::exception& e) {
    // A streamed file that disappeared since it was loaded, for example.
    LogWarning(SoundCategory,
               Format("Sound \"%s\" cannot be played: %s", UrlForDisplay(Params.Buffer->Url()), e.what()));
    // Puts the source back into the pool. Nobody has bound OnRelease yet, so no callback runs and
    // the caller learns of the failure from the null.
    source->Release();
    return nullptr;
  }
  return source;
}

// The playing sound has no owner and frees itself when it stops. That also holds when nothing can
// be played, because Play then calls DoStop.
void TSoundEngine::Play(TOstrelSound* Sound) {
  auto* playingSound = new TOstrelPlayingSound(nullptr);
  playingSound->SetSound(Sound);
  playingSound->SetFreeOnStop(true);
  Play(playingSound);
}

void TSoundEngine::Play(TOstrelPlayingSound* PlayingSound) { Play(PlayingSound, false, TVector3{0, 0, 0}); }

// Starts the playback or reports its end at once, so OnStop runs even if nothing was heard. With
// FreeOnStop set, the playing sound may already be deleted when this returns.
void TSoundEngine::Play(TOstrelPlayingSound* PlayingSound, bool Spatial, const TVector3& Position) {
  // Checked before a source is taken, so that no source plays for nobody.
  if (PlayingSound->InternalSource())
    throw Exception("Cannot start new TOstrelPlayingSound playback before previous one finished");
  TOstrelSound* sound = PlayingSound->Sound();
  if (!sound || !sound->Buffer()) {
    PlayingSound->DoStop();
    return;
  }
  TPlaySoundParameters params;
  params.Buffer = sound->Buffer();
  params.Spatial = Spatial;
  params.Position = Position;
  params.Loop = PlayingSound->Loop();
  params.SetPriority(sound->Priority());
  params.Pitch = PlayingSound->EffectivePitch();
  params.Volume = PlayingSound->EffectiveVolume();
  params.MinGain = sound->MinGain();
  params.MaxGain = sound->MaxGain();
  params.Offset = PlayingSound->Offset();
  params.ReferenceDistance = sound->ReferenceDistance();
  params.MaxDistance = sound->MaxDistance();
  // Bind comes only after success; until then the playing sound is not tied to any source.
  if (TInternalSoundSource* source = PlaySound(params))
    PlayingSound->Bind(source);
  else
    PlayingSound->DoStop();
}

void TSoundEngine::UpdateListener(const TVector3& Position, const TVector3& Direction, const TVector3& Up) {
  FListenerPosition = Position;
  FListenerDirection = Direction;
  FListenerUp = Up;
  if (FIsContextOpenSuccess) FBackend->SetListener(Position, Direction, Up);
}

// The TInternalSoundBuffer objects survive the change, so pointers held by sounds stay valid; only
// their backend halves are replaced. The context is left closed until the next request for sound.
void TSoundEngine::SetBackend(std::unique_ptr<TSoundEngineBackend> Backend) {
  if (!Backend) throw EInvalidArgument("TSoundEngine.SetBackend: the backend must not be null");
  ContextCloseIfOpen();
  // The backend buffers belong to the old backend: they go before it, and the cached
  // buffers get new ones, opened with the next context.
  for (TInternalSoundBuffer* buffer : FBuffers) buffer->FBackend.reset();
  FBackend = std::move(Backend);
  for (TInternalSoundBuffer* buffer : FBuffers) buffer->FBackend = FBackend->CreateBuffer(buffer->FSoundLoading);
}

void TSoundEngine::ApplicationPause() {
  if (FPaused) return;
  // Noted before closing changes it. The test above ignores a second pause, which would overwrite
  // the note with false. FPaused is set before closing too, so that nothing reopens the device
  // while the application is paused.
  FWasOpenBeforePause = FIsContextOpen;
  FPaused = true;
  ContextCloseIfOpen();
}

void TSoundEngine::ApplicationResume() {
  if (!FPaused) return;
  // Cleared first, because ContextOpenOnDemand refuses to work while it is true. An engine that
  // was silent before the pause stays closed.
  FPaused = false;
  if (FWasOpenBeforePause) ContextOpenOnDemand();
}

// Each change of the device or the enabled flag reopens an open context. The source limits are
// read first, so the reopened pool starts with them.
void TSoundEngine::LoadFromConfig(TOstrelConfig& Config) {
  TSoundAllocator::LoadFromConfig(Config);
  SetDevice(Config.GetValue("sound/device", std::string()));
  SetEnabled(Config.GetValue("sound/enable", true));
}

void TSoundEngine::SaveToConfig(TOstrelConfig& Config) {
  Config.SetValue("sound/device", FDevice);
  Config.SetValue("sound/enable", FEnabled);
  TSoundAllocator::SaveToConfig(Config);
}

// ---------------------------------------------------------------------------------------------
// TOstrelSound

TOstrelSound::TOstrelSound(TComponent* owner) : TOstrelComponent(owner) {}

// Listeners are told while the buffer still exists, so playing sounds and looping channels can let
// go of their sources before it is freed.
TOstrelSound::~TOstrelSound() {
  Changed(TSoundChange::scBeforeBufferDestroyed);
  ReleaseBuffer();
}

TInternalSoundBuffer* TOstrelSound::Buffer() const {
  if (!FBuffer) return nullptr;
  // The buffer died with its engine when that is no longer the global one.
  TRepoSoundEngine* engine = SoundEngine(false);
  // If engine 1 made the buffer and engine 2 is global now, the serials differ and the answer is
  // null, without the old pointer ever being followed.
  return engine && engine->Serial() == FBufferEngine ? FBuffer : nullptr;
}

double TOstrelSound::Duration() const {
  TInternalSoundBuffer* buffer = Buffer();
  return buffer ? buffer->Duration() : -1;
}

// Buffer() is asked before the field is cleared. When the engine that made the buffer is no longer
// the global one, the pointer is only dropped.
void TOstrelSound::ReleaseBuffer() {
  TInternalSoundBuffer* buffer = Buffer();
  FBuffer = nullptr;
  if (buffer) SoundEngine(false)->FreeBuffer(buffer);
}

// Replaces the buffer after a change of URL or mode. Listeners hear of it before the old one goes
// and after the new one is in place; an empty URL leaves the sound without a buffer and sends no
// second notice.
void TOstrelSound::ReloadBuffer() {
  if (Buffer()) {
    Changed(TSoundChange::scBeforeBufferDestroyed);
    ReleaseBuffer();
  }
  // Needed when Buffer() answered null for a pointer left from another engine: the field itself is
  // still set then.
  FBuffer = nullptr;
  if (!FURL.empty()) {
    TRepoSoundEngine* engine = SoundEngine();
    // With false, a file that cannot be read gives a warning and an unloaded buffer, so FBuffer
    // being set does not mean that the sound can play.
    FBuffer = engine->LoadBuffer(FURL, FStream ? TSoundLoading::slStreaming : TSoundLoading::slComplete, false);
    // Stored before the notice below: listeners call Buffer(), which would compare with the old
    // serial and answer null.
    FBufferEngine = engine->Serial();
    Changed(TSoundChange::scAfterBufferCreated);
  }
}

void TOstrelSound::Changed(TSoundChange change) { FChangeListeners.ExecuteAll(this, change); }

template <class V>
void TOstrelSound::SetAndNotify(V& field, V value) {
  // NaN differs from everything, itself included.
  if (!(field != value)) return;
  // Changed before the notice, as the listeners read the new value through the getters.
  field = value;
  Changed(TSoundChange::scAfterOther);
}

void TOstrelSound::SetURL(const std::string& Value) {
  if (Value == FURL) return;
  FURL = Value;
  // While the component is being read, loading waits for Loaded(). URL and Stream may then arrive
  // in either order, and the file is opened once, in the right mode.
  if (!ComponentState().Contains(TComponentStateFlag::csLoading)) ReloadBuffer();
}

void TOstrelSound::SetStream(bool Value) {
  if (Value == FStream) return;
  FStream = Value;
  if (!ComponentState().Contains(TComponentStateFlag::csLoading)) ReloadBuffer();
}

void TOstrelSound::SetVolume(float Value) { SetAndNotify(FVolume, Value); }
void TOstrelSound::SetPitch(float Value) { SetAndNotify(FPitch, Value); }
void TOstrelSound::SetMinGain(float Value) { SetAndNotify(FMinGain, Value); }
void TOstrelSound::SetMaxGain(float Value) { SetAndNotify(FMaxGain, Value); }
void TOstrelSound::SetPriority(float Value) { SetAndNotify(FPriority, Value); }
void TOstrelSound::SetReferenceDistance(float Value) { SetAndNotify(FReferenceDistance, Value); }
void TOstrelSound::SetMaxDistance(float Value) { SetAndNotify(FMaxDistance, Value); }

void TOstrelSound::AddChangeListener(const TOstrelSoundChangeEvent& Listener) { FChangeListeners.Add(Listener); }

void TOstrelSound::RemoveChangeListener(const TOstrelSoundChangeEvent& Listener) { FChangeListeners.Remove(Listener); }

TPropertySections TOstrelSound::PropertySections(const std::string& PropertyName) const {
  static const char* const Basic[] = {"URL", "Stream", "Volume", "Pitch", "Priority", "ReferenceDistance", "MaxDistance"};
  for (const char* name : Basic)
    if (PropertyName == name) return {TPropertySection::psBasic};
  return TOstrelComponent::PropertySections(PropertyName);
}

void TOstrelSound::Loaded() {
  TOstrelComponent::Loaded();
  ReloadBuffer();
}

// ---------------------------------------------------------------------------------------------
// TOstrelPlayingSound

TOstrelPlayingSound::TOstrelPlayingSound(TComponent* owner) : TComponent(owner) {}

TOstrelPlayingSound::~TOstrelPlayingSound() {
  // Stop ends in DoStop, which would otherwise delete this object a second time. OnStop is still
  // called.
  FFreeOnStop = false;
  Stop();
  // Both ends of the link go (a change of the sound's owner may have dropped this end only).
  if (FSound) RemoveFreeNotification(FSound);
}

// The sound is fixed during a playback because the change listener added by Bind sits on it and
// must be removed from the same sound. The free notification lets Notification clear the pointer
// when the sound dies first.
void TOstrelPlayingSound::SetSound(TOstrelSound* Value) {
  if (Value == FSound) return;
  if (FInternalSource) throw Exception("Cannot change TOstrelPlayingSound.Sound during playback");
  if (FSound) RemoveFreeNotification(FSound);
  FSound = Value;
  if (FSound) FreeNotification(FSound);
}

void TOstrelPlayingSound::SetFreeOnStop(bool Value) {
  if (Value == FFreeOnStop) return;
  if (FInternalSource) throw Exception("Cannot change TOstrelPlayingSound.FreeOnStop during playback");
  FFreeOnStop = Value;
}

void TOstrelPlayingSound::SetLoop(bool Value) {
  FLoop = Value;
  if (FInternalSource) FInternalSource->SetLoop(Value);
}

// FVolume keeps the playback's own factor, and the source gets the product with the sound's
// volume: 0.5 here and 0.8 in the sound send 0.4. The pitch is combined in the same way.
void TOstrelPlayingSound::SetVolume(float Value) {
  FVolume = Value;
  if (FInternalSource) FInternalSource->SetVolume(EffectiveVolume());
}

void TOstrelPlayingSound::SetPitch(float Value) {
  FPitch = Value;
  if (FInternalSource) FInternalSource->SetPitch(EffectivePitch());
}

// Release calls back into SourceReleased and DoStop, which may delete this object, so nothing may
// follow the call.
void TOstrelPlayingSound::Stop() {
  if (FInternalSource) FInternalSource->Release();
}

float TOstrelPlayingSound::EffectiveVolume() const { return FSound ? FVolume * FSound->Volume() : FVolume; }

float TOstrelPlayingSound::EffectivePitch() const { return FSound ? FPitch * FSound->Pitch() : FPitch; }

// The handler must leave this object alive, because FFreeOnStop is read after it. Callers must not
// touch the object after DoStop, which may have deleted it.
void TOstrelPlayingSound::DoStop() {
  if (OnStop) OnStop(this);
  if (FFreeOnStop) delete this;
}

// Ties the playback to its source in both directions: the source reports its end, and changes of
// the sound reach the source. SourceReleased undoes both.
void TOstrelPlayingSound::Bind(TInternalSoundSource* source) {
  if (FInternalSource) throw Exception("Cannot start new TOstrelPlayingSound playback before previous one finished");
  FInternalSource = source;
  source->OnRelease = MakeMethod(this, &TOstrelPlayingSound::SourceReleased);
  if (FSound) FSound->AddChangeListener(MakeMethod(this, &TOstrelPlayingSound::SoundChanged));
}

// Every link made by Bind is cut before DoStop, so an OnStop handler finds no playback running and
// may play the same object again.
void TOstrelPlayingSound::SourceReleased(TInternalSoundSource* source) {
  if (FSound) FSound->RemoveChangeListener(MakeMethod(this, &TOstrelPlayingSound::SoundChanged));
  source->OnRelease = nullptr;
  FInternalSource = nullptr;
  DoStop();
}

// Needs both a source and a sound; SoundChanged checks that before the call.
void TOstrelPlayingSound::SendGains() {
  FInternalSource->SetVolume(EffectiveVolume());
  FInternalSource->SetPitch(EffectivePitch());
  FInternalSource->SetMinGain(FSound->MinGain());
  FInternalSource->SetMaxGain(FSound->MaxGain());
  FInternalSource->SetReferenceDistance(FSound->ReferenceDistance());
  FInternalSource->SetMaxDistance(FSound->MaxDistance());
}

void TOstrelPlayingSound::SoundChanged(TOstrelSound*, TSoundChange change) {
  switch (change) {
    // Stops before the buffer goes, and may delete this object. A playback ended this way does not
    // start again when the new buffer arrives.
    case TSoundChange::scBeforeBufferDestroyed: Stop(); break;
    case TSoundChange::scAfterOther:
      if (FInternalSource && FSound) SendGains();
      break;
    case TSoundChange::scAfterBufferCreated: break;
  }
}

void TOstrelPlayingSound::Notification(TComponent* c, TOperation operation) {
  TComponent::Notification(c, operation);
  // Only a sound that is being freed is forgotten (one that changes its owner stays, with
  // the listener of a playback). It is already half destroyed: only the pointer is dropped
  // (its buffer's release stopped this playback before).
  if (operation == TOperation::opRemove && c && c == FSound && IsBeingFreed(c)) FSound = nullptr;
}

// ---------------------------------------------------------------------------------------------
// TLoopingChannel

TLoopingChannel::TLoopingChannel(TRepoSoundEngine* engine) : TComponent(nullptr), FEngine(engine) {}

TLoopingChannel::~TLoopingChannel() {
  // Released while this object is still whole, because the source calls back into SourceReleased.
  ReleaseSource();
  if (FSound) {
    FSound->RemoveChangeListener(MakeMethod(this, &TLoopingChannel::SoundChanged));
    // Both ends of the link go (a change of the sound's owner may have dropped this end only).
    RemoveFreeNotification(FSound);
  }
}

// The old sound is left completely before the new one is taken, so changes of a sound that was
// replaced cannot reach the channel. Null just silences the channel.
void TLoopingChannel::SetSound(TOstrelSound* Value) {
  if (Value == FSound) return;
  if (FSound) {
    FSound->RemoveChangeListener(MakeMethod(this, &TLoopingChannel::SoundChanged));
    RemoveFreeNotification(FSound);
    ReleaseSource();
  }
  FSound = Value;
  if (FSound) {
    FSound->AddChangeListener(MakeMethod(this, &TLoopingChannel::SoundChanged));
    FreeNotification(FSound);
    // Starts at once, as a channel has no separate play call.
    AllocateSource();
  }
}

void TLoopingChannel::SetVolume(float Value) {
  if (Value == FVolume) return;
  FVolume = Value;
  if (FSource && FSound) FSource->SetVolume(FVolume * FSound->Volume());
}

void TLoopingChannel::SetPitch(float Value) {
  if (Value == FPitch) return;
  FPitch = Value;
  if (FSource && FSound) FSource->SetPitch(FPitch * FSound->Pitch());
}

// Starts the sound without position and without end. It is also called again after a reload of the
// buffer and after a reopening of the context, so it releases the old source first and the channel
// never holds two. On failure the channel stays silent until one of these events or another sound.
void TLoopingChannel::AllocateSource() {
  if (!FSound || !FSound->Buffer()) return;
  ReleaseSource();
  TPlaySoundParameters params;
  params.Buffer = FSound->Buffer();
  params.Spatial = false;
  params.Loop = true;
  params.SetPriority(FSound->Priority());
  params.Pitch = FPitch * FSound->Pitch();
  params.Volume = FVolume * FSound->Volume();
  params.MinGain = FSound->MinGain();
  params.MaxGain = FSound->MaxGain();
  FSource = FEngine->PlaySound(params);
  if (FSource)
    FSource->OnRelease = MakeMethod(this, &TLoopingChannel::SourceReleased);
  else
    LogWarning(SoundCategory, Format("Could not allocate sound source, to play looping sound %s", FSound->Name()));
}

void TLoopingChannel::ReleaseSource() {
  // FSource is cleared by SourceReleased, which runs inside this call.
  if (FSource) FSource->Release();
}

// Also comes when AllocateSound takes the source for another sound. The channel only notes the
// loss and does not fight for a new source.
void TLoopingChannel::SourceReleased(TInternalSoundSource* source) {
  source->OnRelease = nullptr;
  FSource = nullptr;
}

void TLoopingChannel::SoundChanged(TOstrelSound*, TSoundChange change) {
  switch (change) {
    // Unlike a TOstrelPlayingSound, a channel resumes by itself when its sound gets a new buffer.
    case TSoundChange::scAfterBufferCreated: AllocateSource(); break;
    case TSoundChange::scBeforeBufferDestroyed: ReleaseSource(); break;
    case TSoundChange::scAfterOther:
      if (FSource && FSound) {
        FSource->SetPriority(FSound->Priority());
        FSource->SetPitch(FPitch * FSound->Pitch());
        FSource->SetVolume(FVolume * FSound->Volume());
        FSource->SetMinGain(FSound->MinGain());
        FSource->SetMaxGain(FSound->MaxGain());
      }
      break;
  }
}

void TLoopingChannel::Notification(TComponent* c, TOperation operation) {
  TComponent::Notification(c, operation);
  if (operation == TOperation::opRemove && c && c == FSound && IsBeingFreed(c)) {
    // The sound is half destroyed: its listeners are gone with it.
    ReleaseSource();
    FSound = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// Importance names

void TSoundImportanceNames::Add(std::string Name, int32_t Value) { FItems.emplace_back(std::move(Name), Value); }

// Compares exactly, letter case included, and gives the first match. Value is left alone when
// there is none, so ReadElement can go on to read the text as a number.
bool TSoundImportanceNames::Find(std::string_view Name, int32_t& Value) const {
  for (const auto& [name, value] : FItems)
    if (name == Name) {
      Value = value;
      return true;
    }
  return false;
}

float ImportanceToPriority(int32_t Importance) {
  // The divisor is the square root of 100000, so that importance gives 1. Importance 10 gives 0.01
  // and 1000 gives 0.1. Larger values exceed 1 and are cut to 1 in AllocateSound. The importance
  // must not be negative, as the root would be NaN.
  return float(std::sqrt(double(Importance)) / 316.22776601683796);
}

// ---------------------------------------------------------------------------------------------
// Repository entries

void TRepoSoundEngine::TSoundInfo::ReadElement(const TDOMElement& Element, TSoundGroup* Group, const std::string&,
                                                TRepoSoundEngine&) {
  // FullName is the key used by FindSound: "hit" in the group "creatures/orc" becomes
  // "creatures/orc/hit", and outside any group it stays "hit".
  Name = Element.AttributeStringDef("name", "");
  this->Group = Group;
  FullName = Group ? Group->Path + "/" + Name : Name;
}

TRepoSoundEngine::TSoundInfoBuffer::~TSoundInfoBuffer() = default;

namespace {

// Reads one number of a sound element; a missing attribute gives `def`, a text that is not
// a number (or NaN) gives `def` with a warning naming the sound.
float ReadSoundFloat(const TDOMElement& element, std::string_view attribute, float def, const std::string& fullName) {
  std::string text;
  if (!element.AttributeString(attribute, text)) return def;
  double value = 0;
  if (TryStrToFloatWithDot(text, value) && !std::isnan(value)) return float(value);
  LogWarning(SoundCategory, Format("Sound \"%s\": \"%s\" is not a valid number (\"%s\"), using %g", fullName,
                                   attribute, text, def));
  return def;
}

// The sound's file: "url" or "file_name", else NAME.ogg or NAME.wav beside `baseUrl`; ""
// with a warning when there is none.
std::string ReadSoundUrl(const TDOMElement& element, const std::string& name, const std::string& fullName,
                         const std::string& baseUrl) {
  try {
    std::string given;
    // An empty attribute counts as missing, and "url" wins over "file_name". A file given here is
    // not looked up, so its absence shows only when the buffer loads; the names guessed below must
    // exist.
    if ((element.AttributeString("url", given) && !given.empty()) ||
        (element.AttributeString("file_name", given) && !given.empty()))
      return CombineUrl(baseUrl, given);
    for (const char* extension : {".ogg", ".wav"}) {
      const std::string candidate = CombineUrl(baseUrl, name + extension);
      if (UrlFileExists(candidate)) return candidate;
    }
    LogWarning(SoundCategory, Format("No matching sound file found for sound \"%s\"", fullName));
  } catch (const std::exception& e) {
    LogWarning(SoundCategory, Format("Sound \"%s\": invalid file URL: %s", fullName, e.what()));
  }
  return {};
}

}  // namespace

void TRepoSoundEngine::TSoundInfoBuffer::ReadElement(const TDOMElement& Element, TSoundGroup* Group,
                                                      const std::string& BaseURL, TRepoSoundEngine& Engine) {
  // Comes first, since the name and the full name are needed for the component name, the guessed
  // file and the warnings.
  TSoundInfo::ReadElement(Element, Group, BaseURL, Engine);
  Sound = std::make_unique<TOstrelSound>(nullptr);
  // A name that is no identifier, such as one with a space, is not given to the component;
  // FindSound still knows it by its full name.
  if (IsValidIdent(Name)) Sound->SetNameProperty(Name);

  const std::string url = ReadSoundUrl(Element, Name, FullName, BaseURL);

  // When both attributes are present, "gain" decides and "volume" is ignored.
  if (Element.HasAttribute("gain")) {
    Sound->SetVolume(ReadSoundFloat(Element, "gain", 1, FullName));
    LogWarning(SoundCategory,
               Format("Sound \"%s\": \"gain\" has been deprecated in sounds XML, use \"volume\" now", FullName));
  } else {
    Sound->SetVolume(ReadSoundFloat(Element, "volume", 1, FullName));
  }

  Sound->SetMinGain(ReadSoundFloat(Element, "min_gain", 0, FullName));
  float maxGain = ReadSoundFloat(Element, "max_gain", 1, FullName);
  if (maxGain > 1) {
    LogWarning(SoundCategory, Format("Sound \"%s\": \"max_gain\" max value is 1.0", FullName));
    maxGain = 1;
  }
  Sound->SetMaxGain(maxGain);

  std::string importance;
  if (Element.AttributeString("default_importance", importance)) {
    LogWarning(SoundCategory,
               Format("Sound \"%s\": Use \"priority\" (float, in 0..1 range) instead of \"importance\" in sounds XML file",
                      FullName));
    int32_t value = 0;
    // The text is tried as a name, then as an integer: "player" means 10000 and gives a priority
    // of about 0.316. Negative numbers are refused because ImportanceToPriority takes a root.
    if ((Engine.SoundImportanceNames.Find(importance, value) || TryStrToInt(importance, value)) && value >= 0)
      Sound->SetPriority(ImportanceToPriority(value));
    else
      LogWarning(SoundCategory, Format("Sound \"%s\": \"default_importance\" \"%s\" is neither an importance name nor "
                                       "a non-negative integer, using the default priority %g",
                                       FullName, importance, 0.5));
  } else {
    Sound->SetPriority(ReadSoundFloat(Element, "priority", 0.5f, FullName));
  }

  // The mode first, so that the buffer loads once, as it should.
  Sound->SetStream(Element.AttributeBooleanDef("stream", false));
  // Last, because setting the URL loads the buffer. An empty URL equals the initial one and loads
  // nothing.
  Sound->SetURL(url);
}

// ---------------------------------------------------------------------------------------------
// TRepoSoundEngine

TRepoSoundEngine::TRepoSoundEngine() {
  // The first engine alive becomes the global one; further engines do not replace it.
  if (!GSoundEngine) GSoundEngine = this;
  SoundImportanceNames.Add("max", 2147483647);
  SoundImportanceNames.Add("level_event", 100000);
  SoundImportanceNames.Add("player", 10000);
  SoundImportanceNames.Add("default_creature", 1000);
  SoundImportanceNames.Add("minor_non_spatial", 100);
  SoundImportanceNames.Add("default", 10);
  // Entry 0 is a placeholder without a sound. It is not in the name map, so FindSound never gives
  // it; ClearRepository puts it back after emptying the list.
  FSounds.Add(new TSoundInfoBuffer);
}

// The context is closed here and not left to the base destructor, while the channels and sounds
// that hear the callbacks still exist. The channels go before the repository, because they are
// registered as listeners of its sounds.
TRepoSoundEngine::~TRepoSoundEngine() {
  BeginDestruction();
  try {
    ContextCloseIfOpen();
  } catch (const std::exception& e) {
    WarnDestructorError(e);
  }
  FLoopingChannels.clear();
  // The repository's sounds free their buffers through the global engine, which may be this
  // one: it is the global one until they are gone.
  FSoundsByName.clear();
  FSoundGroups.Clear();
  FSounds.Clear();
  // From here on Buffer() of a sound that outlives this engine answers null. Clearing
  // GCreatedEngine keeps FinalizeOstrelSoundEngine from deleting the engine a second time.
  if (GSoundEngine == this) GSoundEngine = nullptr;
  if (GCreatedEngine == this) GCreatedEngine = nullptr;
}

// Closing took the sources of the looping channels away, so they start again here, once the
// buffers are loaded. The loop goes by index because allocating a source may run callbacks that
// add channels.
void TRepoSoundEngine::ContextOpen() {
  TSoundEngine::ContextOpen();
  if (!IsContextOpenSuccess()) return;
  for (size_t i = 0; i < FLoopingChannels.size(); ++i)
    if (FLoopingChannels[i] && !FLoopingChannels[i]->FSource) FLoopingChannels[i]->AllocateSource();
}

// Channels are made on first use: asking for index 3 first leaves 0 to 2 as null entries, which
// ContextOpen skips. The pointer returned stays valid when the vector grows, as the channels live
// on the heap.
TLoopingChannel* TRepoSoundEngine::LoopingChannel(int32_t Index) {
  if (Index < 0) throw EListError(Format("List index (%d) out of bounds", Index));
  if (FLoopingChannels.size() <= size_t(Index)) FLoopingChannels.resize(size_t(Index) + 1);
  if (!FLoopingChannels[size_t(Index)]) FLoopingChannels[size_t(Index)] = std::make_unique<TLoopingChannel>(this);
  return FLoopingChannels[size_t(Index)].get();
}

void TRepoSoundEngine::LoadFromConfig(TOstrelConfig& Config) {
  TSoundEngine::LoadFromConfig(Config);
  SetVolume(float(Config.GetFloat("sound/volume", 1)));
  MusicPlayer()->SetVolume(float(Config.GetFloat("sound/music/volume", 1)));
}

void TRepoSoundEngine::SaveToConfig(TOstrelConfig& Config) {
  Config.SetDeleteFloat("sound/volume", Volume(), 1);
  Config.SetDeleteFloat("sound/music/volume", MusicPlayer()->Volume(), 1);
  TSoundEngine::SaveToConfig(Config);
}

void TRepoSoundEngine::ClearRepository() {
  // The map only points into the list of sounds, so it is emptied first. Pointers given out by
  // FindSound end here too.
  FSoundsByName.clear();
  FSoundGroups.Clear();
  FSounds.Clear();
  FSounds.Add(new TSoundInfoBuffer);
}

TOstrelSound* TRepoSoundEngine::FindSound(std::string_view FullName) const {
  auto it = FSoundsByName.find(std::string(FullName));
  return it == FSoundsByName.end() ? nullptr : it->second->Sound.get();
}

// The old repository goes before the new file is read: if reading raises, the repository is left
// empty with the new URL already set. Giving the same URL again reads the file anew.
void TRepoSoundEngine::SetRepositoryURL(const std::string& Value) {
  ClearRepository();
  FRepositoryURL = Value;
  if (Value.empty()) return;
  std::unique_ptr<TDOMDocument> document = ReadXmlFromUrl(Value);
  const TDOMElement root = document->DocumentElement();
  if (root.TagNameUtf8() != "sounds")
    throw Exception(Format("Sound repository \"%s\" must have the root element <sounds>, not <%s>",
                           UrlForDisplay(Value), root.TagNameUtf8()));
  ReadGroup(root, nullptr, AbsoluteUrl(Value), 0);
}

namespace {
// Deeper groups are skipped: a hostile file cannot exhaust the stack.
constexpr int MaxRepositoryNesting = 64;
}  // namespace

// Reads the children of one group and calls itself for nested groups. Group is null at the root,
// and BaseURL is what relative file names are resolved against. Bad entries are skipped or warned
// about, so one mistake does not lose the rest of the repository.
void TRepoSoundEngine::ReadGroup(const TDOMElement& Element, TSoundGroup* Group, const std::string& BaseURL,
                                 int Depth) {
  std::unique_ptr<TXMLElementIterator> children = Element.ChildrenIterator();
  while (children->GetNext()) {
    const TDOMElement child = children->Current();
    const std::string tag = child.TagNameUtf8();
    if (tag == "sound") {
      auto* info = new TSoundInfoBuffer;
      // Added before it is read, so that the list already owns it if reading raises.
      FSounds.Add(info);
      info->ReadElement(child, Group, BaseURL, *this);
      if (Group) Group->Add(info);
      // emplace keeps the existing entry, so the first definition wins. The later one still stays
      // in the list of sounds and in its group.
      if (!FSoundsByName.emplace(info->FullName, info).second)
        LogWarning(SoundCategory, Format("Sound \"%s\" is defined more than once in the sound repository; the first "
                                         "definition is used",
                                         info->FullName));
    } else if (tag == "group") {
      const std::string name = child.AttributeStringDef("name", "");
      // The slash separates the parts of a path: a group named "a/b" could not be told from a
      // group "b" inside "a".
      if (name.empty() || name.find('/') != std::string::npos) {
        LogWarning(SoundCategory, Format("A <group> of the sound repository has an invalid name \"%s\"; its sounds are "
                                         "skipped",
                                         name));
        continue;
      }
      // The root is read at depth 0, so 64 levels of groups are accepted and the next one is
      // skipped with all it contains.
      if (Depth >= MaxRepositoryNesting) {
        LogWarning(SoundCategory, Format("Sound repository groups nested deeper than %d are skipped (group \"%s\")",
                                         MaxRepositoryNesting, name));
        continue;
      }
      std::string groupBase = BaseURL;
      const std::string subdirectory = child.AttributeStringDef("subdirectory", "");
      if (!subdirectory.empty()) {
        try {
          // Without the slash the last part would count as a file name and be replaced: "ui/" with
          // "click.ogg" gives "ui/click.ogg". If the URL is invalid, groupBase keeps the parent's
          // value and the group is still read.
          groupBase = CombineUrl(BaseURL, UrlWithTrailingSlash(subdirectory));
        } catch (const std::exception& e) {
          LogWarning(SoundCategory, Format("Sound group \"%s\": invalid subdirectory: %s", name, e.what()));
        }
      }
      auto* group = new TSoundGroup;
      group->Name = name;
      group->Path = Group ? Group->Path + "/" + name : name;
      FSoundGroups.Add(group);
      ReadGroup(child, group, groupBase, Depth + 1);
    } else {
      LogWarning(SoundCategory, Format("Unknown element <%s> in the sound repository, skipped", tag));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The global engine and the module

TRepoSoundEngine* SoundEngine(bool CreateIfMissing) {
  // The constructor sets GSoundEngine itself. An engine made elsewhere leaves GCreatedEngine null
  // and stays its maker's to free.
  if (!GSoundEngine && CreateIfMissing) GCreatedEngine = new TRepoSoundEngine();
  return GSoundEngine;
}

namespace {

void RegisterSoundProperties() {
  using C = TOstrelSound;
  using K = TPropertyKind;
  const TClassInfo& c = C::StaticClass();
  // Registers one property together with the default given beside it.
  auto publish = [&c](TPropertyInfo p, TPropertyValue def) {
    p.HasDefault = true;
    p.Default = std::move(def);
    RegisterProperty(c, std::move(p));
  };
  publish(PublishedProperty("URL", K::pkString, &C::URL, &C::SetURL), std::string());
  publish(PublishedProperty("Stream", K::pkBoolean, &C::Stream, &C::SetStream), false);
  publish(PublishedProperty("Volume", K::pkFloat, &C::Volume, &C::SetVolume), 1.0);
  publish(PublishedProperty("Pitch", K::pkFloat, &C::Pitch, &C::SetPitch), 1.0);
  publish(PublishedProperty("Priority", K::pkFloat, &C::Priority, &C::SetPriority), 0.5);
  publish(PublishedProperty("ReferenceDistance", K::pkFloat, &C::ReferenceDistance, &C::SetReferenceDistance), 1.0);
  publish(PublishedProperty("MaxDistance", K::pkFloat, &C::MaxDistance, &C::SetMaxDistance), 10000.0);
}

}  // namespace

// The class and the hooks are looked up before they are added, so a second call does not double
// them. The update list is not joined here; the first pool does that.
void InitializeOstrelSoundEngine() {
  RegisterSoundProperties();
  bool registered = false;
  for (TRegisteredComponent* entry : SerializableClassRegistry())
    registered = registered || entry->ComponentClass == &TOstrelSound::StaticClass();
  if (!registered) RegisterSerializableClass(TOstrelSound::StaticClass(), "Sound");

  TOstrelApplicationProperties* application = ApplicationProperties();
  for (const THook& hook : Hooks) {
    TNotifyEventList& list = application->*hook.List;
    if (list.IndexOf(MakeMethod(hook.Hook)) < 0) list.Add(MakeMethod(hook.Hook));
  }
}

void FinalizeOstrelSoundEngine() {
  // Deleted while the application object can still be reached: closing the engine's pool takes the
  // update hook out.
  delete GCreatedEngine;
  GCreatedEngine = nullptr;
  if (TOstrelApplicationProperties* application = ApplicationProperties(false)) {
    for (const THook& hook : Hooks) (application->*hook.List).Remove(MakeMethod(hook.Hook));
    // An engine owned by someone else may still have its pool open, so the update hook is removed
    // here whatever the count. The reset of OpenPools below makes the later LeaveUpdateList of
    // such an engine do nothing.
    application->OnUpdate.Remove(MakeMethod(&EnginesUpdate));
  }
  OpenPools = 0;
}

}  // namespace ostrel

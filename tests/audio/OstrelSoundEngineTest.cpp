/*
 * Checks the sound engine from both sides: what callers get back, and which calls reach the
 * backend. A fixture gives each test a fresh global engine over a fake backend that writes its
 * calls to a shared log. The tests play buffers, sounds and looping channels, pause the
 * application or load files, then compare the log, the fake sources and the caught warnings. The
 * repository tests add a helper that writes XML, and the last two tests replace the fake with the
 * OpenAL backend, skipping if it cannot open. Settings that shape the pool or the backend are
 * mostly made before the context opens.
 */
#include "audio/OstrelSoundEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <type_traits>

#include "OstrelAudioTestSupport.h"
#include "OstrelFakeSoundBackend.h"
#include "audio/OstrelInternalOpenAL.h"
#include "audio/OstrelOpenALSoundBackend.h"
#include "base/OstrelTimeUtils.h"
#include "files/OstrelConfig.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelComponentSerialize.h"

namespace ostrel {
namespace {

using namespace audio_tests;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Compares unequal to everything, itself included, so range checks and "has it changed" checks
// written with plain comparisons treat it differently from other floats. Several tests feed it in
// for that reason.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// A clock the tests move by hand (Timer).
uint64_t FakeNanoseconds = 0;
// Rounds instead of truncating, because a product such as 0.05 * 1e9 need not be exact in binary.
// A lost nanosecond would matter to the refresh test, where two steps of 0.05 have to add up to
// exactly 100000000 ns.
void Advance(double seconds) { FakeNanoseconds += uint64_t(std::llround(seconds * 1e9)); }

// Counts the stops of a playing sound, and knows when it is freed.
class TTrackedPlayingSound : public TOstrelPlayingSound {
public:
  // Both pointers are borrowed: the counter must outlive the last stop of this object, and the
  // flag must outlive the object itself. The handler copies the counter's address, so it does not
  // depend on the constructor's arguments.
  TTrackedPlayingSound(int* stops, bool* freed) : TOstrelPlayingSound(nullptr), FFreed(freed) {
    OnStop = TNotifyEvent::Make([stops](TObject*) { ++*stops; });
  }
  // For a playing sound that frees itself, this flag is how a test learns of it, since asking the
  // object would read freed memory. Tests that own the object pass null.
  ~TTrackedPlayingSound() override {
    if (FFreed) *FFreed = true;
  }

private:
  bool* FFreed;
};

// Every test starts with a fresh global engine over the recording backend.
class SoundEngine : public ::testing::Test {
protected:
  void SetUp() override {
    // Drops an engine that may be left from before, with its settings, buffers and sources, so
    // that no pool size or cached file carries over between tests.
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    // The namespace is needed: inside this class the plain name SoundEngine means the fixture, not
    // the function.
    Engine = ostrel::SoundEngine();
    auto backend = std::make_unique<TFakeSoundEngineBackend>(Log);
    // Taken before the move, which leaves `backend` empty. From then on the engine owns the object
    // and this pointer only watches it.
    Fake = backend.get();
    Engine->SetBackend(std::move(backend));
    // Forgets what installing the backend may have recorded, so a test can expect an empty log
    // until it does something itself.
    Log->Calls.clear();
  }
  void TearDown() override {
    // Frees the engine while the fixture's log and directory still exist; the members are
    // destroyed only after TearDown returns.
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    // Done for every test, also those that kept the default clock, so a clock that stands still
    // cannot leak into the next test.
    SetTimerClock(nullptr);
  }

  // A mono 16-bit WAV of `seconds` at 8 kHz written as `name`; its file name.
  std::string Wav(const std::string& name, double seconds = 0.1) {
    // The sample count follows from the length: 0.1 s gives 800 samples at 8000 Hz, 0.5 s gives
    // 4000. The duration checks rely on this. The qualified name is needed because this method
    // hides the function of the same name.
    return WriteFile(Dir, name, audio_tests::Wav(1, 8000, 16, Sine16(440, 8000, size_t(8000 * seconds), 0.5)));
  }
  TInternalSoundBuffer* Buffer() {
    // Loaded at the first call, which also opens the context, and then shared, so the engine
    // counts one reference however often PlayAt runs. A test that frees this buffer through
    // another variable must not call this method again, since the pointer kept here would be
    // stale.
    if (!FBuffer) FBuffer = Engine->LoadBuffer(Wav("beep.wav"));
    return FBuffer;
  }
  // Plays the shared buffer at `priority`; the source or null.
  TInternalSoundSource* PlayAt(float priority) {
    TPlaySoundParameters params;
    params.Buffer = Buffer();
    // Everything else keeps its default, so which source is given out, or refused, depends on the
    // priority alone.
    params.SetPriority(priority);
    return Engine->PlaySound(params);
  }
  // Plays `sound` through a new playing sound that frees itself (`freed` tells when; the
  // result is valid only until then), counting its stops.
  TOstrelPlayingSound* PlayFreeing(TOstrelSound* sound, int& stops, bool& freed) {
    // Nothing here deletes the object; it frees itself when it stops. If no playback can start,
    // that happens inside Play, and the returned pointer is already dead. Callers in that
    // situation look only at `stops` and `freed`.
    auto* playing = new TTrackedPlayingSound(&stops, &freed);
    playing->SetSound(sound);
    // Has to come before Play, because changing FreeOnStop during playback raises an exception.
    playing->SetFreeOnStop(true);
    Engine->Play(playing);
    return playing;
  }
  // Valid only while the fake backend is installed, because it treats the source's backend as the
  // fake one.
  TFakeSoundSourceBackend& FakeOf(TInternalSoundSource* source) { return TFakeSoundEngineBackend::Of(source->Backend()); }
  // The calls since `from` made to the engine backend (not to its sources).
  std::vector<std::string> EngineCalls(size_t from) {
    std::vector<std::string> calls;
    // Source entries start with "s" and a digit, so "s0.stop" is left out while "close" and
    // "open(other)" stay. The digit is checked so that an engine call that merely begins with "s"
    // is kept. The cast matters because isdigit is undefined for negative char values.
    for (const std::string& c : Log->Since(from))
      if (!(c.size() > 1 && c[0] == 's' && std::isdigit(static_cast<unsigned char>(c[1])))) calls.push_back(c);
    return calls;
  }
  // Gives -1 when there is no pool at all, which keeps that case apart from a pool holding 0
  // sources.
  int64_t PoolCount() { return Engine->AllocatedSources() ? Engine->AllocatedSources()->Count() : -1; }
  void UseFakeClock() {
    // The counter is global and keeps its value from an earlier test, so it is reset here before
    // the engine can read it.
    FakeNanoseconds = 1000000000;
    SetTimerClock([] { return FakeNanoseconds; });
  }

  TTempDir Dir;
  // Shared with the backend, so the calls stay readable after the engine has freed that backend,
  // as when a test installs another one.
  std::shared_ptr<TFakeSoundLog> Log = std::make_shared<TFakeSoundLog>();
  // Owned by the engine. It dangles as soon as a test sets another backend or finalizes the
  // engine.
  TFakeSoundEngineBackend* Fake = nullptr;
  // Looked up once in SetUp. A test that finalizes the engine itself must not use this pointer
  // afterwards, even if it initializes a new engine.
  TRepoSoundEngine* Engine = nullptr;

private:
  TInternalSoundBuffer* FBuffer = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Allocation

TEST_F(SoundEngine, EqualPrioritiesGiveTheEarliestSourceAndALowerRequestIsRefused) {
  // With a minimum of 1 the pool has to grow one source at a time, up to the default maximum of
  // 16, so each of the 16 playbacks gets a source of its own.
  Engine->SetMinAllocatedSources(1);
  std::vector<TInternalSoundSource*> sources;
  for (int i = 0; i < 16; ++i) sources.push_back(PlayAt(0.5f));
  ASSERT_EQ(PoolCount(), 16);
  // The pool keeps the order of creation, so index 0 is the earliest source. The tie below is
  // decided by that order.
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*Engine->AllocatedSources())[i], sources[size_t(i)]);

  const size_t before = Log->Calls.size();
  // The pool is full and all 16 play at 0.5, so 0.4 outranks none of them. The refusal must come
  // before anything is stopped, or a playing sound would be lost for nothing.
  EXPECT_EQ(PlayAt(0.4f), nullptr);
  EXPECT_TRUE(Log->Since(before).empty());  // nothing stopped, nothing made

  // An equal priority is enough to take a source over. Among 16 equal ones the first in the pool
  // is taken.
  EXPECT_EQ(PlayAt(0.5f), sources[0]);
  EXPECT_EQ(Log->Since(before)[0], "s0.stop");  // the old playback was released first
  EXPECT_EQ(PoolCount(), 16);
  // Taking over reuses the backend's source as well: still 16 made in total, not 17.
  EXPECT_EQ(Fake->Sources.size(), 16u);
}

TEST_F(SoundEngine, AnEndedSourceIsReusedBeforeANewOneIsMade) {
  std::vector<TInternalSoundSource*> sources;
  for (int i = 0; i < 4; ++i) sources.push_back(PlayAt(0.9f));
  ASSERT_EQ(PoolCount(), 4);  // the minimum
  // Only the backend knows about the end so far. The engine's own Used() flag changes at the next
  // refresh, so the allocation has to ask the backend too.
  FakeOf(sources[2]).End();   // ended, not refreshed yet: still Used
  ASSERT_TRUE(sources[2]->Used());
  // The request at 0.1 could not push out a playback at 0.9, so getting this source proves that it
  // was recognized as ended.
  EXPECT_EQ(PlayAt(0.1f), sources[2]);
  EXPECT_EQ(PoolCount(), 4);
  TInternalSoundSource* fifth = PlayAt(0.1f);  // all playing: the pool grows
  ASSERT_EQ(PoolCount(), 5);
  EXPECT_EQ(fifth, (*Engine->AllocatedSources())[4]);
}

TEST_F(SoundEngine, LoweringTheMaximumKeepsTheHighestPrioritiesAndStopsTheOthers) {
  // Makes all 16 sources at once, so the ten playbacks leave six idle ones and the cut below has
  // to drop idle and playing sources alike.
  Engine->SetMinAllocatedSources(16);
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("step.wav"));
  int stops[10] = {};
  std::vector<std::unique_ptr<TTrackedPlayingSound>> playing;
  const float priorities[10] = {0.3f, 0.9f, 0.1f, 0.7f, 0.5f, 0.2f, 1.0f, 0.6f, 0.8f, 0.4f};
  for (int i = 0; i < 10; ++i) {
    // All ten playbacks share this sound, and its priority is changed again for the next one. The
    // expectations below rely on a running playback keeping the priority it was started with.
    sound.SetPriority(priorities[i]);
    playing.push_back(std::make_unique<TTrackedPlayingSound>(&stops[i], nullptr));
    playing.back()->SetSound(&sound);
    Engine->Play(playing.back().get());
    ASSERT_TRUE(playing.back()->Playing());
  }
  ASSERT_EQ(PoolCount(), 16);

  // The new maximum is below the minimum of 16 set above, and the maximum wins.
  Engine->SetMaxAllocatedSources(8);
  ASSERT_EQ(PoolCount(), 8);
  for (int i = 0; i < 10; ++i) {
    // Eight of the ten priorities are 0.3 or more and fill the new pool, so 0.2 and 0.1 are cut.
    // The limit of 0.25 lies between 0.2 and 0.3, which avoids comparing floats for equality.
    const bool kept = priorities[i] > 0.25f;
    EXPECT_EQ(playing[size_t(i)]->Playing(), kept) << priorities[i];
    EXPECT_EQ(stops[i], kept ? 0 : 1) << priorities[i];
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE((*Engine->AllocatedSources())[i]->Used());
    if (i > 0) {
      // After the cut the pool is ordered from the highest priority to the lowest, no longer by
      // creation.
      EXPECT_GE((*Engine->AllocatedSources())[i - 1]->Priority(), (*Engine->AllocatedSources())[i]->Priority());
    }
  }
  EXPECT_EQ(Fake->Sources.size(), 8u);  // the cut sources were freed
}

TEST_F(SoundEngine, PrioritiesOutsideTheRangeAreClampedWithOneWarning) {
  struct TCase {
    float Given, Stored;
  } cases[] = {{1.5f, 1.0f}, {-0.25f, 0.0f}, {NaN, 0.0f}, {std::numeric_limits<float>::infinity(), 1.0f}};
  for (const TCase& c : cases) {
    // A new catcher for each case, so the count of one warning belongs to that case alone.
    TWarningCatcher warnings;
    TPlaySoundParameters params;
    params.Buffer = Buffer();
    params.SetPriority(c.Given);
    // The value is corrected when it is set, so PlaySound receives a priority already in range and
    // has nothing more to warn about. This is why exactly one warning is expected although the
    // value passes through two calls.
    EXPECT_EQ(params.Priority(), c.Stored) << c.Given;
    TInternalSoundSource* source = Engine->PlaySound(params);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Priority(), c.Stored);
    ASSERT_EQ(warnings.Warnings.size(), 1u) << c.Given;
    EXPECT_THAT(warnings.Warnings[0].Message, StartsWith("Sound priority must be within 0..1 range, but is "));
    // Gives the source back, so no case competes with the playback of the one before.
    source->Release();
  }
  // A NaN request straight to the pool never enters it as NaN.
  TWarningCatcher warnings;
  // This call goes around TPlaySoundParameters and its check, so the pool has to correct the value
  // itself.
  TInternalSoundSource* source = Engine->AllocateSound(NaN);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Priority(), 0.0f);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
  // NaN has no place in an ordering: every comparison with it is false, and a sort needs
  // consistent comparisons. The test therefore sorts the pool once after the NaN request.
  Engine->SortSources();
}

TEST_F(SoundEngine, NaNAndNegativeVolumesAreClampedWithAWarning) {
  // NaN < 0 is false, so a check that only looks for negative values would let NaN through to the
  // backend.
  for (float volume : {NaN, -1.0f}) {
    TWarningCatcher warnings;
    TPlaySoundParameters params;
    params.Buffer = Buffer();
    params.Volume = volume;
    TInternalSoundSource* source = Engine->PlaySound(params);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(FakeOf(source).Volume, 0.0f);
    EXPECT_EQ(CountWarnings(warnings, "Sound volume must be >= 0, but is "), 1);
    source->Release();
  }
}

TEST_F(SoundEngine, FinishedPlaybacksAreNoticedByTheRefreshAtMostEveryTenthOfASecond) {
  // Installed before the context opens, so every time the engine takes in this test comes from the
  // same clock.
  UseFakeClock();
  Engine->ContextOpenOnDemand();
  int stops = 0;
  bool freed = false;
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("step.wav"));
  TOstrelPlayingSound* playing = PlayFreeing(&sound, stops, freed);
  ASSERT_TRUE(playing->Playing());
  TInternalSoundSource* source = playing->InternalSource();
  // Ends the sound in the backend only; the engine finds out through a later refresh.
  FakeOf(source).End();

  const int updates = Fake->Updates;
  // Summed up, the updates come at 0.05 s, 0.1 s and 0.100001 s. The first two must leave the
  // source in use, because the interval has to be exceeded and not just reached; the third
  // releases it.
  struct TStep {
    double Seconds;
    bool Released;
  } steps[] = {{0.05, false}, {0.05, false}, {0.000001, true}};  // 0.1 s exactly is not enough
  for (const TStep& step : steps) {
    Advance(step.Seconds);
    ApplicationProperties()->_Update();
    // The source belongs to the pool and outlives the playback, so it can be asked at each step.
    // The playing sound frees itself in the last step, which is why `freed` is read instead of the
    // object.
    EXPECT_EQ(!source->Used(), step.Released) << step.Seconds;
    EXPECT_EQ(freed, step.Released);
  }
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(Fake->Updates, updates + 3);  // the backend's own update runs every frame
}

TEST_F(SoundEngine, TheLibraryRunningOutOfSourcesStopsThePoolGrowing) {
  // Has to be set before the context opens, because opening tries to make the minimum of 4
  // sources.
  Fake->SourceLimit = 2;
  TWarningCatcher warnings;
  Engine->ContextOpenOnDemand();
  // Fewer sources than the minimum is not a failure: the engine works with the two it got.
  EXPECT_TRUE(Engine->IsContextOpenSuccess());
  EXPECT_EQ(PoolCount(), 2);
  EXPECT_EQ(CountWarnings(warnings, "No more sound sources available: the pool of sound sources stays at 2"), 1);
  TInternalSoundSource* first = PlayAt(0.5f);
  TInternalSoundSource* second = PlayAt(0.6f);
  // With 0.5 and 0.6 playing, 0.7 takes the source of the 0.5 playback. The pool then holds 0.7
  // and 0.6, so the request at 0.1 is refused.
  EXPECT_EQ(PlayAt(0.7f), first);  // the lowest priority is taken instead
  EXPECT_EQ(PlayAt(0.1f), nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(PoolCount(), 2);
}

// ---------------------------------------------------------------------------------------------
// Engine state

TEST_F(SoundEngine, DisabledEngineLogsWhyAndPlaysNothing) {
  Engine->SetEnabled(false);
  TLogCapture log;
  int stops = 0;
  bool freed = false;
  TOstrelSound sound(nullptr);
  // Setting the URL loads the buffer, and loading is what opens the context here. The log capture
  // above must already exist by then to catch the message.
  sound.SetURL(Wav("step.wav"));
  EXPECT_TRUE(log.Logged("Sound initialization aborted: Sound engine is disabled"));
  EXPECT_EQ(Engine->Information(), "Sound initialization aborted: Sound engine is disabled");
  // "Open" means that opening has been dealt with, even if it was given up, so later calls do not
  // try again. IsContextOpenSuccess tells whether there is sound.
  EXPECT_TRUE(Engine->IsContextOpen());
  EXPECT_FALSE(Engine->IsContextOpenSuccess());
  PlayFreeing(&sound, stops, freed);
  // A playback that gets no source still reports its stop once, so code waiting for OnStop is not
  // left hanging.
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(freed);
  EXPECT_EQ(Log->CountPrefix("open("), 0);
  // Source calls are logged as "s" and a number, so this shows that no backend source was touched.
  EXPECT_EQ(Log->CountPrefix("s"), 0);
  EXPECT_EQ(PlayAt(1.0f), nullptr);
}

TEST_F(SoundEngine, PauseClosesTheBackendAndResumeReopensItOnlyWhenItWasOpen) {
  TOstrelApplicationProperties* application = ApplicationProperties();
  // Closed before the pause: nothing happens either way.
  application->OnPause.ExecuteAll(application);
  // The pause found the context closed, so the resume has nothing to restore and must not open it.
  application->OnResume.ExecuteAll(application);
  EXPECT_TRUE(Log->Calls.empty());

  Engine->ContextOpenOnDemand();
  ASSERT_EQ(Log->Count("open()"), 1);
  application->OnPause.ExecuteAll(application);
  // Now the context is closed by the first pause. If the second one recorded that state again, the
  // resume below would not reopen the backend.
  application->OnPause.ExecuteAll(application);  // already paused
  EXPECT_EQ(Log->Count("close"), 1);
  EXPECT_FALSE(Engine->IsContextOpen());
  // These parameters carry no buffer, so the null result says little by itself. The unchanged open
  // count in the next line is what shows that a paused engine stays closed.
  EXPECT_EQ(Engine->PlaySound(TPlaySoundParameters()), nullptr);  // paused: no reopening
  EXPECT_EQ(Log->Count("open()"), 1);

  application->OnResume.ExecuteAll(application);
  EXPECT_EQ(Log->Count("open()"), 2);
  EXPECT_TRUE(Engine->IsContextOpenSuccess());
  application->OnResume.ExecuteAll(application);  // not paused
  // This event may arrive when the engine is already running again, and then it must not open the
  // backend a second time.
  application->OnInitializeJavaActivity.ExecuteAll(application);
  EXPECT_EQ(Log->Count("open()"), 2);
}

// An engine without sources keeps out of the application's update list, so a program that
// plays nothing can sleep until input comes.
TEST_F(SoundEngine, OnlyAnOpenPoolJoinsTheUpdateList) {
  TOstrelApplicationProperties* application = ApplicationProperties();
  // Other parts of the application may be in the list already, so the test compares with this
  // starting count and not with zero.
  const int64_t idle = application->OnUpdate.Count();
  Engine->ContextOpenOnDemand();
  ASSERT_TRUE(Engine->IsContextOpenSuccess());
  EXPECT_EQ(application->OnUpdate.Count(), idle + 1);
  {
    TSoundEngine second;
    second.SetBackend(std::make_unique<TFakeSoundEngineBackend>(std::make_shared<TFakeSoundLog>()));
    second.ContextOpenOnDemand();
    EXPECT_EQ(application->OnUpdate.Count(), idle + 1);  // one entry refreshes every engine
  }
  // Destroying the second engine must not take the shared entry away while the first still has an
  // open pool.
  EXPECT_EQ(application->OnUpdate.Count(), idle + 1);
  application->OnPause.ExecuteAll(application);
  EXPECT_EQ(application->OnUpdate.Count(), idle);
  application->OnResume.ExecuteAll(application);
  EXPECT_EQ(application->OnUpdate.Count(), idle + 1);
}

TEST_F(SoundEngine, ChangingTheDeviceOrEnabledWhileOpenClosesAndReopensOnce) {
  Engine->SetDevice("closed-device");  // closed: only stored
  EXPECT_TRUE(Log->Calls.empty());
  Engine->ContextOpenOnDemand();
  size_t before = Log->Calls.size();
  Engine->SetDevice("other");
  // Reopening also stops and opens sources, so those entries are filtered out before the engine's
  // own calls are compared.
  std::vector<std::string> calls = EngineCalls(before);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "close"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "open(other)"), 1);
  // The old device has to be closed before the new one is opened.
  EXPECT_EQ(calls.front(), "close");
  const size_t after = Log->Calls.size();
  Engine->SetDevice("other");  // unchanged
  EXPECT_EQ(Log->Calls.size(), after);

  before = Log->Calls.size();
  Engine->SetEnabled(false);
  // Disabling closes the backend and opens nothing, yet the context still counts as open. That is
  // why enabling below opens the backend again without any playback.
  EXPECT_THAT(EngineCalls(before), ElementsAre("close"));
  EXPECT_TRUE(Engine->IsContextOpen());
  Engine->SetEnabled(true);
  // One opening came from SetDevice and one from enabling; disabling added none.
  EXPECT_EQ(Log->Count("open(other)"), 2);
}

TEST_F(SoundEngine, OpeningSendsTheListenerAndLogsTheInformation) {
  Engine->SetVolume(0.5f);
  Engine->UpdateListener(TVector3{1, 2, 3}, TVector3{0, 0, 1}, TVector3{0, 1, 0});
  EXPECT_TRUE(Log->Calls.empty());  // closed: only stored
  TLogCapture log;
  int openClose = 0;
  Engine->OnOpenClose.Add(TNotifyEvent::Make([&](TObject*) { ++openClose; }));
  Engine->ContextOpenOnDemand();
  // Everything set while closed is sent at opening, and before the first source exists. The four
  // sources at the end are the default minimum.
  EXPECT_THAT(Log->Calls, ElementsAre("open()", "volume(0.5)", "distanceModel(inverse)", "doppler(0)",
                                      "listener(1 2 3, 0 0 1, 0 1 0)", "s0.open", "s1.open", "s2.open", "s3.open"));
  EXPECT_EQ(Engine->Information(),
            "Sound backend initialized successfully:\r\nFake sound backend\r\n\r\nAllocated sound sources: min 4, max "
            "16\r\n\r\nLibrary to decode OggVorbis available: True");
  EXPECT_TRUE(log.Logged("Library to decode OggVorbis available: True"));
  EXPECT_EQ(openClose, 1);
  // The handler above refers to a local variable, so the context is closed within the test.
  // Closing it first in TearDown would call the handler after that variable is gone.
  Engine->ContextCloseIfOpen();
  EXPECT_TRUE(log.Logged("Sound backend closed"));
  EXPECT_EQ(openClose, 2);
}

TEST_F(SoundEngine, ABackendThatFailsToOpenLeavesTheEngineSilent) {
  // The backend can fail in two ways: by returning false without a text, where the message falls
  // back to the backend's own information, or by giving an error text, which counts as a failure
  // even though the result is true.
  struct TCase {
    bool Result;
    std::string Error, Information;
  } cases[] = {{false, "", "Sound backend initialization failed:\r\nFake sound backend"},
               {true, "No audio device", "Sound backend initialization failed:\r\nNo audio device"}};
  for (const TCase& c : cases) {
    // A failed opening also counts as open. Without this call the second case would keep the first
    // failure and never try.
    Engine->ContextCloseIfOpen();
    Fake->OpenResult = c.Result;
    Fake->OpenError = c.Error;
    const int opens = Log->CountPrefix("open(");
    TInternalSoundBuffer* buffer = nullptr;
    EXPECT_NO_THROW(buffer = Engine->LoadBuffer(Wav("a.wav")));
    EXPECT_EQ(Engine->Information(), c.Information);
    EXPECT_TRUE(Engine->IsContextOpen());
    EXPECT_FALSE(Engine->IsContextOpenSuccess());
    EXPECT_FALSE(buffer->Loaded());
    EXPECT_EQ(Engine->PlaySound(TPlaySoundParameters()), nullptr);
    // LoadBuffer made the single attempt. PlaySound came after it and did not start another, so a
    // missing device is not probed again for each sound.
    EXPECT_EQ(Log->CountPrefix("open("), opens + 1);  // no retry
    Engine->FreeBuffer(buffer);
  }
}

// ---------------------------------------------------------------------------------------------
// Buffers

// Only the engine frees buffers: deleting one elsewhere does not compile.
static_assert(!std::is_destructible_v<TInternalSoundBuffer>);

TEST_F(SoundEngine, OneUrlGivesOneBufferCountingItsReferences) {
  const std::string file = Wav("step.wav");
  TInternalSoundBuffer* a = Engine->LoadBuffer(file);
  TLogCapture log;
  // A global switch, set back right after the load so that it does not affect later loads or
  // tests.
  LogSoundLoading = true;
  // The same file, named by URL instead of by path and with another loading mode. Both lead to the
  // same cache entry, so the key is the full URL and the mode of the first load stays in force.
  TInternalSoundBuffer* b = Engine->LoadBuffer(FileNameToUrl(file), TSoundLoading::slStreaming);
  LogSoundLoading = false;
  EXPECT_TRUE(log.Logged("Loaded sound buffer \"" + FileNameToUrl(file) + "\" from cache, now it has 2 references"));
  ASSERT_EQ(a, b);
  EXPECT_EQ(a->References(), 2);
  EXPECT_EQ(a->Url(), FileNameToUrl(file));
  EXPECT_TRUE(a->Loaded());
  EXPECT_NEAR(a->Duration(), 0.1, 1e-9);
  EXPECT_EQ(Log->Count("buffer.open(step.wav)"), 1);
  // FreeBuffer sets the variable it is given to null. `b` still points to the same buffer, whose
  // count falls from 2 to 1; freeing `b` brings it to 0 and removes the buffer.
  Engine->FreeBuffer(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b->References(), 1);
  EXPECT_EQ(Engine->Buffers().size(), 1u);
  Engine->FreeBuffer(b);
  EXPECT_TRUE(Engine->Buffers().empty());
  TInternalSoundBuffer* none = nullptr;
  // Null is accepted and does nothing, so callers need no check of their own.
  Engine->FreeBuffer(none);
}

TEST_F(SoundEngine, FreeingABufferOfAnotherEngineRaises) {
  TRepoSoundEngine other;
  other.SetBackend(std::make_unique<TFakeSoundEngineBackend>(std::make_shared<TFakeSoundLog>()));
  EXPECT_EQ(ostrel::SoundEngine(false), Engine);  // the other one is not the global engine
  const std::string file = Wav("step.wav");
  TInternalSoundBuffer* foreign = other.LoadBuffer(file);
  // Each engine has its own cache, so the same URL loaded here gives a different buffer. The error
  // below is therefore about the owner and not about an unknown URL.
  TInternalSoundBuffer* mine = Engine->LoadBuffer(file);
  EXPECT_EQ(ErrorOf([&] { Engine->FreeBuffer(foreign); }),
            "ESoundBufferNotLoaded: Sound buffer \"" + FileNameToUrl(file) + "\" not loaded by this sound engine");
  // The failed call leaves the variable alone, so the buffer can still be given back to the engine
  // that owns it.
  EXPECT_NE(foreign, nullptr);
  other.FreeBuffer(foreign);
  Engine->FreeBuffer(mine);
}

TEST_F(SoundEngine, AFileThatCannotBeLoadedIsAWarningOrAnError) {
  const std::string missing = Dir.Name + "missing.wav";
  // Only the four letters a WAV file starts with. The format can be recognized, but there is
  // nothing behind it to read.
  const std::string broken = WriteFile(Dir, "broken.wav", TBytes{'R', 'I', 'F', 'F'});
  for (TSoundLoading loading : {TSoundLoading::slComplete, TSoundLoading::slStreaming})
    for (const std::string& file : {missing, broken}) {
      TWarningCatcher warnings;
      // With false as the last argument the failure becomes one warning, and the result is a real
      // buffer that is not loaded. It has to be freed like any other.
      TInternalSoundBuffer* buffer = Engine->LoadBuffer(file, loading, false);
      EXPECT_FALSE(buffer->Loaded()) << file;
      EXPECT_EQ(buffer->Duration(), -1);
      ASSERT_EQ(warnings.Warnings.size(), 1u) << file;
      EXPECT_EQ(warnings.Warnings[0].Category, "Sound");
      EXPECT_THAT(warnings.Warnings[0].Message,
                  StartsWith("Sound file \"" + FileNameToUrl(file) + "\" cannot be loaded: "));
      TPlaySoundParameters params;
      params.Buffer = buffer;
      EXPECT_EQ(Engine->PlaySound(params), nullptr);
      // Must be freed before the raising loads, because a buffer still cached under this URL would
      // keep the final check for an empty cache from holding.
      Engine->FreeBuffer(buffer);

      // Raised, the buffer is not kept: a second load tries again.
      for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_NE(ErrorOf([&] { Engine->LoadBuffer(file, loading, true); }), "<no exception>") << file << attempt;
      EXPECT_TRUE(Engine->Buffers().empty());
    }
}

TEST_F(SoundEngine, ABufferLoadedWhileClosedOpensWithTheContext) {
  // Without a backend the buffer is still created and cached. It remembers its URL and waits for a
  // context that can open it.
  Engine->SetEnabled(false);
  TInternalSoundBuffer* buffer = Engine->LoadBuffer(Wav("step.wav"));
  EXPECT_FALSE(buffer->Loaded());
  Engine->SetEnabled(true);  // open: closes and opens again, now with the backend
  EXPECT_TRUE(buffer->Loaded());
  EXPECT_EQ(Log->Count("buffer.open(step.wav)"), 1);
  Engine->ContextCloseIfOpen();
  // Closing unloads the sound data but keeps the buffer object and its place in the cache, so
  // pointers held by callers stay valid.
  EXPECT_FALSE(buffer->Loaded());
  EXPECT_EQ(Log->Count("buffer.close(step.wav)"), 1);
  Engine->FreeBuffer(buffer);
}

TEST_F(SoundEngine, FreeingTheLastReferenceStopsTheSourcesPlayingIt) {
  TInternalSoundSource* source = PlayAt(0.5f);
  ASSERT_NE(source, nullptr);
  // The source has the same buffer that the fixture cached, with a single reference. It is copied
  // to a local because FreeBuffer sets its argument to null.
  TInternalSoundBuffer* buffer = source->Buffer();
  Engine->FreeBuffer(buffer);
  EXPECT_FALSE(source->Used());
  EXPECT_EQ(source->Buffer(), nullptr);
  // The backend's source has to let go of the buffer too, or it would point to one that no longer
  // exists.
  EXPECT_EQ(FakeOf(source).Buffer, nullptr);
}

TEST_F(SoundEngine, ANewBackendTakesOverTheCachedBuffers) {
  TInternalSoundBuffer* buffer = Engine->LoadBuffer(Wav("step.wav"));
  ASSERT_TRUE(buffer->Loaded());
  auto log = std::make_shared<TFakeSoundLog>();
  // Frees the previous fake backend, so `Fake` must not be used from here on. `Log` lives on and
  // shows that the old one was closed.
  Engine->SetBackend(std::make_unique<TFakeSoundEngineBackend>(log));
  EXPECT_EQ(Log->Count("close"), 1);
  // The cached buffer gets its counterpart in the new backend at once, but it is opened only
  // together with the context.
  EXPECT_EQ(log->Calls, (std::vector<std::string>{"createBuffer"}));
  EXPECT_EQ(buffer->Backend().Engine(), &Engine->Backend());
  Engine->ContextOpenOnDemand();
  EXPECT_TRUE(buffer->Loaded());
  EXPECT_EQ(log->Count("buffer.open(step.wav)"), 1);
  Engine->FreeBuffer(buffer);
}

// ---------------------------------------------------------------------------------------------
// Sounds and playing sounds

TEST_F(SoundEngine, SoundSettersNotifyOnlyRealChanges) {
  std::vector<TSoundChange> changes;  // outlives the sound, which notifies when freed
  TOstrelSound sound(nullptr);
  sound.AddChangeListener(TOstrelSoundChangeEvent::Make([&](TOstrelSound*, TSoundChange c) { changes.push_back(c); }));
  // Each setter is called through a member pointer, so all seven float properties go through the
  // same steps. Default is the value the property is expected to start with.
  struct TCase {
    const char* Name;
    void (TOstrelSound::*Set)(float);
    float Default;
  } cases[] = {{"Volume", &TOstrelSound::SetVolume, 1},
               {"Pitch", &TOstrelSound::SetPitch, 1},
               {"MinGain", &TOstrelSound::SetMinGain, 0},
               {"MaxGain", &TOstrelSound::SetMaxGain, 1},
               {"Priority", &TOstrelSound::SetPriority, 0.5f},
               {"ReferenceDistance", &TOstrelSound::SetReferenceDistance, 1},
               {"MaxDistance", &TOstrelSound::SetMaxDistance, 10000}};
  for (const TCase& c : cases) {
    changes.clear();
    (sound.*c.Set)(c.Default);
    // Setting the value a property already has tells nobody, so listeners do no needless work.
    EXPECT_TRUE(changes.empty()) << c.Name;
    (sound.*c.Set)(c.Default + 0.25f);
    (sound.*c.Set)(c.Default + 0.25f);
    EXPECT_EQ(changes, std::vector<TSoundChange>{TSoundChange::scAfterOther}) << c.Name;
    (sound.*c.Set)(NaN);
    (sound.*c.Set)(NaN);  // NaN differs from itself
    // The list was not cleared since the previous check: one change from the new value and two
    // from NaN make three. Setting NaN twice counts twice, because the old and new values compare
    // as different.
    EXPECT_EQ(changes.size(), 3u) << c.Name;
  }
  changes.clear();
  sound.SetURL("");
  sound.SetStream(false);
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(sound.Duration(), -1);
  EXPECT_EQ(Log->Calls.size(), 0u);  // nothing loaded for an empty URL
}

TEST_F(SoundEngine, ChangingTheUrlOfAPlayingSoundStopsItAndLoadsTheNewFile) {
  std::vector<TSoundChange> changes;
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("a.wav"));
  sound.AddChangeListener(TOstrelSoundChangeEvent::Make([&](TOstrelSound*, TSoundChange c) { changes.push_back(c); }));
  int stops = 0;
  TTrackedPlayingSound playing(&stops, nullptr);
  playing.SetSound(&sound);
  Engine->Play(&playing);
  ASSERT_TRUE(playing.Playing());
  // While it plays, the sound, the FreeOnStop setting and a second start are all refused with an
  // exception. The playback goes on, as the stop count of 1 after the URL change shows.
  EXPECT_EQ(ErrorOf([&] { playing.SetSound(nullptr); }),
            "Exception: Cannot change TOstrelPlayingSound.Sound during playback");
  EXPECT_EQ(ErrorOf([&] { playing.SetFreeOnStop(true); }),
            "Exception: Cannot change TOstrelPlayingSound.FreeOnStop during playback");
  EXPECT_EQ(ErrorOf([&] { Engine->Play(&playing); }),
            "Exception: Cannot start new TOstrelPlayingSound playback before previous one finished");

  sound.SetURL(Wav("b.wav", 0.5));
  EXPECT_FALSE(playing.Playing());
  EXPECT_EQ(stops, 1);
  // The first event comes while the old buffer still exists, which lets playing sounds stop on it.
  // The second comes when the new buffer is ready to be used.
  EXPECT_EQ(changes, (std::vector<TSoundChange>{TSoundChange::scBeforeBufferDestroyed, TSoundChange::scAfterBufferCreated}));
  ASSERT_NE(sound.Buffer(), nullptr);
  EXPECT_EQ(ExtractUrlName(sound.Buffer()->Url()), "b.wav");
  EXPECT_NEAR(sound.Duration(), 0.5, 1e-9);
  EXPECT_EQ(Engine->Buffers().size(), 1u);  // a.wav was freed
}

TEST_F(SoundEngine, PlayingASoundWhoseFileFailedStopsAndFreesAtOnce) {
  TOstrelSound sound(nullptr);
  {
    // Limits the catcher to the load. The failure is reported there, once.
    TWarningCatcher warnings;
    sound.SetURL(Dir.Name + "missing.wav");
    EXPECT_EQ(CountWarnings(warnings, "cannot be loaded"), 1);
  }
  struct TCase {
    // Null stands for a playing sound with no sound set at all. It must end in the same way as one
    // whose file failed.
    TOstrelSound* Sound;
  } cases[] = {{&sound}, {nullptr}};
  for (const TCase& c : cases) {
    int stops = 0;
    bool freed = false;
    PlayFreeing(c.Sound, stops, freed);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(freed);
  }
  Engine->Play(&sound);  // the engine's own playing sound frees itself too (ASan checks)
  // The count is checked first: it is -1 when there is no pool, and && then keeps the pointer from
  // being followed.
  EXPECT_TRUE(PoolCount() >= 0 && !(*Engine->AllocatedSources())[0]->Used());
}

TEST_F(SoundEngine, ABackendThatFailsToStartAPlaybackGivesNoSource) {
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("a.wav"));
  // The source is allocated before the backend refuses to play, so the engine has to take it back.
  // The loop at the end checks that none stays in use.
  Fake->PlayError = "Device lost";
  TWarningCatcher warnings;
  int stops = 0;
  bool freed = false;
  PlayFreeing(&sound, stops, freed);
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(freed);
  EXPECT_EQ(CountWarnings(warnings, "Sound \"" + FileNameToUrl(sound.URL()) + "\" cannot be played: Device lost"), 1);
  for (TInternalSoundSource* s : *Engine->AllocatedSources()) EXPECT_FALSE(s->Used());
}

TEST_F(SoundEngine, APlayingSoundFollowsItsSound) {
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("a.wav"));
  sound.SetVolume(0.5f);
  TOstrelPlayingSound playing(nullptr);
  playing.SetSound(&sound);
  playing.SetVolume(0.5f);
  playing.SetPitch(2);
  Engine->Play(&playing, true, TVector3{1, 2, 3});
  TFakeSoundSourceBackend& fake = FakeOf(playing.InternalSource());
  // The volumes of the sound and the playback are multiplied: 0.5 * 0.5 = 0.25. When the sound
  // goes to 1 below, the result becomes 0.5.
  EXPECT_EQ(fake.Volume, 0.25f);
  EXPECT_EQ(fake.Pitch, 2.0f);
  EXPECT_EQ(Log->Count("s0.spatial(1)"), 1);
  EXPECT_EQ(Log->Count("s0.position(1 2 3)"), 1);
  sound.SetVolume(1);
  EXPECT_EQ(fake.Volume, 0.5f);
  playing.SetLoop(true);
  EXPECT_TRUE(fake.Loop);
  playing.Stop();
  EXPECT_FALSE(playing.Playing());
  sound.SetVolume(0.1f);  // no longer listening
  // A playback that still listened would have set 0.05 here. Reading the fake after the stop is
  // fine because the pool keeps its sources.
  EXPECT_EQ(fake.Volume, 0.5f);
}

TEST_F(SoundEngine, FreeingTheSoundOfAPlaybackStopsItAndClearsTheSound) {
  int stops = 0;
  TTrackedPlayingSound playing(&stops, nullptr);
  {
    // The inner scope frees the sound first, the reverse of the usual order, while the playback is
    // still running on it.
    TOstrelSound sound(nullptr);
    sound.SetURL(Wav("a.wav"));
    playing.SetSound(&sound);
    Engine->Play(&playing);
    ASSERT_TRUE(playing.Playing());
  }
  EXPECT_FALSE(playing.Playing());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(playing.Sound(), nullptr);
  // With the sound gone only the playback's own volume of 1 is left, and the method must not look
  // at the freed sound for the other factor.
  EXPECT_EQ(playing.EffectiveVolume(), 1.0f);
}

// Only a sound that is freed is forgotten: one that merely changes its owner stays with the
// playing sound and the channel that own it, and they still leave its listeners (ASan checks
// that nothing calls them once they are gone).
TEST_F(SoundEngine, ASoundThatChangesItsOwnerIsKept) {
  TComponent elsewhere(nullptr);
  auto* playing = new TOstrelPlayingSound(nullptr);
  // Owned by the playing sound at first, so it would normally be freed along with it.
  auto* sound = new TOstrelSound(playing);
  sound->SetURL(Wav("a.wav"));
  playing->SetSound(sound);
  Engine->Play(playing);
  ASSERT_TRUE(playing->Playing());
  // The new owner frees the sound at the end of the test. The playing sound must tell this move
  // apart from the sound's destruction, and keep both its pointer and its place as a listener.
  elsewhere.InsertComponent(sound);
  EXPECT_EQ(playing->Sound(), sound);
  EXPECT_TRUE(playing->Playing());
  // Deleted in mid-playback: it has to stop and leave the sound's listeners. Otherwise the volume
  // change in the next line would call a freed object.
  delete playing;
  sound->SetVolume(0.5f);

  TLoopingChannel* channel = Engine->LoopingChannel(1);
  auto* music = new TOstrelSound(channel);
  music->SetURL(Wav("music.wav"));
  channel->SetSound(music);
  ASSERT_NE(channel->InternalSource(), nullptr);
  elsewhere.InsertComponent(music);
  EXPECT_EQ(channel->Sound(), music);
  EXPECT_NE(channel->InternalSource(), nullptr);
  channel->SetSound(nullptr);
  music->SetVolume(0.5f);
  EXPECT_EQ(channel->InternalSource(), nullptr);

  // The same when the channel goes first, with the engine.
  auto* last = new TOstrelSound(Engine->LoopingChannel(2));
  last->SetURL(Wav("last.wav"));
  Engine->LoopingChannel(2)->SetSound(last);
  elsewhere.InsertComponent(last);
  // Frees the channels while `last` lives on with its new owner. `Engine` is stale from here, and
  // the rest of the test does not use it.
  FinalizeOstrelSoundEngine();
  InitializeOstrelSoundEngine();
  last->SetVolume(0.5f);
}

TEST_F(SoundEngine, ALoopingChannelPlaysAgainAfterTheContextReopens) {
  TOstrelSound music(nullptr);
  music.SetNameProperty("Music");
  music.SetURL(Wav("music.wav"));
  TLoopingChannel* channel = Engine->MusicPlayer();
  // The music player is just the looping channel with index 0, so both names share one sound and
  // one volume.
  EXPECT_EQ(Engine->LoopingChannel(0), channel);
  channel->SetVolume(0.5f);
  // A channel needs no Play call: setting the sound starts it, looped.
  channel->SetSound(&music);
  ASSERT_NE(channel->InternalSource(), nullptr);
  TFakeSoundSourceBackend* fake = &FakeOf(channel->InternalSource());
  EXPECT_TRUE(fake->Loop);
  EXPECT_TRUE(fake->Playing);
  EXPECT_EQ(fake->Volume, 0.5f);

  TOstrelApplicationProperties* application = ApplicationProperties();
  application->OnPause.ExecuteAll(application);
  EXPECT_EQ(channel->InternalSource(), nullptr);
  application->OnResume.ExecuteAll(application);
  ASSERT_NE(channel->InternalSource(), nullptr);
  // Fetched again because closing freed the old sources. The earlier pointer is dead even if the
  // new source has the same place in the pool.
  fake = &FakeOf(channel->InternalSource());
  EXPECT_TRUE(fake->Loop);
  EXPECT_TRUE(fake->Playing);

  music.SetVolume(0.5f);
  // The channel's volume of 0.5 survived the pause and is multiplied by the sound's new 0.5.
  EXPECT_EQ(fake->Volume, 0.25f);
  music.SetURL(Wav("other.wav"));  // a new buffer: the channel starts again on it
  ASSERT_NE(channel->InternalSource(), nullptr);
  EXPECT_EQ(ExtractUrlName(channel->InternalSource()->Buffer()->Url()), "other.wav");

  {
    // Every source taken by higher priorities: the channel warns.
    Engine->SetMaxAllocatedSources(1);
    TWarningCatcher warnings;
    TOstrelSound sfx(nullptr);
    sfx.SetURL(Wav("sfx.wav"));
    sfx.SetPriority(1);
    TOstrelPlayingSound shot(nullptr);
    shot.SetSound(&sfx);
    Engine->Play(&shot);
    EXPECT_EQ(channel->InternalSource(), nullptr);
    // A new URL makes the channel start again. Its priority of 0.5 cannot take the source back
    // from the shot, so it warns and names the sound.
    music.SetURL(Wav("music.wav"));
    EXPECT_EQ(CountWarnings(warnings, "Could not allocate sound source, to play looping sound Music"), 1);
  }
  channel->SetSound(nullptr);
  EXPECT_EQ(ErrorOf([&] { Engine->LoopingChannel(-1); }), "EListError: List index (-1) out of bounds");
}

TEST_F(SoundEngine, FreeingTheSoundOfAChannelClearsIt) {
  // Index 3 is asked for without using 0 to 2 first, so channels can be requested in any order.
  TLoopingChannel* channel = Engine->LoopingChannel(3);
  {
    TOstrelSound music(nullptr);
    music.SetURL(Wav("music.wav"));
    channel->SetSound(&music);
    ASSERT_NE(channel->InternalSource(), nullptr);
  }
  EXPECT_EQ(channel->Sound(), nullptr);
  EXPECT_EQ(channel->InternalSource(), nullptr);
  EXPECT_FALSE((*Engine->AllocatedSources())[0]->Used());
}

TEST_F(SoundEngine, APlaybackStartedFromAStopCallbackWhileClosingGetsNoSource) {
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("a.wav"));
  TOstrelPlayingSound playing(nullptr);
  playing.SetSound(&sound);
  int replays = 0;
  // Each Play without a source stops at once and calls this handler again, inside the first call.
  // The limit ends the nesting: the close makes it 1, the two refused replays make it 2 and 3, and
  // at 3 nothing is played.
  playing.OnStop = TNotifyEvent::Make([&](TObject*) {
    if (++replays < 3) Engine->Play(&playing);
  });
  Engine->Play(&playing);
  Engine->ContextCloseIfOpen();
  EXPECT_FALSE(playing.Playing());
  EXPECT_FALSE(Engine->IsContextOpen());
  // Play normally opens the context on demand. Here it must not, or the engine would open again in
  // the middle of closing.
  EXPECT_EQ(Log->Count("open()"), 1);
}

TEST_F(SoundEngine, SoundsOutliveTheirEngineSafely) {
  TOstrelSound sound(nullptr);
  sound.SetURL(Wav("a.wav"));
  ASSERT_NE(sound.Buffer(), nullptr);
  FinalizeOstrelSoundEngine();  // frees the engine and its buffers
  // The sound has to learn that its buffer is gone, or it would keep a pointer to freed memory. It
  // then answers like a sound without a file.
  EXPECT_EQ(sound.Buffer(), nullptr);
  EXPECT_EQ(sound.Duration(), -1);
  // Also gives the sound's destructor and TearDown an engine to work with.
  InitializeOstrelSoundEngine();
}

TEST_F(SoundEngine, TheSoundComponentLoadsItsBufferOnceAfterADesign) {
  ASSERT_EQ(FindSerializableClass("TOstrelSound"), &TOstrelSound::StaticClass());
  bool captioned = false;
  for (TRegisteredComponent* entry : SerializableClassRegistry())
    captioned = captioned || (entry->ComponentClass == &TOstrelSound::StaticClass() && entry->Caption == "Sound");
  EXPECT_TRUE(captioned);

  const std::string file = Wav("design.wav");
  TComponent owner(nullptr);
  // URL comes before Stream in the text. Loading as soon as the URL is set would create a complete
  // buffer first and a stream after it, so one stream and no buffer show that loading waits until
  // the whole component is read.
  TComponent* loaded = ComponentFromJsonString(
      "{\"$$ClassName\": \"TOstrelSound\", \"URL\": \"" + FileNameToUrl(file) + "\", \"Stream\": true, \"Volume\": 0.5}",
      &owner);
  auto* sound = dynamic_cast<TOstrelSound*>(loaded);
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(Log->Count("createStream"), 1);
  EXPECT_EQ(Log->Count("createBuffer"), 0);
  ASSERT_NE(sound->Buffer(), nullptr);
  EXPECT_EQ(sound->Buffer()->SoundLoading(), TSoundLoading::slStreaming);
  EXPECT_EQ(sound->Volume(), 0.5f);
  EXPECT_THAT(ComponentToJsonString(*sound), HasSubstr("\"Stream\""));

  for (const char* name : {"URL", "Stream", "Volume", "Pitch", "Priority", "ReferenceDistance", "MaxDistance", "Name"})
    EXPECT_EQ(sound->PropertySections(name), TPropertySections{TPropertySection::psBasic}) << name;
  // MinGain is a property too, but it belongs to no section, unlike the names in the list above.
  EXPECT_TRUE(sound->PropertySections("MinGain").Empty());
}

// ---------------------------------------------------------------------------------------------
// Configuration

TEST_F(SoundEngine, EveryConfigurationKeyRoundTrips) {
  const std::string url = FileNameToUrl(Dir.Name + "sound.conf");
  TOstrelConfig config(nullptr);
  config.LoadEmpty(url);
  Engine->SaveToConfig(config);  // defaults: only the device and enable keys are written
  // The fallback "absent" tells a key that was written with an empty value from a key that is
  // missing.
  EXPECT_EQ(config.GetValue("sound/device", std::string("absent")), "");
  EXPECT_EQ(config.GetValue("sound/enable", std::string("absent")), "True");
  for (const char* key : {"sound/allocated_sources/min", "sound/allocated_sources/max", "sound/volume", "sound/music/volume"})
    EXPECT_EQ(config.GetValue(key, std::string("absent")), "absent") << key;

  // From here on each setting differs from its default, so a key that is left out or mixed up
  // shows in the second engine.
  Engine->SetMinAllocatedSources(2);
  Engine->SetMaxAllocatedSources(9);
  Engine->SetDevice("Speakers");
  Engine->SetEnabled(false);
  Engine->SetVolume(0.25f);
  Engine->MusicPlayer()->SetVolume(0.3f);
  Engine->SaveToConfig(config);
  config.Save();

  TOstrelConfig reread(nullptr);
  reread.Load(url);
  TRepoSoundEngine other;
  other.SetBackend(std::make_unique<TFakeSoundEngineBackend>(std::make_shared<TFakeSoundLog>()));
  other.LoadFromConfig(reread);
  EXPECT_EQ(other.MinAllocatedSources(), 2);
  EXPECT_EQ(other.MaxAllocatedSources(), 9);
  EXPECT_EQ(other.Device(), "Speakers");
  EXPECT_FALSE(other.Enabled());
  EXPECT_EQ(other.Volume(), 0.25f);
  // 0.3 has no exact binary form, so this exact comparison also requires the volume to be written
  // with enough digits to give the same float back.
  EXPECT_EQ(other.MusicPlayer()->Volume(), 0.3f);

  // Values that cannot be used fall back safely.
  reread.SetValue("sound/allocated_sources/max", "-5");
  reread.SetValue("sound/volume", "nan");
  TWarningCatcher warnings;
  other.LoadFromConfig(reread);
  // A negative maximum becomes 0, a pool without sources, instead of being used as a size.
  EXPECT_EQ(other.MaxAllocatedSources(), 0);
  EXPECT_EQ(other.Volume(), 0.0f);
  EXPECT_EQ(CountWarnings(warnings, "Sound volume must be >= 0"), 1);
}

// ---------------------------------------------------------------------------------------------
// The repository

class SoundRepository : public SoundEngine {
protected:
  // The repository `body` (inside <sounds>) written beside the sound files; reads it and
  // returns the warnings.
  std::vector<TWarning> Read(const std::string& body) {
    TWarningCatcher warnings;
    // Each call overwrites the same file, so the tests depend on SetRepositoryURL reading it again
    // although the URL has not changed. Relative URLs are found because the sound files are in the
    // same directory.
    const std::string file = Dir.File("sounds.xml", "<?xml version=\"1.0\"?>\n<sounds>\n" + body + "\n</sounds>\n");
    EXPECT_NO_THROW(Engine->SetRepositoryURL(file));
    return warnings.Warnings;
  }
  static std::string WarningsText(const std::vector<TWarning>& warnings) {
    std::string s;
    for (const TWarning& w : warnings) s += w.Message + "\n";
    return s;
  }
};

TEST_F(SoundRepository, ElementsGiveTheirSoundsWithWarningsForEveryProblem) {
  Wav("x.wav");
  Wav("step.wav");
  // There is now a step.ogg beside step.wav, and the row for "step" expects the Ogg file to be
  // chosen. "only" has just a WAV file and falls back to it.
  const TBytes ogg = EncodeOgg(1, 44100, SineFrames(1, 44100, 4410));
  ASSERT_FALSE(ogg.empty());
  WriteFile(Dir, "step.ogg", ogg);
  Wav("only.wav");
  Wav("sub/growl.wav");
  // Each row is one element, the sound expected from it and a part of its warning. A value that
  // cannot be read gives the default, not an error. In the row "old", the outdated gain of 0.5
  // wins over the volume of 0.2.
  struct TCase {
    const char* Element;
    const char* Name;      // full name
    const char* File;      // "" for no URL
    float Volume, MaxGain, Priority;
    bool Stream;
    const char* Warning;   // a warning naming the sound ("" for none)
  } cases[] = {
      {"<sound name=\"plain\" url=\"x.wav\"/>", "plain", "x.wav", 1, 1, 0.5f, false, ""},
      {"<sound name=\"step\"/>", "step", "step.ogg", 1, 1, 0.5f, false, ""},
      {"<sound name=\"only\"/>", "only", "only.wav", 1, 1, 0.5f, false, ""},
      {"<sound name=\"nothing\"/>", "nothing", "", 1, 1, 0.5f, false, "No matching sound file found for sound \"nothing\""},
      {"<sound name=\"old\" file_name=\"x.wav\" gain=\"0.5\" volume=\"0.2\"/>", "old", "x.wav", 0.5f, 1, 0.5f, false,
       "Sound \"old\": \"gain\" has been deprecated in sounds XML, use \"volume\" now"},
      {"<sound name=\"player\" url=\"x.wav\" default_importance=\"player\"/>", "player", "x.wav", 1, 1, 0.31622776f,
       false, "Sound \"player\": Use \"priority\" (float, in 0..1 range) instead of \"importance\" in sounds XML file"},
      {"<sound name=\"number\" url=\"x.wav\" default_importance=\"1000\"/>", "number", "x.wav", 1, 1, 0.1f, false,
       "Sound \"number\": Use \"priority\""},
      {"<sound name=\"loud\" url=\"x.wav\" default_importance=\"very loud\"/>", "loud", "x.wav", 1, 1, 0.5f, false,
       "Sound \"loud\": \"default_importance\" \"very loud\" is neither an importance name nor a non-negative integer, "
       "using the default priority 0.5"},
      {"<sound name=\"negative\" url=\"x.wav\" default_importance=\"-4\"/>", "negative", "x.wav", 1, 1, 0.5f, false,
       "Sound \"negative\": \"default_importance\" \"-4\""},
      {"<sound name=\"gains\" url=\"x.wav\" min_gain=\"0.1\" max_gain=\"2\"/>", "gains", "x.wav", 1, 1, 0.5f, false,
       "Sound \"gains\": \"max_gain\" max value is 1.0"},
      {"<sound name=\"nan\" url=\"x.wav\" volume=\"NaN\"/>", "nan", "x.wav", 1, 1, 0.5f, false,
       "Sound \"nan\": \"volume\" is not a valid number (\"NaN\"), using 1"},
      {"<sound name=\"nanp\" url=\"x.wav\" priority=\"nan\"/>", "nanp", "x.wav", 1, 1, 0.5f, false,
       "Sound \"nanp\": \"priority\" is not a valid number (\"nan\"), using 0.5"},
      {"<sound name=\"words\" url=\"x.wav\" max_gain=\"full\"/>", "words", "x.wav", 1, 1, 0.5f, false,
       "Sound \"words\": \"max_gain\" is not a valid number (\"full\"), using 1"},
      {"<sound name=\"streamed\" url=\"x.wav\" stream=\"true\" priority=\"0.75\" volume=\"0.5\"/>", "streamed", "x.wav",
       0.5f, 1, 0.75f, true, ""},
      {"<group name=\"monsters\" subdirectory=\"sub\"><sound name=\"growl\"/></group>", "monsters/growl",
       "sub/growl.wav", 1, 1, 0.5f, false, ""},
  };
  for (const TCase& c : cases) {
    const std::vector<TWarning> warnings = Read(c.Element);
    // Valid for this round only, because the next Read replaces the repository and its sounds.
    TOstrelSound* sound = Engine->FindSound(c.Name);
    ASSERT_NE(sound, nullptr) << c.Element;
    if (*c.File) {
      EXPECT_EQ(sound->URL(), FileNameToUrl(Dir.Name + c.File)) << c.Element;
      EXPECT_NE(sound->Buffer(), nullptr) << c.Element;
    } else {
      EXPECT_EQ(sound->URL(), "") << c.Element;
      EXPECT_EQ(sound->Buffer(), nullptr) << c.Element;
    }
    EXPECT_EQ(sound->Volume(), c.Volume) << c.Element;
    EXPECT_EQ(sound->MaxGain(), c.MaxGain) << c.Element;
    EXPECT_NEAR(sound->Priority(), c.Priority, 1e-6) << c.Element;
    EXPECT_EQ(sound->Stream(), c.Stream) << c.Element;
    if (*c.Warning) {
      EXPECT_THAT(WarningsText(warnings), HasSubstr(c.Warning)) << c.Element;
      // Every warning has to quote the sound's full name, so that the entry can be found in a
      // large file.
      for (const TWarning& w : warnings) EXPECT_THAT(w.Message, HasSubstr("\"" + std::string(c.Name) + "\"")) << c.Element;
    } else {
      EXPECT_TRUE(warnings.empty()) << c.Element << "\n" << WarningsText(warnings);
    }
  }
  // The expected values follow the square root of importance / 100000: 10000 gives 0.3162, 1000
  // gives 0.1 and 100000 gives 1.
  EXPECT_NEAR(ImportanceToPriority(10000), 0.316227766, 1e-7);
  EXPECT_EQ(ImportanceToPriority(100000), 1.0f);
}

TEST_F(SoundRepository, TheRepositoryHoldsGroupsAndAnEmptyFirstEntry) {
  Wav("x.wav");
  Wav("a/b/deep.wav");
  const std::vector<TWarning> warnings =
      Read("<sound name=\"x\"/><sound name=\"x\" url=\"none.wav\"/><music/>"
           "<group name=\"a\" subdirectory=\"a\"><group name=\"b\" subdirectory=\"b\"><sound name=\"deep\"/></group></group>"
           "<group><sound name=\"lost\"/></group>");
  EXPECT_THAT(WarningsText(warnings), HasSubstr("Sound \"x\" is defined more than once in the sound repository"));
  EXPECT_THAT(WarningsText(warnings), HasSubstr("Unknown element <music> in the sound repository, skipped"));
  EXPECT_THAT(WarningsText(warnings), HasSubstr("A <group> of the sound repository has an invalid name \"\""));
  ASSERT_NE(Engine->FindSound("a/b/deep"), nullptr);
  EXPECT_EQ(Engine->FindSound("a/b/deep")->URL(), FileNameToUrl(Dir.Name + "a/b/deep.wav"));
  // The first definition wins: the second "x" names none.wav, and the lookup still finds x.wav.
  EXPECT_EQ(Engine->FindSound("x")->URL(), FileNameToUrl(Dir.Name + "x.wav"));
  // The group has no name, so no full name can be formed for what is in it. It is skipped along
  // with its sounds.
  EXPECT_EQ(Engine->FindSound("lost"), nullptr);
  // Lookups need the full name with the groups in front, here "a/b/deep".
  EXPECT_EQ(Engine->FindSound("deep"), nullptr);
  ASSERT_EQ(Engine->SoundGroups().Count(), 2);
  EXPECT_EQ(Engine->SoundGroups()[1]->Path, "a/b");
  EXPECT_EQ(Engine->SoundGroups()[1]->Count(), 1);
  auto* first = dynamic_cast<TRepoSoundEngine::TSoundInfoBuffer*>(Engine->Sounds()[0]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name, "");
  EXPECT_EQ(first->Sound, nullptr);
  EXPECT_EQ(Engine->Sounds().Count(), 4);  // the empty entry, x twice, deep

  Engine->SetRepositoryURL("");
  // An empty URL removes everything read from the file but keeps the empty first entry, so index 0
  // always exists.
  EXPECT_EQ(Engine->Sounds().Count(), 1);
  EXPECT_EQ(Engine->FindSound("x"), nullptr);

  const std::string wrongRoot = Dir.File("wrong.xml", "<music/>");
  EXPECT_EQ(ErrorOf([&] { Engine->SetRepositoryURL(wrongRoot); }),
            "Exception: Sound repository \"" + wrongRoot +
                "\" must have the root element <sounds>, not <music>");
}

TEST_F(SoundRepository, DeeplyNestedGroupsAreCut) {
  std::string body;
  for (int i = 0; i < 100; ++i) body += "<group name=\"g\">";
  for (int i = 0; i < 100; ++i) body += "</group>";
  const std::vector<TWarning> warnings = Read(body);
  // All 100 groups have the same name, but each lies inside the one before, so their paths differ.
  // The first 64 levels are kept and the other 36 are dropped with a warning, which bounds the
  // depth of the reading.
  EXPECT_EQ(Engine->SoundGroups().Count(), 64);
  EXPECT_THAT(WarningsText(warnings), HasSubstr("Sound repository groups nested deeper than 64 are skipped"));
}

TEST_F(SoundRepository, ImportanceNamesAreTheSixLevels) {
  const TSoundImportanceNames& names = Engine->SoundImportanceNames;
  ASSERT_EQ(names.Count(), 6);
  const std::pair<const char*, int32_t> expected[] = {{"max", 2147483647},          {"level_event", 100000},
                                                      {"player", 10000},            {"default_creature", 1000},
                                                      {"minor_non_spatial", 100},   {"default", 10}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(names.Names(i), expected[i].first);
    EXPECT_EQ(names.Values(i), expected[i].second);
  }
  int32_t value = 0;
  // The name in the table is "player"; a different case is not found.
  EXPECT_FALSE(names.Find("Player", value));  // case-sensitive
}

// ---------------------------------------------------------------------------------------------
// End to end through OpenAL's null driver (ALSOFT_DRIVERS=null)

class SoundEngineOpenAL : public SoundRepository {
protected:
  void SetUp() override {
    SoundEngine::SetUp();
    // A skip in SetUp also keeps the test body from running, so the tests below can count on an
    // open context.
    if (!ALLibraryAvailable()) GTEST_SKIP() << "OpenAL is not available";
    // Replaces the fake backend, which is freed by this. `Fake` and FakeOf cannot be used in these
    // tests.
    UseOpenALSoundBackend(*Engine);
    Engine->ContextOpenOnDemand();
    if (!Engine->IsContextOpenSuccess()) GTEST_SKIP() << Engine->Information();
  }
  // Refreshes as the main loop does until `condition` or 5 seconds.
  template <class F>
  bool RefreshUntil(F condition) {
    // Waits on real time, since OpenAL plays on its own clock: at most 500 rounds of 10 ms. The
    // loop ends early once the condition holds, and the condition is asked once more for the
    // result.
    for (int i = 0; i < 500 && !condition(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ApplicationProperties()->_Update();
    }
    return condition();
  }
  bool AllSourcesFree() {
    // Needs an open context, because the pool pointer is followed without a check.
    for (TInternalSoundSource* s : *Engine->AllocatedSources())
      if (s->Used()) return false;
    return true;
  }
};

TEST_F(SoundEngineOpenAL, ARepositorySoundPlaysLoopsAndStops) {
  // 0.05 s is 400 samples, so the wait of 250 ms below covers about five rounds of the loop.
  Wav("loop.wav", 0.05);
  Read("<sound name=\"loop\" stream=\"true\"/><sound name=\"once\" url=\"loop.wav\"/>");
  TOstrelSound* loop = Engine->FindSound("loop");
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(loop->Buffer(), nullptr);
  EXPECT_TRUE(loop->Buffer()->Loaded());

  Engine->MusicPlayer()->SetSound(loop);
  ASSERT_NE(Engine->MusicPlayer()->InternalSource(), nullptr);
  TInternalSoundSource* source = Engine->MusicPlayer()->InternalSource();
  // Several times its length later, it still plays.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // Runs a refresh, which would release the source if the backend reported the sound as ended. A
  // loop must survive it.
  ApplicationProperties()->_Update();
  EXPECT_TRUE(source->Used());
  EXPECT_TRUE(source->Backend().PlayingOrPaused());
  Engine->MusicPlayer()->SetSound(nullptr);
  EXPECT_FALSE(source->Used());

  // A sound played once ends by itself, and the refresh gives its source back.
  int stops = 0;
  bool freed = false;
  PlayFreeing(Engine->FindSound("once"), stops, freed);
  EXPECT_TRUE(RefreshUntil([&] { return freed; }));
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(AllSourcesFree());
  // Still the minimum: one sound at a time fits into the four sources, so the pool had no reason
  // to grow.
  EXPECT_EQ(Engine->AllocatedSources()->Count(), 4);
}

TEST_F(SoundEngineOpenAL, TheSourcebookSoundsPlayThroughTheBufferCache) {
  const std::filesystem::path folder = std::string(OSTREL_SHARED_TESTDATA) + "/x3d/vrml2sourcebook/Chapter24Sound";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no " << folder;
  int played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".wav") continue;
    TWarningCatcher warnings;
    TInternalSoundBuffer* a = Engine->LoadBuffer(entry.path().string());
    // The path and the URL of one file must meet in the same cache entry, here with real files.
    TInternalSoundBuffer* b = Engine->LoadBuffer(FileNameToUrl(entry.path().string()));
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->References(), 2);
    ASSERT_TRUE(a->Loaded()) << entry.path();
    EXPECT_GT(a->Duration(), 0);
    TPlaySoundParameters params;
    params.Buffer = a;
    TInternalSoundSource* source = Engine->PlaySound(params);
    ASSERT_NE(source, nullptr) << entry.path();
    EXPECT_TRUE(source->Backend().PlayingOrPaused());
    // The message after << is evaluated only if the check fails, so the first element is not read
    // from an empty list.
    EXPECT_TRUE(warnings.Warnings.empty()) << warnings.Warnings[0].Message;
    Engine->FreeBuffer(a);
    Engine->FreeBuffer(b);  // the last reference stops the source
    EXPECT_FALSE(source->Used());
    ++played;
  }
  // Makes sure that a folder without WAV files does not pass as a success without playing
  // anything.
  EXPECT_GE(played, 2);
  EXPECT_TRUE(Engine->Buffers().empty());
}

}  // namespace
}  // namespace ostrel

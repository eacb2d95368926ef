/*
 * Exercises the three behaviors and designs that hang on a transform: a sound source, a billboard
 * and a transform loaded from a file. The sound tests put a backend that logs its calls under the
 * global engine, act on the transform or the source, and compare the log entries made since a
 * remembered index. The billboard tests move the camera, run one frame of the world and check
 * where the target's rotation takes its default direction and up. The design tests write JSON
 * files to a temporary directory and load them through the URL. Components belong to the fixture's
 * Owner, so a test deletes one by hand only where the deletion is what it checks.
 */
#include "transform/OstrelBehaviors.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../audio/OstrelAudioTestSupport.h"
#include "../audio/OstrelFakeSoundBackend.h"
#include "OstrelTransformTestSupport.h"
#include "audio/OstrelInternalOpenAL.h"
#include "audio/OstrelOpenALSoundBackend.h"
#include "transform/OstrelTransformExtra.h"

namespace ostrel {
namespace {

using namespace testing_transform;

// The only behavior of the transform that the design `text` describes (owned by `owner`).
template <class B>
B* OnlyBehaviorOf(const std::string& text, TComponent* owner) {
  // The component stays with the owner even when null is returned, so a text of the wrong class or
  // with two behaviors fails the caller's check and leaks nothing.
  auto* root = dynamic_cast<TOstrelTransform*>(ComponentFromJsonString(text, owner));
  if (!root || root->BehaviorsCount() != 1) return nullptr;
  return dynamic_cast<B*>(root->Behaviors(0));
}

// ---------------------------------------------------------------------------------------------
// Sound source

// A world with a transform at (1, 2, 3) and a looping sound, over a fresh global sound engine
// whose backend records its calls.
class SoundSourceTest : public WorldTest {
protected:
  // The engine is replaced before anything uses it, and the recording backend goes in before the
  // first sound gets its file. The source is created but not attached, because several tests check
  // what happens up to that moment.
  void SetUp() override {
    WorldTest::SetUp();
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    UseFakeBackend();
    Target = new TOstrelTransform(&Owner);
    Target->SetTranslation(TVector3(1, 2, 3));
    World->Add(Target);
    Sound = new TOstrelSound(&Owner);
    Sound->SetURL(Wav("hum.wav"));
    Source = new TOstrelSoundSource(&Owner);
  }
  void TearDown() override {
    // Everything that plays goes before the engine.
    Owner.DestroyComponents();
    // A new engine is left behind, without the recording backend, so that the next SetUp again has
    // one to finalize.
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    WorldTest::TearDown();
  }
  // The backend is handed over to the engine, while the log is shared: the fixture can still read
  // it whatever becomes of the backend.
  void UseFakeBackend() {
    auto backend = std::make_unique<audio_tests::TFakeSoundEngineBackend>(Log);
    SoundEngine()->SetBackend(std::move(backend));
  }
  // Writes a small sound file into the test's directory and returns where it is. The name matters:
  // the log shows it when a buffer is set, as in "buffer(other.wav)", which is how the tests tell
  // one sound from another.
  std::string Wav(const std::string& name) {
    return audio_tests::WriteFile(Dir, name,
                                  audio_tests::Wav(1, 8000, 16, audio_tests::Sine16(440, 8000, 800, 0.5)));
  }
  // The calls made since `from` whose text contains `part`.
  std::vector<std::string> Calls(size_t from, const std::string& part) const {
    std::vector<std::string> result;
    // The part is looked for in the whole entry, but the text up to the first dot is cut off the
    // result, so "x.position(1 2 3)" comes back as "position(1 2 3)". An entry without a dot is
    // returned whole, since npos + 1 is 0.
    for (const std::string& c : Log->Since(from))
      if (c.find(part) != std::string::npos) result.push_back(c.substr(c.find('.') + 1));
    return result;
  }

  audio_tests::TTempDir Dir;
  std::shared_ptr<audio_tests::TFakeSoundLog> Log = std::make_shared<audio_tests::TFakeSoundLog>();
  // These three belong to Owner. A test that deletes one of them sets the pointer to null, so that
  // nothing later reaches it through the fixture.
  TOstrelTransform* Target = nullptr;
  TOstrelSound* Sound = nullptr;
  TOstrelSoundSource* Source = nullptr;
};

// Having a sound is not enough to play it: the source also needs a transform. The same source is
// then detached, attached again and given other sounds, to show that the default playback is made
// anew each time rather than resumed.
TEST_F(SoundSourceTest, TheLoopStartsOnlyOnceAttached) {
  // Each check counts only the entries added after an index like this one, which keeps the calls
  // of the set-up out of it.
  const size_t start = Log->Calls.size();
  Source->SetSound(Sound);
  EXPECT_EQ(Source->DefaultPlayback(), nullptr);
  EXPECT_TRUE(Calls(start, "play").empty());
  Target->AddBehavior(Source);
  TOstrelPlayingSoundSource* loop = Source->DefaultPlayback();
  ASSERT_NE(loop, nullptr);
  EXPECT_TRUE(loop->Playing());
  EXPECT_TRUE(loop->Loop());
  EXPECT_TRUE(loop->FreeOnStop());
  EXPECT_EQ(loop->SoundSource(), Source);
  // The loop is listed among the playing sounds like one started with Play, so code that walks the
  // list meets it too.
  EXPECT_EQ(Source->PlayingSounds(), (std::vector<TOstrelPlayingSoundSource*>{loop}));
  EXPECT_EQ(Calls(start, "position"), (std::vector<std::string>{"position(1 2 3)"}));
  EXPECT_EQ(Calls(start, "spatial"), (std::vector<std::string>{"spatial(1)"}));
  EXPECT_EQ(Calls(start, "play"), (std::vector<std::string>{"play"}));
  // Detached, the loop stops (and frees itself); attached again, a new one starts.
  Target->RemoveBehavior(Source);
  EXPECT_EQ(Source->DefaultPlayback(), nullptr);
  EXPECT_TRUE(Source->PlayingSounds().empty());
  // Counted from the start of the test, so this also shows that nothing was stopped while the loop
  // was being set up.
  EXPECT_EQ(Calls(start, "stop").size(), 1u);
  Target->AddBehavior(Source);
  ASSERT_NE(Source->DefaultPlayback(), nullptr);
  EXPECT_TRUE(Source->DefaultPlayback()->Playing());
  // Another sound replaces the loop; no sound stops it.
  auto* other = new TOstrelSound(&Owner);
  other->SetURL(Wav("other.wav"));
  // Marked after the new file is set, so the one buffer call counted below comes from the exchange
  // of the sounds.
  const size_t swap = Log->Calls.size();
  Source->SetSound(other);
  EXPECT_EQ(Calls(swap, "buffer(other.wav)").size(), 1u);
  Source->SetSound(nullptr);
  EXPECT_EQ(Source->DefaultPlayback(), nullptr);
}

// Until there is a world matrix the source falls back on the transform's own translation. The
// child is at (1, 1, 1) in a group at (50, 0, 0), so it first plays at (1, 1, 1) and after a frame
// in the world at 50 + 1 = 51 on x.
TEST_F(SoundSourceTest, AttachedOutsideAWorldItPlaysAtTheLocalPosition) {
  // A parent that is in no world has no world matrices yet.
  auto* group = new TOstrelTransform(&Owner);
  group->SetTranslation(TVector3(50, 0, 0));
  auto* child = new TOstrelTransform(&Owner);
  child->SetTranslation(TVector3(1, 1, 1));
  group->Add(child);
  Source->SetSound(Sound);
  const size_t start = Log->Calls.size();
  child->AddBehavior(Source);
  ASSERT_NE(Source->DefaultPlayback(), nullptr);
  EXPECT_EQ(Calls(start, "position"), (std::vector<std::string>{"position(1 1 1)"}));
  // In the world, the next frame places it.
  World->Add(group);
  const size_t frame = Log->Calls.size();
  UpdateWorld(*World, 0.01f);
  EXPECT_EQ(Calls(frame, "position"), (std::vector<std::string>{"position(51 1 1)"}));
}

// A velocity is the distance moved in a frame divided by its seconds, held to a length of at most
// 20. The rows run in order on one transform, so each starts from the position and the velocity
// the row before it left.
TEST_F(SoundSourceTest, FollowingGivesPositionsAndLimitedVelocities) {
  Source->SetSound(Sound);
  Target->AddBehavior(Source);
  // A frame runs first so that the first row has an earlier position to measure its move from.
  UpdateWorld(*World, 0.01f);
  struct TCase {
    TVector3 Move;
    float Seconds;
    std::vector<std::string> Velocity;
  };
  // In the second row 0.0625 / 0.015625 is exactly 4 in binary, so the logged text has no rounding
  // in it. The third row would give 10000 m/s; no velocity is sent, and the 4 of the row before
  // stays until the last row, where standing still for half a second brings it to 0.
  const TCase cases[] = {
      {{1, 0, 0}, 0.01f, {"velocity(20 0 0)"}},       // 100 m/s is reported as 20
      {{0, 0.0625f, 0}, 0.015625f, {"velocity(0 4 0)"}},
      {{0, 0, 1}, 0.0001f, {}},                        // too short a frame: the velocity stays
      {{0, 0, 0}, 0.5f, {"velocity(0 0 0)"}},
  };
  for (const TCase& c : cases) {
    Target->Move(c.Move);
    const size_t start = Log->Calls.size();
    UpdateWorld(*World, c.Seconds);
    // The expected text is formatted from the transform itself, so this compares the same floats
    // written the same way. Even the frame too short for a velocity must send its position.
    EXPECT_EQ(Calls(start, "position"), (std::vector<std::string>{"position(" + Target->Translation().ToRawString() + ")"}));
    EXPECT_EQ(Calls(start, "velocity"), c.Velocity) << c.Move.ToString();
  }
  // In a moved parent the position is in world space.
  auto* parent = new TOstrelTransform(&Owner);
  parent->SetTranslation(TVector3(10, 0, 0));
  // The target leaves the world before it gets a new parent. The behavior stays attached to it all
  // the while, so the source goes on with the same transform.
  World->Remove(Target);
  parent->Add(Target);
  World->Add(parent);
  const size_t start = Log->Calls.size();
  UpdateWorld(*World, 0.01f);
  // The rows have moved the target from (1, 2, 3) to (2, 2.0625, 4), and the parent adds 10 on x.
  EXPECT_EQ(Calls(start, "position"),
            (std::vector<std::string>{"position(" + (Target->Translation() + TVector3(10, 0, 0)).ToRawString() + ")"}));
  // A source that is not spatial is not followed.
  Source->SetSpatial(false);
  // Taken after the switch, whose own "spatial" call is therefore not counted: a frame repeats
  // neither that call nor the position.
  const size_t flat = Log->Calls.size();
  UpdateWorld(*World, 0.01f);
  EXPECT_EQ(Calls(flat, "spatial"), (std::vector<std::string>{}));
  EXPECT_TRUE(Calls(flat, "position").empty());
  // The remembered position is dropped as well, so a later velocity cannot be measured from a
  // place that is out of date.
  EXPECT_FALSE(Source->DefaultPlayback()->LastPositionKnown);
}

// Follows two sounds with different settings through playing, detaching and freeing. FollowParent
// decides nearly everything here: whether a frame moves the sound, and whether it stops when its
// source is freed.
TEST_F(SoundSourceTest, PlayedSoundsKeepPlayingButStopFollowingWhenDetached) {
  // Without a parent nothing plays.
  auto* early = new TOstrelPlayingSoundSource(&Owner);
  early->SetSound(Sound);
  // Caught by hand rather than with EXPECT_THROW because the message is compared too. A refused
  // sound must be left neither playing nor listed.
  try {
    Source->Play(early);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Do not play sounds from a TOstrelSoundSource not attached to any TOstrelTransform; use SoundEngine.Play "
              "for sound playback without TOstrelSoundSource");
  }
  EXPECT_FALSE(early->Playing());
  EXPECT_TRUE(Source->PlayingSounds().empty());

  // A box 4 high under the transform: its middle point is 2 above it.
  auto* leaf = new TRecordingLeaf(&Owner);
  leaf->Box = TBox3D(TVector3(-1, 0, -1), TVector3(1, 4, 1));
  Target->Add(leaf);
  Target->AddBehavior(Source);
  auto* shot = new TOstrelPlayingSoundSource(&Owner);
  shot->SetSound(Sound);
  // The height is a share of the way from the transform's origin to the middle point of its box: 2
  // + 0.5 * 2 = 3 on y. The other sound keeps the default height and plays at the origin, y = 2.
  shot->SoundHeight = 0.5f;
  shot->FollowParent = false;
  auto* voice = new TOstrelPlayingSoundSource(&Owner);
  voice->SetSound(Sound);
  voice->SetLoop(true);
  const size_t start = Log->Calls.size();
  Source->Play(shot);
  Source->Play(voice);
  EXPECT_EQ(Calls(start, "position"), (std::vector<std::string>{"position(1 3 3)", "position(1 2 3)"}));
  // A sound that is already playing is refused, and the refusal must not list it a second time.
  EXPECT_THROW(Source->Play(voice), Exception);
  EXPECT_EQ(Source->PlayingSounds().size(), 2u);
  // Only the following one is moved.
  const size_t frame = Log->Calls.size();
  UpdateWorld(*World, 0.01f);
  // The "shot" does not follow its parent, so the single position belongs to "voice".
  EXPECT_EQ(Calls(frame, "position").size(), 1u);

  // Factors of the source multiply the effective values.
  Source->SetVolume(0.5f);
  Source->SetPitch(2);
  // The sound and the playing sound both have a volume and a pitch of 1 here, so the products are
  // simply the factors of the source.
  EXPECT_FLOAT_EQ(voice->EffectiveVolume(), 0.5f);
  EXPECT_FLOAT_EQ(voice->EffectivePitch(), 2);

  // Detached: both keep playing and nothing follows.
  Target->RemoveBehavior(Source);
  EXPECT_TRUE(shot->Playing());
  EXPECT_TRUE(voice->Playing());
  // Both sounds are still listed, but with no remembered position. Attaching again starts the
  // following afresh instead of taking the gap for one great move.
  for (TOstrelPlayingSoundSource* p : Source->PlayingSounds()) EXPECT_FALSE(p->LastPositionKnown);
  const size_t detached = Log->Calls.size();
  UpdateWorld(*World, 0.01f);
  EXPECT_TRUE(Calls(detached, "position").empty());

  // Freeing a playing one takes it off the source; freeing the source stops the followers only.
  delete shot;
  EXPECT_EQ(Source->PlayingSounds(), (std::vector<TOstrelPlayingSoundSource*>{voice}));
  auto* last = new TOstrelPlayingSoundSource(&Owner);
  last->SetSound(Sound);
  last->FollowParent = false;
  // Play needs a parent, so the source is attached again before the last sound starts.
  Target->AddBehavior(Source);
  Source->Play(last);
  delete Source;
  Source = nullptr;
  EXPECT_FALSE(voice->Playing());
  EXPECT_TRUE(last->Playing());
  EXPECT_EQ(last->SoundSource(), nullptr);
  // With the source gone its factor of 0.5 no longer applies, and the sound that plays on returns
  // to its own volume of 1.
  EXPECT_FLOAT_EQ(last->EffectiveVolume(), 1);
}

// Checks that a running loop reacts to changes of its source and of its sound at once. No frame is
// run before the checks, so the calls counted come from the setters themselves.
TEST_F(SoundSourceTest, TheLoopFollowsItsSound) {
  Source->SetSound(Sound);
  Target->AddBehavior(Source);
  // The loop's gain follows the source's factors at once.
  const size_t start = Log->Calls.size();
  Source->SetVolume(0.25f);
  Source->SetPitch(1.5f);
  Source->SetSpatial(false);
  EXPECT_EQ(Calls(start, "volume"), (std::vector<std::string>{"volume(0.25)"}));
  EXPECT_EQ(Calls(start, "pitch"), (std::vector<std::string>{"pitch(1.5)"}));
  EXPECT_EQ(Calls(start, "spatial"), (std::vector<std::string>{"spatial(0)"}));
  // A new file of the sound starts the loop again.
  const size_t reload = Log->Calls.size();
  Sound->SetURL(Wav("hum2.wav"));
  ASSERT_NE(Source->DefaultPlayback(), nullptr);
  EXPECT_TRUE(Source->DefaultPlayback()->Playing());
  EXPECT_EQ(Calls(reload, "buffer(hum2.wav)").size(), 1u);
  // A sound freed elsewhere leaves the source without one.
  delete Sound;
  Sound = nullptr;
  EXPECT_EQ(Source->Sound(), nullptr);
  EXPECT_EQ(Source->DefaultPlayback(), nullptr);
  EXPECT_TRUE(Source->PlayingSounds().empty());
  // One more frame runs with the source still attached, to show that updating it copes with having
  // no sound.
  UpdateWorld(*World, 0.01f);
}

// Only a sound that is freed is forgotten: a sound that merely changes its owner stays the
// source's, and the source, when freed, still leaves the sound's listeners.
TEST_F(SoundSourceTest, ASoundThatChangesItsOwnerStaysTheSources) {
  // The sound is at first owned by the very source that plays it, so deleting the source now would
  // delete the sound too.
  auto* owned = new TOstrelSound(Source);
  owned->SetURL(Wav("owned.wav"));
  Source->SetSound(owned);
  Target->AddBehavior(Source);
  ASSERT_NE(Source->DefaultPlayback(), nullptr);
  // Moves the sound to the fixture's owner. The source sees the sound leave its components and
  // must not take that for its end. It is also why the sound survives the deletion of the source
  // below.
  Owner.InsertComponent(owned);
  EXPECT_EQ(Source->Sound(), owned);
  EXPECT_TRUE(Source->DefaultPlayback()->Playing());
  delete Source;
  Source = nullptr;
  // Changes of the sound reach nobody that is gone (ASan checks).
  owned->SetVolume(0.5f);
  owned->SetURL(Wav("owned2.wav"));
}

// Plays through the library's OpenAL backend instead of the recording one, so the results are read
// from the playing source and not from a log.
TEST_F(SoundSourceTest, ALoopOnTheNullDevice) {
  InitializeOstrelInternalOpenAL();
  // However the test ends, the engine closes before the library goes.
  struct TEnd {
    TComponent& Owner;
    // A destructor does this because a failed ASSERT and GTEST_SKIP both return from the middle of
    // the test. It runs before TearDown, which then finds a fresh engine that no longer needs the
    // library.
    ~TEnd() {
      Owner.DestroyComponents();
      FinalizeOstrelSoundEngine();
      InitializeOstrelSoundEngine();
      FinalizeOstrelInternalOpenAL();
    }
  } end{Owner};
  SoundEngine()->SetBackend(std::make_unique<TOpenALSoundEngineBackend>());
  Sound->SetURL("");
  Sound->SetURL(Wav("null.wav"));
  // A machine where the context does not open skips the rest instead of failing.
  if (!SoundEngine()->IsContextOpenSuccess()) GTEST_SKIP() << "no OpenAL device: " << SoundEngine()->Information();
  Source->SetSound(Sound);
  EXPECT_EQ(Source->DefaultPlayback(), nullptr);
  Target->AddBehavior(Source);
  ASSERT_NE(Source->DefaultPlayback(), nullptr);
  EXPECT_TRUE(Source->DefaultPlayback()->Playing());
  UpdateWorld(*World, 0.01f);
  Target->Move(TVector3(1, 0, 0));
  // The second frame measures the move made since the first: 1 m in 0.01 s is 100 m/s, held to 20
  // as in the test with the recording backend.
  UpdateWorld(*World, 0.01f);
  EXPECT_TRUE(VectorNear(Source->DefaultPlayback()->InternalSource()->Velocity(), TVector3(20, 0, 0)));
  Target->RemoveBehavior(Source);
  EXPECT_EQ(Source->DefaultPlayback(), nullptr);
}

// Reads a source back from design text. Properties the text leaves out keep their defaults, as
// Pitch does with its 1.
TEST_F(SoundSourceTest, TheSourceIsInDesignFiles) {
  Sound->SetNameProperty("Hum");
  Target->AddBehavior(Source);
  Source->SetVolume(0.5f);
  EXPECT_TRUE(Source->PropertySections("Sound").Contains(TPropertySection::psBasic));
  EXPECT_TRUE(Source->PropertySections("Pitch").Contains(TPropertySection::psBasic));
  const std::string text =
      "{\"$$ClassName\": \"TOstrelTransform\", \"$Behaviors\": [{\"$$ClassName\": \"TOstrelSoundSource\", "
      "\"Spatial\": false, \"Volume\": 0.5}]}";
  auto* read = OnlyBehaviorOf<TOstrelSoundSource>(text, &Owner);
  ASSERT_NE(read, nullptr);
  EXPECT_FALSE(read->Spatial());
  EXPECT_EQ(read->Volume(), 0.5f);
  EXPECT_EQ(read->Pitch(), 1);
  // The reader gets only a class name from the text, so the class must be registered under that
  // name.
  EXPECT_NE(FindSerializableClass("TOstrelSoundSource"), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Billboard

class BillboardTest : public WorldTest {
protected:
  // The target stands at the origin, so the position of the camera is also the direction the
  // billboard has to turn to.
  void SetUp() override {
    WorldTest::SetUp();
    Target = new TOstrelTransform(&Owner);
    World->Add(Target);
    Billboard = new TOstrelBillboard(&Owner);
    Target->AddBehavior(Billboard);
  }
  // Where the transform's default direction and up point after its rotation.
  TVector3 Facing() const { return RotatePointAroundAxis(Target->Rotation(), TVector3(0, 0, 1)); }
  // The rotation is an axis with an angle in radians as its fourth part. The up is tested beside
  // the direction because a billboard could face the camera rightly and still be tilted.
  TVector3 TurnedUp() const { return RotatePointAroundAxis(Target->Rotation(), TVector3(0, 1, 0)); }

  TOstrelTransform* Target = nullptr;
  TOstrelBillboard* Billboard = nullptr;
};

TEST_F(BillboardTest, TurnsAboutItsAxisOnly) {
  struct TCase {
    TVector3 CameraPosition, Facing;
  };
  // Only the part of the camera's direction at right angles to the vertical axis counts. For (3,
  // 10, 4) the 10 is dropped, and (3, 0, 4) / 5 gives (0.6, 0, 0.8), the same as in the first row.
  const TCase cases[] = {
      {{3, 0, 4}, {0.6f, 0, 0.8f}},
      {{3, 10, 4}, {0.6f, 0, 0.8f}},   // from above: still upright, turned towards the camera
      {{-5, -2, 0}, {-1, 0, 0}},
  };
  // All rows turn the same target, so each result must depend on the camera alone and not add to
  // the turn before.
  for (const TCase& c : cases) {
    Camera->SetPosition(c.CameraPosition);
    UpdateWorld(*World, 0.1f);
    EXPECT_TRUE(VectorNear(TurnedUp(), TVector3(0, 1, 0))) << c.CameraPosition.ToString();
    EXPECT_TRUE(VectorNear(Facing(), c.Facing)) << c.CameraPosition.ToString() << " " << Facing().ToString();
  }
  // Straight above: there is no side to face, and nothing tilts.
  Camera->SetPosition(TVector3(0, 10, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(VectorNear(TurnedUp(), TVector3(0, 1, 0))) << TurnedUp().ToString();
  // Which way it faces is left open here. Only its being level is checked, since a camera on the
  // axis leaves nothing to turn towards.
  EXPECT_NEAR(Facing().Data[1], 0, 1e-5f);
}

// Without an axis the billboard takes over the camera's up as well. The camera looks along (0, -1,
// -1), so the billboard has to face (0, 1, 1), made one long.
TEST_F(BillboardTest, AZeroAxisFacesTheCameraFully) {
  Billboard->SetAxisOfRotation(TVector3(0, 0, 0));
  // A center other than zero is set first, so that the check below can see the update putting it
  // back to zero.
  Target->SetCenter(TVector3(1, 1, 1));
  Camera->SetView(TVector3(0, 5, 5), TVector3(0, -1, -1), TVector3(0, 1, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(Same(Target->Center(), TVector3(0, 0, 0)));
  EXPECT_TRUE(VectorNear(Facing(), TVector3(0, 1, 1).Normalize())) << Facing().ToString();
  EXPECT_TRUE(VectorNear(TurnedUp(), Camera->Up())) << TurnedUp().ToString();
  // In a turned parent, the camera is found in the parent's space.
  auto* parent = new TOstrelTransform(&Owner);
  // A quarter turn about y takes z to x. Seen from inside the parent the camera lies along z, so
  // the target needs no turn of its own. Had it used world coordinates, it would have turned to x
  // and the parent would have taken it on to -z.
  parent->SetRotation(TVector4(0, 1, 0, std::numbers::pi_v<float> / 2));
  World->Remove(Target);
  parent->Add(Target);
  World->Add(parent);
  Camera->SetView(TVector3(5, 0, 0), TVector3(-1, 0, 0), TVector3(0, 1, 0));
  UpdateWorld(*World, 0.1f);
  EXPECT_TRUE(VectorNear(Target->LocalToWorldDirection(TVector3(0, 0, 1)), TVector3(1, 0, 0)))
      << Target->LocalToWorldDirection(TVector3(0, 0, 1)).ToString();
}

TEST_F(BillboardTest, WaitsForACamera) {
  World->SetMainCamera(nullptr);
  Camera->SetPosition(TVector3(5, 0, 0));
  UpdateWorld(*World, 0.1f);
  // Compared exactly: the rotation must be the untouched initial value, not merely one that turns
  // by nothing. The camera was moved to the side, where it would have caused a turn.
  EXPECT_TRUE(Same(Target->Rotation(), TVector4(0, 0, 0, 0)));
  EXPECT_TRUE(Billboard->PropertySections("AxisOfRotationPersistent").Contains(TPropertySection::psBasic));
}

// Design files written by the tests into a directory of their own.
class TransformDesignTest : public TransformTest {
protected:
  void SetUp() override {
    TransformTest::SetUp();
    // mkdtemp writes the name it chose over the six X, so the pattern has to be a string that can
    // be changed. The slash added to the result lets file names simply be appended.
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-design-XXXXXX").string();
    Dir = std::string(mkdtemp(pattern.data())) + "/";
  }
  void TearDown() override {
    std::filesystem::remove_all(Dir);
    TransformTest::TearDown();
  }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string file = Dir + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its name is returned and loaded.
    std::ofstream(file) << text;
    return file;
  }
  // A design whose root transform holds a design of `url`.
  static std::string Referencing(const std::string& url) {
    // The URL goes into the JSON as it is, so it must hold no quote or backslash.
    return "{\"$$ClassName\": \"TOstrelTransform\", \"$Children\": [{\"$$ClassName\": \"TOstrelTransformDesign\", "
           "\"URL\": \"" + url + "\"}]}";
  }
  std::string Dir;
};

// Follows one design through loading, setting the same URL again, emptying it, and losing its
// root. The root belongs to the design but is transient, so it is built from the file each time
// and not saved along.
TEST_F(TransformDesignTest, LoadsOnceAndFreesOnEmpty) {
  TOstrelTransform saved(nullptr);
  auto* child = new TOstrelTransform(&saved);
  // The name serves as a mark: looking for it in the saved design shows whether loaded children
  // got in.
  child->SetNameProperty("Loaded");
  child->SetTranslation(TVector3(1, 2, 3));
  saved.Add(child);
  const std::string url = Write("part.ostrel-transform.json", ComponentToJsonString(saved));

  auto* design = new TOstrelTransformDesign(&Owner);
  design->SetURL(url);
  TOstrelTransform* root = design->DesignRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(design->Count(), 1);
  EXPECT_EQ(design->Items(0), root);
  EXPECT_EQ(root->Owner(), design);
  EXPECT_TRUE(root->ComponentStyle().Contains(TComponentStyleFlag::csTransient));
  ASSERT_EQ(root->Count(), 1);
  EXPECT_TRUE(Same(root->Items(0)->Translation(), TVector3(1, 2, 3)));
  // The loaded child is not saved with the design.
  EXPECT_EQ(ComponentToJsonString(*design).find("Loaded"), std::string::npos);

  // This change is in memory only, so a second loading of the file would undo it and show up.
  root->SetTranslation(TVector3(9, 9, 9));
  design->SetURL(url);  // the same text: not loaded again
  EXPECT_EQ(design->DesignRoot(), root);
  EXPECT_TRUE(Same(root->Translation(), TVector3(9, 9, 9)));

  // Declared before the observer that refers to it, so that it outlives the observer.
  bool freed = false;
  TFreeNotificationObserver observer(nullptr);
  observer.OnFreeNotification = TFreeNotificationEvent::Make([&freed](TFreeNotificationObserver*) { freed = true; });
  observer.SetObserved(root);
  design->SetURL("");
  EXPECT_TRUE(freed);
  EXPECT_EQ(design->DesignRoot(), nullptr);
  EXPECT_EQ(design->Count(), 0);

  // A root freed elsewhere is forgotten.
  design->SetURL(url);
  delete design->DesignRoot();
  EXPECT_EQ(design->DesignRoot(), nullptr);
  EXPECT_EQ(design->Count(), 0);
  EXPECT_TRUE(design->PropertySections("URL").Contains(TPropertySection::psBasic));
}

// A failed loading reports its error to whoever sets the URL and leaves the design usable: it
// keeps the URL but has neither root nor children.
TEST_F(TransformDesignTest, DesignsThatCannotBeLoaded) {
  // The path is worked out before the file exists, because the file has to contain its own path.
  const std::string self = Dir + "self.json";
  Write("self.json", Referencing(self));
  const std::string a = Dir + "a.json", b = Dir + "b.json";
  // The two files name each other, so the circle shows only on the way through a.json, b.json and
  // a.json again. The error then has to come out of the nested designs to the outermost SetURL.
  Write("a.json", Referencing(b));
  Write("b.json", Referencing(a));
  const std::string notTransform = Write("component.json", "{\"$$ClassName\": \"TOstrelComponent\"}");
  const std::string invalid = Write("invalid.json", "{not json");
  struct TCase {
    std::string Url, MessagePart;
  };
  const TCase cases[] = {
      {self, "Design references itself: "},
      {a, "Design references itself: "},
      {Dir + "missing.json", ""},
      {invalid, ""},
      {notTransform, "not a TOstrelTransform"},
  };
  for (const TCase& c : cases) {
    auto* design = new TOstrelTransformDesign(&Owner);
    try {
      design->SetURL(c.Url);
      ADD_FAILURE() << "no exception for " << c.Url;
    } catch (const Exception& e) {
      // An empty part is found in every message, so the rows for the missing and the invalid file
      // check only that an exception comes.
      EXPECT_NE(e.Message().find(c.MessagePart), std::string::npos) << e.Message();
    }
    EXPECT_EQ(design->DesignRoot(), nullptr) << c.Url;
    // The URL is kept although nothing was loaded from it.
    EXPECT_EQ(design->URL(), c.Url);
    EXPECT_EQ(design->Count(), 0);
    delete design;
  }
}

// The default axis is (0, 1, 0), so the text must give Y as 0 to get (1, 0, 0), while Z can be
// left out. The nested design has no URL and is still created as a child.
TEST_F(TransformDesignTest, BehaviorsAndDesignsAreInDesignFiles) {
  const std::string text =
      "{\"$$ClassName\": \"TOstrelTransform\", \"$Behaviors\": [{\"$$ClassName\": \"TOstrelBillboard\", "
      "\"AxisOfRotationPersistent\": {\"X\": 1, \"Y\": 0}}], \"$Children\": [{\"$$ClassName\": "
      "\"TOstrelTransformDesign\"}]}";
  auto* billboard = OnlyBehaviorOf<TOstrelBillboard>(text, &Owner);
  ASSERT_NE(billboard, nullptr);
  EXPECT_TRUE(Same(billboard->AxisOfRotation(), TVector3(1, 0, 0)));
  const TOstrelTransform* root = billboard->Parent();
  ASSERT_EQ(root->Count(), 1);
  EXPECT_NE(dynamic_cast<TOstrelTransformDesign*>(root->Items(0)), nullptr);
}

}  // namespace
}  // namespace ostrel

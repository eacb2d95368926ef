// The Sound component: AudioClip loads its file into the sound engine (here over a backend that
// records its calls and plays nothing) and plays while it is active, at the Sound node that
// holds it; Sound keeps a transform of the world tree at its world location under its scene.
#include <gtest/gtest.h>

#include "../audio/OstrelAudioTestSupport.h"
#include "../audio/OstrelFakeSoundBackend.h"
#include "X3DLoadTestSupport.h"
#include "X3DNodeClassesTestSupport.h"
#include "X3DTestSupport.h"
#include "audio/OstrelSoundEngine.h"
#include "files/OstrelUriUtils.h"
#include "transform/OstrelBehaviors.h"
#include "x3d/nodes/X3DNodeClasses.h"

using namespace ostrel;
namespace xt = ostrel::x3d_tests;
namespace at = ostrel::audio_tests;

namespace {

class X3DSound : public xt::TNodeClassesTest {
protected:
  void SetUp() override {
    xt::TNodeClassesTest::SetUp();
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    Engine = SoundEngine();
    auto backend = std::make_unique<at::TFakeSoundEngineBackend>(Log);
    Engine->SetBackend(std::move(backend));
    // A model beside its sounds.
    Base = FileNameToUrl(Dir.Name + "scene.x3dv");
  }
  void TearDown() override {
    FinalizeOstrelSoundEngine();
    InitializeOstrelSoundEngine();
    xt::TNodeClassesTest::TearDown();
  }
  // A mono 8-bit WAV of `seconds` at 8 kHz beside the model.
  void WriteWav(const std::string& name, double seconds) {
    at::WriteFile(Dir, name, at::Wav(1, 8000, 8, at::TBytes(size_t(8000 * seconds), 128)));
  }
  NodeOwner<TAudioClipNode> Clip(std::initializer_list<std::string> urls) {
    NodeOwner<TAudioClipNode> clip = TX3DNode::Create<TAudioClipNode>("Clip", Base);
    for (const std::string& url : urls) clip->FdUrl->Items().Add(url);
    return clip;
  }
  // The graph's nodes join `scene`, then a traversal runs their hooks.
  static void Traverse(TX3DNode& root, TX3DEventsEngine* scene) {
    root.EnumerateNodes([scene](TX3DNode* node) { node->SetScene(scene); }, false);
    root.Traverse(TX3DNode::StaticClass(),
                  TTraversingFunc::Make([](TX3DNode*, TX3DGraphTraverseStateStack*, const TTraversingInfo*, bool&) -> void* {
                    return nullptr;
                  }));
  }
  // A Sound playing the AudioClip "C" of "tone.wav", read from a file beside the sounds.
  NodeOwner<TX3DRootNode> OneSound(TAudioClipNode*& clip) {
    NodeOwner<TX3DRootNode> root =
        xt::LoadClassicText("#X3D V3.2 utf8\nSound { source DEF C AudioClip { url \"tone.wav\" } }\n", Base);
    clip = xt::FindNamed<TAudioClipNode>(root.get(), "C");
    EXPECT_NE(clip, nullptr);
    return root;
  }
  // Advances the clip's time-dependent behaviour to `time`.
  static void AdvanceTo(TAudioClipNode& clip, double time, double increase = 0.5) {
    clip.TimeFunctionality()->AdvanceTime(time, increase, false);
  }

  xt::TTempDir Dir;
  std::string Base;
  std::shared_ptr<at::TFakeSoundLog> Log = std::make_shared<at::TFakeSoundLog>();
  TRepoSoundEngine* Engine = nullptr;
};

}  // namespace

TEST_F(X3DSound, CycleIntervalIsTheDurationOverTheEffectivePitch) {
  WriteWav("four.wav", 4);
  auto clip = Clip({"four.wav"});
  TTimeDependentFunctionality* time = clip->TimeFunctionality();
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->CycleIntervalFunction(), 0) << "nothing loaded yet";
  clip->SetSoundLoaded(true);
  EXPECT_DOUBLE_EQ(clip->PlayingSound()->Sound()->Duration(), 4);
  const struct {
    float Pitch;
    double Interval;
  } cases[] = {{1, 4}, {2, 2}, {0.5f, 8}, {0, 4}, {-3, 4}};
  for (const auto& c : cases) {
    clip->FdPitch->SetValue(c.Pitch);
    EXPECT_DOUBLE_EQ(time->CycleIntervalFunction(), c.Interval) << "pitch " << c.Pitch;
  }
  clip->SetSoundLoaded(false);
  EXPECT_EQ(clip->PlayingSound()->Sound()->URL(), "");
  EXPECT_EQ(time->CycleIntervalFunction(), 0);
}

TEST_F(X3DSound, TheFirstUrlThatLoadsWinsAndEachFailureWarns) {
  WriteWav("good.wav", 1);
  at::WriteFile(Dir, "broken.wav", {'R', 'I', 'F', 'F'});
  auto clip = Clip({"missing.wav", "broken.wav", "good.wav", "never.wav"});
  xt::TRecordingEventsEngine scene;
  clip->SetScene(&scene);
  std::vector<std::string> sent;
  xt::RecordSent({clip->EventDuration_changed}, sent);
  xt::TWarningCatcher warnings;
  clip->SetSoundLoaded(true);
  EXPECT_TRUE(clip->SoundLoaded());
  EXPECT_EQ(clip->PlayingSound()->Sound()->URL(), CombineUrl(Base, "good.wav"));
  EXPECT_EQ(sent, std::vector<std::string>{"duration_changed=1"});
  ASSERT_EQ(warnings.Warnings.size(), 2u) << testing::PrintToString(xt::MessagesOf(warnings));
  for (size_t i = 0; i < 2; ++i) {
    const xt::TWarning& w = warnings.Warnings[i];
    EXPECT_EQ(w.Category, "Audio");
    EXPECT_TRUE(w.Message.starts_with("Error ")) << w.Message;
    const std::string file = i == 0 ? "missing.wav" : "broken.wav";
    EXPECT_NE(w.Message.find(" when loading sound file from URL \"" + UrlForDisplay(CombineUrl(Base, file)) + "\": "),
              std::string::npos)
        << w.Message;
  }
  // Asked again: nothing happens.
  clip->SetSoundLoaded(true);
  EXPECT_EQ(warnings.Warnings.size(), 2u);

  // Nothing loads: the clip is silent, its duration -1.
  auto silent = Clip({"missing.wav"});
  silent->SetScene(&scene);
  xt::RecordSent({silent->EventDuration_changed}, sent);
  silent->SetSoundLoaded(true);
  EXPECT_EQ(silent->PlayingSound()->Sound()->URL(), "");
  EXPECT_EQ(silent->TimeFunctionality()->CycleIntervalFunction(), 0);
  EXPECT_EQ(sent.size(), 1u) << "nothing sent without a loaded file";
  clip->SetScene(nullptr);
  silent->SetScene(nullptr);
}

TEST_F(X3DSound, ReadingAClipLoadsItsFile) {
  WriteWav("tone.wav", 0.5);
  TAudioClipNode* clip = nullptr;
  NodeOwner<TX3DRootNode> root = OneSound(clip);
  ASSERT_NE(clip, nullptr);
  EXPECT_TRUE(clip->SoundLoaded());
  EXPECT_DOUBLE_EQ(clip->PlayingSound()->Sound()->Duration(), 0.5);
  // The clip in `source` is an active child of the Sound.
  auto* sound = dynamic_cast<TSoundNode*>(root->FdChildren->Items(0));
  ASSERT_NE(sound, nullptr);
  EXPECT_EQ(xt::ActiveChildren(*sound), std::vector<TX3DNode*>{clip});
  EXPECT_EQ(clip->ParentSound(), sound);
}

TEST_F(X3DSound, PlaysAtTheSoundWithItsDistancesScaled) {
  WriteWav("tone.wav", 4);
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "Transform { translation 1 0 0 scale 3 3 3 children DEF S Sound {\n"
      "  location 0 2 0 minFront 2 maxFront 5 intensity 0.5 priority 0.25 spatialize FALSE\n"
      "  source DEF C AudioClip { url \"tone.wav\" loop TRUE pitch 2 } } }\n",
      Base);
  auto* clip = xt::FindNamed<TAudioClipNode>(root.get(), "C");
  auto* sound = xt::FindNamed<TSoundNode>(root.get(), "S");
  ASSERT_TRUE(clip && sound);
  xt::TRecordingEventsEngine scene;
  Traverse(*root, &scene);
  // The transform hangs under the scene at the world location.
  EXPECT_EQ(sound->SoundTransform()->Parent(), &scene);
  xt::ExpectVector(sound->WorldLocation(), TVector3(1, 6, 0));
  xt::ExpectVector(sound->SoundTransform()->Translation(), TVector3(1, 6, 0));
  EXPECT_FALSE(sound->SoundSource()->Spatial());
  EXPECT_FLOAT_EQ(sound->TransformScale(), 3);

  const size_t before = Log->Calls.size();
  AdvanceTo(*clip, 1);
  ASSERT_TRUE(clip->TimeFunctionality()->IsActive());
  TOstrelPlayingSoundSource* playing = clip->PlayingSound();
  EXPECT_TRUE(playing->Playing());
  EXPECT_TRUE(playing->Loop());
  EXPECT_EQ(playing->SoundSource(), sound->SoundSource());
  TOstrelSound* s = playing->Sound();
  EXPECT_FLOAT_EQ(s->ReferenceDistance(), 6);
  EXPECT_FLOAT_EQ(s->MaxDistance(), 15);
  EXPECT_FLOAT_EQ(s->Volume(), 0.5f);
  EXPECT_FLOAT_EQ(s->Priority(), 0.25f);
  EXPECT_FLOAT_EQ(s->Pitch(), 2);
  const std::vector<std::string> calls = Log->Since(before);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "s0.referenceDistance(6)"), calls.end())
      << testing::PrintToString(calls);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "s0.play"), calls.end());

  // A location changed by an event moves the sound at once.
  sound->FdLocation->Send(TVector3(0, 0, 1));
  xt::ExpectVector(sound->SoundTransform()->Translation(), TVector3(1, 0, 3));
  // Leaving the scene takes the transform out of it at the next traversal.
  Traverse(*root, nullptr);
  EXPECT_EQ(sound->SoundTransform()->Parent(), nullptr);
}

TEST_F(X3DSound, PlayingFollowsIsActiveAndIsPaused) {
  WriteWav("tone.wav", 10);
  TAudioClipNode* clip = nullptr;
  NodeOwner<TX3DRootNode> root = OneSound(clip);
  xt::TRecordingEventsEngine scene;
  Traverse(*root, &scene);
  TOstrelPlayingSoundSource* playing = clip->PlayingSound();
  // Each step sets its time field (when it names one), then advances the clip.
  const struct {
    std::string Step;
    TSFTime* Field;
    double Value, Time;
    bool Playing;
  } steps[] = {
      {"not started", clip->FdStartTime, 0, -1, false}, {"started", nullptr, 0, 0.5, true},
      {"paused", clip->FdPauseTime, 1.5, 2, false},     {"still paused", nullptr, 0, 2.5, false},
      {"resumed", clip->FdResumeTime, 3, 3.5, true},    {"stopped", clip->FdStopTime, 4.5, 5, false},
  };
  for (const auto& s : steps) {
    if (s.Field) s.Field->SetValue(s.Value);
    AdvanceTo(*clip, s.Time);
    EXPECT_EQ(playing->Playing(), s.Playing) << s.Step;
  }

  // A clip outside a Sound loads but never plays.
  auto alone = Clip({"tone.wav"});
  Traverse(*alone, &scene);
  AdvanceTo(*alone, 1);
  EXPECT_TRUE(alone->TimeFunctionality()->IsActive());
  EXPECT_TRUE(alone->SoundLoaded());
  EXPECT_FALSE(alone->PlayingSound()->Playing());
  alone->SetScene(nullptr);
}

TEST_F(X3DSound, AnEngineOpenedByALoadIsNotANewDeviceButAReopenedOneIs) {
  WriteWav("tone.wav", 10);
  TAudioClipNode* clip = nullptr;
  NodeOwner<TX3DRootNode> root = OneSound(clip);
  // The read loaded the file, and that load opened the engine (which notified the clip
  // while it was loading).
  EXPECT_TRUE(Engine->IsContextOpen());
  EXPECT_TRUE(clip->SoundLoaded());
  EXPECT_EQ(clip->LoadingCounter(), 0);
  EXPECT_EQ(Log->Count("buffer.open(tone.wav)"), 1);

  // An inactive clip drops its buffer when the engine opens again; an active one loads it
  // again for the new device and plays.
  Engine->ContextCloseIfOpen();
  Engine->ContextOpenOnDemand();
  EXPECT_FALSE(clip->SoundLoaded());
  xt::TRecordingEventsEngine scene;
  Traverse(*root, &scene);
  EXPECT_TRUE(clip->SoundLoaded()) << "a traversal loads it";
  AdvanceTo(*clip, 1);
  ASSERT_TRUE(clip->PlayingSound()->Playing());
  Engine->ContextCloseIfOpen();
  EXPECT_FALSE(clip->PlayingSound()->Playing());
  const int opened = Log->Count("buffer.open(tone.wav)");
  Engine->ContextOpenOnDemand();
  EXPECT_TRUE(clip->SoundLoaded());
  EXPECT_TRUE(clip->PlayingSound()->Playing());
  EXPECT_GT(Log->Count("buffer.open(tone.wav)"), opened);
}

TEST_F(X3DSound, ASoundInTwoPlacesFollowsItsLastTraversal) {
  NodeOwner<TX3DRootNode> root = xt::LoadClassicText(
      "#X3D V3.2 utf8\n"
      "Transform { translation 5 0 0 children DEF S Sound { } }\n"
      "Transform { translation 0 7 0 children USE S }\n",
      Base);
  auto* sound = xt::FindNamed<TSoundNode>(root.get(), "S");
  xt::TRecordingEventsEngine scene;
  Traverse(*root, &scene);
  xt::ExpectVector(sound->SoundTransform()->Translation(), TVector3(0, 7, 0));
  EXPECT_EQ(scene.Count(), 1) << "one transform in the scene";
  EXPECT_TRUE(sound->SoundSource()->Spatial());
}

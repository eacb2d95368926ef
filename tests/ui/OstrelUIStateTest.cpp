/*
 * Checks how the stack of UI states starts, pauses, resumes and stops its members: states write
 * those calls into one journal, which is compared with the expected order. Push finds its
 * container through a process-wide provider, so most tests set GTestMain, install TestMain, push,
 * and then uninstall it. The stack is process-wide as well, and the fixture empties it in
 * TearDown. A push that raises must leave the stack and the lock count as they were.
 */
#include "ui/OstrelUIState.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OstrelUITestSupport.h"
#include "base/OstrelUtils.h"
#include "ui/OstrelComponentSerialize.h"
#include "window/OstrelKeysMouse.h"

using namespace ostrel;
using namespace ostrel::testing_ui;

namespace {

// Shared by the states of a test and, in one test, a TProbe. Lines written by destructors after
// the checks stay here until the next SetUp clears them.
std::vector<std::string> Journal;

class TJournalState : public TUIState {
public:
  TJournalState(const std::string& name, TComponent* owner = nullptr) : TUIState(owner) {
    SetNameProperty(name);
  }
  ~TJournalState() override { Journal.push_back("freed " + Name()); }
  // The line is written before the nested Push, so the journal shows the start even when that Push
  // raises.
  void Start() override { Journal.push_back("start " + Name()); if (PushInStart) Push(PushInStart); }
  void Stop() override { Journal.push_back("stop " + Name()); }
  void Resume() override { TUIState::Resume(); Journal.push_back("resume " + Name()); }
  void Pause() override { TUIState::Pause(); Journal.push_back("pause " + Name()); }
  TUIState* PushInStart = nullptr;
  int Called = 0;
  TObject* LastSender = nullptr;
  void OnEvent(TObject* sender) { ++Called; LastSender = sender; }
};

class UIStateTest : public ::testing::Test {
protected:
  void SetUp() override { Journal.clear(); }
  void TearDown() override {
    while (TUIState::Current()) TUIState::Pop();
  }
  TTestContainer Container;
  TOstrelContainer* C() { return &Container; }
};

TOstrelContainer* GTestMain = nullptr;
TOstrelContainer* TestMain() { return GTestMain; }

}  // namespace

TEST_F(UIStateTest, PushPopOrderAndControls) {
  GTestMain = &Container;
  SetMainContainerProvider(&TestMain);
  TJournalState a("a"), b("b");
  TUIState::Push(nullptr);
  EXPECT_EQ(StateStack(), nullptr);
  EXPECT_TRUE(Journal.empty());

  TUIState::Push(&a);
  TUIState::Push(&b);
  // State a is paused before b starts, so the two are not resumed together.
  EXPECT_EQ((std::vector<std::string>{"start a", "resume a", "pause a", "start b", "resume b"}),
            Journal);
  ASSERT_EQ(Container.Controls().Count(), 2);
  EXPECT_EQ(Container.Controls()[1], &b);
  EXPECT_EQ(b.StartContainer(), &Container);
  EXPECT_EQ(b.ContainerWidth(), 800);

  Journal.clear();
  TUIState::Pop();
  EXPECT_EQ((std::vector<std::string>{"pause b", "stop b", "resume a"}), Journal);
  EXPECT_EQ(Container.Controls().Count(), 1);
  EXPECT_EQ(b.StartContainer(), nullptr);
  // A state that is not freed when stopped can run again.
  TUIState::Push(&b);
  EXPECT_EQ(TUIState::Current(), &b);
  TUIState::Pop();
  TUIState::Pop();
  EXPECT_EQ(StateStack(), nullptr);
  // The provider outlives the test while Container does not, so it must not go on returning this
  // one.
  SetMainContainerProvider(nullptr);
}

TEST_F(UIStateTest, NoContainerRaises) {
  SetMainContainerProvider(nullptr);
  {
    TJournalState a("a");
    EXPECT_EQ(a.ContainerWidth(), 0);  // layout without a container does not raise
    try {
      TUIState::Push(&a);
      FAIL();
    } catch (const Exception& e) {
      // Searching backwards from position 0 can match only there, so a result of 0 means the text
      // starts with this.
      EXPECT_EQ(std::string(e.what()).rfind("Assign Application.MainWindow", 0), 0u) << e.what();
    }
    EXPECT_EQ(StateStackLock(), 0);
    EXPECT_EQ(StateStack(), nullptr);  // the failed push left no state behind
  }
}

TEST_F(UIStateTest, ReentrantPushRaisesAndFreeWhenStopped) {
  GTestMain = &Container;
  SetMainContainerProvider(&TestMain);
  TJournalState inner("inner");
  auto* b = new TJournalState("b");
  // Popping frees b, so it must come from new and the test must not delete it. State a lacks the
  // flag and stays the test's to delete.
  b->FreeWhenStopped = true;
  TUIState::Push(b);
  auto* a = new TJournalState("a");
  a->PushInStart = &inner;
  Journal.clear();
  try {
    TUIState::Push(a);
    FAIL();
  } catch (const EInternalError& e) {
    EXPECT_TRUE(std::string(e.what()).ends_with(
        "Cannot call TUIState.Push from inside of TUIState.Start/Resume/Pause/Stop"))
        << e.what();
  }
  // The failed push took `a` off again and resumed `b`.
  EXPECT_EQ((std::vector<std::string>{"pause b", "start a", "resume b"}), Journal);
  EXPECT_EQ(StateStackLock(), 0);
  EXPECT_EQ(TUIState::Current(), b);
  EXPECT_EQ(StateStack()->Count(), 1);
  EXPECT_EQ(Container.Controls().IndexOf(a), -1);
  // Deleted before the journal is cleared, so its "freed a" line does not mix with the lines
  // expected from the Pop.
  delete a;
  Journal.clear();
  TUIState::Pop();
  EXPECT_EQ((std::vector<std::string>{"pause b", "stop b", "freed b"}), Journal);
  EXPECT_EQ(StateStack(), nullptr);
  SetMainContainerProvider(nullptr);
}

TEST_F(UIStateTest, PopOfNotTopWarns) {
  GTestMain = &Container;
  SetMainContainerProvider(&TestMain);
  TLogCapture log;
  TJournalState a("a");
  TUIState other(nullptr);
  TUIState::Pop(&a);
  TUIState::Push(&a);
  TUIState::Pop(&other);
  EXPECT_EQ(TUIState::Current(), &a);
  std::string all;
  for (auto& l : log.Lines) all += l;
  EXPECT_NE(all.find("Cannot pop UI state, that stack is empty"), std::string::npos);
  // The message names classes, not objects, and TJournalState declares no class name of its own,
  // so both read TUIState.
  EXPECT_NE(all.find("Cannot pop UI state, top-most state is expected to be TUIState, but is TUIState"),
            std::string::npos) << all;
  SetMainContainerProvider(nullptr);
}

TEST_F(UIStateTest, InterceptInputAndRenderEvents) {
  TJournalState a("a");
  TProbe behind("behind", &Journal);
  // Placed before the push, so that state a comes in front of it and gets the keys first.
  Container.Controls().InsertFront(&behind);
  GTestMain = &Container;
  SetMainContainerProvider(&TestMain);
  a.InterceptInput = true;
  TUIState::Push(&a);
  Journal.clear();
  EXPECT_TRUE(Container.EventPress(InputKey(Vector2(400, 300), TKey::keyA, "a")));
  EXPECT_TRUE(Container.EventRelease(InputKey(Vector2(400, 300), TKey::keyA, "a")));
  for (auto& j : Journal) EXPECT_EQ(j.find("behind"), std::string::npos) << j;

  bool handleInput = true;
  // Called stays 0 over the Update before Render, then reaches 1 and stays there over two more
  // Updates, so one Render fires the handler once.
  a.WaitingForRender.Add(MakeMethod(&a, &TJournalState::OnEvent));
  a.Update(0.1f, handleInput);
  EXPECT_FALSE(handleInput);
  EXPECT_EQ(a.Called, 0);
  a.Render();
  a.Update(0.1f, handleInput);
  a.Update(0.1f, handleInput);
  EXPECT_EQ(a.Called, 1);
  EXPECT_EQ(a.LastSender, &a);
  SetMainContainerProvider(nullptr);
}

TEST_F(UIStateTest, FreeingContainerStopsState) {
  auto* c = new TTestContainer();
  GTestMain = c;
  SetMainContainerProvider(&TestMain);
  TJournalState a("a"), b("b");
  TUIState::Push(&a);
  TUIState::Push(&b);
  Journal.clear();
  delete c;
  // GTestMain still holds the deleted pointer, so the provider goes before anything can ask it for
  // a container.
  SetMainContainerProvider(nullptr);
  EXPECT_EQ(StateStack(), nullptr);
  // The state below is paused as it becomes the top while being removed, never resumed.
  EXPECT_EQ((std::vector<std::string>{"pause b", "stop b", "pause a", "stop a"}), Journal);
}

TEST_F(UIStateTest, DesignLivesWhileRunning) {
  InitializeOstrelComponentSerialize();
  InitializeOstrelUIControls();
  GTestMain = &Container;
  SetMainContainerProvider(&TestMain);
  TJournalState a("a");
  a.DesignUrl = "ostrel-data:/unused.json";
  // The preloaded design wins over DesignUrl: the name checked below comes from this JSON.
  a.SetDesignPreloaded(std::make_unique<TSerializedComponent>(
      R"({"$$ClassName": "TOstrelUserInterface", "Name": "DesignRoot"})"));
  TUIState::Push(&a);
  ASSERT_NE(a.DesignLoaded(), nullptr);
  EXPECT_EQ(a.DesignLoaded()->Name(), "DesignRoot");
  EXPECT_EQ(a.DesignLoaded()->Owner(), a.DesignLoadedOwner());
  EXPECT_NE(a.DesignPreloaded(), nullptr);
  EXPECT_EQ(a.ControlsCount(), 1);
  // Owned by FreeAtStop, so Pop frees it; the observer shows this when its pointer turns null.
  TComponent* extra = new TComponent(a.FreeAtStop());
  {
    TFreeNotificationObserver watch(nullptr);
    watch.SetObserved(extra);
    TUIState::Pop();
    EXPECT_EQ(watch.Observed(), nullptr);  // freed with FreeAtStop
  }
  EXPECT_EQ(a.DesignLoaded(), nullptr);
  EXPECT_EQ(a.DesignLoadedOwner(), nullptr);
  EXPECT_EQ(a.ControlsCount(), 0);
  SetMainContainerProvider(nullptr);
  FinalizeOstrelComponentSerialize();
}

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/OstrelProgress.h"
#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

uint64_t FakeNanoseconds = 0;
void Advance(double seconds) { FakeNanoseconds += static_cast<uint64_t>(seconds * 1e9 + 0.5); }

// Records what the progress asked it to show: "init", "update N" (the position), "fini".
class TRecordingInterface : public TProgressUserInterface {
public:
  std::vector<std::string> Calls;
  void Init(TProgress*) override { Calls.push_back("init"); }
  void Update(TProgress* p) override { Calls.push_back("update " + std::to_string(p->Position())); }
  void Fini(TProgress*) override { Calls.push_back("fini"); }
};

class ProgressTest : public testing::Test {
protected:
  void SetUp() override {
    FakeNanoseconds = 1000000000000;
    SetTimerClock([] { return FakeNanoseconds; });
    Progress.SetUserInterface(&Ui);
  }
  void TearDown() override { SetTimerClock(nullptr); }
  TProgress Progress;
  TRecordingInterface Ui;
};

}  // namespace

TEST_F(ProgressTest, ThrottlingAndDelay) {
  using V = std::vector<std::string>;
  struct Case {
    const char* Name;
    uint32_t Max;
    bool Delay;
    int Steps;
    uint32_t StepSize;
    double PauseBeforeEachStep;
    V Expected;
  };
  const Case cases[] = {
      // An empty operation is complete at once; Fini shows the final state.
      {"max 0", 0, false, 0, 1, 0, V{"init", "update 1", "fini"}},
      // Fast steps: the time rule shows nothing during the steps.
      {"fast", 1000, false, 1000, 1, 0.0001, V{"init", "update 1000", "fini"}},
      // Slow steps, each more than 1/100 of the range.
      {"slow", 3, false, 3, 1, 0.3, V{"init", "update 1", "update 2", "update 3", "fini"}},
      // Slow but tiny steps: the share rule waits for more than 1/100.
      {"tiny", 1000, false, 3, 5, 0.3, V{"init", "update 15", "fini"}},
      // A delayed display that finishes in time is never shown.
      {"delayed short", 10, true, 10, 1, 0.02, V{}},
      // A delayed display appears after UpdateDelay.
      {"delayed long", 10, true, 2, 1, 0.3, V{"init", "update 1", "update 2", "fini"}},
      // Steps beyond Max stop at Max.
      {"beyond", 4, false, 3, 3, 0.3, V{"init", "update 3", "update 4", "fini"}},
  };
  for (const Case& c : cases) {
    Ui.Calls.clear();
    Progress.Init(c.Max, c.Name, c.Delay);
    EXPECT_TRUE(Progress.Active());
    EXPECT_EQ(Progress.Title(), c.Name);
    if (c.Max == 0) {
      EXPECT_EQ(Progress.Position(), 1u);
      EXPECT_EQ(Progress.Max(), 1u);
    }
    for (int i = 0; i < c.Steps; ++i) {
      Advance(c.PauseBeforeEachStep);
      Progress.Step(c.StepSize);
    }
    EXPECT_LE(Progress.Position(), Progress.Max());
    Progress.Fini();
    EXPECT_FALSE(Progress.Active());
    EXPECT_EQ(Ui.Calls, c.Expected) << c.Name;
  }
}

TEST_F(ProgressTest, MisuseFailsTheCheck) {
  auto expectCheck = [](auto&& f, const std::string& message) {
    try {
      f();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const ECheckFailed& e) {
      EXPECT_EQ(e.Message(), message);
    }
  };
  expectCheck([&] { Progress.Fini(); }, "TProgress.Fini error: progress is not active");
  Progress.Step();  // not active: nothing moves or is shown
  EXPECT_EQ(Progress.Position(), 0u);
  EXPECT_TRUE(Ui.Calls.empty());
  Progress.Init(10, "a");
  expectCheck([&] { Progress.Init(10, "b"); }, "TProgress.Init error: progress is already active");
  Progress.Fini();

  TProgress noDisplay;
  noDisplay.SetUserInterface(nullptr);
  expectCheck([&] { noDisplay.Init(10, "c"); }, "TProgress.Init error: UserInterface not initialized");
  EXPECT_FALSE(noDisplay.Active());  // a failed start leaves it inactive
}

TEST_F(ProgressTest, GlobalProgressUsesNullInterface) {
  FinalizeOstrelProgress();
  TProgress& p = ostrel::Progress();
  EXPECT_EQ(p.UserInterface(), &ProgressNullInterface());
  EXPECT_EQ(p.UpdatePart(), 100u);
  EXPECT_EQ(p.UpdateDelay(), 0.25);
  p.Init(5, "global");
  for (int i = 0; i < 5; ++i) {
    Advance(1);
    p.Step();
  }
  p.Fini();
  EXPECT_EQ(p.Position(), 5u);
  FinalizeOstrelProgress();
}

TEST_F(ProgressTest, OwnedImageIsFreed) {
  struct TImage : TObject {
    bool* Freed;
    explicit TImage(bool* freed) : Freed(freed) {}
    ~TImage() override { *Freed = true; }
  };
  bool firstFreed = false, secondFreed = false, foreignFreed = false;
  TImage foreign(&foreignFreed);
  {
    TRecordingInterface ui;
    EXPECT_EQ(ui.BarYPosition(), 0.5f);
    ui.SetImage(&foreign);  // not owned: only forgotten
    ui.SetImage(nullptr);
    ui.SetOwnsImage(true);
    ui.SetImage(new TImage(&firstFreed));
    ui.SetImage(new TImage(&secondFreed));
    EXPECT_TRUE(firstFreed);
    EXPECT_FALSE(secondFreed);
  }
  EXPECT_TRUE(secondFreed);
  EXPECT_FALSE(foreignFreed);
}

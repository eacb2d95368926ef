/*
 * Checks the process-wide application properties object: its lifetime, its listener lists, and the
 * name and description it reports. The fixture finalizes that object around each test, so the next
 * ApplicationProperties() call builds a new one with default values. Listeners, both plain
 * functions and TResource methods, append a line to the shared Calls vector when they run. The
 * tests then compare the whole vector, so a missing, doubled or misordered call fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"

using namespace ostrel;

namespace {

// Global because the plain functions below have no object in which to keep a record; SetUp empties
// it, so entries do not leak between tests.
std::vector<std::string> Calls;

void Open1() { Calls.push_back("open1"); }
void Open2() { Calls.push_back("open2"); }
void Close1() { Calls.push_back("close1"); }
void Close2() { Calls.push_back("close2"); }

// A listener whose entries carry its name, which keeps two instances on one event apart. The
// events refer to the instance itself, so it must outlive every run in which it is still
// registered.
struct TResource {
  std::string Name;
  TOstrelApplicationProperties* Sender = nullptr;
  void Opened(TObject* sender) {
    // A sender of another class would leave Sender null, and the comparison with the properties
    // object would then fail.
    Sender = dynamic_cast<TOstrelApplicationProperties*>(sender);
    Calls.push_back(Name + " opened");
  }
  void Closed(TObject*) { Calls.push_back(Name + " closed"); }
  void Warned(const std::string& category, const std::string& message) {
    Calls.push_back(Name + " warned " + category + "/" + message);
  }
  void Logged(const std::string& text) { Calls.push_back(Name + " logged " + text); }
};

class ApplicationPropertiesTest : public testing::Test {
protected:
  void SetUp() override {
    Calls.clear();
    // InstanceLifecycle expects that no instance exists at its start, so one left by earlier code
    // has to go here.
    FinalizeOstrelApplicationProperties();
  }
  void TearDown() override {
    FinalizeOstrelLog();
    FinalizeOstrelApplicationProperties();
  }
};

}  // namespace

TEST_F(ApplicationPropertiesTest, InstanceLifecycle) {
  // Passing false only looks the instance up. This must come before the plain call, which creates
  // it.
  EXPECT_EQ(ApplicationProperties(false), nullptr);
  TOstrelApplicationProperties* p = ApplicationProperties();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ApplicationProperties(false), p);
  EXPECT_FALSE(p->IsGLContextOpen());
  EXPECT_TRUE(p->_FileAccessSafe);
  EXPECT_EQ(p->LimitFPS, 100.0f);
  EXPECT_TRUE(p->ShowUserInterfaceToQuit);
  EXPECT_FALSE(p->TouchDevice);
  EXPECT_EQ(p->Version, "");
}

TEST_F(ApplicationPropertiesTest, GLContextOpenAndCloseOrder) {
  TOstrelApplicationProperties* p = ApplicationProperties();
  TResource a{"a"}, b{"b"};
  p->OnGLContextOpen.Add(MakeMethod(&Open1));
  p->OnGLContextOpen.Add(MakeMethod(&Open2));
  p->OnGLContextClose.Add(MakeMethod(&Close1));
  p->OnGLContextClose.Add(MakeMethod(&Close2));
  p->OnGLContextOpenObject.Add(MakeMethod(&a, &TResource::Opened));
  p->OnGLContextOpenObject.Add(MakeMethod(&b, &TResource::Opened));
  p->OnGLContextCloseObject.Add(MakeMethod(&a, &TResource::Closed));
  p->OnGLContextCloseObject.Add(MakeMethod(&b, &TResource::Closed));

  // The early open sets the flag but notifies nobody. The full open that follows must still run
  // the listeners although the flag is already true.
  p->_GLContextEarlyOpen();
  EXPECT_TRUE(p->IsGLContextOpen());
  EXPECT_TRUE(Calls.empty());

  p->_GLContextOpen();
  EXPECT_TRUE(p->IsGLContextOpen());
  EXPECT_EQ(a.Sender, p);
  p->_GLContextClose();
  EXPECT_FALSE(p->IsGLContextOpen());
  // Opening runs the plain listeners, then the object ones, each in the order added. Closing is
  // the exact mirror, so what was opened last is closed first.
  EXPECT_EQ(Calls, (std::vector<std::string>{"open1", "open2", "a opened", "b opened", "b closed",
                                             "a closed", "close2", "close1"}));

  // Listeners are removed by value: a new, equal method pointer finds the entry.
  Calls.clear();
  p->OnGLContextOpen.Remove(MakeMethod(&Open1));
  p->OnGLContextOpenObject.Remove(MakeMethod(&a, &TResource::Opened));
  p->_GLContextOpen();
  EXPECT_EQ(Calls, (std::vector<std::string>{"open2", "b opened"}));
}

TEST_F(ApplicationPropertiesTest, UpdateWarningAndLogListeners) {
  TOstrelApplicationProperties* p = ApplicationProperties();
  TResource a{"a"}, b{"b"};
  p->OnUpdate.Add(MakeMethod(&a, &TResource::Opened));
  p->OnInitializeJavaActivity.Add(MakeMethod(&b, &TResource::Opened));
  p->_Update();
  p->_InitializeJavaActivity();
  EXPECT_EQ(Calls, (std::vector<std::string>{"a opened", "b opened"}));

  Calls.clear();
  p->_Log("nobody listens\r\n");  // no listeners: nothing happens
  p->OnWarning.Add(MakeMethod(&a, &TResource::Warned));
  p->OnWarning.Add(MakeMethod(&b, &TResource::Warned));
  p->OnLog.Add(MakeMethod(&a, &TResource::Logged));
  TStringStream out;
  InitializeLog(&out, ltNone);
  // The log listener is already attached when the log is initialized, so anything recorded by that
  // step is dropped here.
  Calls.clear();
  LogWarning("Cat", "careful");
  p->OnWarning.Remove(MakeMethod(&a, &TResource::Warned));
  p->OnLog.Remove(MakeMethod(&a, &TResource::Logged));
  LogWarning("again");
  // The log listener hears the formatted line first; the warning listeners then get category and
  // message separately. The second warning has no category, hence nothing before the slash, and
  // only b is still registered.
  EXPECT_EQ(Calls, (std::vector<std::string>{"a logged Warning: Cat: careful\r\n",
                                             "a warned Cat/careful", "b warned Cat/careful",
                                             "b warned /again"}));
}

TEST_F(ApplicationPropertiesTest, ListenerAddedWhileRunningWaitsForNextRun) {
  TOstrelApplicationProperties* p = ApplicationProperties();
  TResource late{"late"}, second{"second"};
  bool added = false;
  p->OnWarning.Add(TWarningEvent::Make([&](const std::string&, const std::string&) {
    Calls.push_back("first");
    // The flag limits this to one addition; without it the second run would register the late
    // listener again.
    if (!added) p->OnWarning.Add(MakeMethod(&late, &TResource::Warned));
    added = true;
  }));
  p->OnWarning.Add(MakeMethod(&second, &TResource::Warned));
  p->_Warning("c", "m");
  EXPECT_EQ(Calls, (std::vector<std::string>{"first", "second warned c/m"}));
  Calls.clear();
  p->_Warning("c", "m");
  EXPECT_EQ(Calls, (std::vector<std::string>{"first", "second warned c/m", "late warned c/m"}));
}

TEST_F(ApplicationPropertiesTest, ApplicationNameAndDescription) {
  TOstrelApplicationProperties* p = ApplicationProperties();
  EXPECT_EQ(ApplicationName(), "test_base");  // the executable's base name
  EXPECT_EQ(p->ApplicationName(), "test_base");
  p->SetApplicationName("viewer");
  EXPECT_EQ(ApplicationName(), "viewer");

  const std::string engineLine = std::string("Using Ostrel Game Engine ( ") + OstrelEngineHomePage +
                                 " ) version 7.0-alpha.snapshot (unstable).";
  const std::string tail = "\r\n" + engineLine + "\r\nCompiled with " + CompilerDescription() +
                           ".\r\nPlatform: " + PlatformDescription() + ".";
  EXPECT_EQ(p->Description(), "viewer version ." + tail);
  p->Version = "2.0";
  EXPECT_EQ(p->Description(), "viewer version 2.0." + tail);

  FinalizeOstrelApplicationProperties();  // forgets the assigned name
  EXPECT_EQ(ApplicationName(), "test_base");
}

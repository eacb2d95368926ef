/*
 * Drives the joystick manager through replaceable backends and compares the events it raises with
 * expected text. A fake backend sets axes and buttons directly to test the press, hold and release
 * rules. A pipe backend keeps the Linux record reading but swaps device files for pipes, so tests
 * can send partial records, refuse an open or unplug a device. In each of these tests the backend
 * is handed to the manager, a recorder is attached, and Initialize comes before the polls that
 * count. The last tests cover the global manager and a 3D mouse without a driver.
 */
#include "window/OstrelJoysticks.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "base/OstrelApplicationProperties.h"
#include "base/OstrelLog.h"
#include "window/OstrelInternal3DMouse.h"

using namespace ostrel;

namespace {

// Collects the log lines written while it lives.
struct TLogCapture {
  std::vector<std::string> Lines;
  TLogEvent Handler;
  TLogCapture() {
    // Static because the log is initialised only once and receives the address of this stream,
    // which therefore has to outlive the single capture that created it.
    static TStringStream sink;
    if (!LogInitialized()) InitializeLog(&sink);
    // The lambda holds this object's address, so the handler is kept in order that the destructor
    // can remove the very same one.
    Handler = TLogEvent::Make([this](const std::string& s) { Lines.push_back(s); });
    ApplicationProperties()->OnLog.Add(Handler);
  }
  ~TLogCapture() { ApplicationProperties()->OnLog.Remove(Handler); }
  bool Has(const std::string& text) const {
    for (const std::string& l : Lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
};

// Records the manager's events as text.
struct TRecorder {
  std::vector<std::string> Events;
  // The handlers hold a pointer to this recorder, so it must stay in place while the manager is
  // polled.
  void Attach(TJoysticks& j) {
    j.OnAxisMove = TJoysticks::TAxisMoveEvent::Make([this](TJoystick*, uint8_t a, float v) {
      Events.push_back("axis " + std::to_string(a) + " " + FloatToStr(v));
    });
    j.OnButtonDown = TJoysticks::TButtonEvent::Make(
        [this](TJoystick*, uint8_t b) { Events.push_back("down " + std::to_string(b)); });
    j.OnButtonUp = TJoysticks::TButtonEvent::Make(
        [this](TJoystick*, uint8_t b) { Events.push_back("up " + std::to_string(b)); });
    j.OnButtonPress = TJoysticks::TButtonEvent::Make(
        [this](TJoystick*, uint8_t b) { Events.push_back("press " + std::to_string(b)); });
    j.OnConnect = TJoysticks::TDeviceEvent::Make([this]() { Events.push_back("connect"); });
    j.OnDisconnect = TJoysticks::TDeviceEvent::Make([this]() { Events.push_back("disconnect"); });
  }
  // Hands over the events and leaves the list empty, so each expectation sees just what happened
  // since the previous call.
  std::vector<std::string> Take() { return std::exchange(Events, {}); }
};

// A device whose whole state the test sets before each poll.
class TFakeBackend : public TJoysticksBackend {
public:
  uint32_t Buttons = 0;
  float Axes[2] = {0, 0};
  void Initialize(TJoystickList& list) override {
    auto* j = new TJoystick();
    j->Name = "Fake";
    j->AxesCount = 2;
    j->ButtonsCount = 3;
    list.Add(j);
  }
  void Poll(TJoystickList& list, TJoysticks& manager) override {
    for (TJoystick* j : list) {
      // Axes are updated before buttons, which fixes the event order the tests expect: "axis 1
      // -0.5" comes before "up 0".
      for (int a = 0; a < 2; ++a) UpdateAxis(*j, a, Axes[a], manager);
      UpdateButtons(*j, Buttons, manager);
    }
  }
};

}  // namespace

TEST(OstrelJoysticks, ButtonRulesWithFakeBackend) {
  auto backend = std::make_unique<TFakeBackend>();
  // Taken before the move below empties the unique_ptr; the test steers the backend through this
  // pointer while the manager owns it.
  TFakeBackend* fake = backend.get();
  TJoysticks joysticks(std::move(backend));
  TRecorder rec;
  rec.Attach(joysticks);

  joysticks.Poll();  // not initialised: nothing happens
  EXPECT_EQ(joysticks.Count(), 0);
  joysticks.Initialize();
  ASSERT_EQ(joysticks.Count(), 1);

  // The very first press counts.
  fake->Buttons = 0b001;
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"press 0", "down 0"}));
  EXPECT_TRUE(joysticks.Down(0, 0));

  // Held: OnButtonDown at every poll, no second press.
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"down 0"}));

  fake->Buttons = 0;
  fake->Axes[1] = -0.5f;
  joysticks.Poll();
  // Axis 0 stayed at 0 and is not reported: an axis event needs a changed value.
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"axis 1 -0.5", "up 0"}));
  EXPECT_FALSE(joysticks.Down(0, 0));
  EXPECT_EQ(joysticks.AxisPos(0, 1), -0.5f);

  fake->Buttons = 0b001;
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"press 0", "down 0"}));

  // Out of range queries; a mask bit beyond ButtonsCount is ignored.
  EXPECT_EQ(joysticks.AxisPos(0, 8), 0);
  EXPECT_EQ(joysticks.AxisPos(1, 0), 0);
  // With ButtonsCount 3 the valid buttons are 0 to 2, so 3 is the first one outside.
  EXPECT_FALSE(joysticks.Down(0, 3));
  EXPECT_FALSE(joysticks.Down(-1, 0));
  // Bit 0 is still held and gives "down 0"; bit 3 lies past the three buttons and gives nothing.
  fake->Buttons = 0b1001;
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"down 0"}));
}

namespace {

// The Linux backend with pipes in place of device files.
class TPipeBackend : public TLinuxJoysticksBackend {
public:
  struct TDevice {
    std::string Name;
    int Axes = 0, Buttons = 0;
    int Error = 0;  // errno of a failing open
    // The value -1 means that no pipe is open; the destructor relies on it to skip the device.
    int WriteEnd = -1;
  };
  std::map<std::string, TDevice> Devices;
  int Opens = 0;

  ~TPipeBackend() override {
    for (auto& d : Devices)
      if (d.second.WriteEnd >= 0) close(d.second.WriteEnd);
  }
  // Closing the only write end makes the reader see end of file, which stands for a removed
  // device. Resetting the descriptor to -1 keeps the destructor from closing it a second time.
  void Unplug(const std::string& path) {
    close(Devices[path].WriteEnd);
    Devices[path].WriteEnd = -1;
  }
  void Send(const std::string& path, const void* data, size_t size) {
    // A failed ASSERT leaves only this function, not the calling test, and it may be used here
    // because the function returns void.
    ASSERT_EQ(write(Devices[path].WriteEnd, data, size), static_cast<ssize_t>(size));
  }
  void SendEvent(const std::string& path, uint8_t type, uint8_t number, int16_t value) {
    js_event e{};
    e.type = type;
    e.number = number;
    e.value = value;
    Send(path, &e, sizeof(e));
  }

protected:
  std::vector<std::string> ListDevices() override {
    std::vector<std::string> r;
    // The map is sorted by path, so js0 is listed before js1 whatever the order of insertion.
    for (auto& d : Devices) r.push_back(d.first);
    return r;
  }
  int OpenDevice(const std::string& path, std::string& name, int& axes, int& buttons) override {
    // Counted before the error check, so refused opens are included.
    ++Opens;
    TDevice& d = Devices[path];
    if (d.Error) {
      // The caller reads the reason from errno: EACCES is 13 on Linux, the number expected in the
      // warning.
      errno = d.Error;
      return -1;
    }
    int fds[2];
    // Non-blocking, because a read from an empty pipe would otherwise hang Poll until the test
    // wrote something.
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return -1;
    d.WriteEnd = fds[1];
    name = d.Name;
    axes = d.Axes;
    buttons = d.Buttons;
    return fds[0];
  }
};

}  // namespace

TEST(OstrelJoysticks, LinuxBackendReadsEventRecords) {
  TLogCapture log;
  auto backend = std::make_unique<TPipeBackend>();
  TPipeBackend* pipes = backend.get();
  pipes->RescanInterval = -1;
  // js0 cannot be opened; js1 reports more axes and buttons than the arrays hold.
  pipes->Devices["/dev/input/js0"] = {"Locked", 2, 2, EACCES, -1};
  pipes->Devices["/dev/input/js1"] = {"Big Pad", 12, 40, 0, -1};
  TJoysticks joysticks(std::move(backend));
  TRecorder rec;
  rec.Attach(joysticks);
  joysticks.Initialize();

  EXPECT_TRUE(log.Has("Warning: OstrelJoysticks Init: Found joy: /dev/input/js0, but it cannot be "
                      "added due to an error 13."));
  // The log shows the reported 12 and 40, while the joystick itself stores counts cut to the array
  // sizes. The ID is 1 although the pad sits at list position 0, since js0 was not added.
  EXPECT_TRUE(log.Has("OstrelJoysticks Init: Find joy: Big Pad (ID: 1); Axes: 12; Buttons: 40"));
  ASSERT_EQ(joysticks.Count(), 1);
  TJoystick* pad = joysticks.Items(0);
  EXPECT_EQ(pad->AxesCount, JoystickMaxAxes);
  EXPECT_EQ(pad->ButtonsCount, JoystickMaxButtons);
  EXPECT_TRUE(pad->Capabilities.Contains(TJoystickCapability::jcV));

  const std::string js1 = "/dev/input/js1";
  // The INIT flag is combined with the button type, as the kernel does when it reports initial
  // state. Button 2 is already up, so no event follows.
  pipes->SendEvent(js1, JS_EVENT_BUTTON | JS_EVENT_INIT, 2, 0);
  pipes->SendEvent(js1, JS_EVENT_AXIS, 0, 32767);
  pipes->SendEvent(js1, JS_EVENT_AXIS, 1, -32768);  // Y: up is positive, clamped to 1
  pipes->SendEvent(js1, JS_EVENT_AXIS, 9, 1000);    // beyond the array
  pipes->SendEvent(js1, JS_EVENT_BUTTON, 35, 1);    // beyond the array
  // Button 31 is the highest that fits a 32-bit mask, so it must still work while 35 is dropped.
  pipes->SendEvent(js1, JS_EVENT_BUTTON, 31, 1);
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"axis 0 1", "axis 1 1", "press 31", "down 31"}));
  EXPECT_TRUE(joysticks.Down(0, 31));

  // A record split over two reads waits for its rest.
  js_event e{};
  e.type = JS_EVENT_BUTTON;
  e.number = 31;
  e.value = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(&e);
  pipes->Send(js1, bytes, 3);
  joysticks.Poll();
  // The three bytes are not yet an event, so button 31 still counts as held.
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"down 31"}));
  // The remaining five bytes complete the eight-byte record, whose value 0 releases the button.
  pipes->Send(js1, bytes + 3, sizeof(e) - 3);
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"up 31"}));

  // Unplugged in the middle of a record: logged, warned, removed, disconnect reported.
  pipes->Send(js1, bytes, 5);
  // The five bytes already in the pipe are still delivered before end of file, hence "5 of 8
  // bytes" in the warning.
  pipes->Unplug(js1);
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"disconnect"}));
  EXPECT_EQ(joysticks.Count(), 0);
  EXPECT_TRUE(log.Has("OstrelJoysticks: Joystick Big Pad was disconnected"));
  EXPECT_TRUE(log.Has("Warning: OstrelJoysticks: Joystick Big Pad ended inside an event record (5 of 8 bytes)"));
}

TEST(OstrelJoysticks, LinuxBackendRescanFindsNewDevices) {
  TLogCapture log;
  auto backend = std::make_unique<TPipeBackend>();
  TPipeBackend* pipes = backend.get();
  pipes->RescanInterval = 0;
  pipes->Devices["/dev/input/js0"] = {"Locked", 2, 2, EACCES, -1};
  TJoysticks joysticks(std::move(backend));
  TRecorder rec;
  rec.Attach(joysticks);
  joysticks.Initialize();
  EXPECT_EQ(joysticks.Count(), 0);
  // Includes the refused attempt at js0, so the later check for one more open allows for js3
  // alone.
  const int opensAfterInit = pipes->Opens;

  pipes->Devices["/dev/input/js3"] = {"Hot Pad", 2, 4, 0, -1};
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"connect"}));
  ASSERT_EQ(joysticks.Count(), 1);
  EXPECT_EQ(joysticks.Items(0)->Name, "Hot Pad");
  // The locked device is not tried again while it stays.
  EXPECT_EQ(pipes->Opens, opensAfterInit + 1);

  // The device at list position 0 is the one whose events are read.
  pipes->SendEvent("/dev/input/js3", JS_EVENT_BUTTON, 1, 1);
  joysticks.Poll();
  EXPECT_EQ(rec.Take(), (std::vector<std::string>{"press 1", "down 1"}));
}

TEST(OstrelJoysticks, GlobalManagerAndNoDevices) {
  // Starts from a clean state, since the manager is global and could have been set up earlier in
  // the same process.
  FinalizeOstrelJoysticks();
  EXPECT_FALSE(JoysticksInitialized());
  TJoysticks& j = Joysticks();
  auto backend = std::make_unique<TLinuxJoysticksBackend>();
  // A directory that does not exist keeps the result independent of joysticks attached to the
  // machine running the test.
  backend->DeviceDirectory = "/nonexistent-ostrel-joysticks";
  j.SetBackend(std::move(backend));
  j.Initialize();
  EXPECT_TRUE(JoysticksInitialized());
  EXPECT_EQ(j.Count(), 0);
  j.Poll();
  FinalizeOstrelJoysticks();
  EXPECT_FALSE(JoysticksInitialized());
}

TEST(Ostrel3DMouse, AbsentWithoutDriver) {
  T3DConnexionDevice device("Ostrel Control");
  EXPECT_FALSE(device.Loaded());
  // Starting at 1 makes the zero angle below prove that the call wrote it.
  double x = 1, y = 1, z = 1, a = 1;
  device.GetSensorRotation(x, y, z, a);
  EXPECT_EQ(a, 0);
}

// Joysticks and game pads: the devices, the manager that polls them once a frame through a
// platform backend, and the Linux backend over the joystick devices (/dev/input/js*).
// Best-effort: without devices the manager simply has none and raises no events.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/OstrelClasses.h"

namespace ostrel {

class TJoysticks;

// What a device reports beyond X and Y (bits 0..4).
enum class TJoystickCapability { jcZ, jcR, jcU, jcV, jcPOV };
using TJoystickCapabilities = TEnumSet<TJoystickCapability>;

// The sizes of the per-device arrays; backends clamp larger devices to them.
inline constexpr int JoystickMaxAxes = 8;
inline constexpr int JoystickMaxButtons = 32;

// One device and its state at the last poll.
class TJoystick : public TObject {
  OSTREL_CLASS(TJoystick, TObject)
public:
  TJoystick();

  // Backend-specific data, owned.
  std::unique_ptr<TObject> BackendInfo;
  // Product name from the driver.
  std::string Name;
  // Axes (0 X, 1 Y, 2 Z, 3 R, 4 U, 5 V, 6 and 7 a hat) and buttons; never above the sizes
  // of the arrays below.
  int32_t AxesCount = 0;
  int32_t ButtonsCount = 0;
  TJoystickCapabilities Capabilities;
  // Axis values in -1 .. 1 (Y positive upwards).
  float Axis[JoystickMaxAxes] = {};
  // The button was up / down at the last poll.
  bool ButtonUp[JoystickMaxButtons] = {};
  bool ButtonHeld[JoystickMaxButtons] = {};
  // The button counts as pressed: set by a press, cleared by its release.
  bool ButtonDown[JoystickMaxButtons] = {};
  // A press now counts (true at start, so the first press of a button is reported; false
  // from a press until its release).
  bool ButtonCanPress[JoystickMaxButtons];
};

using TJoystickList = TObjectList<TJoystick>;

// Where the devices come from.
class TJoysticksBackend : public TObject {
  OSTREL_CLASS(TJoysticksBackend, TObject)
public:
  // Fills `list` with the devices found.
  virtual void Initialize(TJoystickList& list) = 0;
  // Updates every device of `list` and raises the manager's events; may remove devices that
  // vanished (then calls the manager's DoDisconnect) and add new ones (DoConnect).
  virtual void Poll(TJoystickList& list, TJoysticks& manager) = 0;

  // The rules every backend applies, for backends to share:
  // Stores axis `axis` (< JoystickMaxAxes) and calls OnAxisMove when the value changed.
  static void UpdateAxis(TJoystick& joystick, int axis, float value, TJoysticks& manager);
  // A button's new state: a release after a hold clears ButtonDown, calls OnButtonUp and lets
  // the next press count; a press that counts sets ButtonDown and calls OnButtonPress; then
  // ButtonHeld and ButtonUp follow the state. Buttons outside 0..ButtonsCount-1 are ignored.
  static void UpdateButton(TJoystick& joystick, int button, bool pressed, TJoysticks& manager);
  // OnButtonDown for every button held.
  static void ReportHeldButtons(TJoystick& joystick, TJoysticks& manager);
  // The whole button state of one poll (bit B = button B down): UpdateButton for every
  // button, each followed by OnButtonDown while it is held.
  static void UpdateButtons(TJoystick& joystick, uint32_t pressedMask, TJoysticks& manager);
};

// Per-device data of the Linux backend: the device file and its open descriptor (closed
// with this object), and the bytes of an event record not yet complete.
class TLinuxJoystickBackendInfo : public TObject {
  OSTREL_CLASS(TLinuxJoystickBackendInfo, TObject)
public:
  ~TLinuxJoystickBackendInfo() override;
  std::string Path;
  int Handle = -1;
  // The device number (N of jsN), used in messages.
  int32_t Id = 0;
  unsigned char Pending[8] = {};
  int PendingCount = 0;
};

// The Linux joystick devices: files named "js" followed by a number in DeviceDirectory, read
// without blocking as js_event records. New devices are found by looking at the directory
// again (at most every RescanInterval seconds during Poll).
class TLinuxJoysticksBackend : public TJoysticksBackend {
  OSTREL_CLASS(TLinuxJoysticksBackend, TJoysticksBackend)
public:
  std::string DeviceDirectory = "/dev/input";
  // Seconds between looks for new devices in Poll; 0 looks at every poll, negative never.
  double RescanInterval = 2.0;

  void Initialize(TJoystickList& list) override;
  // Reads every event waiting on each device (an incomplete record waits for its rest).
  // A device whose file ended or reports ENODEV is logged as disconnected, removed and
  // followed by DoDisconnect; another read error is a warning and the device stays.
  void Poll(TJoystickList& list, TJoysticks& manager) override;
  // Opens the devices of the directory that are not open yet and adds them to `list`;
  // returns how many were added. A device that could not be opened is not tried again
  // until it leaves the directory.
  int Rescan(TJoystickList& list);

protected:
  // The device files to try, in ascending device number.
  virtual std::vector<std::string> ListDevices();
  // Opens `path` for non-blocking reading and reads the device's name and counts. Returns
  // the descriptor, or -1 with errno set.
  virtual int OpenDevice(const std::string& path, std::string& name, int& axes, int& buttons);

private:
  void ReadDevice(TJoystick& joystick, TLinuxJoystickBackendInfo& info, TJoysticks& manager,
                  bool& vanished);
  std::set<std::string> FFailed;
  double FLastScan = 0;
  bool FScanned = false;
};

// The joystick manager.
class TJoysticks {
public:
  using TAxisMoveEvent = TMethod<void(TJoystick* Joystick, uint8_t Axis, float Value)>;
  using TButtonEvent = TMethod<void(TJoystick* Joystick, uint8_t Button)>;
  using TDeviceEvent = TMethod<void()>;

  // With a null backend, the Linux backend.
  explicit TJoysticks(std::unique_ptr<TJoysticksBackend> backend = nullptr);
  ~TJoysticks();
  TJoysticks(const TJoysticks&) = delete;
  TJoysticks& operator=(const TJoysticks&) = delete;

  // An axis value changed (Axis is the index into TJoystick::Axis).
  TAxisMoveEvent OnAxisMove;
  // Called at every poll while a button is held.
  TButtonEvent OnButtonDown;
  TButtonEvent OnButtonUp;
  // A button was pressed (its first press, or one after a release).
  TButtonEvent OnButtonPress;
  TDeviceEvent OnDisconnect;
  TDeviceEvent OnConnect;

  TJoysticksBackend& Backend() const { return *FBackend; }
  // Replaces the backend (null: the Linux backend); forgets the devices and the
  // initialisation.
  void SetBackend(std::unique_ptr<TJoysticksBackend> backend);

  // Polling does nothing until Initialize has run.
  bool Initialized() const { return FInitialized; }
  // Lets the backend fill the (emptied) device list, then marks the manager initialised.
  void Initialize();
  // When initialised: the backend's Poll.
  void Poll();

  int64_t Count() const { return FList.Count(); }
  // Raises EListError for an index out of range.
  TJoystick* Items(int64_t index) const { return FList[index]; }
  TJoystickList& List() { return FList; }
  // The axis value; 0 for a device or axis that does not exist.
  float AxisPos(int64_t joystickIndex, uint8_t axis) const;
  // ButtonDown of the button; false for a device or button that does not exist.
  bool Down(int64_t joystickIndex, uint8_t button) const;

  void DoDisconnect();
  void DoConnect();

private:
  std::unique_ptr<TJoysticksBackend> FBackend;
  TJoystickList FList;
  bool FInitialized = false;
};

// The single manager, created on first call.
TJoysticks& Joysticks();
// Whether the single manager exists and is initialised (creates nothing).
bool JoysticksInitialized();

// Module state: finalisation frees the single manager (the next Joysticks() makes a new one).
void InitializeOstrelJoysticks();
void FinalizeOstrelJoysticks();

}  // namespace ostrel

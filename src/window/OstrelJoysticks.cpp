/*
 * Reads joystick devices without blocking and turns their event records into per-device state and
 * manager events. TJoysticks::Poll hands its list to the backend, which drains each device through
 * the shared axis and button rules, reports held buttons, removes vanished devices and from time
 * to time scans the directory for new ones. Initialize must run first, since it fills the list and
 * enables polling. An open device is recognised by its path, and its descriptor lives as long as
 * its backend info.
 */
#include "window/OstrelJoysticks.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/joystick.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"

namespace ostrel {

namespace {

const char* const InitCategory = "OstrelJoysticks Init";
const char* const PollCategory = "OstrelJoysticks";

// The number N of a file name "jsN"; -1 for other names.
int32_t DeviceNumber(const std::string& fileName) {
  // At least one and at most nine digits may follow "js", so the sum below stays far from
  // overflow: "js12" gives 12, while "js" and "js1x" give -1.
  if (fileName.size() < 3 || fileName.compare(0, 2, "js") != 0 || fileName.size() > 11) return -1;
  int64_t n = 0;
  for (size_t i = 2; i < fileName.size(); ++i) {
    if (fileName[i] < '0' || fileName[i] > '9') return -1;
    n = n * 10 + (fileName[i] - '0');
  }
  return n > INT32_MAX ? -1 : static_cast<int32_t>(n);
}

double NowSeconds() { return TimerSeconds(Timer(), TTimerResult{}); }

}  // namespace

TJoystick::TJoystick() { std::fill(std::begin(ButtonCanPress), std::end(ButtonCanPress), true); }

// ---------------------------------------------------------------------------------------------
// Rules shared by the backends

void TJoysticksBackend::UpdateAxis(TJoystick& joystick, int axis, float value, TJoysticks& manager) {
  if (axis < 0 || axis >= JoystickMaxAxes) return;
  // A NaN is never stored twice as "unchanged"; every NaN is reported.
  if (!(joystick.Axis[axis] == value) && manager.OnAxisMove)
    manager.OnAxisMove(&joystick, static_cast<uint8_t>(axis), value);
  // Stored after the call, so a handler still finds the previous value in Axis and receives the
  // new one as its argument.
  joystick.Axis[axis] = value;
}

void TJoysticksBackend::UpdateButton(TJoystick& joystick, int b, bool pressed, TJoysticks& manager) {
  if (b < 0 || b >= joystick.ButtonsCount || b >= JoystickMaxButtons) return;
  const uint8_t button = static_cast<uint8_t>(b);
  // At most one of the two branches runs per call. Press, hold, release runs as follows: the press
  // sets ButtonDown and blocks further presses, a repeated pressed state matches neither branch,
  // and the release clears ButtonDown and unblocks. Handlers run before ButtonHeld and ButtonUp
  // change, so they still see the old values there.
  if (joystick.ButtonHeld[b] && !pressed) {
    joystick.ButtonDown[b] = false;
    if (manager.OnButtonUp) manager.OnButtonUp(&joystick, button);
    joystick.ButtonCanPress[b] = true;
  }
  if (joystick.ButtonCanPress[b] && !joystick.ButtonHeld[b] && pressed) {
    joystick.ButtonDown[b] = true;
    if (manager.OnButtonPress) manager.OnButtonPress(&joystick, button);
    joystick.ButtonCanPress[b] = false;
  }
  joystick.ButtonHeld[b] = pressed;
  joystick.ButtonUp[b] = !pressed;
}

void TJoysticksBackend::ReportHeldButtons(TJoystick& joystick, TJoysticks& manager) {
  const int n = std::min(joystick.ButtonsCount, JoystickMaxButtons);
  for (int b = 0; b < n; ++b)
    if (joystick.ButtonHeld[b] && manager.OnButtonDown)
      manager.OnButtonDown(&joystick, static_cast<uint8_t>(b));
}

void TJoysticksBackend::UpdateButtons(TJoystick& joystick, uint32_t pressedMask, TJoysticks& manager) {
  const int n = std::min(joystick.ButtonsCount, JoystickMaxButtons);
  for (int b = 0; b < n; ++b) {
    // The loop bound is at most 32, which keeps the shift below the width of the mask.
    const bool pressed = (pressedMask >> b) & 1u;
    UpdateButton(joystick, b, pressed, manager);
    if (pressed && manager.OnButtonDown) manager.OnButtonDown(&joystick, static_cast<uint8_t>(b));
  }
}

// ---------------------------------------------------------------------------------------------
// Linux backend

TLinuxJoystickBackendInfo::~TLinuxJoystickBackendInfo() {
  if (Handle >= 0) close(Handle);
}

std::vector<std::string> TLinuxJoysticksBackend::ListDevices() {
  std::vector<std::pair<int32_t, std::string>> found;
  if (DIR* dir = opendir(DeviceDirectory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      const int32_t n = DeviceNumber(name);
      if (n >= 0) found.emplace_back(n, IncludeTrailingPathDelimiter(DeviceDirectory) + name);
    }
    closedir(dir);
  }
  // Directory order is arbitrary. Sorting the pairs compares the number first, so js2 comes before
  // js10, which a plain text sort would reverse.
  std::sort(found.begin(), found.end());
  std::vector<std::string> result;
  for (auto& f : found) result.push_back(f.second);
  return result;
}

int TLinuxJoysticksBackend::OpenDevice(const std::string& path, std::string& name, int& axes,
                                       int& buttons) {
  // Non-blocking mode lets the read loop end with EAGAIN once the queue is empty instead of
  // stalling the frame; close-on-exec keeps the descriptor out of programs started later.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  unsigned char axesCount = 0, buttonsCount = 0;
  char nameBuffer[128] = {};
  if (ioctl(fd, JSIOCGAXES, &axesCount) < 0 || ioctl(fd, JSIOCGBUTTONS, &buttonsCount) < 0) {
    // close may overwrite errno, and Rescan picks its message from the value left here.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  // A missing name is tolerated and becomes empty. Passing one byte less than the buffer size
  // keeps the last zero as terminator.
  if (ioctl(fd, JSIOCGNAME(sizeof(nameBuffer) - 1), nameBuffer) < 0) nameBuffer[0] = '\0';
  name = nameBuffer;
  axes = axesCount;
  buttons = buttonsCount;
  return fd;
}

int TLinuxJoysticksBackend::Rescan(TJoystickList& list) {
  // Set before looking, so a scan that finds nothing also restarts the interval.
  FScanned = true;
  FLastScan = NowSeconds();
  const std::vector<std::string> paths = ListDevices();
  // Forget failures of devices that left the directory, so that they are tried when they return.
  for (auto it = FFailed.begin(); it != FFailed.end();)
    it = std::find(paths.begin(), paths.end(), *it) == paths.end() ? FFailed.erase(it) : std::next(it);

  int added = 0;
  for (size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    if (FFailed.count(path)) continue;
    bool open = false;
    for (TJoystick* j : list) {
      // An entry with another kind of backend info yields null here and never counts as the same
      // device.
      auto* info = dynamic_cast<TLinuxJoystickBackendInfo*>(j->BackendInfo.get());
      if (info && info->Path == path) open = true;
    }
    if (open) continue;

    int32_t id = DeviceNumber(ExtractFileName(path));
    // An overridden ListDevices may return names without a device number; the position in the list
    // then serves as the ID.
    if (id < 0) id = static_cast<int32_t>(index);
    std::string name;
    int axes = 0, buttons = 0;
    const int fd = OpenDevice(path, name, axes, buttons);
    if (fd < 0) {
      // Saved at once, because inserting into the set may allocate and change errno.
      const int error = errno;
      FFailed.insert(path);
      if (error == ENOENT) continue;  // left the directory meanwhile
      if (error == ENODEV || error == ENXIO)
        LogLine(InitCategory,
                Format("Found joy: %s, but it will not be added because it seems to have been "
                       "disconnected from the system recently (JOYERR_UNPLUGGED).", path));
      else
        LogWarning(InitCategory,
                   Format("Found joy: %s, but it cannot be added due to an error %d.", path, error));
      continue;
    }

    auto joystick = std::make_unique<TJoystick>();
    auto info = std::make_unique<TLinuxJoystickBackendInfo>();
    info->Path = path;
    info->Handle = fd;
    info->Id = id;
    joystick->Name = name.empty() ? ExtractFileName(path) : name;
    // The counts are clamped so that later index checks against them also stay inside the fixed
    // arrays; the log line below shows the unclamped numbers.
    joystick->AxesCount = std::clamp(axes, 0, JoystickMaxAxes);
    joystick->ButtonsCount = std::clamp(buttons, 0, JoystickMaxButtons);
    const TJoystickCapability extra[4] = {TJoystickCapability::jcZ, TJoystickCapability::jcR,
                                          TJoystickCapability::jcU, TJoystickCapability::jcV};
    // X and Y need no flag. With 4 axes, jcZ (4 > 2) and jcR (4 > 3) are included, but jcU (4 > 4)
    // is not.
    for (int i = 0; i < 4; ++i)
      if (joystick->AxesCount > 2 + i) joystick->Capabilities.Include(extra[i]);
    joystick->BackendInfo = std::move(info);
    LogLine(InitCategory, Format("Find joy: %s (ID: %d); Axes: %d; Buttons: %d", joystick->Name,
                                 id, axes, buttons));
    list.Add(joystick.release());
    ++added;
  }
  return added;
}

void TLinuxJoysticksBackend::Initialize(TJoystickList& list) { Rescan(list); }

void TLinuxJoysticksBackend::ReadDevice(TJoystick& joystick, TLinuxJoystickBackendInfo& info,
                                        TJoysticks& manager, bool& vanished) {
  vanished = false;
  unsigned char buffer[64 * sizeof(js_event)];
  for (;;) {
    // Bytes left from an earlier read go in front of the new ones: 3 pending plus 13 read make 16,
    // which is two whole 8-byte records with nothing left over.
    std::memcpy(buffer, info.Pending, static_cast<size_t>(info.PendingCount));
    const ssize_t got = read(info.Handle, buffer + info.PendingCount,
                             sizeof(buffer) - static_cast<size_t>(info.PendingCount));
    if (got < 0) {
      if (errno == EINTR) continue;
      // The queue is drained; this is the normal way out of the loop.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno == ENODEV) {
        vanished = true;
      } else {
        LogWarning(PollCategory, Format("Joystick %s error %d", joystick.Name, errno));
      }
      break;
    }
    if (got == 0) {
      vanished = true;
      break;
    }
    const size_t total = static_cast<size_t>(info.PendingCount) + static_cast<size_t>(got);
    size_t pos = 0;
    for (; pos + sizeof(js_event) <= total; pos += sizeof(js_event)) {
      js_event e;
      std::memcpy(&e, buffer + pos, sizeof(e));
      const int number = e.number;
      // The driver marks the synthetic events that describe the state at opening with
      // JS_EVENT_INIT. Masking the flag treats them like real ones, so a button already held at
      // opening is reported as a press.
      switch (e.type & ~JS_EVENT_INIT) {
        case JS_EVENT_BUTTON:
          UpdateButton(joystick, number, e.value != 0, manager);
          break;
        case JS_EVENT_AXIS:
          if (number < joystick.AxesCount) {
            // The value -32768 would give slightly less than -1, hence the clamp.
            float v = std::clamp(static_cast<float>(e.value) / 32767.0f, -1.0f, 1.0f);
            if (number == 1) v = -v;  // the device reports Y growing downwards
            UpdateAxis(joystick, number, v, manager);
          }
          break;
        default:
          break;
      }
    }
    // Fewer than 8 bytes can remain, so they fit into Pending; the next read continues from them,
    // in this call or a later poll.
    info.PendingCount = static_cast<int>(total - pos);
    std::memcpy(info.Pending, buffer + pos, static_cast<size_t>(info.PendingCount));
  }
  if (vanished && info.PendingCount > 0)
    LogWarning(PollCategory, Format("Joystick %s ended inside an event record (%d of %d bytes)",
                                    joystick.Name, info.PendingCount,
                                    static_cast<int>(sizeof(js_event))));
}

void TLinuxJoysticksBackend::Poll(TJoystickList& list, TJoysticks& manager) {
  int disconnected = 0;
  // The index advances only when the entry stays, since deleting moves the next device into the
  // same position.
  for (int64_t i = 0; i < list.Count();) {
    TJoystick* joystick = list[i];
    auto* info = dynamic_cast<TLinuxJoystickBackendInfo*>(joystick->BackendInfo.get());
    if (!info || info->Handle < 0) {
      ++i;
      continue;
    }
    bool vanished = false;
    ReadDevice(*joystick, *info, manager, vanished);
    if (vanished) {
      LogLine(PollCategory, Format("Joystick %s was disconnected", joystick->Name));
      list.Delete(i);
      ++disconnected;
      continue;
    }
    // Runs after all waiting events are applied, so a press and release within one poll raise
    // OnButtonPress and OnButtonUp but no OnButtonDown.
    ReportHeldButtons(*joystick, manager);
    ++i;
  }
  // Notified after the loop, once per device, so handlers find a list from which all the vanished
  // devices are gone.
  for (int k = 0; k < disconnected; ++k) manager.DoDisconnect();

  // With an interval of 2, a scan at second 10 is followed by the next at the first poll from
  // second 12 on. Devices added here raise OnConnect, unlike those found by Initialize.
  if (RescanInterval >= 0 && (!FScanned || NowSeconds() - FLastScan >= RescanInterval)) {
    const int added = Rescan(list);
    for (int k = 0; k < added; ++k) manager.DoConnect();
  }
}

// ---------------------------------------------------------------------------------------------
// Manager

TJoysticks::TJoysticks(std::unique_ptr<TJoysticksBackend> backend) { SetBackend(std::move(backend)); }

TJoysticks::~TJoysticks() = default;

void TJoysticks::SetBackend(std::unique_ptr<TJoysticksBackend> backend) {
  // The devices go before the backend that made them is replaced.
  FList.Clear();
  FInitialized = false;
  FBackend = backend ? std::move(backend) : std::make_unique<TLinuxJoysticksBackend>();
}

void TJoysticks::Initialize() {
  // Initialising again reopens the devices from an empty list, but paths the Linux backend
  // recorded as failed remain skipped while they stay listed.
  FList.Clear();
  FBackend->Initialize(FList);
  FInitialized = true;
}

void TJoysticks::Poll() {
  if (FInitialized) FBackend->Poll(FList, *this);
}

float TJoysticks::AxisPos(int64_t joystickIndex, uint8_t axis) const {
  // Checked before the access, because indexing the list out of range raises.
  if (joystickIndex < 0 || joystickIndex >= Count() || axis >= JoystickMaxAxes) return 0;
  return FList[joystickIndex]->Axis[axis];
}

bool TJoysticks::Down(int64_t joystickIndex, uint8_t button) const {
  if (joystickIndex < 0 || joystickIndex >= Count()) return false;
  const TJoystick* j = FList[joystickIndex];
  return button < j->ButtonsCount && button < JoystickMaxButtons && j->ButtonDown[button];
}

void TJoysticks::DoDisconnect() {
  if (OnDisconnect) OnDisconnect();
}

void TJoysticks::DoConnect() {
  if (OnConnect) OnConnect();
}

namespace {
std::unique_ptr<TJoysticks>& GlobalJoysticks() {
  static std::unique_ptr<TJoysticks> instance;
  return instance;
}
}  // namespace

TJoysticks& Joysticks() {
  auto& instance = GlobalJoysticks();
  // Created with the default Linux backend; a caller wanting another one uses SetBackend before
  // Initialize.
  if (!instance) instance = std::make_unique<TJoysticks>();
  return *instance;
}

bool JoysticksInitialized() {
  auto& instance = GlobalJoysticks();
  return instance && instance->Initialized();
}

void InitializeOstrelJoysticks() {}

// References obtained earlier from Joysticks() are invalid after this.
void FinalizeOstrelJoysticks() { GlobalJoysticks().reset(); }

}  // namespace ostrel

// The six-axis 3D mouse. Its vendor driver does not exist on this platform, so the device is
// always absent: it reports Loaded false and the container never polls it.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

class T3DConnexionDevice {
public:
  // LastResult when the driver is not installed.
  static constexpr int32_t DriverMissing = -1;

  // Looks for the driver for the application `appName`. Without the driver the device stays
  // unloaded; nothing is raised.
  explicit T3DConnexionDevice(const std::string& appName);

  // The device and its sensor were obtained.
  bool Loaded() const { return FLoaded; }
  // Result of the last creation call.
  int32_t LastResult() const { return FLastResult; }
  // The driver's revision text; empty without a driver.
  const std::string& DriverRevision() const { return FDriverRevision; }
  const std::string& AppName() const { return FAppName; }

  // The sensor's translation vector and its length; all 0 without a device.
  void GetSensorTranslation(double& x, double& y, double& z, double& length) const;
  // The sensor's rotation axis and angle in radians; all 0 without a device.
  void GetSensorRotation(double& x, double& y, double& z, double& angle) const;

private:
  std::string FAppName;
  std::string FDriverRevision;
  int32_t FLastResult = DriverMissing;
  bool FLoaded = false;
};

}  // namespace ostrel

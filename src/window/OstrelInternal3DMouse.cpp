/*
 * Stores the application name and answers both sensor queries with zeros, so callers get defined
 * values without testing Loaded first.
 */
#include "window/OstrelInternal3DMouse.h"

namespace ostrel {

T3DConnexionDevice::T3DConnexionDevice(const std::string& appName) : FAppName(appName) {}

void T3DConnexionDevice::GetSensorTranslation(double& x, double& y, double& z, double& length) const {
  x = y = z = length = 0;
}

void T3DConnexionDevice::GetSensorRotation(double& x, double& y, double& z, double& angle) const {
  x = y = z = angle = 0;
}

}  // namespace ostrel

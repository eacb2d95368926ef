#include "base/OstrelApplicationProperties.h"

#include "base/OstrelUtils.h"

namespace ostrel {

namespace {

// Plain pointers without static destructors: code running at process exit may still log.
TOstrelApplicationProperties* Instance = nullptr;
// The name installed by SetApplicationName, when one was assigned.
std::string* AssignedName = nullptr;

}  // namespace

std::string ApplicationName() {
  if (AssignedName) return *AssignedName;
  return ChangeFileExt(ExtractFileName(ProgramExeName()), "");
}

std::string TOstrelApplicationProperties::ApplicationName() const { return ostrel::ApplicationName(); }

void TOstrelApplicationProperties::SetApplicationName(const std::string& value) {
  if (AssignedName) *AssignedName = value;
  else AssignedName = new std::string(value);
}

void TOstrelApplicationProperties::_GLContextOpen() {
  FIsGLContextOpen = true;
  OnGLContextOpen.ExecuteForward();
  OnGLContextOpenObject.ExecuteForward(this);
}

void TOstrelApplicationProperties::_GLContextClose() {
  OnGLContextCloseObject.ExecuteBackward(this);
  OnGLContextClose.ExecuteBackward();
  FIsGLContextOpen = false;
}

void TOstrelApplicationProperties::_Update() { OnUpdate.ExecuteAll(this); }

void TOstrelApplicationProperties::_InitializeJavaActivity() {
  OnInitializeJavaActivity.ExecuteAll(this);
}

void TOstrelApplicationProperties::_Warning(const std::string& category, const std::string& message) {
  OnWarning.ExecuteAll(category, message);
}

void TOstrelApplicationProperties::_Log(const std::string& text) {
  if (OnLog.Count() > 0) OnLog.ExecuteAll(text);
}

std::string TOstrelApplicationProperties::Description() const {
  return ApplicationName() + " version " + Version + ".\r\n" +
         "Using Ostrel Game Engine ( " + OstrelEngineHomePage + " ) version " +
         OstrelEngineVersion + ".\r\n" +
         "Compiled with " + CompilerDescription() + ".\r\n" +
         "Platform: " + PlatformDescription() + ".";
}

TOstrelApplicationProperties* ApplicationProperties(bool createIfMissing) {
  if (!Instance && createIfMissing) Instance = new TOstrelApplicationProperties();
  return Instance;
}

void InitializeOstrelApplicationProperties() {}

void FinalizeOstrelApplicationProperties() {
  delete Instance;
  Instance = nullptr;
  delete AssignedName;
  AssignedName = nullptr;
}

}  // namespace ostrel

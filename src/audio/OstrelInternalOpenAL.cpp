#include "audio/OstrelInternalOpenAL.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "base/OstrelDynLib.h"
#include "base/OstrelLog.h"

namespace ostrel {

#define OSTREL_AL_DEFINE_ENTRY(name, type) TALEntryPoint<type> name;
OSTREL_AL_ENTRY_POINTS(OSTREL_AL_DEFINE_ENTRY)
OSTREL_EFX_ENTRY_POINTS(OSTREL_AL_DEFINE_ENTRY)
#undef OSTREL_AL_DEFINE_ENTRY
#define OSTREL_ALC_DEFINE_ENTRY(name, type) type name = nullptr;
OSTREL_ALC_ENTRY_POINTS(OSTREL_ALC_DEFINE_ENTRY)
#undef OSTREL_ALC_DEFINE_ENTRY
TALErrorEntryPoint alGetError;

std::vector<std::string> OpenALLibraryNames = {"libopenal.so.1", "libopenal.so"};
TALCConstants ALCConstants;

namespace {

std::unique_ptr<TDynLib> GLibrary;
bool GSampleImplementation = false;
int GOpenDevices = 0;
// The module has started and the library is loaded at the first question about it
// (EnsureLoaded), so that a program that never plays a sound never maps it. The lock
// serialises that load with the module's start and end.
std::atomic<bool> GLoadPending{false};
std::mutex GLoadLock;

// The AL_VENDOR of the old OpenAL sample implementation.
constexpr const char* SampleImplementationVendor = "J. Valenzuela";

// The lock of every AL call with the reading of its error. Recursive, so that a call made
// while it is held (a test's stand-in for a library function) cannot deadlock.
std::recursive_mutex& ALCallLock() {
  static std::recursive_mutex lock;
  return lock;
}

// The first error of this thread's own AL calls since its last alGetError, and the context
// it happened on (an error of a context no longer current is not answered).
struct TThreadALError {
  ALenum Error = AL_NO_ERROR;
  ALCcontext* Context = nullptr;
};
thread_local TThreadALError GThreadError;

ALCcontext* CurrentContext() { return alcGetCurrentContext ? alcGetCurrentContext() : nullptr; }

// The loader's entry of an AL entry point: the variable that receives the library's function.
template <class F>
TDynLib::TEntry ALEntry(const char* name, TALEntryPoint<F>& entry) {
  return TDynLib::Entry(name, entry.Proc);
}

void ClearEntryPoints() {
#define OSTREL_AL_CLEAR_ENTRY(name, type) name = nullptr;
  OSTREL_AL_ENTRY_POINTS(OSTREL_AL_CLEAR_ENTRY)
  OSTREL_EFX_ENTRY_POINTS(OSTREL_AL_CLEAR_ENTRY)
  OSTREL_ALC_ENTRY_POINTS(OSTREL_AL_CLEAR_ENTRY)
#undef OSTREL_AL_CLEAR_ENTRY
  alGetError = nullptr;
}

void FixALCConstants() {
  if (GSampleImplementation) {
    ALCConstants.Frequency = 0x100;
    ALCConstants.Refresh = 0x101;
    ALCConstants.Sync = 0x102;
    ALCConstants.DefaultDeviceSpecifier = 0x300;
    ALCConstants.DeviceSpecifier = 0x301;
    ALCConstants.Extensions = 0x302;
    ALCConstants.MajorVersion = 0x303;
    ALCConstants.MinorVersion = 0x304;
    ALCConstants.AttributesSize = 0x305;
    ALCConstants.AllAttributes = 0x306;
  } else {
    ALCConstants = TALCConstants{};
  }
}

void Load() {
  GLibrary.reset();
  ClearEntryPoints();
  const std::vector<TDynLib::TEntry> entries = {
#define OSTREL_AL_ENTRY(name, type) ALEntry(#name, name),
      OSTREL_AL_ENTRY_POINTS(OSTREL_AL_ENTRY)
#undef OSTREL_AL_ENTRY
      TDynLib::Entry("alGetError", alGetError.Proc),
#define OSTREL_ALC_ENTRY(name, type) TDynLib::Entry(#name, name),
      OSTREL_ALC_ENTRY_POINTS(OSTREL_ALC_ENTRY)
#undef OSTREL_ALC_ENTRY
  };
  for (const std::string& name : OpenALLibraryNames) {
    GLibrary = TDynLib::LoadBinding({name.c_str()}, entries);
    if (GLibrary) break;
  }
  if (!GLibrary) {
    LogLine("OpenAL library not found");
    GSampleImplementation = false;
    FixALCConstants();
    return;
  }
  OpenALDetectImplementation();
}

void Unload() {
  GLibrary.reset();
  ClearEntryPoints();
  GSampleImplementation = false;
  FixALCConstants();
}

void EnsureLoaded() {
  if (!GLoadPending.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(GLoadLock);
  if (!GLoadPending.load(std::memory_order_relaxed)) return;
  Load();
  GLoadPending.store(false, std::memory_order_release);
}

}  // namespace

namespace internal_openal {

void ALCallBegin() { ALCallLock().lock(); }

void ALCallEnd() {
  // Without a current context there is no error state (the library would answer
  // AL_INVALID_OPERATION for the query itself).
  if (ALCcontext* context = CurrentContext(); context && alGetError.Proc) {
    const ALenum error = alGetError.Proc();
    if (error != AL_NO_ERROR && (GThreadError.Error == AL_NO_ERROR || GThreadError.Context != context))
      GThreadError = {error, context};
  }
  ALCallLock().unlock();
}

}  // namespace internal_openal

ALenum TALErrorEntryPoint::operator()() const {
  std::lock_guard<std::recursive_mutex> lock(ALCallLock());
  const TThreadALError kept = GThreadError;
  GThreadError = {};
  const ALenum now = Proc();  // nothing unless a call bypassed the binding
  if (kept.Error != AL_NO_ERROR && kept.Context == CurrentContext()) return kept.Error;
  return now;
}

bool ALLibraryAvailable() {
  EnsureLoaded();
  return GLibrary != nullptr;
}

bool OpenALSampleImplementation() { return GSampleImplementation; }

void OpenALDetectImplementation() {
  if (GLibrary) {
    // Without a current context there is no vendor: the standard constants hold.
    const ALchar* vendor = alGetString(AL_VENDOR);
    GSampleImplementation = vendor && std::strcmp(vendor, SampleImplementationVendor) == 0;
  } else {
    GSampleImplementation = false;
  }
  FixALCConstants();
}

bool LoadEFXExtensions(ALCdevice* device) {
  const std::vector<TDynLib::TEntry> entries = {
#define OSTREL_AL_ENTRY(name, type) ALEntry(#name, name),
      OSTREL_EFX_ENTRY_POINTS(OSTREL_AL_ENTRY)
#undef OSTREL_AL_ENTRY
  };
  for (const TDynLib::TEntry& e : entries) *e.Address = nullptr;
  if (!GLibrary || !device || !alcIsExtensionPresent(device, "ALC_EXT_EFX")) return false;
  for (const TDynLib::TEntry& e : entries) {
    *e.Address = alGetProcAddress(e.Name);
    if (!*e.Address) {
      for (const TDynLib::TEntry& c : entries) *c.Address = nullptr;
      return false;
    }
  }
  return true;
}

void OpenALDeviceOpened() { ++GOpenDevices; }
void OpenALDeviceClosed() {
  if (GOpenDevices > 0) --GOpenDevices;
}

void OpenALRestart() {
  std::lock_guard<std::mutex> lock(GLoadLock);
  if (GOpenDevices > 0) return;
  GLibrary.reset();
  ClearEntryPoints();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Load();
  GLoadPending.store(false, std::memory_order_release);
}

void InitializeOstrelInternalOpenAL() {
  std::lock_guard<std::mutex> lock(GLoadLock);
  if (GOpenDevices > 0) return;  // a device still uses the library held
  Unload();
  GLoadPending.store(true, std::memory_order_release);
}

void FinalizeOstrelInternalOpenAL() {
  std::lock_guard<std::mutex> lock(GLoadLock);
  if (GOpenDevices > 0) return;
  GLoadPending.store(false, std::memory_order_release);
  Unload();
}

bool OpenALLibraryLoadPending() { return GLoadPending.load(std::memory_order_acquire); }

}  // namespace ostrel

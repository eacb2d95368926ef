// The binding of OpenAL, loaded at run time ("libopenal.so.1", else "libopenal.so") rather
// than linked: the entry points of OpenAL 1.1 and ALC, looked up by name at the first
// question whether the library is available after the module starts (a program that never
// opens a sound device never loads it); the values of the ALC enumeration constants, which the old OpenAL sample
// implementation numbered differently; the EFX extension of a device; restarting the
// library. A missing library makes sound unavailable, with an error when it is used.
//
// The entry points are variables of namespace ostrel named as OpenAL's functions, so that
// calls inside the namespace read as OpenAL's own. The OpenAL headers give the types and
// constants; the prototypes they may declare are never called (the library is not linked).
//
// Errors are the calling thread's own. OpenAL keeps one error state per context, shared by
// every thread, so a thread reading it could take an error of another thread's call. Here
// each call of an AL entry point (not ALC) runs under one process-wide lock together with
// the reading of the error it left, and that error is kept for the calling thread:
// alGetError answers the first error of the calling thread's own calls since its previous
// alGetError (on the context current now), and never one of another thread.
#pragma once

#ifndef AL_NO_PROTOTYPES
#define AL_NO_PROTOTYPES
#endif
#ifndef ALC_NO_PROTOTYPES
#define ALC_NO_PROTOTYPES
#endif
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/efx.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ostrel {

namespace internal_openal {
// Around every call of an AL entry point: takes the lock (begin); takes the error the call
// left into the calling thread's own error and releases the lock (end).
void ALCallBegin();
void ALCallEnd();
}  // namespace internal_openal

// An AL entry point, called as the library's function (see the error rule above). Null
// until the library is loaded; `Proc` is the library's own function (tests may replace it).
template <class F>
class TALEntryPoint;
template <class R, class... A>
class TALEntryPoint<R (*)(A...)> {
public:
  using TProc = R (*)(A...);
  R operator()(A... args) const {
    struct TScope {
      TScope() { internal_openal::ALCallBegin(); }
      ~TScope() { internal_openal::ALCallEnd(); }
    } scope;
    return Proc(args...);
  }
  explicit operator bool() const { return Proc != nullptr; }
  TALEntryPoint& operator=(std::nullptr_t) {
    Proc = nullptr;
    return *this;
  }
  TProc Proc = nullptr;
};

// alGetError: the calling thread's first error since its previous call (AL_NO_ERROR when
// none); without a current context, the library's own answer.
class TALErrorEntryPoint {
public:
  ALenum operator()() const;
  explicit operator bool() const { return Proc != nullptr; }
  TALErrorEntryPoint& operator=(std::nullptr_t) {
    Proc = nullptr;
    return *this;
  }
  LPALGETERROR Proc = nullptr;
};

// OpenAL 1.1 from alEnable through alDistanceModel, without alGetError (name, function
// type).
#define OSTREL_AL_ENTRY_POINTS(X) \
  X(alEnable, LPALENABLE) \
  X(alDisable, LPALDISABLE) \
  X(alIsEnabled, LPALISENABLED) \
  X(alGetString, LPALGETSTRING) \
  X(alGetBooleanv, LPALGETBOOLEANV) \
  X(alGetIntegerv, LPALGETINTEGERV) \
  X(alGetFloatv, LPALGETFLOATV) \
  X(alGetDoublev, LPALGETDOUBLEV) \
  X(alGetBoolean, LPALGETBOOLEAN) \
  X(alGetInteger, LPALGETINTEGER) \
  X(alGetFloat, LPALGETFLOAT) \
  X(alGetDouble, LPALGETDOUBLE) \
  X(alIsExtensionPresent, LPALISEXTENSIONPRESENT) \
  X(alGetProcAddress, LPALGETPROCADDRESS) \
  X(alGetEnumValue, LPALGETENUMVALUE) \
  X(alListenerf, LPALLISTENERF) \
  X(alListener3f, LPALLISTENER3F) \
  X(alListenerfv, LPALLISTENERFV) \
  X(alListeneri, LPALLISTENERI) \
  X(alListener3i, LPALLISTENER3I) \
  X(alListeneriv, LPALLISTENERIV) \
  X(alGetListenerf, LPALGETLISTENERF) \
  X(alGetListener3f, LPALGETLISTENER3F) \
  X(alGetListenerfv, LPALGETLISTENERFV) \
  X(alGetListeneri, LPALGETLISTENERI) \
  X(alGetListener3i, LPALGETLISTENER3I) \
  X(alGetListeneriv, LPALGETLISTENERIV) \
  X(alGenSources, LPALGENSOURCES) \
  X(alDeleteSources, LPALDELETESOURCES) \
  X(alIsSource, LPALISSOURCE) \
  X(alSourcef, LPALSOURCEF) \
  X(alSource3f, LPALSOURCE3F) \
  X(alSourcefv, LPALSOURCEFV) \
  X(alSourcei, LPALSOURCEI) \
  X(alSource3i, LPALSOURCE3I) \
  X(alSourceiv, LPALSOURCEIV) \
  X(alGetSourcef, LPALGETSOURCEF) \
  X(alGetSource3f, LPALGETSOURCE3F) \
  X(alGetSourcefv, LPALGETSOURCEFV) \
  X(alGetSourcei, LPALGETSOURCEI) \
  X(alGetSource3i, LPALGETSOURCE3I) \
  X(alGetSourceiv, LPALGETSOURCEIV) \
  X(alSourcePlayv, LPALSOURCEPLAYV) \
  X(alSourceStopv, LPALSOURCESTOPV) \
  X(alSourceRewindv, LPALSOURCEREWINDV) \
  X(alSourcePausev, LPALSOURCEPAUSEV) \
  X(alSourcePlay, LPALSOURCEPLAY) \
  X(alSourceStop, LPALSOURCESTOP) \
  X(alSourceRewind, LPALSOURCEREWIND) \
  X(alSourcePause, LPALSOURCEPAUSE) \
  X(alSourceQueueBuffers, LPALSOURCEQUEUEBUFFERS) \
  X(alSourceUnqueueBuffers, LPALSOURCEUNQUEUEBUFFERS) \
  X(alGenBuffers, LPALGENBUFFERS) \
  X(alDeleteBuffers, LPALDELETEBUFFERS) \
  X(alIsBuffer, LPALISBUFFER) \
  X(alBufferData, LPALBUFFERDATA) \
  X(alBufferf, LPALBUFFERF) \
  X(alBuffer3f, LPALBUFFER3F) \
  X(alBufferfv, LPALBUFFERFV) \
  X(alBufferi, LPALBUFFERI) \
  X(alBuffer3i, LPALBUFFER3I) \
  X(alBufferiv, LPALBUFFERIV) \
  X(alGetBufferf, LPALGETBUFFERF) \
  X(alGetBuffer3f, LPALGETBUFFER3F) \
  X(alGetBufferfv, LPALGETBUFFERFV) \
  X(alGetBufferi, LPALGETBUFFERI) \
  X(alGetBuffer3i, LPALGETBUFFER3I) \
  X(alGetBufferiv, LPALGETBUFFERIV) \
  X(alDopplerFactor, LPALDOPPLERFACTOR) \
  X(alDopplerVelocity, LPALDOPPLERVELOCITY) \
  X(alSpeedOfSound, LPALSPEEDOFSOUND) \
  X(alDistanceModel, LPALDISTANCEMODEL)

// ALC from alcCreateContext through alcGetIntegerv: plain function pointers (ALC errors
// belong to a device and are read by the caller that made them).
#define OSTREL_ALC_ENTRY_POINTS(X) \
  X(alcCreateContext, LPALCCREATECONTEXT) \
  X(alcMakeContextCurrent, LPALCMAKECONTEXTCURRENT) \
  X(alcProcessContext, LPALCPROCESSCONTEXT) \
  X(alcSuspendContext, LPALCSUSPENDCONTEXT) \
  X(alcDestroyContext, LPALCDESTROYCONTEXT) \
  X(alcGetCurrentContext, LPALCGETCURRENTCONTEXT) \
  X(alcGetContextsDevice, LPALCGETCONTEXTSDEVICE) \
  X(alcOpenDevice, LPALCOPENDEVICE) \
  X(alcCloseDevice, LPALCCLOSEDEVICE) \
  X(alcGetError, LPALCGETERROR) \
  X(alcIsExtensionPresent, LPALCISEXTENSIONPRESENT) \
  X(alcGetProcAddress, LPALCGETPROCADDRESS) \
  X(alcGetEnumValue, LPALCGETENUMVALUE) \
  X(alcGetString, LPALCGETSTRING) \
  X(alcGetIntegerv, LPALCGETINTEGERV)

// The 33 entry points of the EFX extension (effects, filters, auxiliary effect slots),
// resolved through alGetProcAddress for a device that has "ALC_EXT_EFX".
#define OSTREL_EFX_ENTRY_POINTS(X) \
  X(alGenEffects, LPALGENEFFECTS) \
  X(alDeleteEffects, LPALDELETEEFFECTS) \
  X(alIsEffect, LPALISEFFECT) \
  X(alEffecti, LPALEFFECTI) \
  X(alEffectiv, LPALEFFECTIV) \
  X(alEffectf, LPALEFFECTF) \
  X(alEffectfv, LPALEFFECTFV) \
  X(alGetEffecti, LPALGETEFFECTI) \
  X(alGetEffectiv, LPALGETEFFECTIV) \
  X(alGetEffectf, LPALGETEFFECTF) \
  X(alGetEffectfv, LPALGETEFFECTFV) \
  X(alGenFilters, LPALGENFILTERS) \
  X(alDeleteFilters, LPALDELETEFILTERS) \
  X(alIsFilter, LPALISFILTER) \
  X(alFilteri, LPALFILTERI) \
  X(alFilteriv, LPALFILTERIV) \
  X(alFilterf, LPALFILTERF) \
  X(alFilterfv, LPALFILTERFV) \
  X(alGetFilteri, LPALGETFILTERI) \
  X(alGetFilteriv, LPALGETFILTERIV) \
  X(alGetFilterf, LPALGETFILTERF) \
  X(alGetFilterfv, LPALGETFILTERFV) \
  X(alGenAuxiliaryEffectSlots, LPALGENAUXILIARYEFFECTSLOTS) \
  X(alDeleteAuxiliaryEffectSlots, LPALDELETEAUXILIARYEFFECTSLOTS) \
  X(alIsAuxiliaryEffectSlot, LPALISAUXILIARYEFFECTSLOT) \
  X(alAuxiliaryEffectSloti, LPALAUXILIARYEFFECTSLOTI) \
  X(alAuxiliaryEffectSlotiv, LPALAUXILIARYEFFECTSLOTIV) \
  X(alAuxiliaryEffectSlotf, LPALAUXILIARYEFFECTSLOTF) \
  X(alAuxiliaryEffectSlotfv, LPALAUXILIARYEFFECTSLOTFV) \
  X(alGetAuxiliaryEffectSloti, LPALGETAUXILIARYEFFECTSLOTI) \
  X(alGetAuxiliaryEffectSlotiv, LPALGETAUXILIARYEFFECTSLOTIV) \
  X(alGetAuxiliaryEffectSlotf, LPALGETAUXILIARYEFFECTSLOTF) \
  X(alGetAuxiliaryEffectSlotfv, LPALGETAUXILIARYEFFECTSLOTFV)

#define OSTREL_AL_DECLARE_ENTRY(name, type) extern TALEntryPoint<type> name;
OSTREL_AL_ENTRY_POINTS(OSTREL_AL_DECLARE_ENTRY)
OSTREL_EFX_ENTRY_POINTS(OSTREL_AL_DECLARE_ENTRY)
#undef OSTREL_AL_DECLARE_ENTRY
#define OSTREL_ALC_DECLARE_ENTRY(name, type) extern type name;
OSTREL_ALC_ENTRY_POINTS(OSTREL_ALC_DECLARE_ENTRY)
#undef OSTREL_ALC_DECLARE_ENTRY
extern TALErrorEntryPoint alGetError;

// The names tried in order when the library loads. Tests may replace them (then call
// InitializeOstrelInternalOpenAL) to make the library unavailable.
extern std::vector<std::string> OpenALLibraryNames;

// True when a library was loaded and every entry point of OpenAL 1.1 and ALC found. The
// first call after the module starts loads the library (thread-safe); the entry points are
// null until then, so every road to them asks this first.
bool ALLibraryAvailable();
// True while the module has started and the library has not been loaded yet.
bool OpenALLibraryLoadPending();

// True when the library is the old OpenAL sample implementation (its AL_VENDOR, which is
// known only while a context is current; see OpenALDetectImplementation).
bool OpenALSampleImplementation();
// Looks at the AL_VENDOR of the current context and fixes OpenALSampleImplementation and
// ALCConstants accordingly. Called after a context is made current.
void OpenALDetectImplementation();

// Ten ALC enumeration constants: the standard values, or those of the sample
// implementation's old header when that library is loaded.
struct TALCConstants {
  ALCenum Frequency = 0x1007;
  ALCenum Refresh = 0x1008;
  ALCenum Sync = 0x1009;
  ALCenum DefaultDeviceSpecifier = 0x1004;
  ALCenum DeviceSpecifier = 0x1005;
  ALCenum Extensions = 0x1006;
  ALCenum MajorVersion = 0x1000;
  ALCenum MinorVersion = 0x1001;
  ALCenum AttributesSize = 0x1002;
  ALCenum AllAttributes = 0x1003;
};
extern TALCConstants ALCConstants;

// Loads the EFX entry points for `device`: true only when the library is available, the
// device reports "ALC_EXT_EFX" and all 33 entry points resolve (else they are all null).
bool LoadEFXExtensions(ALCdevice* device);

// Devices open on the library now; the backend counts them so that a restart never
// unloads a library that a device still uses.
void OpenALDeviceOpened();
void OpenALDeviceClosed();

// Releases the library, waits 500 ms and loads it again. While a device is open, the
// library is kept as it is.
void OpenALRestart();

// Releases a library already held and lets the next ALLibraryAvailable load it, without
// raising; that load logs "OpenAL library not found" when no name loads. Floating-point exceptions need no masking here: they are
// masked by default on x86-64 Linux and nothing in the engine unmasks them.
void InitializeOstrelInternalOpenAL();
// Releases the library (and forgets a load not yet made).
void FinalizeOstrelInternalOpenAL();

}  // namespace ostrel

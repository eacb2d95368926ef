/*
 * Plays sounds through OpenAL: it opens the device and context, turns sound files into OpenAL
 * buffers and drives the sources that play them. A completely loaded file is copied into one
 * buffer, which is attached to a source. A streamed file belongs to the source instead: a small
 * set of buffers is filled up front, and a feeder thread then refills and requeues the ones
 * already played. That thread shares the file, the block and the source with its owner, so it must
 * be stopped before any of them is released, and its warnings wait in a list until the owner logs
 * them.
 */
#include "audio/OstrelOpenALSoundBackend.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "audio/OstrelSoundEngine.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

constexpr const char* SoundCategory = "Sound";

void SleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string ALString(ALenum param) {
  const ALchar* s = alGetString(param);
  // alGetString gives null when it fails, for example without a current context; the caller gets
  // an empty text instead.
  return s ? std::string(s) : std::string();
}

// Cuts characters up to and including the space from both ends, so control characters go as well.
// A text made only of them becomes empty.
std::string TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// The major and minor numbers of an AL_VERSION text such as "1.1 ALSOFT 1.19.1".
void ParseALVersion(const std::string& version, int& major, int& minor) {
  // Both numbers stay 0 when there is no dot, and each stays 0 on its own when its text is not a
  // number. For "1.1 ALSOFT 1.19.1" the dot is at 1 and the space at 3, so the major text is "1"
  // and the minor text is the 3 - 1 - 1 = 1 character after the dot, again "1". Without a space
  // the minor text runs to the end.
  major = minor = 0;
  const size_t dot = version.find('.');
  if (dot == std::string::npos) return;
  const size_t space = version.find(' ', dot + 1);
  int32_t value = 0;
  if (TryStrToInt(TrimText(std::string_view(version).substr(0, dot)), value)) major = value;
  const std::string minorText =
      TrimText(std::string_view(version).substr(dot + 1, space == std::string::npos ? std::string::npos : space - dot - 1));
  value = 0;
  if (TryStrToInt(minorText, value)) minor = value;
}

void SendVector(ALuint source, ALenum param, const TVector3& v) { alSource3f(source, param, v.X(), v.Y(), v.Z()); }

}  // namespace

ALenum ALDataFormat(TSoundDataFormat format) {
  switch (format) {
    case TSoundDataFormat::sfMono8: return AL_FORMAT_MONO8;
    case TSoundDataFormat::sfMono16: return AL_FORMAT_MONO16;
    case TSoundDataFormat::sfStereo8: return AL_FORMAT_STEREO8;
    case TSoundDataFormat::sfStereo16: return AL_FORMAT_STEREO16;
  }
  // Reached only by a value outside the enumeration, since the switch covers the named formats.
  return AL_FORMAT_MONO8;
}

// ---------------------------------------------------------------------------------------------
// TOpenALSoundEngineBackend

TOpenALSoundEngineBackend::~TOpenALSoundEngineBackend() {
  // Uses CloseHandles rather than ContextClose, which can rethrow an OpenAL error and must not do
  // so from a destructor.
  if (FALDevice || FALContext) CloseHandles();
}

ALCdevice* TOpenALSoundEngineBackend::OpenDevice(const std::string& Device) {
  // A null name asks OpenAL for its default device, so an empty Device means the default one.
  return alcOpenDevice(Device.empty() ? nullptr : Device.c_str());
}

const ALCint* TOpenALSoundEngineBackend::ContextAttributes() { return nullptr; }

bool TOpenALSoundEngineBackend::ContextOpen(const std::string& Device, std::string& Information) {
  // Changing the device after an earlier successful opening restarts OpenAL, and the old handles
  // have to be closed before that. Opening the same device again skips the restart.
  if (FWasOpenedBefore && Device != FLastDevice) {
    if (FALDevice || FALContext) CloseHandles();
    OpenALRestart();
  }
  FEFXSupported = false;
  Information.clear();
  FALMajorVersion = FALMinorVersion = 0;

  if (!ALLibraryAvailable()) throw EOpenALInitError("OpenAL library is not available");
  if (FALDevice || FALContext) CloseHandles();  // opened again without a close

  FALDevice = OpenDevice(Device);
  if (!FALDevice) {
    std::string message = Format("OpenAL audio device \"%s\" is not available", Device);
    if (Device.empty())
      message +=
          ".\r\nNote: It seems that even the default audio device is unavailable. "
          "Please check that the OpenAL library (libopenal.so.1, in the Debian package libopenal1) is installed "
          "and that the system has a working audio output (OpenAL Soft's ALSOFT_DRIVERS=null gives a silent one).";
    throw EOpenALError(message);
  }
  // Reported as soon as the device is open, before the context exists, so that it pairs with the
  // OpenALDeviceClosed call in CloseHandles if creating the context fails.
  OpenALDeviceOpened();
  // A failure from here on closes what is open, so that no device is left behind.
  try {
    FALContext = alcCreateContext(FALDevice, ContextAttributes());
    CheckALC(FALDevice, "initializing OpenAL (alcCreateContext)");
    if (!FALContext) throw EALCError(ALC_INVALID_CONTEXT, "OpenAL error ALC_xxx at initializing OpenAL (alcCreateContext) : no context");
    alcMakeContextCurrent(FALContext);
    CheckALC(FALDevice, "initializing OpenAL (alcMakeContextCurrent)");
  } catch (...) {
    CloseHandles();
    throw;
  }
  // From here on the context is current, which the alGetString queries below depend on.
  OpenALDetectImplementation();
  FEFXSupported = LoadEFXExtensions(FALDevice);

  const std::string version = ALString(AL_VERSION);
  ParseALVersion(version, FALMajorVersion, FALMinorVersion);
  Information = Format("OpenAL version: %s (major: %d, minor: %d)\r\nRenderer: %s\r\nVendor: %s\r\nExtensions: %s",
                       version, FALMajorVersion, FALMinorVersion, ALString(AL_RENDERER), ALString(AL_VENDOR),
                       ALString(AL_EXTENSIONS));
  // Remembered only after a complete success, so a failed attempt does not change which device the
  // next call compares with.
  FWasOpenedBefore = true;
  FLastDevice = Device;
  return true;
}

// Closes whatever is open without checking for errors, which suits the destructor and the failure
// path of ContextOpen. The context goes before its device, because a device that still has
// contexts cannot be closed. Cleared handles make a second call harmless.
void TOpenALSoundEngineBackend::CloseHandles() {
  if (FALContext) {
    if (!OpenALSampleImplementation() && alcGetCurrentContext() == FALContext) alcMakeContextCurrent(nullptr);
    alcDestroyContext(FALContext);
    FALContext = nullptr;
  }
  if (FALDevice) {
    alcCloseDevice(FALDevice);
    FALDevice = nullptr;
    OpenALDeviceClosed();
  }
}

// Does the work of CloseHandles with error checks before and after the context is destroyed. The
// first error found is the one raised, and by then both handles are null.
void TOpenALSoundEngineBackend::ContextClose() {
  FEFXSupported = false;
  if (!ALLibraryAvailable()) return;
  // The checks raise only once the handles are closed: a pending error never keeps the
  // device open.
  std::exception_ptr failure;
  try {
    if (FALDevice) CheckALC(FALDevice, "right before closing OpenAL context");
  } catch (...) {
    failure = std::current_exception();
  }
  if (FALContext) {
    if (!OpenALSampleImplementation()) alcMakeContextCurrent(nullptr);
    alcDestroyContext(FALContext);
    FALContext = nullptr;
    try {
      // The device has to be still open here, since the error is read from it.
      if (FALDevice) CheckALC(FALDevice, "closing OpenAL context");
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (FALDevice) {
    alcCloseDevice(FALDevice);
    FALDevice = nullptr;
    OpenALDeviceClosed();
  }
  if (failure) std::rethrow_exception(failure);
}

// The loading mode picks the buffer class, and that class later decides how a source plays it:
// SetBuffer and Play of the source branch on the same two types.
std::unique_ptr<TSoundBufferBackend> TOpenALSoundEngineBackend::CreateBuffer(TSoundLoading Loading) {
  switch (Loading) {
    case TSoundLoading::slComplete: return std::make_unique<TOpenALSoundBufferBackend>(this);
    case TSoundLoading::slStreaming: return std::make_unique<TOpenALStreamBufferBackend>(this);
  }
  throw EInternalError("TOpenALSoundEngineBackend.CreateBuffer: Invalid SoundLoading");
}

std::unique_ptr<TSoundSourceBackend> TOpenALSoundEngineBackend::CreateSource() {
  return std::make_unique<TOpenALSoundSourceBackend>(this);
}

// Adds nothing when the library is missing. The enumeration extension is asked of the null device,
// so no device needs to be open.
void TOpenALSoundEngineBackend::DetectDevices(TSoundDeviceList& Devices) {
  if (!ALLibraryAvailable()) {
    LogLine(SoundCategory, "OpenAL is not available, cannot list available audio devices");
    return;
  }
  if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT")) {
    const ALCchar* list = alcGetString(nullptr, ALCConstants.DeviceSpecifier);
    // Names each ended by a zero byte; an empty name ends the list.
    for (const ALCchar* p = list; p && *p; p += std::strlen(p) + 1) Devices.Add(p, p);
    return;
  }
  LogLine(SoundCategory,
          "OpenAL does not support getting the list of available audio devices (missing ALC_ENUMERATION_EXT), "
          "probably old OpenAL.");
  if (OpenALSampleImplementation()) {
    static const char* const Keys[6][2] = {
        {"native", "Operating System Native"},
        {"sdl", "SDL (Simple DirectMedia Layer)"},
        {"esd", "Esound (Enlightened Sound Daemon)"},
        {"alsa", "ALSA (Advanced Linux Sound Architecture)"},
        {"waveout", "WAVE File Output"},
        {"null", "Null Device (No Output)"},
    };
    // The name passed later to ContextOpen is the specifier text, not the caption: the key "alsa"
    // gives "'(( devices '(alsa) ))".
    for (const auto& key : Keys) Devices.Add(std::string("'(( devices '(") + key[0] + ") ))", key[1]);
  }
}

void TOpenALSoundEngineBackend::SetVolume(float Value) { alListenerf(AL_GAIN, Value); }

// The linear model needs OpenAL 1.1; on an older version a request for it falls back to the
// inverse model.
void TOpenALSoundEngineBackend::SetDistanceModel(TSoundDistanceModel Model) {
  if (Model == TSoundDistanceModel::dmLinear && ALVersion11())
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
  else
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
}

void TOpenALSoundEngineBackend::SetDopplerFactor(float Value) { alDopplerFactor(Value); }

void TOpenALSoundEngineBackend::SetListener(const TVector3& Position, const TVector3& Direction, const TVector3& Up) {
  alListener3f(AL_POSITION, Position.X(), Position.Y(), Position.Z());
  // OpenAL takes the orientation as six floats in one call, the direction first and the up vector
  // after it.
  const ALfloat orientation[6] = {Direction.X(), Direction.Y(), Direction.Z(), Up.X(), Up.Y(), Up.Z()};
  alListenerfv(AL_ORIENTATION, orientation);
}

// ---------------------------------------------------------------------------------------------
// TOpenALSoundBufferBackend

TOpenALSoundBufferBackend::~TOpenALSoundBufferBackend() {
  // After ContextClose the name is 0, so nothing is deleted twice.
  if (FALBuffer != 0 && ALLibraryAvailable()) alDeleteBuffers(1, &FALBuffer);
}

void TOpenALSoundBufferBackend::ContextOpenFromSoundFile(TSoundFile& File) {
  // OpenAL takes the size as a 32-bit signed ALsizei. A file of 3,000,000,000 bytes would wrap to
  // a negative size in the cast below, so it is refused before a buffer is made.
  if (File.DataSize() > INT_MAX)
    throw EOpenALError(Format("Sound file \"%s\" is too large for an OpenAL buffer (%d bytes)",
                              UrlForDisplay(File.Url()), File.DataSize()));
  CheckAL("Checking before TOpenALSoundBufferBackend.ContextOpen", true);
  alGenBuffers(1, &FALBuffer);
  alBufferData(FALBuffer, ALDataFormat(File.DataFormat()), File.Data(), ALsizei(File.DataSize()),
               ALsizei(File.Frequency()));
  // One check covers both generating and filling the buffer. On failure the name is released and
  // set back to 0, so that ContextClose and the destructor have nothing left to delete.
  const ALenum error = alGetError();
  if (error != AL_NO_ERROR) {
    if (FALBuffer != 0) alDeleteBuffers(1, &FALBuffer);
    FALBuffer = 0;
    throw EALError(error, Format("OpenAL error when doing %s: (%d) %s", "alBufferData", error, ALErrorText(error)));
  }
}

void TOpenALSoundBufferBackend::ContextClose() {
  if (FALBuffer != 0) {
    alDeleteBuffers(1, &FALBuffer);
    FALBuffer = 0;
  }
  // The OpenAL buffer is released first, then the base class closes its own part.
  TSoundBufferBackendFromSoundFile::ContextClose();
}

// ---------------------------------------------------------------------------------------------
// TOpenALSoundSourceBackend

TOpenALSoundSourceBackend::TOpenALSoundSourceBackend(TOpenALSoundEngineBackend* engine)
    : TSoundSourceBackend(engine), FALEngine(engine) {}

TOpenALSoundSourceBackend::~TOpenALSoundSourceBackend() {
  if (FOpened && ALLibraryAvailable()) ContextClose();
}

// Raises ENoMoreSources when the pool is exhausted, so that a caller can tell this from other
// OpenAL errors. FOpened becomes true only with a valid source name, and ContextClose relies on
// that before deleting it.
void TOpenALSoundSourceBackend::ContextOpen() {
  CheckAL("Checking before TOpenALSoundSourceBackend.ContextOpen");
  alGenSources(1, &FALSource);
  const ALenum error = alGetError();
  // OpenAL Soft answers a full pool with AL_OUT_OF_MEMORY, other libraries with
  // AL_INVALID_VALUE: both mean there is no source left.
  if (error == AL_INVALID_VALUE || error == AL_OUT_OF_MEMORY) {
    FALSource = 0;
    throw ENoMoreSources("No more sound sources available");
  }
  if (error != AL_NO_ERROR) {
    FALSource = 0;
    throw EALError(error, "OpenAL error AL_xxx at creation of sound : " + ALErrorText(error));
  }
  FOpened = true;
  // A zero direction makes the source radiate equally to all sides.
  alSource3f(FALSource, AL_DIRECTION, 0, 0, 0);
  alSourcef(FALSource, AL_CONE_OUTER_GAIN, 0);
}

// The feeder is stopped before the flush, so that a warning it queues on its way out is logged
// too.
void TOpenALSoundSourceBackend::FreeStreaming() {
  if (!FStreaming) return;
  FStreaming->StopFeeder();
  FStreaming->FlushWarnings();
  FStreaming.reset();
}

void TOpenALSoundSourceBackend::ContextClose() {
  // Streaming ends while the source still exists, because the destructor of TOpenALStreaming stops
  // the source and unqueues its buffers by name.
  FreeStreaming();
  if (FOpened) {
    alDeleteSources(1, &FALSource);
    FALSource = 0;
    FOpened = false;
  }
  FBuffer = nullptr;
}

// A paused source counts as in use. The call also logs what the feeder has queued so far, which
// brings its warnings out during playback.
bool TOpenALSoundSourceBackend::PlayingOrPaused() {
  if (FStreaming) FStreaming->FlushWarnings();
  ALint state = AL_STOPPED;
  alGetSourcei(FALSource, AL_SOURCE_STATE, &state);
  return state == AL_PLAYING || state == AL_PAUSED;
}

// Does nothing without a buffer. A stereo file on a spatial source is still played, after a
// warning.
void TOpenALSoundSourceBackend::Play(bool BufferChangedRecently) {
  if (!FBuffer) return;
  if (FSpatial && DataFormatStereo(FBuffer->DataFormat()))
    LogWarning(SoundCategory, Format("Stereo sound files are *never* played as spatial by OpenAL. Convert sound file \"%s\" to "
                      "mono (e.g. by Audacity or SOX).",
                      UrlForDisplay(FBuffer->Url())));
  if (FBuffer->Is<TOpenALStreamBufferBackend>()) {
    if (!FStreaming) return;  // its stream could not be opened
    FStreaming->FlushWarnings();
    // The source is started before the feeder, so the feeder's state check does not meet a source
    // that has not begun to play.
    alSourcePlay(FALSource);
    FStreaming->Start();
  } else if (auto* buffer = dynamic_cast<TOpenALSoundBufferBackend*>(FBuffer)) {
    if (BufferChangedRecently && buffer->ALBuffer() != 0) {
      CheckAL("TOpenALSoundSourceBackend.Play");
      // The source should report its new buffer at once; a library that never does is
      // not waited for longer than about a second.
      bool taken = false;
      // At most 100 tries with 10 ms between them, hence about one second.
      for (int i = 0; i < 100 && !taken; ++i) {
        ALint current = 0;
        alGetSourcei(FALSource, AL_BUFFER, &current);
        taken = ALuint(current) == buffer->ALBuffer();
        if (!taken) SleepMilliseconds(10);
      }
      if (!taken)
        LogWarning(SoundCategory, Format("OpenAL source does not report the buffer of \"%s\" after 1 second; playing it anyway",
                                         UrlForDisplay(buffer->Url())));
    }
    alSourcePlay(FALSource);
  } else {
    throw EInternalError(Format("Cannot play buffer class type %s", FBuffer->ClassName()));
  }
}

void TOpenALSoundSourceBackend::Stop() {
  // The feeder would otherwise take the stop for an underrun and play again.
  if (FStreaming) {
    // StopFeeder returns only after the thread has ended, so nothing can restart the source after
    // alSourceStop.
    FStreaming->StopFeeder();
    FStreaming->FlushWarnings();
  }
  alSourceStop(FALSource);
}

// The value is kept even when the source is not spatial, and SetSpatial(true) sends it then.
// Velocity and the two distances follow the same rule.
void TOpenALSoundSourceBackend::SetPosition(const TVector3& Value) {
  FPosition = Value;
  if (FSpatial) SendVector(FALSource, AL_POSITION, Value);
}

void TOpenALSoundSourceBackend::SetVelocity(const TVector3& Value) {
  FVelocity = Value;
  if (FSpatial) SendVector(FALSource, AL_VELOCITY, Value);
}

// A streamed source never gets AL_LOOPING: OpenAL would repeat the queued buffers and not report
// them as processed, leaving the feeder nothing to refill. FillBuffer loops such a sound by
// rewinding its file.
void TOpenALSoundSourceBackend::SendLooping() {
  const bool streamed = FBuffer && FBuffer->Is<TOpenALStreamBufferBackend>();
  alSourcei(FALSource, AL_LOOPING, Loop() && !streamed ? AL_TRUE : AL_FALSE);
}

void TOpenALSoundSourceBackend::SetLoop(bool Value) {
  // Stored atomically, because the feeder thread asks for looping in FillBuffer while the owner
  // may change it. The change takes effect the next time the file runs out.
  FLoop.store(Value, std::memory_order_relaxed);
  SendLooping();
}

// Without spatial sound the source is placed relative to the listener at zero distance with no
// rolloff, so the listener's movement does not alter it. Turning it on again restores the stored
// position, velocity and distances.
void TOpenALSoundSourceBackend::SetSpatial(bool Value) {
  FSpatial = Value;
  alSourcei(FALSource, AL_SOURCE_RELATIVE, Value ? AL_FALSE : AL_TRUE);
  if (Value) {
    alSourcef(FALSource, AL_ROLLOFF_FACTOR, 1);
    SendVector(FALSource, AL_POSITION, FPosition);
    SendVector(FALSource, AL_VELOCITY, FVelocity);
    alSourcef(FALSource, AL_REFERENCE_DISTANCE, FReferenceDistance);
    alSourcef(FALSource, AL_MAX_DISTANCE, FMaxDistance);
  } else {
    alSourcef(FALSource, AL_ROLLOFF_FACTOR, 0);
    SendVector(FALSource, AL_POSITION, TVector3{});
    SendVector(FALSource, AL_VELOCITY, TVector3{});
  }
}

void TOpenALSoundSourceBackend::SetVolume(float Value) { alSourcef(FALSource, AL_GAIN, Value); }
void TOpenALSoundSourceBackend::SetMinGain(float Value) { alSourcef(FALSource, AL_MIN_GAIN, Value); }
void TOpenALSoundSourceBackend::SetMaxGain(float Value) { alSourcef(FALSource, AL_MAX_GAIN, Value); }
void TOpenALSoundSourceBackend::SetPitch(float Value) { alSourcef(FALSource, AL_PITCH, Value); }

void TOpenALSoundSourceBackend::SetReferenceDistance(float Value) {
  FReferenceDistance = Value;
  if (FSpatial) alSourcef(FALSource, AL_REFERENCE_DISTANCE, Value);
}

void TOpenALSoundSourceBackend::SetMaxDistance(float Value) {
  FMaxDistance = Value;
  if (FSpatial) alSourcef(FALSource, AL_MAX_DISTANCE, Value);
}

void TOpenALSoundSourceBackend::SetBuffer(TSoundBufferBackend* Value) {
  // The old stream goes first, since its destructor sets AL_BUFFER to 0 on this same source and
  // would detach a buffer assigned before it.
  FreeStreaming();
  FBuffer = Value;
  if (!Value) {
    alSourcei(FALSource, AL_BUFFER, 0);
  } else if (auto* buffer = dynamic_cast<TOpenALSoundBufferBackend*>(Value)) {
    // Has to follow the assignment of FBuffer, whose type decides whether OpenAL may loop the
    // source.
    SendLooping();
    alSourcei(FALSource, AL_BUFFER, ALint(buffer->ALBuffer()));
  } else if (auto* stream = dynamic_cast<TOpenALStreamBufferBackend*>(Value)) {
    SendLooping();
    // A source that held a whole-file buffer cannot take a queue until it is detached.
    alSourcei(FALSource, AL_BUFFER, 0);
    try {
      // The constructor opens the file and queues its first samples, so it can raise. FBuffer is
      // then cleared, and a later Play does nothing.
      FStreaming = std::make_unique<TOpenALStreaming>(this, stream);
    } catch (...) {
      FBuffer = nullptr;
      throw;
    }
  } else {
    FBuffer = nullptr;
    throw EInternalError(Format("Cannot assign buffer class type %s", Value->ClassName()));
  }
}

// Answers 0 on OpenAL older than 1.1, which does not have AL_SEC_OFFSET.
float TOpenALSoundSourceBackend::Offset() {
  if (!FALEngine->ALVersion11()) return 0;
  ALfloat seconds = 0;
  alGetSourcef(FALSource, AL_SEC_OFFSET, &seconds);
  return seconds;
}

void TOpenALSoundSourceBackend::SetOffset(float Seconds) {
  if (!FALEngine->ALVersion11()) return;
  // Errors left by earlier calls are handled first, so that alGetError below reports on the offset
  // alone. An offset OpenAL finds out of range is only logged, while other errors are raised.
  CheckAL("Checking before TOpenALSoundSourceBackend.SetOffset work", true);
  alSourcef(FALSource, AL_SEC_OFFSET, Seconds);
  const ALenum error = alGetError();
  if (error == AL_INVALID_VALUE)
    LogWarning(SoundCategory, Format("Ignoring TOpenALSoundSourceBackend.SetOffset with offset %f", Seconds));
  else if (error != AL_NO_ERROR)
    throw EALError(error, "OpenAL error AL_xxx at setting sound offset : " + ALErrorText(error));
}

// ---------------------------------------------------------------------------------------------
// Streaming

TOpenALStreaming::TOpenALStreaming(TOpenALSoundSourceBackend* source, TOpenALStreamBufferBackend* buffer)
    : FSource(source), FBuffer(buffer), FBlock(BlockSize) {
  // The file is opened before any OpenAL buffer is generated, so a failure here leaves no buffers
  // to delete.
  FFile = std::make_unique<TStreamedSoundFile>(buffer->Url());
  buffer->ReadPropertiesFromStreamedFile(*FFile);
  CheckAL("Checking before TOpenALStreaming creation", true);
  alGenBuffers(BufferCount, FALBuffers.data());
  CheckAL("alGenBuffers");
  // Buffers are filled in order until one gets no samples. A short file that is not looped may
  // thus queue fewer than BufferCount; the rest stay empty, but are still deleted with the others.
  try {
    while (FQueuedAtStart < BufferCount && FillBuffer(FALBuffers[FQueuedAtStart]) > 0) ++FQueuedAtStart;
    if (FQueuedAtStart > 0) {
      alSourceQueueBuffers(source->ALSource(), FQueuedAtStart, FALBuffers.data());
      CheckAL("alSourceQueueBuffers");
    }
  } catch (...) {
    alDeleteBuffers(BufferCount, FALBuffers.data());
    CheckAL("alDeleteBuffers", true);
    FlushWarnings();
    throw;
  }
  FlushWarnings();
}

// The order matters: the feeder stops using the source and file, stopping the source marks its
// queued buffers as processed, and unqueuing them lets them be deleted. OpenAL refuses to delete a
// buffer that is still queued.
TOpenALStreaming::~TOpenALStreaming() {
  StopFeeder();
  const ALuint source = FSource->ALSource();
  alSourceStop(source);
  ALint processed = 0;
  alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
  for (ALint i = 0; i < processed; ++i) {
    ALuint b = 0;
    alSourceUnqueueBuffers(source, 1, &b);
  }
  alDeleteBuffers(BufferCount, FALBuffers.data());
  FFile.reset();
  alSourcei(source, AL_BUFFER, 0);
  FlushWarnings();
}

void TOpenALStreaming::Start() {
  // Ends a feeder left from an earlier Play, so that two threads never read the file and the block
  // at once.
  StopFeeder();
  // A file without samples queued nothing: there is nothing to feed.
  if (FQueuedAtStart == 0) return;
  FFeeder = std::make_unique<TOpenALStreamFeedThread>(this);
  FFeeder->Start();
}

// Waits for Execute to return, which may take one 10 ms sleep plus a refill in progress. Does
// nothing without a feeder, so repeated calls are harmless.
void TOpenALStreaming::StopFeeder() {
  if (!FFeeder) return;
  FFeeder->Terminate();
  FFeeder->WaitFor();
  FFeeder.reset();
}

// A feeder that reached the end of the file is still held in FFeeder, so its finished state is
// checked as well.
bool TOpenALStreaming::FeederRunning() const { return FFeeder && FFeeder->Started() && !FFeeder->Finished(); }

// Lets the feeder thread leave a message without logging it itself; FlushWarnings logs it later on
// the calling thread.
void TOpenALStreaming::QueueWarning(std::string message) {
  std::lock_guard<std::mutex> lock(FWarningsLock);
  FWarnings.push_back(std::move(message));
}

void TOpenALStreaming::FlushWarnings() {
  std::vector<std::string> warnings;
  {
    std::lock_guard<std::mutex> lock(FWarningsLock);
    // The list is swapped out under the lock and logged after it is released, so slow logging does
    // not hold up the feeder.
    warnings.swap(FWarnings);
  }
  for (const std::string& w : warnings) LogWarning(SoundCategory, w);
}

// Reads the next block of the file into `buffer` and returns the bytes stored, or 0 at the end,
// when the buffer is left untouched. It takes no lock: the constructor calls it before a feeder
// exists, and after that only the feeder does.
int64_t TOpenALStreaming::FillBuffer(ALuint buffer) {
  const int sampleSize = DataFormatSampleSize(FFile->DataFormat());
  auto readBlock = [&] {
    const int64_t n = FFile->Read(FBlock.data(), BlockSize);
    // With samples of 4 bytes, a read of 4,098 bytes gives 4,098 - 2 = 4,096.
    return n - n % sampleSize;  // a partial sample at the very end is dropped
  };
  int64_t n = readBlock();
  // Rewinds only once per call, so a looped file without samples ends the stream instead of
  // spinning here forever.
  if (n <= 0 && FSource->Loop()) {
    FFile->Rewind();
    n = readBlock();
    if (n <= 0)
      QueueWarning(Format("Streamed sound file \"%s\" has no samples after rewinding, looping ends",
                          UrlForDisplay(FFile->Url())));
  }
  if (n <= 0) return 0;
  alBufferData(buffer, ALDataFormat(FFile->DataFormat()), FBlock.data(), ALsizei(n), ALsizei(FFile->Frequency()));
  CheckAL("alBufferData");
  return n;
}

// ---------------------------------------------------------------------------------------------
// TOpenALStreamFeedThread

TOpenALStreamFeedThread::~TOpenALStreamFeedThread() {
  // Ends the thread before its object goes away, since Execute still uses it.
  Terminate();
  WaitFor();
}

// Polls about every 10 ms, refills each buffer the source has finished and puts it back at the end
// of the queue, which keeps the samples in file order.
void TOpenALStreamFeedThread::Execute() {
  const ALuint source = FStreaming->Source()->ALSource();
  // Any error ends the stream (the buffers still queued play out); the errors checked
  // here are this thread's own calls'.
  try {
    while (!Terminated()) {
      SleepMilliseconds(10);
      // Asked again after the sleep, so that a stop requested meanwhile does not touch the source
      // any more.
      if (Terminated()) break;
      ALint processed = 0;
      alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
      CheckAL("alGetSourcei(AL_BUFFERS_PROCESSED)");
      for (ALint i = 0; i < processed; ++i) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        CheckAL("alSourceUnqueueBuffers");
        // The end of the stream.
        if (FStreaming->FillBuffer(buffer) < 1) return;
        alSourceQueueBuffers(source, 1, &buffer);
        CheckAL("alSourceQueueBuffers");
      }
      ALint state = AL_STOPPED;
      alGetSourcei(source, AL_SOURCE_STATE, &state);
      // A source that played its whole queue before the refill has stopped by itself, and queuing
      // alone does not start it again. A paused source is left paused. At the end of the file the
      // thread has already returned above, so the finished sound is not restarted.
      if (state != AL_PLAYING && state != AL_PAUSED) alSourcePlay(source);  // an underrun
      CheckAL("alSourcePlay");
    }
  } catch (const std::exception& e) {
    // The message is queued because this runs on the feeder thread, and an exception leaving
    // Execute would have no caller to handle it.
    FStreaming->QueueWarning(Format("Streaming sound stopped: %s", e.what()));
  }
}

// ---------------------------------------------------------------------------------------------

void UseOpenALSoundBackend(TSoundEngine& engine) { engine.SetBackend(std::make_unique<TOpenALSoundEngineBackend>()); }

// Installs the backend in the engine that SoundEngine() returns.
void UseOpenALSoundBackend() { UseOpenALSoundBackend(*SoundEngine()); }

}  // namespace ostrel

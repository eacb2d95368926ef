// The sound backend over OpenAL (OstrelInternalOpenAL): the engine backend with its device
// and context, sources, buffers decoded whole and uploaded once, and streamed buffers that
// each playing source decodes on a feeder thread of its own, keeping 4 buffers of 32,768
// bytes queued and refilling them every 10 ms.
//
// Threads: everything runs on the main thread except the feeders. A feeder calls OpenAL
// for its own source (processed-buffer queries, unqueue, fill, queue, play after an
// underrun) and reads its own streamed file; the main thread touches a stream's file and
// buffers only while its feeder does not run. The only value both share is the source's
// Loop flag (atomic). OpenAL errors are each thread's own (the binding reads the error of
// every call under one lock, OstrelInternalOpenAL): a feeder checks its calls and ends its
// stream with a warning on an error, which no check of the main thread ever sees, and a
// feeder never takes an error of the main thread's calls. Warnings of a feeder are logged
// by the main thread at its next call on the source.
#pragma once

#include <array>
#include <atomic>
#include <cfloat>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/OstrelInternalALUtils.h"
#include "audio/OstrelInternalAbstractSoundBackend.h"
#include "audio/OstrelInternalOpenAL.h"
#include "base/OstrelThreads.h"

namespace ostrel {

class TOpenALStreaming;
class TSoundEngine;

// The OpenAL sample format of a sound format (AL_FORMAT_MONO8 ... AL_FORMAT_STEREO16).
ALenum ALDataFormat(TSoundDataFormat format);

// One OpenAL device and context.
class TOpenALSoundEngineBackend : public TSoundEngineBackend {
  OSTREL_CLASS(TOpenALSoundEngineBackend, TSoundEngineBackend)
public:
  TOpenALSoundEngineBackend() = default;
  // Closes a context still open.
  ~TOpenALSoundEngineBackend() override;

  // Opens the device (restarting the library first when an earlier open was of another
  // device) and makes a context current on it. Raises EOpenALInitError "OpenAL library is
  // not available"; EOpenALError "OpenAL audio device \"NAME\" is not available" (for the
  // default device followed by a note on what to check); EALCError when the context
  // cannot be made. Never returns false. Information starts with "OpenAL version: ".
  bool ContextOpen(const std::string& Device, std::string& Information) override;
  void ContextClose() override;
  // slComplete: TOpenALSoundBufferBackend; slStreaming: TOpenALStreamBufferBackend.
  std::unique_ptr<TSoundBufferBackend> CreateBuffer(TSoundLoading Loading) override;
  std::unique_ptr<TSoundSourceBackend> CreateSource() override;
  // The devices of ALC_ENUMERATION_EXT (caption = name).
  void DetectDevices(TSoundDeviceList& Devices) override;
  void SetVolume(float Value) override;
  // dmLinear falls back to the inverse model before OpenAL 1.1.
  void SetDistanceModel(TSoundDistanceModel Model) override;
  void SetDopplerFactor(float Value) override;
  void SetListener(const TVector3& Position, const TVector3& Direction, const TVector3& Up) override;

  // From the AL_VERSION text of the last open; 0 when unknown.
  int ALMajorVersion() const { return FALMajorVersion; }
  int ALMinorVersion() const { return FALMinorVersion; }
  // Version 1.1 or later.
  bool ALVersion11() const { return FALMajorVersion > 1 || (FALMajorVersion == 1 && FALMinorVersion >= 1); }
  bool EFXSupported() const { return FEFXSupported; }
  ALCdevice* ALDevice() const { return FALDevice; }
  ALCcontext* ALContext() const { return FALContext; }

protected:
  // Opens the device for ContextOpen: alcOpenDevice of the name (none for ""). A test
  // backend may open another kind of device here (a loopback device).
  virtual ALCdevice* OpenDevice(const std::string& Device);
  // The attribute list given to alcCreateContext (zero-terminated; null for none).
  virtual const ALCint* ContextAttributes();

private:
  void CloseHandles();

  int FALMajorVersion = 0, FALMinorVersion = 0;
  ALCdevice* FALDevice = nullptr;
  ALCcontext* FALContext = nullptr;
  bool FEFXSupported = false;
  bool FWasOpenedBefore = false;
  std::string FLastDevice;
};

// A whole decoded file uploaded into one OpenAL buffer.
class TOpenALSoundBufferBackend : public TSoundBufferBackendFromSoundFile {
  OSTREL_CLASS(TOpenALSoundBufferBackend, TSoundBufferBackendFromSoundFile)
public:
  using TSoundBufferBackendFromSoundFile::TSoundBufferBackendFromSoundFile;
  ~TOpenALSoundBufferBackend() override;
  // Deletes the OpenAL buffer.
  void ContextClose() override;
  // The OpenAL buffer name; 0 when none.
  ALuint ALBuffer() const { return FALBuffer; }

protected:
  // Uploads the samples (raises EALError when OpenAL refuses them).
  void ContextOpenFromSoundFile(TSoundFile& File) override;

private:
  ALuint FALBuffer = 0;
};

// A file streamed while it plays: every source playing it has its own stream.
class TOpenALStreamBufferBackend : public TSoundBufferBackendFromStreamedFile {
  OSTREL_CLASS(TOpenALStreamBufferBackend, TSoundBufferBackendFromStreamedFile)
public:
  using TSoundBufferBackendFromStreamedFile::TSoundBufferBackendFromStreamedFile;
};

// One OpenAL source.
class TOpenALSoundSourceBackend : public TSoundSourceBackend {
  OSTREL_CLASS(TOpenALSoundSourceBackend, TSoundSourceBackend)
public:
  explicit TOpenALSoundSourceBackend(TOpenALSoundEngineBackend* engine);
  // Closes the source when it is open.
  ~TOpenALSoundSourceBackend() override;

  // Raises ENoMoreSources "No more sound sources available" when OpenAL has no source
  // left, EALError for its other errors.
  void ContextOpen() override;
  void ContextClose() override;
  bool PlayingOrPaused() override;
  // A whole-file buffer just assigned is played once the source reports it (waiting at
  // most about a second, then a warning); a streamed one starts its feeder.
  void Play(bool BufferChangedRecently) override;
  // Also stops the feeder of a streamed buffer.
  void Stop() override;
  void SetPosition(const TVector3& Value) override;
  void SetVelocity(const TVector3& Value) override;
  // A streamed buffer never loops in OpenAL: its feeder rewinds the file instead.
  void SetLoop(bool Value) override;
  void SetSpatial(bool Value) override;
  void SetVolume(float Value) override;
  void SetMinGain(float Value) override;
  void SetMaxGain(float Value) override;
  // A streamed buffer gets a new stream, whose first buffers are decoded and queued here
  // (raising the file's errors). EInternalError for a buffer of another backend.
  void SetBuffer(TSoundBufferBackend* Value) override;
  void SetPitch(float Value) override;
  void SetReferenceDistance(float Value) override;
  void SetMaxDistance(float Value) override;
  // 0 before OpenAL 1.1.
  float Offset() override;
  // Nothing before OpenAL 1.1; an offset OpenAL refuses is a warning.
  void SetOffset(float Seconds) override;

  TOpenALSoundEngineBackend* ALEngine() const { return FALEngine; }
  ALuint ALSource() const { return FALSource; }
  bool Loop() const { return FLoop.load(std::memory_order_relaxed); }
  bool Spatial() const { return FSpatial; }
  // The stream of the streamed buffer being played; null for other buffers.
  TOpenALStreaming* Streaming() const { return FStreaming.get(); }

private:
  void SendLooping();
  void FreeStreaming();

  TOpenALSoundEngineBackend* FALEngine;
  ALuint FALSource = 0;
  bool FOpened = false;
  std::unique_ptr<TOpenALStreaming> FStreaming;
  bool FSpatial = true;
  TVector3 FPosition{}, FVelocity{};
  float FReferenceDistance = 1;
  float FMaxDistance = FLT_MAX;
  TSoundBufferBackend* FBuffer = nullptr;
  std::atomic<bool> FLoop{false};
};

// The feeder of one stream.
class TOpenALStreamFeedThread : public TThread {
public:
  explicit TOpenALStreamFeedThread(TOpenALStreaming* streaming) : TThread(4194304), FStreaming(streaming) {}
  ~TOpenALStreamFeedThread() override;

protected:
  void Execute() override;

private:
  TOpenALStreaming* FStreaming;
};

// The stream of one source playing a streamed buffer: its own decoded file, 4 OpenAL
// buffers and the feeder that keeps them queued.
class TOpenALStreaming {
public:
  static constexpr int BufferCount = 4;
  static constexpr int BlockSize = 32768;

  // Opens the buffer's file, decodes and queues up to 4 buffers on the source (fewer for a
  // short file). Raises the file's errors and EALError for OpenAL's (nothing is left queued
  // then); an error left by an earlier call is only a warning.
  TOpenALStreaming(TOpenALSoundSourceBackend* source, TOpenALStreamBufferBackend* buffer);
  // Stops the feeder, stops the source, unqueues and deletes the buffers.
  ~TOpenALStreaming();
  TOpenALStreaming(const TOpenALStreaming&) = delete;
  TOpenALStreaming& operator=(const TOpenALStreaming&) = delete;

  // (Re)starts the feeder; called once the source plays. A stream that queued nothing at
  // its creation has no feeder.
  void Start();
  // Tells the feeder to end and waits for it.
  void StopFeeder();
  // A feeder was started and has not ended (it ends with the stream of a file that does
  // not loop, or when stopped).
  bool FeederRunning() const;
  // Logs the warnings the feeder left (main thread).
  void FlushWarnings();

  // Decodes the next block into `buffer`; returns the bytes put there (0 at the end). A
  // looping source rewinds at the end; a file that then gives nothing ends with a warning
  // (it never spins). Raises the file's errors, and EALError when OpenAL refuses the block.
  int64_t FillBuffer(ALuint buffer);
  // A warning for the main thread to log.
  void QueueWarning(std::string message);
  TOpenALSoundSourceBackend* Source() const { return FSource; }

private:
  TOpenALSoundSourceBackend* FSource;
  TOpenALStreamBufferBackend* FBuffer;
  std::array<ALuint, BufferCount> FALBuffers{};
  int FQueuedAtStart = 0;
  std::unique_ptr<TStreamedSoundFile> FFile;
  std::unique_ptr<TOpenALStreamFeedThread> FFeeder;
  std::vector<uint8_t> FBlock;
  std::mutex FWarningsLock;
  std::vector<std::string> FWarnings;
};

// Makes a new TOpenALSoundEngineBackend the backend of `engine` (TSoundEngine::SetBackend:
// an open context is closed first). Every engine starts with it.
void UseOpenALSoundBackend(TSoundEngine& engine);
// The same for the global engine (SoundEngine(), created when missing).
void UseOpenALSoundBackend();

}  // namespace ostrel

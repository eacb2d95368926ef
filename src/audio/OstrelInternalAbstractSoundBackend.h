// The interfaces through which the sound engine talks to an audio library: an engine
// backend (one per engine: context, listener, factory of buffers and sources), a source
// backend (one per pooled source) and a buffer backend (one per loaded sound), with two
// buffer bases that do the file work for every backend: one decodes the whole file, the
// other leaves the decoding to streaming. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "audio/OstrelInternalSoundFile.h"
#include "audio/OstrelSoundBase.h"
#include "base/OstrelVectors.h"

namespace ostrel {

class TSoundBufferBackend;
class TSoundSourceBackend;

// The audio library's side of the sound engine.
class TSoundEngineBackend : public TObject {
  OSTREL_CLASS(TSoundEngineBackend, TObject)
public:
  TSoundEngineBackend() = default;

  // Opens the output on the named device ("" = the default one). True on success, with a
  // description in `Information`; may raise instead of returning false.
  virtual bool ContextOpen(const std::string& Device, std::string& Information) = 0;
  // Closes what ContextOpen opened; safe after a failed open.
  virtual void ContextClose() = 0;
  // A new buffer backend (the caller owns it) for whole-file or streamed loading.
  virtual std::unique_ptr<TSoundBufferBackend> CreateBuffer(TSoundLoading Loading) = 0;
  // A new, not yet opened, source backend (the caller owns it).
  virtual std::unique_ptr<TSoundSourceBackend> CreateSource() = 0;
  // Adds the available outputs to `Devices`. Adds nothing by default.
  virtual void DetectDevices(TSoundDeviceList& Devices);
  // Called every frame while the context is open. Does nothing by default.
  virtual void Update();
  // Listener gain.
  virtual void SetVolume(float Value) = 0;
  virtual void SetDistanceModel(TSoundDistanceModel Model) = 0;
  virtual void SetDopplerFactor(float Value) = 0;
  // Listener placement and orientation.
  virtual void SetListener(const TVector3& Position, const TVector3& Direction, const TVector3& Up) = 0;
};

// One source of the audio library.
class TSoundSourceBackend : public TObject {
  OSTREL_CLASS(TSoundSourceBackend, TObject)
public:
  explicit TSoundSourceBackend(TSoundEngineBackend* engine) : FEngine(engine) {}

  TSoundEngineBackend* Engine() const { return FEngine; }

  // Acquires the library's source. Raises ENoMoreSources when the library has none left.
  virtual void ContextOpen() = 0;
  // Releases it, and any streaming state.
  virtual void ContextClose() = 0;
  // The source is playing or paused. Becomes false by itself when a non-looping playback
  // ends.
  virtual bool PlayingOrPaused() = 0;
  // Starts playing the current buffer from the current offset.
  virtual void Play(bool BufferChangedRecently) = 0;
  virtual void Stop() = 0;
  // Periodic refresh. Does nothing by default.
  virtual void Update(float SecondsPassed);
  // Used only while spatial.
  virtual void SetPosition(const TVector3& Value) = 0;
  virtual void SetVelocity(const TVector3& Value) = 0;
  virtual void SetLoop(bool Value) = 0;
  // False: the sound is heard as is, unattenuated, at the listener.
  virtual void SetSpatial(bool Value) = 0;
  virtual void SetVolume(float Value) = 0;
  virtual void SetMinGain(float Value) = 0;
  virtual void SetMaxGain(float Value) = 0;
  // The buffer to play (not owned; null detaches). After Stop, SetBuffer(nullptr) leaves
  // the source idle.
  virtual void SetBuffer(TSoundBufferBackend* Value) = 0;
  virtual void SetPitch(float Value) = 0;
  // Distance attenuation parameters.
  virtual void SetReferenceDistance(float Value) = 0;
  virtual void SetMaxDistance(float Value) = 0;
  // Does nothing by default.
  virtual void SetPriority(float Value);
  // Playback position in seconds.
  virtual float Offset() = 0;
  // Moves the playback position.
  virtual void SetOffset(float Seconds) = 0;

private:
  TSoundEngineBackend* FEngine;
};

// The loaded data of one sound.
class TSoundBufferBackend : public TObject {
  OSTREL_CLASS(TSoundBufferBackend, TObject)
public:
  explicit TSoundBufferBackend(TSoundEngineBackend* engine) : FEngine(engine) {}

  TSoundEngineBackend* Engine() const { return FEngine; }
  const std::string& Url() const { return FUrl; }

  // Seconds.
  virtual double Duration() = 0;
  virtual TSoundDataFormat DataFormat() = 0;
  virtual uint32_t Frequency() = 0;
  // Loads the sound of `Url`; raises on any load error. Here: stores the URL.
  virtual void ContextOpen(const std::string& Url);
  // Frees what ContextOpen loaded. Does nothing here.
  virtual void ContextClose();

private:
  TSoundEngineBackend* FEngine;
  std::string FUrl;
};

// A buffer decoded whole into memory when it opens (TSoundFile).
class TSoundBufferBackendFromSoundFile : public TSoundBufferBackend {
  OSTREL_CLASS(TSoundBufferBackendFromSoundFile, TSoundBufferBackend)
public:
  using TSoundBufferBackend::TSoundBufferBackend;

  double Duration() override { return FDuration; }
  TSoundDataFormat DataFormat() override { return FDataFormat; }
  uint32_t Frequency() override { return FFrequency; }
  // Stores the URL, loads the whole file, calls SoundFileLoaded with it, copies its
  // duration, format and frequency, calls ContextOpenFromSoundFile, and frees the file.
  void ContextOpen(const std::string& Url) override;

protected:
  // Called with the loaded file before its properties are copied. Does nothing here.
  virtual void SoundFileLoaded(TSoundFile& File);
  // Called with the loaded file once its properties are copied: a backend uploads the
  // samples here. Does nothing here.
  virtual void ContextOpenFromSoundFile(TSoundFile& File);

private:
  double FDuration = 0;
  TSoundDataFormat FDataFormat = TSoundDataFormat::sfMono8;
  uint32_t FFrequency = 0;
};

// A buffer that is decoded while it plays (TStreamedSoundFile): it only knows the URL and,
// once asked, the file's properties.
class TSoundBufferBackendFromStreamedFile : public TSoundBufferBackend {
  OSTREL_CLASS(TSoundBufferBackendFromStreamedFile, TSoundBufferBackend)
public:
  using TSoundBufferBackend::TSoundBufferBackend;

  // The first of them asked opens the file only to read its properties (raising its
  // errors), then frees it.
  double Duration() override;
  TSoundDataFormat DataFormat() override;
  uint32_t Frequency() override;
  // Copies the properties from a file of this buffer's URL that is already open, unless
  // they are known.
  void ReadPropertiesFromStreamedFile(const TStreamedSoundFile& File);

private:
  void NeedProperties();
  bool FPropertiesKnown = false;
  double FDuration = 0;
  TSoundDataFormat FDataFormat = TSoundDataFormat::sfMono8;
  uint32_t FFrequency = 0;
};

}  // namespace ostrel

// A sound backend for the engine's tests that plays nothing and records every call, in
// order, as text ("open()", "s2.volume(0.5)", "s2.play", "close" ...). Buffers are read with
// the real sound-file code (whole or streamed), so missing and broken files fail as they do
// with OpenAL. Sources play until the test ends them (End) or they are stopped.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/OstrelInternalAbstractSoundBackend.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel::audio_tests {

// The calls, shared by a backend and the test (it outlives the engine that owns the backend).
struct TFakeSoundLog {
  std::vector<std::string> Calls;
  // Calls equal to `call`.
  int Count(std::string_view call) const { return int(std::count(Calls.begin(), Calls.end(), call)); }
  // Calls starting with `prefix`.
  int CountPrefix(std::string_view prefix) const {
    return int(std::count_if(Calls.begin(), Calls.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
  }
  // The calls made since `from` (an earlier Calls.size()).
  std::vector<std::string> Since(size_t from) const { return {Calls.begin() + std::ptrdiff_t(from), Calls.end()}; }
};

class TFakeSoundEngineBackend;

class TFakeSoundSourceBackend : public TSoundSourceBackend {
public:
  TFakeSoundSourceBackend(TFakeSoundEngineBackend* engine, int id, std::shared_ptr<TFakeSoundLog> log);
  ~TFakeSoundSourceBackend() override;

  // The playback ended by itself (a non-looping sound reached its end).
  void End() { Playing = false; }

  void ContextOpen() override;
  void ContextClose() override;
  bool PlayingOrPaused() override { return Playing; }
  void Play(bool) override;
  void Stop() override {
    Playing = false;
    Record("stop");
  }
  void SetPosition(const TVector3& v) override { Record("position(" + v.ToRawString() + ")"); }
  void SetVelocity(const TVector3& v) override { Record("velocity(" + v.ToRawString() + ")"); }
  void SetLoop(bool v) override {
    Loop = v;
    Record(std::string("loop(") + (v ? "1" : "0") + ")");
  }
  void SetSpatial(bool v) override { Record(std::string("spatial(") + (v ? "1" : "0") + ")"); }
  void SetVolume(float v) override {
    Volume = v;
    Record("volume(" + FloatToStr(v) + ")");
  }
  void SetMinGain(float v) override { Record("minGain(" + FloatToStr(v) + ")"); }
  void SetMaxGain(float v) override { Record("maxGain(" + FloatToStr(v) + ")"); }
  void SetBuffer(TSoundBufferBackend* v) override {
    Buffer = v;
    Record("buffer(" + (v ? ExtractUrlName(v->Url()) : std::string("none")) + ")");
  }
  void SetPitch(float v) override {
    Pitch = v;
    Record("pitch(" + FloatToStr(v) + ")");
  }
  void SetReferenceDistance(float v) override { Record("referenceDistance(" + FloatToStr(v) + ")"); }
  void SetMaxDistance(float v) override { Record("maxDistance(" + FloatToStr(v) + ")"); }
  void SetPriority(float v) override { Record("priority(" + FloatToStr(v) + ")"); }
  float Offset() override { return 0; }
  void SetOffset(float v) override { Record("offset(" + FloatToStr(v) + ")"); }

  const int Id;
  bool Opened = false;
  bool Playing = false;
  bool Loop = false;
  float Volume = 1, Pitch = 1;
  TSoundBufferBackend* Buffer = nullptr;

private:
  void Record(const std::string& call) { FLog->Calls.push_back("s" + std::to_string(Id) + "." + call); }
  TFakeSoundEngineBackend* FFake;
  std::shared_ptr<TFakeSoundLog> FLog;
};

// A buffer read whole by the real sound-file code.
class TFakeSoundBuffer : public TSoundBufferBackendFromSoundFile {
public:
  TFakeSoundBuffer(TSoundEngineBackend* engine, std::shared_ptr<TFakeSoundLog> log)
      : TSoundBufferBackendFromSoundFile(engine), FLog(std::move(log)) {}
  void ContextOpen(const std::string& url) override {
    FLog->Calls.push_back("buffer.open(" + ExtractUrlName(url) + ")");
    TSoundBufferBackendFromSoundFile::ContextOpen(url);
  }
  void ContextClose() override { FLog->Calls.push_back("buffer.close(" + ExtractUrlName(Url()) + ")"); }

private:
  std::shared_ptr<TFakeSoundLog> FLog;
};

// A buffer streamed by the real sound-file code (its file is opened when its properties
// are asked).
class TFakeStreamBuffer : public TSoundBufferBackendFromStreamedFile {
public:
  TFakeStreamBuffer(TSoundEngineBackend* engine, std::shared_ptr<TFakeSoundLog> log)
      : TSoundBufferBackendFromStreamedFile(engine), FLog(std::move(log)) {}
  void ContextOpen(const std::string& url) override {
    FLog->Calls.push_back("stream.open(" + ExtractUrlName(url) + ")");
    TSoundBufferBackendFromStreamedFile::ContextOpen(url);
  }

private:
  std::shared_ptr<TFakeSoundLog> FLog;
};

class TFakeSoundEngineBackend : public TSoundEngineBackend {
public:
  explicit TFakeSoundEngineBackend(std::shared_ptr<TFakeSoundLog> log) : FLog(std::move(log)) {}

  // ContextOpen answers this; with a non-empty OpenError it raises Exception(OpenError).
  bool OpenResult = true;
  std::string OpenError;
  // Sources the "library" has; -1 for no limit. Opening one more raises ENoMoreSources.
  int SourceLimit = -1;
  // With a text, every source's Play raises Exception(PlayError).
  std::string PlayError;
  // The sources alive, in creation order.
  std::vector<TFakeSoundSourceBackend*> Sources;
  int OpenSources = 0;
  int Updates = 0;

  bool ContextOpen(const std::string& Device, std::string& Information) override {
    FLog->Calls.push_back("open(" + Device + ")");
    if (!OpenError.empty()) throw Exception(OpenError);
    Information = "Fake sound backend";
    return OpenResult;
  }
  void ContextClose() override { FLog->Calls.push_back("close"); }
  std::unique_ptr<TSoundBufferBackend> CreateBuffer(TSoundLoading Loading) override {
    FLog->Calls.push_back(Loading == TSoundLoading::slComplete ? "createBuffer" : "createStream");
    if (Loading == TSoundLoading::slStreaming) return std::make_unique<TFakeStreamBuffer>(this, FLog);
    return std::make_unique<TFakeSoundBuffer>(this, FLog);
  }
  std::unique_ptr<TSoundSourceBackend> CreateSource() override;
  void Update() override { ++Updates; }
  void SetVolume(float Value) override { FLog->Calls.push_back("volume(" + FloatToStr(Value) + ")"); }
  void SetDistanceModel(TSoundDistanceModel Model) override {
    FLog->Calls.push_back(Model == TSoundDistanceModel::dmInverse ? "distanceModel(inverse)" : "distanceModel(linear)");
  }
  void SetDopplerFactor(float Value) override { FLog->Calls.push_back("doppler(" + FloatToStr(Value) + ")"); }
  void SetListener(const TVector3& Position, const TVector3& Direction, const TVector3& Up) override {
    FLog->Calls.push_back("listener(" + Position.ToRawString() + ", " + Direction.ToRawString() + ", " + Up.ToRawString() + ")");
  }

  // The source backend of an engine source.
  static TFakeSoundSourceBackend& Of(TSoundSourceBackend& backend) { return static_cast<TFakeSoundSourceBackend&>(backend); }

private:
  friend class TFakeSoundSourceBackend;
  std::shared_ptr<TFakeSoundLog> FLog;
  int FNextId = 0;
};

inline std::unique_ptr<TSoundSourceBackend> TFakeSoundEngineBackend::CreateSource() {
  auto source = std::make_unique<TFakeSoundSourceBackend>(this, FNextId++, FLog);
  Sources.push_back(source.get());
  return source;
}

inline TFakeSoundSourceBackend::TFakeSoundSourceBackend(TFakeSoundEngineBackend* engine, int id,
                                                        std::shared_ptr<TFakeSoundLog> log)
    : TSoundSourceBackend(engine), Id(id), FFake(engine), FLog(std::move(log)) {}

inline TFakeSoundSourceBackend::~TFakeSoundSourceBackend() { std::erase(FFake->Sources, this); }

inline void TFakeSoundSourceBackend::ContextOpen() {
  TFakeSoundEngineBackend* engine = FFake;
  if (engine->SourceLimit >= 0 && engine->OpenSources >= engine->SourceLimit)
    throw ENoMoreSources("No more sound sources available");
  ++engine->OpenSources;
  Opened = true;
  Record("open");
}

inline void TFakeSoundSourceBackend::Play(bool) {
  if (!FFake->PlayError.empty()) throw Exception(FFake->PlayError);
  Playing = true;
  Record("play");
}

inline void TFakeSoundSourceBackend::ContextClose() {
  if (Opened) --FFake->OpenSources;
  Opened = false;
  Playing = false;
  Record("close");
}

}  // namespace ostrel::audio_tests

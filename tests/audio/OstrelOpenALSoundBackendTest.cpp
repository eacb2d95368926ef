#include "audio/OstrelOpenALSoundBackend.h"

#include <AL/alext.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "OstrelAudioTestSupport.h"
#include "files/OstrelUriUtils.h"

// Inside the namespace, OpenAL's names are the binding's entry points (the OpenAL headers
// also declare the library's own functions, which are not linked).
namespace ostrel {
namespace {

using namespace audio_tests;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int Rate = 44100;

// OpenAL Soft's loopback device: the test renders the mix itself, as mono floats at 44.1
// kHz, so that a mono 16-bit sound played non-spatially comes out sample for sample.
class TLoopbackBackend : public TOpenALSoundEngineBackend {
public:
  // Renders `frames` frames of the mix.
  std::vector<float> Render(size_t frames) {
    std::vector<float> out(frames);
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(ALDevice(), "alcRenderSamplesSOFT"));
    render(ALDevice(), out.data(), ALCsizei(frames));
    return out;
  }

protected:
  ALCdevice* OpenDevice(const std::string&) override {
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    return open ? open(nullptr) : nullptr;
  }
  const ALCint* ContextAttributes() override {
    static const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_MONO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                        ALC_FREQUENCY, Rate, 0};
    return attributes;
  }
};

bool WaitUntil(const std::function<bool()>& condition, double seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

ALint SourceInt(ALuint source, ALenum param) {
  ALint v = 0;
  alGetSourcei(source, param, &v);
  return v;
}

// A source opened on `engine` and set to play as is, at the listener.
std::unique_ptr<TOpenALSoundSourceBackend> OpenSource(TOpenALSoundEngineBackend& engine) {
  auto source = std::unique_ptr<TOpenALSoundSourceBackend>(
      static_cast<TOpenALSoundSourceBackend*>(engine.CreateSource().release()));
  source->ContextOpen();
  source->SetSpatial(false);
  return source;
}

std::unique_ptr<TSoundBufferBackend> OpenBuffer(TOpenALSoundEngineBackend& engine, TSoundLoading loading,
                                                const std::string& url) {
  auto buffer = engine.CreateBuffer(loading);
  buffer->ContextOpen(url);
  return buffer;
}

// The samples of a mono 16-bit file as the loopback device gives them.
std::vector<float> AsFloats(const TBytes& data) {
  std::vector<float> f(data.size() / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = float(int16_t(data[2 * i] | data[2 * i + 1] << 8)) / 32768.0f;
  return f;
}

// Renders `frames` frames in pieces, giving the feeder of `source` the time to refill
// after each piece (it runs every 10 ms, the loopback device as fast as the test asks).
std::vector<float> RenderStreamed(TLoopbackBackend& engine, TOpenALSoundSourceBackend& source, size_t frames) {
  std::vector<float> all;
  while (all.size() < frames) {
    const std::vector<float> piece = engine.Render(std::min<size_t>(2048, frames - all.size()));
    all.insert(all.end(), piece.begin(), piece.end());
    EXPECT_TRUE(WaitUntil([&] {
      return SourceInt(source.ALSource(), AL_BUFFERS_PROCESSED) == 0 || !source.Streaming() ||
             !source.Streaming()->FeederRunning();
    }));
  }
  return all;
}

// The first index where `got` differs from `expected` by more than a rounding error, or -1.
int64_t FirstDifference(const std::vector<float>& got, const std::function<float(size_t)>& expected) {
  for (size_t i = 0; i < got.size(); ++i)
    if (std::fabs(got[i] - expected(i)) > 1e-4f) return int64_t(i);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// The null driver (ALSOFT_DRIVERS=null)

TEST(OstrelOpenALSoundBackend, DefaultDeviceOpens) {
  TOpenALSoundEngineBackend engine;
  std::string information;
  ASSERT_TRUE(engine.ContextOpen("", information));
  EXPECT_THAT(information, StartsWith("OpenAL version: "));
  EXPECT_THAT(information, HasSubstr("\r\nRenderer: "));
  EXPECT_THAT(information, HasSubstr("\r\nVendor: "));
  EXPECT_THAT(information, HasSubstr("\r\nExtensions: "));
  EXPECT_EQ(engine.ALMajorVersion(), 1);
  EXPECT_GE(engine.ALMinorVersion(), 1);
  EXPECT_TRUE(engine.ALVersion11());
  EXPECT_FALSE(OpenALSampleImplementation());

  TSoundDeviceList devices;
  engine.DetectDevices(devices);
  ASSERT_GE(devices.Count(), 1);
  EXPECT_EQ(devices[0]->Name, devices[0]->Caption);

  engine.SetVolume(0.5f);
  engine.SetDopplerFactor(0);
  engine.SetDistanceModel(TSoundDistanceModel::dmLinear);
  EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
  engine.SetDistanceModel(TSoundDistanceModel::dmInverse);
  EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_INVERSE_DISTANCE_CLAMPED);
  engine.SetListener(TVector3{1, 2, 3}, TVector3{0, 0, -1}, TVector3{0, 1, 0});
  ALfloat orientation[6] = {};
  alGetListenerfv(AL_ORIENTATION, orientation);
  EXPECT_EQ(std::vector<float>(orientation, orientation + 6), (std::vector<float>{0, 0, -1, 0, 1, 0}));
  ALfloat gain = 0;
  alGetListenerf(AL_GAIN, &gain);
  EXPECT_EQ(gain, 0.5f);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);

  engine.ContextClose();
  EXPECT_EQ(engine.ALDevice(), nullptr);
  engine.ContextClose();  // safe twice
}

TEST(OstrelOpenALSoundBackend, DeviceNotAvailable) {
  TOpenALSoundEngineBackend engine;
  std::string information;
  EXPECT_EQ(ErrorOf([&] { engine.ContextOpen("No Such Device 42", information); }),
            "EOpenALError: OpenAL audio device \"No Such Device 42\" is not available");
  engine.ContextClose();  // safe after a failed open

  // Even the default device missing: the note follows.
  class TNoDevice : public TOpenALSoundEngineBackend {
  protected:
    ALCdevice* OpenDevice(const std::string&) override { return nullptr; }
  } none;
  const std::string error = ErrorOf([&] { none.ContextOpen("", information); });
  EXPECT_THAT(error, StartsWith("EOpenALError: OpenAL audio device \"\" is not available.\r\nNote: It seems that even "
                                "the default audio device is unavailable. "));
  EXPECT_THAT(error, HasSubstr("libopenal.so.1"));
}

TEST(OstrelOpenALSoundBackend, LibraryMissing) {
  const std::vector<std::string> saved = OpenALLibraryNames;
  OpenALLibraryNames = {"libopenal-not-here.so.1"};
  InitializeOstrelInternalOpenAL();
  EXPECT_FALSE(ALLibraryAvailable());
  TOpenALSoundEngineBackend engine;
  std::string information;
  EXPECT_EQ(ErrorOf([&] { engine.ContextOpen("", information); }),
            "EOpenALInitError: OpenAL library is not available");
  TSoundDeviceList devices;
  TLogCapture log;
  engine.DetectDevices(devices);
  EXPECT_EQ(devices.Count(), 0);
  EXPECT_TRUE(log.Logged("Sound: OpenAL is not available, cannot list available audio devices"));
  engine.ContextClose();
  OpenALLibraryNames = saved;
  InitializeOstrelInternalOpenAL();
  EXPECT_TRUE(ALLibraryAvailable());
}

TEST(OstrelOpenALSoundBackend, NoMoreSources) {
  // OpenAL Soft reads its configuration when the library loads: load it again with a pool
  // of 4 sources.
  TTempDir dir;
  const std::string conf = WriteFile(dir, "alsoft.conf", [] {
    TBytes b;
    Append(b, "[general]\nsources = 4\n");
    return b;
  }());
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  InitializeOstrelInternalOpenAL();
  {
    TOpenALSoundEngineBackend engine;
    std::string information;
    ASSERT_TRUE(engine.ContextOpen("", information));
    std::vector<std::unique_ptr<TSoundSourceBackend>> sources;
    for (int i = 0; i < 4; ++i) {
      sources.push_back(engine.CreateSource());
      EXPECT_EQ(ErrorOf([&] { sources.back()->ContextOpen(); }), "<no exception>");
    }
    auto fifth = engine.CreateSource();
    EXPECT_EQ(ErrorOf([&] { fifth->ContextOpen(); }), "ENoMoreSources: No more sound sources available");
    // A released source can be had again.
    sources[0]->ContextClose();
    EXPECT_EQ(ErrorOf([&] { fifth->ContextOpen(); }), "<no exception>");
    fifth->ContextClose();
    for (auto& s : sources) s->ContextClose();
    engine.ContextClose();
  }
  unsetenv("ALSOFT_CONF");
  InitializeOstrelInternalOpenAL();
}

// ---------------------------------------------------------------------------------------------
// Rendered through the loopback device

class OstrelOpenALLoopback : public ::testing::Test {
protected:
  void SetUp() override {
    std::string information;
    ASSERT_TRUE(Engine.ContextOpen("", information));
  }
  void TearDown() override { Engine.ContextClose(); }
  TLoopbackBackend Engine;
  TTempDir Dir;
};

TEST_F(OstrelOpenALLoopback, WholeFilePlaysAtItsFrequencyAndAmplitude) {
  const TBytes samples = Sine16(440, Rate, Rate, 0.5);
  auto buffer = OpenBuffer(Engine, TSoundLoading::slComplete, WriteFile(Dir, "a440.wav", Wav(1, Rate, 16, samples)));
  EXPECT_EQ(buffer->DataFormat(), TSoundDataFormat::sfMono16);
  EXPECT_DOUBLE_EQ(buffer->Duration(), 1.0);
  auto source = OpenSource(Engine);
  source->SetBuffer(buffer.get());
  source->SetVolume(1);
  source->Play(true);
  EXPECT_TRUE(source->PlayingOrPaused());

  const std::vector<float> out = Engine.Render(8820);  // 0.2 s
  const std::vector<float> in = AsFloats(samples);
  EXPECT_EQ(FirstDifference(out, [&](size_t i) { return in[i]; }), -1);
  float peak = 0;
  int rising = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    peak = std::max(peak, std::fabs(out[i]));
    if (out[i - 1] < 0 && out[i] >= 0) ++rising;
  }
  EXPECT_NEAR(peak, 0.5, 0.002);
  EXPECT_NEAR(rising, 88, 1);  // 440 Hz over 0.2 s

  // Played to its end: the source stops by itself.
  Engine.Render(Rate);
  EXPECT_FALSE(source->PlayingOrPaused());

  // Looping whole-file buffers loop in OpenAL itself.
  source->SetLoop(true);
  EXPECT_EQ(SourceInt(source->ALSource(), AL_LOOPING), AL_TRUE);
  source->Play(false);
  Engine.Render(Rate + 100);
  EXPECT_TRUE(source->PlayingOrPaused());
  source->Stop();
  EXPECT_FALSE(source->PlayingOrPaused());

  source->SetBuffer(nullptr);
  source->ContextClose();
  buffer->ContextClose();
}

TEST_F(OstrelOpenALLoopback, OffsetOnOpenAL11) {
  const TBytes samples = Sine16(440, Rate, Rate, 0.5);
  auto buffer = OpenBuffer(Engine, TSoundLoading::slComplete, WriteFile(Dir, "a.wav", Wav(1, Rate, 16, samples)));
  auto source = OpenSource(Engine);
  source->SetBuffer(buffer.get());
  source->Play(true);
  Engine.Render(4410);
  EXPECT_NEAR(source->Offset(), 0.1, 0.01);
  source->SetOffset(0.5f);
  EXPECT_NEAR(source->Offset(), 0.5, 0.01);
  const std::vector<float> in = AsFloats(samples);
  const std::vector<float> out = Engine.Render(100);
  EXPECT_EQ(FirstDifference(out, [&](size_t i) { return in[22050 + i]; }), -1);

  TWarningCatcher warnings;
  source->SetOffset(5.0f);  // past the end
  EXPECT_EQ(CountWarnings(warnings, "Ignoring TOpenALSoundSourceBackend.SetOffset with offset 5.00"), 1);
  EXPECT_TRUE(source->PlayingOrPaused());

  source->ContextClose();
  buffer->ContextClose();
}

TEST_F(OstrelOpenALLoopback, StereoPlayedSpatiallyWarns) {
  const std::string url = WriteFile(Dir, "stereo.wav", Wav(2, Rate, 16, Sine16(440, Rate, 4410, 0.5, 2)));
  auto buffer = OpenBuffer(Engine, TSoundLoading::slComplete, url);
  auto source = OpenSource(Engine);
  source->SetSpatial(true);
  source->SetBuffer(buffer.get());
  TWarningCatcher warnings;
  source->Play(true);
  EXPECT_EQ(CountWarnings(warnings, "Stereo sound files are *never* played as spatial by OpenAL. Convert sound file \"" +
                           UrlForDisplay(url) + "\" to mono (e.g. by Audacity or SOX)."),
            1);
  EXPECT_TRUE(source->PlayingOrPaused());
  source->SetSpatial(false);
  source->Play(false);
  EXPECT_EQ(warnings.Warnings.size(), 1u);
  source->ContextClose();
  buffer->ContextClose();
}

TEST_F(OstrelOpenALLoopback, ShortStreamQueuesFewerBuffersAndItsFeederEnds) {
  // 40,000 bytes: one full block and a part of another.
  const TBytes samples = Sine16(441, Rate, 20000, 0.5);
  const std::string url = WriteFile(Dir, "short.wav", Wav(1, Rate, 16, samples));
  auto whole = OpenBuffer(Engine, TSoundLoading::slComplete, url);
  auto streamed = OpenBuffer(Engine, TSoundLoading::slStreaming, url);
  auto source = OpenSource(Engine);
  // After a whole-file buffer, the same source takes a stream.
  source->SetBuffer(whole.get());
  source->SetBuffer(streamed.get());
  ASSERT_NE(source->Streaming(), nullptr);
  EXPECT_EQ(SourceInt(source->ALSource(), AL_BUFFERS_QUEUED), 2);
  EXPECT_EQ(SourceInt(source->ALSource(), AL_LOOPING), AL_FALSE);
  EXPECT_FALSE(source->Streaming()->FeederRunning());
  source->Play(true);
  EXPECT_TRUE(source->Streaming()->FeederRunning());

  const std::vector<float> out = RenderStreamed(Engine, *source, 30000);
  const std::vector<float> in = AsFloats(samples);
  EXPECT_EQ(FirstDifference(out, [&](size_t i) { return i < in.size() ? in[i] : 0.0f; }), -1);
  EXPECT_TRUE(WaitUntil([&] { return !source->Streaming()->FeederRunning(); }));
  EXPECT_FALSE(source->PlayingOrPaused());

  source->SetBuffer(nullptr);
  EXPECT_EQ(source->Streaming(), nullptr);
  EXPECT_EQ(SourceInt(source->ALSource(), AL_BUFFERS_QUEUED), 0);
  source->ContextClose();
  whole->ContextClose();
}

TEST_F(OstrelOpenALLoopback, LoopingStreamPlaysOnWithoutAGap) {
  // 441 Hz has a period of exactly 100 samples, so the file loops seamlessly; 50,000
  // samples are 100,000 bytes, so the rewind falls inside a block.
  const TBytes samples = Sine16(441, Rate, 50000, 0.5);
  const std::string url = WriteFile(Dir, "loop.wav", Wav(1, Rate, 16, samples));
  auto streamed = OpenBuffer(Engine, TSoundLoading::slStreaming, url);
  auto source = OpenSource(Engine);
  source->SetLoop(true);
  source->SetBuffer(streamed.get());
  EXPECT_EQ(SourceInt(source->ALSource(), AL_BUFFERS_QUEUED), 4);
  EXPECT_EQ(SourceInt(source->ALSource(), AL_LOOPING), AL_FALSE);  // the feeder loops
  source->Play(true);

  const std::vector<float> out = RenderStreamed(Engine, *source, 125000);
  const std::vector<float> in = AsFloats(samples);
  EXPECT_EQ(FirstDifference(out, [&](size_t i) { return in[i % in.size()]; }), -1);
  EXPECT_TRUE(source->PlayingOrPaused());
  EXPECT_TRUE(source->Streaming()->FeederRunning());
  EXPECT_EQ(SourceInt(source->ALSource(), AL_BUFFERS_QUEUED), 4);

  // Stopped, it stays stopped: the feeder does not take the stop for an underrun.
  source->Stop();
  EXPECT_FALSE(source->Streaming()->FeederRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(source->PlayingOrPaused());

  // Looping switched off while playing: the stream ends after the file.
  source->SetBuffer(streamed.get());
  source->Play(true);
  RenderStreamed(Engine, *source, 20000);
  source->SetLoop(false);
  RenderStreamed(Engine, *source, 100000);
  EXPECT_TRUE(WaitUntil([&] { return !source->Streaming()->FeederRunning(); }));
  EXPECT_FALSE(source->PlayingOrPaused());

  source->ContextClose();
}

TEST_F(OstrelOpenALLoopback, LoopingStreamWithoutSamplesEnds) {
  const std::string url = WriteFile(Dir, "empty.ogg", EncodeOgg(1, Rate, {}));
  auto streamed = OpenBuffer(Engine, TSoundLoading::slStreaming, url);
  auto source = OpenSource(Engine);
  source->SetLoop(true);
  TWarningCatcher warnings;
  source->SetBuffer(streamed.get());
  EXPECT_EQ(CountWarnings(warnings, "Streamed sound file \"" + UrlForDisplay(url) + "\" has no samples after rewinding"), 1);
  EXPECT_EQ(SourceInt(source->ALSource(), AL_BUFFERS_QUEUED), 0);
  source->Play(true);
  EXPECT_FALSE(source->Streaming()->FeederRunning());
  Engine.Render(1000);
  EXPECT_FALSE(source->PlayingOrPaused());
  source->ContextClose();
}

TEST_F(OstrelOpenALLoopback, StreamOfABadFile) {
  auto source = OpenSource(Engine);
  auto missing = OpenBuffer(Engine, TSoundLoading::slStreaming, Dir.Name + "missing.ogg");
  EXPECT_THAT(ErrorOf([&] { source->SetBuffer(missing.get()); }), StartsWith("EDownloadError: "));
  EXPECT_EQ(source->Streaming(), nullptr);
  source->Play(true);  // nothing to play
  EXPECT_FALSE(source->PlayingOrPaused());

  // Cut in the middle: what decodes plays, then the stream ends.
  TBytes ogg = EncodeOgg(1, Rate, SineFrames(1, Rate, 4 * Rate));
  ogg.resize(ogg.size() / 2);
  auto cut = OpenBuffer(Engine, TSoundLoading::slStreaming, WriteFile(Dir, "cut.ogg", ogg));
  source->SetBuffer(cut.get());
  source->Play(true);
  RenderStreamed(Engine, *source, 5 * Rate);
  EXPECT_TRUE(WaitUntil([&] { return !source->Streaming()->FeederRunning(); }));
  EXPECT_FALSE(source->PlayingOrPaused());

  auto bad = OpenBuffer(Engine, TSoundLoading::slComplete, WriteFile(Dir, "bad.wav", Wav(1, Rate, 16, {1, 2})));
  EXPECT_EQ(ErrorOf([&] { OpenBuffer(Engine, TSoundLoading::slComplete, WriteFile(Dir, "worse.wav", {1, 2, 3})); }),
            "EWavLoadError: WAV file must start with RIFF....WAVE signature");
  source->ContextClose();
  bad->ContextClose();
}

// ---------------------------------------------------------------------------------------------
// OpenAL errors are each thread's own

// OpenAL keeps one error per context: without the binding's rule, a thread reading it takes
// the error of another thread's call, and the thread that made it finds none.
TEST_F(OstrelOpenALLoopback, EachThreadTakesItsOwnErrors) {
  auto source = OpenSource(Engine);
  ASSERT_EQ(alGetError(), AL_NO_ERROR);
  source->SetPitch(-1);  // refused: AL_INVALID_VALUE, on this thread
  ALenum otherSaw = -1;
  std::thread([&] { otherSaw = alGetError(); }).join();
  EXPECT_EQ(otherSaw, AL_NO_ERROR);
  EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);  // taken once

  // The other way round, and each thread keeps its first error.
  ALenum otherFirst = -1, otherThen = -1;
  std::thread([&] {
    alSourcef(source->ALSource(), AL_PITCH, -1);
    alSourcei(source->ALSource(), 0x7777, 0);  // then AL_INVALID_ENUM
    otherFirst = alGetError();
    otherThen = alGetError();
  }).join();
  EXPECT_EQ(otherFirst, AL_INVALID_VALUE);
  EXPECT_EQ(otherThen, AL_NO_ERROR);
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  source->ContextClose();
}

// The library's alSourceQueueBuffers, and the thread whose calls of it are made to fail (a
// refused pitch on the same source leaves AL_INVALID_VALUE, as a refused queue would).
LPALSOURCEQUEUEBUFFERS GRealQueueBuffers = nullptr;
std::atomic<bool> GFailFeederQueue{false};
std::thread::id GMainThread;

void FailingQueueBuffers(ALuint source, ALsizei n, const ALuint* buffers) {
  GRealQueueBuffers(source, n, buffers);
  if (GFailFeederQueue && std::this_thread::get_id() != GMainThread) alSourcef.Proc(source, AL_PITCH, -1);
}

// Replaces the library's alSourceQueueBuffers while it exists.
class TFailingFeederQueue {
public:
  TFailingFeederQueue() {
    GMainThread = std::this_thread::get_id();
    GRealQueueBuffers = alSourceQueueBuffers.Proc;
    alSourceQueueBuffers.Proc = FailingQueueBuffers;
  }
  ~TFailingFeederQueue() {
    GFailFeederQueue = false;
    alSourceQueueBuffers.Proc = GRealQueueBuffers;
  }
};

// A looping stream of `Buffer` played by `Source`, its feeder running.
class OstrelOpenALFeeder : public OstrelOpenALLoopback {
protected:
  void SetUp() override {
    OstrelOpenALLoopback::SetUp();
    const std::string url = WriteFile(Dir, "loop.wav", Wav(1, Rate, 16, Sine16(441, Rate, 50000, 0.5)));
    Buffer = OpenBuffer(Engine, TSoundLoading::slStreaming, url);
    Source = OpenSource(Engine);
    Source->SetLoop(true);
    Source->SetBuffer(Buffer.get());
    Source->Play(true);
  }
  void TearDown() override {
    Source->ContextClose();
    OstrelOpenALLoopback::TearDown();
  }
  std::unique_ptr<TSoundBufferBackend> Buffer;
  std::unique_ptr<TOpenALSoundSourceBackend> Source;
};

TEST_F(OstrelOpenALFeeder, AFeederErrorIsTheFeedersOwn) {
  TOpenALSoundSourceBackend* source = Source.get();
  source->Stop();  // its feeder starts again once the library's function is replaced
  TFailingFeederQueue failing;
  GFailFeederQueue = true;
  source->Play(true);
  TWarningCatcher warnings;
  RenderStreamed(Engine, *source, 40000);
  EXPECT_TRUE(WaitUntil([&] { return !source->Streaming()->FeederRunning(); }));
  source->PlayingOrPaused();  // logs what the feeder left
  EXPECT_EQ(CountWarnings(warnings, "Streaming sound stopped: OpenAL error when doing alSourceQueueBuffers: (40963) "),
            1);

  // The main thread's checks never see it: a new source opens.
  EXPECT_EQ(alGetError(), AL_NO_ERROR);
  auto other = Engine.CreateSource();
  EXPECT_EQ(ErrorOf([&] { other->ContextOpen(); }), "<no exception>");
  other->ContextClose();
}

TEST_F(OstrelOpenALFeeder, AFeederLeavesTheMainThreadsErrors) {
  TOpenALSoundSourceBackend* source = Source.get();
  TWarningCatcher warnings;
  source->SetPitch(-1);  // refused; nothing checks it until the next check of this thread
  // The feeder refills several times, checking each of its calls.
  RenderStreamed(Engine, *source, 100000);
  EXPECT_TRUE(source->Streaming()->FeederRunning());
  EXPECT_TRUE(source->PlayingOrPaused());
  EXPECT_TRUE(warnings.Warnings.empty());

  auto other = Engine.CreateSource();
  EXPECT_THAT(ErrorOf([&] { other->ContextOpen(); }),
              StartsWith("EALError: OpenAL error when doing Checking before TOpenALSoundSourceBackend.ContextOpen: "
                         "(40963) "));
}

}  // namespace
}  // namespace ostrel

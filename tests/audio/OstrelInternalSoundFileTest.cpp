/*
 * Builds small WAV files in memory, writes them to a temporary directory and compares what the
 * sound classes make of them with the expected format, frequency, samples, duration or exception
 * text. ErrorOf turns a raised exception into a string, so loads that succeed and loads that fail
 * run through the same loops over tables of cases. Other tests read the same kind of bytes through
 * a stream that raises, through a streamed file and through the buffer base classes. The logging
 * flag and the format registry live outside the tests, so a test that changes one of them puts it
 * back before it ends.
 */
#include "audio/OstrelInternalSoundFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "OstrelAudioTestSupport.h"
#include "audio/OstrelInternalAbstractSoundBackend.h"
#include "base/OstrelClassUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
using namespace ostrel::audio_tests;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// What a WAV file must give: its format, frequency and samples, or an error.
struct TWavCase {
  const char* Name;
  TBytes File;
  // The whole text is compared, not a part of it, so a changed word in a message fails the case.
  // Cases with an error leave out the fields below, which are then not looked at.
  std::string Error;  // "CLASS: MESSAGE" with FILE for the file's name; empty: loads
  TSoundDataFormat Format = TSoundDataFormat::sfMono8;
  uint32_t Frequency = 0;
  // The bytes of the samples alone, without chunk headers or pad byte.
  TBytes Data = {};
  // The exact number of warnings expected about the RIFF length being equal to the file size; a
  // case that loads and leaves this at 0 also checks that no such warning appears.
  int WavWarnings = 0;
};

// Replaces each occurrence of `what`. The search goes on behind the inserted text, so a `with`
// that itself contains `what` is not replaced again without end. `what` must not be empty, since
// an empty text is found at every position.
std::string Replace(std::string s, const std::string& what, const std::string& with) {
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
  return s;
}

TEST(OstrelInternalSoundFile, WavFiles) {
  const TBytes d4 = {1, 2, 3, 4}, d6 = {10, 20, 30, 40, 50, 60};
  const TBytes fmtMono16 = Chunk("fmt ", FmtBody(1, 1, 22050, 16));
  const TBytes wellFormed = Wav(1, 22050, 16, d4);
  // The header promises 1000 bytes of data but only 4 follow, and no pad byte is added.
  TBytes truncatedData = Riff({fmtMono16, Chunk("data", d4, 1000, false)});
  // The RIFF length counts "WAVE" (4) and the 17 bytes appended next, so only the chunk is bad,
  // not the outer length. Those 17 bytes read as a chunk with an unknown id and a length of 16
  // (0x10, little-endian), of which only 9 bytes are there.
  TBytes garbageAfterHeader = Riff({}, 4 + 17);
  Append(garbageAfterHeader, TBytes{0xDE, 0xAD, 0xBE, 0xEF, 0x10, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  // The length adds up as "WAVE" 4, fmt chunk 8 + 16, data chunk 8 + 4, and 3 bytes that cannot
  // hold the 8-byte header of another chunk.
  TBytes trailing = Riff({fmtMono16, Chunk("data", d4)}, 4 + 24 + 12 + 3);
  Append(trailing, TBytes{1, 2, 3});
  // The file is 12 + 24 + 12 = 48 bytes long and its right RIFF length is 40, 8 less. Writing 48
  // into byte 4 alone is enough, because the length is little-endian and its upper three bytes are
  // already 0.
  TBytes riffEqualsSize = wellFormed;
  riffEqualsSize[4] = uint8_t(wellFormed.size());
  // Ten bytes end in the middle of "WAVE", so the signature cannot be read whole.
  TBytes cutHeader = wellFormed;
  cutHeader.resize(10);
  // The fmt chunk claims 16 bytes and the file ends after 4 of them. This differs from a fmt chunk
  // whose own length is below 16, which has another message.
  TBytes cutFmt = Riff({}, 4 + 24);
  Append(cutFmt, Chunk("fmt ", {1, 0, 1, 0}, 16, false));

  // Each case has one thing wrong where it can, as the message depends on which check comes first:
  // the non-PCM case also has 32 bits and still gets the PCM message. A missing fmt chunk leaves
  // the frequency at zero and so shares the message of zero frequency. Lengths such as 0xFFFFFFFF
  // reach Chunk as a positive int64_t, so they are written as given and not taken for the -1 that
  // means the real size. The last case fails on whole samples: 8-bit stereo takes 2 bytes, and 3
  // is not a multiple of 2.
  const std::vector<TWavCase> cases = {
      {"mono 16", wellFormed, "", TSoundDataFormat::sfMono16, 22050, d4},
      {"stereo 8", Wav(2, 11025, 8, d6), "", TSoundDataFormat::sfStereo8, 11025, d6},
      {"stereo 16", Wav(2, 48000, 16, TBytes(8, 7)), "", TSoundDataFormat::sfStereo16, 48000, TBytes(8, 7)},
      {"RIFF length equal to the file size: read, one warning", riffEqualsSize, "", TSoundDataFormat::sfMono16, 22050,
       d4, 1},
      {"a 17-byte LIST chunk before data: its pad byte is skipped",
       Riff({fmtMono16, Chunk("LIST", TBytes(17, 'x')), Chunk("data", d4)}), "", TSoundDataFormat::sfMono16, 22050, d4},
      {"fmt longer than 16 bytes, unknown chunks around",
       Riff({Chunk("JUNK", TBytes(3, 0)), Chunk("fmt ", FmtBody(1, 1, 8000, 8, 2)), Chunk("fact", d4),
             Chunk("data", d4), Chunk("LIST", TBytes(5, 0))}),
       "", TSoundDataFormat::sfMono8, 8000, d4},
      {"RIFF length beyond the file: stops at its end", Riff({fmtMono16, Chunk("data", d4)}, 0x7FFFFFF0), "",
       TSoundDataFormat::sfMono16, 22050, d4},
      {"trailing bytes too few for a chunk", trailing, "", TSoundDataFormat::sfMono16, 22050, d4},
      {"non-PCM", Riff({Chunk("fmt ", FmtBody(3, 1, 44100, 32)), Chunk("data", d4)}),
       "EWavLoadError: Loading WAV files not in PCM format not implemented"},
      {"24-bit", Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 24)), Chunk("data", TBytes(6, 0))}),
       "EWavLoadError: Invalid WAV file FILE: Only 8 or 16-bit encodings are supported"},
      {"3 channels", Riff({Chunk("fmt ", FmtBody(1, 3, 44100, 16)), Chunk("data", TBytes(6, 0))}),
       "EWavLoadError: Invalid WAV file FILE: Only 1 or 2 channels are supported"},
      {"not RIFF", [] { TBytes b = Wav(1, 8000, 8, {1, 2}); b[0] = 'X'; return b; }(),
       "EWavLoadError: WAV file must start with RIFF....WAVE signature"},
      {"header cut short", cutHeader, "EWavLoadError: WAV file must start with RIFF....WAVE signature"},
      {"no data chunk", Riff({fmtMono16}), "EWavLoadError: WAV file has no data chunk"},
      {"two data chunks", Riff({fmtMono16, Chunk("data", d4), Chunk("data", d4)}),
       "EWavLoadError: WAV file must not contain multiple data chunks"},
      {"zero frequency", Riff({Chunk("fmt ", FmtBody(1, 1, 0, 16)), Chunk("data", d4)}),
       "EWavLoadError: WAV file has Frequency or DataSize equal zero"},
      {"empty data", Riff({fmtMono16, Chunk("data", {})}), "EWavLoadError: WAV file has Frequency or DataSize equal zero"},
      {"no fmt chunk", Riff({Chunk("data", d4)}), "EWavLoadError: WAV file has Frequency or DataSize equal zero"},
      {"fmt shorter than 16 bytes", Riff({Chunk("fmt ", TBytes(8, 1)), Chunk("data", d4)}),
       "EWavLoadError: Invalid WAV file FILE: The \"fmt \" chunk must have at least 16 bytes"},
      {"fmt cut by the end of the file", cutFmt, "EWavLoadError: WAV file truncated"},
      {"data length past the end", truncatedData, "EWavLoadError: WAV file truncated"},
      {"data length 0xFFFFFFFF", Riff({fmtMono16, Chunk("data", d4, 0xFFFFFFFF, false)}),
       "EWavLoadError: WAV file truncated"},
      {"chunk length past the end is skipped to the end", Riff({fmtMono16, Chunk("LIST", d4, 0xFFFFFFF0, false)}),
       "EWavLoadError: WAV file has no data chunk"},
      {"RIFF length below 4", Riff({fmtMono16, Chunk("data", d4)}, 2), "EWavLoadError: WAV file has no data chunk"},
      {"garbage after RIFF...WAVE", garbageAfterHeader, "EWavLoadError: WAV file has no data chunk"},
      {"8-bit stereo with 3 data bytes",
       Riff({Chunk("fmt ", FmtBody(1, 2, 8000, 8)), Chunk("data", {1, 2, 3})}),
       "ESoundFileError: Invalid size for the sound file \"FILE\": 3 is not a multiple of sample size (2)"},
  };

  TTempDir dir;
  int index = 0;
  for (const TWavCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string url = WriteFile(dir, "case" + std::to_string(index++) + ".wav", c.File);
    // Made anew for each case, so the warnings of one file are not counted for the next.
    TWarningCatcher warnings;
    // The optional lets the file be constructed inside the lambda, where ErrorOf can catch the
    // exception, and still exist for the checks after it.
    std::optional<TSoundFile> file;
    const std::string error = ErrorOf([&] { file.emplace(url); });
    if (!c.Error.empty()) {
      // The message that says "sound file" quotes the URL in its display form, while the "Invalid
      // WAV file" messages hold the plain URL. Messages without FILE pass through Replace
      // unchanged.
      EXPECT_EQ(error, Replace(c.Error, "FILE", c.Error.find("sound file") != std::string::npos ? UrlForDisplay(url) : url));
      continue;
    }
    // Must be an ASSERT: after a failed load the optional is empty and the lines below would
    // dereference it. It also ends the whole test, so the cases after it do not run.
    ASSERT_EQ(error, "<no exception>");
    EXPECT_EQ(file->DataFormat(), c.Format);
    EXPECT_EQ(file->Frequency(), c.Frequency);
    ASSERT_EQ(file->DataSize(), int64_t(c.Data.size()));
    EXPECT_EQ(TBytes(file->Data(), file->Data() + file->DataSize()), c.Data);
    // The sample size covers all channels. For the 8-bit stereo case that is 6 / (2 * 11025), or 3
    // samples at 11025 Hz.
    EXPECT_DOUBLE_EQ(file->Duration(),
                     double(c.Data.size()) / (DataFormatSampleSize(c.Format) * double(c.Frequency)));
    EXPECT_EQ(CountWarnings(warnings, "Riff.Header.Len equals Stream.Size"), c.WavWarnings);
    for (const TWarning& w : warnings.Warnings) {
      if (w.Message.find("Riff.Header.Len") != std::string::npos) {
        EXPECT_EQ(w.Category, "WAV");
      }
    }
  }
}

TEST(OstrelInternalSoundFile, LongFileHintAndLoadingLog) {
  TTempDir dir;
  // 12 seconds of 8-bit mono at 8 kHz.
  const std::string url = WriteFile(dir, "long.wav", Wav(1, 8000, 8, TBytes(96000, 128)));
  // From here on the log goes into a string. Both loads below share it, so the checks search for
  // the URL of their own file.
  TLogCapture log;
  // On only while the first file loads. Left on, it would log the second load too, and the last
  // check of this test would fail.
  LogSoundLoading = true;
  TSoundFile file(url);
  LogSoundLoading = false;
  // 96000 bytes at one byte a sample and 8000 samples a second make 12 seconds.
  EXPECT_DOUBLE_EQ(file.Duration(), 12.0);
  EXPECT_TRUE(log.Logged("Sound: Consider using streaming when loading long sound file \"" + UrlForDisplay(url) +
                         "\" (duration 12.00)"));
  EXPECT_TRUE(log.Logged("Sound: Loaded \"" + UrlForDisplay(url) +
                         "\": audio/x-wav, mono 8, size: 96000, frequency: 8000, duration: 12.00"));

  // 10 seconds exactly: no hint, and nothing logged of the loading by default.
  const std::string ten = WriteFile(dir, "ten.wav", Wav(1, 8000, 8, TBytes(80000, 128)));
  TSoundFile shorter(ten);
  // 80000 / 8000 is exactly 10, so this pins the limit as one that must be exceeded, not just
  // reached.
  EXPECT_FALSE(log.Logged("long sound file \"" + UrlForDisplay(ten)));
  EXPECT_FALSE(log.Logged("Loaded \"" + UrlForDisplay(ten)));
}

TEST(OstrelInternalSoundFile, UnknownFormatAndMissingFile) {
  TTempDir dir;
  // The bytes are a valid WAV file, so the refusal shows that the contents are not used to guess a
  // format.
  const std::string url = WriteFile(dir, "sound.unknownext", Wav(1, 8000, 8, {1, 2}));
  EXPECT_THAT(ErrorOf([&] { TSoundFile f(url); }),
              StartsWith("ESoundFileError: Not recognized (not supported) sound file format: "));
  EXPECT_THAT(ErrorOf([&] { TSoundFile f(url); }), HasSubstr(" for file \"" + UrlForDisplay(url) + "\""));
  // The streamed class refuses the format already in its constructor, without waiting for a read.
  EXPECT_THAT(ErrorOf([&] { TStreamedSoundFile f(url); }),
              StartsWith("ESoundFileError: Not recognized (not supported) sound file format: "));
  EXPECT_THAT(ErrorOf([&] { TSoundFile f(dir.Name + "missing.wav"); }), StartsWith("EDownloadError: "));
}

TEST(OstrelInternalSoundFile, SourceThatRaisesOnRead) {
  const TBytes wav = Wav(1, 8000, 16, TBytes(400, 1));
  // Only there to receive the outputs of ReadWavSound. Their values are not looked at, since each
  // call below must raise.
  TSoundDataFormat format;
  uint32_t frequency;
  double duration;
  // The file has 44 bytes of headers and 400 of samples. The limits make reading fail at once,
  // within the RIFF header, after the header of the fmt chunk (12 + 8 = 20), where the samples
  // start, and among the samples.
  for (int64_t good : {0, 5, 20, 44, 100}) {
    SCOPED_TRACE(good);
    TFailingStream stream(wav, good);
    // The stream's own exception has to come through as it is. Turning it into "WAV file
    // truncated" would report a failing source as a bad file.
    EXPECT_EQ(ErrorOf([&] { ReadWavSound("x.wav", stream, format, frequency, duration); }), "EReadError: Disk on fire");
  }
}

TEST(OstrelInternalSoundFile, StreamedFileReadsAndRewinds) {
  TTempDir dir;
  TBytes data(1000);
  // The pattern repeats only after 256 bytes, as 7 and 256 share no factor, so a read that starts
  // a few bytes off gives different contents.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
  const std::string url = WriteFile(dir, "stream.wav", Wav(2, 8000, 16, data));
  TStreamedSoundFile file(url);
  EXPECT_EQ(file.DataFormat(), TSoundDataFormat::sfStereo16);
  EXPECT_EQ(file.Frequency(), 8000u);
  // 1000 bytes at 4 bytes a sample (two channels of 16 bits) are 250 samples, or 0.03125 seconds.
  EXPECT_DOUBLE_EQ(file.Duration(), 1000.0 / 4 / 8000);
  TBytes got(600);
  EXPECT_EQ(file.Read(got.data(), 600), 600);
  // Only 400 of the 1000 bytes are left, so the read is short. They overwrite the start of `got`,
  // which is why the contents are compared only after the rewind.
  EXPECT_EQ(file.Read(got.data() + 0, 600), 400);
  // At the end a read returns 0 and raises nothing.
  EXPECT_EQ(file.Read(got.data(), 600), 0);
  // Goes back to the first sample, not to the start of the file: the next read must give sample
  // bytes and no header.
  file.Rewind();
  EXPECT_EQ(file.Read(got.data(), 600), 600);
  EXPECT_EQ(TBytes(got.begin(), got.end()), TBytes(data.begin(), data.begin() + 600));
}

TEST(OstrelInternalSoundFile, Registry) {
  TRegisteredSoundFormats& formats = RegisteredSoundFormats();
  ASSERT_NE(formats.Find("audio/x-wav"), nullptr);
  EXPECT_EQ(formats.Find("audio/X-WAV"), nullptr);  // compared exactly
  EXPECT_EQ(formats.Find("audio/x-wav ; "), nullptr);
  // A second registration is refused even with the same reader, and the earlier one stays in
  // force.
  EXPECT_EQ(ErrorOf([&] { formats.Register("audio/x-wav", TSoundReadEvent::Make(&ReadWavSound)); }),
            "ESoundFormatAlreadyRegistered: Sound format \"audio/x-wav\" is already registered");
  EXPECT_EQ(ErrorOf([&] { formats.Register("audio/ogg", TSoundReadEvent::Make(&ReadWavSound)); }),
            "ESoundFormatAlreadyRegistered: Sound format \"audio/ogg\" is already registered");

  // A new format is found by its MIME type: here WAV bytes under another type.
  formats.Register("audio/x-test-wav", TSoundReadEvent::Make(&ReadWavSound));
  TTempDir dir;
  const std::string url = WriteFile(dir, "a.wav", Wav(1, 8000, 8, {1, 2}));
  auto stream = Download(url);
  TRegisteredSoundFormat* format = formats.Find("audio/x-test-wav");
  ASSERT_NE(format, nullptr);
  TSoundDataFormat f;
  uint32_t frequency;
  double duration;
  // The reader is called directly through the registered entry, so the type that the name a.wav
  // stands for plays no part. It returns the two sample bytes without the headers.
  EXPECT_EQ(format->ReadEvent(url, *stream, f, frequency, duration)->Size(), 2);
  // The registry outlives this test. If the entry stayed, running the test again in the same
  // process would raise ESoundFormatAlreadyRegistered. `format` must not be used after this.
  formats.Remove(format);
}

// The buffer bases of the backends do the file work once.
class TRecordingBuffer : public TSoundBufferBackendFromSoundFile {
public:
  using TSoundBufferBackendFromSoundFile::TSoundBufferBackendFromSoundFile;
  // Filled by both hooks, so it shows their order as well as what each could see.
  std::vector<std::string> Calls;

protected:
  // Runs first, while the buffer's Duration() is still 0; code here has to take its values from
  // `file`.
  void SoundFileLoaded(TSoundFile& file) override {
    Calls.push_back("loaded " + std::to_string(file.DataSize()) + " duration " + std::to_string(Duration()));
  }
  // Runs second, when the buffer already knows the properties of the file.
  void ContextOpenFromSoundFile(TSoundFile& file) override {
    Calls.push_back("open " + std::to_string(file.Frequency()) + " duration " + std::to_string(Duration()));
  }
};

TEST(OstrelInternalSoundFile, BufferBackendBases) {
  TTempDir dir;
  const std::string url = WriteFile(dir, "b.wav", Wav(1, 8000, 8, TBytes(4000, 128)));
  // No engine is given, as loading the file does not need one.
  TRecordingBuffer whole(nullptr);
  whole.ContextOpen(url);
  EXPECT_EQ(whole.Url(), url);
  // Duration goes from 0 to 4000 / 8000 = 0.5 between the two hooks; std::to_string writes six
  // decimals.
  EXPECT_EQ(whole.Calls, (std::vector<std::string>{"loaded 4000 duration 0.000000", "open 8000 duration 0.500000"}));
  EXPECT_EQ(whole.DataFormat(), TSoundDataFormat::sfMono8);
  EXPECT_EQ(whole.Frequency(), 8000u);

  TRecordingBuffer missing(nullptr);
  EXPECT_THAT(ErrorOf([&] { missing.ContextOpen(dir.Name + "none.wav"); }), StartsWith("EDownloadError: "));

  class TStreamed : public TSoundBufferBackendFromStreamedFile {
  public:
    using TSoundBufferBackendFromStreamedFile::TSoundBufferBackendFromStreamedFile;
  };
  TStreamed streamed(nullptr);
  streamed.ContextOpen(url);
  EXPECT_DOUBLE_EQ(streamed.Duration(), 0.5);  // opens the file for its properties
  // With the file gone, another attempt to open it would raise, so the two checks below prove that
  // the properties were kept.
  std::filesystem::remove(url);
  EXPECT_EQ(streamed.Frequency(), 8000u);  // known: not opened again
  EXPECT_EQ(streamed.DataFormat(), TSoundDataFormat::sfMono8);

  TStreamed notYetKnown(nullptr);
  // Raises nothing although the file no longer exists: a streamed buffer only takes the URL here,
  // and the error comes when a property is first asked for.
  notYetKnown.ContextOpen(url);
  EXPECT_THAT(ErrorOf([&] { notYetKnown.Duration(); }), StartsWith("EDownloadError: "));
}

// ---------------------------------------------------------------------------------------------
// WAV files written elsewhere: each loads with the right values or is refused with its
// message.

struct TRealWav {
  // Path below the "sound/" directory of the shared test data.
  const char* File;
  std::string Error;  // a part of the message; empty: loads
  TSoundDataFormat Format = TSoundDataFormat::sfMono8;
  uint32_t Frequency = 0;
  // Bytes of sample data, not the size of the file on disk.
  int64_t Size = 0;
};

TEST(OstrelInternalSoundFile, RealWavFiles) {
  const std::string root = std::string(OSTREL_SHARED_TESTDATA) + "/sound/";
  // Without the directory the test is reported as skipped, not as failed.
  if (!std::filesystem::exists(root + "wav")) GTEST_SKIP() << "no " << root << "wav";
  const std::string notPcm = "Loading WAV files not in PCM format not implemented";
  const std::string bits = "Only 8 or 16-bit encodings are supported";
  const std::string channels = "Only 1 or 2 channels are supported";
  const std::string noData = "WAV file has no data chunk";
  using F = TSoundDataFormat;
  // Entries with an error give only a part of the message, as the full text may hold the path of
  // the file. The others list the format, the frequency and the data size in bytes.
  const std::vector<TRealWav> files = {
      {"wav/extension12.wav", notPcm},
      {"wav/extension16.wav", notPcm},
      {"wav/extension24.wav", notPcm},
      {"wav/extension32.wav", notPcm},
      {"wav/extension32f.wav", notPcm},
      {"wav/extension64f.wav", notPcm},
      {"wav/extension8.wav", notPcm},
      {"wav/extensionALaw.wav", notPcm},
      {"wav/extensionMuLaw.wav", notPcm},
      {"wav/invalidDataChunk.wav", notPcm},
      {"wav/invalidFactChunk.wav", "", F::sfMono16, 22050, 3724},
      {"wav/invalidLength.wav", "", F::sfMono16, 8000, 80400},
      {"wav/invalidPadding.wav", notPcm},
      {"wav/mono16.wav", "", F::sfMono16, 44000, 4},
      {"wav/mono24.wav", bits},
      {"wav/mono32f.wav", notPcm},
      {"wav/mono8.wav", "", F::sfMono8, 22050, 2136},
      {"wav/mono8ALaw.wav", notPcm},
      {"wav/mono8MuLaw.wav", notPcm},
      {"wav/stereo12.wav", bits},
      {"wav/stereo16.wav", "", F::sfStereo16, 44100, 4},
      {"wav/stereo24.wav", bits},
      {"wav/stereo32.wav", bits},
      {"wav/stereo32f.wav", notPcm},
      {"wav/stereo64f.wav", notPcm},
      {"wav/stereo8.wav", "", F::sfStereo8, 96000, 4},
      {"wav/stereo8ALaw.wav", notPcm},
      {"wav/stereo8MuLaw.wav", notPcm},
      {"wav/surround51Channel16.wav", notPcm},
      {"wav/surround71Channel24.wav", notPcm},
      {"wav/unsupportedBitRate.wav", notPcm},
      {"wav/unsupportedChannelCount.wav", channels},
      {"wav/wrongSignature.wav", "WAV file must start with RIFF....WAVE signature"},
      {"wav/zeroSamples.wav", notPcm},
      {"wav-hound/crash-24728523ef4be15c838293b676f6853e73723bf4.wav", notPcm},
      {"wav-hound/crash-b8447179832529c48f9c6bf17feab6337bbc78ea.wav", bits},
      {"wav-hound/crash-cbd757427cea12bd8a21f86cd8cf74d98ce56bee.wav", notPcm},
      {"wav-hound/crash-e5471f5b58397287b509db7d026e95f1724454f5.wav", notPcm},
      {"wav-hound/crash-e879de4eb4d206c59e21f0e01def16457af80fdc.wav", noData},
      {"wav-hound/nonstandard-01.wav", bits},
      {"wav-hound/nonstandard-02.wav", notPcm},
      {"wav-hound/oom-48ae4cd061ff8578ad3f23dc87624bd365cf5216.wav", noData},
      {"wav-hound/pcmwaveformat-16bit-44100Hz-mono-extra.wav", "", F::sfMono16, 44100, 8},
      {"wav-hound/pcmwaveformat-16bit-44100Hz-mono.wav", "", F::sfMono16, 44100, 8},
      {"wav-hound/pcmwaveformat-24bit-4byte-48kHz-stereo.wav", bits},
      {"wav-hound/pcmwaveformat-8bit-44100Hz-mono.wav", "", F::sfMono8, 44100, 4},
      {"wav-hound/pop.wav", notPcm},
      {"wav-hound/waveformatex-16bit-44100Hz-mono-extra.wav", "", F::sfMono16, 44100, 8},
      {"wav-hound/waveformatex-16bit-44100Hz-mono.wav", "", F::sfMono16, 44100, 8},
      {"wav-hound/waveformatex-16bit-44100Hz-stereo.wav", "", F::sfStereo16, 44100, 16},
      {"wav-hound/waveformatex-8bit-11025Hz-mono.wav", "", F::sfMono8, 11025, 4},
      {"wav-hound/waveformatex-ieeefloat-44100Hz-mono.wav", notPcm},
      {"wav-hound/waveformatextensible-24bit-192kHz-mono.wav", notPcm},
      {"wav-hound/waveformatextensible-24bit-4byte-48kHz-stereo.wav", notPcm},
      {"wav-hound/waveformatextensible-32bit-48kHz-stereo.wav", notPcm},
      {"wav-hound/waveformatextensible-ieeefloat-44100Hz-mono.wav", notPcm},
  };
  for (const TRealWav& w : files) {
    SCOPED_TRACE(w.File);
    const std::string url = root + w.File;
    // A single file that is absent is passed over and does not fail the test.
    if (!std::filesystem::exists(url)) continue;
    std::optional<TSoundFile> file;
    const std::string error = ErrorOf([&] { file.emplace(url); });
    if (!w.Error.empty()) {
      // The class and the text are checked apart, so an entry with an error must be one that
      // raises EWavLoadError. A file that loads against expectation gives "<no exception>" and
      // fails here.
      EXPECT_THAT(error, StartsWith("EWavLoadError: "));
      EXPECT_THAT(error, HasSubstr(w.Error));
      continue;
    }
    ASSERT_EQ(error, "<no exception>");
    EXPECT_EQ(file->DataFormat(), w.Format);
    EXPECT_EQ(file->Frequency(), w.Frequency);
    EXPECT_EQ(file->DataSize(), w.Size);
    // For wav/invalidLength.wav this is 80400 / (2 * 8000), or 5.025 seconds.
    EXPECT_DOUBLE_EQ(file->Duration(), double(w.Size) / (DataFormatSampleSize(w.Format) * double(w.Frequency)));
  }
}

}  // namespace

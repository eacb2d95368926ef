/*
 * Decodes Ogg Vorbis data through TOggVorbisStream directly, and through TSoundFile and
 * TStreamedSoundFile, and checks the 16-bit samples, the properties and the errors that come out.
 * Most input is encoded from sines by EncodeOgg, so the expected byte count is known: frames times
 * channels times 2. ErrorOf gives a failure as text, the exception's class and message, or "<no
 * exception>". The decoder takes a plain pointer to its source, so a source is declared before its
 * decoder and outlives it. The library name is shared by the whole process, so the test that
 * changes it has to put it back.
 */
#include "audio/OstrelInternalVorbisDecoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>

#include "OstrelAudioTestSupport.h"
#include "audio/OstrelInternalSoundFile.h"
#include "base/OstrelClassUtils.h"
#include "files/OstrelUriUtils.h"

using namespace ostrel;
using namespace ostrel::audio_tests;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Writing leaves the position at the end, so it is set back to 0, or the decoder would find
// nothing to read. Empty input skips the write and gives a stream of no bytes. The caller owns the
// result and has to keep it for as long as a decoder reads from it.
std::unique_ptr<TMemoryStream> StreamOf(const TBytes& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

// All samples of a stream, read in pieces of `piece` bytes.
TBytes ReadAll(TStream& stream, int64_t piece = 10000) {
  // A read may give less than `piece`, so only the `n` bytes received are appended, and the loop
  // ends at the first result of 0 or less. An exception from Read passes through, and the samples
  // gathered so far are lost with it.
  TBytes all;
  TBytes buffer(static_cast<size_t>(piece));
  for (int64_t n; (n = stream.Read(buffer.data(), piece)) > 0;) all.insert(all.end(), buffer.begin(), buffer.begin() + n);
  return all;
}

// One second of sound: 22050 frames at 22050 Hz. Encoded at the first call and shared by the later
// ones.
const TBytes& MonoOgg() {
  static const TBytes ogg = EncodeOgg(1, 22050, SineFrames(1, 22050, 22050));
  return ogg;
}

// 66150 frames at 44100 Hz are 1.5 seconds; at 4 bytes a frame they decode to 264600 bytes, the
// total the tests below expect.
const TBytes& StereoOgg() {
  static const TBytes ogg = EncodeOgg(2, 44100, SineFrames(2, 44100, 66150));
  return ogg;
}

TEST(OstrelInternalVorbisDecoder, MonoAndStereoFiles) {
  TTempDir dir;
  const std::string mono = WriteFile(dir, "mono.ogg", MonoOgg());
  TSoundFile m(mono);
  EXPECT_EQ(m.DataFormat(), TSoundDataFormat::sfMono16);
  EXPECT_EQ(m.Frequency(), 22050u);
  EXPECT_EQ(m.DataSize(), 22050 * 2);
  EXPECT_NEAR(m.Duration(), 1.0, 0.001);
  // The samples are the sine that was encoded, within the codec's error.
  const auto* samples = reinterpret_cast<const int16_t*>(m.Data());
  double worst = 0;
  // Vorbis is lossy, so the samples are compared within a tolerance, and the start and end of the
  // sound are left out. Dividing by 32768 brings a sample to the -1..1 scale of the sine, whose
  // amplitude is 0.5.
  for (int i = 2000; i < 20000; ++i)
    worst = std::max(worst, std::abs(samples[i] / 32768.0 - 0.5 * std::sin(2 * M_PI * 440 * i / 22050.0)));
  EXPECT_LT(worst, 0.05);

  const std::string stereo = WriteFile(dir, "stereo.ogg", StereoOgg());
  TSoundFile s(stereo);
  EXPECT_EQ(s.DataFormat(), TSoundDataFormat::sfStereo16);
  EXPECT_EQ(s.Frequency(), 44100u);
  EXPECT_NEAR(s.Duration(), 1.5, 0.001);
  EXPECT_EQ(s.DataSize(), 66150 * 4);
}

TEST(OstrelInternalVorbisDecoder, ChosenByMimeType) {
  TTempDir dir;
  EXPECT_EQ(UrlMimeType(dir.Name + "a.ogg"), "audio/ogg");
  EXPECT_EQ(ErrorOf([&] { TSoundFile f(WriteFile(dir, "a.ogg", MonoOgg())); }), "<no exception>");
  // The same bytes that loaded as a.ogg are refused under this name: the format is chosen from the
  // URL, not from the content.
  const std::string unknown = WriteFile(dir, "a.unknownext", MonoOgg());
  EXPECT_EQ(ErrorOf([&] { TSoundFile f(unknown); }),
            "ESoundFileError: Not recognized (not supported) sound file format: " + UrlMimeType(unknown) +
                " for file \"" + UrlForDisplay(unknown) + "\"");
}

TEST(OstrelInternalVorbisDecoder, RewindAndTheTwoAllowedSeeks) {
  auto source = StreamOf(StereoOgg());
  TOggVorbisStream stream(source.get());
  EXPECT_EQ(stream.DataFormat(), TSoundDataFormat::sfStereo16);
  TBytes first(30000);
  // Read may return less than asked, so the buffer is cut to what came. The next check lets it
  // fall up to 4096 bytes short, and the one after it wants whole frames of 4 bytes.
  first.resize(size_t(stream.Read(first.data(), 30000)));
  EXPECT_GE(first.size(), 30000u - 4096);
  EXPECT_EQ(first.size() % 4, 0u);
  // Both give 0 although samples were already read: the stream does not report how far it has
  // decoded. The total below shows that this seek neither skips nor repeats a sample.
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soCurrent), 0);
  EXPECT_EQ(stream.Position(), 0);
  const TBytes rest = ReadAll(stream);
  EXPECT_EQ(first.size() + rest.size(), 66150u * 4);

  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soBeginning), 0);
  TBytes again(first.size());
  size_t got = 0;
  // One read may stop short of the count, so this goes on until as many bytes as in `first` have
  // come; only then can the two be compared.
  for (int64_t n; got < again.size() && (n = stream.Read(again.data() + got, int64_t(again.size() - got))) > 0;)
    got += size_t(n);
  EXPECT_EQ(got, again.size());
  EXPECT_EQ(again, first);

  const std::string refused =
      "EStreamNotImplementedSeek: TOggVorbisStream.Seek not supported for these arguments (only seeking to current or "
      "beginning position are allowed)";
  EXPECT_EQ(ErrorOf([&] { stream.Seek(10, TSeekOrigin::soBeginning); }), refused);
  EXPECT_EQ(ErrorOf([&] { stream.Seek(1, TSeekOrigin::soCurrent); }), refused);
  EXPECT_EQ(ErrorOf([&] { stream.Seek(0, TSeekOrigin::soEnd); }), refused);
  // Asking for the size is refused with the message of a refused seek.
  EXPECT_EQ(ErrorOf([&] { stream.Size(); }), refused);
  EXPECT_THAT(ErrorOf([&] { stream.Write("x", 1); }), StartsWith("EStreamNotImplementedWrite: "));

  // Reads of less than one sample of both channels give nothing, and lose nothing.
  EXPECT_EQ(stream.Read(again.data(), 3), 0);
}

TEST(OstrelInternalVorbisDecoder, MissingLibrary) {
  TTempDir dir;
  const std::string url = WriteFile(dir, "a.ogg", MonoOgg());
  const std::string saved = VorbisFileLibraryName;
  VorbisFileLibraryName = "libvorbisfile-not-here.so.3";
  // Changing the name alone does nothing to a library already loaded; this call loads again under
  // the new name.
  InitializeOstrelInternalVorbisFile();
  EXPECT_FALSE(VorbisFileLoaded());
  const std::string message =
      "EOggVorbisMissingLibraryError: Library to decode OggVorbis (LibVorbisFile on desktops, Tremolo on mobile) is not "
      "available";
  EXPECT_EQ(ErrorOf([&] { TSoundFile f(url); }), message);
  EXPECT_EQ(ErrorOf([&] { TStreamedSoundFile f(url); }), message);
  // Only Ogg files fail.
  EXPECT_EQ(ErrorOf([&] { TSoundFile f(WriteFile(dir, "a.wav", Wav(1, 8000, 8, {1, 2}))); }), "<no exception>");
  // Later tests in this process need the real library. The checks above are EXPECTs, which go on
  // after a failure, so this is reached; a failed ASSERT would return first and leave the library
  // missing.
  VorbisFileLibraryName = saved;
  InitializeOstrelInternalVorbisFile();
  EXPECT_TRUE(VorbisFileLoaded());
  EXPECT_EQ(ErrorOf([&] { TSoundFile f(url); }), "<no exception>");
}

TEST(OstrelInternalVorbisDecoder, BadData) {
  TBytes garbage(5000);
  // A fixed pattern, the same at each run: it starts 7, 138, 13, which is not the "OggS" that
  // begins an Ogg page.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
  auto g = StreamOf(garbage);
  EXPECT_EQ(ErrorOf([&] { TOggVorbisStream s(g.get()); }),
            "EOggVorbisFileError: VorbisFile error -132 at \"ov_open_callbacks\": The given file/data was not "
            "recognized as Ogg Vorbis data");
  auto empty = StreamOf({});
  EXPECT_THAT(ErrorOf([&] { TOggVorbisStream s(empty.get()); }), StartsWith("EOggVorbisFileError: VorbisFile error "));

  // Cut anywhere: refused with a vorbisfile error, or decoded as far as it goes.
  const TBytes& whole = StereoOgg();
  // The cuts run from the 4 bytes of the "OggS" mark alone to a file that lacks just its last
  // byte.
  for (size_t cut : {size_t(4), size_t(40), size_t(200), size_t(1000), size_t(4000), whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(cut);
    auto stream = StreamOf(TBytes(whole.begin(), whole.begin() + ptrdiff_t(cut)));
    const std::string error = ErrorOf([&] {
      // Both the opening and the reading are inside the lambda, since a cut may show up at either.
      TOggVorbisStream s(stream.get());
      const TBytes samples = ReadAll(s);
      EXPECT_LE(samples.size(), 66150u * 4);
      EXPECT_EQ(samples.size() % 4, 0u);
    });
    EXPECT_THAT(error, AnyOf("<no exception>", StartsWith("EOggVorbisFileError: VorbisFile error ")));
  }

  // More than 2 channels would play garbled as stereo: refused.
  auto three = StreamOf(EncodeOgg(3, 22050, SineFrames(3, 22050, 4000)));
  EXPECT_EQ(ErrorOf([&] { TOggVorbisStream s(three.get()); }),
            "EOggVorbisFileError: Invalid OggVorbis stream: Only 1 or 2 channels are supported, this one has 3");
}

// A chained stream (streams one after the other) plays on while its parts have the channels
// and frequency of the first; a part that differs would play garbled or at the wrong speed,
// so it is refused with its numbers, whole or streamed.
TEST(OstrelInternalVorbisDecoder, ChainedStreams) {
  auto chain = [](std::vector<TBytes> parts) {
    TBytes all;
    for (const TBytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const TBytes first = EncodeOgg(2, 22050, SineFrames(2, 22050, 11025));
  TTempDir dir;
  // The second part gets serial number 777 because the parts of a chain need different ones, and
  // `first` has the default. Together they are 11025 + 22050 = 33075 frames, 1.5 seconds at 22050
  // Hz.
  const std::string same =
      WriteFile(dir, "same.ogg", chain({first, EncodeOgg(2, 22050, SineFrames(2, 22050, 22050), 0.2f, 777)}));
  TSoundFile whole(same);
  EXPECT_EQ(whole.DataFormat(), TSoundDataFormat::sfStereo16);
  EXPECT_EQ(whole.DataSize(), (11025 + 22050) * 4);
  EXPECT_NEAR(whole.Duration(), 1.5, 0.001);
  {
    const TBytes bytes = chain({first, EncodeOgg(2, 22050, SineFrames(2, 22050, 22050), 0.2f, 777)});
    auto source = StreamOf(bytes);
    TOggVorbisStream stream(source.get());
    const TBytes once = ReadAll(stream);
    stream.Seek(0, TSeekOrigin::soBeginning);  // a rewind starts at the first part again
    EXPECT_EQ(ReadAll(stream), once);
    // The streamed and the whole decoding have to agree; 1000 bytes are the first 250 frames.
    EXPECT_EQ(TBytes(once.begin(), once.begin() + 1000), TBytes(whole.Data(), whole.Data() + 1000));
  }

  // Each case differs from `first` in one thing: the channels in two of them, the rate in the
  // last.
  struct TCase {
    int Channels;
    long Rate;
    std::string Numbers;
  } cases[] = {{3, 22050, "3 channel(s) at 22050 Hz"}, {1, 22050, "1 channel(s) at 22050 Hz"},
               {2, 44100, "2 channel(s) at 44100 Hz"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Numbers);
    const TBytes ogg = chain({first, EncodeOgg(c.Channels, c.Rate, SineFrames(c.Channels, c.Rate, 8000), 0.2f, 777)});
    const std::string error = "EOggVorbisFileError: Invalid OggVorbis stream: a later part of the chained stream has " +
                              c.Numbers + ", the first 2 channel(s) at 22050 Hz";
    // Loading whole decodes all parts, so the error already comes from the constructor.
    EXPECT_EQ(ErrorOf([&] { TSoundFile f(WriteFile(dir, "differs.ogg", ogg)); }), error);
    auto source = StreamOf(ogg);
    // Outside ErrorOf on purpose: opening has to succeed, and the error comes only when reading
    // gets to the second part.
    TOggVorbisStream stream(source.get());
    int64_t played = 0;  // the first part plays
    EXPECT_EQ(ErrorOf([&] {
                TBytes buffer(4096);
                for (int64_t n; (n = stream.Read(buffer.data(), 4096)) > 0;) played += n;
              }),
              error);
    EXPECT_GT(played, 0);
    // No byte of the differing part may be given out, so the most is the first part's 11025 * 4 =
    // 44100 bytes.
    EXPECT_LE(played, 11025 * 4);
  }
}

TEST(OstrelInternalVorbisDecoder, SourceThatRaisesOnRead) {
  const TBytes& ogg = StereoOgg();
  // While opening: the source's error comes out of the constructor.
  for (int64_t good : {0, 100, 3000}) {
    SCOPED_TRACE(good);
    TFailingStream failing(ogg, good);
    // The source's own exception has to arrive with its class and message unchanged, not as a
    // vorbisfile error.
    EXPECT_EQ(ErrorOf([&] { TOggVorbisStream s(&failing); }), "EReadError: Disk on fire");
  }
  // While decoding: out of Read. The stream opens (headers and the seek for the duration
  // read the start and the end), then fails in the middle.
  class TFailingInTheMiddle : public TMemoryStream {
  public:
    explicit TFailingInTheMiddle(const TBytes& b) {
      WriteBuffer(b.data(), int64_t(b.size()));
      SetPosition(0);
    }
    // Stays false while the decoder is constructed, so that opening can read near the end of the
    // data.
    bool Armed = false;
    int64_t Read(void* buffer, int64_t count) override {
      // Tested against the position before the read: one that starts within the first third still
      // succeeds, even if it runs past it.
      if (Armed && Position() > Size() / 3) throw EReadError("Disk on fire");
      return TMemoryStream::Read(buffer, count);
    }
  } middle(ogg);
  TOggVorbisStream s(&middle);
  middle.Armed = true;
  EXPECT_EQ(ErrorOf([&] { ReadAll(s); }), "EReadError: Disk on fire");
}

// A source that can only be read forward.
class TForwardOnlyStream : public TMemoryStream {
public:
  explicit TForwardOnlyStream(const TBytes& b) {
    WriteBuffer(b.data(), int64_t(b.size()));
    SetPosition(0);
    // Set last, so that filling and rewinding above are not refused by the Seek below.
    FLocked = true;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (FLocked) throw EStreamNotImplementedSeek("forward only");
    return TMemoryStream::Seek(offset, origin);
  }

private:
  bool FLocked = false;
};

TEST(OstrelInternalVorbisDecoder, UnseekableSource) {
  TForwardOnlyStream source(MonoOgg());
  // Has to exist before the decoder, whose constructor gives the warning.
  TWarningCatcher warnings;
  TOggVorbisStream stream(&source);
  EXPECT_EQ(CountWarnings(warnings, "Cannot read OggVorbis duration, the requested bitstream may not be seekable"), 1);
  // 0 stands for an unknown duration here; the samples still decode in full.
  EXPECT_EQ(stream.Duration(), 0);
  EXPECT_EQ(ReadAll(stream).size(), 22050u * 2);
}

TEST(OstrelInternalVorbisDecoder, StreamedFile) {
  TTempDir dir;
  TStreamedSoundFile file(WriteFile(dir, "s.ogg", StereoOgg()));
  EXPECT_EQ(file.DataFormat(), TSoundDataFormat::sfStereo16);
  EXPECT_NEAR(file.Duration(), 1.5, 0.001);
  TBytes buffer(32768);
  int64_t total = 0;
  for (int64_t n; (n = file.Read(buffer.data(), 32768)) > 0;) total += n;
  EXPECT_EQ(total, 66150 * 4);
  file.Rewind();
  // After the rewind one read nearly fills the buffer again, where the loop above had reached the
  // end.
  EXPECT_GT(file.Read(buffer.data(), 32768), 32768 - 4096);
}

TEST(OstrelInternalVorbisDecoder, RealOggFiles) {
  const std::string root = std::string(OSTREL_SHARED_TESTDATA) + "/sound/ogg/";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no " << root;
  struct TCase {
    const char* File;
    std::optional<TSoundDataFormat> Format;  // none: refused
  };
  // The format is that of the decoded samples, so stereo8.ogg is expected as 16-bit too.
  const TCase cases[] = {
      {"mono16.ogg", TSoundDataFormat::sfMono16},
      {"stereo8.ogg", TSoundDataFormat::sfStereo16},
      {"wrongSignature.ogg", std::nullopt},
      {"unsupportedChannelCount.ogg", std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    if (!std::filesystem::exists(root + c.File)) continue;
    // Lets the file be constructed inside the lambda and still be used after it; it stays empty
    // when the constructor throws.
    std::optional<TSoundFile> file;
    const std::string error = ErrorOf([&] { file.emplace(root + c.File); });
    if (!c.Format) {
      EXPECT_THAT(error, StartsWith("EOggVorbisFileError: "));
      continue;
    }
    // An ASSERT, because the lines below dereference `file`, which is empty after an error.
    ASSERT_EQ(error, "<no exception>");
    EXPECT_EQ(file->DataFormat(), *c.Format);
    EXPECT_GT(file->Frequency(), 0u);
    // Bytes / bytes per frame / frames per second: 44100 bytes of mono at 22050 Hz would be 44100
    // / 2 / 22050 = 1 second.
    EXPECT_NEAR(file->Duration(), double(file->DataSize()) / DataFormatSampleSize(*c.Format) / file->Frequency(), 0.001);
  }
  // No samples at all: nothing to play, refused whole, empty when streamed.
  if (std::filesystem::exists(root + "zeroSamples.ogg")) {
    const std::string error = ErrorOf([&] { TSoundFile f(root + "zeroSamples.ogg"); });
    EXPECT_THAT(error, AnyOf(HasSubstr("size cannot be zero"), StartsWith("EOggVorbisFileError: ")));
  }
}

}  // namespace

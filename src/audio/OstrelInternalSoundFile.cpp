/*
 * Turns a URL into PCM samples in two steps: the download yields a source stream and a MIME type,
 * then the registry entry for that type decodes the source into a second stream. TSoundFile takes
 * over or drains that second stream and drops the source, while TStreamedSoundFile keeps both and
 * reads on demand. The WAV reader is one such decoder; it copies the samples out, so its result no
 * longer needs the source.
 */
#include "audio/OstrelInternalSoundFile.h"

#include <algorithm>
#include <cstring>

#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelTimeUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

constexpr const char* SoundCategory = "Sound";

// Owns the formats, so a format pointer taken from it dangles once the registry is reset.
std::unique_ptr<TRegisteredSoundFormats> GFormats;

// Downloads `url` and finds its decoder: the steps shared by whole and streamed files.
std::unique_ptr<TStream> DownloadSound(const std::string& url, std::string& mimeType,
                                       TRegisteredSoundFormat*& format) {
  // The download fills mimeType, so the lookup has to follow it; the format handed back stays
  // owned by the registry.
  std::unique_ptr<TStream> stream = Download(url, {}, mimeType);
  format = RegisteredSoundFormats().Find(mimeType);
  if (!format)
    throw ESoundFileError(Format("Not recognized (not supported) sound file format: %s for file \"%s\"", mimeType,
                                 UrlForDisplay(url)));
  return stream;
}

// --- WAV

uint32_t LE32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Assembling bytes by shifts makes the result independent of the host's byte order and of
// alignment: bytes 0x44 0xAC give 0xAC44, which is 44100.
uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads until `count` bytes came or the stream ends; returns how many came.
int64_t ReadFully(TStream& stream, void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    // One Read may deliver only part of the request, so the loop asks for the rest at the advanced
    // offset; callers detect a shortage by comparing the result with count.
    const int64_t n = stream.Read(static_cast<uint8_t*>(buffer) + done, count - done);
    if (n <= 0) break;
    done += n;
  }
  return done;
}

[[noreturn]] void RaiseWavTruncated() { throw EWavLoadError("WAV file truncated"); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Registry

void TRegisteredSoundFormats::Register(const std::string& mimeType, const TSoundReadEvent& readEvent) {
  // Checked before anything is allocated, so a refused duplicate leaves the list unchanged.
  if (Find(mimeType)) throw ESoundFormatAlreadyRegistered(Format("Sound format \"%s\" is already registered", mimeType));
  auto* format = new TRegisteredSoundFormat;
  format->MimeType = mimeType;
  format->ReadEvent = readEvent;
  Add(format);
}

TRegisteredSoundFormat* TRegisteredSoundFormats::Find(std::string_view mimeType) const {
  for (TRegisteredSoundFormat* format : *this)
    if (format->MimeType == mimeType) return format;
  return nullptr;
}

TRegisteredSoundFormats& RegisteredSoundFormats() {
  // GFormats is set before Register runs, and Register searches its own object, so creation does
  // not re-enter this function.
  if (!GFormats) {
    GFormats = std::make_unique<TRegisteredSoundFormats>();
    GFormats->Register("audio/x-wav", TSoundReadEvent::Make(&ReadWavSound));
  }
  return *GFormats;
}

// ---------------------------------------------------------------------------------------------
// WAV
//
// Chunks are bounded by the bytes the stream really has, whatever their headers claim:
// positions are 64-bit, a skip never goes back or past the end, a "data" chunk longer than
// what is left is refused before anything is allocated, and a RIFF length beyond the file
// ends the chunk walk at the end of the file.

std::unique_ptr<TStream> ReadWavSound(const std::string& url, TStream& stream, TSoundDataFormat& dataFormat,
                                      uint32_t& frequency, double& duration) {
  uint8_t header[12];
  if (ReadFully(stream, header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0)
    throw EWavLoadError("WAV file must start with RIFF....WAVE signature");

  const int64_t size = stream.Size();
  // Held in 64 bits so that adding 8 to a length near the 32-bit maximum cannot wrap.
  int64_t riffLength = LE32(header + 4);
  if (riffLength == size) {
    riffLength -= 8;
    LogWarning("WAV",
               "Invalid WAV file: Riff.Header.Len equals Stream.Size, but it should be <= Stream.Size - "
               "SizeOf(TWavChunkHeader). Reading anyway.");
  }
  // The RIFF length leaves out its own 8-byte header. In a file of 1044 bytes, a length of 1036
  // gives end 1044, a claimed 5000 is cut to 1044, and 500 stops the walk at 508.
  const int64_t end = std::min(riffLength + 8, size);
  int64_t position = 12;
  // Moves position and the stream together; position must mirror the stream's real place, since
  // the bounds below are computed from it.
  auto skipTo = [&](int64_t target) {
    position = std::min(target, size);
    stream.Seek(position, TSeekOrigin::soBeginning);
  };

  std::unique_ptr<TMemoryStream> data;
  // Zero doubles as the sign that no "fmt " chunk was seen, tested after the walk. The format is
  // used only there, so "data" may come before "fmt ".
  frequency = 0;
  dataFormat = TSoundDataFormat::sfMono8;
  // Fewer than 8 bytes left cannot hold a chunk: trailing bytes are ignored.
  while (end - position >= 8) {
    uint8_t chunk[8];
    if (ReadFully(stream, chunk, 8) != 8) RaiseWavTruncated();
    position += 8;
    const int64_t length = LE32(chunk + 4);
    // Measured to the end of the file, not to the RIFF end, and after the chunk header has been
    // consumed.
    const int64_t left = size - position;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (length < 16)
        throw EWavLoadError(Format("Invalid WAV file %s: The \"fmt \" chunk must have at least 16 bytes", url));
      uint8_t f[16];
      if (left < 16 || ReadFully(stream, f, 16) != 16) RaiseWavTruncated();
      position += 16;
      const uint16_t formatTag = LE16(f), channels = LE16(f + 2), bitsPerSample = LE16(f + 14);
      if (formatTag != 1) throw EWavLoadError("Loading WAV files not in PCM format not implemented");
      if (channels == 1 || channels == 2) {
        if (bitsPerSample == 8)
          dataFormat = channels == 1 ? TSoundDataFormat::sfMono8 : TSoundDataFormat::sfStereo8;
        else if (bitsPerSample == 16)
          dataFormat = channels == 1 ? TSoundDataFormat::sfMono16 : TSoundDataFormat::sfStereo16;
        else
          throw EWavLoadError(Format("Invalid WAV file %s: Only 8 or 16-bit encodings are supported", url));
      } else {
        throw EWavLoadError(Format("Invalid WAV file %s: Only 1 or 2 channels are supported", url));
      }
      frequency = LE32(f + 4);
      // Skips any extension of the chunk: a length of 18 passes over 2 more bytes, a length of 16
      // over none.
      skipTo(position + (length - 16));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (data) throw EWavLoadError("WAV file must not contain multiple data chunks");
      if (length > left) RaiseWavTruncated();
      data = std::make_unique<TMemoryStream>();
      data->SetSize(length);
      if (ReadFully(stream, data->Memory(), length) != length) RaiseWavTruncated();
      position += length;
    } else {
      skipTo(position + length);
    }
    // RIFF pads chunks to even length, so a 5-byte chunk occupies 6. Without this step the next
    // header would be read one byte early; a pad missing at the very end of the file is tolerated.
    if (length % 2 == 1 && position < size) skipTo(position + 1);
  }

  if (!data) throw EWavLoadError("WAV file has no data chunk");
  // Also catches a file without a "fmt " chunk, and keeps the division below from having a zero
  // frequency.
  if (frequency == 0 || data->Size() == 0) throw EWavLoadError("WAV file has Frequency or DataSize equal zero");
  // With a sample size of 4, 176400 bytes at 44100 Hz last 1 second.
  duration = double(data->Size()) / (double(DataFormatSampleSize(dataFormat)) * double(frequency));
  // TStreamedSoundFile reads from the current position without rewinding first, so the stream must
  // be handed over at its start.
  data->SetPosition(0);
  return data;
}

// ---------------------------------------------------------------------------------------------
// TSoundFile

TSoundFile::TSoundFile(const std::string& url) : FUrl(url) {
  const std::string displayUrl = UrlForDisplay(url);
  TProfilerScope measurement("Loading \"" + displayUrl + "\" (TSoundFile)");
  std::string mimeType;
  TRegisteredSoundFormat* format = nullptr;
  std::unique_ptr<TStream> source = DownloadSound(url, mimeType, format);
  std::unique_ptr<TStream> decoded = format->ReadEvent(url, *source, FDataFormat, FFrequency, FDuration);
  // A decoder that already returns a memory stream, as the WAV reader does, has it adopted without
  // a copy; release gives up ownership before FData takes it.
  if (auto* memory = dynamic_cast<TMemoryStream*>(decoded.get())) {
    decoded.release();
    FData.reset(memory);
  } else {
    FData = std::make_unique<TMemoryStream>();
    StreamCopyAll(*decoded, *FData, true, 1000000);
    // The decoder may still refer to the source, so it is freed before the source is.
    decoded.reset();
  }
  source.reset();

  const int sampleSize = DataFormatSampleSize(FDataFormat);
  // Applies to every decoder's output: with a sample size of 4, 4098 bytes leave a remainder of 2
  // and are refused.
  if (FData->Size() % sampleSize != 0)
    throw ESoundFileError(Format("Invalid size for the sound file \"%s\": %d is not a multiple of sample size (%d)",
                                 displayUrl, FData->Size(), sampleSize));
  if (FData->Size() == 0)
    throw ESoundFileError(Format("Invalid size for the sound file \"%s\": size cannot be zero", displayUrl));

  if (LogSoundLoading)
    LogLine(SoundCategory, Format("Loaded \"%s\": %s, %s, size: %d, frequency: %d, duration: %f", displayUrl, mimeType,
                                  DataFormatToStr(FDataFormat), FData->Size(), FFrequency, FDuration));
  // A duration reported as 0 because it is unknown, as the Ogg Vorbis decoder may do, does not
  // trigger this hint.
  if (FDuration > 10)
    LogLine(SoundCategory, Format("Consider using streaming when loading long sound file \"%s\" (duration %f)",
                                  displayUrl, FDuration));
}

TSoundFile::~TSoundFile() = default;

// ---------------------------------------------------------------------------------------------
// TStreamedSoundFile

TStreamedSoundFile::TStreamedSoundFile(const std::string& url) : FUrl(url) {
  const std::string displayUrl = UrlForDisplay(url);
  TProfilerScope measurement("Loading \"" + displayUrl + "\" (TStreamedSoundFile)");
  std::string mimeType;
  TRegisteredSoundFormat* format = nullptr;
  // Kept as a member because the decoder may go on reading it during playback; if the decoder
  // raises, the member is freed with the unfinished object.
  FSource = DownloadSound(url, mimeType, format);
  FDecoded = format->ReadEvent(url, *FSource, FDataFormat, FFrequency, FDuration);
  if (LogSoundLoading)
    LogLine(SoundCategory, Format("Loaded \"%s\": %s, %s, frequency: %d, duration: %f", displayUrl, mimeType,
                                  DataFormatToStr(FDataFormat), FFrequency, FDuration));
}

TStreamedSoundFile::~TStreamedSoundFile() {
  // Closing an Ogg Vorbis decoder still works on state that points to the source, hence this
  // order.
  FDecoded.reset();
  FSource.reset();
}

int64_t TStreamedSoundFile::Read(void* buffer, int64_t bufferSize) { return FDecoded->Read(buffer, bufferSize); }

// Needs a decoder that accepts a return to position 0; other positions are not used here.
void TStreamedSoundFile::Rewind() { FDecoded->SetPosition(0); }

// ---------------------------------------------------------------------------------------------

void FinalizeOstrelInternalSoundFile() { GFormats.reset(); }

}  // namespace ostrel

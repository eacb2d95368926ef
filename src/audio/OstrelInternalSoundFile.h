// Sound files turned into PCM samples: decoded whole into memory (TSoundFile) or decoded
// piece by piece while they play (TStreamedSoundFile). The decoder is chosen by the URL's
// MIME type from the registry of sound formats; WAV ("audio/x-wav") is read here, Ogg
// Vorbis ("audio/ogg") by OstrelInternalVorbisDecoder.
//
// Main thread only, except that a TStreamedSoundFile, once made, may be read and rewound on
// another thread (one thread at a time).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "audio/OstrelSoundBase.h"
#include "base/OstrelClasses.h"

namespace ostrel {

// A WAV file that cannot be read.
OSTREL_DECLARE_EXCEPTION(EWavLoadError, ESoundFileError);
// A second registration of one MIME type.
OSTREL_DECLARE_EXCEPTION(ESoundFormatAlreadyRegistered, Exception);

// Decodes the sound file `Url` read from `Stream`: returns a stream of PCM samples (the
// caller owns it; it may read `Stream`, which must then outlive it) and gives its sample
// format, frequency (samples per second) and duration in seconds. Raises ESoundFileError
// (or a descendant) for a file it cannot decode.
using TSoundReadEvent = TMethod<std::unique_ptr<TStream>(const std::string& Url, TStream& Stream,
                                                         TSoundDataFormat& DataFormat, uint32_t& Frequency,
                                                         double& Duration)>;

// One sound format: a MIME type and its decoder.
class TRegisteredSoundFormat : public TObject {
  OSTREL_CLASS(TRegisteredSoundFormat, TObject)
public:
  std::string MimeType;
  TSoundReadEvent ReadEvent;
};

// The registered sound formats; owns its entries.
class TRegisteredSoundFormats : public TObjectList<TRegisteredSoundFormat> {
public:
  // Adds a format. Raises ESoundFormatAlreadyRegistered "Sound format \"MIME\" is already
  // registered" when the MIME type is registered.
  void Register(const std::string& mimeType, const TSoundReadEvent& readEvent);
  // The first format whose MIME type equals `mimeType` exactly; null when none.
  TRegisteredSoundFormat* Find(std::string_view mimeType) const;
};

// The global registry, created on first use with "audio/x-wav" (the WAV reader) in it.
TRegisteredSoundFormats& RegisteredSoundFormats();

// The WAV reader: a RIFF "WAVE" file of 8- or 16-bit PCM, mono or stereo. Returns the
// samples of the "data" chunk in a new memory stream. Raises EWavLoadError.
std::unique_ptr<TStream> ReadWavSound(const std::string& url, TStream& stream, TSoundDataFormat& dataFormat,
                                      uint32_t& frequency, double& duration);

// A sound file decoded whole into memory.
class TSoundFile : public TObject {
  OSTREL_CLASS(TSoundFile, TObject)
public:
  // Downloads and decodes `url`. Raises EDownloadError when it cannot be read;
  // ESoundFileError "Not recognized (not supported) sound file format: MIME for file
  // \"URL\"" for a MIME type that no format has, "Invalid size for the sound file ..." for
  // samples that are empty or not a whole number of samples, and the decoder's errors.
  explicit TSoundFile(const std::string& url);
  ~TSoundFile() override;

  const std::string& Url() const { return FUrl; }
  // The PCM samples (DataSize bytes), owned by the file.
  const uint8_t* Data() const { return FData->Memory(); }
  int64_t DataSize() const { return FData->Size(); }
  TSoundDataFormat DataFormat() const { return FDataFormat; }
  uint32_t Frequency() const { return FFrequency; }
  double Duration() const { return FDuration; }

private:
  std::string FUrl;
  std::unique_ptr<TMemoryStream> FData;
  TSoundDataFormat FDataFormat = TSoundDataFormat::sfMono8;
  uint32_t FFrequency = 0;
  double FDuration = 0;
};

// A sound file decoded while it is read.
class TStreamedSoundFile : public TObject {
  OSTREL_CLASS(TStreamedSoundFile, TObject)
public:
  // Downloads `url` and opens its decoder. Raises as TSoundFile does (no size check).
  explicit TStreamedSoundFile(const std::string& url);
  // Frees the decoder, then the downloaded data.
  ~TStreamedSoundFile() override;

  // Copies up to `bufferSize` bytes of the next PCM samples into `buffer`; returns how many
  // (0 at the end). A decoder may return fewer than asked before the end. Raises the
  // decoder's errors.
  int64_t Read(void* buffer, int64_t bufferSize);
  // Back to the first sample.
  void Rewind();

  const std::string& Url() const { return FUrl; }
  TSoundDataFormat DataFormat() const { return FDataFormat; }
  uint32_t Frequency() const { return FFrequency; }
  double Duration() const { return FDuration; }

private:
  std::string FUrl;
  std::unique_ptr<TStream> FSource;
  std::unique_ptr<TStream> FDecoded;
  TSoundDataFormat FDataFormat = TSoundDataFormat::sfMono8;
  uint32_t FFrequency = 0;
  double FDuration = 0;
};

// Frees the registry (it is created on first use; a later use makes it again).
void FinalizeOstrelInternalSoundFile();

}  // namespace ostrel

// Ogg Vorbis decoding through libvorbisfile (OstrelInternalVorbisFile): a read-only stream
// of 16-bit PCM samples over a stream of Ogg Vorbis data, and the sound format "audio/ogg"
// that the module registers when it starts.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "audio/OstrelInternalVorbisFile.h"
#include "audio/OstrelSoundBase.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelClasses.h"

namespace ostrel {

// Base of the Ogg Vorbis errors.
OSTREL_DECLARE_EXCEPTION(EOggVorbisLoadError, ESoundFileError);
// libvorbisfile is not loaded.
OSTREL_DECLARE_EXCEPTION(EOggVorbisMissingLibraryError, EOggVorbisLoadError);
// libvorbisfile reported an error, or the stream is of a kind that cannot be played.
OSTREL_DECLARE_EXCEPTION(EOggVorbisFileError, EOggVorbisLoadError);

// Raises EOggVorbisFileError "VorbisFile error CODE at \"SITUATION\": TEXT" unless `code`
// is 0.
void CheckVorbisFile(int code, const std::string& situation);

// Signed 16-bit little-endian samples, interleaved, decoded from the Ogg Vorbis data of
// `source` (read from its current position; not owned, must outlive this stream).
// Streams of 1 or 2 channels only; a chained stream (streams one after the other) plays from
// its first part on, and a later part with other channels or another frequency raises
// EOggVorbisFileError when it is reached. Seeking is possible only to the current position
// (Seek(0, soCurrent), which answers 0) and back to the start (Seek(0, soBeginning), which
// rewinds the source and opens the decoder again); anything else, and the size, raise
// EStreamNotImplementedSeek. Writing raises EStreamNotImplementedWrite.
//
// Errors of the source stream raised inside libvorbisfile's callbacks are kept and raised
// again once libvorbisfile has returned; nothing unwinds through the library.
class TOggVorbisStream : public TOwnerStream {
  OSTREL_CLASS(TOggVorbisStream, TOwnerStream)
public:
  // Opens the decoder over `source`, which it does not own (EInvalidArgument when null).
  // Raises EOggVorbisMissingLibraryError "Library to decode OggVorbis (LibVorbisFile on
  // desktops, Tremolo on mobile) is not available" without the library, EOggVorbisFileError
  // for data libvorbisfile refuses (-132 for data that is not Ogg Vorbis) and for more than 2
  // channels. An unseekable source is accepted, with a warning that the duration is unknown
  // (0).
  explicit TOggVorbisStream(TStream* source);
  ~TOggVorbisStream() override;

  // Decodes up to `count` bytes (rounded down to whole samples of all channels); may return
  // up to 4,096 bytes fewer than asked before the end, 0 at the end.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Of the stream opened last: sfMono16 or sfStereo16, samples per second, and seconds (0
  // when the source cannot seek).
  TSoundDataFormat DataFormat() const { return FDataFormat; }
  uint32_t Frequency() const { return FFrequency; }
  double Duration() const { return FDuration; }

  // The source callbacks' state (public for the callbacks only).
  struct TCallbackState {
    TStream* Source = nullptr;
    std::exception_ptr Kept;
  };

private:
  void Open();
  void Close();
  void RaiseKept();
  // The samples just decoded come from the part `link` of a chained stream, not the one of
  // the samples before: raises EOggVorbisFileError unless it has the first part's channels
  // and frequency.
  void CheckLink(int link);

  TCallbackState FState;
  OggVorbis_File FFile{};
  bool FOpened = false;
  int FChannels = 1;
  // The part of a chained stream the last samples came from (-1 before the first).
  int FLink = -1;
  TSoundDataFormat FDataFormat = TSoundDataFormat::sfMono16;
  uint32_t FFrequency = 0;
  double FDuration = 0;
};

// The reader of "audio/ogg": a TOggVorbisStream over the source.
std::unique_ptr<TStream> ReadOggVorbisSound(const std::string& url, TStream& stream, TSoundDataFormat& dataFormat,
                                            uint32_t& frequency, double& duration);

// Registers "audio/ogg" in the sound-format registry (after "audio/x-wav", which the
// registry holds from its creation). Does nothing when "audio/ogg" is already there.
void InitializeOstrelInternalVorbisDecoder();

}  // namespace ostrel

#include "audio/OstrelInternalVorbisDecoder.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "audio/OstrelInternalSoundFile.h"
#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelUtils.h"

namespace ostrel {

namespace {

std::string VorbisErrorText(int code) {
  switch (code) {
    case -1: return "No data available";
    case -3: return "Vorbisfile encountered missing or corrupt data in the bitstream";
    case -128: return "Read error while fetching compressed data for decode";
    case -129: return "Internal inconsistency in decode state";
    case -130: return "Feature not implemented";
    case -131: return "Either an invalid argument, or incompletely initialized argument passed to libvorbisfile call";
    case -132: return "The given file/data was not recognized as Ogg Vorbis data";
    case -133:
      return "The file/data is apparently an Ogg Vorbis stream, but contains a corrupted or undecipherable header";
    case -134: return "The bitstream format revision of the given stream is not supported";
    case -137:
      return "The given link exists in the Vorbis data stream, but is not decipherable due to garbacge or corruption";
    case -138: return "The given stream is not seekable";
    default: return "(unknown vorbisfile error code)";
  }
}

using TState = TOggVorbisStream::TCallbackState;

// The callbacks of libvorbisfile over the source stream. Each catches what the source
// raises and answers with the C error: 0 bytes (with errno set, which libvorbisfile takes
// for a read error) for a read, -1 for a seek or tell. A source that cannot seek at all is
// no error: libvorbisfile then treats the data as unseekable.
size_t ReadCallback(void* ptr, size_t size, size_t nmemb, void* datasource) {
  auto* state = static_cast<TState*>(datasource);
  if (size == 0 || nmemb == 0) return 0;
  try {
    const int64_t n = state->Source->Read(ptr, int64_t(size * nmemb));
    return n > 0 ? size_t(n) / size : 0;
  } catch (...) {
    if (!state->Kept) state->Kept = std::current_exception();
    errno = EIO;
    return 0;
  }
}

int SeekCallback(void* datasource, ogg_int64_t offset, int whence) {
  auto* state = static_cast<TState*>(datasource);
  try {
    TSeekOrigin origin;
    switch (whence) {
      case SEEK_SET: origin = TSeekOrigin::soBeginning; break;
      case SEEK_CUR: origin = TSeekOrigin::soCurrent; break;
      case SEEK_END: origin = TSeekOrigin::soEnd; break;
      default: throw EInternalError(Format("Invalid VorbisDecoder_seek_func whence param: %d", whence));
    }
    state->Source->Seek(offset, origin);
    return 0;
  } catch (const EStreamNotImplementedSeek&) {
    return -1;
  } catch (...) {
    if (!state->Kept) state->Kept = std::current_exception();
    return -1;
  }
}

int CloseCallback(void*) { return 0; }

long TellCallback(void* datasource) {
  auto* state = static_cast<TState*>(datasource);
  try {
    return long(state->Source->Position());
  } catch (const EStreamNotImplementedSeek&) {
    return -1;
  } catch (...) {
    if (!state->Kept) state->Kept = std::current_exception();
    return -1;
  }
}

}  // namespace

void CheckVorbisFile(int code, const std::string& situation) {
  if (code != 0)
    throw EOggVorbisFileError(Format("VorbisFile error %d at \"%s\": %s", code, situation, VorbisErrorText(code)));
}

// ---------------------------------------------------------------------------------------------
// TOggVorbisStream

TOggVorbisStream::TOggVorbisStream(TStream* source) : TOwnerStream(source, false, "TOggVorbisStream") {
  FState.Source = source;
  Open();
}

TOggVorbisStream::~TOggVorbisStream() { Close(); }

void TOggVorbisStream::RaiseKept() {
  if (FState.Kept) {
    std::exception_ptr kept = FState.Kept;
    FState.Kept = nullptr;
    std::rethrow_exception(kept);
  }
}

void TOggVorbisStream::Close() {
  if (FOpened) {
    VorbisFile.ov_clear(&FFile);
    FOpened = false;
    FState.Kept = nullptr;  // nothing can be raised from here
  }
}

void TOggVorbisStream::Open() {
  if (!VorbisFileLoaded())
    throw EOggVorbisMissingLibraryError(
        "Library to decode OggVorbis (LibVorbisFile on desktops, Tremolo on mobile) is not available");
  const ov_callbacks callbacks{&ReadCallback, &SeekCallback, &CloseCallback, &TellCallback};
  FFile = OggVorbis_File{};
  const int result = VorbisFile.ov_open_callbacks(&FState, &FFile, nullptr, 0, callbacks);
  // A failed open leaves nothing to clear: libvorbisfile clears the decoder itself.
  RaiseKept();
  CheckVorbisFile(result, "ov_open_callbacks");
  FOpened = true;
  FLink = -1;
  try {
    // libvorbisfile (1.3.7) leaves a chained stream (streams one after the other) at the start
    // of its second part: decoding would begin there, the first part lost.
    if (VorbisFile.ov_seekable(&FFile) && VorbisFile.ov_streams(&FFile) > 1 && VorbisFile.ov_pcm_tell(&FFile) != 0) {
      const int seek = VorbisFile.ov_pcm_seek(&FFile, 0);
      RaiseKept();
      CheckVorbisFile(seek, "ov_pcm_seek");
    }
    vorbis_info* info = VorbisFile.ov_info(&FFile, -1);
    if (!info) CheckVorbisFile(OV_EINVAL, "ov_info");
    // Interleaved samples of more channels would be queued as stereo and play garbled.
    if (info->channels < 1 || info->channels > 2)
      throw EOggVorbisFileError(
          Format("Invalid OggVorbis stream: Only 1 or 2 channels are supported, this one has %d", info->channels));
    FChannels = info->channels;
    FDataFormat = FChannels == 1 ? TSoundDataFormat::sfMono16 : TSoundDataFormat::sfStereo16;
    FFrequency = uint32_t(info->rate);
    const double total = VorbisFile.ov_time_total(&FFile, -1);
    RaiseKept();
    if (total == OV_EINVAL) {
      LogWarning("Sound", "Cannot read OggVorbis duration, the requested bitstream may not be seekable");
      FDuration = 0;
    } else {
      FDuration = total;
    }
  } catch (...) {
    Close();
    throw;
  }
}

int64_t TOggVorbisStream::Read(void* buffer, int64_t count) {
  // libvorbisfile refuses a buffer smaller than one sample of all channels.
  const int64_t frame = 2 * FChannels;
  count -= count % frame;
  if (count <= 0 || !FOpened) return 0;
  int64_t done = 0;
  do {
    int bitstream = 0;
    const int want = int(std::min<int64_t>(count - done, INT_MAX - INT_MAX % frame));
    const long n = VorbisFile.ov_read(&FFile, static_cast<char*>(buffer) + done, want, 0, 2, 1, &bitstream);
    RaiseKept();
    if (n < 0) CheckVorbisFile(int(n), "ov_read");
    if (n == 0) break;
    if (bitstream != FLink) CheckLink(bitstream);
    done += n;
  } while (count - done > 4096);
  return done;
}

void TOggVorbisStream::CheckLink(int link) {
  // The samples of every part are given as those of the first: a part with other channels
  // would play garbled, one with another frequency at the wrong speed.
  const vorbis_info* info = VorbisFile.ov_info(&FFile, -1);
  if (!info || info->channels != FChannels || uint32_t(info->rate) != FFrequency)
    throw EOggVorbisFileError(Format("Invalid OggVorbis stream: a later part of the chained stream has %d channel(s) at "
                                     "%d Hz, the first %d channel(s) at %d Hz",
                                     info ? info->channels : 0, info ? int64_t(info->rate) : int64_t(0), FChannels,
                                     FFrequency));
  FLink = link;
}

int64_t TOggVorbisStream::Write(const void*, int64_t) {
  throw EStreamNotImplementedWrite("TOggVorbisStream.Write not supported");
}

int64_t TOggVorbisStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset == 0 && origin == TSeekOrigin::soCurrent) return 0;
  if (offset == 0 && origin == TSeekOrigin::soBeginning) {
    Close();
    FState.Source->Seek(0, TSeekOrigin::soBeginning);
    Open();
    return 0;
  }
  throw EStreamNotImplementedSeek(
      "TOggVorbisStream.Seek not supported for these arguments (only seeking to current or beginning position are "
      "allowed)");
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TStream> ReadOggVorbisSound(const std::string&, TStream& stream, TSoundDataFormat& dataFormat,
                                            uint32_t& frequency, double& duration) {
  auto result = std::make_unique<TOggVorbisStream>(&stream);
  dataFormat = result->DataFormat();
  frequency = result->Frequency();
  duration = result->Duration();
  return result;
}

void InitializeOstrelInternalVorbisDecoder() {
  TRegisteredSoundFormats& formats = RegisteredSoundFormats();  // made with "audio/x-wav"
  if (!formats.Find("audio/ogg")) formats.Register("audio/ogg", TSoundReadEvent::Make(&ReadOggVorbisSound));
}

}  // namespace ostrel

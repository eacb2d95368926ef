// The types every part of the sound code shares: the PCM sample formats, how a sound is
// loaded, the distance models, the output devices, and the errors of loading sound files
// and of running out of sources.
#pragma once

#include <cstdint>
#include <string>

#include "base/OstrelClasses.h"

namespace ostrel {

// Layout of PCM samples: little-endian, 16-bit samples signed, 8-bit ones unsigned;
// stereo samples interleaved left, right.
enum class TSoundDataFormat { sfMono8, sfMono16, sfStereo8, sfStereo16 };

// "mono 8", "mono 16", "stereo 8", "stereo 16".
std::string DataFormatToStr(TSoundDataFormat format);
// Bytes of one sample of all channels: 1, 2, 2, 4.
int DataFormatSampleSize(TSoundDataFormat format);
// True for the two stereo formats.
bool DataFormatStereo(TSoundDataFormat format);

// How a sound file becomes playable: decoded whole into memory, or decoded while it plays.
enum class TSoundLoading { slComplete, slStreaming };

// How distance attenuates spatial sounds.
enum class TSoundDistanceModel { dmInverse, dmLinear };

// When true, every loaded sound file (and every sound-buffer cache hit) is logged in the
// category "Sound". Default false.
extern bool LogSoundLoading;

// A sound file that cannot be read: unknown format, bad size, or a decoder's error.
OSTREL_DECLARE_EXCEPTION(ESoundFileError, Exception);
// The sound library has no free source left.
OSTREL_DECLARE_EXCEPTION(ENoMoreSources, Exception);

// One output device of the sound library: Name is what the backend's ContextOpen takes,
// Caption is for a user.
class TSoundDevice : public TObject {
  OSTREL_CLASS(TSoundDevice, TObject)
public:
  TSoundDevice() = default;
  TSoundDevice(std::string name, std::string caption) : Name(std::move(name)), Caption(std::move(caption)) {}
  std::string Name;
  std::string Caption;
};

// An owning list of devices.
class TSoundDeviceList : public TObjectList<TSoundDevice> {
public:
  // Appends a new device; returns it (owned by the list).
  TSoundDevice* Add(const std::string& name, const std::string& caption);
  using TObjectList<TSoundDevice>::Add;
};

}  // namespace ostrel

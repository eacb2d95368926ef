/*
 * Turns a sample format into its name, its size in bytes and its channel layout through plain
 * switches, and lets a device list create the devices it owns.
 */
#include "audio/OstrelSoundBase.h"

namespace ostrel {

bool LogSoundLoading = false;

std::string DataFormatToStr(TSoundDataFormat format) {
  switch (format) {
    case TSoundDataFormat::sfMono8: return "mono 8";
    case TSoundDataFormat::sfMono16: return "mono 16";
    case TSoundDataFormat::sfStereo8: return "stereo 8";
    case TSoundDataFormat::sfStereo16: return "stereo 16";
  }
  // Reached only by a value cast from outside the enum.
  return "unknown";
}

int DataFormatSampleSize(TSoundDataFormat format) {
  switch (format) {
    case TSoundDataFormat::sfMono8: return 1;
    case TSoundDataFormat::sfMono16: return 2;
    case TSoundDataFormat::sfStereo8: return 2;
    case TSoundDataFormat::sfStereo16: return 4;
  }
  return 1;
}

bool DataFormatStereo(TSoundDataFormat format) {
  return format == TSoundDataFormat::sfStereo8 || format == TSoundDataFormat::sfStereo16;
}

TSoundDevice* TSoundDeviceList::Add(const std::string& name, const std::string& caption) {
  auto* device = new TSoundDevice(name, caption);
  // The qualified name picks the base class's Add, which takes the pointer; the caller must not
  // delete it.
  TObjectList<TSoundDevice>::Add(device);
  return device;
}

}  // namespace ostrel

/*
 * Holds the do-nothing defaults of the sound backends and the two ways a buffer gets its
 * properties: copied while the whole file is loaded at opening, or read from a streamed file when
 * first needed and then kept.
 */
#include "audio/OstrelInternalAbstractSoundBackend.h"

namespace ostrel {

void TSoundEngineBackend::DetectDevices(TSoundDeviceList&) {}
void TSoundEngineBackend::Update() {}

void TSoundSourceBackend::Update(float) {}
void TSoundSourceBackend::SetPriority(float) {}

void TSoundBufferBackend::ContextOpen(const std::string& Url) { FUrl = Url; }
void TSoundBufferBackend::ContextClose() {}

// ---------------------------------------------------------------------------------------------

void TSoundBufferBackendFromSoundFile::ContextOpen(const std::string& Url) {
  // The URL is stored first, so both hooks called below can already use Url().
  TSoundBufferBackend::ContextOpen(Url);
  TSoundFile file(Url);
  SoundFileLoaded(file);
  FDuration = file.Duration();
  FDataFormat = file.DataFormat();
  FFrequency = file.Frequency();
  // The file is a local freed on return, so an override must upload or copy the samples it needs
  // before it returns.
  ContextOpenFromSoundFile(file);
}

void TSoundBufferBackendFromSoundFile::SoundFileLoaded(TSoundFile&) {}
void TSoundBufferBackendFromSoundFile::ContextOpenFromSoundFile(TSoundFile&) {}

// ---------------------------------------------------------------------------------------------

void TSoundBufferBackendFromStreamedFile::NeedProperties() {
  if (FPropertiesKnown) return;
  // When opening the file raises, FPropertiesKnown stays false and the next question tries again.
  TStreamedSoundFile file(Url());
  ReadPropertiesFromStreamedFile(file);
}

void TSoundBufferBackendFromStreamedFile::ReadPropertiesFromStreamedFile(const TStreamedSoundFile& File) {
  if (FPropertiesKnown) return;
  FDuration = File.Duration();
  FDataFormat = File.DataFormat();
  FFrequency = File.Frequency();
  FPropertiesKnown = true;
}

double TSoundBufferBackendFromStreamedFile::Duration() {
  NeedProperties();
  return FDuration;
}

TSoundDataFormat TSoundBufferBackendFromStreamedFile::DataFormat() {
  NeedProperties();
  return FDataFormat;
}

uint32_t TSoundBufferBackendFromStreamedFile::Frequency() {
  NeedProperties();
  return FFrequency;
}

}  // namespace ostrel

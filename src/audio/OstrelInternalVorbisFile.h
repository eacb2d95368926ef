// The binding of libvorbisfile, loaded at run time ("libvorbisfile.so.3") rather than
// linked: its entry points, looked up by name at the first question whether the library is
// loaded after the module starts (the first Ogg Vorbis stream), so that a program that
// decodes no Ogg Vorbis never maps it. A missing library only makes Ogg Vorbis files fail
// to load.
#pragma once

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <string>

namespace ostrel {

// The shared library the binding loads. Tests may point it to a missing name (then call
// InitializeOstrelInternalVorbisFile) to make the library unavailable.
extern std::string VorbisFileLibraryName;

// The library's entry points; all null while the library is not loaded (ask
// VorbisFileLoaded first).
struct TVorbisFileApi {
  decltype(&::ov_clear) ov_clear = nullptr;
  decltype(&::ov_open_callbacks) ov_open_callbacks = nullptr;
  decltype(&::ov_test_callbacks) ov_test_callbacks = nullptr;
  decltype(&::ov_test_open) ov_test_open = nullptr;
  decltype(&::ov_bitrate) ov_bitrate = nullptr;
  decltype(&::ov_bitrate_instant) ov_bitrate_instant = nullptr;
  decltype(&::ov_streams) ov_streams = nullptr;
  decltype(&::ov_seekable) ov_seekable = nullptr;
  decltype(&::ov_serialnumber) ov_serialnumber = nullptr;
  decltype(&::ov_raw_total) ov_raw_total = nullptr;
  decltype(&::ov_pcm_total) ov_pcm_total = nullptr;
  decltype(&::ov_time_total) ov_time_total = nullptr;
  decltype(&::ov_raw_seek) ov_raw_seek = nullptr;
  decltype(&::ov_pcm_seek) ov_pcm_seek = nullptr;
  decltype(&::ov_pcm_seek_page) ov_pcm_seek_page = nullptr;
  decltype(&::ov_time_seek) ov_time_seek = nullptr;
  decltype(&::ov_time_seek_page) ov_time_seek_page = nullptr;
  decltype(&::ov_raw_tell) ov_raw_tell = nullptr;
  decltype(&::ov_pcm_tell) ov_pcm_tell = nullptr;
  decltype(&::ov_time_tell) ov_time_tell = nullptr;
  decltype(&::ov_info) ov_info = nullptr;
  decltype(&::ov_read) ov_read = nullptr;
};
extern TVorbisFileApi VorbisFile;

// True when the library is loaded and every entry point above was found. The first call
// after the module starts loads it (thread-safe).
bool VorbisFileLoaded();
// True while the module has started and the library has not been loaded yet.
bool VorbisFileLoadPending();

// Releases a library already held and lets the next VorbisFileLoaded load
// VorbisFileLibraryName, without raising; that load looks up every entry point (a missing
// one leaves the library unloaded, with a warning in the log).
void InitializeOstrelInternalVorbisFile();
// Releases the library (and forgets a load not yet made).
void FinalizeOstrelInternalVorbisFile();

}  // namespace ostrel

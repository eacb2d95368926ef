/*
 * Keeps one process-wide table of libvorbisfile entry points and fills it on demand. Starting the
 * module only marks a load as pending; the first call of VorbisFileLoaded does the loading under a
 * lock, and later calls just report whether a library is held. Ending the module cancels a pending
 * load and empties the table, so function pointers copied from it must not be used afterwards.
 */
#include "audio/OstrelInternalVorbisFile.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "base/OstrelDynLib.h"

namespace ostrel {

std::string VorbisFileLibraryName = "libvorbisfile.so.3";
TVorbisFileApi VorbisFile;

namespace {

std::unique_ptr<TDynLib> GLibrary;
// The module has started and the library loads at the first question about it (the first
// Ogg Vorbis stream); the lock serialises that load (a feeder thread may reopen a stream)
// with the module's start and end.
std::atomic<bool> GLoadPending{false};
std::mutex GLoadLock;

// The table is reset together with the library, since its pointers would otherwise lead into
// unmapped code.
void Unload() {
  GLibrary.reset();
  VorbisFile = TVorbisFileApi{};
}

void Load() {
  Unload();
  TVorbisFileApi& v = VorbisFile;
  const std::vector<TDynLib::TEntry> entries = {
      TDynLib::Entry("ov_clear", v.ov_clear),
      TDynLib::Entry("ov_open_callbacks", v.ov_open_callbacks),
      TDynLib::Entry("ov_test_callbacks", v.ov_test_callbacks),
      TDynLib::Entry("ov_test_open", v.ov_test_open),
      TDynLib::Entry("ov_bitrate", v.ov_bitrate),
      TDynLib::Entry("ov_bitrate_instant", v.ov_bitrate_instant),
      TDynLib::Entry("ov_streams", v.ov_streams),
      TDynLib::Entry("ov_seekable", v.ov_seekable),
      TDynLib::Entry("ov_serialnumber", v.ov_serialnumber),
      TDynLib::Entry("ov_raw_total", v.ov_raw_total),
      TDynLib::Entry("ov_pcm_total", v.ov_pcm_total),
      TDynLib::Entry("ov_time_total", v.ov_time_total),
      TDynLib::Entry("ov_raw_seek", v.ov_raw_seek),
      TDynLib::Entry("ov_pcm_seek", v.ov_pcm_seek),
      TDynLib::Entry("ov_pcm_seek_page", v.ov_pcm_seek_page),
      TDynLib::Entry("ov_time_seek", v.ov_time_seek),
      TDynLib::Entry("ov_time_seek_page", v.ov_time_seek_page),
      TDynLib::Entry("ov_raw_tell", v.ov_raw_tell),
      TDynLib::Entry("ov_pcm_tell", v.ov_pcm_tell),
      TDynLib::Entry("ov_time_tell", v.ov_time_tell),
      TDynLib::Entry("ov_info", v.ov_info),
      TDynLib::Entry("ov_read", v.ov_read),
  };
  // The entries refer to the fields of VorbisFile, so the lookup writes straight into the global
  // table.
  GLibrary = TDynLib::LoadBinding({VorbisFileLibraryName.c_str()}, entries);
}

}  // namespace

bool VorbisFileLoaded() {
  // Checked once without the lock and again under it, so that of two threads arriving together
  // only one loads. A thread that reads false here also sees the table, because the store that
  // clears the flag comes after Load and releases it. A load that found no library clears the flag
  // too, so it is not repeated until the module is initialized again.
  if (GLoadPending.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(GLoadLock);
    if (GLoadPending.load(std::memory_order_relaxed)) {
      Load();
      GLoadPending.store(false, std::memory_order_release);
    }
  }
  return GLibrary != nullptr;
}

bool VorbisFileLoadPending() { return GLoadPending.load(std::memory_order_acquire); }

void InitializeOstrelInternalVorbisFile() {
  std::lock_guard<std::mutex> lock(GLoadLock);
  Unload();
  GLoadPending.store(true, std::memory_order_release);
}

void FinalizeOstrelInternalVorbisFile() {
  std::lock_guard<std::mutex> lock(GLoadLock);
  GLoadPending.store(false, std::memory_order_release);
  Unload();
}

}  // namespace ostrel

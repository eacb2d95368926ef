// Helpers of the sound tests: WAV and Ogg Vorbis files made by the tests, files written
// into the files tests' temporary directory, caught warnings and log lines, and the
// exception text of a call.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "OstrelOggTestEncoder.h"
#include "base/OstrelClasses.h"
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"

namespace ostrel::audio_tests {

using TBytes = std::vector<uint8_t>;

inline void PutLE16(TBytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void PutLE32(TBytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
inline void Append(TBytes& b, const TBytes& tail) { b.insert(b.end(), tail.begin(), tail.end()); }
inline void Append(TBytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }

// A RIFF chunk: id, length (the data's unless given), data, and the pad byte after odd data.
inline TBytes Chunk(std::string_view id, const TBytes& data, int64_t length = -1, bool pad = true) {
  TBytes c;
  Append(c, id);
  PutLE32(c, uint32_t(length >= 0 ? length : int64_t(data.size())));
  Append(c, data);
  if (pad && data.size() % 2 == 1) c.push_back(0);
  return c;
}

// The 16 bytes of a "fmt " chunk's body (more with `extra`).
inline TBytes FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
  TBytes f;
  PutLE16(f, tag);
  PutLE16(f, channels);
  PutLE32(f, rate);
  const uint16_t align = uint16_t(channels * ((bits + 7) / 8));
  PutLE32(f, rate * align);
  PutLE16(f, align);
  PutLE16(f, bits);
  f.resize(f.size() + extra);
  return f;
}

// "RIFF" length "WAVE" and the chunks; the RIFF length is the true one unless given.
inline TBytes Riff(const std::vector<TBytes>& chunks, int64_t riffLength = -1) {
  TBytes body;
  for (const TBytes& c : chunks) Append(body, c);
  TBytes w;
  Append(w, "RIFF");
  PutLE32(w, uint32_t(riffLength >= 0 ? riffLength : int64_t(body.size() + 4)));
  Append(w, "WAVE");
  Append(w, body);
  return w;
}

// A plain PCM WAV file of `data`.
inline TBytes Wav(uint16_t channels, uint32_t rate, uint16_t bits, const TBytes& data) {
  return Riff({Chunk("fmt ", FmtBody(1, channels, rate, bits)), Chunk("data", data)});
}

// Signed 16-bit little-endian samples of a sine wave.
inline TBytes Sine16(double frequency, uint32_t rate, size_t samples, double amplitude, int channels = 1) {
  TBytes b;
  for (size_t i = 0; i < samples; ++i) {
    const auto v = int16_t(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * double(i) / rate)));
    for (int c = 0; c < channels; ++c) PutLE16(b, uint16_t(v));
  }
  return b;
}

// A memory stream over `bytes` whose reads fail (EReadError "Disk on fire") once they would
// go past `good` bytes.
class TFailingStream : public TMemoryStream {
public:
  TFailingStream(const TBytes& bytes, int64_t good) : FGood(good) {
    if (!bytes.empty()) WriteBuffer(bytes.data(), int64_t(bytes.size()));
    SetPosition(0);
  }
  int64_t Read(void* buffer, int64_t count) override {
    if (Position() + count > FGood) throw EReadError("Disk on fire");
    return TMemoryStream::Read(buffer, count);
  }

private:
  int64_t FGood;
};

using files_tests::TTempDir;
using files_tests::TWarning;
using files_tests::TWarningCatcher;

// Writes `bytes` to the file `name` of `dir`; returns its file name (which is also its URL).
inline std::string WriteFile(const TTempDir& dir, const std::string& name, const TBytes& bytes) {
  return dir.File(name, std::string(bytes.begin(), bytes.end()));
}

// How many of the caught warnings contain `text`.
inline int CountWarnings(const TWarningCatcher& catcher, std::string_view text) {
  int n = 0;
  for (const TWarning& w : catcher.Warnings)
    if (w.Message.find(text) != std::string::npos) ++n;
  return n;
}

// Sends the log into a string while it exists.
class TLogCapture {
public:
  TLogCapture() {
    FinalizeOstrelLog();
    InitializeLog(&Stream);
  }
  ~TLogCapture() { FinalizeOstrelLog(); }
  TLogCapture(const TLogCapture&) = delete;
  TLogCapture& operator=(const TLogCapture&) = delete;
  bool Logged(std::string_view text) const { return Stream.DataString().find(text) != std::string::npos; }
  TStringStream Stream;
};

// "CLASS: MESSAGE" of the exception `f` raises, "<no exception>" when none.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  } catch (const std::exception& e) {
    return std::string("std::exception: ") + e.what();
  }
  return "<no exception>";
}

}  // namespace ostrel::audio_tests

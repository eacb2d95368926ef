/*
 * Turns compressed bytes pulled from a source stream into a readable, seekable stream of plain
 * bytes by driving zlib's inflate. Read refills a fixed input buffer and inflates straight into
 * the caller's memory; Seek is built on Read, and on Restart when it must go backwards. Restart
 * replaces the whole inflate state, so the end flags and a stored error vanish with it. The gzip
 * file stream is a thin layer that forwards to such a stream over the source it owns.
 */
#include "OstrelInternalZStream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace ostrel {

namespace {

constexpr size_t InputChunk = 65536;

// True for 24 to 31 only: 31 passes, while 47 (header detection) does not, so such a stream stops
// after its first member and reports errors with the plain prefix.
bool IsGzipWindowBits(int windowBits) { return windowBits >= 16 + 8 && windowBits <= 16 + 15; }

}  // namespace

struct TZDecompressionStream::TInflate {
  // Zeroed so that zlib uses its default allocators and the first Read finds no input and refills.
  z_stream Z{};
  bool Initialized = false;
  bool SourceEnded = false;
  bool Ended = false;
  std::string PendingError;
  unsigned char Input[InputChunk];

  ~TInflate() {
    if (Initialized) inflateEnd(&Z);
  }
};

TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits)
    : FSource(source), FWindowBits(windowBits) {
  try {
    FSourceStart = FSource.Position();
  } catch (const Exception&) {
    FSourceStart = -1;  // backward seeks are then impossible
  }
  Restart();
}

// FOwnedSource is declared before FSource in the class, so it already holds the stream when the
// reference is bound.
TZDecompressionStream::TZDecompressionStream(std::unique_ptr<TStream> source, int windowBits)
    : FOwnedSource(std::move(source)), FSource(*FOwnedSource), FWindowBits(windowBits) {
  try {
    FSourceStart = FSource.Position();
  } catch (const Exception&) {
    FSourceStart = -1;
  }
  Restart();
}

TZDecompressionStream::~TZDecompressionStream() = default;

void TZDecompressionStream::Restart() {
  // The first call, from a constructor, has no state yet and reads from where the source stands.
  if (FInflate) {
    if (FSourceStart < 0) throw EZlibError("Compression stream seek error");
    try {
      FSource.SetPosition(FSourceStart);
    } catch (const Exception&) {
      throw EZlibError("Compression stream seek error");
    }
  }
  auto state = std::make_unique<TInflate>();
  int ret = inflateInit2(&state->Z, FWindowBits);
  if (ret != Z_OK)
    throw EZlibError(Format("Error when opening zlib stream (window bits %d): %s", FWindowBits,
                            state->Z.msg ? state->Z.msg : zError(ret)));
  state->Initialized = true;
  FInflate = std::move(state);
  FPosition = 0;
}

int64_t TZDecompressionStream::Read(void* buffer, int64_t count) {
  TInflate& s = *FInflate;
  if (!s.PendingError.empty()) throw EZlibError(s.PendingError);
  if (count <= 0 || s.Ended) return 0;
  const char* prefix = IsGzipWindowBits(FWindowBits) ? "Gzip decompression error: " : "Decompression error: ";
  auto* out = static_cast<unsigned char*>(buffer);
  int64_t produced = 0;
  std::string error;
  // Refills the input, keeping the `keep` unread bytes; false when the source has ended.
  auto fill = [&](size_t keep) {
    if (s.SourceEnded) return false;
    // The unread bytes already lie inside Input, so the two ranges may overlap.
    if (keep) std::memmove(s.Input, s.Z.next_in, keep);
    int64_t n = FSource.Read(s.Input + keep, static_cast<int64_t>(InputChunk - keep));
    if (n <= 0) s.SourceEnded = true;
    s.Z.next_in = s.Input;
    s.Z.avail_in = static_cast<uInt>(keep + static_cast<size_t>(std::max<int64_t>(n, 0)));
    return n > 0;
  };
  while (produced < count && error.empty()) {
    if (s.Z.avail_in == 0 && !fill(0)) {
      error = "unexpected end of the compressed data";
      break;
    }
    s.Z.next_out = out + produced;
    // zlib counts output in 32 bits, so a 5 GiB request takes more than one pass of the loop.
    s.Z.avail_out = static_cast<uInt>(std::min<int64_t>(count - produced, UINT_MAX));
    const uInt before = s.Z.avail_out;
    int ret = inflate(&s.Z, Z_NO_FLUSH);
    produced += before - s.Z.avail_out;
    if (ret == Z_STREAM_END) {
      // Another gzip member may follow; anything else after the last one is ignored.
      if (IsGzipWindowBits(FWindowBits)) {
        // The two magic bytes may straddle a refill: with one byte left, it moves to the front and
        // up to 65535 more are read behind it.
        if (s.Z.avail_in < 2) fill(s.Z.avail_in);
        if (s.Z.avail_in >= 2 && s.Z.next_in[0] == 0x1F && s.Z.next_in[1] == 0x8B) {
          // Keeps the window bits and the unread input, so the next member's output continues in
          // the same call.
          inflateReset(&s.Z);
          continue;
        }
      }
      s.Ended = true;
      break;
    }
    if (ret == Z_OK) continue;
    if (ret == Z_BUF_ERROR && s.Z.avail_in == 0) continue;  // wants more input
    error = s.Z.msg ? s.Z.msg : zError(ret);
  }
  FPosition += produced;
  if (!error.empty()) {
    // If 40 of 100 bytes came out before the fault, this call returns 40 and the next one raises.
    s.PendingError = prefix + error;
    if (produced == 0) throw EZlibError(s.PendingError);
  }
  return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t) {
  throw EZlibError("Decompression streams are read-only");
}

void TZDecompressionStream::SetSize(int64_t) { throw EZlibError("Decompression streams are read-only"); }

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::soEnd) throw EZlibError("Compression stream seek error");
  int64_t target = origin == TSeekOrigin::soBeginning ? offset : FPosition + offset;
  if (target < 0) throw EZlibError("Compression stream seek error");
  // From position 1000 to 200, this resets FPosition to 0 and the loop below discards 200 bytes; a
  // relative target is therefore computed beforehand.
  if (target < FPosition) Restart();
  unsigned char discard[16384];
  while (FPosition < target) {
    if (Read(discard, std::min<int64_t>(target - FPosition, sizeof(discard))) == 0)
      throw EZlibError("Compression stream seek error");
  }
  return FPosition;
}

// --- The gzip stream of this build ----------------------------------------------------------

struct TGZFileStream::TState {
  std::unique_ptr<TZDecompressionStream> Inflate;
};

TGZFileStream::TGZFileStream(std::unique_ptr<TStream> stream, bool write)
    : FStream(std::move(stream)), FWrite(write) {
  if (FWrite) throw EZlibError("Writing gzip-compressed data is not available in this build");
  FState = std::make_unique<TState>();
  // Inflate only borrows the source; FStream keeps ownership.
  FState->Inflate = std::make_unique<TZDecompressionStream>(*FStream, GzipWindowBits);
}

TGZFileStream::~TGZFileStream() = default;

int64_t TGZFileStream::Read(void* buffer, int64_t count) { return FState->Inflate->Read(buffer, count); }

int64_t TGZFileStream::Write(const void*, int64_t) {
  throw EZlibError("Decompression streams are read-only");
}

int64_t TGZFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  return FState->Inflate->Seek(offset, origin);
}

int64_t TGZFileStream::GetPosition() { return FState->Inflate->GetPosition(); }

void TGZFileStream::Finish() {}

void InitializeOstrelGzip() {}
void FinalizeOstrelGzip() {}
bool ZLibInitialized() { return true; }

}  // namespace ostrel

// The zlib decompression stream of this build, and through it the gzip reader of the engine's
// TGZFileStream (files/OstrelGzip.h), which this build implements over zlib's inflate, linked
// rather than loaded at run time.
//
// The TGZFileStream of this build reads only:
// - construction with write mode raises EZlibError "Writing gzip-compressed data is not
//   available in this build" (the owned stream is freed), so saving gzip-compressed files
//   fails here;
// - reading expects gzip data (inflate window bits 31) and continues across concatenated
//   members; bytes after the last member that do not begin another one are ignored, as gzip
//   does; input that is not gzip data raises "Gzip decompression error: incorrect header check";
// - seeking, Finish and the zlib binding functions are as TZDecompressionStream and zlib give
//   them (Finish does nothing; zlib is always available).
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelClasses.h"
#include "files/OstrelGzip.h"

namespace ostrel {

// Window bits of inflate for gzip data: 15 + 16.
inline constexpr int GzipWindowBits = 31;

// A read-only stream of the bytes that zlib's inflate makes of a source stream. `windowBits`
// is passed to inflateInit2 as it is: 8..15 for zlib data, -8..-15 for raw deflate data,
// 8..15 + 16 for gzip data (concatenated gzip members are read one after another), 8..15 +
// 32 for zlib or gzip data told apart by the header.
//
// Read returns decompressed bytes, 0 at the end. Corrupt or truncated input makes the read
// that meets it return what was produced before it, or raise when nothing was; the next Read
// raises EZlibError "<prefix>: <reason>" (prefix "Gzip decompression error" for gzip data,
// "Decompression error" otherwise). Seeking works in the decompressed data: forwards by
// decompressing and discarding, backwards by starting again from where the source was at
// construction (which needs a seekable source); from the end, or to a negative position,
// raises EZlibError "Compression stream seek error"; past the end stops at the end. Write
// and SetSize raise EZlibError "Decompression streams are read-only".
class TZDecompressionStream : public TStream {
  OSTREL_CLASS(TZDecompressionStream, TStream)
public:
  // Reads `source`, which must outlive this stream. Raises EZlibError for window bits that
  // zlib refuses.
  TZDecompressionStream(TStream& source, int windowBits);
  // Reads and owns `source`.
  TZDecompressionStream(std::unique_ptr<TStream> source, int windowBits);
  ~TZDecompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetPosition() override { return FPosition; }
  void SetSize(int64_t newSize) override;

  int WindowBits() const { return FWindowBits; }

private:
  struct TInflate;
  void Restart();
  std::unique_ptr<TStream> FOwnedSource;
  TStream& FSource;
  int FWindowBits;
  int64_t FSourceStart = -1;
  int64_t FPosition = 0;
  std::unique_ptr<TInflate> FInflate;
};

}  // namespace ostrel

// gzip streams (RFC 1952): reading gzip-compressed data from another stream as plain bytes,
// or writing plain bytes to another stream in the gzip format, with the deflate, inflate and
// CRC-32 of zlib, linked. Apart from them, the run-time binding of the zlib shared library
// ("libz.so.1"), which the streams do not use.
#pragma once

#include <cstdint>
#include <memory>

#include "base/OstrelClasses.h"

namespace ostrel {

// Every failure of a TGZFileStream.
OSTREL_DECLARE_EXCEPTION(EZlibError, EStreamError);

// A stream over another stream that it owns: either it decompresses (reading only) or it
// compresses (writing only).
//
// Reading continues across concatenated gzip members; input that does not begin with the
// gzip magic bytes, and bytes after the last member that do not begin with them, are
// passed through unchanged. Corrupt input (bad header, invalid deflate data, CRC or length
// mismatch, data that ends inside a member) makes the read that meets it return the bytes
// produced before it (or raise when there are none); the next Read raises EZlibError
// "Gzip decompression error: " followed by the reason.
//
// Seeking works in the uncompressed data: from the beginning or the current position,
// forwards by decompressing and discarding, backwards by starting again from the first
// member; seeking from the end (and so asking for the size) or past the end raises
// EZlibError "Compression stream seek error". On a writing stream, seeking forward writes
// zero bytes.
class TGZFileStream : public TStream {
  OSTREL_CLASS(TGZFileStream, TStream)
public:
  // Takes ownership of `stream`. For writing, the 10-byte gzip header is written at once;
  // for reading, the first header is read (a corrupt one raises at the first Read). Raises
  // EZlibError "Error when opening gz stream" when zlib cannot start (`stream` is then freed).
  TGZFileStream(std::unique_ptr<TStream> stream, bool write);
  // Finishes the stream (see Finish) when that was not done, then frees the owned stream. A
  // failure to finish is logged as a warning, as a destructor cannot raise.
  ~TGZFileStream() override;

  // Reading: up to `count` decompressed bytes, 0 at the end. Raises on a writing stream
  // ("Compression streams are write-only") and on corrupt input (see above).
  int64_t Read(void* buffer, int64_t count) override;
  // Writing: compresses the bytes; returns how many were taken. Raises on a reading stream
  // ("Decompression streams are read-only") and, after the destination refused bytes,
  // "Gzip compression error: file error".
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  // The position in the uncompressed data (bytes read so far, or taken so far).
  int64_t GetPosition() override;

  // Writing: writes the rest of the compressed data and the trailer (CRC-32 and length).
  // The output is a complete gzip file only after this (or the destructor). Raises
  // EZlibError "Gzip compression error: ..." when the destination refused bytes. Further
  // calls, and calls on a reading stream, do nothing.
  void Finish();

  // The owned stream read from or written to.
  TStream& Source() { return *FStream; }

private:
  struct TState;
  std::unique_ptr<TStream> FStream;
  bool FWrite;
  std::unique_ptr<TState> FState;
};

// ---------------------------------------------------------------------------------------------
// zlib binding

// Loads "libz.so.1" and resolves its entry points, when not done yet. When the library is
// missing, or lacks one of the entry points, logs one warning and leaves the binding unloaded
// (the gzip streams work all the same). Safe to call again; also done on first use.
void InitializeOstrelGzip();
// Unloads the library. A later use loads it again.
void FinalizeOstrelGzip();
// Whether the binding's library is loaded (loading it first when that was not tried yet).
bool ZLibInitialized();

}  // namespace ostrel

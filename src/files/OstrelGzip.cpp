/*
 * Reads and writes gzip data over another stream, and separately binds the zlib shared library at
 * run time. TGZFileStream passes its calls to a TState, which runs raw inflate or deflate through
 * fixed-size buffers and handles the gzip header, CRC and length itself. For reading, the
 * constructor parses the first header; Read then inflates, checks each member's trailer and looks
 * for a following member, and input without the gzip magic passes through unchanged. For writing,
 * the constructor emits the header, Write compresses, and Finish comes last to drain deflate and
 * append the trailer. Errors are kept in the state, and the outer methods turn them into
 * EZlibError.
 */
#include "files/OstrelGzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/OstrelDynLib.h"
#include "base/OstrelLog.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// zlib binding

namespace {

// The entry points of the zlib library, resolved at run time (the gzip streams below call the
// linked zlib, not these).
struct TZLibEntryPoints {
  // decltype takes each pointer type from zlib.h, so a field cannot drift from the declared
  // signature. A field must have the name of the exported symbol, because OSTREL_ZENTRY builds
  // both from one word.
  decltype(&::zlibVersion) zlibVersion;
  decltype(&::deflate) deflate;
  decltype(&::deflateEnd) deflateEnd;
  decltype(&::inflate) inflate;
  decltype(&::inflateEnd) inflateEnd;
  decltype(&::deflateSetDictionary) deflateSetDictionary;
  decltype(&::deflateCopy) deflateCopy;
  decltype(&::deflateReset) deflateReset;
  decltype(&::deflateParams) deflateParams;
  decltype(&::inflateSetDictionary) inflateSetDictionary;
  decltype(&::inflateSync) inflateSync;
  decltype(&::inflateReset) inflateReset;
  decltype(&::compress) compress;
  decltype(&::compress2) compress2;
  decltype(&::uncompress) uncompress;
  decltype(&::gzopen) gzopen;
  decltype(&::gzdopen) gzdopen;
  decltype(&::gzsetparams) gzsetparams;
  decltype(&::gzread) gzread;
  decltype(&::gzwrite) gzwrite;
  decltype(&::gzputs) gzputs;
  decltype(&::gzgets) gzgets;
  decltype(&::gzputc) gzputc;
  int (*gzgetc)(gzFile);  // a macro over the exported function in the headers
  decltype(&::gzflush) gzflush;
  decltype(&::gzseek) gzseek;
  decltype(&::gzrewind) gzrewind;
  decltype(&::gztell) gztell;
  decltype(&::gzeof) gzeof;
  decltype(&::gzclose) gzclose;
  decltype(&::gzerror) gzerror;
  decltype(&::adler32) adler32;
  decltype(&::crc32) crc32;
  // The init functions are bound under their underscore names because deflateInit, inflateInit and
  // their "2" forms are macros in zlib.h that add the version string and the struct size.
  decltype(&::deflateInit_) deflateInit_;
  decltype(&::inflateInit_) inflateInit_;
  decltype(&::deflateInit2_) deflateInit2_;
  decltype(&::inflateInit2_) inflateInit2_;
  decltype(&::zError) zError;
  decltype(&::inflateSyncPoint) inflateSyncPoint;
  decltype(&::get_crc_table) get_crc_table;
};

constexpr const char* ZLibLibraryName = "libz.so.1";

// Guards the three variables below; they change together in loading and finalizing.
std::mutex ZLibMutex;
bool ZLibTried = false;
std::unique_ptr<TDynLib> ZLibLibrary;
TZLibEntryPoints Z{};

// Turns one word into both the symbol name and the field that receives its address.
#define OSTREL_ZENTRY(name) TDynLib::Entry(#name, Z.name)

// The caller must hold ZLibMutex, which is not recursive, so this function cannot lock it again
// itself.
void LoadZLibLocked() {
  if (ZLibTried) return;
  // Set before the attempt, so a failed load is neither retried nor logged again until
  // FinalizeOstrelGzip clears the flag.
  ZLibTried = true;
  ZLibLibrary = TDynLib::LoadBinding(
      {ZLibLibraryName},
      {OSTREL_ZENTRY(zlibVersion), OSTREL_ZENTRY(deflate), OSTREL_ZENTRY(deflateEnd),
       OSTREL_ZENTRY(inflate), OSTREL_ZENTRY(inflateEnd), OSTREL_ZENTRY(deflateSetDictionary),
       OSTREL_ZENTRY(deflateCopy), OSTREL_ZENTRY(deflateReset), OSTREL_ZENTRY(deflateParams),
       OSTREL_ZENTRY(inflateSetDictionary), OSTREL_ZENTRY(inflateSync),
       OSTREL_ZENTRY(inflateReset), OSTREL_ZENTRY(compress), OSTREL_ZENTRY(compress2),
       OSTREL_ZENTRY(uncompress), OSTREL_ZENTRY(gzopen), OSTREL_ZENTRY(gzdopen),
       OSTREL_ZENTRY(gzsetparams), OSTREL_ZENTRY(gzread), OSTREL_ZENTRY(gzwrite),
       OSTREL_ZENTRY(gzputs), OSTREL_ZENTRY(gzgets), OSTREL_ZENTRY(gzputc),
       OSTREL_ZENTRY(gzgetc), OSTREL_ZENTRY(gzflush), OSTREL_ZENTRY(gzseek),
       OSTREL_ZENTRY(gzrewind), OSTREL_ZENTRY(gztell), OSTREL_ZENTRY(gzeof),
       OSTREL_ZENTRY(gzclose), OSTREL_ZENTRY(gzerror), OSTREL_ZENTRY(adler32),
       OSTREL_ZENTRY(crc32), OSTREL_ZENTRY(deflateInit_), OSTREL_ZENTRY(inflateInit_),
       OSTREL_ZENTRY(deflateInit2_), OSTREL_ZENTRY(inflateInit2_), OSTREL_ZENTRY(zError),
       OSTREL_ZENTRY(inflateSyncPoint), OSTREL_ZENTRY(get_crc_table)});
  if (!ZLibLibrary)
    LogWarning(
        "Initializing dynamic Zlib library failed.\r\n"
        "  Note that it will also cause failures to initialize libraries that require Zlib, "
        "like LibPng.\r\n"
        "  Make sure the zlib shared library (" +
        std::string(ZLibLibraryName) +
        ") is installed, for the same CPU architecture as this program.");
}

#undef OSTREL_ZENTRY

// The entry points, loading the library on first use; null when zlib is unavailable.
const TZLibEntryPoints* ZLib() {
  // The returned pointer refers to the static table, not to a copy. The lock ends on return, so a
  // caller must not keep using the table across FinalizeOstrelGzip, which nulls its entries.
  std::lock_guard<std::mutex> lock(ZLibMutex);
  LoadZLibLocked();
  return ZLibLibrary ? &Z : nullptr;
}

}  // namespace

// Loads the library ahead of first use; optional, since ZLib() does the same on demand. Failure
// shows up as a log line, not as an exception from this function's own code.
void InitializeOstrelGzip() {
  std::lock_guard<std::mutex> lock(ZLibMutex);
  LoadZLibLocked();
}

void FinalizeOstrelGzip() {
  std::lock_guard<std::mutex> lock(ZLibMutex);
  // The entry points lead into the library, so they are cleared along with it. Resetting ZLibTried
  // lets a later call load everything anew.
  ZLibLibrary.reset();
  Z = TZLibEntryPoints{};
  ZLibTried = false;
}

// Not a plain query: the first call tries to load the library.
bool ZLibInitialized() { return ZLib() != nullptr; }

// ---------------------------------------------------------------------------------------------
// The gzip state

namespace {

// Size of both buffers. The output arithmetic relies on OutBuffer having exactly this size: Write
// flushes a whole GzBufferSize when avail_out is 0, and Flush computes the pending bytes as
// GzBufferSize - avail_out.
constexpr int GzBufferSize = 16384;
constexpr int GzMaxMessage = 79;
constexpr char UnexpectedEndText[] = "unexpected end of file";

// gzip header flags (RFC 1952).
constexpr int FlagHeaderCrc = 0x02;
constexpr int FlagExtraField = 0x04;
constexpr int FlagOrigName = 0x08;
constexpr int FlagComment = 0x10;
// Bits 5 to 7. A header with one of them set is rejected, since it could announce fields this
// parser would mistake for compressed data.
constexpr int FlagReserved = 0xE0;

}  // namespace

struct TGZFileStream::TState {
  // zlib's internal state points back to this struct, so a TState must stay at one address after
  // initialization. It lives on the heap, and only the owning pointer is moved.
  z_stream Strm{};
  // Set only after a successful init, so the destructor never ends a stream that was not set up.
  bool ZInitialized = false;
  // Not owned; TGZFileStream holds the stream in FStream and keeps it alive longer than this
  // state.
  TStream* Stream = nullptr;
  bool Writing = false;
  // InBuffer holds compressed input when reading. OutBuffer holds deflate output when writing;
  // when reading it is allocated on the first forward seek, as a place for skipped data.
  std::vector<Bytef> InBuffer, OutBuffer;
  // Z_STREAM_END here means a clean end of all members, after which Read returns 0. It is not
  // counted as a failure.
  int Err = Z_OK;
  // The underlying stream has delivered its last bytes; InBuffer may still hold unread ones.
  bool InputEnded = false;
  // Bytes are being passed through without inflating. This can also become true after a valid
  // member, when other data follows it, whereas StartTransparent keeps what was found at the
  // beginning.
  bool Transparent = false;
  bool StartTransparent = false;  // the data did not begin with a gzip header
  bool Truncated = false;         // GetByte met the end of the input
  // Checksum and length of the uncompressed data in the current member, compared with the trailer
  // when reading. When writing, the length comes from TotalIn instead.
  uLong Crc = 0;
  int64_t MemberLength = 0;
  // When writing, TotalIn counts the uncompressed bytes taken from the caller and so serves as the
  // position and as the trailer's length.
  int64_t TotalIn = 0, TotalOut = 0;  // compressed bytes consumed / uncompressed bytes
  // Offset in the underlying stream where Rewind resumes: just behind the first gzip header, or at
  // the first byte of pass-through data.
  int64_t Start = 0;
  std::string Message;  // own reason of the last error, overriding zlib's texts
  bool Finished = false;

  ~TState() {
    if (ZInitialized) {
      if (Writing) ::deflateEnd(&Strm);
      else ::inflateEnd(&Strm);
    }
  }

  void SetError(int err, std::string message = {}) {
    Err = err;
    Message = std::move(message);
  }
  // These two codes are sticky: Read and Write return -1 while one is set. Read therefore folds
  // inflate's various errors into Z_DATA_ERROR.
  bool Failed() const { return Err == Z_DATA_ERROR || Err == Z_ERRNO; }

  // The text of the last error, at most 79 characters.
  std::string ErrorText() const {
    // An own message wins, then zlib's. For Z_ERRNO zlib's text is skipped, because the failure
    // came from the underlying stream and Strm.msg would describe something else.
    std::string s;
    if (!Message.empty()) s = Message;
    else if (Err != Z_ERRNO && Strm.msg) s = Strm.msg;
    else s = ::zError(Err);
    if (s.size() > GzMaxMessage) s.resize(GzMaxMessage);
    return s;
  }

  // --- reading

  void Refill() {
    // Overwrites InBuffer from its start, so it may be called only when avail_in is 0; otherwise
    // unread bytes would be lost.
    int64_t n = InputEnded ? 0 : Stream->Read(InBuffer.data(), GzBufferSize);
    if (n <= 0) {
      n = 0;
      InputEnded = true;
    }
    Strm.next_in = InBuffer.data();
    Strm.avail_in = static_cast<uInt>(n);
  }

  int GetByte() {
    if (Strm.avail_in == 0) {
      if (!InputEnded) Refill();
      if (Strm.avail_in == 0) {
        // Sticky until a caller clears it, so a run of GetByte calls can be checked once at its
        // end.
        Truncated = true;
        return -1;
      }
    }
    --Strm.avail_in;
    ++TotalIn;
    return *Strm.next_in++;
  }

  // Reads four bytes, lowest first: 78 56 34 12 gives 0x12345678. At the end of input it returns
  // 0, which is also a valid value, so callers must test Truncated.
  uLong GetLong() {
    uLong x = 0;
    for (int i = 0; i < 4; ++i) {
      int c = GetByte();
      if (c < 0) return 0;
      x |= static_cast<uLong>(c) << (8 * i);
    }
    return x;
  }

  // Reads a gzip header at the current input position, or, when the input does not begin
  // with the magic bytes, leaves it unread and switches to pass-through (or to the end of
  // the stream when nothing is left).
  void CheckHeader() {
    // Refill cannot be used here, as it would overwrite a lone byte. If one buffer ends with 0x1F
    // and the next begins with 0x8B, the first is moved to index 0 and the read continues at index
    // 1, so the member is still recognized.
    if (Strm.avail_in < 2) {
      // Keep a lone leftover byte and read behind it, so the magic can be peeked at.
      size_t have = Strm.avail_in;
      if (have == 1) InBuffer[0] = Strm.next_in[0];
      while (have < 2 && !InputEnded) {
        int64_t n = Stream->Read(InBuffer.data() + have, GzBufferSize - static_cast<int64_t>(have));
        if (n <= 0) InputEnded = true;
        else have += static_cast<size_t>(n);
      }
      Strm.next_in = InBuffer.data();
      Strm.avail_in = static_cast<uInt>(have);
    }
    if (Strm.avail_in < 2 || Strm.next_in[0] != 0x1F || Strm.next_in[1] != 0x8B) {
      // Nothing left is the normal end after the last member, or an empty input. Anything else,
      // even a single byte, is passed through.
      if (Strm.avail_in == 0) {
        SetError(Z_STREAM_END);
      } else {
        Transparent = true;
        SetError(Z_OK);
      }
      return;
    }
    Strm.next_in += 2;
    Strm.avail_in -= 2;
    TotalIn += 2;
    Truncated = false;
    int method = GetByte();
    int flags = GetByte();
    if (Truncated) {
      SetError(Z_DATA_ERROR, UnexpectedEndText);
      return;
    }
    if (method != Z_DEFLATED || (flags & FlagReserved) != 0) {
      SetError(Z_DATA_ERROR);
      return;
    }
    for (int i = 0; i < 6; ++i) GetByte();  // modification time, extra flags, system
    // The optional fields follow in this fixed order, so these blocks must not be rearranged. The
    // extra field has a two-byte length, low byte first: 05 01 means 261 bytes to skip.
    if (flags & FlagExtraField) {
      int len = GetByte();
      len |= GetByte() << 8;
      while (!Truncated && len-- > 0) GetByte();
    }
    if (flags & FlagOrigName) {
      int c;
      // Stops at the terminating zero byte, and also at -1 when the input ends, so a cut-off name
      // cannot loop forever.
      while ((c = GetByte()) > 0) {}
    }
    if (flags & FlagComment) {
      int c;
      while ((c = GetByte()) > 0) {}
    }
    if (flags & FlagHeaderCrc) {
      GetByte();
      GetByte();
    }
    if (Truncated) SetError(Z_DATA_ERROR, UnexpectedEndText);
    else SetError(Z_OK);
  }

  // Up to `len` decompressed bytes; -1 in an error state.
  int64_t Read(uint8_t* buffer, int64_t len) {
    if (Failed()) return -1;
    if (Err == Z_STREAM_END || len <= 0) return 0;
    int64_t done = 0;
    while (done < len) {
      if (Transparent) {
        // Bytes already buffered while looking for the magic must go out first; the rest is read
        // straight into the caller's buffer.
        int64_t n = std::min<int64_t>(Strm.avail_in, len - done);
        if (n > 0) {
          std::memcpy(buffer + done, Strm.next_in, static_cast<size_t>(n));
          Strm.next_in += n;
          Strm.avail_in -= static_cast<uInt>(n);
          done += n;
          TotalIn += n;
          TotalOut += n;
        }
        if (done < len && !InputEnded) {
          int64_t r = Stream->Read(buffer + done, len - done);
          if (r <= 0) {
            InputEnded = true;
          } else {
            done += r;
            TotalIn += r;
            TotalOut += r;
          }
        }
        // At most one direct read per call, so a pass-through read may return fewer bytes than
        // requested before the end.
        break;
      }
      if (Strm.avail_in == 0 && !InputEnded) Refill();
      Bytef* start = buffer + done;
      // zlib counts in 32-bit uInt, so a larger request is served in several rounds.
      uInt room = static_cast<uInt>(std::min<int64_t>(len - done, UINT_MAX));
      uInt inBefore = Strm.avail_in;
      Strm.next_out = start;
      Strm.avail_out = room;
      int r = ::inflate(&Strm, Z_NO_FLUSH);
      int64_t produced = room - Strm.avail_out;
      int64_t consumed = inBefore - Strm.avail_in;
      Crc = ::crc32(Crc, start, static_cast<uInt>(produced));
      MemberLength += produced;
      done += produced;
      TotalOut += produced;
      TotalIn += consumed;
      if (r == Z_STREAM_END) {
        // Cleared so that it tells only about the eight trailer bytes that follow.
        Truncated = false;
        uLong crc = GetLong();
        uLong length = GetLong();
        if (Truncated) {
          SetError(Z_DATA_ERROR, UnexpectedEndText);
          break;
        }
        if (crc != Crc) {
          SetError(Z_DATA_ERROR, "incorrect data check");
          break;
        }
        // The trailer stores the length modulo 2^32: a member of 5368709120 bytes is recorded as
        // 1073741824.
        if (length != (static_cast<uint64_t>(MemberLength) & 0xFFFFFFFFu)) {
          SetError(Z_DATA_ERROR, "incorrect length check");
          break;
        }
        // Members may be concatenated, and their contents are returned as one continuous run. At
        // the end of the input this sets Z_STREAM_END, and the bytes gathered so far are returned.
        CheckHeader();
        if (Err != Z_OK) break;
        if (!Transparent) {
          ::inflateReset(&Strm);
          Crc = ::crc32(0, Z_NULL, 0);
          MemberLength = 0;
        }
        continue;
      }
      // Z_BUF_ERROR is left out on purpose of this list's role: it means only that no progress was
      // possible, and the next round refills the input or detects its end below.
      if (r == Z_NEED_DICT || r == Z_DATA_ERROR || r == Z_STREAM_ERROR || r == Z_MEM_ERROR) {
        SetError(Z_DATA_ERROR, Strm.msg ? Strm.msg : ::zError(r));
        break;
      }
      if (produced == 0 && consumed == 0 && InputEnded && Strm.avail_in == 0) {
        // The input ended inside a member: never a silently shortened result.
        SetError(Z_DATA_ERROR, UnexpectedEndText);
        break;
      }
    }
    // Data decoded before an error is still delivered; the error then surfaces on the next call,
    // because Err stays set.
    if (done == 0 && Failed()) return -1;
    return done;
  }

  // Converts the stream's exception into false, so seeking reports failure by return value like
  // the rest of the state.
  bool SeekUnderlying(int64_t position) {
    try {
      Stream->Seek(position, TSeekOrigin::soBeginning);
      return true;
    } catch (const Exception&) {
      return false;
    }
  }

  // Returns to uncompressed position 0. Start lies behind the first header, so the header is not
  // parsed again and a reset inflate can continue directly with the data.
  bool Rewind() {
    SetError(Z_OK);
    InputEnded = false;
    Strm.avail_in = 0;
    Strm.next_in = InBuffer.data();
    Transparent = StartTransparent;
    if (!StartTransparent) ::inflateReset(&Strm);
    Crc = ::crc32(0, Z_NULL, 0);
    MemberLength = 0;
    TotalIn = TotalOut = 0;
    return SeekUnderlying(Start);
  }

  int64_t SeekRead(int64_t offset, TSeekOrigin origin) {
    if (origin == TSeekOrigin::soCurrent) offset += TotalOut;
    if (offset < 0) return -1;
    // Without compression, positions map one to one onto the underlying stream, so it seeks
    // directly and drops the buffered bytes.
    if (StartTransparent) {
      if (!SeekUnderlying(Start + offset)) return -1;
      SetError(Z_OK);
      InputEnded = false;
      Strm.avail_in = 0;
      TotalIn = TotalOut = offset;
      return offset;
    }
    // Inflate cannot run backwards. Going from 5000 to 2000 rewinds to 0 and decompresses 2000
    // bytes again, so backward seeks cost time in proportion to the target offset.
    if (offset < TotalOut && !Rewind()) return -1;
    if (offset > TotalOut) {
      if (OutBuffer.empty()) OutBuffer.resize(GzBufferSize);
      while (offset > TotalOut) {
        // Skips by decompressing into scratch space: from 1000 to 40000 it takes pieces of 16384,
        // 16384 and 6232 bytes. Reaching the end first makes the seek fail, with the position left
        // where reading stopped.
        int64_t n = Read(OutBuffer.data(), std::min<int64_t>(offset - TotalOut, GzBufferSize));
        if (n <= 0) return -1;
      }
    }
    return TotalOut;
  }

  // --- writing

  bool WriteOut(int64_t len) {
    if (len <= 0) return true;
    // A short write counts as failure, since missing bytes would corrupt the compressed data.
    if (Stream->Write(OutBuffer.data(), len) != len) {
      SetError(Z_ERRNO);
      return false;
    }
    return true;
  }

  int64_t Write(const uint8_t* buffer, int64_t len) {
    if (Failed()) return -1;
    if (len <= 0) return 0;
    int64_t taken = 0;
    while (taken < len && !Failed()) {
      uInt piece = static_cast<uInt>(std::min<int64_t>(len - taken, UINT_MAX));
      // The cast is needed because next_in is declared non-const by default; deflate does not
      // modify its input.
      Strm.next_in = const_cast<Bytef*>(buffer + taken);
      Strm.avail_in = piece;
      while (Strm.avail_in != 0) {
        if (Strm.avail_out == 0) {
          if (!WriteOut(GzBufferSize)) break;
          Strm.next_out = OutBuffer.data();
          Strm.avail_out = GzBufferSize;
        }
        int r = ::deflate(&Strm, Z_NO_FLUSH);
        if (r != Z_OK) {
          SetError(r);
          break;
        }
      }
      // Only bytes deflate has taken enter the checksum and the count, which keeps both consistent
      // with the output. After a failure the caller gets this shorter count, not -1.
      uInt used = piece - Strm.avail_in;
      Crc = ::crc32(Crc, buffer + taken, used);
      taken += used;
      if (used < piece) break;
    }
    // Drops what is left of the caller's buffer, which need not exist after this call.
    Strm.avail_in = 0;
    TotalIn += taken;
    return taken;
  }

  // Finishes the deflate data; Z_OK or the error code.
  int Flush() {
    Strm.avail_in = 0;
    bool done = false;
    int r = Z_OK;
    // Each pass first writes what the previous one produced. With 20000 bytes pending, the first
    // deflate call fills 16384, the second pass writes them and produces 3616, and the third
    // writes those and leaves the loop.
    for (;;) {
      int64_t len = GzBufferSize - static_cast<int64_t>(Strm.avail_out);
      if (len != 0) {
        if (!WriteOut(len)) return Z_ERRNO;
        Strm.next_out = OutBuffer.data();
        Strm.avail_out = GzBufferSize;
      }
      if (done) break;
      r = ::deflate(&Strm, Z_FINISH);
      if (len == 0 && r == Z_BUF_ERROR) r = Z_OK;  // no progress on an empty buffer
      done = Strm.avail_out != 0 || r == Z_STREAM_END;
      if (r != Z_OK && r != Z_STREAM_END) break;
    }
    if (r != Z_OK && r != Z_STREAM_END) {
      SetError(r);
      return r;
    }
    return Z_OK;
  }

  bool PutLong(uLong x) {
    uint8_t b[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8),
                    static_cast<uint8_t>(x >> 16), static_cast<uint8_t>(x >> 24)};
    if (Stream->Write(b, 4) != 4) {
      SetError(Z_ERRNO);
      return false;
    }
    return true;
  }

  // Writes the rest and the trailer; false on failure (the error is kept).
  bool Close() {
    // Marked finished before the work starts, so a failed attempt is not repeated by the
    // destructor and the trailer is not written twice.
    if (Finished) return !Failed();
    Finished = true;
    if (Failed()) return false;
    if (Flush() != Z_OK) return false;
    // The trailer is the checksum followed by the uncompressed length modulo 2^32, and must come
    // after Flush has written all deflate data.
    return PutLong(Crc) && PutLong(static_cast<uLong>(static_cast<uint64_t>(TotalIn) & 0xFFFFFFFFu));
  }

  int64_t SeekWrite(int64_t offset, TSeekOrigin origin) {
    // Turns the target into a distance from the current position. At 100, an offset of 150 appends
    // 50 zero bytes, while 80 gives -20 and is refused, as written data cannot be revisited.
    if (origin == TSeekOrigin::soBeginning) offset -= TotalIn;
    if (offset < 0) return -1;
    if (offset > 0) {
      std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(offset, GzBufferSize)), 0);
      while (offset > 0) {
        int64_t piece = std::min<int64_t>(offset, GzBufferSize);
        if (Write(zeros.data(), piece) != piece) return -1;
        offset -= piece;
      }
    }
    return TotalIn;
  }
};

// ---------------------------------------------------------------------------------------------
// TGZFileStream

TGZFileStream::TGZFileStream(std::unique_ptr<TStream> stream, bool write)
    : FStream(std::move(stream)), FWrite(write) {
  if (!FStream) throw EZlibError("Error when opening gz stream: no stream given");
  auto state = std::make_unique<TState>();
  state->Stream = FStream.get();
  state->Writing = write;
  state->Crc = ::crc32(0, Z_NULL, 0);
  int r;
  if (write) {
    state->OutBuffer.resize(GzBufferSize);
    // Negative window bits select raw deflate without zlib's own wrapper, because the gzip header
    // and trailer are written here. The reading side uses the same setting.
    r = ::deflateInit2_(&state->Strm, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                                 Z_DEFAULT_STRATEGY, ZLIB_VERSION, sizeof(z_stream));
    state->Strm.next_out = state->OutBuffer.data();
    state->Strm.avail_out = GzBufferSize;
  } else {
    state->InBuffer.resize(GzBufferSize);
    state->Strm.next_in = state->InBuffer.data();
    r = ::inflateInit2_(&state->Strm, -MAX_WBITS, ZLIB_VERSION, sizeof(z_stream));
  }
  if (r != Z_OK) throw EZlibError("Error when opening gz stream");
  // From here on the state's destructor releases zlib's memory, even if the header write below
  // throws.
  state->ZInitialized = true;
  if (write) {
    // Magic, method and zeros: no flags, so no optional fields follow and compressed data begins
    // at byte 10.
    static const uint8_t header[10] = {0x1F, 0x8B, Z_DEFLATED, 0, 0, 0, 0, 0, 0, 0};
    FStream->WriteBuffer(header, sizeof(header));
    state->Start = 10;
  } else {
    // The gzip data may begin in the middle of the stream. With origin 100, a ten-byte header and
    // the stored name "a.txt" plus its zero byte, TotalIn is 16 and Start becomes 116.
    int64_t origin = FStream->Position();
    // A damaged header does not throw here; the error stays in the state and the first Read
    // reports it.
    state->CheckHeader();
    state->StartTransparent = state->Transparent;
    state->Start = state->Transparent ? origin : origin + state->TotalIn;
    state->TotalIn = 0;
  }
  FState = std::move(state);
}

TGZFileStream::~TGZFileStream() {
  // An exception must not leave the destructor, so a failure is only logged. Callers that need to
  // know whether the output is complete must call Finish themselves.
  if (FState && FWrite && !FState->Finished) {
    try {
      Finish();
    } catch (const Exception& e) {
      LogWarning(e.Message() + " (the gzip output is incomplete)");
    }
  }
  FState.reset();
  FStream.reset();
}

void TGZFileStream::Finish() {
  // Does nothing for a reading stream or on a repeated call.
  if (!FWrite || FState->Finished) return;
  if (!FState->Close()) throw EZlibError("Gzip compression error: " + FState->ErrorText());
}

int64_t TGZFileStream::Read(void* buffer, int64_t count) {
  if (FWrite) throw EZlibError("Compression streams are write-only");
  int64_t r = FState->Read(static_cast<uint8_t*>(buffer), count);
  if (r < 0) throw EZlibError("Gzip decompression error: " + FState->ErrorText());
  return r;
}

int64_t TGZFileStream::Write(const void* buffer, int64_t count) {
  if (!FWrite) throw EZlibError("Decompression streams are read-only");
  if (FState->Finished) throw EZlibError("Gzip compression error: the stream is finished");
  int64_t r = FState->Write(static_cast<const uint8_t*>(buffer), count);
  if (r < 0) throw EZlibError("Gzip compression error: " + FState->ErrorText());
  return r;
}

int64_t TGZFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t r = -1;
  // Seeking from the end is refused in both directions, because the uncompressed length is not
  // known. A failed stream cannot be repositioned either, not even to 0.
  if (origin != TSeekOrigin::soEnd && !FState->Failed() && !(FWrite && FState->Finished))
    r = FWrite ? FState->SeekWrite(offset, origin) : FState->SeekRead(offset, origin);
  if (r < 0) throw EZlibError("Compression stream seek error");
  return r;
}

// The position counts uncompressed bytes in both directions.
int64_t TGZFileStream::GetPosition() { return FWrite ? FState->TotalIn : FState->TotalOut; }

}  // namespace ostrel

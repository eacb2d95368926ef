/*
 * Moves text and bytes between strings, string lists and streams, and adds the standard streams, a
 * peekable reader that tracks line and column, a component base class, event lists and stack
 * traces as text. The buffered reader does the heavy work: FillBuffer exposes a window of the
 * source (its own buffer, or the memory of an in-place source), ScanRun finds the end of a run in
 * it, and TakeRun consumes that run while updating position, line and column. EndingSetInfo keeps
 * the analysis of the last ending set for the next call. The standard streams live in one lazily
 * filled holder that FinalizeOstrelClassUtils empties, so pointers to them must not be kept beyond
 * that call.
 */
#include "base/OstrelClassUtils.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "base/OstrelCPUFeatures.h"

#if OSTREL_CPU_DISPATCH
#include <immintrin.h>
#define OSTREL_VECTOR_SCAN 1
#endif

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// String-list routines

void StringsAddArray(TStringList& strings, std::span<const std::string> a) {
  for (const std::string& s : a) strings.Add(s);
}

void StringsAddArray(TStringList& strings, std::initializer_list<std::string_view> a) {
  for (std::string_view s : a) strings.Add(std::string(s));
}

// One ordinary character is handed over with a line break appended, so "x" goes in as "x\r\n";
// empty text and anything longer pass through unchanged.
void StringsSetText(TStringList& strings, std::string_view s) {
  // A lone line break already makes one (empty) line; appending another would make two.
  if (s.size() == 1 && s[0] != '\n' && s[0] != '\r') {
    std::string text(s);
    text += "\r\n";
    strings.SetText(text);
  } else {
    strings.SetText(s);
  }
}

// A negative maxCount counts as 0 and empties the list. Deleting from the end leaves the indices
// of the remaining strings as they were.
void StringsShrinkTo(TStringList& strings, int64_t maxCount) {
  while (strings.Count() > std::max<int64_t>(maxCount, 0)) strings.Delete(strings.Count() - 1);
}

// ---------------------------------------------------------------------------------------------
// Stream routines

void StreamWriteString(TStream& stream, std::string_view s) {
  // An empty view may carry a null data pointer, so nothing is written for it.
  if (!s.empty()) stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
}

void StreamWriteLine(TStream& stream, std::string_view s) {
  StreamWriteString(stream, s);
  StreamWriteString(stream, "\r\n");
}

void StdOutWriteLine(std::string_view s) {
  // Without an open standard output there is no stream, and the line is dropped silently.
  if (TStream* out = StdOutStream()) StreamWriteLine(*out, s);
}

char StreamReadChar(TStream& stream) {
  char c;
  stream.ReadBuffer(&c, 1);
  return c;
}

// Reads byte by byte until a member of endingChars turns up; the loop has no end-of-stream test of
// its own and otherwise leaves only by an exception from the read. The ending character goes to
// endingChar and not into the result.
std::string StreamReadUpto(TStream& stream, const TSetOfChars& endingChars, bool backEndingChar,
                           char& endingChar) {
  std::string result;
  size_t length = 0;
  while (true) {
    char c = StreamReadChar(stream);
    if (endingChars.Contains(c)) {
      endingChar = c;
      break;
    }
    // The string grows in steps of 100 while `length` counts the real characters: 250 of them take
    // it to 100, 200 and 300, and the resize after the loop cuts it back to 250.
    if (length == result.size()) result.resize(result.size() + 100);
    result[length++] = c;
  }
  result.resize(length);
  // Putting the character back is a seek, so backEndingChar needs a stream that can seek;
  // TPeekCharStream, for one, throws here.
  if (backEndingChar) stream.Seek(-1, TSeekOrigin::soCurrent);
  return result;
}

std::string StreamReadUpto(TStream& stream, const TSetOfChars& endingChars, bool backEndingChar) {
  char endingChar;
  return StreamReadUpto(stream, endingChars, backEndingChar, endingChar);
}

std::string StreamReadZeroTerminatedString(TStream& stream) {
  return StreamReadUpto(stream, TSetOfChars{0}, false);
}

// Copies from the current position of the source to the current position of dest, until a read
// gives nothing. A short read does not end the copy.
void StreamCopyAll(TStream& source, TStream& dest, bool resetDestPosition, int64_t bufferSize) {
  // Checked before the allocation, where a negative size cast to size_t would become a huge one.
  if (bufferSize <= 0)
    throw EInvalidArgument(Format("StreamCopyAll: buffer size must be positive, not %d", bufferSize));
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  while (true) {
    int64_t n = source.Read(buffer.data(), bufferSize);
    if (n <= 0) break;
    dest.WriteBuffer(buffer.data(), n);
  }
  if (resetDestPosition) dest.SetPosition(0);
}

std::string StreamReadAllText(TStream& stream) {
  const int64_t chunk = 10000;
  std::string result;
  while (true) {
    size_t old = result.size();
    result.resize(old + chunk);
    int64_t n = stream.Read(result.data() + old, chunk);
    // Trimming to what was really read lets the next chunk join on without a gap after a short
    // read. With full reads, 25000 bytes give sizes of 10000, 20000 and 25000, and then a read of
    // 0 ends the loop; a negative result counts as 0.
    result.resize(old + static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (n <= 0) break;
  }
  return result;
}

// Replaces the whole content of the stream. With `rewind` the position ends at 0, otherwise just
// after the text; for empty text it is 0 either way.
void MemoryStreamFromString(TStream& stream, std::string_view s, bool rewind) {
  stream.SetSize(static_cast<int64_t>(s.size()));
  // Write from the start: a stream that was not at 0 must still end up holding exactly `s`.
  stream.SetPosition(0);
  if (!s.empty()) {
    stream.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    if (rewind) stream.SetPosition(0);
  }
}

std::unique_ptr<TMemoryStream> MemoryStreamFromString(std::string_view s, bool rewind) {
  auto stream = std::make_unique<TMemoryStream>();
  MemoryStreamFromString(*stream, s, rewind);
  return stream;
}

// ---------------------------------------------------------------------------------------------
// The standard streams

namespace {

// Created is kept apart from the pointers because a null pointer is a valid outcome: that
// descriptor was not open when the streams were made.
struct TStandardStreams {
  bool Created = false;
  std::unique_ptr<THandleStream> In, Out, Err;
};

TStandardStreams& StandardStreams() {
  static TStandardStreams streams;
  return streams;
}

std::unique_ptr<THandleStream> StreamOverDescriptor(int fd) {
  // F_GETFD fails on a descriptor that is not open, which makes it a test without side effects.
  if (fcntl(fd, F_GETFD) == -1) return nullptr;
  return std::make_unique<THandleStream>(fd);
}

TStandardStreams& CreatedStandardStreams() {
  TStandardStreams& s = StandardStreams();
  if (!s.Created) {
    s.In = StreamOverDescriptor(STDIN_FILENO);
    s.Out = StreamOverDescriptor(STDOUT_FILENO);
    s.Err = StreamOverDescriptor(STDERR_FILENO);
    // Set last, so that if creating one of the streams throws, the next call starts over instead
    // of taking a half-filled holder for complete.
    s.Created = true;
  }
  return s;
}

}  // namespace

// These three return borrowed pointers: the holder owns the streams, the caller must not delete
// them, and each may be null.
TStream* StdInStream() { return CreatedStandardStreams().In.get(); }
TStream* StdOutStream() { return CreatedStandardStreams().Out.get(); }
TStream* StdErrStream() { return CreatedStandardStreams().Err.get(); }

// ---------------------------------------------------------------------------------------------
// TOwnerStream

TOwnerStream::TOwnerStream(TStream* sourceStream, bool ownsSourceStream, const char* className)
    : FSourceStream(sourceStream), FOwnsSourceStream(ownsSourceStream) {
  // The name passed up by the derived class makes the message tell which stream was misused. When
  // this throws, the destructor of TOwnerStream does not run, and with a null source there is
  // nothing to free.
  if (!sourceStream) throw EInvalidArgument(std::string(className) + " needs a source stream");
}

TOwnerStream::~TOwnerStream() {
  // Runs after the destructors of derived classes, so the source still exists while they clean up.
  if (FOwnsSourceStream) delete FSourceStream;
}

// ---------------------------------------------------------------------------------------------
// TPeekCharStream

TPeekCharStream::TPeekCharStream(TStream* sourceStream, bool ownsSourceStream)
    : TOwnerStream(sourceStream, ownsSourceStream, "TPeekCharStream") {}

TPeekCharStream::~TPeekCharStream() = default;

int64_t TPeekCharStream::GetSize() { return SourceStream()->Size(); }

// Position, line and column are counted from the bytes consumed, so the stream goes forward only:
// resizing, seeking and writing all throw.
void TPeekCharStream::SetSize(int64_t) {
  throw EStreamNotImplementedSetSize("TPeekCharStream.SetSize not supported");
}

int64_t TPeekCharStream::Seek(int64_t, TSeekOrigin) {
  throw EStreamNotImplementedSeek("TPeekCharStream.Seek not supported");
}

int64_t TPeekCharStream::Write(const void*, int64_t) {
  throw EStreamNotImplementedWrite("TPeekCharStream.Write not supported");
}

// Unlike StreamReadUpto, this leaves the ending character unread and treats the end of the source
// as a normal end, so an empty result can mean either case. The caller tells them apart with
// PeekChar, which is negative at the end.
std::string TPeekCharStream::ReadUpto(const TSetOfChars& endingChars) {
  std::string result;
  while (true) {
    int c = PeekChar();
    if (c < 0 || endingChars.Contains(static_cast<unsigned char>(c))) break;
    result += static_cast<char>(ReadChar());
  }
  return result;
}

void TPeekCharStream::ReadUptoInto(const TSetOfChars& endingChars, std::string& result) {
  result = ReadUpto(endingChars);
}

namespace {

size_t CountLineFeeds(const uint8_t* p, size_t n) {
  // Byte counters in blocks small enough not to overflow: the compiler vectorises this.
  size_t total = 0;
  while (n > 0) {
    // A block is at most 8160 bytes, so 10000 bytes are counted as 8160 and then 1840.
    size_t k = std::min<size_t>(n, 255 * 32);
    uint32_t c = 0;
    for (size_t i = 0; i < k; ++i) c += p[i] == '\n';
    total += c;
    p += k;
    n -= k;
  }
  return total;
}

}  // namespace

// Works out the last line break and the number of LFs in the bytes just consumed and leaves the
// bookkeeping to UpdateLineColumnKnown. For "a\nb\rc" it passes one LF and the CR at index 3 as
// the last break; for "\r\n" the LF is the last break, as no CR follows it.
void TPeekCharStream::UpdateLineColumn(const uint8_t* p, size_t count) {
  if (count == 0) return;
  const uint8_t* end = p + count;
  // Only the last LF or CR matters for the column; every LF counts for the line.
  const uint8_t* last = static_cast<const uint8_t*>(memrchr(p, '\n', count));
  // Counting may stop at the last LF, since none can follow it.
  int64_t lineFeeds = last ? static_cast<int64_t>(CountLineFeeds(p, static_cast<size_t>(last - p) + 1)) : 0;
  const uint8_t* from = last ? last + 1 : p;
  if (from < end)
    if (auto lastCR = static_cast<const uint8_t*>(memrchr(from, '\r', static_cast<size_t>(end - from))))
      last = lastCR;
  UpdateLineColumnKnown(end, count, last, lineFeeds);
}

// ---------------------------------------------------------------------------------------------
// TBufferedReadStream

namespace {

bool VectorScanEnabled = true;

#ifdef OSTREL_VECTOR_SCAN
// The processor check keeps AVX2 code from running where it is not supported; the switch can only
// turn the vector scan off, not force it on.
bool HaveVectorScan() { return UseAvx2Kernels() && VectorScanEnabled; }
#endif

}  // namespace

// Takes effect when an ending set is next analysed. A set already held by EndingSetInfo keeps the
// scan chosen for it earlier.
void TBufferedReadStream::SetVectorScanEnabled(bool enabled) { VectorScanEnabled = enabled; }

#ifdef OSTREL_VECTOR_SCAN
// Finds the first byte of a set of up to three members (one: OneMember), 64 bytes at a time,
// and tracks the LF and CR before it that are not members.
template <bool OneMember, bool TrackLF, bool TrackCR>
OSTREL_TARGET_AVX2 void TBufferedReadStream::ScanSmallSet(const uint8_t* b, uint32_t from, uint32_t end,
                                                          const TEndingSetInfo& info, TRunScan& run) {
  // EndingSetInfo fills unused places of Members with the first member, so comparing with all
  // three is correct for a set of two as well. With OneMember, m1 and m2 take no part in the
  // comparison.
  const __m256i m0 = _mm256_set1_epi8(static_cast<char>(info.Members[0]));
  const __m256i m1 = _mm256_set1_epi8(static_cast<char>(info.Members[1]));
  const __m256i m2 = _mm256_set1_epi8(static_cast<char>(info.Members[2]));
  const __m256i lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
  // breakEnd is the index just past the last LF or CR seen, which is at least 1 for a real break,
  // so 0 can stand for none.
  uint32_t stop = end, breakEnd = 0, lineFeeds = 0;
  uint32_t i = from;
  // 64 bytes per step (the masks of two vectors side by side), then 32, then one by one.
  auto masks = [&](const uint8_t* p, uint32_t& me, uint32_t& ml, uint32_t& mc) OSTREL_TARGET_AVX2 {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i member =
        OneMember ? _mm256_cmpeq_epi8(v, m0)
                  : _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, m0), _mm256_cmpeq_epi8(v, m1)),
                                    _mm256_cmpeq_epi8(v, m2));
    // Bit j of each mask stands for byte j of the vector, so the lowest set bit is the first match
    // and the highest the last one.
    me = static_cast<uint32_t>(_mm256_movemask_epi8(member));
    ml = TrackLF ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))) : 0;
    mc = TrackCR ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr))) : 0;
  };
  // i does not pass end, so the unsigned difference cannot wrap, and no load reaches beyond the
  // window.
  for (; end - i >= 64; i += 64) {
    uint32_t me0, ml0, mc0, me1, ml1, mc1;
    masks(b + i, me0, ml0, mc0);
    masks(b + i + 32, me1, ml1, mc1);
    // The upper half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const uint64_t me = me0 | uint64_t(me1) << 32, ml = ml0 | uint64_t(ml1) << 32;
    uint64_t mb = ml | mc0 | uint64_t(mc1) << 32;
    if (me) {
      // Bits below k are the bytes before the member; breaks from there on belong to a later run.
      // With the member at byte 5 and breaks at 2 and 7, `below` is 31, only break 2 is left, clz
      // gives 61, and breakEnd becomes i + 3, just past that break. The zero tests around ctz and
      // clz are required, as both are undefined for 0.
      const uint32_t k = static_cast<uint32_t>(__builtin_ctzll(me));
      const uint64_t below = (uint64_t(1) << k) - 1;
      mb &= below;
      if (mb) {
        if (TrackLF) lineFeeds += static_cast<uint32_t>(__builtin_popcountll(ml & below));
        breakEnd = i + 64 - static_cast<uint32_t>(__builtin_clzll(mb));
      }
      run = TRunScan{i + k, breakEnd, lineFeeds};
      return;
    }
    // No member in this block: its breaks all lie in the run, and its last one replaces the
    // earlier breakEnd because it lies further on.
    if (mb) {
      if (TrackLF) lineFeeds += static_cast<uint32_t>(__builtin_popcountll(ml));
      breakEnd = i + 64 - static_cast<uint32_t>(__builtin_clzll(mb));
    }
  }
  // Fewer than 64 bytes are left, so this runs at most once. It follows the logic of the step
  // above with 32-bit masks; k is at most 31, which keeps the shift defined.
  for (; end - i >= 32; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i member =
        OneMember ? _mm256_cmpeq_epi8(v, m0)
                  : _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, m0), _mm256_cmpeq_epi8(v, m1)),
                                    _mm256_cmpeq_epi8(v, m2));
    const uint32_t me = static_cast<uint32_t>(_mm256_movemask_epi8(member));
    const uint32_t ml = TrackLF ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf))) : 0;
    const uint32_t mc = TrackCR ? static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr))) : 0;
    uint32_t mb = ml | mc;
    if (me) {
      const uint32_t k = static_cast<uint32_t>(__builtin_ctz(me));
      const uint32_t below = (uint32_t(1) << k) - 1;
      mb &= below;
      if (mb) {
        if (TrackLF) lineFeeds += static_cast<uint32_t>(__builtin_popcount(ml & below));
        breakEnd = i + 32 - static_cast<uint32_t>(__builtin_clz(mb));
      }
      run = TRunScan{i + k, breakEnd, lineFeeds};
      return;
    }
    if (mb) {
      if (TrackLF) lineFeeds += static_cast<uint32_t>(__builtin_popcount(ml));
      breakEnd = i + 32 - static_cast<uint32_t>(__builtin_clz(mb));
    }
  }
  // The last bytes, fewer than 32, are tested with the lookup table, since a vector load here
  // would read past the end.
  for (; i < end; ++i) {
    const uint8_t c = b[i];
    if (info.Member[c]) {
      run = TRunScan{i, breakEnd, lineFeeds};
      return;
    }
    if (TrackLF && c == '\n') {
      ++lineFeeds;
      breakEnd = i + 1;
    } else if (TrackCR && c == '\r') {
      breakEnd = i + 1;
    }
  }
  // No member was found: Stop equal to the end of the window tells the caller that the run may go
  // on in the next one.
  run = TRunScan{stop, breakEnd, lineFeeds};
}
#endif

namespace {

// The source as a memory stream whose bytes can be read in place: only the classes whose Read
// is TMemoryStream's (a descendant may read otherwise).
TMemoryStream* InPlaceSource(TStream* source) {
  // typeid on a dereferenced null pointer would throw std::bad_typeid.
  if (!source) return nullptr;
  const std::type_info& type = typeid(*source);
  return type == typeid(TMemoryStream) || type == typeid(TMappedFileStream) ? static_cast<TMemoryStream*>(source)
                                                                             : nullptr;
}

}  // namespace

// A memory source gets no buffer of its own; FillBuffer points FData into the source's memory
// instead. bufferSize still limits how much of it one window covers.
TBufferedReadStream::TBufferedReadStream(TStream* sourceStream, bool ownsSourceStream,
                                         uint32_t bufferSize)
    : TPeekCharStream(sourceStream, ownsSourceStream),
      FMemorySource(InPlaceSource(sourceStream)),
      FBufferSize(bufferSize) {
  // Refusing here still frees an owned source (the base destructor runs).
  if (bufferSize == 0) throw EInvalidArgument("TBufferedReadStream buffer size must be positive");
  if (!FMemorySource) {
    // The buffer is left uninitialised, since bytes past FBufferEnd are not looked at.
    FBuffer = std::make_unique_for_overwrite<uint8_t[]>(bufferSize);
    FData = FBuffer.get();
  }
}

TBufferedReadStream::~TBufferedReadStream() = default;

// Replaces the window with the next one, so callers must have consumed the old one first: unread
// bytes would be lost. An empty window afterwards (FBufferEnd of 0) means the source gave nothing
// more.
void TBufferedReadStream::FillBuffer() {
  if (FMemorySource) {
    // The bytes handed out so far were read in place: a file cut short meanwhile gave zeros.
    if (typeid(*FMemorySource) == typeid(TMappedFileStream))
      static_cast<const TMappedFileStream*>(FMemorySource)->CheckIntact();
    // What Read would copy, seen in place; the source moves on as if it had been read.
    const int64_t position = FMemorySource->Position();
    // With 100 bytes in the source, a position of 90 and a buffer size of 4096, n is 10. A
    // position beyond the end would give a negative count, which the clamp turns into an empty
    // window.
    const int64_t n = std::clamp<int64_t>(FMemorySource->Size() - position, 0, FBufferSize);
    FData = FMemorySource->Memory() + (n > 0 ? position : 0);
    // Keeps the source's own position in step with the window, because Read may later go past the
    // window and read from the source directly.
    FMemorySource->Seek(n, TSeekOrigin::soCurrent);
    FBufferEnd = static_cast<uint32_t>(n);
  } else {
    int64_t n = SourceStream()->Read(FBuffer.get(), FBufferSize);
    FBufferEnd = static_cast<uint32_t>(std::clamp<int64_t>(n, 0, FBufferSize));
  }
  FBufferPos = 0;
  // The remembered LF and CR positions are offsets into the old window and mean nothing in the new
  // one.
  FNextLF = FNextCR = -1;
}

// Returns the first position of c in [from, to), or a value of at least `to` if there is none.
// `next` remembers how far the window is known to be free of c, so calls within one window must
// move forward. With from 100, to 120 and no c nearby in a large window, the search covers 4096
// bytes and sets next to 4196; later runs ending before that need no search.
uint32_t TBufferedReadStream::NextInBuffer(uint8_t c, uint32_t from, uint32_t to, int64_t& next) {
  if (next < to) {
    // Look ahead a few KiB past `to` while those bytes are in the cache: one search then
    // serves many short runs.
    const uint32_t begin = static_cast<uint32_t>(std::max<int64_t>(next, from));
    // The length is at least to - begin, so an unsuccessful search cannot leave `next` below `to`
    // and be mistaken for a hit.
    const uint32_t length = std::min(FBufferEnd - begin, std::max(to - begin, uint32_t(4096)));
    auto p = static_cast<const uint8_t*>(std::memchr(FData + begin, c, length));
    // On a miss this is the first byte not yet searched, from where a later call goes on.
    next = p ? p - FData : begin + length;
  }
  return static_cast<uint32_t>(next);
}

// Looks at the next byte without consuming it, fetching a new window if the current one is used
// up; -1 means the source gave nothing.
int TBufferedReadStream::PeekCharRefill() {
  if (FBufferPos < FBufferEnd) return FData[FBufferPos];
  FillBuffer();
  return FBufferEnd > 0 ? FData[0] : -1;
}

// Serves what is left in the window first and then asks the source at most once, so the result may
// be smaller than count before the end is reached.
int64_t TBufferedReadStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  uint8_t* dest = static_cast<uint8_t*>(buffer);
  int64_t result;
  const int64_t unread = FBufferEnd - FBufferPos;
  if (unread >= count) {
    std::memcpy(dest, FData + FBufferPos, static_cast<size_t>(count));
    FBufferPos += static_cast<uint32_t>(count);
    result = count;
  } else {
    if (unread > 0) std::memcpy(dest, FData + FBufferPos, static_cast<size_t>(unread));
    FBufferPos = FBufferEnd;
    const int64_t rest = count - unread;
    int64_t second;
    // A remainder smaller than the buffer goes through a new window, whose other bytes serve later
    // reads; a larger one is read straight into dest, saving a copy. With a buffer of 100 and 30
    // bytes unread, a count of 50 refills and takes 20 more, while a count of 500 reads the other
    // 470 directly.
    if (rest < FBufferSize) {
      FillBuffer();
      second = std::min<int64_t>(rest, FBufferEnd);
      if (second > 0) std::memcpy(dest + unread, FData, static_cast<size_t>(second));
      FBufferPos = static_cast<uint32_t>(second);
    } else {
      second = std::clamp<int64_t>(SourceStream()->Read(dest + unread, rest), 0, rest);
    }
    result = unread + second;
  }
  FPosition += result;
  // Scans dest rather than the window, because the bytes may have come from two windows or
  // straight from the source.
  UpdateLineColumn(dest, static_cast<size_t>(result));
  return result;
}

// Returns a reference to the one cached entry. Asking for a different set overwrites it, so the
// reference must not be held across such a call.
const TBufferedReadStream::TEndingSetInfo& TBufferedReadStream::EndingSetInfo(
    const TSetOfChars& endingChars) {
  // Lexers ask with the same few sets again and again: analyse a set once.
  if (FEndingSet && FEndingSet->Set == endingChars) return *FEndingSet;
  if (!FEndingSet) FEndingSet = std::make_unique<TEndingSetInfo>();
  TEndingSetInfo& info = *FEndingSet;
  info.Set = endingChars;
  int members = 0;
  for (int c = 0; c < 256; ++c) {
    info.Member[c] = endingChars.Contains(static_cast<unsigned char>(c));
    if (info.Member[c]) {
      ++members;
      // Holds the last member found, which is the sole one if the count ends at 1. Otherwise it
      // becomes -1 below and ScanRun uses the table instead of memchr.
      info.Single = c;
    }
  }
  if (members != 1) info.Single = -1;
  info.HasLF = info.Member[int('\n')];
  info.HasCR = info.Member[int('\r')];
  // The entry is reused, so the scan chosen for the previous set must be cleared.
  info.VectorScan = nullptr;
#ifdef OSTREL_VECTOR_SCAN
  // An empty set has no member to compare with and larger sets do not fit three comparisons; both
  // take the scalar path of ScanRun.
  if (members >= 1 && members <= 3 && HaveVectorScan()) {
    int k = 0;
    for (int c = 0; c < 256; ++c)
      if (info.Member[c]) info.Members[k++] = static_cast<uint8_t>(c);
    // Repeats the first member in the free places: the set of '&' and '<' becomes '&', '<', '&'.
    for (; k < 3; ++k) info.Members[k] = info.Members[0];
    // LF or CR is tracked only when it is not a member: a scan stops at a member, so none can lie
    // before the stop.
    if (members == 1)
      info.VectorScan = info.HasLF   ? &ScanSmallSet<true, false, true>
                        : info.HasCR ? &ScanSmallSet<true, true, false>
                                     : &ScanSmallSet<true, true, true>;
    else
      info.VectorScan = info.HasLF ? (info.HasCR ? &ScanSmallSet<false, false, false> : &ScanSmallSet<false, false, true>)
                                   : (info.HasCR ? &ScanSmallSet<false, true, false> : &ScanSmallSet<false, true, true>);
  }
#endif
  return info;
}


// Describes the run from `start` without consuming it: Stop is the first member or the end of the
// window, BreakEnd the index after the last LF or CR (0 if none), and LineFeeds the number of LFs.
// For "ab\r\ncd<" with '<' as the ending character these are 6, 4 and 1.
inline __attribute__((always_inline)) TBufferedReadStream::TRunScan TBufferedReadStream::ScanRun(
    const TEndingSetInfo& info, uint32_t start) {
  TRunScan run{FBufferEnd, 0, 0};
  if (info.VectorScan) {
    info.VectorScan(FData, start, FBufferEnd, info, run);
    return run;
  }
  const uint8_t* buffer = FData;
  if (info.Single >= 0) {
    auto p = static_cast<const uint8_t*>(std::memchr(buffer + start, info.Single, FBufferEnd - start));
    if (p) run.Stop = static_cast<uint32_t>(p - buffer);
  } else {
    run.Stop = start;
    while (run.Stop < FBufferEnd && !info.Member[buffer[run.Stop]]) ++run.Stop;
  }
  const uint32_t stop = run.Stop;
  // An empty run has no breaks to look for.
  if (stop == start) return run;
  // LF and CR outside the ending set are found through remembered positions, so text without
  // them is searched once, not once per run.
  if (!info.HasLF) {
    uint32_t lf = NextInBuffer('\n', start, stop, FNextLF);
    if (lf < stop) {
      run.LineFeeds = static_cast<uint32_t>(CountLineFeeds(buffer + lf, stop - lf));
      // NextInBuffer returned a position below `stop`, so there is an LF at lf and memrchr cannot
      // return null.
      run.BreakEnd = static_cast<uint32_t>(static_cast<const uint8_t*>(memrchr(buffer + lf, '\n', stop - lf)) - buffer) + 1;
    }
  }
  if (!info.HasCR) {
    uint32_t cr = NextInBuffer('\r', start, stop, FNextCR);
    if (cr < stop) {
      const uint32_t crEnd =
          static_cast<uint32_t>(static_cast<const uint8_t*>(memrchr(buffer + cr, '\r', stop - cr)) - buffer) + 1;
      // The last break of the run is whichever of the two lies further on.
      run.BreakEnd = std::max(run.BreakEnd, crEnd);
    }
  }
  return run;
}

// Consumes the run found by ScanRun and returns its first byte. The pointer leads into the window,
// so the caller has to copy the bytes before the next FillBuffer.
inline __attribute__((always_inline)) const uint8_t* TBufferedReadStream::TakeRun(const TRunScan& run,
                                                                                 uint32_t start) {
  const uint8_t* buffer = FData;
  const size_t n = run.Stop - start;
  UpdateLineColumnKnown(buffer + run.Stop, n, run.BreakEnd ? buffer + run.BreakEnd - 1 : nullptr, run.LineFeeds);
  FPosition += static_cast<int64_t>(n);
  FBufferPos = run.Stop;
  return buffer + start;
}

// Appends window after window until a member is found or the source is used up. `info` stays valid
// throughout, because refilling does not touch the cached set.
void TBufferedReadStream::AppendUpto(const TEndingSetInfo& info, std::string& result) {
  while (true) {
    if (FBufferPos >= FBufferEnd) {
      FillBuffer();
      if (FBufferEnd == 0) break;
    }
    const uint32_t start = FBufferPos;
    // The minimum keeps the address within the window, which is not empty at this point.
    __builtin_prefetch(FData + std::min(start + 2048u, FBufferEnd - 1));
    const TRunScan run = ScanRun(info, start);
    if (run.Stop > start) result.append(reinterpret_cast<const char*>(TakeRun(run, start)), run.Stop - start);
    if (run.Stop < FBufferEnd) break;  // the ending byte stays unread
  }
}

std::string TBufferedReadStream::ReadUpto(const TSetOfChars& endingChars) {
  const TEndingSetInfo& info =
      FEndingSet && FEndingSet->Set == endingChars ? *FEndingSet : EndingSetInfo(endingChars);
  if (FBufferPos < FBufferEnd) {
    // A run ending inside the buffer (nearly every one) becomes its string at once: one
    // allocation of its size (none for short runs) and one copy.
    const uint32_t start = FBufferPos;
    __builtin_prefetch(FData + std::min(start + 2048u, FBufferEnd - 1));
    const TRunScan run = ScanRun(info, start);
    if (run.Stop < FBufferEnd)
      return std::string(reinterpret_cast<const char*>(TakeRun(run, start)), run.Stop - start);
    // The run reached the end of the window without a member, so it may go on in the next one. If
    // the window ends after "abc" of "abcdef;", this takes "abc" and AppendUpto adds "def".
    std::string result(reinterpret_cast<const char*>(TakeRun(run, start)), run.Stop - start);
    AppendUpto(info, result);
    return result;
  }
  std::string result;
  AppendUpto(info, result);
  return result;
}

void TBufferedReadStream::ReadUptoInto(const TSetOfChars& endingChars, std::string& result) {
  const TEndingSetInfo& info =
      FEndingSet && FEndingSet->Set == endingChars ? *FEndingSet : EndingSetInfo(endingChars);
  // Clearing instead of assigning a new string lets a caller that passes the same string again
  // reuse its memory.
  result.clear();
  AppendUpto(info, result);
}

// ---------------------------------------------------------------------------------------------
// TOstrelComponent

bool TNonVisualComponentsEnumerator::MoveNext() {
  // The enumeration starts at -1, so this must be called before the first Current. The count is
  // asked anew at each step, so components added meanwhile are visited too.
  ++Index;
  return Index < Owner->NonVisualComponentsCount();
}

TComponent* TNonVisualComponentsEnumerator::Current() const {
  return Owner->NonVisualComponents(Index);
}

TComponent* TNonVisualComponentsEnumerator::TIterator::operator*() const {
  return FOwner->NonVisualComponents(FIndex);
}

bool TNonVisualComponentsEnumerator::TIterator::operator!=(TSentinel) const {
  // The end marker holds no position; the loop runs while the index is below the current count.
  return FIndex < FOwner->NonVisualComponentsCount();
}

namespace {

bool IsSubComponentOrTransient(const TComponent* c) {
  TComponentStyle style = c->ComponentStyle();
  return style.Contains(TComponentStyleFlag::csSubComponent) ||
         style.Contains(TComponentStyleFlag::csTransient);
}

bool IsLoading(const TComponent* c) {
  // Null counts as not loading, so a component without an owner needs no special case.
  return c && c->ComponentState().Contains(TComponentStateFlag::csLoading);
}

}  // namespace

TOstrelComponent::TOstrelComponent(TComponent* owner) : TComponent(owner) {
  // Registers the properties when the first component is constructed; the initialisation of a
  // local static runs once, even with several threads. The comma expression merely gives the
  // static a value.
  static const bool registered = (RegisterOstrelClassUtilsProperties(), true);
  (void)registered;
}

// reset() clears the pointer before it destroys the list, so a call to NonVisualComponentsCount
// during the destruction sees 0.
TOstrelComponent::~TOstrelComponent() { FNonVisualComponents.reset(); }

void TOstrelComponent::SetName(const std::string& newName) {
  if (newName == Name()) return;
  // Decided before the rename, since it compares the display text with the old name. If both are
  // "Button1", renaming to "OkButton" changes both; a text of "Press" stays. While this component
  // or its owner is loading, the text is left alone.
  const bool followName = !IsLoading(this) && DisplayText() == Name() && !IsLoading(Owner());
  TComponent::SetName(newName);
  if (followName) SetDisplayText(newName);
}

TPropertySections TOstrelComponent::PropertySections(const std::string& propertyName) const {
  if (propertyName == "Name") return {TPropertySection::psBasic};
  return {};
}

void TOstrelComponent::SetTransient() {
  // A transient component is passed over when CustomSerialization of the component listing it
  // writes or clears the list.
  FComponentStyle.Include(TComponentStyleFlag::csTransient);
}

void TOstrelComponent::AddNonVisualComponent(TComponent* c) {
  if (!c) throw EInvalidArgument("AddNonVisualComponent: the component is nil");
  // The list is created with the first component; until then the count is 0 and any index is a
  // range error.
  if (!FNonVisualComponents) FNonVisualComponents = std::make_unique<TComponentList>();
  FNonVisualComponents->Add(c);
}

int64_t TOstrelComponent::NonVisualComponentsCount() const {
  return FNonVisualComponents ? FNonVisualComponents->Count() : 0;
}

TComponent* TOstrelComponent::NonVisualComponents(int64_t index) const {
  if (!FNonVisualComponents) RaiseRangeError();
  return (*FNonVisualComponents)[index];
}

TNonVisualComponentsEnumerator TOstrelComponent::NonVisualComponentsEnumerate() {
  return TNonVisualComponentsEnumerator{this, -1};
}

// Hands the process three callbacks: one to go through the components to be stored, one to add a
// loaded one, and one to clear the list. Storing and clearing skip the same components, so
// subcomponents and transient ones survive a clear.
void TOstrelComponent::CustomSerialization(TSerializationProcess& process) {
  process.ProcessComponentList(
      "NonVisualComponents",
      [this](const TSerializationProcessCallback& callback) {
        for (int64_t i = 0; i < NonVisualComponentsCount(); ++i) {
          TComponent* c = NonVisualComponents(i);
          if (!IsSubComponentOrTransient(c)) callback(c);
        }
      },
      [this](TComponent* c) { AddNonVisualComponent(c); },
      [this]() {
        // Freeing one item may free others (those it owns): re-check the index every step.
        for (int64_t i = NonVisualComponentsCount() - 1; i >= 0;
             i = std::min(i - 1, NonVisualComponentsCount() - 1)) {
          // Example of the index step: with five items, if deleting item 4 also removes two
          // others, the count is 2 and the next index is min(3, 1) = 1.
          TComponent* c = NonVisualComponents(i);
          if (!IsSubComponentOrTransient(c)) delete c;
        }
      });
}

// ---------------------------------------------------------------------------------------------
// TNotifyEventList

void TNotifyEventList::AddRange(const TNotifyEventList& other) {
  if (&other == this) {
    // The count is fixed up front, because the list grows while it is read: [A, B] becomes [A, B,
    // A, B] and the loop ends.
    const int64_t n = Count();
    for (int64_t i = 0; i < n; ++i) Add(FItems[static_cast<size_t>(i)]);
    return;
  }
  for (const TNotifyEvent& e : other) Add(e);
}

void TNotifyEventList::ExecuteAll(TObject* sender) {
  // Taken once, so events added by a callback wait for the next call; the test in the loop covers
  // a list that has become shorter.
  const int64_t n = Count();
  for (int64_t i = 0; i < n; ++i) {
    if (i >= Count()) continue;
    // A copy: the callback may remove itself from the list while it runs.
    TNotifyEvent e = FItems[static_cast<size_t>(i)];
    if (e.Assigned()) e(sender);
  }
}

void TNotifyEventList::ExecuteBackward(TObject* sender) {
  // Going backward, a callback that removes itself shifts only entries that have already run, so
  // none is missed. Entries appended meanwhile lie behind the index and do not run.
  for (int64_t i = Count() - 1; i >= 0; --i) {
    if (i >= Count()) continue;
    TNotifyEvent e = FItems[static_cast<size_t>(i)];
    if (e.Assigned()) e(sender);
  }
}

// ---------------------------------------------------------------------------------------------
// TFreeNotificationObserver

TFreeNotificationObserver::TFreeNotificationObserver(TComponent* owner) : TComponent(owner) {}

// Withdraws the registration, so the observed component is not left with a pointer to a destroyed
// observer.
TFreeNotificationObserver::~TFreeNotificationObserver() { SetObserved(nullptr); }

// Keeps the registration and FObserved in step: the old component is released before the new one
// is registered, and setting the same one again changes nothing.
void TFreeNotificationObserver::SetObserved(TComponent* c) {
  if (c == FObserved) return;
  if (FObserved) FObserved->RemoveFreeNotification(this);
  FObserved = c;
  if (c) c->FreeNotification(this);
}

void TFreeNotificationObserver::Notification(TComponent* c, TOperation operation) {
  TComponent::Notification(c, operation);
  if (operation == TOperation::opRemove && c && c == FObserved) {
    if (OnFreeNotification) {
      // Calls a copy, so the handler may replace or clear OnFreeNotification while it runs.
      TFreeNotificationEvent e = OnFreeNotification;
      e(this);
    }
    // The handler may already have chosen another component to observe; that choice must stay.
    if (FObserved == c) SetObserved(nullptr);
  }
}

// ---------------------------------------------------------------------------------------------
// Stack texts

namespace {

// Returns the name unchanged if it cannot be demangled. The demangler allocates its result with
// malloc, so it is copied before the free; freeing null does nothing.
std::string Demangled(const char* name) {
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string result = status == 0 && d ? d : name;
  std::free(d);
  return result;
}

// "module(mangled+0x12) [0xaddr]" -> "module(demangled+0x12)".
std::string FrameText(const char* symbol) {
  std::string s = symbol ? symbol : "";
  size_t bracket = s.rfind(" [");
  if (bracket != std::string::npos) s.erase(bracket);
  // The plus is searched from the bracket on, so one in the module name, as in "libstdc++.so(", is
  // not taken for the offset. A frame without a symbol, "module(+0x12)", has nothing to demangle
  // and stays as it is.
  size_t open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && plus != std::string::npos && plus > open + 1)
    s = s.substr(0, open + 1) + Demangled(s.substr(open + 1, plus - open - 1).c_str()) + s.substr(plus);
  return s;
}

std::string FramesText(void* const* frames, int count) {
  std::string result;
  // May return null when memory is short; the lines then show the addresses alone. The texts lie
  // in one block, so a single free releases them.
  char** symbols = backtrace_symbols(frames, count);
  for (int i = 0; i < count; ++i) {
    result += "  $";
    result += IntToHex(reinterpret_cast<uintptr_t>(frames[i]), 2 * sizeof(void*));
    if (symbols) {
      result += "  ";
      result += FrameText(symbols[i]);
    }
    result += "\n";
  }
  std::free(symbols);
  return result;
}

// Captures at most 128 frames. A skip count beyond the captured frames is clamped and gives an
// empty text.
std::string CallStackText(int skipFrames) {
  constexpr int MaxFrames = 128;
  void* frames[MaxFrames];
  int count = backtrace(frames, MaxFrames);
  int skip = std::clamp(skipFrames, 0, count);
  return FramesText(frames + skip, count - skip);
}

}  // namespace

// A negative skipFrames counts as 0, which starts the text at the caller of this function; 1
// leaves out that caller too.
std::string StackTraceText(int skipFrames) {
  // Skip CallStackText and this function.
  return CallStackText(std::max(skipFrames, 0) + 2);
}

// Returns an empty string unless an exception is being handled. The frames are those of the
// current call, not of the place where the exception was thrown.
std::string ExceptionBackTraceText() {
  std::exception_ptr current = std::current_exception();
  if (!current) return {};
  std::string head;
  try {
    // Throwing it again is how its type is found out. It is caught right here, so the exception
    // the caller is handling is not disturbed.
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    head = Format("Exception \"%s\": %s", e.ClassName(), e.Message());
  } catch (const std::exception& e) {
    head = Format("Exception \"%s\": %s", Demangled(typeid(e).name()), e.what());
  } catch (...) {
    // For a type outside both hierarchies, such as a thrown int, the C++ runtime still knows the
    // type name; there is no message to add.
    const std::type_info* type = abi::__cxa_current_exception_type();
    head = Format("Exception \"%s\"", type ? Demangled(type->name()) : std::string("unknown"));
  }
  return head + "\n" + CallStackText(2);
}

// ---------------------------------------------------------------------------------------------
// Module state

void RegisterOstrelClassUtilsProperties() {
  TPropertyInfo name;
  name.Name = "Name";
  name.Kind = TPropertyKind::pkString;
  name.Get = [](const TObject& o) -> TPropertyValue {
    // The cast relies on the registration below, which ties these accessors to TOstrelComponent:
    // they must not be used with other objects.
    return static_cast<const TComponent&>(o).Name();
  };
  name.Set = [](TObject& o, const TPropertyValue& v) {
    // Null when the value holds another type, which is reported as a conversion error instead of
    // being converted.
    const std::string* s = std::get_if<std::string>(&v);
    if (!s) throw EConvertError("The property \"Name\" takes a string");
    static_cast<TComponent&>(o).SetNameProperty(*s);
  };
  RegisterProperty(TOstrelComponent::StaticClass(), std::move(name));
}

void InitializeOstrelClassUtils() {
  RegisterOstrelClassUtilsProperties();
  // Checks the descriptors at startup, so the streams reflect what was open then rather than at
  // first use.
  CreatedStandardStreams();
}

void FinalizeOstrelClassUtils() {
  TStandardStreams& s = StandardStreams();
  s.In.reset();
  s.Out.reset();
  s.Err.reset();
  // With the flag cleared, a later call to StdOutStream or its siblings creates new streams;
  // pointers obtained before are dangling.
  s.Created = false;
}

}  // namespace ostrel

/*
 * Splits a data URI into its header fields and the position of its data, and delivers the data as
 * a stream. SetURI parses only the header; the stream is built when Stream or ExtractStream first
 * asks for it. Plain data becomes a memory stream, while base64 data goes through a decoding
 * stream that works group by group as it is read, unless the whole result is wanted in memory at
 * once.
 */
#include "files/OstrelDataUri.h"

#include <algorithm>
#include <cstring>

#include "base/OstrelClassUtils.h"
#include "base/OstrelLog.h"
#include "base/OstrelSysUtils.h"
#include "files/OstrelUriUtils.h"

namespace ostrel {

namespace {

constexpr const char* DataUriCategory = "Data URI";

// Sextet value of each byte of the base64 alphabet; -1 for bytes outside it, -2 for '='.
struct TBase64Table {
  int8_t Value[256];
  constexpr TBase64Table() : Value{} {
    for (int i = 0; i < 256; ++i) Value[i] = -1;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) Value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    Value[static_cast<unsigned char>('=')] = -2;
  }
};
constexpr TBase64Table Base64Table;

// A read-only stream decoding the base64 text of a memory stream that it owns, leniently:
// bytes outside the alphabet are skipped, '=' ends the data, and a last group of two or
// three characters gives one or two bytes. Seeks anywhere (backwards by starting again);
// the size is known without decoding.
class TBase64DecodingStream : public TStream {
  OSTREL_CLASS(TBase64DecodingStream, TStream)
public:
  // FText and FTextSize are read from FSource, so FSource has to stay declared before them:
  // members are initialised in declaration order.
  explicit TBase64DecodingStream(std::unique_ptr<TMemoryStream> source)
      : FSource(std::move(source)),
        FText(FSource->Memory()),
        FTextSize(static_cast<size_t>(FSource->Size())) {}

  // Hands out bytes left from the last group first, then decodes four characters at a time. For
  // "TWE=" the values 19, 22 and 4 join to 79236; three sextets give two bytes, and the shift by 6
  // makes 0x4D6100, whose top two bytes are "Ma".
  int64_t Read(void* buffer, int64_t count) override {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count && FPendingPos < FPendingCount) out[done++] = FPending[FPendingPos++];
    while (done < count && !FEnded) {
      // Gather one group of up to four sextets.
      uint32_t group = 0;
      int sextets = 0;
      while (sextets < 4 && FTextPos < FTextSize) {
        int v = Base64Table.Value[FText[FTextPos++]];
        if (v >= 0) {
          group = (group << 6) | static_cast<uint32_t>(v);
          ++sextets;
        } else if (v == -2) {
          // Jumping to the end makes both this group and later reads see no more text.
          FTextPos = FTextSize;
        }
      }
      if (sextets < 4) FEnded = true;
      // A single leftover character holds 6 bits, too few for a byte, and is dropped.
      int bytes = sextets == 4 ? 3 : sextets == 3 ? 2 : sextets == 2 ? 1 : 0;
      group <<= 6 * (4 - sextets);
      uint8_t decoded[3] = {static_cast<uint8_t>(group >> 16), static_cast<uint8_t>(group >> 8),
                            static_cast<uint8_t>(group)};
      int i = 0;
      for (; i < bytes && done < count; ++i) out[done++] = decoded[i];
      // What the caller had no room for waits here: with count 1 and a full group, one byte is
      // delivered and two stay pending for the next Read.
      FPendingCount = bytes;
      FPendingPos = i;
      std::memcpy(FPending, decoded, sizeof(decoded));
    }
    FPosition += done;
    return done;
  }

  int64_t Write(const void*, int64_t) override {
    throw EStreamError("Base64 decoding stream is read-only");
  }

  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t target = origin == TSeekOrigin::soBeginning ? offset
                     : origin == TSeekOrigin::soCurrent ? FPosition + offset
                                                        : GetSize() + offset;
    if (target < 0) target = 0;
    // Decoding runs forward only, so a step back restarts at the beginning of the text and decodes
    // up to the target again.
    if (target < FPosition) {
      FTextPos = 0;
      FPosition = 0;
      FPendingCount = FPendingPos = 0;
      FEnded = false;
    }
    uint8_t scratch[4096];
    while (FPosition < target) {
      int64_t n = Read(scratch, std::min<int64_t>(target - FPosition, sizeof(scratch)));
      // The data ended before the target; the position stays at the size.
      if (n == 0) break;
    }
    return FPosition;
  }

  int64_t GetPosition() override { return FPosition; }

  int64_t GetSize() override {
    // Counted once and kept, with -1 meaning not counted yet. It must agree with Read: 7
    // characters make one full group of 3 bytes and a rest of 3 that gives 2, so 5 in all.
    if (FSize < 0) {
      int64_t sextets = 0;
      for (size_t i = 0; i < FTextSize; ++i) {
        int v = Base64Table.Value[FText[i]];
        if (v >= 0) ++sextets;
        else if (v == -2) break;
      }
      int64_t rest = sextets % 4;
      FSize = sextets / 4 * 3 + (rest == 3 ? 2 : rest == 2 ? 1 : 0);
    }
    return FSize;
  }

private:
  std::unique_ptr<TMemoryStream> FSource;
  const uint8_t* FText;
  size_t FTextSize;
  size_t FTextPos = 0;
  int64_t FPosition = 0;
  int64_t FSize = -1;
  uint8_t FPending[3] = {0, 0, 0};
  int FPendingCount = 0, FPendingPos = 0;
  bool FEnded = false;
};

// Position of the first of ';', ',' or ' ' at or after `from`, or the size.
size_t ScanHeaderPart(std::string_view s, size_t from) {
  size_t p = s.find_first_of(";, ", from);
  return p == std::string_view::npos ? s.size() : p;
}

}  // namespace

TDataURI::~TDataURI() = default;

bool TDataURI::IsDataURI(std::string_view uri, int64_t& colon) {
  return UrlProtocolIs(uri, "data", colon);
}

bool TDataURI::IsDataURI(std::string_view uri) {
  int64_t colon;
  return IsDataURI(uri, colon);
}

void TDataURI::SetURI(std::string_view value) {
  FStream.reset();
  FURI = std::string(value);
  // The defaults are stored first and the parsed values only when the header is complete, so a
  // broken URI shows no half-read fields.
  FValid = false;
  FMimeType = "text/plain";
  FBase64 = false;
  FCharset = "US-ASCII";
  FURIPrefix.clear();
  FStreamBegin = 0;

  int64_t colon;
  if (!IsDataURI(FURI, colon)) {
    LogWarning(DataUriCategory, "Not a data URI scheme");
    return;
  }
  std::string mimeType = "text/plain", charset = "US-ASCII";
  bool base64 = false;

  const std::string_view uri = FURI;
  // The 1-based colon position doubles as this 0-based index. In "data:,Hi" it is 5, the comma; no
  // MIME type stands before it, so the default stays.
  size_t pos = static_cast<size_t>(colon);  // 0-based index of the character after the colon
  size_t end = ScanHeaderPart(uri, pos);
  if (end > pos) mimeType = std::string(uri.substr(pos, end - pos));
  pos = end;

  for (;;) {
    if (pos >= uri.size()) {
      LogWarning(DataUriCategory, "Unexpected end (expected \",\")");
      return;
    }
    if (uri[pos] == ';') {
      end = ScanHeaderPart(uri, pos + 1);
      std::string_view part = uri.substr(pos + 1, end - pos - 1);
      if (part == "base64")
        base64 = true;
      else if (StartsText("charset=", part))
        charset = std::string(part.substr(8));
      else
        LogWarning(DataUriCategory, Format("Invalid part \"%s\" (expected \"base64\" or \"charset=...\")", part));
      pos = end;
      continue;
    }
    // ',' or ' ' ends the header.
    if (uri[pos] == ' ')
      LogWarning(DataUriCategory,
                 "Header terminated by space, which is invalid (you should terminate with a comma)");
    FURIPrefix = std::string(uri.substr(0, pos));
    FValid = true;
    FMimeType = mimeType;
    FBase64 = base64;
    FCharset = charset;
    // One step converts to 1-based, the other passes the separator: a comma at index 5 gives 7,
    // the "H" of "data:,Hi".
    FStreamBegin = static_cast<int64_t>(pos) + 2;
    return;
  }
}

TStream* TDataURI::Stream() {
  if (!FValid) return nullptr;
  if (FStream) return FStream.get();
  std::unique_ptr<TMemoryStream> text =
      MemoryStreamFromString(std::string_view(FURI).substr(static_cast<size_t>(FStreamBegin - 1)));
  if (FBase64) {
    auto decoder = std::make_unique<TBase64DecodingStream>(std::move(text));
    if (FForceMemoryStream) {
      auto memory = std::make_unique<TMemoryStream>();
      StreamCopyAll(*decoder, *memory, true, 10000);
      FStream = std::move(memory);
    } else {
      FStream = std::move(decoder);
    }
  } else {
    FStream = std::move(text);
  }
  return FStream.get();
}

std::unique_ptr<TStream> TDataURI::ExtractStream() {
  // Builds the stream if there is none yet; moving it out empties FStream, which is what makes a
  // later Stream build anew.
  Stream();
  return std::move(FStream);
}

}  // namespace ostrel

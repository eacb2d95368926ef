// Numbers of binary model files, stored in little-endian order: one value read from a stream
// and turned into the machine's order (on x86-64 the bytes stay as they are). When the stream
// ends before the value is complete, EReadError "Stream read error" is raised and the
// position is past the bytes that could be read.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/OstrelClasses.h"
#include "base/OstrelVectors.h"

namespace ostrel {

void ReadLEWord(TStream& stream, uint16_t& value);
void ReadLELongWord(TStream& stream, uint32_t& value);
void ReadLESingle(TStream& stream, float& value);
void ReadLEVector2(TStream& stream, TVector2& value);
void ReadLEVector3(TStream& stream, TVector3& value);

// The same conversions of bytes already read (`bytes` holds at least the value's size):
// what a reader of many records uses on a block it read at once.
inline uint16_t LEWordAt(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline uint32_t LELongWordAt(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}
inline float LESingleAt(const uint8_t* bytes) {
  const uint32_t bits = LELongWordAt(bytes);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline TVector3 LEVector3At(const uint8_t* bytes) {
  return TVector3(LESingleAt(bytes), LESingleAt(bytes + 4), LESingleAt(bytes + 8));
}
inline TVector2 LEVector2At(const uint8_t* bytes) { return TVector2(LESingleAt(bytes), LESingleAt(bytes + 4)); }
inline int16_t LESmallIntAt(const uint8_t* bytes) { return static_cast<int16_t>(LEWordAt(bytes)); }
inline int32_t LELongIntAt(const uint8_t* bytes) { return static_cast<int32_t>(LELongWordAt(bytes)); }

// The bytes of a stream from its position to its end, for the readers that take records by
// their offsets: in place for a memory, mapped-file or string stream (the stream then stays
// where it is), else read into memory (the stream is then at its end). Whoever reads them
// calls CheckIntact after the last read, so that nothing is made of a mapped file that
// changed meanwhile.
class TStreamBytes {
public:
  explicit TStreamBytes(TStream& stream);
  TStreamBytes(const TStreamBytes&) = delete;
  TStreamBytes& operator=(const TStreamBytes&) = delete;

  const uint8_t* Data() const { return FData; }
  int64_t Size() const { return FSize; }
  // Raises EReadError "File "NAME" changed while it was being read" when the bytes are those
  // of a mapped file that another program cut short.
  void CheckIntact() const { CheckStreamIntact(FStream); }

private:
  TStream& FStream;
  std::vector<uint8_t> FOwn;
  const uint8_t* FData = nullptr;
  int64_t FSize = 0;
};

}  // namespace ostrel

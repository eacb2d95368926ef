#include "x3d/load/X3DLoadInternalLittleEndian.h"

namespace ostrel {

void ReadLEWord(TStream& stream, uint16_t& value) {
  uint8_t bytes[2];
  stream.ReadBuffer(bytes, sizeof bytes);
  value = LEWordAt(bytes);
}

void ReadLELongWord(TStream& stream, uint32_t& value) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  value = LELongWordAt(bytes);
}

void ReadLESingle(TStream& stream, float& value) {
  uint8_t bytes[4];
  stream.ReadBuffer(bytes, sizeof bytes);
  value = LESingleAt(bytes);
}

void ReadLEVector2(TStream& stream, TVector2& value) {
  uint8_t bytes[8];
  stream.ReadBuffer(bytes, sizeof bytes);
  value = TVector2(LESingleAt(bytes), LESingleAt(bytes + 4));
}

void ReadLEVector3(TStream& stream, TVector3& value) {
  uint8_t bytes[12];
  stream.ReadBuffer(bytes, sizeof bytes);
  value = LEVector3At(bytes);
}

}  // namespace ostrel

/*
 * Reads little-endian values from a stream and gives record readers one flat view of a stream's
 * remaining bytes. Each read function fills a local buffer first, so the caller's value is
 * untouched when the stream ends early.
 */
#include "x3d/load/X3DLoadInternalLittleEndian.h"

#include <algorithm>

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

TStreamBytes::TStreamBytes(TStream& stream) : FStream(stream) {
  const uint8_t* memory = nullptr;
  // In-place bytes belong to the stream, which must therefore outlive this object.
  if (auto* m = dynamic_cast<TMemoryStream*>(&stream)) memory = m->Memory();
  else if (auto* s = dynamic_cast<TStringStream*>(&stream)) memory = reinterpret_cast<const uint8_t*>(s->DataString().data());
  if (memory) {
    const int64_t position = stream.Position(), size = stream.Size();
    // A position outside the data falls through to the copying loop below.
    if (position >= 0 && position <= size) {
      FData = memory + position;
      FSize = size - position;
      return;
    }
  }
  constexpr int64_t Block = 1 << 20;
  for (;;) {
    const size_t done = FOwn.size();
    FOwn.resize(done + Block);
    const int64_t n = stream.Read(FOwn.data() + done, Block);
    FOwn.resize(done + static_cast<size_t>(std::max<int64_t>(n, 0)));
    // A short read is not the end: only a read of nothing stops the loop.
    if (n <= 0) break;
  }
  // Taken after the loop, since each resize may move the buffer.
  FData = FOwn.data();
  FSize = static_cast<int64_t>(FOwn.size());
}

}  // namespace ostrel

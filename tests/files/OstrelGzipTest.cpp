/*
 * Checks gzip writing and reading entirely in memory. Compress packs a string through a writing
 * stream, and Decompress unpacks one through a reading stream in pieces of a chosen size. Round
 * trips show that the two directions agree; fixed and deliberately damaged bytes pin the format,
 * the error texts and the seek rules, which a round trip alone would not. Packed bytes have to be
 * taken after Finish and while the writer is alive, because it owns the memory they sit in.
 */
#include "files/OstrelGzip.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/OstrelClassUtils.h"

using namespace ostrel;

namespace {

std::string Compress(const std::string& data) {
  auto out = std::make_unique<TMemoryStream>();
  TMemoryStream* raw = out.get();
  std::string result;
  {
    TGZFileStream gz(std::move(out), true);
    gz.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    gz.Finish();
    // Finish has written the trailer by now; outside this block raw would point to a freed stream.
    result.assign(reinterpret_cast<const char*>(raw->Memory()), static_cast<size_t>(raw->Size()));
  }
  return result;
}

// Builds the stream right in the caller's variable, so the type needs to be neither copyable nor
// movable.
TGZFileStream Reader(const std::string& bytes) {
  return TGZFileStream(MemoryStreamFromString(bytes), false);
}

// Reads to the end in pieces of `piece` bytes.
std::string ReadAll(TStream& s, int64_t piece = 5000) {
  std::string result;
  std::vector<char> buffer(static_cast<size_t>(piece));
  for (;;) {
    int64_t n = s.Read(buffer.data(), piece);
    if (n <= 0) break;
    result.append(buffer.data(), static_cast<size_t>(n));
  }
  return result;
}

std::string Decompress(const std::string& bytes, int64_t piece = 5000) {
  TGZFileStream gz(MemoryStreamFromString(bytes), false);
  return ReadAll(gz, piece);
}

// Data that compresses, yet spans several 16 KiB buffers once compressed.
std::string SampleData(size_t size) {
  std::string s(size, 0);
  // The fixed seed makes equal sizes give equal data, so a test can call this again for the
  // expected text.
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Every seventh byte can take 256 values and the others four, about 20 bits in 7 bytes: 300000
    // bytes pack to roughly 107000.
    s[i] = static_cast<char>(i % 7 == 0 ? (x >> 16) & 0xFF : 'a' + (x >> 24) % 4);
  }
  return s;
}

std::string DecompressError(const std::string& bytes) {
  try {
    Decompress(bytes);
  } catch (const EZlibError& e) {
    return e.Message();
  }
  // Success gives a text that no case expects, so a missing error shows up as a mismatch.
  return "no error";
}

}  // namespace

TEST(OstrelGzip, EmptyInputWritesHeaderEmptyBlockAndZeroTrailer) {
  // The length is given because the literal holds zero bytes: 10 of header, 2 for the empty block
  // and 8 of trailer.
  const std::string expected("\x1F\x8B\x08\0\0\0\0\0\0\0\x03\0\0\0\0\0\0\0\0\0", 20);
  EXPECT_EQ(Compress(""), expected);
  EXPECT_EQ(Decompress(expected), "");
  EXPECT_EQ(Decompress(""), "");  // no bytes at all: nothing, no error
}

TEST(OstrelGzip, RoundTripAcrossBuffersAndPieceSizes) {
  const std::string data = SampleData(300000);
  const std::string packed = Compress(data);
  // More than 49152 packed bytes, three full buffers, so that reading has to refill in the middle
  // of the data.
  ASSERT_GT(packed.size(), 3 * 16384u);
  // 1 and 7 split the data at awkward places; 1048576 asks for more than the 300000 bytes there
  // are.
  for (int64_t piece : {1, 7, 16384, 1 << 20}) EXPECT_EQ(Decompress(packed, piece), data) << piece;
}

// Input made by another program catches a mistake that the writer and the reader share.
TEST(OstrelGzip, ReadsFileOfTheGzipProgram) {
  // gzip of "hello\n" with the original file name stored.
  const unsigned char file[] = {0x1f, 0x8b, 0x08, 0x08, 0x72, 0x27, 0x36, 0x6b, 0x00, 0x03, 0x68, 0x65,
                                0x6c, 0x6c, 0x6f, 0x2e, 0x74, 0x78, 0x74, 0x00, 0xcb, 0x48, 0xcd, 0xc9,
                                0xc9, 0xe7, 0x02, 0x00, 0x20, 0x30, 0x3a, 0x36, 0x06, 0x00, 0x00, 0x00};
  EXPECT_EQ(Decompress(std::string(reinterpret_cast<const char*>(file), sizeof(file))), "hello\n");
  // Our trailer carries the same CRC-32 and length.
  EXPECT_EQ(Compress("hello\n").substr(Compress("hello\n").size() - 8),
            std::string("\x20\x30\x3a\x36\x06\0\0\0", 8));
}

TEST(OstrelGzip, PassThroughAndConcatenatedMembers) {
  EXPECT_EQ(Decompress("plain text, not gzip"), "plain text, not gzip");
  EXPECT_EQ(Decompress("A"), "A");
  // One byte is too short to show the two-byte gzip signature, and must come back as data, not as
  // a cut file.
  EXPECT_EQ(Decompress("\x1F"), "\x1F");
  const std::string two = Compress("first ") + Compress(SampleData(40000));
  EXPECT_EQ(Decompress(two), "first " + SampleData(40000));
  EXPECT_EQ(Decompress(Compress("data") + "XYZ trailing"), "dataXYZ trailing");
}

TEST(OstrelGzip, OptionalHeaderFieldsAreSkipped) {
  const std::string packed = Compress("payload");
  const std::string body = packed.substr(10);  // deflate data and trailer
  // 0x1E is 2 + 4 + 8 + 16, one bit for each of the four fields.
  std::string header("\x1F\x8B\x08\x1E\0\0\0\0\0\x03", 10);  // extra, name, comment, header CRC
  // The extra field starts with its size, low byte first: 4, then four bytes. The explicit lengths
  // 9 and 10 below keep the zero byte that ends each text.
  header += std::string("\x04\0" "abcd", 6);
  header += std::string("name.txt\0", 9);
  header += std::string("a comment\0", 10);
  header += "\x12\x34";
  EXPECT_EQ(Decompress(header + body), "payload");
}

TEST(OstrelGzip, CorruptInputRaisesAfterTheGoodBytes) {
  const std::string packed = Compress(SampleData(1000));
  struct TCase {
    std::string Name, Bytes, Message;
  };
  std::string reserved = packed;
  // Byte 3 holds the flags, and 0x20 is the lowest bit the format reserves.
  reserved[3] = 0x20;
  std::string method = packed;
  method[2] = 7;
  std::string badCrc = packed;
  // The trailer is the CRC-32 and then the length, four bytes each, low byte first. Changing its
  // first byte spoils only the CRC; flipping bit 0 of its last byte adds 16777216 to the length of
  // 1000.
  badCrc[packed.size() - 8] ^= 1;
  std::string badLength = packed;
  badLength[packed.size() - 1] ^= 1;
  std::string badData = packed.substr(0, 10) + std::string("\xFF\xFF\xFF\xFF", 4) + packed.substr(14);
  const TCase cases[] = {
      {"reserved flag", reserved, "Gzip decompression error: data error"},
      {"method", method, "Gzip decompression error: data error"},
      {"crc", badCrc, "Gzip decompression error: incorrect data check"},
      {"length", badLength, "Gzip decompression error: incorrect length check"},
      {"deflate data", badData, "Gzip decompression error: invalid block type"},
      {"cut in header", packed.substr(0, 6), "Gzip decompression error: unexpected end of file"},
      {"cut in data", packed.substr(0, packed.size() / 2), "Gzip decompression error: unexpected end of file"},
      {"cut in trailer", packed.substr(0, packed.size() - 3), "Gzip decompression error: unexpected end of file"},
      {"no trailer", packed.substr(0, packed.size() - 8), "Gzip decompression error: unexpected end of file"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DecompressError(c.Bytes), c.Message) << c.Name;

  // The read that meets a bad CRC still delivers the data; the next one raises.
  TGZFileStream gz = Reader(badCrc);
  // Twice the size of the data, so that one read also reaches the trailer.
  std::string buffer(2000, 0);
  EXPECT_EQ(gz.Read(buffer.data(), 2000), 1000);
  EXPECT_THROW(gz.Read(buffer.data(), 2000), EZlibError);
}

TEST(OstrelGzip, SeekingInTheUncompressedData) {
  const std::string data = SampleData(100000);
  TGZFileStream gz = Reader(Compress(data));
  std::string buffer(10, 0);
  EXPECT_EQ(gz.Seek(50000, TSeekOrigin::soBeginning), 50000);
  gz.ReadBuffer(buffer.data(), 10);
  EXPECT_EQ(buffer, data.substr(50000, 10));
  // 50000 + 10 bytes read - 40010 = 10000.
  EXPECT_EQ(gz.Seek(-40010, TSeekOrigin::soCurrent), 10000);  // backwards: starts again
  EXPECT_EQ(ReadAll(gz), data.substr(10000));
  EXPECT_EQ(gz.Position(), 100000);

  // The unary plus turns each lambda into a plain function pointer, giving the list one type.
  // 100001 is one past the end of the data.
  for (auto seek : {+[](TStream& s) { s.Seek(100001, TSeekOrigin::soBeginning); },
                    +[](TStream& s) { s.Seek(0, TSeekOrigin::soEnd); }, +[](TStream& s) { s.Size(); },
                    +[](TStream& s) { s.Seek(-1, TSeekOrigin::soBeginning); }}) {
    TGZFileStream g = Reader(Compress(data));
    try {
      seek(g);
      ADD_FAILURE() << "no error";
    } catch (const EZlibError& e) {
      EXPECT_EQ(e.Message(), "Compression stream seek error");
    }
  }

  TGZFileStream plain = Reader("0123456789");  // pass-through data seeks in its source
  EXPECT_EQ(plain.Seek(7, TSeekOrigin::soBeginning), 7);
  EXPECT_EQ(ReadAll(plain), "789");
  EXPECT_EQ(plain.Seek(2, TSeekOrigin::soBeginning), 2);
  EXPECT_EQ(ReadAll(plain), "23456789");
}

TEST(OstrelGzip, WritingSeeksForwardWithZeros) {
  auto out = std::make_unique<TMemoryStream>();
  TMemoryStream* raw = out.get();
  std::string packed;
  {
    TGZFileStream gz(std::move(out), true);
    gz.WriteBuffer("ab", 2);
    // 2 + 3 = 5; the step to 6 then adds a fourth zero.
    EXPECT_EQ(gz.Seek(3, TSeekOrigin::soCurrent), 5);
    EXPECT_EQ(gz.Seek(6, TSeekOrigin::soBeginning), 6);
    // Bytes already written cannot be taken back, so going to 2 is refused; the position stays 6
    // and c lands there.
    EXPECT_THROW(gz.Seek(2, TSeekOrigin::soBeginning), EZlibError);
    gz.WriteBuffer("c", 1);
    EXPECT_EQ(gz.Position(), 7);
    gz.Finish();
    packed.assign(reinterpret_cast<const char*>(raw->Memory()), static_cast<size_t>(raw->Size()));
  }
  EXPECT_EQ(Decompress(packed), std::string("ab\0\0\0\0c", 7));
}

TEST(OstrelGzip, WrongDirectionAndRefusingDestination) {
  TGZFileStream reader = Reader(Compress("x"));
  EXPECT_THROW(
      {
        try {
          reader.Write("a", 1);
        } catch (const EZlibError& e) {
          EXPECT_EQ(e.Message(), "Decompression streams are read-only");
          throw;
        }
      },
      EZlibError);
  TGZFileStream writer(std::make_unique<TMemoryStream>(), true);
  char c;
  try {
    writer.Read(&c, 1);
    ADD_FAILURE();
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "Compression streams are write-only");
  }

  // A destination that takes nothing after the header: the failure is reported, never
  // a silently incomplete file.
  class TFullStream : public TMemoryStream {
  public:
    // The size is checked before writing, so the 10 header bytes get through and later writes
    // return 0.
    int64_t Write(const void* b, int64_t n) override { return Size() >= 10 ? 0 : TMemoryStream::Write(b, n); }
  };
  TGZFileStream full(std::make_unique<TFullStream>(), true);
  const std::string data = SampleData(200000);
  bool failed = false;
  // Where the failure surfaces depends on buffering, so WriteBuffer and Finish share the try. The
  // stream is destroyed later with its destination still refusing, so its destructor must not
  // throw either.
  try {
    full.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    full.Finish();
  } catch (const EStreamError&) {
    failed = true;
  }
  EXPECT_TRUE(failed);
}

TEST(OstrelGzip, ZLibIsLoadedByItsSoname) {
  EXPECT_TRUE(ZLibInitialized());
  // Unloads and loads again; the round trip below shows that the library works after that.
  FinalizeOstrelGzip();
  InitializeOstrelGzip();
  EXPECT_TRUE(ZLibInitialized());
  EXPECT_EQ(Decompress(Compress("again")), "again");
}

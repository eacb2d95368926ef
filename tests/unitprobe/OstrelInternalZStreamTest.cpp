/*
 * Tests reading of compressed data through TGZFileStream and TZDecompressionStream against data
 * that zlib itself packs in memory. Deflate and Gzip make the input, GzOver wraps it in a reading
 * stream, and ReadAll drains that stream, returning the bytes that came out and storing an error
 * message separately, so a test can check both the data before a fault and the fault. The later
 * tests cover seeking, the refusal to write, and the file and XML functions that use gzip.
 */
#include "OstrelInternalZStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "base/OstrelClassUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "files/OstrelXMLUtils.h"

using namespace ostrel;

namespace {

// `data` deflated with zlib in the format of `windowBits`.
std::string Deflate(const std::string& data, int windowBits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream. With room for the worst case, the single deflate
  // call with Z_FINISH can reach Z_STREAM_END; otherwise it would have to be called in a loop.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Gzip(const std::string& data) { return Deflate(data, GzipWindowBits); }

// A text long enough to cross several input and output chunks.
std::string LongText() {
  std::string s;
  // The largest product, 39999 * 7919, still fits in an int. The remainder scatters the numbers,
  // for example i = 13 gives 102947 % 100003 = 2944, so neighbouring lines differ.
  for (int i = 0; i < 40000; ++i) s += "line " + std::to_string(i * 7919 % 100003) + "\n";
  return s;
}

std::unique_ptr<TGZFileStream> GzOver(const std::string& bytes) {
  return std::make_unique<TGZFileStream>(MemoryStreamFromString(bytes), false);
}

// Reads until the end or an error; `error` receives the message of the error.
std::string ReadAll(TStream& s, std::string& error, int64_t piece = 1000) {
  std::string result, buffer(static_cast<size_t>(piece), '\0');
  try {
    // Each piece is appended before the next Read, so whatever was delivered before an exception
    // is still returned. A clean end leaves `error` untouched, which is why callers clear it
    // before reusing it.
    for (int64_t n; (n = s.Read(buffer.data(), piece)) > 0;) result.append(buffer.data(), static_cast<size_t>(n));
  } catch (const EZlibError& e) {
    error = e.Message();
  }
  return result;
}

TEST(OstrelInternalZStream, ReadsGzipMembersAndOtherFormats) {
  const std::string text = LongText();
  std::string error;
  EXPECT_EQ(ReadAll(*GzOver(Gzip(text)), error, 100000), text);
  EXPECT_EQ(error, "");
  // Concatenated members are read one after another; bytes after the last one are ignored.
  EXPECT_EQ(ReadAll(*GzOver(Gzip("one ") + Gzip("") + Gzip("two") + "trailing"), error), "one two");
  EXPECT_EQ(error, "");
  EXPECT_EQ(ReadAll(*GzOver(""), error), "");
  EXPECT_EQ(error, "Gzip decompression error: unexpected end of the compressed data");
  for (int windowBits : {15, -15, 15 + 32}) {
    SCOPED_TRACE(windowBits);
    // 15 is the zlib format, -15 raw deflate without header or checksum, and 47 (15 + 32) lets
    // inflate detect a zlib or gzip header. Detection exists only for inflating, so the data for
    // 47 is packed with 15.
    TZDecompressionStream z(MemoryStreamFromString(Deflate(text, windowBits == 47 ? 15 : windowBits)), windowBits);
    error.clear();
    EXPECT_EQ(ReadAll(z, error, 7), text);
    EXPECT_EQ(error, "");
  }
  EXPECT_THROW(TZDecompressionStream(MemoryStreamFromString(""), 99), EZlibError);
}

TEST(OstrelInternalZStream, BadInput) {
  const std::string text = LongText(), packed = Gzip(text);
  std::string error;
  // Not gzip data.
  EXPECT_EQ(ReadAll(*GzOver("plain text, not gzip"), error), "");
  EXPECT_EQ(error, "Gzip decompression error: incorrect header check");
  // Truncated: what came before is delivered, then the error.
  error.clear();
  std::string part = ReadAll(*GzOver(packed.substr(0, packed.size() / 2)), error, 4096);
  EXPECT_GT(part.size(), 0u);
  EXPECT_EQ(text.compare(0, part.size(), part), 0);
  EXPECT_EQ(error, "Gzip decompression error: unexpected end of the compressed data");
  // A damaged checksum.
  std::string damaged = packed;
  // A gzip member ends with four bytes of CRC-32 and four of length. The sixth byte from the end
  // belongs to the CRC, so the data check fails and not the length check.
  damaged[damaged.size() - 6] ^= 0x55;
  error.clear();
  ReadAll(*GzOver(damaged), error, 1 << 20);
  EXPECT_EQ(error, "Gzip decompression error: incorrect data check");
  // The error stays: every later read raises it again.
  auto gz = GzOver(damaged.substr(0, 20) + std::string(100, '\xFF'));
  error.clear();
  ReadAll(*gz, error);
  char c;
  EXPECT_THROW(gz->Read(&c, 1), EZlibError);
}

TEST(OstrelInternalZStream, SeekingAndWriting) {
  const std::string text = LongText();
  auto gz = GzOver(Gzip(text));
  char buffer[16];
  EXPECT_EQ(gz->Seek(100000, TSeekOrigin::soBeginning), 100000);
  gz->ReadBuffer(buffer, 10);
  EXPECT_EQ(std::string(buffer, 10), text.substr(100000, 10));
  // The position is 100010 after the ten bytes read, and 100010 - 100005 = 5.
  EXPECT_EQ(gz->Seek(-100005, TSeekOrigin::soCurrent), 5);  // backwards: read again from the start
  gz->ReadBuffer(buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), text.substr(5, 4));
  EXPECT_EQ(gz->Position(), 9);
  // std::function gives the three lambdas one common type, which the braced list needs. The
  // targets are relative to the end, before the start, and one byte past the end.
  for (auto seek : {std::function<void()>([&] { gz->Seek(0, TSeekOrigin::soEnd); }),
                    std::function<void()>([&] { gz->Seek(-1, TSeekOrigin::soBeginning); }),
                    std::function<void()>([&] { gz->Seek(int64_t(text.size()) + 1, TSeekOrigin::soBeginning); })}) {
    try {
      seek();
      ADD_FAILURE();
    } catch (const EZlibError& e) {
      EXPECT_EQ(e.Message(), "Compression stream seek error");
    }
  }
  EXPECT_THROW(gz->Size(), EZlibError);
  EXPECT_THROW(gz->Write("x", 1), EZlibError);
  try {
    // The constructor itself must throw, before anything is written.
    TGZFileStream writer(std::make_unique<TMemoryStream>(), true);
    ADD_FAILURE();
  } catch (const EZlibError& e) {
    EXPECT_EQ(e.Message(), "Writing gzip-compressed data is not available in this build");
  }
}

// The engine's gzip readers run on this stream in this build; its gzip writers fail.
TEST(OstrelInternalZStream, EngineRoadsOfThisBuild) {
  const std::string dir = std::filesystem::temp_directory_path().string() + "/zstream-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directories(dir);
  // The temporary ofstream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(dir + "doc.xml.gz", std::ios::binary) << Gzip("<r><e a=\"1\"/></r>");
  EXPECT_EQ(StreamReadAllText(*Download(FileNameToUrl(dir + "doc.xml.gz"), {TStreamOption::soGzip})),
            "<r><e a=\"1\"/></r>");
  // Unlike the Download call above, no gzip option is passed here.
  EXPECT_EQ(ReadXmlFromUrl(FileNameToUrl(dir + "doc.xml.gz"))->DocumentElement().Child("e").AttributeStringRequired("a"),
            "1");
  auto doc = ReadXmlFromUrl(FileNameToUrl(dir + "doc.xml.gz"));
  EXPECT_THROW(WriteXmlToUrl(*doc, FileNameToUrl(dir + "out.xml.gz")), Exception);
  EXPECT_FALSE(std::filesystem::exists(dir + "out.xml.gz"));
  // Only doc.xml.gz may remain, so the failed write must not leave a partial or temporary file
  // under another name either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace

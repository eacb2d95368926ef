// Helpers of the codec tests: streams over bytes, loading through the registry, pixels as
// RGBA whatever the class, and a log captured into a string.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/OstrelLog.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"

namespace ostrel::codec_tests {

using TBytes = std::vector<uint8_t>;

inline std::unique_ptr<TMemoryStream> StreamOf(const TBytes& bytes) {
  auto stream = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), int64_t(bytes.size()));
  stream->SetPosition(0);
  return stream;
}

inline TBytes BytesOf(TMemoryStream& stream) {
  return TBytes(stream.Memory(), stream.Memory() + stream.Size());
}

inline TBytes BytesOf(std::string_view s) { return TBytes(s.begin(), s.end()); }

// A text followed by bytes.
inline TBytes Concat(std::string_view text, const TBytes& tail = {}) {
  TBytes b = BytesOf(text);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

inline std::unique_ptr<TEncodedImage> Load(const TBytes& bytes, std::string_view mime,
                                           const TEncodedImageClasses& allowed = {}) {
  auto stream = StreamOf(bytes);
  return LoadEncodedImage(*stream, mime, allowed);
}

inline TBytes Save(const TEncodedImage& image, std::string_view mime) {
  TImageFormat format;
  if (!FindImageFormatByMimeType(mime, false, true, format)) ADD_FAILURE() << "no writer for " << mime;
  TMemoryStream stream;
  SaveImage(image, format, stream);
  return BytesOf(stream);
}

// The message of the exception of class E that `f` raises, "<no exception>" when none, or
// "<other: CLASS: MESSAGE>" for another class.
template <class E, class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  } catch (const std::exception& e) {
    const auto* engine = dynamic_cast<const Exception*>(&e);
    return std::string("<other: ") + (engine ? engine->ClassName() : "std") + ": " + e.what() + ">";
  }
  return "<no exception>";
}

// Pixel (x, y) of the first layer as R, G, B, A (grey spread to R, G, B; alpha 255 when the
// class has none). Row 0 is the bottom row.
inline TVector4Byte PixelRGBA(const TEncodedImage& image, uint32_t x, uint32_t y) {
  const auto& img = dynamic_cast<const TOstrelImage&>(image);
  const auto* p = static_cast<const uint8_t*>(img.PixelPtr(x, y));
  if (img.Is<TRGBAlphaImage>()) return {p[0], p[1], p[2], p[3]};
  if (img.Is<TRGBImage>()) return {p[0], p[1], p[2], 255};
  if (img.Is<TGrayscaleAlphaImage>()) return {p[0], p[0], p[0], p[1]};
  if (img.Is<TGrayscaleImage>()) return {p[0], p[0], p[0], 255};
  ADD_FAILURE() << "no byte pixels in " << img.ClassName();
  return {};
}

// All pixels as R, G, B, A, top row first.
inline TBytes TopDownRGBA(const TEncodedImage& image) {
  TBytes result;
  result.reserve(size_t(image.Width()) * image.Height() * 4);
  for (uint32_t y = image.Height(); y-- > 0;)
    for (uint32_t x = 0; x < image.Width(); ++x) {
      const TVector4Byte p = PixelRGBA(image, x, y);
      result.insert(result.end(), p.Data, p.Data + 4);
    }
  return result;
}

inline bool SameRGBA(const TVector4Byte& a, const TVector4Byte& b) { return std::memcmp(a.Data, b.Data, 4) == 0; }

// Starts the log into a string for the fixture's lifetime (the log is started over after).
class TCapturedLog {
public:
  TCapturedLog() {
    FinalizeOstrelLog();
    InitializeLog(&FStream);
  }
  ~TCapturedLog() { FinalizeOstrelLog(); }
  const std::string& Text() const { return FStream.DataString(); }
  size_t Count(std::string_view s) const {
    size_t n = 0;
    for (size_t at = Text().find(s); at != std::string::npos; at = Text().find(s, at + 1)) ++n;
    return n;
  }

private:
  TStringStream FStream;
};

// A file of `bytes` read the way images are loaded by URL (mapped into memory), then cut short
// to `keep` bytes through a descriptor of its own, as another program would. `fileName` gets
// the file's name; the file is gone already (the mapping keeps what is left of it).
inline std::unique_ptr<TStream> MappedThenCut(std::string_view bytes, size_t keep, std::string& fileName) {
  static int counter = 0;
  fileName = std::filesystem::temp_directory_path().string() + "/ostrel-image-cut-" + std::to_string(getpid()) + "-" +
             std::to_string(counter++);
  std::ofstream(fileName, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  std::unique_ptr<TStream> stream = Download(FileNameToUrl(fileName), {TStreamOption::soForceMemoryStream});
  EXPECT_TRUE(stream->Is<TMappedFileStream>());
  EXPECT_EQ(truncate(fileName.c_str(), off_t(keep)), 0);
  std::filesystem::remove(fileName);
  return stream;
}

inline std::string CutShortMessage(const std::string& fileName) {
  return "File \"" + fileName + "\" changed while it was being read";
}

// Takes the bands of a load into one image, noting where each went; with Reuse, hands each
// band back to the reader for the next one, counting the bands that came back so.
class TBandCollector : public TImageRowsReceiver {
public:
  bool Accept = true;
  bool Reuse = false;
  std::unique_ptr<TOstrelImage> Whole;
  std::vector<std::pair<uint32_t, uint32_t>> Bands;  // bottom, rows
  int Reused = 0;
  bool BeginRows(const TClassInfo& imageClass, uint32_t width, uint32_t height) override {
    if (!Accept) return false;
    Whole.reset(static_cast<TOstrelImage*>(imageClass.Create(nullptr)));
    Whole->SetSize(width, height, 1);
    return true;
  }
  void TakeRows(std::unique_ptr<TOstrelImage> rows, uint32_t bottom) override {
    EXPECT_EQ(&rows->ClassInfo(), &Whole->ClassInfo());
    EXPECT_EQ(rows->Width(), Whole->Width());
    EXPECT_LE(uint64_t(bottom) + rows->Height(), Whole->Height());
    Bands.push_back({bottom, rows->Height()});
    const size_t bytes = size_t(rows->Width()) * rows->PixelSize();
    for (uint32_t y = 0; y < rows->Height(); ++y) std::memcpy(Whole->RowPtr(bottom + y), rows->RowPtr(y), bytes);
    if (rows.get() == FGiven) ++Reused;
    if (Reuse) {
      // Spoilt, so that a band handed back and not filled again shows.
      std::memset(rows->RawPixels(), 0xA5, rows->Size());
      FSpare = std::move(rows);
    }
  }
  std::unique_ptr<TOstrelImage> ReusedRows() override {
    FGiven = FSpare.get();
    return std::move(FSpare);
  }

private:
  std::unique_ptr<TOstrelImage> FSpare;
  const TOstrelImage* FGiven = nullptr;
};

}  // namespace ostrel::codec_tests

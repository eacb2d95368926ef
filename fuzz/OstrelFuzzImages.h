// The body shared by the reader fuzz targets: the input as a memory stream given to a
// reader, once with every class allowed and once with a single class (composite readers with
// a DDS round trip of what they read too); the engine's own exceptions are the expected
// outcome of bad input, anything else (a crash, a sanitizer report, another exception, a
// hang) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "base/OstrelContentLimits.h"
#include "images/OstrelCompositeImage.h"
#include "images/OstrelImages.h"

namespace ostrel::fuzz {

using TReader = std::function<std::unique_ptr<TEncodedImage>(TStream&, const TEncodedImageClasses&)>;

// Keeps allocations within the fuzzer's memory limit; call once.
inline void LimitImages() { ContentLimits().ImageByteSize = uint64_t(16) << 20; }

inline void RunReader(const uint8_t* data, size_t size, const TReader& reader) {
  for (const TEncodedImageClasses& allowed : {TEncodedImageClasses{}, ImageClasses<TRGBImage>()}) {
    TMemoryStream stream;
    if (size) stream.WriteBuffer(data, int64_t(size));
    stream.SetPosition(0);
    try {
      std::unique_ptr<TEncodedImage> image = reader(stream, allowed);
      // Touch every pixel, so that a reader reporting more than it filled shows.
      volatile uint8_t sum = 0;
      for (uint32_t i = 0; i < image->Size(); ++i) sum = sum + image->RawPixels()[i];
    } catch (const Exception&) {
    }
  }
}

// A reader of the registry, found by MIME type (the conversions of the loading core too).
inline void RunMime(const uint8_t* data, size_t size, std::string_view mime) {
  RunReader(data, size, [mime](TStream& stream, const TEncodedImageClasses& allowed) {
    return LoadEncodedImage(stream, mime, allowed);
  });
}

// A composite reader ("image/x-dds", "image/ktx"): every image read is touched whole, and
// what was read is written as DDS and read back, so that the writer meets every layout the
// reader can make; then the registry's row (the first image) as RunMime reads it.
inline void RunComposite(const uint8_t* data, size_t size, std::string_view mime) {
  TMemoryStream stream;
  if (size) stream.WriteBuffer(data, int64_t(size));
  stream.SetPosition(0);
  TCompositeImage composite;
  try {
    composite.LoadFromStream(stream, "fuzz", mime);
  } catch (const Exception&) {
  }
  volatile uint8_t sum = 0;
  for (int64_t i = 0; i < composite.Images().Count(); ++i) {
    const TEncodedImage* image = composite.Images()[i];
    for (uint32_t j = 0; j < image->Size(); ++j) sum = sum + image->RawPixels()[j];
  }
  try {
    TMemoryStream saved;
    composite.SaveToStream(saved, "image/x-dds");
    saved.SetPosition(0);
    TCompositeImage back;
    back.LoadFromStream(saved, "fuzz-saved", "image/x-dds");
  } catch (const Exception&) {
  }
  RunMime(data, size, mime);
}

}  // namespace ostrel::fuzz

// Placeholders for the codecs that are not built yet. Each reader refuses with
// EImageFormatNotSupported "Can't load image format \"NAME\"", each writer with
// EImageSaveError "Saving image class CLASS not implemented", and the codec-image bridge of
// the four 8-bit classes with the not-implemented EInternalError. Every definition here is
// removed when the real one arrives.
#include "images/OstrelImagesCodecs.h"

namespace ostrel {

namespace {
[[noreturn]] void RefuseLoad(const char* formatName) {
  throw EImageFormatNotSupported(Format("Can't load image format \"%s\"", formatName));
}
[[noreturn]] void RefuseSave(const TEncodedImage& image) {
  throw EImageSaveError(Format("Saving image class %s not implemented", image.ClassName()));
}
}  // namespace

#define OSTREL_STUB_LOAD(Name, FormatName)                                                     \
  std::unique_ptr<TEncodedImage> Name(TStream&, const TEncodedImageClasses&) { RefuseLoad(FormatName); }
#define OSTREL_STUB_SAVE(Name) \
  void Name(const TEncodedImage& image, TStream&) { RefuseSave(image); }

OSTREL_STUB_LOAD(LoadPNG, "PNG image")
OSTREL_STUB_SAVE(SavePNG)
OSTREL_STUB_LOAD(LoadBMP, "Windows BMP image")
OSTREL_STUB_SAVE(SaveBMP)
OSTREL_STUB_LOAD(LoadPPM, "PPM image")
OSTREL_STUB_SAVE(SavePPM)
OSTREL_STUB_LOAD(LoadIPL, "IPLab image")
OSTREL_STUB_LOAD(LoadRGBE, "RGBE (RGB+Exponent) image")
OSTREL_STUB_SAVE(SaveRGBE)
OSTREL_STUB_LOAD(LoadJPEG, "JPEG image")
OSTREL_STUB_SAVE(SaveJPEG)
OSTREL_STUB_LOAD(LoadGIF, "GIF image")
OSTREL_STUB_SAVE(SaveGIF)
OSTREL_STUB_LOAD(LoadTGA, "TarGA image")
OSTREL_STUB_SAVE(SaveTGA)
OSTREL_STUB_LOAD(LoadXPM, "XPM image")
OSTREL_STUB_SAVE(SaveXPM)
OSTREL_STUB_LOAD(LoadPSD, "PSD image")
OSTREL_STUB_LOAD(LoadPCX, "ZSoft PCX image")
OSTREL_STUB_LOAD(LoadPNM, "PNM image")
OSTREL_STUB_SAVE(SavePNM)
OSTREL_STUB_LOAD(LoadTIFF, "TIFF image")
OSTREL_STUB_LOAD(LoadJP2, "JPEG 2000 image")
OSTREL_STUB_LOAD(LoadDDS, "DDS image")
OSTREL_STUB_SAVE(SaveDDS)
OSTREL_STUB_LOAD(LoadKTX, "Khronos KTX image")

#undef OSTREL_STUB_LOAD
#undef OSTREL_STUB_SAVE

void LogLibPngVersion() {}

void TRGBImage::FromCodecImage(const TInternalOstrelCodecImage&) { RaiseNotImplemented("FromCodecImage"); }
void TRGBAlphaImage::FromCodecImage(const TInternalOstrelCodecImage&) { RaiseNotImplemented("FromCodecImage"); }
void TGrayscaleImage::FromCodecImage(const TInternalOstrelCodecImage&) { RaiseNotImplemented("FromCodecImage"); }
void TGrayscaleAlphaImage::FromCodecImage(const TInternalOstrelCodecImage&) { RaiseNotImplemented("FromCodecImage"); }

std::unique_ptr<TInternalOstrelCodecImage> TRGBImage::ToCodecImage() const { RaiseNotImplemented("ToCodecImage"); }
std::unique_ptr<TInternalOstrelCodecImage> TRGBAlphaImage::ToCodecImage() const { RaiseNotImplemented("ToCodecImage"); }
std::unique_ptr<TInternalOstrelCodecImage> TGrayscaleImage::ToCodecImage() const { RaiseNotImplemented("ToCodecImage"); }
std::unique_ptr<TInternalOstrelCodecImage> TGrayscaleAlphaImage::ToCodecImage() const { RaiseNotImplemented("ToCodecImage"); }

}  // namespace ostrel

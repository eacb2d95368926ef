/*
 * Gives scripts an image value and the functions that create, load, measure, read and write it.
 * RegisterImageHandlers ties each handler to its function class and argument classes, and the
 * handlers' unchecked casts rely on that list. Pixel handlers first go through CheckedPixel, which
 * turns coordinates into a byte pointer, then choose the bytes by component count. Reading and
 * creating handlers fill a result value, while the image_set family writes into the argument's own
 * image and returns that same argument. Validate therefore demands a writeable first argument when
 * such a function is used.
 */
#include "script/OstrelScriptImages.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "base/OstrelLog.h"
#include "files/OstrelUriUtils.h"
#include "script/OstrelScriptInternal.h"
#include "script/OstrelScriptVectors.h"

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// The value

TQivScriptImage::TQivScriptImage(bool isMutable) : TQivScriptValue(isMutable), FValue(std::make_unique<TRGBImage>(0, 0, 1)) {}

TQivScriptImage::~TQivScriptImage() = default;

void TQivScriptImage::SetValue(const TOstrelImage& image) {
  // Assigning the held image to itself skips the copy but still counts as an assignment below.
  // Otherwise the copy is complete before the old image is freed, so a copy that throws leaves the
  // value as it was.
  if (&image != FValue.get()) FValue = image.MakeCopy();
  WasAssigned = true;
}

// Ownership moves in without copying pixels, which suits images the handlers have just built.
// Passing null would break Value(), which dereferences the pointer unconditionally.
void TQivScriptImage::TakeValue(std::unique_ptr<TOstrelImage> image) {
  FValue = std::move(image);
  WasAssigned = true;
}

void TQivScriptImage::CopyFrom(TQivScriptValue& source) {
  // The class test has to come before the static_cast, which checks nothing itself.
  if (!source.Is<TQivScriptImage>()) RaiseAssignError(source);
  SetValue(static_cast<TQivScriptImage&>(source).Value());
}

namespace {

using namespace script_internal;
using F = TQivScriptFunction;

// The cast is unchecked, so the argument must be registered as an image. Constness stops at the
// value: the returned image can be modified even through a const pointer, and the writing handlers
// depend on this.
TOstrelImage& ImageOf(const TQivScriptValue* v) { return static_cast<const TQivScriptImage*>(v)->Value(); }

// The division is done in double and narrowed once at the end, so 0 gives 0, 255 gives exactly 1
// and 51 gives the float nearest 0.2.
float ByteToFloat(uint8_t b) { return static_cast<float>(b / 255.0); }

// The product is exact in double for a single-precision component; a NaN writes 0.
uint8_t FloatToByte(double v) { return std::isnan(v) ? 0 : RoundClampByte(v * 255.0); }

// The pixel at the coordinate arguments a[1], a[2] of the image a[0], after the check.
uint8_t* CheckedPixel(TArgs a) {
  TOstrelImage& image = ImageOf(a[0]);
  // Only the low 32 bits count, so an X of 4294967301 (2^32 + 5) addresses column 5, and
  // 4294967295 reads as -1 and is refused below.
  const int32_t x = Int32Of(a[1]), y = Int32Of(a[2]);
  // The sizes are widened to 64 bits so the comparisons with signed coordinates stay signed. In an
  // image of width 0 no X passes, since x >= 0 already means x >= width.
  const int64_t width = image.Width(), height = image.Height();
  if (x < 0 || x >= width || y < 0 || y >= height)
    throw EQivScriptError(Format("Invalid image coordinates: (%d, %d), while image size is (%d, %d)", x, y, width, height));
  // The pointer leads into the image's own pixel memory, so it is usable only while that image
  // keeps its buffer. The casts are harmless because negative coordinates were rejected above.
  return static_cast<uint8_t*>(image.PixelPtr(static_cast<uint32_t>(x), static_cast<uint32_t>(y)));
}

uint32_t ComponentsOf(TArgs a) { return ImageOf(a[0]).ColorComponentsCount(); }

// An empty image of the class for 1 ... 4 components.
std::unique_ptr<TOstrelImage> ImageForComponents(int64_t components) {
  // The default branch stands for 4; HandleImage clamps the count to 1 ... 4 before calling.
  switch (components) {
    case 1: return std::make_unique<TGrayscaleImage>();
    case 2: return std::make_unique<TGrayscaleAlphaImage>();
    case 3: return std::make_unique<TRGBImage>();
    default: return std::make_unique<TRGBAlphaImage>();
  }
}

void HandleImage(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const int64_t width = IntOf(a[0]), height = IntOf(a[1]);
  int64_t components = IntOf(a[2]);
  // Clamping comes before the size check, so both the memory estimate and the error text use the
  // clamped count: image(-1, 10, 7) warns, then raises "Invalid image size -1 x 10 x 4".
  if (components < 1 || components > 4) {
    LogWarning("OstrelScript", "\"image\" function 3rd parameter (components) must be between 1 and 4");
    components = components < 1 ? 1 : 4;
  }
  constexpr int64_t maxSize = std::numeric_limits<uint32_t>::max();
  // The range is tested on the 64-bit values before narrowing; otherwise a width of 2^32 would
  // turn into 0 and -1 into 4294967295.
  bool valid = width >= 0 && width <= maxSize && height >= 0 && height <= maxSize;
  if (valid) {
    try {
      CheckImageMemorySize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 1, static_cast<uint64_t>(components));
    } catch (const EImageOutOfMemory&) {
      valid = false;
    }
  }
  auto invalid = [&] { return EQivScriptError(Format("Invalid image size %d x %d x %d", width, height, components)); };
  if (!valid) throw invalid();
  auto* result = F::EnsureResult<TQivScriptImage>(r, owned);
  // The image is sized while still held locally and handed over only on success, so a refused
  // allocation never replaces the result's image.
  std::unique_ptr<TOstrelImage> image = ImageForComponents(components);
  try {
    image->SetSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1);
  } catch (const EImageOutOfMemory&) {
    // The system refused the memory.
    throw invalid();
  }
  result->TakeValue(std::move(image));
}

void HandleImageLoad(F& f, TArgs a, TQivScriptValue*& r, bool& owned) {
  std::string url = StringOf(a[0]);
  // Without an environment there is no base location, and the URL is used as written.
  if (f.Env) url = CombineUrl(f.Env->BaseLocation, url);
  auto* result = F::EnsureResult<TQivScriptImage>(r, owned);
  std::unique_ptr<TOstrelImage> image;
  // Loading finishes before TakeValue runs. Any Exception is rethrown as a script error naming the
  // original class, so callers need to handle only one kind.
  try {
    image = LoadImage(url, ImageClasses<TRGBImage, TRGBAlphaImage>());
  } catch (const Exception& e) {
    throw EQivScriptError(std::string("Exception ") + e.ClassName() + " occurred when trying to load " +
                          "image from URL \"" + url + "\" : " + e.Message());
  }
  result->TakeValue(std::move(image));
}

void HandleImageWidth(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptInteger>(r, owned)->SetValue(int64_t{ImageOf(a[0]).Width()});
}

void HandleImageHeight(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptInteger>(r, owned)->SetValue(int64_t{ImageOf(a[0]).Height()});
}

void HandleImageComponents(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptInteger>(r, owned)->SetValue(int64_t{ComponentsOf(a)});
}

// Reads only the first byte, so it serves grey images with alpha as well as those without.
void ResultGrey(const uint8_t* p, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptFloat>(r, owned)->SetValue(static_cast<double>(ByteToFloat(p[0])));
}

void ResultRGB(const uint8_t* p, TQivScriptValue*& r, bool& owned) {
  F::EnsureResult<TQivScriptVec3f>(r, owned)->SetValue(TVector3(ByteToFloat(p[0]), ByteToFloat(p[1]), ByteToFloat(p[2])));
}

void HandleImageGet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const uint8_t* p = CheckedPixel(a);
  // The result's class follows the image and not the call: the same script expression yields a
  // float for a grey image and a four-component vector for RGB with alpha.
  switch (ComponentsOf(a)) {
    case 1:
      ResultGrey(p, r, owned);
      break;
    case 2:
      F::EnsureResult<TQivScriptVec2f>(r, owned)->SetValue(TVector2(ByteToFloat(p[0]), ByteToFloat(p[1])));
      break;
    case 3:
      ResultRGB(p, r, owned);
      break;
    default:
      F::EnsureResult<TQivScriptVec4f>(r, owned)->SetValue(
          TVector4(ByteToFloat(p[0]), ByteToFloat(p[1]), ByteToFloat(p[2]), ByteToFloat(p[3])));
      break;
  }
}

void HandleImageGetColor(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const uint8_t* p = CheckedPixel(a);
  if (ComponentsOf(a) <= 2) ResultGrey(p, r, owned);
  else ResultRGB(p, r, owned);
}

// The byte of alpha in a pixel of `components`; -1 when the image has none.
int AlphaByte(uint32_t components) { return components == 2 ? 1 : (components == 4 ? 3 : -1); }

void HandleImageGetAlpha(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  const uint8_t* p = CheckedPixel(a);
  // The result becomes a float before the alpha test, so even the warning path leaves a float
  // value behind. Coordinates are checked earlier still, and bad ones raise an error even on an
  // image without alpha.
  auto* result = F::EnsureResult<TQivScriptFloat>(r, owned);
  const int alpha = AlphaByte(ComponentsOf(a));
  if (alpha < 0) LogWarning("OstrelScript", "\"image_get_alpha\" not allowed on image without alpha channel");
  else result->SetValue(static_cast<double>(ByteToFloat(p[alpha])));
}

// Writes `count` bytes from the components of a vector value.
template <class T>
void WriteComponents(uint8_t* p, const TQivScriptValue* color, int count) {
  // T must be the class the caller has already tested for, and count must not exceed the pixel's
  // components, or the next pixel is overwritten. For example, 0.5 becomes 127.5 and is stored as
  // 128, 1.5 is clamped to 255 and NaN gives 0.
  const auto& v = static_cast<const T*>(color)->Value();
  for (int i = 0; i < count; ++i) p[i] = FloatToByte(v.Data[i]);
}

// The image argument as the result, marked assigned.
void ResultImage(TArgs a, TQivScriptValue*& r, bool& owned) {
  // Pixels are changed directly in the image, bypassing SetValue, so the assignment mark has to be
  // set by hand.
  a[0]->WasAssigned = true;
  ResultIsArgument(a[0], r, owned);
}

[[noreturn]] void RaiseColorType(const char* kind, const TQivScriptValue* color, uint32_t components) {
  throw EQivScriptError(Format("Invalid image color (%s) type: %s, but image has %d components", kind, color->ClassName(),
                               components));
}

void HandleImageSet(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  uint8_t* p = CheckedPixel(a);
  const TQivScriptValue* color = a[3];
  const uint32_t components = ComponentsOf(a);
  // The registry asks only for some TQivScriptValue as the colour, so matching its class to the
  // component count happens here. The casts in the switch below depend on it.
  const bool fits = (components == 1 && color->Is<TQivScriptFloat>()) || (components == 2 && color->Is<TQivScriptVec2f>()) ||
                    (components == 3 && color->Is<TQivScriptVec3f>()) || (components == 4 && color->Is<TQivScriptVec4f>());
  if (!fits) RaiseColorType("with alpha", color, components);
  // Released only after every check, so an error leaves the previous result in place, yet before
  // ResultImage overwrites the pointer, which would otherwise lose an owned value.
  F::ReleaseResult(r, owned);
  switch (components) {
    case 1: p[0] = FloatToByte(FloatOf(color)); break;
    case 2: WriteComponents<TQivScriptVec2f>(p, color, 2); break;
    case 3: WriteComponents<TQivScriptVec3f>(p, color, 3); break;
    default: WriteComponents<TQivScriptVec4f>(p, color, 4); break;
  }
  ResultImage(a, r, owned);
}

void HandleImageSetColor(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  uint8_t* p = CheckedPixel(a);
  const TQivScriptValue* color = a[3];
  const uint32_t components = ComponentsOf(a);
  const bool grey = components <= 2;
  if (grey ? !color->Is<TQivScriptFloat>() : !color->Is<TQivScriptVec3f>()) RaiseColorType("without alpha", color, components);
  F::ReleaseResult(r, owned);
  // On a grey image with alpha only byte 0 changes, and on RGB with alpha only the first three, so
  // the existing alpha survives.
  if (grey) p[0] = FloatToByte(FloatOf(color));
  else WriteComponents<TQivScriptVec3f>(p, color, 3);
  ResultImage(a, r, owned);
}

void HandleImageSetAlpha(F&, TArgs a, TQivScriptValue*& r, bool& owned) {
  uint8_t* p = CheckedPixel(a);
  const TQivScriptValue* alpha = a[3];
  // The type is tested before the alpha channel is looked for, so a wrong type raises an error
  // even on an image where only the warning would follow.
  if (!alpha->Is<TQivScriptFloat>())
    throw EQivScriptError(Format("Invalid image alpha type: %s, but should be a single float", alpha->ClassName()));
  F::ReleaseResult(r, owned);
  const int index = AlphaByte(ComponentsOf(a));
  if (index < 0) LogWarning("OstrelScript", "\"image_set_alpha\" not allowed on image without alpha channel");
  else p[index] = FloatToByte(FloatOf(alpha));
  ResultImage(a, r, owned);
}

// The check of the writing functions: their first argument must be a writeable operand.
void CheckWriteable(const TQivScriptFunction& f) {
  // A call without arguments gives null here and fails the same test. The null and class tests run
  // before the cast to TQivScriptValue that reads Mutable.
  const TQivScriptExpression* first = f.Arguments().Count() > 0 ? f.Arguments()[0] : nullptr;
  if (!(first && first->Is<TQivScriptValue>() && static_cast<const TQivScriptValue*>(first)->Mutable))
    throw EQivScriptFunctionArgumentsError(
        Format("First argument of \"%s\" function is not a writeable operand", f.Identifier()));
}

}  // namespace

void TQivScriptImageSet::Validate() {
  // The inherited checks run first, so their errors take precedence over the one about
  // writeability.
  TQivScriptFunction::Validate();
  CheckWriteable(*this);
}

void TQivScriptImageSetColor::Validate() {
  TQivScriptFunction::Validate();
  CheckWriteable(*this);
}

void TQivScriptImageSetAlpha::Validate() {
  TQivScriptFunction::Validate();
  CheckWriteable(*this);
}

void RegisterImageHandlers() {
  const TClassInfo* image = &TQivScriptImage::StaticClass();
  const TClassInfo* i = &TQivScriptInteger::StaticClass();
  const TClassInfo* s = &TQivScriptString::StaticClass();
  const TClassInfo* value = &TQivScriptValue::StaticClass();
  AddHandler(&HandleImage, Fn<TQivScriptImageFun>(), {i, i, i});
  AddHandler(&HandleImageLoad, Fn<TQivScriptImageLoad>(), {s});
  AddHandler(&HandleImageWidth, Fn<TQivScriptImageWidth>(), {image});
  AddHandler(&HandleImageHeight, Fn<TQivScriptImageHeight>(), {image});
  AddHandler(&HandleImageComponents, Fn<TQivScriptImageComponents>(), {image});
  AddHandler(&HandleImageGet, Fn<TQivScriptImageGet>(), {image, i, i});
  AddHandler(&HandleImageGetColor, Fn<TQivScriptImageGetColor>(), {image, i, i});
  AddHandler(&HandleImageGetAlpha, Fn<TQivScriptImageGetAlpha>(), {image, i, i});
  // The colour is registered as the general value class because its required class depends on the
  // image, known only when the handler runs. The same holds for image_set_color; image_set_alpha
  // tests for a float itself.
  AddHandler(&HandleImageSet, Fn<TQivScriptImageSet>(), {image, i, i, value});
  AddHandler(&HandleImageSetColor, Fn<TQivScriptImageSetColor>(), {image, i, i, value});
  AddHandler(&HandleImageSetAlpha, Fn<TQivScriptImageSetAlpha>(), {image, i, i, value});
}

}  // namespace ostrel

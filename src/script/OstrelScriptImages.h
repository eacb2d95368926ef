// Image values of OstrelScript and their functions: image, image_load, image_width,
// image_height, image_components, image_get, image_get_color, image_get_alpha, image_set,
// image_set_color and image_set_alpha. An image value holds an 8-bit image of 1 to 4
// components (grey, grey and alpha, RGB, RGB and alpha); colours go in and out as floats in
// [0, 1]: a float for one component, the vectors TQivScriptVec2f ... TQivScriptVec4f for
// more. The X3D binding holds SFImage fields in these values.
//
// A byte reads as byte / 255; a float is written as float * 255 rounded to the nearest
// integer (ties to even) and clamped to 0 ... 255. Pixel functions address layer 0 at (X, Y),
// the low 32 bits of the integer arguments, and raise EQivScriptError "Invalid image
// coordinates: (%d, %d), while image size is (%d, %d)" outside the image.
#pragma once

#include <memory>
#include <string_view>

#include "images/OstrelImages.h"
#include "script/OstrelScript.h"

namespace ostrel {

// The value: an image owned by the value; a new one holds an empty TRGBImage (0 x 0 x 1).
class TQivScriptImage : public TQivScriptValue {
  OSTREL_CLASS(TQivScriptImage, TQivScriptValue)
public:
  explicit TQivScriptImage(bool isMutable = false);
  ~TQivScriptImage() override;

  // The held image (never null).
  TOstrelImage& Value() const { return *FValue; }
  // Frees the held image, holds a copy of `image` (MakeCopy) and sets WasAssigned.
  void SetValue(const TOstrelImage& image);
  // Holds `image` itself (not null) in place of the held one and sets WasAssigned.
  void TakeValue(std::unique_ptr<TOstrelImage> image);
  // Takes a TQivScriptImage (its pixels copied); anything else raises EQivScriptAssignError.
  void CopyFrom(TQivScriptValue& source) override;

private:
  std::unique_ptr<TOstrelImage> FValue;
};

// ---------------------------------------------------------------------------------------------
// Function classes

#define OSTREL_SCRIPT_IMAGE_FUNCTION(Name, Ident)                                              \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  }
// A function that writes pixels of its first argument: built only over a writeable operand
// (else EQivScriptFunctionArgumentsError "First argument of "NAME" function is not a
// writeable operand").
#define OSTREL_SCRIPT_IMAGE_SET_FUNCTION(Name, Ident)                                          \
  class Name : public TQivScriptFunction {                                                     \
  public:                                                                                      \
    static constexpr std::string_view ClassIdentifier = Ident;                                 \
    OSTREL_SCRIPT_FUNCTION(Name, TQivScriptFunction)                                           \
  protected:                                                                                   \
    void Validate() override;                                                                  \
  }

// image(Width, Height, Components): a new image of that class (components outside 1 ... 4
// are clamped with the warning ""image" function 3rd parameter (components) must be between
// 1 and 4", category "OstrelScript"); pixels undefined. Sizes below 0, above 2^32 - 1, or
// whose pixel memory reaches the image limit of the content limits raise EQivScriptError
// "Invalid image size %d x %d x %d" (width, height, components).
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageFun, "image");
// image_load(URL): the image at the URL (resolved against the program environment's
// BaseLocation) as RGB or RGBA. A failure raises EQivScriptError "Exception CLASS occurred
// when trying to load image from URL "URL" : MESSAGE"; the result keeps its image.
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageLoad, "image_load");
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageWidth, "image_width");
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageHeight, "image_height");
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageComponents, "image_components");
// The pixel: a float (grey), TQivScriptVec2f (grey, alpha), TQivScriptVec3f or
// TQivScriptVec4f by the component count.
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageGet, "image_get");
// The colour without alpha: a float (grey) or a TQivScriptVec3f.
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageGetColor, "image_get_color");
// The alpha as a float; on an image without alpha the warning ""image_get_alpha" not allowed
// on image without alpha channel" (category "OstrelScript") and the result unchanged.
OSTREL_SCRIPT_IMAGE_FUNCTION(TQivScriptImageGetAlpha, "image_get_alpha");
// image_set(Image, X, Y, Color): every component from a colour of the image's kind (else
// EQivScriptError "Invalid image color (with alpha) type: %s, but image has %d
// components"); the result is the image argument, marked assigned.
OSTREL_SCRIPT_IMAGE_SET_FUNCTION(TQivScriptImageSet, "image_set");
// The colour without alpha from a float (1, 2 components) or a TQivScriptVec3f (3, 4), else
// "Invalid image color (without alpha) type: %s, but image has %d components".
OSTREL_SCRIPT_IMAGE_SET_FUNCTION(TQivScriptImageSetColor, "image_set_color");
// The alpha from a float (else "Invalid image alpha type: %s, but should be a single
// float"); on an image without alpha the warning ""image_set_alpha" not allowed on image
// without alpha channel" and nothing written, the image still marked assigned.
OSTREL_SCRIPT_IMAGE_SET_FUNCTION(TQivScriptImageSetAlpha, "image_set_alpha");

#undef OSTREL_SCRIPT_IMAGE_FUNCTION
#undef OSTREL_SCRIPT_IMAGE_SET_FUNCTION

// Registers the 11 handlers, in the order of the function classes above. Called by
// InitializeOstrelScript after the vector handlers.
void RegisterImageHandlers();

}  // namespace ostrel

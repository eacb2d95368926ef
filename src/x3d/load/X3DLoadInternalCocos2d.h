// The Cocos2d sprite-sheet reader: a property list of the frames of 2D animations inside one
// atlas image, as an animated quad.
#pragma once

#include <string>

#include "base/OstrelClasses.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// A property list that is no Cocos2d sprite sheet of a format read here. The message names the
// file by its display form.
OSTREL_DECLARE_EXCEPTION(EInvalidCocos2dPlist, Exception);

// Reads the Cocos2d property list in `stream` (from its position; the caller owns the stream)
// whose URL is `baseUrl` (the atlas image is named relative to it; its anchor may set "fps",
// the frames per second of every animation, 8 by default) into a new root (the caller owns
// it): one Shape with the atlas as an ImageTexture and a TriangleSet quad, and per animation
// (consecutive frames of one name, the trailing number and extension taken off) a TimeSensor
// named and exported by the animation's name driving a CoordinateInterpolator NAME_Coord and
// a CoordinateInterpolator2D NAME_TexCoord. Formats 2 and 3 are read, with their rotated
// frames; another format is read as format 3 after a warning (category "Cocos2d"); format 1
// and broken structure raise EInvalidCocos2dPlist, numbers that do not parse EConvertError,
// XML errors EXMLReadError, and an atlas whose size must be learnt from its image the image's
// load errors.
NodeOwner<TX3DRootNode> LoadCocos2d(TStream& stream, const std::string& baseUrl);

}  // namespace ostrel

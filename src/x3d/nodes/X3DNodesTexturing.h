// The Texturing component: the settings of its node behaviour.
#pragma once

namespace ostrel {

// Whether an ImageTexture warns when the item it loaded is an absolute file name (a drive
// colon or a leading path delimiter, not "//"), which makes the model unportable. True unless
// changed.
extern bool WarnAboutAbsoluteFilenames;

}  // namespace ostrel

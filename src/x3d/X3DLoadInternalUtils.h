// Utilities of the model loaders, writers and readers: any text made into a valid X3D node
// name and back, the search for a texture file that a model names inexactly, the ratio of
// two size vectors used when importers rescale models, and the root every reader returns.
#pragma once

#include <string>
#include <string_view>

#include "base/OstrelVectors.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// What EncodeX3DName puts before a name it had to escape.
inline constexpr std::string_view X3DEncodedNamePrefix = "OstrelEncoded_";

// Whether `text` is a valid X3D name, which EncodeX3DName returns unchanged: empty, or
// well-formed UTF-8 holding no character that no X3D name may hold (codes 0-31, space,
// " # ' ( ) , . : [ \ ] { | }, and U+FFFE and U+FFFF, which XML cannot hold), not starting with
// + - or a digit, and not one of the words that the classic encoding reads as keywords (the 25
// of every version, and true and false), which could not stand where a name is read.
bool IsValidX3DName(std::string_view text);

// A valid X3D name for `text`. A valid name (IsValidX3DName) is returned unchanged; otherwise
// the result is X3DEncodedNamePrefix followed by the text in which every code point above 127,
// every "$" and every character that no X3D name may hold is written as "$" + its code point
// in decimal + "$", and every byte that starts no well-formed UTF-8 character (a malformed
// sequence, an over-long form, a surrogate), and every NUL, as "$x" + the byte in two
// upper-case hexadecimal digits + "$": distinct texts give distinct names, and DecodeX3DName
// gives back the very bytes. A text that already starts with the prefix logs the warning
// "Encoding X3D name "...", it seems like you encode it twice (EncodeX3DName)" and is encoded
// as any other.
std::string EncodeX3DName(std::string_view text);

// Reverses EncodeX3DName: a text without the exact prefix is returned unchanged; otherwise
// the prefix is removed, every "$" + decimal code point + "$" becomes that character in
// UTF-8 and every "$x" + two hexadecimal digits + "$" that byte. An escape without its
// closing "$", a decimal code that is not from 1 to 0x10FFFF outside the surrogates, or a
// byte escape of another form or of a byte from 01 to 7F, logs a warning ("No matching $
// found in encoded X3D name ..." / "Invalid UTF-8 code in encoded X3D name ...") and gives
// the text after the prefix undecoded.
std::string DecodeX3DName(std::string_view text);

// The name to put in the url of a texture that a model file beside `baseUrl` names
// `textureName`: relative to the directory of baseUrl, with "\" turned into "/". Tries, in
// order, textureName in that directory, in its "textures/" and in its "Textures/"
// subdirectory, then the same with the part of textureName after its last "/". Every
// try ignores ASCII letter case in each name of the path (Linux names are case-sensitive,
// the files that models name were often written on systems where they are not). A file found
// under another name logs the warning (category "Texture") "Exact texture URL "..." not found,
// using instead "..."". When nothing is found, textureName with its slashes turned is
// returned without a warning. Directories of protocols other than files are not searched:
// the first try then answers the name itself.
std::string SearchTextureFile(std::string_view baseUrl, std::string_view textureName);

// The sum over the axes where |b[i]| > 1e-4 of a[i] / b[i], divided by 3 (also when an axis
// is skipped).
float AverageComponentRatio(const TVector3& a, const TVector3& b);

// The root a model reader returns (the caller owns it): named `name`, with `baseUrl`, its
// forced version set to X3D 4.0.
NodeOwner<TX3DRootNode> NewModelRoot(const std::string& baseUrl, std::string name = {});

}  // namespace ostrel

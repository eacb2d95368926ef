/*
 * Turns a Spine or Dragon Bones JSON skeleton into an X3D scene of nested bone transforms, one
 * switch per slot, attachment shapes and, for animations, a time sensor with interpolators and
 * routes. LoadSpine chooses a texture source from the URL, has TSkeleton parse the whole document,
 * and then has it build nodes. Parsing goes bones, slots, skins, animations, since later stages
 * look up objects of earlier ones, and building goes bones, attachments, slots, animations for the
 * same reason. Parsing animations also changes earlier objects: attachment timelines append
 * entries to their slot, which later become switch children. Weighted meshes are baked to sampled
 * vertices while parsing, and one budget shared by the animations of a skeleton bounds what they
 * expand to.
 */
#include "x3d/load/X3DLoadInternalSpine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTriangles.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "ui/OstrelComponentSerialize.h"
#include "x3d/OstrelCurves.h"
#include "x3d/OstrelNURBS.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

// Adds messages about partially supported bone inheritance, meshes on atlas regions with stripped
// whitespace and timelines of one key. It affects logging alone; the nodes built are the same
// either way.
bool SpineDetailedWarnings = false;
// When set, CreateTextureLoader does not look for an atlas and TSimpleTextureLoader leaves the url
// of its texture nodes as created, so the graph has its usual shape without naming any image.
bool SpineSkipTextures = false;

// Both settings are globals that stay in force for later loads too, so code that changes them for
// one load needs this to return to the defaults.
void ResetSpineSettings() {
  SpineDetailedWarnings = false;
  SpineSkipTextures = false;
}

namespace {

using TJson = TDesignJson;

// The file gives angles in degrees while X3D rotations are in radians. It is a double so that
// products are rounded to single precision once, at the end.
constexpr double DegToRad = 0.017453292519943295;

// ---------------------------------------------------------------------------------------------
// JSON access: every member is read through Member, so a member whose value has another type
// than the one asked for counts as absent.

enum class TJsonType { jtAny, jtNumber, jtString, jtBoolean, jtArray, jtObject };

// Integers and fractions both count as jtNumber, so 3 and 3.5 pass while the text "3" does not. A
// JSON null passes for jtAny alone.
bool HasType(const TJson& value, TJsonType type) {
  switch (type) {
    case TJsonType::jtAny: return true;
    case TJsonType::jtNumber: return value.is_number();
    case TJsonType::jtString: return value.is_string();
    case TJsonType::jtBoolean: return value.is_boolean();
    case TJsonType::jtArray: return value.is_array();
    case TJsonType::jtObject: return value.is_object();
  }
  // Reached only for a value outside the enumeration, which then matches nothing.
  return false;
}

// The member `name` of `object` when `object` is an object and the member has `type`; else null.
const TJson* Member(const TJson& object, const std::string& name, TJsonType type) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  if (found == object.end() || !HasType(*found, type)) return nullptr;
  // The pointer reaches into the document and nothing is copied, so it is good only while that
  // JSON value lives unchanged. LoadSpine keeps its document until the nodes are built.
  return &*found;
}

// A number as a Single, beyond the Single range clamped to it (so it stays finite).
float ToSingle(double value) {
  // Converting a double beyond the Single range is undefined in C++, so the clamp has to come
  // before the cast: 1e300 becomes about 3.4e38 rather than an infinity or worse.
  constexpr double most = std::numeric_limits<float>::max();
  return static_cast<float>(std::clamp(value, -most, most));
}

// A number as a 32-bit integer: fractions rounded to the nearest (ties to even), values
// beyond the range clamped to it.
int32_t ToInteger(const TJson& number) {
  constexpr int64_t lowest = std::numeric_limits<int32_t>::min(), most = std::numeric_limits<int32_t>::max();
  // Unsigned numbers get their own branch because one above the signed 64-bit range would turn
  // negative if it were read as int64_t. With it, 5000000000 and 18446744073709551615 both give
  // 2147483647.
  if (number.is_number_unsigned()) return static_cast<int32_t>(std::min<uint64_t>(number.get<uint64_t>(), most));
  if (number.is_number_integer()) return static_cast<int32_t>(std::clamp<int64_t>(number.get<int64_t>(), lowest, most));
  // Fractions are rounded in double before the clamp, so the cast sees a value in range: 2.5 gives
  // 2, 3.5 gives 4 and -1e20 gives -2147483648.
  const double value = std::nearbyint(number.get<double>());
  return static_cast<int32_t>(std::clamp<double>(value, double(lowest), double(most)));
}

// An element of a list of numbers converted to a number: booleans give 0 or 1, null gives 0,
// a text is read as a number (EConvertError when it is none); arrays and objects raise.
double ValueToDouble(const TJson& value) {
  // List elements are converted more freely than named members, where a wrong type counts as
  // absent. An element cannot simply be left out, as that would shift the meaning of those after
  // it in lists such as triangle indices or bone weights.
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_null()) return 0;
  if (value.is_string()) return StrToFloatWithDot(value.get_ref<const std::string&>());
  throw ESpineReadError(Format("Cannot convert JSON %s to a number", value.type_name()));
}
float ValueToSingle(const TJson& value) { return ToSingle(ValueToDouble(value)); }
// Numbers go straight to ToInteger, so large integers are not squeezed through a double first.
// Other types are converted and wrapped in a JSON number again to share its rounding and clamping:
// the text "7" becomes 7.0 and then 7.
int32_t ValueToInteger(const TJson& value) {
  if (value.is_number()) return ToInteger(value);
  return ToInteger(TJson(ValueToDouble(value)));
}

// This and the three readers below give `def` for a missing member and also for one of the wrong
// type, without a message: with "x": "5" the result is `def`, not 5.
float FloatOf(const TJson& object, const std::string& name, float def) {
  const TJson* v = Member(object, name, TJsonType::jtNumber);
  return v ? ToSingle(v->get<double>()) : def;
}
int32_t IntegerOf(const TJson& object, const std::string& name, int32_t def) {
  const TJson* v = Member(object, name, TJsonType::jtNumber);
  return v ? ToInteger(*v) : def;
}
bool BooleanOf(const TJson& object, const std::string& name, bool def) {
  const TJson* v = Member(object, name, TJsonType::jtBoolean);
  return v ? v->get<bool>() : def;
}
std::string StringOf(const TJson& object, const std::string& name, const std::string& def) {
  const TJson* v = Member(object, name, TJsonType::jtString);
  return v ? v->get<std::string>() : def;
}

// The numbers of the array `name` in pairs (other elements skipped); an odd count drops the
// last number, with the warning when `warnOdd`. A missing array leaves `list` unchanged.
void ReadVector2List(const TJson& object, const std::string& name, std::vector<TVector2>& list, bool warnOdd) {
  const TJson* array = Member(object, name, TJsonType::jtArray);
  if (!array) return;
  // The numbers are gathered first and paired afterwards, so a skipped element moves the pairing
  // along: [1, "a", 2, 3, 4] gives (1, 2) and (3, 4).
  std::vector<float> numbers;
  numbers.reserve(array->size());
  for (const TJson& item : *array)
    if (item.is_number()) numbers.push_back(ToSingle(item.get<double>()));
  // Mesh "vertices" are read with `warnOdd` false, because the same array may hold bone weights,
  // whose total count is often odd and is no sign of a damaged file.
  if (numbers.size() % 2 != 0 && warnOdd)
    LogWarning("Spine", "Vector2 list (like uvs or vertices) ends in the middle of the vector.");
  list.clear();
  list.reserve(numbers.size() / 2);
  // The bound `i + 1` keeps the second number of each pair inside the list; with five numbers the
  // loop makes pairs from 0-1 and 2-3 and ends.
  for (size_t i = 0; i + 1 < numbers.size(); i += 2) list.emplace_back(numbers[i], numbers[i + 1]);
}

// Unlike ReadVector2List, this keeps one result per element, converting it or raising, so
// positions in `list` match those in the array. A missing array leaves `list` as it was.
void ReadIntegerList(const TJson& object, const std::string& name, std::vector<int32_t>& list) {
  const TJson* array = Member(object, name, TJsonType::jtArray);
  if (!array) return;
  list.clear();
  list.reserve(array->size());
  for (const TJson& item : *array) list.push_back(ValueToInteger(item));
}

void ReadFloatList(const TJson& object, const std::string& name, std::vector<float>& list) {
  const TJson* array = Member(object, name, TJsonType::jtArray);
  if (!array) return;
  list.clear();
  list.reserve(array->size());
  for (const TJson& item : *array) list.push_back(ValueToSingle(item));
}

// The whole stream as text, refused beyond the size one file may have.
std::string ReadJsonText(TStream& stream) {
  // A negative limit is treated as 0, which refuses any stream that holds at least one byte.
  const int64_t limit = std::max<int64_t>(ContentLimits().FileByteSize, 0);
  std::string text;
  char piece[65536];
  for (;;) {
    const int64_t n = stream.Read(piece, sizeof(piece));
    if (n <= 0) break;
    // The check precedes the append, so `text` does not grow beyond the limit whatever the length
    // of the stream. Input of exactly `limit` bytes passes.
    if (int64_t(text.size()) + n > limit)
      throw ESpineReadError(Format("Spine JSON skeleton is larger than %d bytes, the limit of one file", limit));
    text.append(piece, size_t(n));
  }
  return text;
}

// Whether two numbers are equal within max(1e-4, 1e-4 x the smaller magnitude).
bool SameWithin(double a, double b) {
  // The relative part lets large numbers differ by rounding, and the fixed part keeps values near
  // zero comparable. For 1000 and 1000.05 the tolerance is 0.1, so they are equal; for 0 and
  // 0.00005 it is 0.0001, also equal.
  return std::abs(a - b) <= std::max(1e-4, 1e-4 * std::min(std::abs(a), std::abs(b)));
}

// (value - from) / (to - from); 0 for a range whose ends are equal.
double MapToFraction(double value, double from, double to) { return SameWithin(from, to) ? 0 : (value - from) / (to - from); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// URL anchor settings

void SpineUrlSettings(std::string_view url, std::string& skinName, std::string& atlasName) {
  // The outputs are cleared first, so a URL without settings gives two empty strings. Callers read
  // an empty skin as the default one and an empty atlas name as one derived from the file name.
  skinName.clear();
  atlasName.clear();
  // Separate flags are needed because a setting may be given with an empty value, which still
  // counts as given for the warning about repeats.
  bool skinSet = false, atlasSet = false;
  const std::string shown = UrlForDisplay(url);
  // Used by both the "skin:" form and the older bare name, so that mixing them is also reported as
  // a repeat. The last one given wins.
  const auto setSkin = [&](const std::string& value) {
    if (skinSet) LogWarning(Format("Multiple skin names given in Spine URL \"%s\"", shown));
    skinName = value;
    skinSet = true;
  };
  UrlAnchorSettings(url, [&](const std::string& name, const std::string& value, bool hasColon) {
    if (!hasColon) {
      LogWarning(Format("Spine URL anchor is not empty, and it does not contain a semicolon: \"%s\". To specify Spine "
                        "skin, use the new syntax \"xxx.json#skin:my_skin_name\" instead of \"xxx.json#my_skin_name\", "
                        "IOW add the \"skin:\" specifier.",
                        shown));
      // The bare form stays usable in spite of the warning: for "hero.json#red" the whole name
      // "red" is taken as the skin.
      setSkin(name);
    } else if (name == "skin") {
      setSkin(value);
    } else if (name == "atlas") {
      if (atlasSet) LogWarning(Format("Multiple atlas names given in Spine URL \"%s\"", shown));
      atlasName = value;
      atlasSet = true;
    } else {
      LogWarning(Format("Not recognized part name \"%s\" in Spine URL \"%s\"", name, shown));
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Texture sources

TImageTextureNode* TSimpleTextureLoader::UseNode(const std::string& textureName, TSpineTexCoord& texCoord,
                                                 TSpineTexRect& texRect, bool& texRotated) {
  // Looking up a new name adds an empty owner, so an empty `node` means first use. Later
  // attachments with the same texture name get the same node, and an image used by many
  // attachments needs one texture node.
  NodeOwner<TImageTextureNode>& node = Nodes[textureName];
  if (!node) {
    node = TX3DNode::Create<TImageTextureNode>("SimpleTexture_" + textureName, BaseUrl);
    if (!SpineSkipTextures) {
      const std::string url = "images/" + textureName + ".png";
      node->FdUrl->Items().Clear();
      node->FdUrl->Items().Add(url);
    }
    node->FdRepeatS->SetValue(false);
    node->FdRepeatT->SetValue(false);
  }
  // The corners run lower-left, lower-right, upper-right, upper-left, the order in which
  // TRegionAttachment lists its quad's points. The two must change together, or images appear
  // turned or mirrored.
  texCoord = {TVector2(0, 0), TVector2(1, 0), TVector2(1, 1), TVector2(0, 1)};
  texRect = {TVector2(0, 0), TVector2(1, 1)};
  texRotated = false;
  // Nodes keeps the ownership; the caller gets a plain pointer to put into its appearance.
  return node.get();
}

// Computes TexCoord, the corners in the page image, and TexRect, the part of the unstripped
// picture that the page stores. Both sizes must be above zero, which TAtlasPage::BuildNodes
// checks. On a page of 100 x 200, XY (10, 20) and Size (30, 40) give x from 0.1 to 0.4 and, once
// rows are counted from the bottom, y from 0.7 to 0.9.
void TAtlasRegion::CalculateTexCoord(int32_t width, int32_t height) {
  const double w = width, h = height;
  const double px = XY.X / w;
  double py = XY.Y / h;
  // Orig is the picture's size before empty borders were cut off. A zero there means nothing was
  // recorded, so Size takes its place, and with no Offset the rectangle becomes 0 to 1.
  const double ox = Orig.X != 0 ? Orig.X : Size.X, oy = Orig.Y != 0 ? Orig.Y : Size.Y;
  // A region of no size covers its whole rectangle on that axis.
  const auto rect = [](double offset, double size, double whole, double& from, double& to) {
    if (whole == 0) {
      from = 0;
      to = 1;
    } else {
      // With Offset 5, Size 30 and Orig 50 the stored part runs from 0.1 to 0.7 of the picture's
      // width. BuildGeometry shrinks the quad by the same fractions.
      from = offset / whole;
      to = (offset + size) / whole;
    }
  };
  double rx0, rx1, ry0, ry1;
  rect(Offset.X, Size.X, ox, rx0, rx1);
  rect(Offset.Y, Size.Y, oy, ry0, ry1);
  TexRect = {TVector2(float(rx0), float(ry0)), TVector2(float(rx1), float(ry1))};
  const auto at = [](double x, double y) { return TVector2(float(x), float(y)); };
  if (!Rotate) {
    const double ax = Size.X / w, ay = Size.Y / h;
    // The file counts rows from the top, texture coordinates from the bottom.
    py = 1 - py - ay;
    TexCoord = {at(px, py), at(px + ax, py), at(px + ax, py + ay), at(px, py + ay)};
  } else {
    // Stored turned: Size.Y pixels wide and Size.X high in the image; the attachment's
    // lower-left corner samples the lower-right corner of the stored block.
    const double ax = Size.X / h, ay = Size.Y / w;
    // On the page of 100 x 200, a turned region at (10, 20) with Size (30, 40) occupies 40 x 30
    // pixels, so ax is 0.15, ay is 0.4 and py becomes 0.75. The corners are then (0.5, 0.75),
    // (0.5, 0.9), (0.1, 0.9) and (0.1, 0.75), starting with the attachment's lower-left one.
    py = 1 - py - ax;
    TexCoord = {at(px + ay, py), at(px + ay, py + ax), at(px, py + ax), at(px, py)};
  }
}

// Makes the page's texture node and then the coordinates of its regions, which need the page's
// size in pixels to turn pixel positions into fractions.
void TAtlasPage::BuildNodes(const std::string& baseUrl) {
  Node = TX3DNode::Create<TImageTextureNode>("Page_" + Name, baseUrl);
  Node->SetUrl(std::span<const std::string>(&Name, 1));
  Node->FdRepeatS->SetValue(Repeat);
  Node->FdRepeatT->SetValue(Repeat);
  int32_t width = 0, height = 0;
  // A size written in the atlas is preferred, so the image has to be asked for its dimensions only
  // when the atlas gives none, or one that is not positive.
  if (Size.X > 0 && Size.Y > 0) {
    width = Size.X;
    height = Size.Y;
  } else if (const TEncodedImage* image = Node->GetTextureImage()) {
    width = int32_t(image->Width());
    height = int32_t(image->Height());
  }
  // Without a size the divisions in CalculateTexCoord would be by zero, so the regions keep the
  // coordinates they had and the load goes on with a warning.
  if (width > 0 && height > 0) {
    for (int64_t i = 0; i < Regions.Count(); ++i) Regions[i]->CalculateTexCoord(width, height);
  } else {
    LogWarning("Spine", ostrel::Format("Cannot load texture \"%s\", texture coordinates cannot be correctly calculated based on "
                               "Spine atlas information",
                               Name));
  }
}

namespace {

// Splits `line` at its first ':' into a trimmed name and value; false without a colon or
// with an empty name.
bool SplitAtlasSetting(const std::string& line, std::string& name, std::string& value) {
  // Only the first colon separates, so "a:b:c" gives the name "a" and the value "b:c". For an
  // empty name the answer is false although both outputs have been written, and TAtlas::Parse then
  // raises because the line holds a colon.
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  name = Trim(std::string_view(line).substr(0, colon));
  value = Trim(std::string_view(line).substr(colon + 1));
  return !name.empty();
}

TSpineAtlasInts ReadTwoInts(const std::string& value) {
  // Splits at the first comma: "12, 34" gives X 12 and Y 34, while in "1,2,3" the second part
  // "2,3" is no integer and raises. Conversion errors are raised again as ESpineReadError so that
  // the message shows the whole value.
  const size_t comma = value.find(',');
  if (comma == std::string::npos)
    throw ESpineReadError(Format("Cannot split a vector of 2 integers \"%s\" by a comma", value));
  TSpineAtlasInts result;
  try {
    result.X = StrToInt(Trim(std::string_view(value).substr(0, comma)));
    result.Y = StrToInt(Trim(std::string_view(value).substr(comma + 1)));
  } catch (const EConvertError& e) {
    throw ESpineReadError(Format("Invalid integer value in vector of 2 integers \"%s\": %s", value, e.Message()));
  }
  return result;
}

// Four integers separated by blanks or commas; false (not matched) with a warning otherwise.
bool ReadFourInts(const std::string& name, const std::string& value, TSpineAtlasInts& first, TSpineAtlasInts& second) {
  const std::unique_ptr<TOstrelStringList> tokens = CreateTokensList(value, {'\t', '\n', '\r', ' ', ','});
  if (tokens->Count() != 4) {
    LogWarning(Format("Expected 4 values for \"%s\", got %d values", name, tokens->Count()));
    return false;
  }
  // The four values are converted into a local array first, so `first` and `second` stay unchanged
  // when any of them fails.
  int32_t v[4];
  try {
    for (int i = 0; i < 4; ++i) v[i] = StrToInt((*tokens)[i]);
  } catch (const EConvertError& e) {
    LogWarning(Format("Invalid integer value in vector of 4 integers \"%s\": %s", value, e.Message()));
    return false;
  }
  // For "bounds: 2, 4, 30, 40" the first pair is the position (2, 4) and the second the size (30,
  // 40).
  first = {v[0], v[1]};
  second = {v[2], v[3]};
  return true;
}

// A false answer means the setting was not used, and TAtlas::Parse turns it into an error for the
// line. An unreadable "scale" therefore logs its warning and then still ends the parsing;
// unsupported filters and repeat modes raise here directly.
bool ReadPageSetting(TAtlasPage& page, const std::string& name, const std::string& value) {
  if (name == "format") {
    page.Format = value;
  } else if (name == "filter") {
    if (value == "Linear,Linear") page.Filter = "AVG_PIXEL";
    else if (value == "Nearest,Nearest") page.Filter = "NEAREST_PIXEL";
    else throw ESpineReadError(Format("Unsupported filter mode \"%s\"", value));
  } else if (name == "repeat") {
    if (value != "none") throw ESpineReadError(Format("Unsupported repeat mode \"%s\"", value));
    page.Repeat = false;
  } else if (name == "scale") {
    float scale;
    if (!TryStrToFloatWithDot(value, scale)) {
      LogWarning(Format("Invalid float value in atlas \"%s\"", value));
      return false;
    }
    page.Scale = scale;
  } else if (name == "size") {
    page.Size = ReadTwoInts(value);
  } else {
    return false;
  }
  return true;
}

// Same contract as ReadPageSetting: false makes TAtlas::Parse raise for the line. Older atlases
// give xy, size, orig and offset on lines of their own, and "bounds" and "offsets" fill the same
// four fields in pairs, so the rest of the code needs no second case.
bool ReadRegionSetting(TAtlasRegion& region, const std::string& name, const std::string& value) {
  if (name == "rotate") {
    int32_t degrees;
    if (value == "false") region.Rotate = false;
    else if (value == "true") region.Rotate = true;
    else if (TryStrToInt(value, degrees)) {
      // CalculateTexCoord knows an upright and one turned layout, so 0 and 90 are the only angles
      // accepted, as counterparts of "false" and "true". An angle such as 270 gives a warning and
      // then the error for an unhandled line.
      if (degrees == 0) region.Rotate = false;
      else if (degrees == 90) region.Rotate = true;
      else {
        LogWarning(Format("Unsupported \"rotate\" integer value in atlas \"%d\"", degrees));
        return false;
      }
    } else {
      LogWarning(Format("Unsupported \"rotate\" value in atlas \"%s\"", value));
      return false;
    }
  } else if (name == "xy") {
    region.XY = ReadTwoInts(value);
  } else if (name == "size") {
    region.Size = ReadTwoInts(value);
  } else if (name == "orig") {
    region.Orig = ReadTwoInts(value);
  } else if (name == "offset") {
    region.Offset = ReadTwoInts(value);
  } else if (name == "index") {
    try {
      region.Index = StrToInt(value);
    } catch (const EConvertError& e) {
      throw ESpineReadError(Format("Invalid integer value \"%s\": %s", value, e.Message()));
    }
  } else if (name == "bounds") {
    return ReadFourInts(name, value, region.XY, region.Size);
  } else if (name == "offsets") {
    return ReadFourInts(name, value, region.Offset, region.Orig);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Works line by line with two states. Without a current page, blank lines are skipped and the next
// line names a page; a blank line ends the page. Within a page, settings belong to the latest
// region, or to the page before its first region, and a line without a colon starts a region. So
// "hero.png", "size: 64,64", "arm", "xy: 2,2" is a page with a size and one region "arm" with a
// position.
void TAtlas::Parse(const std::string& url) {
  TTextReader reader(url);
  TAtlasPage* page = nullptr;
  TAtlasRegion* region = nullptr;
  std::string line, name, value;
  while (!reader.Eof()) {
    line = Trim(reader.Readln());
    if (!page) {
      if (line.empty()) continue;
      page = new TAtlasPage();
      // The page is put into the list before it is filled, so it is already held there if a later
      // line raises. Regions are handled in the same way below.
      Pages.Add(page);
      page->Name = line;
      region = nullptr;
      continue;
    }
    if (line.empty()) {
      page = nullptr;
      region = nullptr;
      continue;
    }
    if (SplitAtlasSetting(line, name, value) &&
        (region ? ReadRegionSetting(*region, name, value) : ReadPageSetting(*page, name, value)))
      continue;
    // A line with a colon that no reader accepted raises instead of being taken for a region's
    // name, since a misread setting would otherwise silently start a new region and take over the
    // settings that follow.
    if (line.find(':') != std::string::npos)
      throw ESpineReadError(Format(region ? "Unhandled name:value pair (inside region) \"%s\""
                                          : "Unhandled name:value pair (outside region) \"%s\"",
                                   line));
    region = new TAtlasRegion();
    page->Regions.Add(region);
    region->Name = line;
  }
}

// Has to run after Parse and before the first UseNode, which hands out the nodes and coordinates
// made here.
void TAtlas::BuildNodes(const std::string& baseUrl) {
  for (int64_t i = 0; i < Pages.Count(); ++i) Pages[i]->BuildNodes(baseUrl);
}

// Searches pages in file order and their regions in file order, so the first of several equal
// names is used. `page` and `region` are written only when the answer is true.
bool TAtlas::Find(const std::string& name, TAtlasPage*& page, TAtlasRegion*& region) const {
  for (int64_t p = 0; p < Pages.Count(); ++p)
    for (int64_t r = 0; r < Pages[p]->Regions.Count(); ++r)
      if (Pages[p]->Regions[r]->Name == name) {
        page = Pages[p];
        region = Pages[p]->Regions[r];
        return true;
      }
  LogWarning("Spine", Format("Region name \"%s\" not found in atlas", name));
  return false;
}

// For an unknown name the answer is null and the three outputs are left alone;
// TRegionAttachment::BuildNodes then builds a shape without geometry. Attachments on one page
// share that page's node and differ in their coordinates.
TImageTextureNode* TAtlas::UseNode(const std::string& textureName, TSpineTexCoord& texCoord, TSpineTexRect& texRect,
                                   bool& texRotated) {
  TAtlasPage* page;
  TAtlasRegion* region;
  if (!Find(textureName, page, region)) return nullptr;
  texCoord = region->TexCoord;
  texRect = region->TexRect;
  texRotated = region->Rotate;
  return page->Node.get();
}

namespace {

// The texture source of the JSON file at `baseUrl`: its atlas when one is found (read and
// with its page nodes built), else the simple loader.
std::unique_ptr<TTextureLoader> CreateTextureLoader(const std::string& baseUrl, const std::string& atlasName) {
  // Leaves before any atlas is looked for, so skipping textures also skips reading the atlas file.
  if (SpineSkipTextures) return std::make_unique<TSimpleTextureLoader>(baseUrl);
  // The variants are formed from the URL without its anchor (an anchor holding ':' or '.'
  // would otherwise be taken for part of the name).
  const std::string url = UrlWithoutAnchor(baseUrl, true);
  // For "hero-pro.json" the names tried are "hero-pro.atlas", "hero-pro_tex.atlas" and
  // "hero.atlas", all beside the JSON file. An atlas named in the anchor replaces just the first
  // of them, so the others still serve as alternatives when it is missing.
  const std::string first =
      atlasName.empty() ? ChangeUrlExtension(url, ".atlas") : ExtractUrlPath(url) + atlasName + ".atlas";
  const std::string bare = ChangeUrlExtension(url, "");
  std::vector<std::string> candidates{first, bare + "_tex.atlas"};
  for (const char* suffix : {"-pro", "-ess"})
    if (HasSuffix(suffix, bare, true)) candidates.push_back(RemoveSuffix(suffix, bare, true) + ".atlas");
  // The first file that exists is used. An error while parsing it is passed on and does not lead
  // to the next candidate, so a damaged atlas is reported rather than hidden.
  for (const std::string& candidate : candidates)
    if (UrlFileExists(candidate)) {
      auto atlas = std::make_unique<TAtlas>();
      atlas->Parse(candidate);
      atlas->BuildNodes(baseUrl);
      return atlas;
    }
  LogLine("Spine", "Atlas not found under URL \"" + UrlForDisplay(first) +
                       "\" (and some alternative URLs we tried), will load images without atlas, using "
                       "\"images/xxx.png\" filenames");
  return std::make_unique<TSimpleTextureLoader>(baseUrl);
}

// ---------------------------------------------------------------------------------------------
// Bones

// A bone's transformation in its parent's space.
struct TBoneLocal {
  // Both the setup pose read from the file and the scratch pose that the baking in
  // TWeightedMeshTimeline changes for each sample.
  TVector2 Position, Scale;
  float Rotation = 0;  // degrees
};

// A bone's transformation in skeleton space: position, scale, rotation (degrees), the 2x2
// matrix and its inverse.
struct TBoneWorld {
  // Scale and Rotation are kept beside the matrix because children combine with them separately,
  // each subject to its own inherit flag, while a child's position goes through the matrix.
  TVector2 Position, Scale;
  float Rotation = 0;
  float M00 = 1, M01 = 0, M10 = 0, M11 = 1;
  float I00 = 1, I01 = 0, I10 = 0, I11 = 1;

  TVector2 ToWorldSpace(const TVector2& p) const {
    return TVector2(M00 * p.X() + M01 * p.Y() + Position.X(), M10 * p.X() + M11 * p.Y() + Position.Y());
  }
  TVector2 ToLocalSpace(const TVector2& p) const {
    // Undoes ToWorldSpace: the position is taken off first and the inverse matrix applied after.
    // It needs a bone whose two scales are not zero, since ComputeWorld divides by them for the
    // inverse.
    const float dx = p.X() - Position.X(), dy = p.Y() - Position.Y();
    return TVector2(I00 * dx + I01 * dy, I10 * dx + I11 * dy);
  }
};

// Combines a bone's own transformation with its parent's, which must have been computed already.
// Rotations add and scales multiply axis by axis, so no shear arises from a turned child of an
// unevenly scaled parent. With a null `parent` the local values are the result.
TBoneWorld ComputeWorld(const TBoneLocal& local, const TBoneWorld* parent, bool inheritScale, bool inheritRotation) {
  TBoneWorld w;
  w.Position = local.Position;
  w.Scale = local.Scale;
  w.Rotation = local.Rotation;
  if (parent) {
    // The position follows the parent's full matrix even when the bone inherits neither scale nor
    // rotation: the flags affect how the bone itself is turned and sized, not where it sits.
    w.Position = parent->ToWorldSpace(local.Position);
    if (inheritScale) w.Scale = TVector2(local.Scale.X() * parent->Scale.X(), local.Scale.Y() * parent->Scale.Y());
    if (inheritRotation) w.Rotation = local.Rotation + parent->Rotation;
  }
  const double angle = double(w.Rotation) * DegToRad;
  const double s = std::sin(angle), c = std::cos(angle);
  const double sx = w.Scale.X(), sy = w.Scale.Y();
  // The matrix scales first and rotates second. For scale (2, 1) and 90 degrees it is (0, -1; 2,
  // 0), which takes (1, 0) to (0, 2). The inverse rotates back first and then divides each row by
  // its scale.
  w.M00 = float(sx * c);
  w.M01 = float(-sy * s);
  w.M10 = float(sx * s);
  w.M11 = float(sy * c);
  w.I00 = float(c / sx);
  w.I01 = float(s / sx);
  w.I10 = float(-s / sy);
  w.I11 = float(c / sy);
  return w;
}

class TBone;

class TBoneList {
public:
  // The first bone named `name`; ESpineReadError "Bone name "NAME" not found" when none.
  TBone& Find(const std::string& name) const;
  // In file order, with a parent before its children, which baking relies on to pose bones in one
  // pass. The bones are held by pointer so that the TBone pointers in children, slots and mesh
  // weights stay valid while the list grows.
  std::vector<std::unique_ptr<TBone>> Items;
};

class TBone {
public:
  // The setup pose in skeleton space. Weighted meshes use it to place their vertices while parsing
  // and skinned meshes to move theirs into bone space; animations do not change it.
  TBoneWorld World;
  std::string Name;
  float Length = 0;
  TBoneLocal Local{TVector2(0, 0), TVector2(1, 1), 0};
  bool InheritScale = true, InheritRotation = true;
  // Not owned; it points to a bone earlier in the same list, so following it from any bone ends at
  // the root.
  TBone* Parent = nullptr;
  // The place in the skeleton's bones, and the count of its ancestors.
  int32_t Index = 0, Depth = 0;
  NodeOwner<TTransformNode> Node;

  // A parent must be a bone before this one.
  void Parse(const TJson& json, const TBoneList& bones, bool parentExpected, bool dragonBones) {
    // Index must be set before the call, because it limits the search for the parent. When this
    // returns, World is final too, so the bones after this one can build on it.
    Name = StringOf(json, "name", "");
    Length = FloatOf(json, "length", 0);
    if (dragonBones) {
      const TJson* transform = Member(json, "transform", TJsonType::jtObject);
      if (!transform) throw ESpineReadError(Format("Missing \"transform\" of Dragon Bones bone \"%s\"", Name));
      Local.Position = TVector2(FloatOf(*transform, "x", 0), FloatOf(*transform, "y", 0));
      Local.Scale = TVector2(FloatOf(*transform, "scX", 1), FloatOf(*transform, "scY", 1));
    } else {
      Local.Position = TVector2(FloatOf(json, "x", 0), FloatOf(json, "y", 0));
      Local.Scale = TVector2(FloatOf(json, "scaleX", 1), FloatOf(json, "scaleY", 1));
    }
    Local.Rotation = FloatOf(json, "rotation", 0);
    InheritScale = BooleanOf(json, "inheritScale", true);
    InheritRotation = BooleanOf(json, "inheritRotation", true);
    if ((!InheritScale || !InheritRotation) && SpineDetailedWarnings)
      LogWarning("Spine", "bone inheritRotation=false or inheritScale=false is only partially supported");
    const std::string parentName = StringOf(json, "parent", "");
    if (!parentName.empty()) {
      // Among the bones before this one only: a bone naming itself would make a cycle.
      for (int32_t i = 0; i < Index && !Parent; ++i)
        if (bones.Items[size_t(i)]->Name == parentName) Parent = bones.Items[size_t(i)].get();
      if (!Parent) throw ESpineReadError(Format("Bone name \"%s\" not found", parentName));
      // The bones become nested transforms, which the scene walks recursively.
      Depth = Parent->Depth + 1;
      // The root has depth 0, so a chain may hold one bone more than the limit. The check comes
      // while parsing, before any nested node is made.
      if (Depth > ContentLimits().ParseNestingDepth)
        throw ESpineReadError(Format("Bone \"%s\" is nested deeper than %d bones (ContentLimits().ParseNestingDepth)",
                                     Name, ContentLimits().ParseNestingDepth));
    }
    // The caller expects a parent for every bone but the first, so a skeleton has exactly one
    // root, and whatever hangs below it moves with it.
    if (parentExpected && !Parent)
      throw ESpineReadError(Format("Parent for bone \"%s\" expected, but not specified", Name));
    if (!parentExpected && Parent)
      throw ESpineReadError(Format("Parent for bone \"%s\" not expected, but specified", Name));
    UpdateWorldTransform();
  }

  void UpdateWorldTransform() { World = ComputeWorld(Local, Parent ? &Parent->World : nullptr, InheritScale, InheritRotation); }

  // The parent's node must exist already, which file order ensures. Nesting makes a bone take over
  // its parent's whole transformation in the scene; the inherit flags act only in ComputeWorld.
  // The root has no parent to join and is added to the scene by TSkeleton::BuildNodes.
  void BuildNodes(const std::string& baseUrl) {
    Node = TX3DNode::Create<TTransformNode>("Bone_" + Name, baseUrl);
    Node->FdTranslation->SetValue(TVector3(Local.Position.X(), Local.Position.Y(), 0));
    Node->FdScale->SetValue(TVector3(Local.Scale.X(), Local.Scale.Y(), 1));
    Node->FdRotation->SetValue(TVector4(0, 0, 1, float(double(Local.Rotation) * DegToRad)));
    if (Parent) Parent->Node->FdChildren->Add(Node.get());
  }

  // Ends for any parsed bone, as each parent stands earlier in the list than its child. TSlot uses
  // it to place weighted meshes.
  TBone* Root() {
    TBone* bone = this;
    while (bone->Parent) bone = bone->Parent;
    return bone;
  }
};

TBone& TBoneList::Find(const std::string& name) const {
  // Of bones with the same name the first is found. A slot that names no bone looks for "", which
  // raises unless there is a bone without a name.
  for (const auto& bone : Items)
    if (bone->Name == name) return *bone;
  throw ESpineReadError(Format("Bone name \"%s\" not found", name));
}

// ---------------------------------------------------------------------------------------------
// Attachments

class TSlot;

class TAttachment : public TObject {
  OSTREL_CLASS(TAttachment, TObject)
public:
  // SlotName and AttachmentName are the keys of the skin entry and serve for lookups. Name is what
  // the attachment calls itself; it goes into node names and stands for the texture when no path
  // is given.
  std::string SlotName, AttachmentName, Name;
  NodeOwner<TTransformNode> Node;
  NodeOwner<TUnlitMaterialNode> Material;
  // The slot that coloured Material last, and with which colour.
  const TSlot* ColoredBy = nullptr;
  TOstrelColor ColoredWith;

  virtual void Parse(const TJson& json, const TBoneList& bones) {
    (void)bones;
    // Falls back to AttachmentName, so CreateAttachment has to set that before it calls Parse.
    Name = StringOf(json, "name", AttachmentName);
  }
  virtual void BuildNodes(const std::string& baseUrl, TTextureLoader& textures) = 0;
  // Called by the slot that places the attachment with its bone.
  virtual void TransformToBone(const TBone& bone) { (void)bone; }
  // A mesh whose vertices are weighted to bones (so given in skeleton space).
  virtual bool WeightedMesh() const { return false; }

protected:
  // Node := the Transform "Slot_SLOT_Attachment_NAME"; Material := its UnlitMaterial of
  // emissiveColor (1, 1, 1).
  void MakeNodes(const std::string& baseUrl, const char* className) {
    // Building a second time replaces both nodes, and whatever already refers to the first ones
    // would not follow, hence the warning.
    if (Node) LogWarning("Spine", Format("%s.BuildNodes multiple times on same node", className));
    Node = TX3DNode::Create<TTransformNode>(Format("Slot_%s_Attachment_%s", SlotName, Name), baseUrl);
    Material = TX3DNode::Create<TUnlitMaterialNode>(Format("Material_Slot_%s_Attachment_%s", SlotName, Name), baseUrl);
    // Just a starting value: a slot that places the attachment sets its own colour over it in
    // ColorMaterial.
    Material->FdEmissiveColor->SetValue(TVector3(1, 1, 1));
  }
  // A Shape child of Node with an Appearance that has Material.
  TShapeNode* AddShape(const std::string& baseUrl, TAppearanceNode*& appearance) {
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("", baseUrl);
    NodeOwner<TAppearanceNode> made = TX3DNode::Create<TAppearanceNode>("", baseUrl);
    made->FdMaterial->SetValue(Material.get());
    shape->FdAppearance->SetValue(made.get());
    // The local owners end with this function; the shape and its appearance live on because Node
    // and the shape hold them, which is what keeps the two plain pointers handed back usable.
    Node->FdChildren->Add(shape.get());
    appearance = made.get();
    return shape.get();
  }
};

class TRegionAttachment : public TAttachment {
  OSTREL_CLASS(TRegionAttachment, TAttachment)
public:
  TVector2 Position, Scale{1, 1};
  float Rotation = 0;
  int32_t Width = 0, Height = 0;
  std::string Path;

  void Parse(const TJson& json, const TBoneList& bones) override {
    TAttachment::Parse(json, bones);
    Position = TVector2(FloatOf(json, "x", 0), FloatOf(json, "y", 0));
    Scale = TVector2(FloatOf(json, "scaleX", 1), FloatOf(json, "scaleY", 1));
    Rotation = FloatOf(json, "rotation", 0);
    Width = IntegerOf(json, "width", 0);
    Height = IntegerOf(json, "height", 0);
    Path = StringOf(json, "path", "");
  }

  // Also serves the mesh types, which replace BuildGeometry alone: the placement, the material,
  // the texture lookup and the blending are the same for a quad and for a mesh.
  void BuildNodes(const std::string& baseUrl, TTextureLoader& textures) override {
    MakeNodes(baseUrl, "TRegionAttachment");
    Node->SetTranslation(TVector3(Position.X(), Position.Y(), 0));
    Node->SetScale(TVector3(Scale.X(), Scale.Y(), 1));
    Node->SetRotation(TVector4(0, 0, 1, float(double(Rotation) * DegToRad)));
    TAppearanceNode* appearance;
    TShapeNode* shape = AddShape(baseUrl, appearance);
    TSpineTexCoord texCoord{};
    TSpineTexRect texRect{};
    bool texRotated = false;
    TImageTextureNode* texture = textures.UseNode(Path.empty() ? Name : Path, texCoord, texRect, texRotated);
    appearance->FdTexture->SetValue(texture);
    appearance->FdAlphaMode->SetValue("BLEND");
    // When the atlas lacks the region the shape stays empty but Node still exists, so the slot's
    // switch keeps its child at the expected index. For meshes it also means that BuildGeometry
    // does not run and Coord stays null, which the timelines check.
    if (texture) {
      NodeOwner<TAbstractGeometryNode> geometry = BuildGeometry(baseUrl, texCoord, texRect, texRotated);
      shape->FdGeometry->SetValue(geometry.get());
    }
  }

  virtual NodeOwner<TAbstractGeometryNode> BuildGeometry(const std::string& baseUrl, const TSpineTexCoord& texCoord,
                                                         const TSpineTexRect& texRect, bool texRotated) {
    (void)texRotated;
    NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>("", baseUrl);
    faces->FdCreaseAngle->SetValue(0);
    faces->FdSolid->SetValue(false);
    faces->FdCoordIndex->Items().AddArray({0, 1, 2, 3});
    // The quad is centred on the attachment's origin. With Width 100 and a stored part from 0.1 to
    // 0.7, x runs from -40 to 20, so a picture whose borders were cut off still shows its content
    // in the place it had.
    const double w = Width / 2.0, h = Height / 2.0;
    const float x0 = float(MapRange(double(texRect[0].X()), 0.0, 1.0, -w, w));
    const float x1 = float(MapRange(double(texRect[1].X()), 0.0, 1.0, -w, w));
    const float y0 = float(MapRange(double(texRect[0].Y()), 0.0, 1.0, -h, h));
    const float y1 = float(MapRange(double(texRect[1].Y()), 0.0, 1.0, -h, h));
    // The quad covers only the part of the region that the atlas stores.
    NodeOwner<TCoordinateNode> coord =
        TX3DNode::Create<TCoordinateNode>(Format("Coordinate_Slot_%s_Attachment_%s", SlotName, Name), baseUrl);
    // Lower-left, lower-right, upper-right, upper-left, matching the order of `texCoord` point by
    // point.
    coord->FdPoint->Items().AddArray({TVector3(x0, y0, 0), TVector3(x1, y0, 0), TVector3(x1, y1, 0), TVector3(x0, y1, 0)});
    faces->FdCoord->SetValue(coord.get());
    NodeOwner<TTextureCoordinateNode> texCoordNode = TX3DNode::Create<TTextureCoordinateNode>("", baseUrl);
    texCoordNode->FdPoint->Items().AddArray(texCoord);
    faces->FdTexCoord->SetValue(texCoordNode.get());
    return faces;
  }
};

class TAbstractMeshAttachment : public TRegionAttachment {
  OSTREL_CLASS(TAbstractMeshAttachment, TRegionAttachment)
public:
  // Made by BuildGeometry; what deform and weighted-mesh timelines animate.
  NodeOwner<TCoordinateNode> Coord;
  // Positions within the attachment's own picture, from 0 to 1, one for each vertex. BuildGeometry
  // maps them into the region's rectangle on the page.
  std::vector<TVector2> UVs;
  std::vector<int32_t> Triangles;
  // Left empty by this class's Parse, since how the file's array is to be read depends on the
  // number of UVs. TMeshAttachment fills it, in the slot bone's space or, for weighted meshes, in
  // skeleton space.
  std::vector<TVector2> Vertices;
  // Read and kept.
  std::vector<int32_t> Edges;
  int32_t Hull = 0;

  // Calls the region's Parse first because a mesh uses its path, position, rotation and scale as
  // well. Problems with the triangles are warnings, and the list is kept as read.
  void Parse(const TJson& json, const TBoneList& bones) override {
    TRegionAttachment::Parse(json, bones);
    ReadVector2List(json, "uvs", UVs, true);
    ReadIntegerList(json, "triangles", Triangles);
    if (Triangles.size() % 3 != 0) LogWarning("Spine", "Triangles list ends in the middle of the triangle");
    if (Triangles.empty()) LogWarning("Spine", "Triangles empty, mesh is empty");
    ReadIntegerList(json, "edges", Edges);
    Hull = IntegerOf(json, "hull", 0);
  }

  NodeOwner<TAbstractGeometryNode> BuildGeometry(const std::string& baseUrl, const TSpineTexCoord& texCoord,
                                                 const TSpineTexRect& texRect, bool texRotated) override {
    NodeOwner<TIndexedTriangleSetNode> set = TX3DNode::Create<TIndexedTriangleSetNode>("", baseUrl);
    set->FdNormalPerVertex->SetValue(false);
    set->FdSolid->SetValue(false);
    set->FdIndex->Items().AddArray(Triangles);
    Coord = TX3DNode::Create<TCoordinateNode>(Format("Coordinate_Slot_%s_Attachment_%s", SlotName, Name), baseUrl);
    TVector3List& points = Coord->FdPoint->Items();
    points.SetCount(int64_t(Vertices.size()));
    for (size_t i = 0; i < Vertices.size(); ++i) points.L()[i] = TVector3(Vertices[i].X(), Vertices[i].Y(), 0);
    set->FdCoord->SetValue(Coord.get());
    // An exact comparison is right here: an untouched region gets exactly 0 and 1 from
    // CalculateTexCoord or the simple loader, and anything else means that borders were cut off.
    const bool fullRect = texRect[0].X() == 0 && texRect[0].Y() == 0 && texRect[1].X() == 1 && texRect[1].Y() == 1;
    if (!fullRect && SpineDetailedWarnings)
      LogLine("Spine", Format("Slot \"%s\" with attachment \"%s\" uses \"mesh\" attachment type, and you exported atlas "
                              "with \"compress whitespace\" option selected. Rendering artifacts may occur if mesh faces "
                              "use the texture in \"whitespace\" region --- in such case, export again with \"compress "
                              "whitespace\" turned off at atlas generation.",
                              SlotName, Name));
    if (texRotated)
      LogWarning("Spine " + UrlForDisplay(baseUrl),
                 "Atlas region is rotated, and is used for mesh attachment. This is not supported (texture will most "
                 "likely be applied incorrectly), export atlas again with \"Rotate\" turned off.");
    // Corners 0 and 2 lie opposite each other, so their minima and maxima span the region whatever
    // the order in which the corners run.
    const float minX = std::min(texCoord[0].X(), texCoord[2].X()), maxX = std::max(texCoord[0].X(), texCoord[2].X());
    const float minY = std::min(texCoord[0].Y(), texCoord[2].Y()), maxY = std::max(texCoord[0].Y(), texCoord[2].Y());
    NodeOwner<TTextureCoordinateNode> texCoordNode = TX3DNode::Create<TTextureCoordinateNode>("", baseUrl);
    TVector2List& uvs = texCoordNode->FdPoint->Items();
    // Each UV is mapped linearly into that rectangle, with v turned over. For a region from 0.7 to
    // 0.9 in y, v = 0 gives 0.9, v = 0.25 gives 0.85 and v = 1 gives 0.7.
    uvs.SetCount(int64_t(UVs.size()));
    // v runs downwards in the file.
    for (size_t i = 0; i < UVs.size(); ++i)
      uvs.L()[i] = TVector2(float(MapRange(double(UVs[i].X()), 0.0, 1.0, double(minX), double(maxX))),
                            float(MapRange(double(UVs[i].Y()), 1.0, 0.0, double(minY), double(maxY))));
    set->FdTexCoord->SetValue(texCoordNode.get());
    return set;
  }
};

// One bone of a weighted vertex: the bone, the vertex's position in the bone's space, the
// weight.
struct TMeshVertexBone {
  TBone* Bone;
  TVector2 Position;
  float Weight;
};

// For vertices with 2, 1 and 3 bones the offsets are 0, 4 and 6 and a deform array has 12 values,
// since a weighted mesh is deformed per bone and vertex rather than per vertex.
struct TMeshVertex {
  // The index of the vertex's first number in a deform array: the sum of 2 x the bone count
  // of all earlier vertices.
  int64_t Offset = 0;
  std::vector<TMeshVertexBone> Bones;
};

class TMeshAttachment : public TAbstractMeshAttachment {
  OSTREL_CLASS(TMeshAttachment, TAbstractMeshAttachment)
public:
  std::vector<TMeshVertex> Weights;

  void Parse(const TJson& json, const TBoneList& bones) override {
    TAbstractMeshAttachment::Parse(json, bones);
    // A first reading as plain x, y pairs, made to count them; it is thrown away when the array
    // turns out to hold weights.
    ReadVector2List(json, "vertices", Vertices, false);
    // A plain mesh has one pair for each uv. A weighted vertex with at least one bone takes five
    // numbers or more, so 4 uvs come with 4 pairs when plain and with 10 or more when weighted,
    // and the count alone tells the two apart.
    if (Vertices.size() <= UVs.size()) return;
    // More vertices than uvs: the array holds weights.
    Vertices.clear();
    // The member is certain to be an array here: without one, Vertices would be empty and the
    // method would have returned above.
    ReadWeights(*Member(json, "vertices", TJsonType::jtArray), bones);
    Vertices.reserve(Weights.size());
    for (const TMeshVertex& vertex : Weights) {
      TVector2 p(0, 0);
      // The setup position is the weighted sum of where each bone would carry the vertex. It needs
      // the bones' World, so bones are parsed before skins. The weights are used as given, without
      // scaling them to a sum of 1.
      for (const TMeshVertexBone& b : vertex.Bones) p += b.Bone->World.ToWorldSpace(b.Position) * b.Weight;
      Vertices.push_back(p);
    }
  }

  bool WeightedMesh() const override { return !Weights.empty(); }

  // The number of values of a deform array of this mesh.
  int64_t DeformValuesCount() const {
    // Two values for each vertex, or for each pair of vertex and bone when weighted. The last
    // vertex's offset plus its own values gives that total without another pass over the vertices.
    if (Weights.empty()) return 2 * int64_t(Vertices.size());
    return Weights.back().Offset + 2 * int64_t(Weights.back().Bones.size());
  }

  // The setup values of a deform array: the bone-space positions of every (vertex, bone) of a
  // weighted mesh, else the vertices.
  std::vector<float> DeformSetupValues() const {
    // Deform keys hold differences from these values, so the layout has to match the offsets
    // ReadWeights assigned. An animated array starts as a copy of this one.
    std::vector<float> values(static_cast<size_t>(DeformValuesCount()));
    if (Weights.empty()) {
      for (size_t i = 0; i < Vertices.size(); ++i) {
        values[2 * i] = Vertices[i].X();
        values[2 * i + 1] = Vertices[i].Y();
      }
    } else {
      for (const TMeshVertex& vertex : Weights)
        for (size_t k = 0; k < vertex.Bones.size(); ++k) {
          values[size_t(vertex.Offset) + 2 * k] = vertex.Bones[k].Position.X();
          values[size_t(vertex.Offset) + 2 * k + 1] = vertex.Bones[k].Position.Y();
        }
    }
    return values;
  }

private:
  // The array is a run of records, each a bone count n followed by n groups of bone index, x, y
  // and weight. For example 1, 5, 10, 20, 1 is one vertex tied fully to bone 5 at (10, 20) in that
  // bone's space.
  void ReadWeights(const TJson& array, const TBoneList& bones) {
    const int64_t count = int64_t(array.size());
    const int64_t boneCount = int64_t(bones.Items.size());
    int64_t i = 0, offset = 0;
    while (i < count) {
      const int64_t n = std::max<int32_t>(ValueToInteger(array[size_t(i)]), 0);
      // The last number of the record stands at i + 4n and must lie inside the array. With n = 1
      // at i = 0 an array of 5 passes and one of 4 does not. The vertices read before a record
      // that is cut short are kept.
      if (i + 4 * n >= count) {
        LogWarning("Spine", Format("mesh weights (called \"vertices\" in JSON) do not have enough items (last bonesCount "
                                   "= %d, but array does not have enough floats)",
                                   n));
        break;
      }
      // A vertex without bones is kept and ends up at (0, 0): dropping it would shift the later
      // vertices against the uvs and the triangle indices. Negative counts were raised to 0 above.
      if (n == 0) LogWarning("Spine", "mesh bonesCount is <= 0");
      TMeshVertex& vertex = Weights.emplace_back();
      vertex.Offset = offset;
      vertex.Bones.reserve(size_t(n));
      for (int64_t k = 0; k < n; ++k) {
        const size_t at = size_t(i + 1 + 4 * k);
        const int32_t index = ValueToInteger(array[at]);
        if (index < 0 || index >= boneCount) throw Exception(Format("Invalid bone index in mesh.vertices: %d", index));
        vertex.Bones.push_back({bones.Items[size_t(index)].get(),
                                TVector2(ValueToSingle(array[at + 1]), ValueToSingle(array[at + 2])),
                                ValueToSingle(array[at + 3])});
      }
      // The two counters advance differently: `offset` by the two coordinates per bone that a
      // deform array holds, `i` by the four numbers per bone plus the count itself.
      offset += 2 * n;
      i += 4 * n + 1;
    }
  }
};

// The older "skinnedmesh" type: its coordinates are taken into the space of the slot's bone.
class TSkinnedMeshAttachment : public TMeshAttachment {
  OSTREL_CLASS(TSkinnedMeshAttachment, TMeshAttachment)
public:
  // Needs the points made by BuildNodes and the bone the slot finally hangs from. The slot's node
  // sits below that bone, whose transformation would otherwise be applied to coordinates that
  // include it already. The change is made in the Coordinate node; Vertices keeps its values.
  void TransformToBone(const TBone& bone) override {
    // A slot may place the same attachment more than once (an attachment timeline naming
    // it again): the coordinates are taken into the bone's space once.
    if (!Coord || FTransformed) return;
    FTransformed = true;
    TVector3List& points = Coord->FdPoint->Items();
    for (int64_t i = 0; i < points.Count(); ++i) {
      TVector3& p = points.L()[i];
      const TVector2 local = bone.World.ToLocalSpace(TVector2(p.X(), p.Y()));
      p = TVector3(local.X(), local.Y(), p.Z());
    }
  }

private:
  bool FTransformed = false;
};

class TPathAttachment : public TAttachment {
  OSTREL_CLASS(TPathAttachment, TAttachment)
public:
  std::vector<TVector2> Vertices;
  // Read and kept.
  std::vector<float> Lengths;

  void Parse(const TJson& json, const TBoneList& bones) override {
    TAttachment::Parse(json, bones);
    const int32_t vertexCount = IntegerOf(json, "vertexCount", 0);
    ReadVector2List(json, "vertices", Vertices, true);
    ReadFloatList(json, "lengths", Lengths);
    // "vertexCount" counts x, y pairs, not single numbers. A mismatch is reported, and the
    // vertices actually read are the ones used.
    if (int64_t(vertexCount) != int64_t(Vertices.size()))
      LogWarning(Format("Spine \"path\" attachment has unexpected \"vertices\" count: expected %d, has %d", vertexCount,
                        int64_t(Vertices.size())));
    if (int64_t(vertexCount / 3) != int64_t(Lengths.size()))
      LogWarning(Format("Spine \"path\" attachment has unexpected \"lengths\" count: expected %d, has %d",
                        vertexCount / 3, int64_t(Lengths.size())));
  }

  void BuildNodes(const std::string& baseUrl, TTextureLoader& textures) override {
    (void)textures;
    MakeNodes(baseUrl, "TPathAttachment");
    TAppearanceNode* appearance;
    // The appearance is required by AddShape but has no further use, as the path is not drawn.
    TShapeNode* shape = AddShape(baseUrl, appearance);
    // Present in the graph, not drawn.
    shape->FdRender->SetValue(false);
    NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("", baseUrl);
    // Leaving out both ends gives the count that joined cubic segments need: 9 vectors leave 7
    // points, which is 3 x 2 + 1, so two segments.
    TVector3List& points = coord->FdPoint->Items();
    // The first and the last vector are left out.
    for (size_t i = 1; i + 1 < Vertices.size(); ++i) points.Add(TVector3(Vertices[i].X(), Vertices[i].Y(), 0));
    NodeOwner<TNurbsCurveNode> curve = TX3DNode::Create<TNurbsCurveNode>("", baseUrl);
    curve->FdControlPoint->SetValue(coord.get());
    curve->FdOrder->SetValue(4);
    // Ten steps for each control point, multiplied in 64 bits and then capped, so a very long path
    // cannot overflow the 32-bit field.
    curve->FdTessellation->SetValue(int32_t(std::min<int64_t>(10 * points.Count(), std::numeric_limits<int32_t>::max())));
    // Cubic segments joined end to end: 3 points per segment and the first one. A count the
    // file got wrong (warned above) leaves the knots to the curve's own default.
    try {
      curve->SetPiecewiseBezier();
    } catch (const EInvalidPiecewiseBezierCount& e) {
      curve->FdKnot->Items().Clear();
      LogWarning(Format("Spine \"path\" attachment: %s", e.Message()));
    }
    shape->FdGeometry->SetValue(curve.get());
  }
};

class TClippingAttachment : public TAttachment {
  OSTREL_CLASS(TClippingAttachment, TAttachment)
public:
  std::vector<TVector2> Vertices;

  void Parse(const TJson& json, const TBoneList& bones) override {
    TAttachment::Parse(json, bones);
    const int32_t vertexCount = IntegerOf(json, "vertexCount", 0);
    ReadVector2List(json, "vertices", Vertices, true);
    if (int64_t(vertexCount) != int64_t(Vertices.size()))
      LogWarning(Format("Spine \"clipping\" attachment has unexpected \"vertices\" count: expected %d, has %d",
                        vertexCount, int64_t(Vertices.size())));
  }

  void BuildNodes(const std::string& baseUrl, TTextureLoader& textures) override {
    (void)textures;
    MakeNodes(baseUrl, "TClippingAttachment");
    // One plane per edge P -> Q of the polygon (the last vertex wraps to the first): through
    // P, Q and the point above their middle at the height of their distance.
    for (size_t i = 0; i < Vertices.size(); ++i) {
      // The remainder joins the last vertex to the first, which closes the polygon. As the third
      // point lies straight above the middle of the edge, the plane stands upright on the
      // skeleton's xy plane and cuts along that edge.
      const TVector2 p = Vertices[i], q = Vertices[(i + 1) % Vertices.size()];
      const float d = float(std::hypot(double(q.X()) - p.X(), double(q.Y()) - p.Y()));
      const TVector3 middle((p.X() + q.X()) / 2, (p.Y() + q.Y()) / 2, d);
      NodeOwner<TClipPlaneNode> plane = TX3DNode::Create<TClipPlaneNode>("", baseUrl);
      plane->FdPlane->SetValue(TrianglePlane(TVector3(p.X(), p.Y(), 0), TVector3(q.X(), q.Y(), 0), middle));
      Node->FdChildren->Add(plane.get());
    }
    LogWarning("Spine", "Spine \"clipping\" region type is not yet implemented");
  }
};

// A new attachment of the skin entry (`slotName`, `attachmentName`); null for a type the
// reader does not support.
std::unique_ptr<TAttachment> CreateAttachment(const TJson& json, const std::string& slotName,
                                              const std::string& attachmentName, const TBoneList& bones) {
  // An entry without a type is a region, the most basic kind. For an unknown type the result is
  // null and the skin gets no entry, so a slot naming it later finds nothing and shows an empty
  // group.
  const std::string type = StringOf(json, "type", "region");
  std::unique_ptr<TAttachment> result;
  if (type == "mesh") {
    result = std::make_unique<TMeshAttachment>();
  } else if (type == "region" || type == "regionsequence") {
    if (type == "regionsequence")
      LogWarning("Spine", "Spine region type \"regionsequence\" is for now rendered just like normal \"region\"");
    result = std::make_unique<TRegionAttachment>();
  } else if (type == "path") {
    result = std::make_unique<TPathAttachment>();
  } else if (type == "clipping") {
    result = std::make_unique<TClippingAttachment>();
  } else if (type == "skinnedmesh") {
    LogWarning("Spine", "Region type skinnedmesh may not be supported in future QRE versions, please export your model "
                        "again from latest Spine version");
    result = std::make_unique<TSkinnedMeshAttachment>();
  } else {
    LogWarning("Spine", Format("Spine region (attachment) type \"%s\" is not supported", type));
    return nullptr;
  }
  // The keys have to be set before Parse, which falls back to AttachmentName when the entry has no
  // name of its own.
  result->SlotName = slotName;
  result->AttachmentName = attachmentName;
  result->Parse(json, bones);
  return result;
}

class TAttachmentList {
public:
  // The first attachment of the skin keys (`slotName`, `attachmentName`), else the same in
  // `fallback`; when none, "Attachment values for slot ... not found" is a log line (and null
  // the answer) with `nilWhenNotFound`, else an ESpineReadError.
  TAttachment* Find(const std::string& slotName, const std::string& attachmentName, const TAttachmentList* fallback,
                    bool nilWhenNotFound) const {
    for (const auto& a : Items)
      if (a->SlotName == slotName && a->AttachmentName == attachmentName) return a.get();
    // The fallback is searched with no fallback of its own, so the recursion ends after one step,
    // and the message about a missing attachment is made once, by the last list searched.
    if (fallback) return fallback->Find(slotName, attachmentName, nullptr, nilWhenNotFound);
    const std::string message =
        Format("Attachment values for slot \"%s\" and attachment name \"%s\" not found", slotName, attachmentName);
    if (!nilWhenNotFound) throw ESpineReadError(message);
    LogLine("Spine", message);
    return nullptr;
  }
  std::vector<std::unique_ptr<TAttachment>> Items;
};

class TSkin {
public:
  std::string Name;
  TAttachmentList Attachments;

  void Parse(const TJson& json, const TBoneList& bones) {
    for (const auto& [slotName, slot] : json.items()) {
      // Members that are not objects are passed over. In the Dragon Bones layout the skin element
      // itself is handed in, so its "name" text stands among the slots and is skipped here.
      if (!slot.is_object()) continue;
      for (const auto& [attachmentName, attachment] : slot.items()) {
        if (!attachment.is_object()) continue;
        if (std::unique_ptr<TAttachment> made = CreateAttachment(attachment, slotName, attachmentName, bones))
          Attachments.Items.push_back(std::move(made));
      }
    }
  }
};

class TSkinList {
public:
  // The first skin named `name`; none: the warning (category "Spine") "Skin name "NAME" not
  // found" and null with `nilOnError`, else ESpineReadError with the same text.
  TSkin* Find(const std::string& name, bool nilOnError) const {
    for (const auto& skin : Items)
      if (skin->Name == name) return skin.get();
    const std::string message = Format("Skin name \"%s\" not found", name);
    if (!nilOnError) throw ESpineReadError(message);
    LogWarning("Spine", message);
    return nullptr;
  }

  // Three layouts end in the same list: Dragon Bones with an array "skin", Spine with an object
  // keyed by skin name, and Spine with an array whose elements keep their slots under
  // "attachments". The bones must be parsed already, since weighted meshes refer to them by index.
  void Parse(const TJson& json, TSkin*& defaultSkin, const TBoneList& bones, bool dragonBones) {
    const auto add = [&](const std::string& name) {
      TSkin* skin = Items.emplace_back(std::make_unique<TSkin>()).get();
      skin->Name = name;
      return skin;
    };
    const char* const category = "Spine JSON skeleton";
    if (dragonBones) {
      const TJson* skins = Member(json, "skin", TJsonType::jtArray);
      if (!skins) throw ESpineReadError("Dragon Bones JSON skeleton: Missing \"skin\" array");
      for (const TJson& element : *skins) {
        if (!element.is_object()) continue;
        TSkin* skin = add(StringOf(element, "name", ""));
        skin->Parse(element, bones);
        // The first skin serves as the default here, whatever its name; the Spine layouts below
        // look for one named "default" instead.
        if (!defaultSkin) defaultSkin = skin;
      }
      return;
    }
    const TJson* skins = Member(json, "skins", TJsonType::jtAny);
    if (!skins) {
      LogWarning(category, "Missing \"skins\" data, Spine JSON is empty");
    } else if (skins->is_object()) {
      for (const auto& [name, value] : skins->items()) {
        if (!value.is_object()) continue;
        TSkin* skin = add(name);
        skin->Parse(value, bones);
        if (skin->Name == "default") defaultSkin = skin;
      }
    } else if (skins->is_array()) {
      for (const TJson& element : *skins) {
        if (!element.is_object()) continue;
        TSkin* skin = add(StringOf(element, "name", ""));
        if (const TJson* attachments = Member(element, "attachments", TJsonType::jtObject))
          skin->Parse(*attachments, bones);
        else
          LogWarning(category, Format("No \"attachments\" within skin \"%s\"", skin->Name));
        if (skin->Name == "default") defaultSkin = skin;
      }
    } else {
      LogWarning(category, "\"skins\" data is neither object nor array, not supported");
    }
    // A missing default skin does not stop the parsing, but TSkeleton::BuildNodes then makes
    // nothing and the result is a scene without content.
    if (!defaultSkin) LogWarning(category, "Missing \"default\" skin definition, Spine JSON is empty");
  }

  std::vector<std::unique_ptr<TSkin>> Items;
};

// ---------------------------------------------------------------------------------------------
// Slots

class TSlot {
public:
  std::string Name;
  // Not owned. BuildNodes moves it to the root bone once it places a weighted mesh, so it may
  // differ afterwards from the bone the file names.
  TBone* Bone = nullptr;
  TOstrelColor Color = White;
  // Entry 0 is the setup attachment; attachment timelines append theirs (duplicates kept).
  std::vector<std::string> Attachments;
  // The slot's index in the slots.
  int32_t DrawOrder = 0;
  NodeOwner<TTransformNode> Node;
  NodeOwner<TSwitchNode> SwitchNode;
  // The materials of the attachments placed here (not owned, each once).
  std::vector<TUnlitMaterialNode*> Materials;

  void Parse(const TJson& json, const TBoneList& bones, bool dragonBones) {
    Name = StringOf(json, "name", "");
    Bone = &bones.Find(StringOf(json, dragonBones ? "parent" : "bone", ""));
    // Pushed even when empty, so that entry 0 is the setup state and the names added by attachment
    // timelines begin at index 1.
    Attachments.push_back(StringOf(json, "attachment", ""));
    Color = HexToColor(StringOf(json, "color", "ffffffff"));
  }

  // Makes one switch child for each entry of Attachments in the same order, because attachment
  // timelines send the entry's index as the choice. It has to run after animations are parsed,
  // which may add entries, and after the attachments have built their nodes.
  void BuildNodes(const std::string& baseUrl, const TAttachmentList& current, const TAttachmentList* fallback) {
    Node = TX3DNode::Create<TTransformNode>("SlotTransform_" + Name, baseUrl);
    // Slots lie 0.01 apart in z, later ones nearer to the viewer, so the slot at index 3 sits at
    // 0.03. Draw-order timelines animate this same translation with the same step.
    Node->FdTranslation->SetValue(TVector3(0, 0, float(DrawOrder * 0.01)));
    SwitchNode = TX3DNode::Create<TSwitchNode>("SlotSwitch_" + Name, baseUrl);
    SwitchNode->FdWhichChoice->SetValue(0);
    Node->FdChildren->Add(SwitchNode.get());
    Materials.clear();
    bool weightedMesh = false, otherKind = false;
    for (const std::string& entry : Attachments) {
      TAttachment* attachment = entry.empty() ? nullptr : current.Find(Name, entry, fallback, true);
      if (!attachment) {
        // An empty group stands in for an entry that shows nothing or was not found. Skipping it
        // would shift the index of each child after it.
        NodeOwner<TStaticGroupNode> empty = TX3DNode::Create<TStaticGroupNode>("SlotEmptyAttachment_" + Name, baseUrl);
        SwitchNode->FdChildren->Add(empty.get());
        continue;
      }
      if (attachment->WeightedMesh()) {
        // Weighted vertices are in skeleton space: the slot hangs from the root bone.
        weightedMesh = true;
        Bone = Bone->Root();
      } else {
        otherKind = true;
      }
      // Comes after the bone may have been changed to the root, so that a skinned mesh is taken
      // into the space of the bone it will hang from.
      attachment->TransformToBone(*Bone);
      SwitchNode->FdChildren->Add(attachment->Node.get());
      ColorMaterial(*attachment);
    }
    if (weightedMesh && otherKind)
      LogWarning("Spine", "Weighted mesh attachment alongside with other types of attachment in the same slot is not "
                          "supported");
    // Left to the end because the loop may still change Bone; attaching the slot earlier could
    // leave it below the wrong one.
    Bone->Node->FdChildren->Add(Node.get());
  }

private:
  // The slot's colour goes straight into the attachment's own material, so an attachment has a
  // single colour at a time. ColoredBy and ColoredWith record the last slot to set it, and a
  // different slot with a different colour gives the warning and takes over.
  void ColorMaterial(TAttachment& attachment) {
    TUnlitMaterialNode* material = attachment.Material.get();
    if (attachment.ColoredBy && attachment.ColoredBy != this &&
        !TVector4::PerfectlyEquals(attachment.ColoredWith, Color))
      LogWarning("Spine", Format("Attachment \"%s\" used by multiple slots with different (not opaque white) colors. "
                                 "This is not supported, instead make the slot colors to be applied during animations.",
                                 attachment.Node->Name()));
    attachment.ColoredBy = this;
    attachment.ColoredWith = Color;
    material->FdEmissiveColor->SetValue(Color.XYZ());
    // X3D counts transparency where the file counts opacity: an alpha of 0.25 becomes a
    // transparency of 0.75.
    material->FdTransparency->SetValue(1 - Color.W());
    // Timelines naming an attachment again bring the same material here more than once. A second
    // entry would make TSlotTimelineColor route to it twice.
    if (std::find(Materials.begin(), Materials.end(), material) == Materials.end()) Materials.push_back(material);
  }
};

class TSlotList {
public:
  // The first slot named `name`; ESpineReadError "Slot name "NAME" not found" when none.
  TSlot& Find(const std::string& name) const {
    for (const auto& slot : Items)
      if (slot->Name == name) return *slot;
    throw ESpineReadError(Format("Slot name \"%s\" not found", name));
  }
  // A slot's index here is its DrawOrder, which the draw-order timelines rely on, so the list must
  // not be reordered.
  std::vector<std::unique_ptr<TSlot>> Items;
};

// ---------------------------------------------------------------------------------------------
// Animations

// The curve of a key: (x1, y1, x2, y2), the inner control points of a cubic Bezier from
// (0, 0) to (1, 1) in (time fraction, value fraction) space.
const TVector4 LinearCurve(0, 0, 1, 1);

// What the animations of one skeleton may make of a file: the values their timelines hold
// beyond the file's own numbers (the keys of deformations, draw orders and baked meshes) and
// the steps of baking, within ContentLimits().BakedAnimationValues; their routes within
// ContentLimits().ModelRoutes. Each grows with the product of two counts of the file.
class TSpineBudget {
public:
  // Counts `count` values (or baking steps) for the animation `animation`.
  void AddValues(int64_t count, const std::string& animation) {
    const int64_t limit = ContentLimits().BakedAnimationValues;
    // Comparing with what is left, instead of adding first, cannot overflow however large `count`
    // is. With a limit of 100 and 90 used, 10 more pass and 11 raise, and a refused amount is not
    // counted.
    if (count > limit - FValues)
      throw ESpineReadError(Format("Spine animation \"%s\" goes beyond %d values (ContentLimits()."
                                   "BakedAnimationValues) for the animations of one skeleton",
                                   animation, limit));
    FValues += count;
  }
  void AddRoute() {
    const int64_t limit = ContentLimits().ModelRoutes;
    if (FRoutes >= limit)
      throw ESpineReadError(Format("Spine skeleton needs more than %d routes (ContentLimits().ModelRoutes)", limit));
    ++FRoutes;
  }

private:
  int64_t FValues = 0, FRoutes = 0;
};

// What the timelines of an animation build into: the receiving root, the duration and the
// animation's time sensor.
struct TAnimationBuild {
  const std::string& BaseUrl;
  // In seconds and above zero, as SetKeys divides by it; TAnimation::BuildNodes puts 1 in place of
  // any other duration.
  float Duration;
  TX3DRootNode& Root;
  TTimeSensorNode& TimeSensor;
  TSpineBudget& Budget;

  // The budget is asked first, so a route beyond the limit is not added.
  void Route(TX3DFieldOrEvent* source, TX3DFieldOrEvent* destination) {
    Budget.AddRoute();
    Root.AddRouteBetween(source, destination);
  }

  // The key fractions of `time`.
  void SetKeys(TSingleList& key, const std::vector<float>& time) const {
    // Interpolators run on fractions of the cycle: in an animation of 2 seconds a key at 0.5 s
    // becomes 0.25.
    key.SetCount(int64_t(time.size()));
    for (size_t i = 0; i < time.size(); ++i) key.L()[i] = time[i] / Duration;
  }
  // A node of a timeline, with the route from its value to `destination` (none when null):
  // a child of the root, renamed after the time sensor, driven by it.
  void Add(TX3DNode* node, TX3DFieldOrEvent* setFraction, TX3DFieldOrEvent* valueChanged,
           TX3DFieldOrEvent* destination) {
    // Completes the path from time sensor through interpolator to animated field. The rename keeps
    // the timelines of different animations apart, for instance "walk_BoneTimeline_rotate_arm" and
    // "run_BoneTimeline_rotate_arm".
    if (destination) Route(valueChanged, destination);
    Root.FdChildren->Add(node);
    node->SetName(TimeSensor.Name() + "_" + node->Name());
    Route(TimeSensor.EventFraction_changed, setFraction);
  }
};

// Where a time lies among the key times (sorted): on key Index (Fraction 0), or in the
// segment from key Index to Index + 1 at Fraction (above 0, below 1).
struct TKeyPlace {
  int64_t Index = 0;
  float Fraction = 0;
};

// Times before the first key give the first key and times after the last give the last, so an
// animation holds its ends. For keys 0, 1, 1, 3 the time 1 gives index 2, the later of the equal
// keys, and 2 gives index 2 with fraction 0.5. The callers index their values with the result, so
// they need at least one key.
TKeyPlace PlaceAmongKeys(const std::vector<float>& time, float t) {
  const int64_t n = int64_t(time.size());
  // The last key at or before t.
  const int64_t k = int64_t(std::upper_bound(time.begin(), time.end(), t) - time.begin()) - 1;
  if (k < 0) return {0, 0};
  if (time[size_t(k)] == t || k == n - 1) return {k, 0};
  return {k, (t - time[size_t(k)]) / (time[size_t(k + 1)] - time[size_t(k)])};
}

// The fraction `f` of a segment eased through `curve`: the curve sampled at 20 points, `f`
// looked up among their x, their y blended linearly.
class TCurveEasing {
public:
  float Eased(const TVector4& curve, float f) {
    // The 20 samples are kept until another curve is asked for, which pays off in baking, where
    // consecutive samples often fall into the same segment.
    if (!FPrepared || !TVector4::PerfectlyEquals(curve, FCurve)) {
      FCurve = curve;
      FPrepared = true;
      const TCubicBezier2DPoints points{TVector2(0, 0), TVector2(curve.X(), curve.Y()), TVector2(curve.Z(), curve.W()),
                                        TVector2(1, 1)};
      for (int i = 0; i < 20; ++i) FSamples[size_t(i)] = CubicBezier2DPoint(float(i) / 19, points);
    }
    for (size_t i = 1; i < FSamples.size(); ++i)
      if (FSamples[i].X() > f) {
        // `b` is the first sample beyond `f`, so a.X() is at most `f` and the divisor is above
        // zero even where the curve runs back in x.
        const TVector2 a = FSamples[i - 1], b = FSamples[i];
        return a.Y() + (f - a.X()) / (b.X() - a.X()) * (b.Y() - a.Y());
      }
    // Reached when no sample lies beyond `f`; the fraction is then used as if the segment were
    // linear.
    return f;
  }

private:
  TVector4 FCurve;
  bool FPrepared = false;
  std::array<TVector2, 20> FSamples;
};

// Reads the curve of one key of a timeline of `n` components called `name` in messages, from
// the key at `t0` with the values `start` to the next key at `t1` with `end`.
TVector4 ReadCurve(const TJson& key, const char* name, int n, const float* start, const float* end, float t0, float t1,
                   bool absolute) {
  const TJson* curve = Member(key, "curve", TJsonType::jtArray);
  // Missing, or not an array (such as "stepped"): linear.
  if (!curve) return LinearCurve;
  const int64_t count = int64_t(curve->size());
  // Either one curve for the whole key or one for each component. A timeline of one component has
  // the same length in both forms.
  if (count != 4 && count != 4 * n) {
    LogWarning("Spine", Format("Curve interpolation of \"%s\" is an array with %d elements (expected 4 or %d)", name,
                               count, 4 * n));
    return LinearCurve;
  }
  const auto number = [&](int64_t i) { return ValueToDouble((*curve)[size_t(i)]); };
  const double x1 = number(0), x2 = number(2);
  const int components = count == 4 ? 1 : n;
  double y1 = 0, y2 = 0;
  for (int c = 0; c < components; ++c) {
    // The interpolators take one curve per segment for all components, so curves that differ in
    // their time points cannot be expressed, and the segment becomes linear. Values may differ;
    // they are averaged below, so 0.2 and 0.4 give 0.3.
    if (c > 0 && !(SameWithin(number(4 * c), x1) && SameWithin(number(4 * c + 2), x2))) {
      LogWarning("Spine", Format("Curve interpolation of \"%s\" has different keys for %d components", name, n));
      return LinearCurve;
    }
    double cy1 = number(4 * c + 1), cy2 = number(4 * c + 3);
    // Absolute curves use seconds and the timeline's own units. From a key at 1 s with value 10 to
    // one at 3 s with value 30, the curve [1.5, 15, 2.5, 25] becomes (0.25, 0.25, 0.75, 0.75). A
    // component whose two values are equal has no range to measure by and adds 0 to the average.
    if (absolute) {
      cy1 = MapToFraction(cy1, start[c], end[c]);
      cy2 = MapToFraction(cy2, start[c], end[c]);
    }
    y1 += cy1;
    y2 += cy2;
  }
  y1 /= components;
  y2 /= components;
  if (!absolute) return TVector4(ToSingle(x1), ToSingle(y1), ToSingle(x2), ToSingle(y2));
  return TVector4(ToSingle(MapToFraction(x1, t0, t1)), ToSingle(y1), ToSingle(MapToFraction(x2, t0, t1)), ToSingle(y2));
}

// The keys of a bone or slot timeline.
class TTimelineKeys {
public:
  virtual ~TTimelineKeys() = default;
  float MaxTime = 0;
  std::vector<float> Time;
  bool CurveUsed = false;
  std::vector<TVector4> Curves;

  // The keys (objects) of `array`: increasing times (ESpineReadError "Timeline must have
  // increasing time values" otherwise), the values, then the curves when a key has one.
  void Parse(const TJson& array, bool curvesAbsolute) {
    // Subclasses take the value of each key through ParseSingleValue, so Time and their value list
    // stay of equal length. Elements that are not objects are skipped and add to neither.
    CurveUsed = false;
    for (const TJson& key : array) {
      if (!key.is_object()) continue;
      const float t = FloatOf(key, "time", 0);
      // Equal times are allowed, as they make a jump between two values; only a step back in time
      // raises.
      if (!Time.empty() && t < Time.back()) throw ESpineReadError("Timeline must have increasing time values");
      Time.push_back(t);
      MaxTime = t;
      if (Member(key, "curve", TJsonType::jtArray)) CurveUsed = true;
      ParseSingleValue(key);
    }
    // Left until all values are read, because an absolute curve is measured between the values of
    // its own key and the next.
    if (CurveUsed) ParseCurves(array, curvesAbsolute);
  }

protected:
  virtual void ParseSingleValue(const TJson& key) = 0;
  // The value components (at most 4) and the name of the timeline kind in messages; a kind
  // without curves answers 0.
  virtual int Components() const = 0;
  virtual const char* CurveName() const { return ""; }
  virtual float ComponentValue(size_t key, int component) const = 0;

  virtual void ParseCurves(const TJson& array, bool curvesAbsolute) {
    Curves.clear();
    // A curve is fetched by position in the array, so array and Time must run in step. One skipped
    // element would give every later segment the curve of its neighbour, so curves are given up
    // for the whole timeline.
    if (array.size() != Time.size()) {
      LogWarning("Invalid Spine JSON: Curve support requires that timeline JSON count is correct");
      CurveUsed = false;
      return;
    }
    const int n = Components();
    float start[4], end[4];
    for (size_t i = 0; i + 1 < Time.size(); ++i) {
      if (!array[i].is_object()) {
        LogWarning("Invalid Spine JSON: Curve support requires that all JSON timeline chldren are object");
        CurveUsed = false;
        return;
      }
      for (int c = 0; c < n; ++c) {
        start[c] = ComponentValue(i, c);
        end[c] = ComponentValue(i + 1, c);
      }
      Curves.push_back(ReadCurve(array[i], CurveName(), n, start, end, Time[i], Time[i + 1], curvesAbsolute));
    }
    // The last key starts no segment; its linear entry keeps one curve per key, so that both lists
    // have the same length when handed to the interpolator.
    Curves.push_back(LinearCurve);
  }

  // With SpineDetailedWarnings, the warning about a timeline of one key.
  void WarnSingleKey(const char* owner, const std::string& ownerName, const char* what) const {
    if (SpineDetailedWarnings && Time.size() == 1)
      LogWarning("Spine", Format("Timeline on %s \"%s\" (animation of %s) has only 1 keyframe. We support it in a "
                                 "consistent way (1 keyframe means that the state is constant), but Spine shows such "
                                 "timeline inconsistently. To avoid confusion, set at least 2 keyframes on every "
                                 "timeline.",
                                 owner, ownerName, what));
  }
};

// The nodes of an interpolator of keys and values: with curves its cubic-Bezier form, the
// control points prepared.
template <class TNodeClass>
TNodeClass* MakeInterpolator(NodeOwner<TX3DNode>& holder, const std::string& name, const TAnimationBuild& build,
                             const std::vector<float>& time) {
  NodeOwner<TNodeClass> node = TX3DNode::Create<TNodeClass>(name);
  build.SetKeys(node->FdKey->Items(), time);
  TNodeClass* result = node.get();
  // The node moves into `holder`, which keeps it alive; the plain pointer given back stays usable
  // because the node itself does not move.
  holder = std::move(node);
  return result;
}

template <class TNodeClass>
void SetControlPoints(TNodeClass& node, const std::vector<TVector4>& curves) {
  node.FdControlPoints->Items().AddArray(curves);
  node.OptimizeControlPoints();
}

// The interpolator of a timeline that may have curves: a `TCubic` with the control points of
// `curves` when `curveUsed`, else a `TPlain`; `fill` sets what both classes hold (the key
// values), and the interpolator drives `destination`.
template <class TCubic, class TPlain, class TFill>
void BuildCurvedOrPlain(bool curveUsed, const std::vector<TVector4>& curves, NodeOwner<TX3DNode>& holder,
                        const std::string& name, TAnimationBuild& build, const std::vector<float>& time,
                        TX3DFieldOrEvent* destination, TFill&& fill) {
  // The class of node depends on the timeline as a whole: one key with a curve is enough for the
  // cubic form, and its other segments then carry LinearCurve. `fill` is called with either class,
  // so it may use just the members they share.
  if (curveUsed) {
    auto* node = MakeInterpolator<TCubic>(holder, name, build, time);
    fill(*node);
    SetControlPoints(*node, curves);
    build.Add(node, node->EventSet_fraction, node->EventValue_changed, destination);
  } else {
    auto* node = MakeInterpolator<TPlain>(holder, name, build, time);
    fill(*node);
    build.Add(node, node->EventSet_fraction, node->EventValue_changed, destination);
  }
}

class TBoneTimeline : public TTimelineKeys {
public:
  // Not owned. It must be set before BuildNodes and before baking, which finds the bones to change
  // through its name.
  TBone* Bone = nullptr;
  NodeOwner<TX3DNode> Node;

  // Whether the timeline changes the bone at all.
  virtual bool HasEffect() const = 0;
  virtual void BuildNodes(TAnimationBuild& build) = 0;
  // Changes `local` as the timeline does at `t`: the value between the keys, eased through
  // the segment's curve when the timeline has curves.
  virtual void Apply(float t, TBoneLocal& local) = 0;

protected:
  // The blend of the keys around `t`: key `a`, `b` and the fraction between them.
  void Blend(float t, size_t& a, size_t& b, float& fraction) {
    // On a key, or outside the range, `b` equals `a` and the fraction is 0, so callers can blend
    // without testing for the last key. Easing applies strictly inside a segment.
    const TKeyPlace place = PlaceAmongKeys(Time, t);
    a = size_t(place.Index);
    b = place.Fraction > 0 ? a + 1 : a;
    fraction = place.Fraction;
    if (CurveUsed && fraction > 0 && a < Curves.size()) fraction = FEasing.Eased(Curves[a], fraction);
  }

private:
  TCurveEasing FEasing;
};

class TBoneTimelineVector2 : public TBoneTimeline {
public:
  std::vector<TVector2> Vectors;

protected:
  int Components() const override { return 2; }
  const char* CurveName() const override { return "bone(2D)"; }
  float ComponentValue(size_t key, int component) const override { return Vectors[key][component]; }
  TVector2 ValueAt(float t) {
    size_t a, b;
    float f;
    // Between (0, 0) at 0 s and (10, 4) at 2 s, the time 1 s gives (5, 2) without a curve. With
    // one, the fraction is eased first and may leave the range 0 to 1.
    Blend(t, a, b, f);
    return Vectors[a] + (Vectors[b] - Vectors[a]) * f;
  }
  // Builds the interpolator "BoneTimeline_KIND_BONE" routed to `destination`, with one value
  // per key made by `value`.
  template <class F>
  void BuildVectorNodes(TAnimationBuild& build, const char* kind, TX3DFieldOrEvent* destination, F&& value) {
    const std::string name = std::string("BoneTimeline_") + kind + "_" + Bone->Name;
    BuildCurvedOrPlain<TCubicBezierPositionInterpolatorNode, TPositionInterpolatorNode>(
        CurveUsed, Curves, Node, name, build, Time, destination, [&](auto& node) {
          TVector3List& values = node.FdKeyValue->Items();
          values.SetCount(int64_t(Vectors.size()));
          for (size_t i = 0; i < Vectors.size(); ++i) values.L()[i] = value(Vectors[i]);
        });
  }
};

class TBoneTimelineTranslate : public TBoneTimelineVector2 {
public:
  // A timeline that leaves the bone alone is dropped by AddBoneTimeline, so it costs no nodes and
  // routes, does not lengthen the animation and does not cause weighted meshes to be baked.
  bool HasEffect() const override {
    return std::any_of(Vectors.begin(), Vectors.end(), [](const TVector2& v) { return v.X() != 0 || v.Y() != 0; });
  }
  void BuildNodes(TAnimationBuild& build) override {
    // Keys hold offsets from the setup position, while the route replaces the transform's
    // translation, so the setup has to be added in: a setup x of 10 and a key of 5 give 15. The
    // bone's node must exist by now.
    const TVector3 setup = Bone->Node->FdTranslation->Value();
    BuildVectorNodes(build, "translate", Bone->Node->FdTranslation->EventIn(),
                     [&](const TVector2& v) { return TVector3(v.X() + setup.X(), v.Y() + setup.Y(), 0); });
    WarnSingleKey("bone", Bone->Name, "translation");
  }
  void Apply(float t, TBoneLocal& local) override { local.Position += ValueAt(t); }

protected:
  void ParseSingleValue(const TJson& key) override { Vectors.emplace_back(FloatOf(key, "x", 0), FloatOf(key, "y", 0)); }
};

class TBoneTimelineScale : public TBoneTimelineVector2 {
public:
  bool HasEffect() const override {
    return std::any_of(Vectors.begin(), Vectors.end(), [](const TVector2& v) { return v.X() != 1 || v.Y() != 1; });
  }
  // Keys are factors on the setup scale, so they are multiplied where translations are added, and
  // both the neutral value and the default for a missing axis are 1. Apply below does the same for
  // baking.
  void BuildNodes(TAnimationBuild& build) override {
    const TVector3 setup = Bone->Node->FdScale->Value();
    BuildVectorNodes(build, "scale", Bone->Node->FdScale->EventIn(),
                     [&](const TVector2& v) { return TVector3(v.X() * setup.X(), v.Y() * setup.Y(), 1); });
    WarnSingleKey("bone", Bone->Name, "scale");
  }
  void Apply(float t, TBoneLocal& local) override {
    const TVector2 v = ValueAt(t);
    local.Scale = TVector2(local.Scale.X() * v.X(), local.Scale.Y() * v.Y());
  }

protected:
  void ParseSingleValue(const TJson& key) override { Vectors.emplace_back(FloatOf(key, "x", 1), FloatOf(key, "y", 1)); }
};

class TBoneTimelineRotate : public TBoneTimeline {
public:
  std::vector<float> Angles;  // degrees

  bool HasEffect() const override {
    return std::any_of(Angles.begin(), Angles.end(), [](float a) { return a != 0; });
  }
  void BuildNodes(TAnimationBuild& build) override {
    const std::string name = "BoneTimeline_rotate_" + Bone->Name;
    // The fourth component of the node's rotation is the setup angle in radians, so the key's
    // degrees are converted before the two are added.
    const float setup = Bone->Node->FdRotation->Value().W();
    BuildCurvedOrPlain<TCubicBezier2DOrientationInterpolatorNode, TOrientationInterpolator2DNode>(
        CurveUsed, Curves, Node, name, build, Time, Bone->Node->FdRotation->EventIn(), [&](auto& node) {
          node.FdAxis->SetValue(TVector3(0, 0, 1));
          TSingleList& values = node.FdKeyValue->Items();
          values.SetCount(int64_t(Angles.size()));
          for (size_t i = 0; i < Angles.size(); ++i) values.L()[i] = float(double(Angles[i]) * DegToRad) + setup;
        });
    WarnSingleKey("bone", Bone->Name, "rotation");
  }
  void Apply(float t, TBoneLocal& local) override {
    size_t a, b;
    float f;
    Blend(t, a, b, f);
    // Angles are blended as plain numbers, without taking the shorter way round: halfway from 350
    // to 10 is 180.
    local.Rotation += Angles[a] + (Angles[b] - Angles[a]) * f;
  }

protected:
  void ParseSingleValue(const TJson& key) override {
    // Two spellings of the same member. "angle" decides as soon as it is present, even with a
    // value that is no number, which then counts as 0.
    Angles.push_back(Member(key, "angle", TJsonType::jtAny) ? FloatOf(key, "angle", 0) : FloatOf(key, "value", 0));
  }
  int Components() const override { return 1; }
  const char* CurveName() const override { return "bone(rotation)"; }
  float ComponentValue(size_t key, int) const override { return Angles[key]; }
};

class TSlotTimeline : public TTimelineKeys {
public:
  TSlot* Slot = nullptr;
  // The nodes built (the second only for colours).
  NodeOwner<TX3DNode> Node1, Node2;

  virtual void BuildNodes(TAnimationBuild& build) = 0;
};

class TSlotTimelineAttachment : public TSlotTimeline {
public:
  std::vector<std::string> AttachmentNames;

  void BuildNodes(TAnimationBuild& build) override {
    auto* node = MakeInterpolator<TIntegerSequencerNode>(Node1, "SlotTimeline_attachment_" + Slot->Name, build, Time);
    node->FdForceContinuousValue_changed->SetValue(true);
    TLongIntList& values = node->FdKeyValue->Items();
    values.SetCount(int64_t(AttachmentNames.size()));
    // Turns names into positions in Slot->Attachments, which are the switch's child indices. With
    // the entries "a", "b", "a", the key "a" gives 0 and "b" gives 1; a repeated entry has a child
    // of its own that is not chosen, since the search stops at the first match.
    for (size_t i = 0; i < AttachmentNames.size(); ++i) {
      // The switch child that shows it: the first entry of that name (ignoring case).
      int32_t index = 0;
      for (size_t a = 0; a < Slot->Attachments.size(); ++a)
        if (SameText(Slot->Attachments[a], AttachmentNames[i])) {
          index = int32_t(a);
          break;
        }
      values.L()[i] = index;
    }
    build.Add(node, node->EventSet_fraction, node->EventValue_changed, Slot->SwitchNode->FdWhichChoice->EventIn());
    WarnSingleKey("slot", Slot->Name, "attachment");
  }

protected:
  void ParseSingleValue(const TJson& key) override {
    const std::string name = StringOf(key, "name", "");
    // Adds the name to the slot so that TSlot::BuildNodes makes a child for it. A key without a
    // name adds "", which becomes an empty group and so hides the slot.
    Slot->Attachments.push_back(name);
    AttachmentNames.push_back(name);
  }
  int Components() const override { return 0; }
  float ComponentValue(size_t, int) const override { return 0; }
  // An attachment is shown or not, with nothing between, so curves are reported and left unread;
  // BuildNodes uses the times alone.
  void ParseCurves(const TJson&, bool) override {
    LogWarning("Invalid Spine JSON: Curve interpolation for slot attachments animation is not possible");
  }
};

class TSlotTimelineColor : public TSlotTimeline {
public:
  std::vector<TVector4> Colors;

  // Curves are read, not used.
  void BuildNodes(TAnimationBuild& build) override {
    // Colour and transparency are separate fields of the material, so each key's RGBA is split
    // over two interpolators with the same keys.
    auto* color = MakeInterpolator<TColorInterpolatorNode>(Node1, "SlotTimeline_color_" + Slot->Name, build, Time);
    TVector3List& rgb = color->FdKeyValue->Items();
    rgb.SetCount(int64_t(Colors.size()));
    for (size_t i = 0; i < Colors.size(); ++i) rgb.L()[i] = Colors[i].XYZ();
    auto* alpha = MakeInterpolator<TScalarInterpolatorNode>(Node2, "SlotTimeline_alpha_" + Slot->Name, build, Time);
    TSingleList& transparency = alpha->FdKeyValue->Items();
    transparency.SetCount(int64_t(Colors.size()));
    for (size_t i = 0; i < Colors.size(); ++i) transparency.L()[i] = 1 - Colors[i].W();
    // Materials is filled by TSlot::BuildNodes, which must therefore have run. Attachments placed
    // in the slot are all routed to, so the colour is right whichever one the switch shows.
    for (TUnlitMaterialNode* material : Slot->Materials) {
      build.Route(color->EventValue_changed, material->FdEmissiveColor->EventIn());
      build.Route(alpha->EventValue_changed, material->FdTransparency->EventIn());
    }
    // No destination is passed here, because the routes to the materials were made above; the call
    // still adds each node to the scene and connects it to the time sensor.
    build.Add(color, color->EventSet_fraction, nullptr, nullptr);
    build.Add(alpha, alpha->EventSet_fraction, nullptr, nullptr);
    WarnSingleKey("slot", Slot->Name, "color");
  }

protected:
  void ParseSingleValue(const TJson& key) override { Colors.push_back(HexToColor(StringOf(key, "color", "ffffffff"))); }
  int Components() const override { return 4; }
  const char* CurveName() const override { return "slot(color)"; }
  float ComponentValue(size_t key, int component) const override { return Colors[key][component]; }
};

class TDrawOrderTimeline {
public:
  TSlot* Slot = nullptr;
  // The slot's draw order at each key of the list (may be fractional).
  std::vector<float> DrawOrders;
  NodeOwner<TX3DNode> Node;

  // The slot transform's z in steps at the keys `time`.
  void BuildNodes(TAnimationBuild& build, const std::vector<float>& time) {
    // The interpolator is linear, but draw order has to jump, so each key after time 0 first
    // repeats the previous value at its own fraction. Keys at 0 and 1 s in 2 s with z 0.02 and
    // 0.05 give the fractions 0, 0.5, 0.5 and the values 0.02, 0.02, 0.05.
    NodeOwner<TPositionInterpolatorNode> node = TX3DNode::Create<TPositionInterpolatorNode>("DrawOrderTimeline_" + Slot->Name);
    TSingleList& key = node->FdKey->Items();
    TVector3List& values = node->FdKeyValue->Items();
    for (size_t b = 0; b < time.size(); ++b) {
      const float fraction = time[b] / build.Duration;
      if (time[b] != 0) {
        // Before the first key the slot keeps the place it has in the setup, which is read from
        // its node.
        const TVector3 previous = b == 0 ? Slot->Node->FdTranslation->Value() : values.L()[values.Count() - 1];
        key.Add(fraction);
        values.Add(previous);
      }
      key.Add(fraction);
      values.Add(TVector3(0, 0, float(double(DrawOrders[b]) * 0.01)));
    }
    TPositionInterpolatorNode* made = node.get();
    Node = std::move(node);
    build.Add(made, made->EventSet_fraction, made->EventValue_changed, Slot->Node->FdTranslation->EventIn());
  }
};

class TDrawOrderTimelineList {
public:
  float MaxTime = 0;
  // Shared by the timelines in Items: DrawOrders of each one has its values at the same positions
  // as the times here.
  std::vector<float> Time;
  std::vector<std::unique_ptr<TDrawOrderTimeline>> Items;

  TDrawOrderTimeline* ForSlot(const TSlot* slot) const {
    for (const auto& timeline : Items)
      if (timeline->Slot == slot) return timeline.get();
    return nullptr;
  }

  // Goes over the keys twice. The first pass finds each slot that is moved by any key, so the
  // second can give every one of them a value at every key, including the keys that do not mention
  // it.
  void Parse(const TJson& array, const TSlotList& slots, TSpineBudget& budget, const std::string& animation) {
    for (const TJson& key : array)
      if (const TJson* offsets = Member(key, "offsets", TJsonType::jtArray))
        for (const TJson& offset : *offsets) {
          if (!offset.is_object()) continue;
          TSlot* slot = &slots.Find(StringOf(offset, "slot", ""));
          if (!ForSlot(slot)) Items.emplace_back(std::make_unique<TDrawOrderTimeline>())->Slot = slot;
        }
    const int64_t count = int64_t(slots.Items.size());
    for (const TJson& key : array) {
      if (!key.is_object()) continue;
      const float t = FloatOf(key, "time", 0);
      if (!Time.empty() && t < Time.back()) throw ESpineReadError("Timeline must have increasing time values");
      Time.push_back(t);
      MaxTime = t;
      budget.AddValues(int64_t(Items.size()), animation);
      std::vector<std::pair<TSlot*, float>> values;
      if (const TJson* offsets = Member(key, "offsets", TJsonType::jtArray)) {
        // The slot moved to each draw-order position by this key.
        budget.AddValues(count, animation);
        // Indexed by the new position, so reading it from the front gives the moved slots in
        // drawing order. The budget is charged just before, as this costs one entry per slot for
        // each such key.
        std::vector<TSlot*> placed(size_t(count), nullptr);
        for (const TJson& offset : *offsets) {
          if (!offset.is_object()) continue;
          TSlot* slot = &slots.Find(StringOf(offset, "slot", ""));
          // The offset counts from the slot's setup position, not from where an earlier key left
          // it. The sum is made in 64 bits, so an extreme offset fails the range check instead of
          // wrapping round.
          const int64_t position = int64_t(IntegerOf(offset, "offset", 0)) + slot->DrawOrder;
          if (position < 0 || position >= count) {
            LogWarning("Spine", Format("Animated draworder offset incorrect, goes outside draw order range: slot \"%s\" "
                                       "with draw order %d",
                                       slot->Name, position));
            continue;
          }
          if (placed[size_t(position)])
            LogWarning("Spine", Format("Animated draworder offset incorrect, multiple slots try to take the same draw "
                                       "order: \"%s\" and \"%s\"",
                                       placed[size_t(position)]->Name, slot->Name));
          placed[size_t(position)] = slot;
        }
        NewOrderValues(slots, placed, values);
      }
      std::vector<bool> valued(Items.size(), false);
      for (const auto& [slot, value] : values) {
        // The search succeeds for every slot in `values`, since the first pass made a timeline for
        // each slot named in an offset.
        const auto found = std::find_if(Items.begin(), Items.end(), [&](const auto& tl) { return tl->Slot == slot; });
        TDrawOrderTimeline& timeline = **found;
        if (Time.size() != timeline.DrawOrders.size() + 1)
          LogWarning("Spine", "draworder timeline count incorrect, it seems that the same slot name was specified "
                              "multiple times for an offset during the same time for slot: " +
                                  slot->Name);
        timeline.DrawOrders.push_back(value);
        valued[size_t(found - Items.begin())] = true;
      }
      // A slot this key does not move goes back to its setup position, which also keeps its
      // DrawOrders as long as Time.
      for (size_t i = 0; i < Items.size(); ++i)
        if (!valued[i]) Items[i]->DrawOrders.push_back(float(Items[i]->Slot->DrawOrder));
    }
  }

private:
  // The new draw-order values of the slots placed by a key: the other slots, in slot order,
  // fill the free positions and keep their values; a run of placed positions gets values
  // strictly between the unmoved slots around it.
  static void NewOrderValues(const TSlotList& slots, const std::vector<TSlot*>& placed,
                             std::vector<std::pair<TSlot*, float>>& values) {
    // Take slots A, B, C, D at 0 to 3 and a key that moves A to position 2. B and C fill positions
    // 0 and 1 and keep their values 1 and 2, D comes next with 3, and A gets 2.5, between C and D.
    // Slots that were not moved thus need no timeline of their own.
    const int64_t count = int64_t(placed.size());
    std::vector<bool> isPlaced(size_t(count), false);
    for (TSlot* slot : placed)
      if (slot) isPlaced[size_t(slot->DrawOrder)] = true;
    size_t nextUnplaced = 0;
    const auto skipPlaced = [&] {
      while (nextUnplaced < size_t(count) && isPlaced[nextUnplaced]) ++nextUnplaced;
    };
    // One step below the first slot, so a run at the very front has a lower bound; a run at the
    // very end is bounded above by the slot count.
    double previous = -1;
    int64_t position = 0;
    while (position < count) {
      if (!placed[size_t(position)]) {
        skipPlaced();
        if (nextUnplaced < size_t(count)) previous = slots.Items[nextUnplaced++]->DrawOrder;
        ++position;
        continue;
      }
      const int64_t start = position;
      while (position < count && placed[size_t(position)]) ++position;
      const int64_t end = position - 1;
      skipPlaced();
      // The next unmoved slot is looked at but not used up, as the loop still has to give it its
      // own position.
      const double next = nextUnplaced < size_t(count) ? double(slots.Items[nextUnplaced]->DrawOrder) : double(count);
      for (int64_t k = start; k <= end; ++k)
        values.emplace_back(placed[size_t(k)], float(MapRange(double(k), double(start - 1), double(end + 1), previous, next)));
    }
  }
};

class TDeformTimeline {
public:
  float MaxTime = 0;
  // Baked into a weighted mesh timeline: builds no nodes of its own.
  bool Baked = false;
  TSlot* Slot = nullptr;
  TMeshAttachment* Attachment = nullptr;
  std::vector<float> Time;
  // The values (x, y pairs) at each key.
  std::vector<std::vector<float>> Vertices;
  bool CurveUsed = false;
  std::vector<TVector4> Curves;
  NodeOwner<TX3DNode> Node;

  void Parse(const TJson& array, bool curvesAbsolute, TSpineBudget& budget, const std::string& animation) {
    // Each key begins as a copy of the setup values and adds its differences from `offset` on:
    // with the setup 1, 1, 2, 2, the offset 2 and the vertices [0.5, 0] the result is 1, 1, 2.5,
    // 2. A key without vertices therefore returns the mesh to its setup shape.
    const std::vector<float> setup = Attachment->DeformSetupValues();
    for (const TJson& key : array) {
      if (!key.is_object()) continue;
      // Charged before the copy is made, since a short key in the file expands to a value for
      // every vertex, or every vertex and bone.
      budget.AddValues(int64_t(setup.size()), animation);
      Time.push_back(FloatOf(key, "time", 0));
      const int64_t offset = IntegerOf(key, "offset", 0);
      if (Member(key, "curve", TJsonType::jtArray)) CurveUsed = true;
      std::vector<float>& values = Vertices.emplace_back(setup);
      if (const TJson* vertices = Member(key, "vertices", TJsonType::jtArray))
        for (size_t j = 0; j < vertices->size(); ++j) {
          const int64_t at = offset + int64_t(j);
          // Checked before the write, because both `offset` and the length of the list come from
          // the file.
          if (at < 0 || at >= int64_t(values.size()))
            throw ESpineReadError(Format("Deformation of attachment \"%s\" in slot \"%s\" changes the value %d, "
                                         "outside the %d values of the mesh",
                                         Attachment->Name, Slot->Name, at, int64_t(values.size())));
          values[size_t(at)] += ValueToSingle((*vertices)[j]);
        }
    }
    if (!Time.empty()) MaxTime = Time.back();
    if (CurveUsed) ParseCurves(array, curvesAbsolute);
  }

  void BuildNodes(TAnimationBuild& build) {
    const std::string name = "DeformTimeline_" + Slot->Name;
    // Coord is null when the attachment's texture was not found and so no geometry was built; the
    // interpolator is then made without a route to a mesh.
    TX3DFieldOrEvent* destination = Attachment->Coord ? Attachment->Coord->FdPoint->EventIn() : nullptr;
    BuildCurvedOrPlain<TCubicBezierCoordinateInterpolatorNode, TCoordinateInterpolatorNode>(
        CurveUsed, Curves, Node, name, build, Time, destination, [&](auto& node) {
          TVector3List& values = node.FdKeyValue->Items();
          // The positions of all vertices at the first key come first, then those at the second,
          // as a coordinate interpolator expects.
          for (const std::vector<float>& key : Vertices)
            for (size_t i = 0; i + 1 < key.size(); i += 2) values.Add(TVector3(key[i], key[i + 1], 0));
        });
  }

  // The keys in time order (times, values and curves together, equal times in file order),
  // as baking reads them.
  void SortKeys() {
    // Parse accepts deform keys in any order, but PlaceAmongKeys searches by halving and needs
    // sorted times.
    if (std::is_sorted(Time.begin(), Time.end())) return;
    std::vector<size_t> order(Time.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Being stable, the sort keeps equal times in file order, which decides the two sides of a
    // jump.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Time[a] < Time[b]; });
    std::vector<float> time;
    std::vector<std::vector<float>> vertices;
    std::vector<TVector4> curves;
    for (size_t i : order) {
      time.push_back(Time[i]);
      vertices.push_back(std::move(Vertices[i]));
      // Curves may be empty when the timeline has none, so each index is checked before it is
      // read.
      if (i < Curves.size()) curves.push_back(Curves[i]);
    }
    Time = std::move(time);
    Vertices = std::move(vertices);
    if (CurveUsed) Curves = std::move(curves);
  }

  // The values at `t` (keys sorted), eased through the segment's curve with curves.
  void ValueAt(float t, std::vector<float>& result) {
    const TKeyPlace place = PlaceAmongKeys(Time, t);
    const std::vector<float>& a = Vertices[size_t(place.Index)];
    if (place.Fraction == 0) {
      result = a;
      return;
    }
    // A fraction above 0 comes only from inside a segment, so the next key exists.
    const std::vector<float>& b = Vertices[size_t(place.Index) + 1];
    float f = place.Fraction;
    if (CurveUsed && size_t(place.Index) < Curves.size()) f = FEasing.Eased(Curves[size_t(place.Index)], f);
    result.resize(a.size());
    for (size_t i = 0; i < a.size(); ++i) result[i] = a[i] + (b[i] - a[i]) * f;
  }

private:
  void ParseCurves(const TJson& array, bool curvesAbsolute) {
    Curves.clear();
    if (array.size() != Time.size()) {
      LogWarning("Invalid Spine JSON: Curve support requires that timeline JSON count is correct");
      CurveUsed = false;
      return;
    }
    for (size_t i = 0; i + 1 < Time.size(); ++i) {
      if (!array[i].is_object()) {
        LogWarning("Invalid Spine JSON: Curve support requires that all JSON timeline chldren are object");
        CurveUsed = false;
        return;
      }
      TVector4 curve = LinearCurve;
      const TJson* numbers = Member(array[i], "curve", TJsonType::jtArray);
      // Takes the first four numbers of a longer array too, unlike ReadCurve. With absolute curves
      // just the two times are converted; the value numbers are used as fractions as they stand,
      // since a deformation has no single start and end value to measure by.
      if (numbers && numbers->size() >= 4) {
        double v[4];
        for (size_t c = 0; c < 4; ++c) v[c] = ValueToDouble((*numbers)[c]);
        if (curvesAbsolute) {
          v[0] = MapToFraction(v[0], Time[i], Time[i + 1]);
          v[2] = MapToFraction(v[2], Time[i], Time[i + 1]);
        }
        curve = TVector4(ToSingle(v[0]), ToSingle(v[1]), ToSingle(v[2]), ToSingle(v[3]));
      }
      Curves.push_back(curve);
    }
    Curves.push_back(LinearCurve);
  }

  TCurveEasing FEasing;
};

// The sample times of baking: "t" advances by 0.15 in single precision from 0.
constexpr double SampleStep = 0.15;

// The comparison is strict, so a distance of exactly one step counts as far enough.
bool SamplesNear(float a, float b) { return double(std::abs(a - b)) < SampleStep; }

// Plays a mesh whose vertices follow several bones. X3D transforms move whole shapes, so the
// vertices are computed for a series of times, with bones and deformation combined, and played
// back as coordinates.
class TWeightedMeshTimeline {
public:
  // The attachment's index in the chosen skin, as decimal text.
  std::string Name;
  TMeshAttachment* Attachment = nullptr;
  // Every bone timeline of the animation, not owned, whether or not its bone has weights here: a
  // bone also moves when one of its ancestors does.
  std::vector<TBoneTimeline*> BoneTimelines;
  TDeformTimeline* Deform = nullptr;
  std::vector<float> Time;
  // The vertices (x, y) at each sample time.
  std::vector<std::vector<float>> Vertices;
  NodeOwner<TX3DNode> Node;

  void Calculate(const TBoneList& bones, const std::string& animationName, TSpineBudget& budget) {
    // Fixes the list of times first, as the cost charged to the budget and the room reserved for
    // the result both follow from its length.
    SampleTimes(animationName);
    const int64_t perSample = 2 * int64_t(Attachment->Weights.size());
    // Each sample holds the vertices and poses every bone.
    const int64_t work = perSample + int64_t(bones.Items.size()) + int64_t(BoneTimelines.size());
    // (Both counts stay far below 2^31 for any file, so the product does not overflow.)
    budget.AddValues(int64_t(Time.size()) * work, animationName);

    // The bones each timeline changes: every bone of its bone's name.
    std::unordered_map<std::string_view, std::vector<int32_t>> byName;
    // The keys are views of the bones' own names, which outlive this map. Bones sharing a name are
    // collected together, so a timeline moves each of them.
    for (const auto& bone : bones.Items) byName[bone->Name].push_back(bone->Index);
    std::vector<const std::vector<int32_t>*> changed(BoneTimelines.size());
    // Pointers to the values of an unordered_map survive later insertions, so they can be gathered
    // in the same loop that looks the names up.
    for (size_t i = 0; i < BoneTimelines.size(); ++i) changed[i] = &byName[BoneTimelines[i]->Bone->Name];
    // Has to come before the first ValueAt, which searches the times as a sorted list.
    if (Deform) Deform->SortKeys();

    std::vector<TBoneLocal> locals(bones.Items.size());
    std::vector<TBoneWorld> worlds(bones.Items.size());
    std::vector<float> deformed;
    Vertices.reserve(Time.size());
    for (const float t : Time) {
      // Each sample starts again from the setup pose, because Apply adds to or multiplies what it
      // finds; without the reset the changes would pile up from sample to sample.
      for (size_t b = 0; b < bones.Items.size(); ++b) locals[b] = bones.Items[b]->Local;
      for (size_t i = 0; i < BoneTimelines.size(); ++i)
        for (int32_t b : *changed[i]) BoneTimelines[i]->Apply(t, locals[size_t(b)]);
      // One pass is enough, since a parent's index is lower than its child's and its world
      // transformation is ready when the child asks for it.
      for (size_t b = 0; b < bones.Items.size(); ++b) {
        const TBone& bone = *bones.Items[b];
        worlds[b] = ComputeWorld(locals[b], bone.Parent ? &worlds[size_t(bone.Parent->Index)] : nullptr,
                                 bone.InheritScale, bone.InheritRotation);
      }
      if (Deform) Deform->ValueAt(t, deformed);
      std::vector<float>& sample = Vertices.emplace_back(size_t(perSample));
      for (size_t v = 0; v < Attachment->Weights.size(); ++v) {
        const TMeshVertex& vertex = Attachment->Weights[v];
        TVector2 p(0, 0);
        for (size_t k = 0; k < vertex.Bones.size(); ++k) {
          const TMeshVertexBone& b = vertex.Bones[k];
          // The deformation works on bone-space positions, before the bones move them, and is
          // indexed like DeformSetupValues: the vertex's offset plus two values for each bone.
          const TVector2 local = Deform ? TVector2(deformed[size_t(vertex.Offset) + 2 * k], deformed[size_t(vertex.Offset) + 2 * k + 1])
                                        : b.Position;
          // The same weighted sum as in TMeshAttachment::Parse, with the animated bones in place
          // of the setup ones, so a sample in which nothing has moved reproduces the static mesh.
          p += worlds[size_t(b.Bone->Index)].ToWorldSpace(local) * b.Weight;
        }
        sample[2 * v] = p.X();
        sample[2 * v + 1] = p.Y();
      }
    }
  }

  void BuildNodes(TAnimationBuild& build) {
    // A linear interpolator is enough even when the timelines have curves, because the easing is
    // already contained in the sampled positions.
    auto* node = MakeInterpolator<TCoordinateInterpolatorNode>(Node, "WeightedMeshTimeline_" + Name, build, Time);
    TVector3List& values = node->FdKeyValue->Items();
    // The count is exact: a sample holds two floats per weighted vertex and each pair becomes one
    // point, so `out` ends right behind the last element.
    values.SetCount(int64_t(Time.size() * Attachment->Weights.size()));
    TVector3* out = values.L();
    for (const std::vector<float>& sample : Vertices)
      for (size_t i = 0; i + 1 < sample.size(); i += 2) *out++ = TVector3(sample[i], sample[i + 1], 0);
    build.Add(node, node->EventSet_fraction, node->EventValue_changed,
              Attachment->Coord ? Attachment->Coord->FdPoint->EventIn() : nullptr);
  }

private:
  // Time := the key times of the bone timelines and the deformation, sorted, with samples
  // every 0.15 s between them that no key lies nearer than 0.15 s to (unless only an
  // uncurved deformation moves the mesh), within ContentLimits().WeightedMeshSamples.
  void SampleTimes(const std::string& animationName) {
    std::vector<float> keys;
    for (const TBoneTimeline* timeline : BoneTimelines) keys.insert(keys.end(), timeline->Time.begin(), timeline->Time.end());
    if (Deform) keys.insert(keys.end(), Deform->Time.begin(), Deform->Time.end());
    std::sort(keys.begin(), keys.end());
    // Timelines often share key times; one sample for each distinct time is enough.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    Time = keys;
    // A deformation without curves changes the vertices in straight lines between its keys, which
    // linear interpolation reproduces from the keys alone. Turning bones move vertices along arcs,
    // and curves change their speed, so these need samples in between.
    if (keys.empty() || (BoneTimelines.empty() && !(Deform && Deform->CurveUsed))) return;
    const int64_t cap = ContentLimits().WeightedMeshSamples;
    std::vector<float> added;
    size_t after = 0;  // the first key not below t
    // For keys 0 and 0.4, the time 0 lies on a key, 0.15 is far enough from both and is added, 0.3
    // is nearer than a step to 0.4 and is skipped, and 0.45 ends the loop. The samples are 0, 0.15
    // and 0.4.
    for (float t = 0; t < keys.back();) {
      while (after < keys.size() && keys[after] < t) ++after;
      // Only the keys on either side of `t` and the last sample added can be nearest, because all
      // of them are in rising order; this avoids a search at each step.
      const bool near = (after < keys.size() && SamplesNear(keys[after], t)) ||
                        (after > 0 && SamplesNear(keys[after - 1], t)) || (!added.empty() && SamplesNear(added.back(), t));
      if (!near) {
        // The keys count towards the limit but are themselves all kept, so the limit cuts the
        // extra samples alone.
        if (int64_t(keys.size() + added.size()) >= cap) {
          LogWarning("Spine", Format("Animation \"%s\" would sample the weighted mesh \"%s\" at more than %d times "
                                     "(ContentLimits().WeightedMeshSamples), the rest of it is sampled only at its keys",
                                     animationName, Attachment->Name, cap));
          break;
        }
        added.push_back(t);
      }
      // Beyond about 2^22 s the step rounds back to t in single precision.
      const float next = float(double(t) + SampleStep);
      if (!(next > t)) break;
      t = next;
    }
    Time.clear();
    Time.reserve(keys.size() + added.size());
    std::merge(keys.begin(), keys.end(), added.begin(), added.end(), std::back_inserter(Time));
  }
};

class TAnimation {
public:
  std::string Name;
  std::vector<std::unique_ptr<TBoneTimeline>> BoneTimelines;
  std::vector<std::unique_ptr<TSlotTimeline>> SlotTimelines;
  TDrawOrderTimelineList DrawOrderTimelines;
  std::vector<std::unique_ptr<TDeformTimeline>> DeformTimelines;
  std::vector<std::unique_ptr<TWeightedMeshTimeline>> WeightedMeshTimelines;
  NodeOwner<TTimeSensorNode> TimeSensor;

  void Parse(const TJson& json, const TBoneList& bones, const TSlotList& slots, const TSkin& skin, bool curvesAbsolute,
             TSpineBudget& budget) {
    // The animation refers to its bones and slots by name, so an unknown name raises, while a
    // value of another type than expected is skipped.
    if (const TJson* boneTimelines = Member(json, "bones", TJsonType::jtObject))
      for (const auto& [boneName, value] : boneTimelines->items()) {
        if (!value.is_object()) continue;
        TBone& bone = bones.Find(boneName);
        AddBoneTimeline<TBoneTimelineTranslate>(value, "translate", bone, curvesAbsolute);
        AddBoneTimeline<TBoneTimelineScale>(value, "scale", bone, curvesAbsolute);
        AddBoneTimeline<TBoneTimelineRotate>(value, "rotate", bone, curvesAbsolute);
      }
    if (const TJson* slotTimelines = Member(json, "slots", TJsonType::jtObject))
      for (const auto& [slotName, value] : slotTimelines->items()) {
        if (!value.is_object()) continue;
        TSlot& slot = slots.Find(slotName);
        if (const TJson* keys = Member(value, "attachment", TJsonType::jtArray))
          AddSlotTimeline<TSlotTimelineAttachment>(*keys, slot, curvesAbsolute);
        const TJson* colors = Member(value, "color", TJsonType::jtArray);
        // Two names for the same timeline; "color" is preferred when both are there.
        if (!colors) colors = Member(value, "rgba", TJsonType::jtArray);
        if (colors) AddSlotTimeline<TSlotTimelineColor>(*colors, slot, curvesAbsolute);
      }
    const TJson* drawOrder = Member(json, "draworder", TJsonType::jtArray);
    if (!drawOrder) drawOrder = Member(json, "drawOrder", TJsonType::jtArray);
    if (drawOrder) DrawOrderTimelines.Parse(*drawOrder, slots, budget, Name);
    if (const TJson* deform = Member(json, "deform", TJsonType::jtObject))
      if (const TJson* skinDeform = Member(*deform, skin.Name, TJsonType::jtObject))
        ParseDeform(*skinDeform, slots, skin, curvesAbsolute, budget);
    // Must come last: whether a mesh is baked, and from what, depends on the bone and deform
    // timelines collected above.
    AddWeightedMeshTimelines(bones, skin, budget);
  }

  void BuildNodes(const std::string& baseUrl, TX3DRootNode& root, TSpineBudget& budget) {
    TimeSensor = TX3DNode::Create<TTimeSensorNode>(Name, baseUrl);
    // The cycle lasts until the latest key of any timeline. Weighted mesh timelines are left out,
    // as their times derive from the bone and deform timelines.
    float duration = DrawOrderTimelines.MaxTime;
    for (const auto& timeline : BoneTimelines) duration = std::max(duration, timeline->MaxTime);
    for (const auto& timeline : SlotTimelines) duration = std::max(duration, timeline->MaxTime);
    for (const auto& timeline : DeformTimelines) duration = std::max(duration, timeline->MaxTime);
    // With nothing but keys at time 0 there is no length to divide by, so one second is used; it
    // also keeps the cycle interval positive.
    if (!(duration > 0)) duration = 1;
    TimeSensor->SetCycleInterval(duration);
    root.FdChildren->Add(TimeSensor.get());
    TAnimationBuild build{baseUrl, duration, root, *TimeSensor, budget};
    for (const auto& timeline : BoneTimelines) timeline->BuildNodes(build);
    for (const auto& timeline : SlotTimelines) timeline->BuildNodes(build);
    for (const auto& timeline : DrawOrderTimelines.Items) timeline->BuildNodes(build, DrawOrderTimelines.Time);
    for (const auto& timeline : DeformTimelines)
      if (!timeline->Baked) timeline->BuildNodes(build);
    for (const auto& timeline : WeightedMeshTimelines) timeline->BuildNodes(build);
  }

private:
  template <class TTimeline>
  void AddBoneTimeline(const TJson& json, const char* name, TBone& bone, bool curvesAbsolute) {
    const TJson* keys = Member(json, name, TJsonType::jtArray);
    if (!keys) return;
    auto timeline = std::make_unique<TTimeline>();
    timeline->Bone = &bone;
    timeline->Parse(*keys, curvesAbsolute);
    // Besides dropping timelines without effect, this ensures that each one kept has a key, since
    // a list without values has no effect either. Blend and ValueAt depend on that.
    if (timeline->HasEffect()) BoneTimelines.push_back(std::move(timeline));
  }

  template <class TTimeline>
  void AddSlotTimeline(const TJson& keys, TSlot& slot, bool curvesAbsolute) {
    auto timeline = std::make_unique<TTimeline>();
    // Set before Parse, because the attachment timeline adds to the slot's entries while it reads
    // its keys.
    timeline->Slot = &slot;
    timeline->Parse(keys, curvesAbsolute);
    SlotTimelines.push_back(std::move(timeline));
  }

  void ParseDeform(const TJson& json, const TSlotList& slots, const TSkin& skin, bool curvesAbsolute,
                   TSpineBudget& budget) {
    for (const auto& [slotName, attachments] : json.items()) {
      if (!attachments.is_object()) continue;
      for (const auto& [attachmentName, keys] : attachments.items()) {
        // Without a fallback, as the deformation belongs to this skin alone. A missing attachment
        // gives null and a warning here, so the remaining deformations are still read.
        TAttachment* attachment = skin.Attachments.Find(slotName, attachmentName, nullptr, true);
        if (!attachment) {
          LogWarning(Format("Cannot find attachment \"%s\" in slot \"%s\" to animate using deformation", attachmentName,
                            slotName));
          continue;
        }
        // Accepts the skinned type too, as it derives from TMeshAttachment. Regions, paths and
        // clipping polygons have no vertices that a deform array could address.
        auto* mesh = dynamic_cast<TMeshAttachment*>(attachment);
        if (!mesh) {
          LogWarning(Format("Attachment \"%s\" in slot \"%s\" cannot be animated using deformation, as it is not a mesh "
                            "attachment, it is %s",
                            attachmentName, slotName, attachment->ClassName()));
          continue;
        }
        if (!keys.is_array()) {
          LogWarning(Format("Attachment \"%s\" in slot \"%s\" cannot be animated: JSON error, expected array",
                            attachmentName, slotName));
          continue;
        }
        auto timeline = std::make_unique<TDeformTimeline>();
        timeline->Slot = &slots.Find(slotName);
        timeline->Attachment = mesh;
        timeline->Parse(keys, curvesAbsolute, budget, Name);
        // A deformation without keys has nothing to play.
        if (timeline->Time.empty()) {
          LogWarning("Spine", Format("Deformation of attachment \"%s\" in slot \"%s\" has no keys, ignored",
                                     attachmentName, slotName));
          continue;
        }
        DeformTimelines.push_back(std::move(timeline));
      }
    }
  }

  // The weighted meshes of the chosen skin, baked at sample times, when the animation moves
  // bones or deforms them.
  void AddWeightedMeshTimelines(const TBoneList& bones, const TSkin& skin, TSpineBudget& budget) {
    for (size_t i = 0; i < skin.Attachments.Items.size(); ++i) {
      auto* mesh = dynamic_cast<TMeshAttachment*>(skin.Attachments.Items[i].get());
      if (!mesh || !mesh->WeightedMesh()) continue;
      TDeformTimeline* deform = nullptr;
      for (const auto& timeline : DeformTimelines)
        if (timeline->Attachment->Name == mesh->Name) {
          deform = timeline.get();
          deform->Baked = true;
          break;
        }
      // Without moving bones or a deformation the mesh keeps the setup positions computed by its
      // Parse, so there is nothing to bake.
      if (BoneTimelines.empty() && !deform) continue;
      auto timeline = std::make_unique<TWeightedMeshTimeline>();
      timeline->Name = IntToStr(int64_t(i));
      timeline->Attachment = mesh;
      for (const auto& bone : BoneTimelines) timeline->BoneTimelines.push_back(bone.get());
      timeline->Deform = deform;
      timeline->Calculate(bones, Name, budget);
      WeightedMeshTimelines.push_back(std::move(timeline));
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Skeleton

class TSkeleton {
public:
  // The first bone of the list, not owned here; the scene and the weighted meshes hang from its
  // node.
  TBone* Root = nullptr;
  TBoneList Bones;
  TSlotList Slots;
  TSkinList Skins;
  std::vector<std::unique_ptr<TAnimation>> Animations;
  TSkin* DefaultSkin = nullptr;
  TSkin* CurrentSkin = nullptr;
  // Shared by parsing and building of every animation, so the limits hold for the skeleton as a
  // whole and not for each animation on its own.
  TSpineBudget Budget;

  // Fills the lists in the order of their dependencies. A chosen skin has to be known before
  // animations are read, since deformations and baked meshes are taken from it.
  void Parse(const std::string& baseUrl, const TJson& document, const std::string& skinName) {
    if (!document.is_object()) throw ESpineReadError("Spine JSON skeleton: Expected JSONObject at root");
    int32_t version[3] = {0, 0, 0};
    const TJson* skeleton = Member(document, "skeleton", TJsonType::jtObject);
    if (skeleton) {
      const std::string spine = StringOf(*skeleton, "spine", "0.0.0");
      int64_t position = 1;
      for (int i = 0; i < 3; ++i)
        if (!TryStrToInt(ReadNextToken(spine, position, {'.'}), version[i])) {
          // Stops at the first part that is no integer and leaves the rest at 0: "4.x.1" counts as
          // 4.0.0. Only the first number matters below.
          version[i] = 0;
          break;
        }
    }
    const TJson* root = &document;
    // A file with a "skeleton" object is taken as Spine even if it has an "armature" as well; of
    // several armatures the first is read.
    const bool dragonBones = !skeleton && Member(document, "armature", TJsonType::jtArray);
    if (dragonBones) {
      const TJson& armatures = *Member(document, "armature", TJsonType::jtArray);
      if (armatures.empty()) throw ESpineReadError("Dragon Bones JSON skeleton: no armatures");
      root = &armatures[0];
    }
    ParseBones(*root, dragonBones);
    ParseSlots(*root, dragonBones);
    Skins.Parse(*root, DefaultSkin, Bones, dragonBones);
    // An unknown skin gives a warning and null, and the next line replaces it with the default, so
    // a mistyped name in the URL still shows the model.
    if (!skinName.empty()) CurrentSkin = Skins.Find(skinName, true);
    if (!CurrentSkin) CurrentSkin = DefaultSkin;
    if (!CurrentSkin) return;
    LogSkins(baseUrl);
    // From major version 4 on, curve numbers are in seconds and values, before it in fractions.
    // Dragon Bones files and files without a version count as 0 and so use fractions.
    const bool curvesAbsolute = version[0] >= 4;
    if (const TJson* animations = Member(*root, "animations", TJsonType::jtObject))
      for (const auto& [name, value] : animations->items()) {
        if (!value.is_object()) continue;
        TAnimation* animation = Animations.emplace_back(std::make_unique<TAnimation>()).get();
        animation->Name = name;
        animation->Parse(value, Bones, Slots, *CurrentSkin, curvesAbsolute, Budget);
      }
  }

  void BuildNodes(const std::string& baseUrl, TTextureLoader& textures, TX3DRootNode& root) {
    // Leaves the scene without content when there is no default skin. Beyond this point
    // CurrentSkin is set too, because it takes the default when no other was found.
    if (!DefaultSkin) return;
    NodeOwner<TNavigationInfoNode> navigation = TX3DNode::Create<TNavigationInfoNode>("", baseUrl);
    navigation->FdBlendingSort->Send(std::string("2D"));
    root.FdChildren->Add(navigation.get());
    for (const auto& bone : Bones.Items) bone->BuildNodes(baseUrl);
    if (Root) root.FdChildren->Add(Root->Node.get());
    // Attachments of all skins get their nodes, used or not; those that no slot places are not
    // connected to the scene. This has to come before the slots, which read the nodes.
    for (const auto& skin : Skins.Items)
      for (const auto& attachment : skin->Attachments.Items) attachment->BuildNodes(baseUrl, textures);
    // Null when the default skin is the chosen one, so a missing attachment is not searched for
    // twice in the same list.
    const TAttachmentList* fallback = CurrentSkin == DefaultSkin ? nullptr : &DefaultSkin->Attachments;
    for (const auto& slot : Slots.Items) slot->BuildNodes(baseUrl, CurrentSkin->Attachments, fallback);
    // Last, because the timelines route to fields of bone, slot, material and coordinate nodes and
    // read their setup values.
    for (const auto& animation : Animations) animation->BuildNodes(baseUrl, root, Budget);
  }

private:
  void ParseBones(const TJson& json, bool dragonBones) {
    const char* name = dragonBones ? "bone" : "bones";
    const TJson* bones = Member(json, name, TJsonType::jtArray);
    if (!bones) throw ESpineReadError(Format("Spine / Dragon Bones JSON skeleton: Missing \"%s\" array", name));
    for (const TJson& element : *bones) {
      if (!element.is_object()) continue;
      TBone* bone = Bones.Items.emplace_back(std::make_unique<TBone>()).get();
      // Set before Parse, which searches for the parent among the bones below this index.
      bone->Index = int32_t(Bones.Items.size() - 1);
      if (!Root) Root = bone;
      // Root was set from the first bone just above, so that one must have no parent and all later
      // ones need one.
      bone->Parse(element, Bones, bone != Root, dragonBones);
    }
  }

  void ParseSlots(const TJson& json, bool dragonBones) {
    const char* name = dragonBones ? "slot" : "slots";
    const TJson* slots = Member(json, name, TJsonType::jtArray);
    if (!slots) throw ESpineReadError(Format("Spine / Dragon Bones JSON skeleton: Missing \"%s\" array", name));
    for (const TJson& element : *slots) {
      if (!element.is_object()) continue;
      TSlot* slot = Slots.Items.emplace_back(std::make_unique<TSlot>()).get();
      // Counts the slots kept, not the array's positions, so indices have no gaps when an element
      // is skipped.
      slot->DrawOrder = int32_t(Slots.Items.size() - 1);
      slot->Parse(element, Bones, dragonBones);
    }
  }

  void LogSkins(const std::string& baseUrl) const {
    // With a single skin there is no choice to report.
    if (Skins.Items.size() == 1) return;
    std::string text = Format("%s available skins: %d", baseUrl, int64_t(Skins.Items.size()));
    for (size_t i = 0; i < Skins.Items.size(); ++i)
      text += "\r\n" + Format("  Available skin %d: %s", int64_t(i), Skins.Items[i]->Name);
    text += "\r\n" + Format("Using skin: %s", CurrentSkin->Name);
    LogMultiline("Spine", text);
  }
};

}  // namespace

// The root returned holds the whole scene; the skeleton with its lists is a temporary that ends
// with the call, so nodes live on through the graph and what refers to them.
NodeOwner<TX3DRootNode> LoadSpine(TStream& stream, const std::string& baseUrl) {
  std::string skinName, atlasName;
  SpineUrlSettings(baseUrl, skinName, atlasName);
  // Done before the JSON is read, so an error in the atlas surfaces first and without the note
  // about the JSON file that is added below.
  const std::unique_ptr<TTextureLoader> textures = CreateTextureLoader(baseUrl, atlasName);
  const TJson document = ParseJsonText(ReadJsonText(stream), true);
  NodeOwner<TX3DRootNode> result = NewModelRoot(baseUrl);
  try {
    TSkeleton skeleton;
    skeleton.Parse(baseUrl, document, skinName);
    skeleton.BuildNodes(baseUrl, *textures, *result);
    // The time sensors are made by TSkeleton::BuildNodes, which leaves early without a default
    // skin; exporting would then hand over null pointers.
    if (skeleton.DefaultSkin)
      for (const auto& animation : skeleton.Animations) result->ExportNode(animation->TimeSensor.get());
  } catch (ESpineReadError& e) {
    // The exception is caught by reference and thrown again with a bare throw, so the changed
    // message travels on with the same object and its exact type is kept.
    e.SetMessage(e.Message() + " (inside " + UrlForDisplay(baseUrl) + ")");
    throw;
  }
  return result;
}

}  // namespace ostrel

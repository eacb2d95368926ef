// The Wavefront OBJ reader and its MTL materials.
#include "x3d/load/X3DLoadInternalOBJ.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/OstrelLog.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelUtils.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "x3d/X3DLoadInternalUtils.h"

namespace ostrel {

namespace {

constexpr std::string_view ObjCategory = "Wavefront OBJ";
constexpr std::string_view MaterialCategory = "Wavefront OBJ Material";

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimView(std::string_view s) {
  // Control characters count as blanks here, unlike in IsBlank. The casts to unsigned char keep
  // bytes from 0x80 up, such as UTF-8 letters in names, from comparing as negative and being
  // trimmed.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The blank-separated tokens of a text, one after the other.
class TTokens {
public:
  explicit TTokens(std::string_view text) : FText(text) {}
  // The next token; '' at the end.
  std::string_view Next() {
    while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
    const size_t start = FPos;
    while (FPos < FText.size() && !IsBlank(FText[FPos])) ++FPos;
    return FText.substr(start, FPos - start);
  }

private:
  std::string_view FText;
  size_t FPos = 0;
};

// The keyword of a line (its first token, after the text from "#" on is dropped) and the rest
// of the line, trimmed; false for a line without a keyword.
bool SplitLine(std::string_view line, std::string_view& keyword, std::string_view& rest) {
  if (const size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  size_t b = 0;
  while (b < line.size() && IsBlank(line[b])) ++b;
  if (b == line.size()) return false;
  size_t e = b;
  while (e < line.size() && !IsBlank(line[e])) ++e;
  keyword = line.substr(b, e - b);
  rest = TrimView(line.substr(e));
  return true;
}

// ASCII case-insensitive equality with a lower-case `word`.
bool KeywordIs(std::string_view keyword, std::string_view word) {
  if (keyword.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = keyword[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A number with '.' as the decimal separator: the plain form by from_chars, anything else by
// StrToFloatWithDot (which accepts the same and raises its EConvertError on bad text).
float FloatOf(std::string_view token) {
  // Only text that starts with a digit after an optional '-' takes the quick path: "-1.5" does,
  // while "+1", ".5" and "inf" go to StrToFloatWithDot, so from_chars never decides what else
  // counts as a number.
  const size_t digit = !token.empty() && token[0] == '-' ? 1 : 0;
  if (token.size() > digit && token.size() < 256 && token[digit] >= '0' && token[digit] <= '9') {
    double v;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
    // A partial match such as "1.5x" or a value out of double's range falls through to the slow
    // path, which then decides on the error.
    if (error == std::errc() && end == token.data() + token.size()) return static_cast<float>(v);
  }
  return static_cast<float>(StrToFloatWithDot(token));
}

// An integer: plain decimal digits by from_chars, anything else by StrToInt.
int32_t IntOf(std::string_view token) {
  const size_t digit = !token.empty() && token[0] == '-' ? 1 : 0;
  // At most nine digits are taken here, so the largest value, 999999999, fits in int32_t;
  // "2147483648" has ten and is left to StrToInt.
  if (token.size() > digit && token.size() <= digit + 9 && token[digit] >= '0' && token[digit] <= '9') {
    int32_t v;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
    if (error == std::errc() && end == token.data() + token.size()) return v;
  }
  return StrToInt(token);
}

// ParseVector3 of `text` (three numbers and nothing more), with the plain case read in place.
TVector3 Vector3Of(std::string_view text) {
  TTokens tokens(text);
  TVector3 v;
  for (float& component : v.Data) component = FloatOf(tokens.Next());
  if (!tokens.Next().empty()) throw EConvertError("Expected end of data when reading vector from string");
  return v;
}

// Runs `read` for each line of the text of `reader`, prefixing what it raises with `kind`,
// the URL and the line number.
template <class F>
void ReadLines(TTextReader& reader, std::string_view kind, const std::string& url, F&& read) {
  // One string serves every line, so `keyword` and `rest` are views that die with the next read; a
  // callback must copy whatever it keeps, as newmtl does with the name.
  std::string line;
  int64_t number = 0;
  while (!reader.Eof()) {
    reader.ReadlnInto(line);
    ++number;
    std::string_view keyword, rest;
    if (!SplitLine(line, keyword, rest)) continue;
    try {
      read(keyword, rest);
    } catch (Exception& e) {
      // The exception is changed in place and rethrown with a bare `throw`, so its type survives
      // and callers can still catch EConvertError or EInvalidOBJFile. An error in a library read
      // through mtllib passes here twice and carries both prefixes, the OBJ line first and the MTL
      // line after it.
      e.SetMessage(Format("%s file \"%s\", line %d: %s", kind, UrlForDisplay(url), number, e.Message()));
      throw;
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Materials

TWavefrontMaterial* TWavefrontMaterialList::TryFindName(std::string_view name) const {
  for (int64_t i = 0; i < Count(); ++i)
    if (Items(i)->Name == name) return Items(i);
  return nullptr;
}

// For example, "-s 2 2 1 -clamp on wood.png" gives Scale (2, 2, 1), Clamp true and Url "wood.png";
// the rest keeps its defaults.
TWavefrontMap ParseWavefrontMap(std::string_view text) {
  TWavefrontMap map;
  TTokens tokens(text);
  const auto flag = [&](bool& value) {
    const std::string_view token = tokens.Next();
    if (SameText(token, "on"))
      value = true;
    else if (SameText(token, "off"))
      value = false;
    else
      LogWarningFmt("Expected \"on\" of \"off\", got \"%s\"", {token});
  };
  const auto vector = [&](TVector3& value) {
    for (float& component : value.Data)
      component = static_cast<float>(StrToFloatDefWithDot(tokens.Next(), component));
  };
  for (std::string_view token = tokens.Next(); !token.empty(); token = tokens.Next()) {
    if (token == "-blendu")
      flag(map.BlendU);
    else if (token == "-blendv")
      flag(map.BlendV);
    else if (token == "-clamp")
      flag(map.Clamp);
    else if (token == "-cc")
      flag(map.ColorCorrection);
    else if (token == "-boost" || token == "-texres" || token == "-imfchan")
      tokens.Next();
    else if (token == "-mm") {
      // The values of ignored options must still be consumed, or the last branch would take them
      // for file names.
      tokens.Next();
      tokens.Next();
    } else if (token == "-o")
      vector(map.Offset);
    else if (token == "-s")
      vector(map.Scale);
    else if (token == "-t")
      vector(map.Turbulence);
    else if (token == "-bm")
      map.BumpMultiplier = static_cast<float>(StrToFloatDefWithDot(tokens.Next(), map.BumpMultiplier));
    else {
      if (!map.Url.empty())
        LogWarningFmt("Texture line contains more than one URL (submit a QRE bug): \"%s\", \"%s\"", {map.Url, token});
      map.Url = std::string(token);
    }
  }
  return map;
}

namespace {

// A colour of an MTL line: white for "xyz" and "spectral" colours; else three numbers, with
// one stray character after the third tolerated (after a warning).
TVector3 MaterialColor(std::string_view rest) {
  TTokens tokens(rest);
  const std::string_view first = tokens.Next();
  if (SameText(first, "xyz") || SameText(first, "spectral")) return TVector3(1, 1, 1);
  // The strict reading comes first; only when it fails is the text read again with the tolerance.
  // For "0.5 0.5 0.5;" the third token is bad, the second pass takes the run "0.5", skips ";" and
  // finds nothing more, so the colour is accepted.
  try {
    return Vector3Of(rest);
  } catch (const EConvertError&) {
  }
  TTokens again(rest);
  TVector3 result;
  result.Data[0] = static_cast<float>(StrToFloatWithDot(again.Next()));
  result.Data[1] = static_cast<float>(StrToFloatWithDot(again.Next()));
  // The third number is the run of number characters from the next such character on; the
  // one character after it is skipped.
  const auto isNumberChar = [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'E' || c == 'e';
  };
  std::string_view remaining = rest;
  {
    // What follows the second token.
    TTokens skip(rest);
    skip.Next();
    const std::string_view second = skip.Next();
    remaining = rest.substr(static_cast<size_t>(second.data() + second.size() - rest.data()));
  }
  size_t b = 0;
  while (b < remaining.size() && !isNumberChar(remaining[b])) ++b;
  size_t e = b;
  while (e < remaining.size() && isNumberChar(remaining[e])) ++e;
  result.Data[2] = static_cast<float>(StrToFloatWithDot(remaining.substr(b, e - b)));
  // Exactly one character may follow the number: "0.5;" passes, "0.5;;" still raises.
  if (e < remaining.size()) ++e;
  if (!TrimView(remaining.substr(e)).empty())
    throw EConvertError("Expected end of data when reading vector from string");
  LogWarningFmt("Invalid TVector3 format: \"%s\", ignored the incorrect characters at the end", {rest});
  return result;
}

}  // namespace

void ReadWavefrontMaterials(std::string_view libraryName, const std::string& baseUrl,
                            TWavefrontMaterialList& materials) {
  std::unique_ptr<TTextReader> reader;
  std::string url;
  // Only finding and opening the library is forgiven; errors from its lines, read after this
  // block, go up to the caller and end the OBJ load.
  try {
    url = CombineUrl(baseUrl, libraryName);
    reader = std::make_unique<TTextReader>(url);
  } catch (const Exception& e) {
    LogWarning(MaterialCategory, e.Message());
    return;
  }
  // Tracked for this library rather than taken from materials.Count(): the list may already hold
  // materials of an earlier library, and a value before the first newmtl must not change the last
  // of those.
  bool named = false;
  ReadLines(*reader, "Wavefront MTL", url, [&](std::string_view keyword, std::string_view rest) {
    if (KeywordIs(keyword, "newmtl")) {
      materials.Add(new TWavefrontMaterial(std::string(rest)));
      named = true;
      return;
    }
    struct TKeyword {
      std::string_view Word, Description;
    };
    // Words must be lower case for KeywordIs. A word added here also needs its own branch below,
    // because whatever no branch names ends in the final `else` and would be read as the roughness
    // map.
    static constexpr TKeyword Keywords[] = {
        {"ka", "ambient color (Ka)"},       {"kd", "diffuse color (Kd)"},
        {"ks", "specular color (Ks)"},      {"tf", "transmission filter color (Tf)"},
        {"illum", "illumination model (illum)"}, {"d", "dissolve (d)"},
        {"ns", "specular exponent (Ns)"},   {"sharpness", "sharpness"},
        {"ni", "index of refraction (Ni)"}, {"map_kd", "diffuse map (map_Kd)"},
        {"map_bump", "bump map (map_bump)"}, {"bump", "bump map (map_bump)"},
        {"map_pr", "roughness map (map_Pr)"}, {"pr", "roughness map (map_Pr)"},
    };
    const TKeyword* known = nullptr;
    for (const TKeyword& k : Keywords)
      if (KeywordIs(keyword, k.Word)) known = &k;
    // Unlisted keywords are skipped before the check on `named`, so an unknown one ahead of the
    // first newmtl is no error.
    if (!known) return;
    if (!named) throw EInvalidOBJFile(Format("Material not named yet, but it's %s specified", known->Description));
    TWavefrontMaterial& m = *materials[materials.Count() - 1];
    const std::string_view word = known->Word;
    if (word == "ka")
      m.AmbientColor = MaterialColor(rest);
    else if (word == "kd")
      m.DiffuseColor = MaterialColor(rest);
    else if (word == "ks")
      m.SpecularColor = MaterialColor(rest);
    else if (word == "tf")
      m.TransmissionFilterColor = MaterialColor(rest);
    else if (word == "illum")
      m.IlluminationModel = static_cast<float>(StrToFloatWithDot(rest));
    else if (word == "d")
      m.Opacity = static_cast<float>(StrToFloatWithDot(rest));
    else if (word == "ns") {
      m.SpecularExponent = static_cast<float>(StrToFloatWithDot(rest));
      if (m.SpecularExponent == 0) {
        LogWarningFmt("Wavefront material \"%s\" specifies specular exponent (Ns) as zero, ignoring", {m.Name});
        m.SpecularExponent = 1;
      }
    } else if (word == "sharpness")
      m.Sharpness = static_cast<float>(StrToFloatWithDot(rest));
    else if (word == "ni")
      m.IndexOfRefraction = static_cast<float>(StrToFloatWithDot(rest));
    else if (word == "map_kd")
      m.DiffuseMap = ParseWavefrontMap(rest);
    else if (word == "map_bump" || word == "bump")
      m.BumpMap = ParseWavefrontMap(rest);
    else
      m.RoughnessMap = ParseWavefrontMap(rest);
  });
}

namespace {

// Without a file name the result is null, and so the texture field is set to null. One Clamp flag
// governs both directions.
NodeOwner<TImageTextureNode> MapTexture(const TWavefrontMap& map, const std::string& baseUrl) {
  if (map.Url.empty()) return nullptr;
  NodeOwner<TImageTextureNode> texture = TX3DNode::Create<TImageTextureNode>("", baseUrl);
  texture->FdUrl->Items().Add(SearchTextureFile(baseUrl, map.Url));
  texture->FdRepeatS->SetValue(!map.Clamp);
  texture->FdRepeatT->SetValue(!map.Clamp);
  return texture;
}

bool SameBits(const TVector3& a, const TVector3& b) { return std::memcmp(&a, &b, sizeof(TVector3)) == 0; }
bool SameValues(const TVector3& a, const TVector3& b) {
  return a.Data[0] == b.Data[0] && a.Data[1] == b.Data[1] && a.Data[2] == b.Data[2];
}

}  // namespace

NodeOwner<TAppearanceNode> WavefrontMaterialAppearance(const TWavefrontMaterial& material, const std::string& baseUrl) {
  // LoadWavefrontOBJ finds the appearance again by this name, so the prefix must stay the same in
  // both places.
  NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>("Material_" + material.Name, baseUrl);
  NodeOwner<TMaterialNode> node = TX3DNode::Create<TMaterialNode>("", baseUrl);
  node->FdAmbientIntensity->SetValue(AverageComponentRatio(material.AmbientColor, material.DiffuseColor));
  node->FdDiffuseColor->SetValue(material.DiffuseColor);
  node->FdSpecularColor->SetValue(material.SpecularColor);
  // An opacity of 0.25 becomes a transparency of 0.75, and an exponent of 64 a shininess of 0.5.
  node->FdTransparency->SetValue(1 - material.Opacity);
  node->FdShininess->SetValue(material.SpecularExponent / 128);
  node->FdDiffuseTexture->SetValue(MapTexture(material.DiffuseMap, baseUrl).get());
  node->FdNormalTexture->SetValue(MapTexture(material.BumpMap, baseUrl).get());
  appearance->FdMaterial->SetValue(node.get());
  const TWavefrontMap& diffuse = material.DiffuseMap;
  // The transform is taken from the diffuse map alone and serves the whole appearance. A bump map
  // with a file name is compared with it only to warn; its own scale and offset are not used.
  if (!diffuse.Url.empty() && (!SameValues(diffuse.Scale, TVector3(1, 1, 1)) || !SameValues(diffuse.Offset, TVector3(0, 0, 0)))) {
    NodeOwner<TTextureTransform3DNode> transform = TX3DNode::Create<TTextureTransform3DNode>("", baseUrl);
    transform->FdScale->SetValue(diffuse.Scale);
    transform->FdTranslation->SetValue(diffuse.Offset);
    appearance->FdTextureTransform->SetValue(transform.get());
    const TWavefrontMap& bump = material.BumpMap;
    if (!bump.Url.empty() && (!SameBits(bump.Scale, diffuse.Scale) || !SameBits(bump.Offset, diffuse.Offset)))
      LogWarning("OBJ texture transformation that differs for diffuse and normalMap is not supported; we will apply "
                 "the same transformation for diffuse and normalMap.");
  }
  return appearance;
}

// ---------------------------------------------------------------------------------------------
// OBJ files

TObject3DOBJ::TObject3DOBJ(TStream& stream, const std::string& baseUrl) : FBaseUrl(baseUrl) {
  Verts = TX3DNode::Create<TCoordinateNode>("ObjCoordinates");
  TexCoords = TX3DNode::Create<TTextureCoordinateNode>("ObjTextureCoordinates");
  Normals = TX3DNode::Create<TNormalNode>("ObjNormals");
  TTextReader reader(&stream, false);
  ReadLines(reader, "Wavefront OBJ", baseUrl,
            [this](std::string_view keyword, std::string_view rest) { ReadLine(keyword, rest); });
}

// Lines take effect in file order: a usemtl finds only materials from libraries already named, and
// an f line takes the material current at that point. Keywords not tested here, such as "g", "o"
// and "s", are ignored.
void TObject3DOBJ::ReadLine(std::string_view keyword, std::string_view rest) {
  if (KeywordIs(keyword, "v")) {
    Verts->FdPoint->Items().Add(Vector3Of(rest));
  } else if (KeywordIs(keyword, "vt")) {
    TTokens tokens(rest);
    // Two separate statements fix the reading order, which C++ leaves open for the arguments of a
    // call. A third coordinate is not read.
    const float s = FloatOf(tokens.Next());
    const float t = FloatOf(tokens.Next());
    TexCoords->FdPoint->Items().Add(TVector2(s, t));
  } else if (KeywordIs(keyword, "vn")) {
    Normals->FdVector->Items().Add(Vector3Of(rest));
  } else if (KeywordIs(keyword, "f")) {
    ReadFace(rest);
  } else if (KeywordIs(keyword, "mtllib")) {
    ReadWavefrontMaterials(rest, FBaseUrl, Materials);
  } else if (KeywordIs(keyword, "usemtl")) {
    if (rest == "(null)") {
      FCurrentMaterial = nullptr;
    } else {
      // An unknown name also clears the current material, so the faces after it get the default
      // appearance rather than the previous material.
      FCurrentMaterial = Materials.TryFindName(rest);
      if (!FCurrentMaterial) LogWarning(ObjCategory, Format("Unknown material name \"%s\"", rest));
    }
  }
}

// Splits each corner at its slashes into position, texture and normal numbers and appends them to
// the three shared lists; the face keeps only where its ranges begin and how long they are. For "f
// 1/1 2/2 3/3" the position and texture ranges have three entries, the normal range none, and
// HasNormals is false.
void TObject3DOBJ::ReadFace(std::string_view rest) {
  TWavefrontFace face;
  face.Material = FCurrentMaterial;
  face.VertFirst = static_cast<int64_t>(VertIndices.size());
  face.TexCoordFirst = static_cast<int64_t>(TexCoordIndices.size());
  face.NormalFirst = static_cast<int64_t>(NormalIndices.size());
  // The counts read so far, as relative indexes count back from them.
  const int64_t counts[3] = {Verts->FdPoint->Count(), TexCoords->FdPoint->Count(), Normals->FdVector->Count()};
  std::vector<int32_t>* lists[3] = {&VertIndices, &TexCoordIndices, &NormalIndices};
  TTokens tokens(rest);
  for (std::string_view spec = tokens.Next(); !spec.empty(); spec = tokens.Next()) {
    bool present[3] = {false, false, false};
    size_t pos = 0;
    for (int part = 0; part < 3 && pos <= spec.size(); ++part) {
      // For "5//7" the parts are "5", "" and "7": position 4, no texture coordinate, normal 6.
      // After the last part `pos` goes one past the size and ends the loop, while `pos` equal to
      // the size still stands for an empty part, as after the slash in "5/".
      const size_t slash = spec.find('/', pos);
      const std::string_view text = spec.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
      pos = slash == std::string_view::npos ? spec.size() + 1 : slash + 1;
      if (text.empty()) continue;
      const int32_t n = IntOf(text);
      int64_t index;
      if (n > 0) {
        index = int64_t(n) - 1;
      } else if (n < 0) {
        // With 8 positions read, -1 gives 7, the latest one, and -8 gives 0; -9 would give -1 and
        // raises.
        index = counts[part] + n;
        if (index < 0) throw EInvalidOBJFile("Invalid OBJ: Index is < 0 after summing with current count");
      } else {
        throw EInvalidOBJFile("Invalid OBJ: Index is 0 (should be < 0 for relative and > 0 for absolute index)");
      }
      lists[part]->push_back(static_cast<int32_t>(index));
      present[part] = true;
    }
    if (!present[0]) throw EInvalidOBJFile(Format("Invalid OBJ vertex indexes \"%s\"", spec));
    // One corner without the part clears the flag for the whole face. Indexes other corners gave
    // stay in the list, but the range is then shorter than VertCount and LoadWavefrontOBJ leaves
    // it out.
    if (!present[1]) face.HasTexCoords = false;
    if (!present[2]) face.HasNormals = false;
  }
  face.VertCount = static_cast<int64_t>(VertIndices.size()) - face.VertFirst;
  face.TexCoordCount = static_cast<int64_t>(TexCoordIndices.size()) - face.TexCoordFirst;
  face.NormalCount = static_cast<int64_t>(NormalIndices.size()) - face.NormalFirst;
  Faces.push_back(face);
}

namespace {

// Appends the `count` indexes from `first` of `list`, then -1.
void AddIndexes(TLongIntList& items, const std::vector<int32_t>& list, int64_t first, int64_t count) {
  // One more than `count` makes room for the -1 that ends a polygon in X3D index lists: a triangle
  // 0, 1, 2 is stored as 0, 1, 2, -1.
  int32_t* out = items.GrowUninitialized(count + 1);
  std::memcpy(out, list.data() + first, static_cast<size_t>(count) * sizeof(int32_t));
  out[count] = -1;
}

}  // namespace

NodeOwner<TX3DRootNode> LoadWavefrontOBJ(TStream& stream, const std::string& baseUrl) {
  NodeOwner<TX3DRootNode> root = NewModelRoot(baseUrl);
  TObject3DOBJ obj(stream, baseUrl);

  // Built once for each material up front, so that shapes with the same material share one node
  // instead of holding copies.
  std::vector<NodeOwner<TAppearanceNode>> appearances;
  appearances.reserve(static_cast<size_t>(obj.Materials.Count()));
  for (int64_t i = 0; i < obj.Materials.Count(); ++i)
    appearances.push_back(WavefrontMaterialAppearance(*obj.Materials[i], baseUrl));
  const auto appearanceOf = [&](const TWavefrontMaterial& material) -> TAppearanceNode* {
    // With two materials of one name the first appearance wins, which agrees with TryFindName: a
    // face can only refer to the first.
    const std::string name = "Material_" + material.Name;
    for (const NodeOwner<TAppearanceNode>& a : appearances)
      if (a->Name() == name) return a.get();
    return nullptr;
  };

  for (size_t begin = 0; begin < obj.Faces.size();) {
    // Texture coordinates, normals and the appearance are set for a whole shape, so a change in
    // any of them starts a new one. Only neighbours are merged: materials A, A, B, A give three
    // shapes, and the order of the faces is kept.
    const TWavefrontFace& first = obj.Faces[begin];
    size_t end = begin + 1;
    while (end < obj.Faces.size() && obj.Faces[end].HasTexCoords == first.HasTexCoords &&
           obj.Faces[end].HasNormals == first.HasNormals && obj.Faces[end].Material == first.Material)
      ++end;
    NodeOwner<TShapeNode> shape = TX3DNode::Create<TShapeNode>("", baseUrl);
    root->FdChildren->Add(shape.get());
    if (first.Material) {
      shape->FdAppearance->SetValue(appearanceOf(*first.Material));
    } else {
      NodeOwner<TAppearanceNode> appearance = TX3DNode::Create<TAppearanceNode>("", baseUrl);
      appearance->FdMaterial->SetValue(TX3DNode::Create<TMaterialNode>("", baseUrl).get());
      shape->FdAppearance->SetValue(appearance.get());
    }
    NodeOwner<TIndexedFaceSetNode> faces = TX3DNode::Create<TIndexedFaceSetNode>("", baseUrl);
    shape->FdGeometry->SetValue(faces.get());
    faces->FdCreaseAngle->SetValue(0.5f);
    // OBJ polygons may be concave, so the set must not promise convex ones; with solid off, both
    // sides of a face are shown.
    faces->FdConvex->SetValue(false);
    faces->FdSolid->SetValue(false);
    // Each shape refers to the complete lists of the file, so the indexes need no renumbering for
    // each run.
    faces->FdCoord->SetValue(obj.Verts.get());
    if (first.HasTexCoords) faces->FdTexCoord->SetValue(obj.TexCoords.get());
    if (first.HasNormals) faces->FdNormal->SetValue(obj.Normals.get());
    TLongIntList& coordIndex = faces->FdCoordIndex->Items();
    TLongIntList& texCoordIndex = faces->FdTexCoordIndex->Items();
    TLongIntList& normalIndex = faces->FdNormalIndex->Items();
    coordIndex.Clear();
    texCoordIndex.Clear();
    normalIndex.Clear();
    for (size_t i = begin; i < end; ++i) {
      const TWavefrontFace& face = obj.Faces[i];
      AddIndexes(coordIndex, obj.VertIndices, face.VertFirst, face.VertCount);
      // The flag means that each corner gave an index, so this list has the same length as
      // coordIndex and its -1 marks fall in the same places.
      if (first.HasTexCoords) AddIndexes(texCoordIndex, obj.TexCoordIndices, face.TexCoordFirst, face.TexCoordCount);
      if (first.HasNormals) AddIndexes(normalIndex, obj.NormalIndices, face.NormalFirst, face.NormalCount);
    }
    begin = end;
  }
  return root;
}

}  // namespace ostrel

// The glTF 2.0 reader.
#include "x3d/load/X3DLoadInternalGltf.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/OstrelBoxes.h"
#include "base/OstrelContentLimits.h"
#include "base/OstrelLog.h"
#include "base/OstrelQuaternions.h"
#include "base/OstrelStringUtils.h"
#include "base/OstrelTransformation.h"
#include "files/OstrelDownload.h"
#include "files/OstrelUriUtils.h"
#include "images/OstrelImages.h"
#include "images/OstrelVideos.h"
#include "x3d/X3DLoadInternalUtils.h"
#include "x3d/load/X3DLoadInternalGltfLibrary.h"
#include "x3d/load/X3DLoadInternalLittleEndian.h"

namespace ostrel {

// Builds an X3D node graph from a glTF 2.0 stream, text or binary. TMyGltfDocument parses the
// container and keeps the JSON and the buffers, TAccessorReader decodes typed values out of those
// buffers, and TGltfReader makes the nodes. Lights and materials come first, because the scene's
// nodes refer to them; animations follow, because they target nodes already made; skins come last,
// because their meshes are baked into interpolators at the keys of those animations. TGltfReader
// holds the state these steps share, much of it by glTF index. The two globals steer texture
// orientation and the material model.
bool GltfFlipImages = true;
// When true, ReadMaterial makes a Material from the base colour and drops metallic and roughness.
// Materials with the unlit extension still become UnlitMaterial, because that test comes first.
bool GltfPhongMaterialsOnly = false;

// Puts both globals back to the values they are initialised with above; the two places must agree.
void ResetGltfSettings() {
  GltfFlipImages = true;
  GltfPhongMaterialsOnly = false;
}

// DoubleSided belongs to the derived class, so the inherited copy cannot carry it over. The cast
// relies on the inherited DeepCopyCore making a node of this same class.
TX3DNode* TGltfAppearanceNode::DeepCopyCore(TX3DNodeDeepCopyState& copyState) {
  TX3DNode* result = TAppearanceNode::DeepCopyCore(copyState);
  static_cast<TGltfAppearanceNode*>(result)->DoubleSided = DoubleSided;
  return result;
}

namespace {

constexpr std::string_view Category = "glTF";

void Warning(std::string_view message) { LogWarning(Category, message); }
template <class... A>
void WarningFmt(std::string_view format, const A&... args) {
  LogWarning(Category, Format(format, args...));
}

// ---------------------------------------------------------------------------------------------
// The document

constexpr uint32_t GlbMagic = 0x46546C67;      // "glTF"
constexpr uint32_t GlbChunkJson = 0x4E4F534A;  // "JSON"
constexpr uint32_t GlbChunkBin = 0x004E4942;   // "BIN\0"

// The deepest nesting of arrays and objects in the JSON text (strings skipped), stopping as
// soon as it passes `limit`: the glTF library converts extras recursively.
int64_t JsonNesting(const char* text, size_t size, int64_t limit) {
  // `depth` falls when a bracket closes, `deepest` does not: "[[],[[]]]" goes through 1, 2, 1, 2,
  // 3 and gives 3.
  int64_t depth = 0, deepest = 0;
  const char* p = text;
  const char* const end = text + size;
  while (p < end) {
    const char c = *p++;
    // Brackets inside a string must not count, so the string is passed over as a whole.
    if (c == '"') {
      while (p < end) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        // An unterminated string: the depth so far is the answer, and refusing the text is left to
        // the parser.
        if (!q) return deepest;
        // The quote ends the string unless an odd number of backslashes precedes it.
        size_t backslashes = 0;
        // Two backslashes are one escaped backslash, so the string ends; with one or three the
        // quote itself is escaped. `b` stops at `p`, just after the opening quote or the last
        // escaped one, so no backslash is counted twice.
        for (const char* b = q; b > p && b[-1] == '\\'; --b) ++backslashes;
        p = q + 1;
        if (backslashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      // Stopping at the first level above the limit is enough, since the caller asks just whether
      // the limit is passed.
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The parsed glTF document: the glTF library's model, read from a stream, with its buffers
// loaded through the engine's URL layer relative to the base URL.
class TMyGltfDocument {
public:
  // Loading happens in the constructor, so an object that exists holds a parsed Model; a failure
  // raises and no object is made.
  TMyGltfDocument(TStream& stream, const std::string& baseUrl) : FBaseUrl(baseUrl) { Load(stream); }

  // TAccessorReader and TGltfReader keep references to it, so it must not be moved or replaced
  // while they live.
  tinygltf::Model Model;

  // The URI of image `index` as the file gives it, for images given as data URIs (the glTF
  // library decodes those and keeps no URI); '' when it has none.
  std::string ImageDataUri(int index) {
    // Works on the second parse of the JSON text, made on first use. Text that this parser refuses
    // gives a value that is no object, and so an empty string here.
    const nlohmann::json& json = Json();
    if (!json.is_object()) return {};
    const auto images = json.find("images");
    if (images == json.end() || !images->is_array() || index < 0 || static_cast<size_t>(index) >= images->size())
      return {};
    const nlohmann::json& image = (*images)[static_cast<size_t>(index)];
    if (!image.is_object()) return {};
    const auto uri = image.find("uri");
    return uri != image.end() && uri->is_string() ? uri->get<std::string>() : std::string();
  }

  // The document-level "KHR_lights_punctual" object as the file gives it (null when none).
  // The glTF library never sees it: it refuses whole files for lights it cannot express.
  nlohmann::json Lights;

private:
  std::string FBaseUrl;
  // The whole text file or the JSON chunk of a binary one, kept so that Json() can parse it when
  // it is first asked for.
  std::string FJsonText;
  bool FJsonParsed = false;
  nlohmann::json FJson;

  nlohmann::json& Json() {
    if (!FJsonParsed) {
      // Set before parsing, so that text that fails is not parsed again at the next call.
      FJsonParsed = true;
      // Without exceptions: a failure gives a discarded value, for which is_object() is false, and
      // that is what the callers test.
      FJson = nlohmann::json::parse(FJsonText.begin(), FJsonText.end(), nullptr, false);
    }
    return FJson;
  }

  // Marked noreturn, so the checks that call it can be plain guards: after such a line its
  // condition is known to be false.
  [[noreturn]] void Fail(std::string_view reason) const {
    throw Exception(Format("Cannot read glTF file \"%s\": %s", UrlForDisplay(FBaseUrl), reason));
  }

  void Load(TStream& stream);
  void CheckBinaryContainer(const uint8_t* data, size_t size, size_t& length, size_t& jsonOffset,
                            size_t& jsonSize) const;

  // The URL of a file the document names, as the glTF library hands it over: relative to the
  // base URL, the library having already decoded the URI's escapes (encoded again here, so
  // that '#', '?' and '%' stay parts of the name).
  std::string UrlOf(const std::string& path) const {
    // A path with a protocol is an absolute URL already; encoding it again would spoil its ':' and
    // its escapes.
    if (!UrlProtocol(path).empty()) return CombineUrl(FBaseUrl, path);
    // '/' is in the set, so folders keep working: "sub/a#1 b.bin" becomes "sub/a%231%20b.bin".
    static const TSetOfChars allowed = TSetOfChars::Range('a', 'z') + TSetOfChars::Range('A', 'Z') +
                                       TSetOfChars::Range('0', '9') + TSetOfChars::Of("-._~/!$&'()*+,;=@");
    return CombineUrl(FBaseUrl, PercentEncode(path, allowed));
  }

  // These static functions are callbacks of the library; `userData` is the document that Load
  // passed to SetFsCallbacks. Exceptions become a false result, so they do not unwind through the
  // library.
  static bool FileExists(const std::string& path, void* userData) {
    try {
      return UrlFileExists(static_cast<TMyGltfDocument*>(userData)->UrlOf(path));
    } catch (const Exception&) {
      return false;
    }
  }
  // The path is passed on unchanged, because UrlOf does the resolving against the base URL.
  static std::string ExpandFilePath(const std::string& path, void*) { return path; }
  static bool ReadWholeFile(std::vector<unsigned char>* out, std::string* err, const std::string& path,
                            void* userData) {
    try {
      const std::string url = static_cast<TMyGltfDocument*>(userData)->UrlOf(path);
      std::unique_ptr<TStream> stream = Download(url, {TStreamOption::soForceMemoryStream});
      // soForceMemoryStream is what makes this cast valid.
      auto* memory = static_cast<TMemoryStream*>(stream.get());
      // The limit holds for one file, not for the sum of the buffers.
      if (memory->Size() > ContentLimits().FileByteSize)
        throw Exception(Format("File \"%s\" has %d bytes, more than the limit of one file (%d bytes)",
                               UrlForDisplay(url), memory->Size(), ContentLimits().FileByteSize));
      out->assign(memory->Memory(), memory->Memory() + memory->Size());
      // Inside the try, so that an exception from this check is reported to the library like a
      // failed download.
      CheckStreamIntact(*memory);
      return true;
    } catch (const Exception& e) {
      // Appended, because the library's message string may already hold text.
      if (err) *err += e.Message();
      return false;
    }
  }
  // The callback table has a slot for writing; it gets a refusal, since loading has no use for it.
  static bool WriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    if (err) *err += "The glTF reader writes no files";
    return false;
  }
  // Images are loaded by the reader from their URI or buffer view, never by the library.
  static bool NoImageLoader(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*,
                            int, void*) {
    // Reporting success keeps the library from failing the document over an image.
    return true;
  }
};

// Checks the sizes of the container before the library sees it and finds the JSON chunk. The total
// length stands at byte 8, the chunk's length at 12, its type at 16 and its text at 20. `length`
// becomes the declared length, which may be less than `size`; bytes after it are ignored.
void TMyGltfDocument::CheckBinaryContainer(const uint8_t* data, size_t size, size_t& length, size_t& jsonOffset,
                                           size_t& jsonSize) const {
  // The order of the checks matters: this one covers the read at 8, the one for 20 bytes the reads
  // at 12 and 16.
  if (size < 12) Fail("the binary glTF is shorter than its 12-byte header");
  length = LELongWordAt(data + 8);
  if (length > size) Fail(Format("the binary glTF declares %d bytes, but has only %d", length, size));
  if (length < 20) Fail(Format("the binary glTF (%d bytes) has no room for its JSON chunk", length));
  // 64 bits wide, so that 20 + chunkLength cannot wrap for a length near 2^32.
  const uint64_t chunkLength = LELongWordAt(data + 12);
  if (LELongWordAt(data + 16) != GlbChunkJson) Fail("the first chunk of the binary glTF is not JSON");
  if (20 + chunkLength > length)
    Fail(Format("the JSON chunk of the binary glTF (%d bytes) runs past its end (%d bytes)", chunkLength, length));
  jsonOffset = 20;
  jsonSize = static_cast<size_t>(chunkLength);
  const uint64_t next = 20 + chunkLength;
  // The second chunk is optional, and one of another type is left unchecked. With a JSON chunk of
  // 100 bytes, `next` is 120 and the binary data start at 128.
  if (next + 8 <= length && LELongWordAt(data + next + 4) == GlbChunkBin) {
    const uint64_t binLength = LELongWordAt(data + next);
    if (next + 8 + binLength > length)
      Fail(Format("the binary chunk of the binary glTF (%d bytes) runs past its end (%d bytes)", binLength, length));
  }
}

// Takes the bytes of the stream, checks size, container and nesting, removes the document's lights
// and gives the rest to the library. When it returns, Model is filled, and Lights too if the
// document has them.
void TMyGltfDocument::Load(TStream& stream) {
  const int64_t limit = ContentLimits().FileByteSize;
  // The bytes: a memory stream's in place, any other stream's read into memory.
  const TStreamBytes bytes(stream);
  const uint8_t* data = bytes.Data();
  const auto size = static_cast<size_t>(bytes.Size());
  // The library takes sizes as unsigned int, so a larger one would be cut by the casts below.
  if (static_cast<int64_t>(size) > limit || size > std::numeric_limits<unsigned int>::max())
    Fail(Format("it has more than %d bytes, the limit of one file", limit));

  tinygltf::TinyGLTF library;
  library.SetFsCallbacks({&FileExists, &ExpandFilePath, &ReadWholeFile, &WriteWholeFile, this});
  library.SetImageLoader(&NoImageLoader, nullptr);
  std::string error, warning;
  bool ok;
  // The first four bytes decide; anything else, an empty stream included, is treated as JSON text.
  const bool binary = size >= 4 && LELongWordAt(data) == GlbMagic;
  size_t length = size, jsonOffset = 0, jsonSize = size;
  if (binary) CheckBinaryContainer(data, size, length, jsonOffset, jsonSize);
  // For a text file the offset and size cover the whole input, for a binary one the first chunk.
  FJsonText.assign(reinterpret_cast<const char*>(data) + jsonOffset, jsonSize);
  // At least one level, so that a limit of 0 does not refuse even a document that is a single flat
  // object.
  const int64_t depthLimit = std::max(ContentLimits().ParseNestingDepth, 1);
  // Must come before the library is given the text, and before Json() builds a tree from it.
  if (JsonNesting(FJsonText.data(), FJsonText.size(), depthLimit) > depthLimit)
    Fail(Format("its JSON nests deeper than %d levels", depthLimit));
  // The lights are taken out of the document the library parses (a binary glTF is rebuilt
  // around the new JSON chunk).
  std::string libraryBytes;
  // A cheap search first: when the name is nowhere in the text, the extra parse is not needed and
  // the input goes to the library as it came.
  if (FJsonText.find("KHR_lights_punctual") != std::string::npos) {
    nlohmann::json& json = Json();
    if (json.is_object() && json.contains("extensions") && json["extensions"].is_object() &&
        json["extensions"].contains("KHR_lights_punctual")) {
      // Moved out before the erase, which would destroy it. The nodes' own references under the
      // same extension name stay in the document, and ReadNodeItself looks them up there.
      Lights = std::move(json["extensions"]["KHR_lights_punctual"]);
      json["extensions"].erase("KHR_lights_punctual");
      // An "extensions" object that has become empty is removed as well.
      if (json["extensions"].empty()) json.erase("extensions");
      // `replace` writes a replacement character for invalid UTF-8, where the default handler
      // would throw.
      std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      if (binary) {
        while (text.size() % 4) text += ' ';
        // What follows the JSON chunk, normally the binary chunk with its own header; 0 when the
        // JSON came last.
        const size_t rest = length - (jsonOffset + jsonSize);
        // Magic, version and old length. The length at byte 8 is overwritten below, the other two
        // are kept.
        libraryBytes.assign(reinterpret_cast<const char*>(data), 12);
        // GLB chunks are aligned to 4 bytes, hence the added spaces. A text of 101 bytes is padded
        // to 104, and with a rest of 1008 the new length is 12 + 8 + 104 + 1008 = 1132.
        const uint32_t newLength = static_cast<uint32_t>(12 + 8 + text.size() + rest);
        const uint32_t chunkHeader[2] = {static_cast<uint32_t>(text.size()), GlbChunkJson};
        std::memcpy(libraryBytes.data() + 8, &newLength, 4);
        libraryBytes.append(reinterpret_cast<const char*>(chunkHeader), 8);
        libraryBytes += text;
        libraryBytes.append(reinterpret_cast<const char*>(data) + jsonOffset + jsonSize, rest);
      } else {
        libraryBytes = std::move(text);
      }
    }
  }
  // Three cases: the rebuilt bytes, else the untouched container, else the JSON text. Empty
  // libraryBytes mean that nothing was taken out, since a dumped object has at least two
  // characters.
  const uint8_t* libraryData = libraryBytes.empty() ? (binary ? data : reinterpret_cast<const uint8_t*>(FJsonText.data()))
                                                    : reinterpret_cast<const uint8_t*>(libraryBytes.data());
  // `length` and not `size`: bytes after the declared end of a binary glTF are not passed on.
  const size_t librarySize = libraryBytes.empty() ? (binary ? length : FJsonText.size()) : libraryBytes.size();
  // Checked again, because the dumped text can be longer than the original.
  if (librarySize > std::numeric_limits<unsigned int>::max())
    Fail(Format("it has more than %d bytes, the limit of one file", limit));
  try {
    // The base directory is empty, so paths reach the callbacks without a folder in front and
    // UrlOf resolves them.
    if (binary)
      ok = library.LoadBinaryFromMemory(&Model, &error, &warning, libraryData, static_cast<unsigned int>(librarySize),
                                        "", tinygltf::REQUIRE_VERSION);
    else
      ok = library.LoadASCIIFromString(&Model, &error, &warning, reinterpret_cast<const char*>(libraryData),
                                       static_cast<unsigned int>(librarySize), "", tinygltf::REQUIRE_VERSION);
  } catch (const std::exception& e) {
    // Before Fail, so that whatever CheckIntact raises about the stream takes precedence over the
    // parse error.
    bytes.CheckIntact();
    Fail(e.what());
  }
  bytes.CheckIntact();
  // Only the JSON text is kept (for ImageDataUri); GLB buffers were copied by the library.
  if (!ok) Fail(Trim(error).empty() ? std::string("the glTF library refused it") : Trim(error));
  // A successful load can leave messages too; each line that is not blank becomes one warning.
  for (const std::string& text : {error, warning}) {
    const std::unique_ptr<TOstrelStringList> lines = SplitString(text, '\n');
    for (int64_t i = 0; i < lines->Count(); ++i)
      if (const std::string line = Trim((*lines)[i]); !line.empty()) Warning(line);
  }
}

// ---------------------------------------------------------------------------------------------
// Accessors

// Component types as numbers of bytes; 0 for a type glTF does not allow in accessors.
uint32_t ComponentSize(int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    // The library's double type ends here too; callers take 0 as a refusal.
    default: return 0;
  }
}

// Copies the bytes instead of casting the pointer, because an element in the buffer need not be
// aligned for T.
template <class T>
T LoadAs(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

// Component `c` of the element at `p` as a float: integers as they are, or mapped to [0, 1]
// (unsigned) and [-1, 1] (signed) when normalized.
float ComponentAsFloat(const uint8_t* p, int componentType, bool normalized) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return LoadAs<float>(p);
    case TINYGLTF_COMPONENT_TYPE_BYTE: {
      const float v = static_cast<float>(LoadAs<int8_t>(p));
      // -128 / 127 is a little below -1, hence the lower bound: -127 and -128 both give -1.
      return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: {
      const float v = static_cast<float>(LoadAs<uint8_t>(p));
      return normalized ? v / 255.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_SHORT: {
      const float v = static_cast<float>(LoadAs<int16_t>(p));
      return normalized ? std::max(v / 32767.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
      const float v = static_cast<float>(LoadAs<uint16_t>(p));
      return normalized ? v / 65535.0f : v;
    }
    case TINYGLTF_COMPONENT_TYPE_INT: {
      // 32-bit integers go through double, because a float holds just 24 bits exactly and the
      // division would start from a rounded value.
      const double v = LoadAs<int32_t>(p);
      return static_cast<float>(normalized ? std::max(v / 2147483647.0, -1.0) : v);
    }
    // Callers pass component types that ComponentSize has accepted, so unsigned int is the one
    // left here.
    default: {  // TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT
      const double v = LoadAs<uint32_t>(p);
      return static_cast<float>(normalized ? v / 4294967295.0 : v);
    }
  }
}

// The same as a 32-bit integer: integer types as they are (unsigned values above the
// largest signed one become it), floats truncated (NaN and out-of-range values give 0).
int32_t ComponentAsInt(const uint8_t* p, int componentType) {
  switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE: return LoadAs<int8_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return LoadAs<uint8_t>(p);
    case TINYGLTF_COMPONENT_TYPE_SHORT: return LoadAs<int16_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return LoadAs<uint16_t>(p);
    case TINYGLTF_COMPONENT_TYPE_INT: return LoadAs<int32_t>(p);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
      const uint32_t v = LoadAs<uint32_t>(p);
      return v > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                           : static_cast<int32_t>(v);
    }
    // Float is the type left. 2147483648.0f is exactly 2^31, so the strict comparison keeps the
    // cast inside the range of int32_t, where it is defined.
    default: {
      const float v = LoadAs<float>(p);
      return std::isfinite(v) && v > -2147483648.0f && v < 2147483648.0f ? static_cast<int32_t>(v) : 0;
    }
  }
}

template <class T>
void ConvertElement(const uint8_t* p, int componentType, uint32_t componentSize, bool normalized, uint32_t n,
                    T* out) {
  // The components of one element lie packed; a gap made by a stride is between elements, and the
  // caller steps over it. Integer output ignores `normalized`.
  for (uint32_t c = 0; c < n; ++c, p += componentSize) {
    if constexpr (std::is_same_v<T, float>)
      out[c] = ComponentAsFloat(p, componentType, normalized);
    else
      out[c] = ComponentAsInt(p, componentType);
  }
}

const char* AccessorTypeName(int type) {
  switch (type) {
    case TINYGLTF_TYPE_SCALAR: return "SCALAR";
    case TINYGLTF_TYPE_VEC2: return "VEC2";
    case TINYGLTF_TYPE_VEC3: return "VEC3";
    case TINYGLTF_TYPE_VEC4: return "VEC4";
    case TINYGLTF_TYPE_MAT2: return "MAT2";
    case TINYGLTF_TYPE_MAT3: return "MAT3";
    case TINYGLTF_TYPE_MAT4: return "MAT4";
    default: return "unknown";
  }
}

// True when the sum does not fit. `sum` then holds the wrapped value, so callers test the result
// before they use it.
bool AddOverflows(uint64_t a, uint64_t b, uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }
bool MulOverflows(uint64_t a, uint64_t b, uint64_t& product) { return __builtin_mul_overflow(a, b, &product); }

// Decodes accessors into typed lists, checking every range against the bufferView and the
// buffer in 64-bit arithmetic; nothing is read outside a buffer.
class TAccessorReader {
public:
  // Keeps a reference, so the model must outlive this object.
  explicit TAccessorReader(const tinygltf::Model& model) : FModel(model) {}

  // The elements of accessor `index` as `components` numbers each (0: as many as the
  // accessor's type has, given back in `components`). False, after a warning, when the
  // accessor is missing, has another number of components, or lies outside its buffer.
  template <class T>
  bool Read(int index, uint32_t& components, std::vector<T>& out) {
    // Cleared first, so that a refused accessor leaves an empty list and not old values.
    out.clear();
    return Read<T>(index, components, [&](size_t items) {
      out.resize(items);
      return out.data();
    });
  }
  // The same into memory that `allocate(items)` gives (items numbers of type T), which is
  // asked for only once everything is checked.
  template <class T, class Allocate>
  bool Read(int index, uint32_t& components, Allocate&& allocate) {
    // The checks come before `allocate`: index, type, number of components, size, the range in the
    // view, then the sparse parts. A false result therefore means that the caller's list was not
    // grown.
    if (index < 0 || static_cast<size_t>(index) >= FModel.accessors.size()) {
      WarningFmt("Missing glTF accessor (index %d, but we only have %d accessors)", index, FModel.accessors.size());
      return false;
    }
    const tinygltf::Accessor& accessor = FModel.accessors[static_cast<size_t>(index)];
    const int32_t typeComponents = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(accessor.type));
    const uint32_t componentSize = ComponentSize(accessor.componentType);
    if (typeComponents <= 0 || componentSize == 0) {
      WarningFmt("glTF accessor %d has an unsupported type %d or component type %d", index, accessor.type,
                 accessor.componentType);
      return false;
    }
    const auto n = static_cast<uint32_t>(typeComponents);
    // 0 means that the caller takes what the accessor has. Otherwise a VEC3 where 4 components
    // were asked for is refused, not converted.
    if (components != 0 && components != n) {
      WarningFmt("glTF accessor %d holds %s values, expected %d components", index, AccessorTypeName(accessor.type),
                 components);
      return false;
    }
    components = n;
    const uint64_t count = accessor.count;
    const uint64_t elementSize = uint64_t(n) * componentSize;
    uint64_t outItems = 0, outBytes = 0;
    // The products are tested for overflow before they are compared with the limits. 1000 VEC3
    // elements read as floats are 3000 items and 12000 bytes. The byte limit concerns the decoded
    // values, so 8-bit components count four times their stored size.
    if (MulOverflows(count, n, outItems) || MulOverflows(outItems, sizeof(T), outBytes) ||
        static_cast<int64_t>(count) > ContentLimits().VertexBudget ||
        outBytes > static_cast<uint64_t>(ContentLimits().FileByteSize)) {
      WarningFmt("glTF accessor %d has too many elements (%d)", index, count);
      return false;
    }
    // Stays null when the accessor has no bufferView; its elements are then zeros, which sparse
    // values may replace.
    const uint8_t* start = nullptr;
    uint64_t stride = elementSize;
    if (accessor.bufferView >= 0) {
      // `true`, because vertex data may be interleaved and the view's byteStride then applies. The
      // sparse parts below pass false and are read packed.
      if (!ViewRange(index, accessor.bufferView, accessor.byteOffset, elementSize, count, true, start, stride))
        return false;
    }
    // Sparse values are checked before anything is allocated.
    const uint8_t* sparseIndexes = nullptr;
    const uint8_t* sparseValues = nullptr;
    uint64_t sparseCount = 0;
    uint32_t sparseIndexSize = 0;
    if (accessor.sparse.isSparse) {
      // `sparse.count` is signed in the library, so a negative value is refused before the cast
      // would make it huge.
      if (accessor.sparse.count < 0 || static_cast<uint64_t>(accessor.sparse.count) > count) {
        WarningFmt("glTF accessor %d has %d sparse values for its %d elements", index, accessor.sparse.count, count);
        return false;
      }
      sparseCount = static_cast<uint64_t>(accessor.sparse.count);
      sparseIndexSize = ComponentSize(accessor.sparse.indices.componentType);
      if (sparseIndexSize == 0 || accessor.sparse.indices.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT ||
          accessor.sparse.indices.byteOffset < 0 || accessor.sparse.values.byteOffset < 0) {
        WarningFmt("glTF accessor %d has invalid sparse indices", index);
        return false;
      }
      uint64_t unusedStride;
      if (!ViewRange(index, accessor.sparse.indices.bufferView, static_cast<uint64_t>(accessor.sparse.indices.byteOffset),
                     sparseIndexSize, sparseCount, false, sparseIndexes, unusedStride) ||
          !ViewRange(index, accessor.sparse.values.bufferView, static_cast<uint64_t>(accessor.sparse.values.byteOffset),
                     elementSize, sparseCount, false, sparseValues, unusedStride))
        return false;
      // Every target is checked now, since the loop that writes the sparse values later tests
      // nothing.
      for (uint64_t i = 0; i < sparseCount; ++i) {
        const uint64_t target = SparseIndex(sparseIndexes + i * sparseIndexSize, accessor.sparse.indices.componentType);
        if (target >= count) {
          WarningFmt("glTF accessor %d has a sparse index %d, but only %d elements", index, target, count);
          return false;
        }
      }
    }
    // The last step that can fail; what follows writes each of the outItems numbers.
    T* out = allocate(static_cast<size_t>(outItems));
    if (!start) {
      // The size test keeps the null pointer of an empty list away from memset, and the one below
      // from memcpy: both want valid pointers even for 0 bytes.
      if (outBytes > 0) std::memset(out, 0, static_cast<size_t>(outBytes));
    } else if (std::is_same_v<T, float> && accessor.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT &&
               stride == elementSize) {
      // Tightly packed floats are already in the wanted form, so one copy does. A view with a
      // larger stride goes through the loop instead.
      if (outBytes > 0) std::memcpy(out, start, static_cast<size_t>(outBytes));
    } else {
      for (uint64_t i = 0; i < count; ++i)
        ConvertElement(start + i * stride, accessor.componentType, componentSize, accessor.normalized, n, out + i * n);
    }
    // After the base values, because the sparse ones replace them: target 5 of a VEC3 accessor
    // overwrites the numbers 15, 16 and 17.
    for (uint64_t i = 0; i < sparseCount; ++i) {
      const uint64_t target = SparseIndex(sparseIndexes + i * sparseIndexSize, accessor.sparse.indices.componentType);
      ConvertElement(sparseValues + i * elementSize, accessor.componentType, componentSize, accessor.normalized, n,
                     out + target * n);
    }
    return true;
  }

  // The number of elements of accessor `index`; -1 when it does not exist.
  int64_t Count(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FModel.accessors.size()) return -1;
    return static_cast<int64_t>(FModel.accessors[static_cast<size_t>(index)].count);
  }
  int32_t Type(int index) const {
    // -1 is no accessor type of the library, so a caller's comparison with one simply fails for an
    // index that does not exist.
    if (index < 0 || static_cast<size_t>(index) >= FModel.accessors.size()) return -1;
    return FModel.accessors[static_cast<size_t>(index)].type;
  }

  // The bytes of bufferView `index` (checked against its buffer); false after a warning.
  bool ViewBytes(int index, const uint8_t*& bytes, uint64_t& size) const {
    if (index < 0 || static_cast<size_t>(index) >= FModel.bufferViews.size()) {
      WarningFmt("Missing glTF bufferView (index %d, but we only have %d bufferViews)", index,
                 FModel.bufferViews.size());
      return false;
    }
    const tinygltf::BufferView& view = FModel.bufferViews[static_cast<size_t>(index)];
    if (view.buffer < 0 || static_cast<size_t>(view.buffer) >= FModel.buffers.size()) {
      WarningFmt("Missing glTF buffer (index %d, but we only have %d buffers) of bufferView %d", view.buffer,
                 FModel.buffers.size(), index);
      return false;
    }
    const std::vector<unsigned char>& data = FModel.buffers[static_cast<size_t>(view.buffer)].data;
    uint64_t end;
    // Offset and length come from the file, so their sum may overflow; a wrapped sum could pass
    // for a small end.
    if (AddOverflows(view.byteOffset, view.byteLength, end) || end > data.size()) {
      WarningFmt("glTF bufferView %d (%d bytes from offset %d) lies outside its buffer %d (%d bytes)", index,
                 view.byteLength, view.byteOffset, view.buffer, data.size());
      return false;
    }
    // The pointer leads into the model's buffer, without a copy, and is valid as long as the model
    // is.
    bytes = data.data() + view.byteOffset;
    size = view.byteLength;
    return true;
  }

private:
  const tinygltf::Model& FModel;

  // Indexes have no sign: the signed types are read like their unsigned counterparts, so the byte
  // 0xFF is 255 and not -1.
  static uint64_t SparseIndex(const uint8_t* p, int componentType) {
    switch (componentType) {
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
      case TINYGLTF_COMPONENT_TYPE_BYTE: return LoadAs<uint8_t>(p);
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      case TINYGLTF_COMPONENT_TYPE_SHORT: return LoadAs<uint16_t>(p);
      default: return LoadAs<uint32_t>(p);
    }
  }

  // The first of `count` elements of `elementSize` bytes at `offset` in bufferView
  // `viewIndex`, with the stride between them (the view's byteStride when `useViewStride`
  // and it has one, else the element size); false after a warning when any byte of them lies
  // outside the view or the view outside its buffer.
  bool ViewRange(int accessorIndex, int viewIndex, uint64_t offset, uint64_t elementSize, uint64_t count,
                 bool useViewStride, const uint8_t*& start, uint64_t& stride) const {
    const uint8_t* bytes;
    uint64_t size;
    // ViewBytes comes first, as it also proves that viewIndex is valid for the lookup in the next
    // line.
    if (!ViewBytes(viewIndex, bytes, size)) return false;
    const tinygltf::BufferView& view = FModel.bufferViews[static_cast<size_t>(viewIndex)];
    stride = useViewStride && view.byteStride != 0 ? view.byteStride : elementSize;
    // A stride below the element size would make neighbouring elements overlap.
    if (stride < elementSize) {
      WarningFmt("glTF accessor %d has elements of %d bytes, larger than the byteStride %d of its bufferView %d",
                 accessorIndex, elementSize, stride, viewIndex);
      return false;
    }
    // The last element needs its own bytes but no gap after it: 3 elements of 12 bytes with stride
    // 16 span 16 * 2 + 12 = 44 bytes, so from offset 4 the view must have 48. `count - 1` is why 0
    // elements are handled apart.
    uint64_t span = 0, end = 0;
    if (count > 0 && (MulOverflows(stride, count - 1, span) || AddOverflows(span, elementSize, span) ||
                      AddOverflows(span, offset, end) || end > size)) {
      WarningFmt("glTF accessor %d (%d elements of %d bytes, %d bytes apart, from offset %d) lies outside its "
                 "bufferView %d (%d bytes)",
                 accessorIndex, count, elementSize, stride, offset, viewIndex, size);
      return false;
    }
    // For an empty accessor an offset equal to the size is accepted; `start` then points just past
    // the view and is not read.
    if (count == 0 && offset > size) {
      WarningFmt("glTF accessor %d starts at offset %d, outside its bufferView %d (%d bytes)", accessorIndex, offset,
                 viewIndex, size);
      return false;
    }
    start = bytes + offset;
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// Values of the JSON tree

bool IsIdentityMatrix(const std::vector<double>& m) {
  // The diagonal of 16 numbers is at 0, 5, 10 and 15. The vector must have at least 16 entries,
  // which the caller checks first.
  for (size_t i = 0; i < 16; ++i) {
    const double identity = i % 5 == 0 ? 1.0 : 0.0;
    // Bits are compared, so -0.0 is not taken for 0; such a matrix is decomposed like any other.
    if (std::memcmp(&m[i], &identity, sizeof(double)) != 0) return false;
  }
  return true;
}

// The name of a kind of JSON value, as the JSON reader calls it.
const char* ValueKindName(const tinygltf::Value& v) {
  switch (v.Type()) {
    case tinygltf::NULL_TYPE: return "null";
    case tinygltf::REAL_TYPE:
    case tinygltf::INT_TYPE: return "number";
    case tinygltf::BOOL_TYPE: return "boolean";
    case tinygltf::STRING_TYPE: return "string";
    case tinygltf::ARRAY_TYPE: return "array";
    case tinygltf::BINARY_TYPE: return "binary";
    default: return "object";
  }
}

// The number `key` of a JSON object; `fallback` when it has none.
double NumberOr(const nlohmann::json& object, const char* key, double fallback) {
  if (!object.is_object()) return fallback;
  const auto v = object.find(key);
  // A member of another type counts as absent: the string "1" gives the fallback.
  return v != object.end() && v->is_number() ? v->get<double>() : fallback;
}

// The member `key` of a tinygltf object value; null when `v` is no object or has no such member.
const tinygltf::Value* Member(const tinygltf::Value& v, const char* key) {
  if (!v.IsObject() || !v.Has(key)) return nullptr;
  // The pointer leads into `v` and is valid no longer than it.
  return &v.Get(key);
}

double NumberOr(const tinygltf::Value& object, const char* key, double fallback) {
  const tinygltf::Value* v = Member(object, key);
  return v && v->IsNumber() ? v->GetNumberAsDouble() : fallback;
}

// Custom properties of a glTF object as metadata of the node made from it.
void ReadExtras(const tinygltf::Value& extras, TX3DNode& node) {
  if (!extras.IsObject()) return;
  // Metadata belong to TAbstractNode; for another kind of node the extras are passed over
  // silently.
  auto* metaNode = dynamic_cast<TAbstractNode*>(&node);
  if (!metaNode) return;
  for (const auto& [key, value] : extras.Get<tinygltf::Value::Object>()) {
    // Each property has its own try, so one that raises costs a warning and the others are still
    // read.
    try {
      if (value.IsString()) {
        metaNode->SetMetadataString(key, value.Get<std::string>());
      } else if (value.IsBool()) {
        metaNode->SetMetadataBoolean(key, value.Get<bool>());
      } else if (value.IsNumber()) {
        metaNode->SetMetadataDouble(key, value.GetNumberAsDouble());
      } else if (value.IsArray()) {
        const auto& items = value.Get<tinygltf::Value::Array>();
        // Without a first item there is nothing to tell the type, so an empty array leaves no
        // metadata.
        if (items.empty()) continue;
        // The first item sets the type of the array. Items of another type are left out with a
        // warning and the rest keep their index: [1, "a", 3] writes indexes 0 and 2.
        const tinygltf::Value& first = items[0];
        if (!first.IsString() && !first.IsBool() && !first.IsNumber()) {
          WarningFmt("Cannot read glTF extra \"%s\", unexpected type inside array %s", key, ValueKindName(first));
          continue;
        }
        for (size_t i = 0; i < items.size(); ++i) {
          const tinygltf::Value& item = items[i];
          const auto index = static_cast<uint32_t>(i);
          if (first.IsString() && item.IsString())
            metaNode->SetMetadataString(key, index, item.Get<std::string>());
          else if (first.IsBool() && item.IsBool())
            metaNode->SetMetadataBoolean(key, index, item.Get<bool>());
          else if (first.IsNumber() && item.IsNumber())
            metaNode->SetMetadataDouble(key, index, item.GetNumberAsDouble());
          else
            WarningFmt("Cannot read glTF extra \"%s\" index %d, different type than 1st array item", key, i);
        }
      } else {
        WarningFmt("Cannot read glTF extra \"%s\", unexpected type %s", key, ValueKindName(value));
      }
    } catch (const Exception& e) {
      WarningFmt("Cannot read glTF extra \"%s\": %s", key, e.Message());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The reader

enum class TInterpolatorPath { ipTranslation, ipRotation, ipScale };

// One animated field. The pointers are borrowed, since both nodes belong to the graph below the
// root. Path also tells the class of Node: an orientation interpolator for ipRotation, a position
// interpolator for the two others. SetTime casts by it.
struct TInterpolator {
  TAbstractInterpolatorNode* Node;
  TTransformNode* Target;
  TInterpolatorPath Path;
};

// One glTF animation turned into nodes. It is kept even when none of its channels could be used,
// and BakeShape goes through its interpolators again to learn the keys.
struct TAnimation {
  TTimeSensorNode* TimeSensor;
  std::vector<TInterpolator> Interpolators;
};

// A skinned mesh noted while the node tree is read. Its joints may be nodes that are read later,
// so the work waits for InitializeSkins. Shapes is the mesh's Group, Holder the Transform it was
// put into.
struct TSkinToInitialize {
  int Skin;
  TGroupNode* Shapes;
  TTransformNode* Holder;
};

// The per-vertex skinning data of a primitive, from JOINTS_0 and WEIGHTS_0.
struct TSkinVertices {
  TVector4IntegerList Joints;
  TVector4List Weights;
  // Set when the attribute is present, even if its accessor was refused; BakeShape notices that by
  // the counts.
  bool HasJoints = false, HasWeights = false;
};

// The node lights of the document-level extension, by light index; entries that give no
// light (not an object, an unknown type) are null, so that later indexes stay aligned.
struct TPunctualLights {
  std::vector<NodeOwner<TAbstractLightNode>> Lights;
};

class TGltfReader;

// The pose of the whole glTF node tree at one time of one animation.
class TAnimationSampler {
public:
  // The reader's Nodes, FNodeIndexes and FSceneRoots must be filled before SetTime is called.
  explicit TAnimationSampler(TGltfReader& reader) : FReader(reader) {}
  // Evaluates every node's transformation at `time` (a key of the animation's interpolators).
  void SetTime(const TAnimation& animation, float time);
  // Relative to the scene root and valid until the next SetTime. The node must be one that the
  // scene roots reach, as the others are not computed.
  const TTransformation& Transformation(int nodeIndex) const { return FTransformations[static_cast<size_t>(nodeIndex)]; }

private:
  TGltfReader& FReader;
  // Local values by glTF node index, filled anew by each SetTime; keeping them as members spares
  // an allocation per key.
  std::vector<TVector3> FTranslations, FScales;
  std::vector<TVector4> FRotations;
  std::vector<TTransformation> FTransformations;
  std::vector<uint8_t> FVisited;
};

class TGltfReader {
public:
  // FDocument is declared before FModel and FAccessors and has to stay there: members are
  // initialised in the order of declaration, and these two refer to the loaded model.
  TGltfReader(TStream& stream, const std::string& baseUrl)
      : FBaseUrl(baseUrl), FDocument(stream, baseUrl), FModel(FDocument.Model), FAccessors(FModel) {}

  NodeOwner<TX3DRootNode> Read();

private:
  friend class TAnimationSampler;

  std::string FBaseUrl;
  TMyGltfDocument FDocument;
  const tinygltf::Model& FModel;
  TAccessorReader FAccessors;
  // Borrowed from the root that Read() owns; null before Read() and after it.
  TX3DRootNode* FRoot = nullptr;

  // The working state.
  std::vector<TTransformNode*> Nodes;
  // From an imported Transform back to its glTF index; filled by InitializeSkins, when Nodes is
  // complete.
  std::unordered_map<const TTransformNode*, int> FNodeIndexes;
  // In step with FModel.materials, so a primitive's material index can be used directly. Shapes
  // with the same index share the node.
  std::vector<NodeOwner<TGltfAppearanceNode>> Materials;
  NodeOwner<TGltfAppearanceNode> DefaultAppearance;
  TPunctualLights Lights;
  std::vector<TSkinToInitialize> SkinsToInitialize;
  std::vector<TAnimation> Animations;
  // Kept so that TAnimationSampler walks the tree from the same roots as ReadNodes.
  std::vector<int> FSceneRoots;
  // Joints and weights wait here, by geometry node, between ReadAttribute and BakeShape.
  std::unordered_map<const TAbstractGeometryNode*, TSkinVertices> FSkinVertices;
  // Counts repeated reads over the whole scene, not per node.
  int64_t FNodeCopies = 0;
  bool FNodeCopiesWarned = false;

  // Document, nodes, cameras, lights.
  void ReadLights();
  void ReadNodes(const std::vector<int>& roots);
  TTransformNode* ReadNodeItself(int index, TMFNode& parentChildren);
  void ReadCamera(const tinygltf::Camera& camera, TTransformNode& transform);
  NodeOwner<TAbstractLightNode> ReadLight(const nlohmann::json& light);

  // Meshes and primitives.
  TGroupNode* ReadMesh(int meshIndex, TTransformNode& parent);
  void ReadPrimitive(const tinygltf::Primitive& primitive, TGroupNode& group);
  void ReadAttribute(const std::string& name, int accessor, TShapeNode& shape, TAbstractGeometryNode& geometry,
                     TMultiTextureCoordinateNode*& texCoords);

  // Materials and textures.
  NodeOwner<TGltfAppearanceNode> ReadMaterial(const tinygltf::Material& material);
  TAbstractSingleTextureNode* ReadTexture(int index, int texCoord, std::string& mapping);

  // Skins and animations.
  void ReadAnimation(const tinygltf::Animation& animation);
  TAbstractInterpolatorNode* ReadSampler(const tinygltf::Animation& animation, int samplerIndex,
                                         TTransformNode& target, TInterpolatorPath path, TTimeSensorNode& sensor,
                                         float& lastKeyTime);
  void InitializeSkins();
  void InitializeSkin(const TSkinToInitialize& skin);
  void BakeShape(TShapeNode& shape, const tinygltf::Skin& skin, const std::vector<int>& joints,
                 const TMatrix4List& inverseBindMatrices, TX3DNode* skeletonRoot, int skeletonRootIndex);

  template <class T>
  bool Read(int accessor, uint32_t components, std::vector<T>& out) {
    // `components` is a copy made for this call, since the accessor reader writes to it; callers
    // can therefore pass a plain number.
    return FAccessors.Read(accessor, components, out);
  }
  // Accessor `accessor` appended to `list` as items of `components` floats (or integers).
  template <class TComponent, class TList>
  bool ReadInto(int accessor, uint32_t components, TList& list) {
    return FAccessors.Read<TComponent>(accessor, components, [&](size_t items) {
      // An item of the list must be exactly `components` numbers of TComponent, without padding.
      // The list grows just when the accessor has passed its checks: 300 floats at 3 components
      // add 100 vectors.
      return reinterpret_cast<TComponent*>(list.GrowUninitialized(static_cast<int64_t>(items / components)));
    });
  }
};

// ---------------------------------------------------------------------------------------------
// Lights

NodeOwner<TAbstractLightNode> TGltfReader::ReadLight(const nlohmann::json& light) {
  // A type that is absent or no string becomes empty text and ends in the warning below.
  const auto typeValue = light.find("type");
  const std::string type = typeValue != light.end() && typeValue->is_string() ? typeValue->get<std::string>() : "";
  NodeOwner<TAbstractLightNode> result;
  if (type == "directional") {
    NodeOwner<TDirectionalLightNode> node = TX3DNode::Create<TDirectionalLightNode>("", FBaseUrl);
    // A glTF light shines along the -Z axis of its node; the Transform above turns it.
    node->FdDirection->SetValue(TVector3(0, 0, -1));
    result = std::move(node);
  } else if (type == "point") {
    result = TX3DNode::Create<TPointLightNode>("", FBaseUrl);
  } else if (type == "spot") {
    NodeOwner<TSpotLightNode> node = TX3DNode::Create<TSpotLightNode>("", FBaseUrl);
    node->FdDirection->SetValue(TVector3(0, 0, -1));
    const auto spot = light.find("spot");
    // Gives the reference below something to bind to. It is no object, so NumberOr returns the
    // fallbacks for it.
    const nlohmann::json none;
    const nlohmann::json& spotObject = spot != light.end() ? *spot : none;
    node->FdBeamWidth->SetValue(static_cast<float>(NumberOr(spotObject, "innerConeAngle", 0)));
    node->FdCutOffAngle->SetValue(static_cast<float>(NumberOr(spotObject, "outerConeAngle", std::numbers::pi / 4)));
    result = std::move(node);
  } else {
    WarningFmt("Invalid glTF light type \"%s\"", type);
    return nullptr;
  }
  // A global light is not limited to the Transform it is put into.
  result->FdGlobal->SetValue(true);
  if (const auto name = light.find("name"); name != light.end() && name->is_string())
    result->SetName(name->get<std::string>());
  result->FdIntensity->SetValue(static_cast<float>(NumberOr(light, "intensity", 1)));
  TVector3 color(1, 1, 1);
  // Components that are absent or no numbers stay 1: [0.5] gives (0.5, 1, 1).
  if (const auto c = light.find("color"); c != light.end() && c->is_array())
    for (size_t i = 0; i < 3 && i < c->size(); ++i)
      if ((*c)[i].is_number()) color.Data[i] = (*c)[i].get<float>();
  result->FdColor->SetValue(color);
  if (auto* positional = dynamic_cast<TAbstractPositionalLightNode*>(result.get())) {
    const float range = static_cast<float>(NumberOr(light, "range", 0));
    // An absent range or 0 becomes -1, since a light of radius 0 would reach nothing.
    positional->FdRadius->SetValue(range == 0 ? -1.0f : range);
    // The three numbers weigh 1, d and d * d in the divisor, so this is falloff by the square of
    // the distance: a quarter of the intensity at distance 2.
    positional->FdAttenuation->SetValue(TVector3(0, 0, 1));
  }
  return result;
}

void TGltfReader::ReadLights() {
  const nlohmann::json& extension = FDocument.Lights;
  if (!extension.is_object()) return;
  const auto lights = extension.find("lights");
  if (lights == extension.end() || !lights->is_array()) return;
  for (const nlohmann::json& light : *lights) Lights.Lights.push_back(light.is_object() ? ReadLight(light) : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Nodes and cameras

void TGltfReader::ReadCamera(const tinygltf::Camera& camera, TTransformNode& transform) {
  NodeOwner<TAbstractViewpointNode> viewpoint;
  // Any type but "orthographic" is read as a perspective camera.
  if (camera.type == "orthographic") {
    NodeOwner<TOrthoViewpointNode> node = TX3DNode::Create<TOrthoViewpointNode>(camera.name, FBaseUrl);
    // A glTF camera sits at the origin of its node, whereas the X3D default position is (0, 0,
    // 10). The perspective case needs the same.
    node->FdPosition->SetValue(TVector3(0, 0, 0));
    viewpoint = std::move(node);
  } else {
    NodeOwner<TViewpointNode> node = TX3DNode::Create<TViewpointNode>(camera.name, FBaseUrl);
    node->FdPosition->SetValue(TVector3(0, 0, 0));
    if (camera.perspective.yfov != 0) node->FdFieldOfView->SetValue(static_cast<float>(camera.perspective.yfov / 2));
    viewpoint = std::move(node);
  }
  if (GltfFlipImages) viewpoint->FdGravityTransform->SetValue(false);
  transform.FdChildren->Add(viewpoint.get());
  ReadExtras(camera.extras, *viewpoint);
}

// Creates the Transform of node `index` with its mesh, camera and light, inside
// `parentChildren`; null (after the warning) when the index is invalid.
TTransformNode* TGltfReader::ReadNodeItself(int index, TMFNode& parentChildren) {
  // The index must be in range already; `enter` in ReadNodes checks it. Once added to
  // `parentChildren` the Transform is held there, so the plain pointer given back outlives the
  // local owner.
  const tinygltf::Node& node = FModel.nodes[static_cast<size_t>(index)];
  TVector3 translation(0, 0, 0), scale(1, 1, 1);
  TVector4 rotation(0, 0, 1, 0);
  // An identity matrix is treated as absent, and translation, rotation and scale are read instead.
  // Another matrix takes the place of all three.
  if (node.matrix.size() == 16 && !IsIdentityMatrix(node.matrix)) {
    TMatrix4 m;
    // glTF stores the matrix by columns, as Data[column][row] does: entry 13 goes to Data[3][1],
    // the y translation.
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) m.Data[c][r] = static_cast<float>(node.matrix[static_cast<size_t>(c * 4 + r)]);
    // The Transform is filled with three separate values, so the matrix is split; what they cannot
    // express, such as shear, is lost.
    MatrixDecompose(m, translation, rotation, scale);
  } else {
    if (node.translation.size() == 3)
      translation = TVector3(static_cast<float>(node.translation[0]), static_cast<float>(node.translation[1]),
                             static_cast<float>(node.translation[2]));
    // glTF gives a quaternion in the order x, y, z, w, while the X3D field holds an axis and an
    // angle.
    if (node.rotation.size() == 4)
      rotation = TQuaternion(static_cast<float>(node.rotation[0]), static_cast<float>(node.rotation[1]),
                             static_cast<float>(node.rotation[2]), static_cast<float>(node.rotation[3]))
                     .ToAxisAngle();
    if (node.scale.size() == 3)
      scale = TVector3(static_cast<float>(node.scale[0]), static_cast<float>(node.scale[1]),
                       static_cast<float>(node.scale[2]));
  }
  // A node without a name gets one from its index, for example "Node7"; the names of interpolators
  // are built from it.
  NodeOwner<TTransformNode> transform =
      TX3DNode::Create<TTransformNode>(node.name.empty() ? "Node" + IntToStr(index) : node.name, FBaseUrl);
  transform->FdTranslation->SetValue(translation);
  transform->FdRotation->SetValue(rotation);
  transform->FdScale->SetValue(scale);
  parentChildren.Add(transform.get());
  ReadExtras(node.extras, *transform);

  if (node.mesh >= 0) {
    TGroupNode* group = ReadMesh(node.mesh, *transform);
    // ReadMesh gives null for an invalid mesh index, and then there is nothing to skin.
    if (group && node.skin >= 0) {
      if (static_cast<size_t>(node.skin) < FModel.skins.size()) {
        SkinsToInitialize.push_back({node.skin, group, transform.get()});
        // Replaces the collision value that ReadPrimitive took from the mesh's metadata.
        for (int64_t i = 0; i < group->FdChildren->Count(); ++i)
          if (auto* shape = dynamic_cast<TShapeNode*>(group->FdChildren->Items(i)))
            shape->FdCollision->SetEnumValue(1);  // BOX
      } else {
        WarningFmt("Skin index invalid: %d", node.skin);
      }
    }
  }
  if (node.camera >= 0) {
    if (static_cast<size_t>(node.camera) < FModel.cameras.size())
      ReadCamera(FModel.cameras[static_cast<size_t>(node.camera)], *transform);
    else
      WarningFmt("Camera index invalid: %d", node.camera);
  }
  // When the document has no list of lights, a node's reference to one is passed over without a
  // warning.
  if (const auto light = node.extensions.find("KHR_lights_punctual");
      light != node.extensions.end() && !Lights.Lights.empty()) {
    const tinygltf::Value* lightIndex = Member(light->second, "light");
    // -1 stands for no usable number and leads to the warning below.
    const int64_t i = lightIndex && lightIndex->IsNumber() ? static_cast<int64_t>(lightIndex->GetNumberAsDouble()) : -1;
    // Nodes that refer to the same light share one light node. An entry that ReadLight refused is
    // null and counts as invalid here.
    if (i >= 0 && static_cast<size_t>(i) < Lights.Lights.size() && Lights.Lights[static_cast<size_t>(i)])
      transform->FdChildren->Add(Lights.Lights[static_cast<size_t>(i)].get());
    else
      WarningFmt("Invalid light index %d", i);
  }
  return transform.get();
}

// The X3D levels that hang from one glTF node's Transform at most (the root above all of
// them; Group, Shape, Appearance, material, texture, TextureProperties below).
constexpr int32_t GraphLevelsBelowNode = 8;

// The node trees below `roots`, in order, depth first. A child that is its own ancestor is
// cut (the tree is read without the cycle); nesting is bounded by ParseNestingDepth less the
// levels that a node's content adds, and the copies made of nodes reached again from other
// parents by SharedNodeCopies.
void TGltfReader::ReadNodes(const std::vector<int>& roots) {
  // One glTF node being read and the next of its children to visit. An explicit stack takes the
  // place of recursion, so a deep file does not use up the call stack.
  struct TFrame {
    int Index;
    TTransformNode* Transform;
    size_t NextChild;
  };
  std::vector<TFrame> stack;
  // 1 while a node is on the stack. A node met again with its mark set is its own ancestor; one
  // met after the mark is gone is merely shared, and is read again as a copy.
  std::vector<uint8_t> onPath(FModel.nodes.size(), 0);
  // The graph keeps within the depth the engine walks: the root above the Transforms, and what
  // a mesh brings below its node's Transform.
  const size_t depthLimit = static_cast<size_t>(std::max(ContentLimits().ParseNestingDepth - GraphLevelsBelowNode, 1));
  // Reads node `index` into `parentChildren` and enters it.
  const auto enter = [&](int index, TMFNode& parentChildren) {
    // The index test comes first because onPath and Nodes are indexed with it afterwards. A
    // refused node pushes nothing, and the walk goes on with the next sibling.
    if (index < 0 || static_cast<size_t>(index) >= FModel.nodes.size()) {
      WarningFmt("Node index invalid: %d", index);
      return;
    }
    if (onPath[static_cast<size_t>(index)]) {
      WarningFmt("Node %d is a child of itself (a cycle in the glTF node tree), skipping it there", index);
      return;
    }
    if (stack.size() >= depthLimit) {
      WarningFmt("Node %d is nested deeper than %d levels, skipping it", index, depthLimit);
      return;
    }
    // An entry in Nodes is made when a node is left, so it means an earlier complete read. The
    // limit is needed because copies multiply: when each node in a chain of 20 lists the next one
    // twice, the last would be read 2^19 times.
    if (static_cast<size_t>(index) < Nodes.size() && Nodes[static_cast<size_t>(index)]) {
      if (FNodeCopies >= ContentLimits().SharedNodeCopies) {
        if (!FNodeCopiesWarned)
          WarningFmt("Nodes read multiple times reached the limit of %d copies, skipping the further copies",
                     ContentLimits().SharedNodeCopies);
        // One warning for the document; the later refusals are silent.
        FNodeCopiesWarned = true;
        return;
      }
      ++FNodeCopies;
    }
    TTransformNode* transform = ReadNodeItself(index, parentChildren);
    onPath[static_cast<size_t>(index)] = 1;
    stack.push_back({index, transform, 0});
  };
  for (int root : roots) {
    // The loop below empties the stack before the next root, so the roots are read one after the
    // other. A refused root leaves the stack empty and the loop is skipped.
    enter(root, *FRoot->FdChildren);
    while (!stack.empty()) {
      TFrame& frame = stack.back();
      const std::vector<int>& children = FModel.nodes[static_cast<size_t>(frame.Index)].children;
      if (frame.NextChild < children.size()) {
        // The child is taken and NextChild advanced before `enter`, whose push may move the
        // stack's memory; `frame` must not be used after that call.
        const int child = children[frame.NextChild++];
        enter(child, *frame.Transform->FdChildren);
        continue;
      }
      const auto index = static_cast<size_t>(frame.Index);
      // Nodes grows on demand, so it can be shorter than the model's list; users of it compare the
      // index with its size and then test for null.
      if (Nodes.size() <= index) Nodes.resize(index + 1, nullptr);
      // The first complete read keeps its place in Nodes, so animations target that Transform and
      // not the later copies.
      if (Nodes[index])
        WarningFmt("Node %d read multiple times (impossible if glTF is a strict tree)", frame.Index);
      else
        Nodes[index] = frame.Transform;
      // Cleared on leaving, so that another parent can still reach the node.
      onPath[index] = 0;
      stack.pop_back();
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Meshes

TGroupNode* TGltfReader::ReadMesh(int meshIndex, TTransformNode& parent) {
  // Each call makes a new Group, so two nodes with the same mesh have separate geometry. A skin
  // can therefore animate the coordinates of one without touching the other.
  if (meshIndex < 0 || static_cast<size_t>(meshIndex) >= FModel.meshes.size()) {
    WarningFmt("Mesh index invalid: %d", meshIndex);
    return nullptr;
  }
  const tinygltf::Mesh& mesh = FModel.meshes[static_cast<size_t>(meshIndex)];
  NodeOwner<TGroupNode> group = TX3DNode::Create<TGroupNode>(mesh.name, FBaseUrl);
  parent.FdChildren->Add(group.get());
  // Before the primitives, because ReadPrimitive looks up "OstrelCollision" in the metadata of
  // this Group.
  ReadExtras(mesh.extras, *group);
  for (const tinygltf::Primitive& primitive : mesh.primitives) ReadPrimitive(primitive, *group);
  return group.get();
}

const char* PrimitiveModeName(int mode) {
  switch (mode) {
    case TINYGLTF_MODE_POINTS: return "Points";
    case TINYGLTF_MODE_LINE: return "Lines";
    case TINYGLTF_MODE_LINE_LOOP: return "LineLoop";
    case TINYGLTF_MODE_LINE_STRIP: return "LineStrip";
    case TINYGLTF_MODE_TRIANGLES: return "Triangles";
    case TINYGLTF_MODE_TRIANGLE_STRIP: return "TriangleStrip";
    case TINYGLTF_MODE_TRIANGLE_FAN: return "TriangleFan";
    default: return "Unknown";
  }
}

// The geometry node of a primitive mode inside a new Shape; null for a mode that is not
// imported.
TAbstractGeometryNode* CreateGeometry(int mode, bool indexed, NodeOwner<TShapeNode>& shape) {
  // `shape` receives the new Shape and with it the geometry, so the plain pointer lives as long as
  // the caller keeps the Shape. Points, line loops and line strips end in the default case.
  switch (mode) {
    case TINYGLTF_MODE_LINE:
      if (indexed) return TAbstractGeometryNode::CreateInsideShape<TIndexedLineSetNode>(shape);
      return TAbstractGeometryNode::CreateInsideShape<TLineSetNode>(shape);
    case TINYGLTF_MODE_TRIANGLES:
      if (indexed) return TAbstractGeometryNode::CreateInsideShape<TIndexedTriangleSetNode>(shape);
      return TAbstractGeometryNode::CreateInsideShape<TTriangleSetNode>(shape);
    case TINYGLTF_MODE_TRIANGLE_STRIP:
      if (indexed) return TAbstractGeometryNode::CreateInsideShape<TIndexedTriangleStripSetNode>(shape);
      return TAbstractGeometryNode::CreateInsideShape<TTriangleStripSetNode>(shape);
    case TINYGLTF_MODE_TRIANGLE_FAN:
      if (indexed) return TAbstractGeometryNode::CreateInsideShape<TIndexedTriangleFanSetNode>(shape);
      return TAbstractGeometryNode::CreateInsideShape<TTriangleFanSetNode>(shape);
    default: return nullptr;
  }
}

void TGltfReader::ReadPrimitive(const tinygltf::Primitive& primitive, TGroupNode& group) {
  // A negative mode means that the file gave none, and the default of glTF is triangles.
  const int mode = primitive.mode < 0 ? TINYGLTF_MODE_TRIANGLES : primitive.mode;
  const bool indexed = primitive.indices >= 0;
  NodeOwner<TShapeNode> shape;
  TAbstractGeometryNode* geometry = CreateGeometry(mode, indexed, shape);
  if (!geometry) {
    Warning(std::string(indexed ? "Primitive mode not implemented (in indexed mode): "
                                : "Primitive mode not implemented (in non-indexed) mode: ") +
            PrimitiveModeName(mode));
    return;
  }
  shape->SetBaseUrl(FBaseUrl);
  geometry->SetBaseUrl(FBaseUrl);

  // Indices: lines become one segment per pair, each ended by -1.
  if (TMFLong* indexField = geometry->CoordIndex(); indexField && indexed) {
    TLongIntList& items = indexField->Items();
    // Just lines need rewriting: [0, 1, 2, 3, 4] gives 0, 1, -1, 2, 3, -1, and the unpaired 4 is
    // dropped. Triangles, strips and fans take the indexes as they are.
    if (mode == TINYGLTF_MODE_LINE) {
      std::vector<int32_t> indexes;
      if (Read(primitive.indices, 1, indexes))
        for (size_t i = 0; i + 1 < indexes.size(); i += 2) items.AddArray({indexes[i], indexes[i + 1], -1});
    } else {
      ReadInto<int32_t>(primitive.indices, 1, items);
    }
  }

  // Shared by the ReadAttribute calls for this primitive: the first set of texture coordinates
  // creates the node, later ones add to it.
  TMultiTextureCoordinateNode* texCoords = nullptr;
  for (const auto& [name, accessor] : primitive.attributes) {
    if (accessor < 0) continue;
    ReadAttribute(name, accessor, *shape, *geometry, texCoords);
  }

  // Non-indexed lines, strips and fans are split by counts of their vertices.
  if (!indexed) {
    // Must run after the attributes, since the count comes from the Coordinate that POSITION made;
    // without one it stays 0.
    int64_t vertexCount = 0;
    if (const TSFNode* coordField = geometry->CoordNodeField())
      if (const auto* coord = dynamic_cast<const TCoordinateNode*>(coordField->Value()))
        vertexCount = coord->FdPoint->Count();
    if (auto* lines = dynamic_cast<TLineSetNode*>(geometry)) {
      TLongIntList& counts = lines->FdVertexCount->Items();
      // One entry of 2 per segment: 7 vertices give 3 segments, and the last vertex is unused.
      counts.SetCount(vertexCount / 2);
      std::fill(counts.L(), counts.L() + counts.Count(), 2);
    } else if (auto* strips = dynamic_cast<TTriangleStripSetNode*>(geometry)) {
      // A glTF primitive is a single strip, so one count covers all its vertices; the same holds
      // for the fan below.
      if (vertexCount > 0) strips->FdStripCount->Items().Add(static_cast<int32_t>(std::min<int64_t>(vertexCount, INT32_MAX)));
    } else if (auto* fans = dynamic_cast<TTriangleFanSetNode*>(geometry)) {
      if (vertexCount > 0) fans->FdFanCount->Items().Add(static_cast<int32_t>(std::min<int64_t>(vertexCount, INT32_MAX)));
    }
  }

  TGltfAppearanceNode* appearance;
  if (primitive.material >= 0 && static_cast<size_t>(primitive.material) < Materials.size()) {
    appearance = Materials[static_cast<size_t>(primitive.material)].get();
  } else {
    // -1 means that no material was given and takes the default silently; another invalid index
    // takes it with a warning.
    if (primitive.material != -1) WarningFmt("Primitive specifies invalid material index %d", primitive.material);
    appearance = DefaultAppearance.get();
  }
  shape->FdAppearance->SetValue(appearance);
  // X3D keeps sidedness in the geometry, glTF in the material; DoubleSided carries it from one to
  // the other.
  geometry->SetSolid(!appearance->DoubleSided);

  if (GltfFlipImages) shape->GenerateTangents();

  // The value comes from the extras of the mesh. Of the enum values 0 is default, 1 box and 2
  // none; unknown text leaves the field as it was created.
  const std::string collision = group.GetMetadataString("OstrelCollision");
  if (collision == "none")
    shape->FdCollision->SetEnumValue(2);
  else if (collision == "box")
    shape->FdCollision->SetEnumValue(1);
  else if (collision.empty() || collision == "default")
    shape->FdCollision->SetEnumValue(0);
  else
    WarningFmt("Invalid value for \"OstrelCollision\" custom property, ignoring: %s", collision);

  group.FdChildren->Add(shape.get());
  ReadExtras(primitive.extras, *shape);
}

void TGltfReader::ReadAttribute(const std::string& name, int accessor, TShapeNode& shape,
                                TAbstractGeometryNode& geometry, TMultiTextureCoordinateNode*& texCoords) {
  // Null for geometry that is not composed, such as line sets. NORMAL and TANGENT then fall
  // through to the log line at the end.
  auto* composed = dynamic_cast<TAbstractComposedGeometryNode*>(&geometry);
  if (name == "POSITION" && geometry.CoordNodeField()) {
    NodeOwner<TCoordinateNode> coord = TX3DNode::Create<TCoordinateNode>("", FBaseUrl);
    // A refused accessor leaves the Coordinate empty, and it is attached all the same.
    ReadInto<float>(accessor, 3, coord->FdPoint->Items());
    geometry.CoordNodeField()->SetValue(coord.get());
    // The box of the rest positions; for a baked skin, triggers made by BakeShape later send other
    // boxes to the Shape.
    shape.SetBBox(CalculateBoundingBox(coord->FdPoint->Items()));
  } else if (name.starts_with("TEXCOORD_") && geometry.TexCoordNodeField()) {
    NodeOwner<TTextureCoordinateNode> coord = TX3DNode::Create<TTextureCoordinateNode>("", FBaseUrl);
    // The attribute name is the key by which a material finds its coordinates: ReadTexture builds
    // the same "TEXCOORD_0" text for the mapping fields.
    coord->FdMapping->SetValue(name);
    TVector2List& points = coord->FdPoint->Items();
    // glTF counts V from the top of the image, X3D from the bottom. Either the images are flipped
    // (GltfFlipImages) or V is, never both: 0.25 becomes 0.75.
    if (ReadInto<float>(accessor, 2, points) && !GltfFlipImages)
      for (int64_t i = 0; i < points.Count(); ++i) points.L()[i].Data[1] = 1 - points.L()[i].Data[1];
    if (!texCoords) {
      NodeOwner<TMultiTextureCoordinateNode> multi = TX3DNode::Create<TMultiTextureCoordinateNode>("", FBaseUrl);
      geometry.TexCoordNodeField()->SetValue(multi.get());
      texCoords = multi.get();
    }
    // A repeated set is just reported; it is added like the others.
    for (int64_t i = 0; i < texCoords->FdTexCoord->Count(); ++i)
      if (auto* existing = dynamic_cast<TTextureCoordinateNode*>(texCoords->FdTexCoord->Items(i));
          existing && existing->FdMapping->Value() == name)
        WarningFmt("Texture coordinate \"%s\" specified multiple times for the same glTF mesh", name);
    texCoords->FdTexCoord->Add(coord.get());
  } else if (name == "NORMAL" && composed) {
    NodeOwner<TNormalNode> normal = TX3DNode::Create<TNormalNode>("", FBaseUrl);
    ReadInto<float>(accessor, 3, normal->FdVector->Items());
    composed->FdNormal->SetValue(normal.get());
  } else if (name == "COLOR_0" && geometry.ColorNodeField()) {
    // Four components need the node with alpha. Any other type is read as three, so an unsuitable
    // one is refused by the accessor reader and leaves the colours empty.
    if (FAccessors.Type(accessor) == TINYGLTF_TYPE_VEC4) {
      NodeOwner<TColorRGBANode> color = TX3DNode::Create<TColorRGBANode>("", FBaseUrl);
      // Vertex colours multiply the material's colour instead of replacing it, as glTF asks.
      color->FdMode->SetEnumValue(1);  // MODULATE
      ReadInto<float>(accessor, 4, color->FdColor->Items());
      geometry.ColorNodeField()->SetValue(color.get());
    } else {
      NodeOwner<TColorNode> color = TX3DNode::Create<TColorNode>("", FBaseUrl);
      color->FdMode->SetEnumValue(1);  // MODULATE
      ReadInto<float>(accessor, 3, color->FdColor->Items());
      geometry.ColorNodeField()->SetValue(color.get());
    }
  } else if (name == "TANGENT" && composed) {
    // When V is flipped instead of the images, the tangents of the file are not taken over.
    if (!GltfFlipImages) return;
    std::vector<float> values;
    NodeOwner<TTangentNode> tangent = TX3DNode::Create<TTangentNode>("", FBaseUrl);
    if (Read(accessor, 4, values)) {
      TVector3List& items = tangent->FdVector->Items();
      // A glTF tangent has a fourth number, the handedness; the vectors here hold three, so it is
      // dropped: 400 floats give 100 tangents.
      items.SetCount(static_cast<int64_t>(values.size() / 4));
      for (int64_t i = 0; i < items.Count(); ++i)
        items.L()[i] = TVector3(values[static_cast<size_t>(i) * 4], values[static_cast<size_t>(i) * 4 + 1],
                                values[static_cast<size_t>(i) * 4 + 2]);
    }
    composed->FdTangent->SetValue(tangent.get());
  } else if (name == "JOINTS_0") {
    // The entry is made by whichever of JOINTS_0 and WEIGHTS_0 comes first, and the other one
    // completes it.
    TSkinVertices& skin = FSkinVertices[&geometry];
    skin.HasJoints = true;
    skin.Joints.Clear();
    ReadInto<int32_t>(accessor, 4, skin.Joints);
  } else if (name == "WEIGHTS_0") {
    TSkinVertices& skin = FSkinVertices[&geometry];
    skin.HasWeights = true;
    skin.Weights.Clear();
    ReadInto<float>(accessor, 4, skin.Weights);
  } else {
    // Reached by known names too, when the geometry has no field for them.
    LogLine(Category, "Ignoring vertex attribute " + name + ", not implemented (for this primitive mode)");
  }
}

// ---------------------------------------------------------------------------------------------
// Materials and textures

// A TextureProperties filter name for a glTF filter value; `minification` allows the mipmap
// modes.
const char* FilterName(int value, bool minification) {
  // -1 and 0 both mean that the file gave no filter.
  switch (value) {
    case -1:
    case 0: return "DEFAULT";
    case TINYGLTF_TEXTURE_FILTER_NEAREST: return "NEAREST_PIXEL";
    case TINYGLTF_TEXTURE_FILTER_LINEAR: return "AVG_PIXEL";
    default: break;
  }
  if (minification) {
    switch (value) {
      case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_NEAREST: return "NEAREST_PIXEL_NEAREST_MIPMAP";
      case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_NEAREST: return "AVG_PIXEL_NEAREST_MIPMAP";
      case TINYGLTF_TEXTURE_FILTER_NEAREST_MIPMAP_LINEAR: return "NEAREST_PIXEL_AVG_MIPMAP";
      case TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR: return "AVG_PIXEL_AVG_MIPMAP";
      default: throw EInternalError("Unexpected glTF minification filter");
    }
  }
  // For magnification the mipmap modes end here as well, since a magnified texture has no smaller
  // levels to choose from.
  throw EInternalError("Unexpected glTF magnification filter");
}

// Gives null when there is no usable texture. Otherwise the node is released from its owner, and
// the callers pass the pointer to a field's SetValue at once.
TAbstractSingleTextureNode* TGltfReader::ReadTexture(int index, int texCoord, std::string& mapping) {
  // Set before the first return, so the caller gets the name of the coordinates even without a
  // texture.
  mapping = "TEXCOORD_" + IntToStr(texCoord);
  if (index < 0 || static_cast<size_t>(index) >= FModel.textures.size()) return nullptr;
  const tinygltf::Texture& texture = FModel.textures[static_cast<size_t>(index)];
  if (texture.source < 0 || static_cast<size_t>(texture.source) >= FModel.images.size()) return nullptr;
  const tinygltf::Image& image = FModel.images[static_cast<size_t>(texture.source)];

  NodeOwner<TAbstractX3DTexture2DNode> result;
  std::string uri = image.uri;
  // The sources are tried in order: the image's URI, a data URI found in the JSON text, then the
  // bufferView.
  if (uri.empty() && image.bufferView < 0) uri = FDocument.ImageDataUri(texture.source);
  if (!uri.empty()) {
    if (uri.find('\\') != std::string::npos) {
      WarningFmt("URL in glTF contains a backslash \"\\\", assuming that slash was meant \"/\": \"%s\"", uri);
      std::replace(uri.begin(), uri.end(), '\\', '/');
    }
    std::string mimeType;
    try {
      RegisteredProtocols();  // the registry answers MIME types once it exists
      mimeType = UrlMimeType(CombineUrl(FBaseUrl, uri));
    } catch (const Exception&) {
    }
    // The MIME type alone decides between a movie and an image, as glTF lists both as images.
    if (FfmpegVideoMimeType(mimeType)) {
      NodeOwner<TMovieTextureNode> movie = TX3DNode::Create<TMovieTextureNode>("", FBaseUrl);
      movie->FdUrl->Items().Add(uri);
      movie->FdLoop->SetValue(true);
      // Textures with a URL are not decoded by this reader, so the flip is left to the node. An
      // image from a buffer is flipped on its decoded pixels below.
      if (GltfFlipImages) movie->FdFlipVertically->SetValue(true);
      result = std::move(movie);
    } else {
      NodeOwner<TImageTextureNode> imageTexture = TX3DNode::Create<TImageTextureNode>("", FBaseUrl);
      imageTexture->FdUrl->Items().Add(uri);
      if (GltfFlipImages) imageTexture->FdFlipVertically->SetValue(true);
      result = std::move(imageTexture);
    }
  } else if (image.bufferView >= 0) {
    NodeOwner<TPixelTextureNode> pixelTexture = TX3DNode::Create<TPixelTextureNode>("", FBaseUrl);
    const uint8_t* bytes;
    uint64_t size;
    if (FAccessors.ViewBytes(image.bufferView, bytes, size)) {
      try {
        // The image loader wants a stream, so the bytes are copied into one and the position is
        // set back to the start.
        TMemoryStream stream;
        stream.WriteBuffer(bytes, static_cast<int64_t>(size));
        stream.SetPosition(0);
        std::unique_ptr<TOstrelImage> decoded = LoadImage(stream, image.mimeType);
        if (GltfFlipImages) decoded->FlipVertical();
        pixelTexture->FdImage->SetValue(std::move(decoded));
      } catch (const Exception& e) {
        WarningFmt("Cannot load the texture from glTF binary buffer with mime type %s: %s", image.mimeType,
                   e.Message());
      }
    }
    // Done after a failure too: the texture then has no image set here, but its repeat and filter
    // fields are still filled.
    result = std::move(pixelTexture);
  } else {
    return nullptr;
  }

  // Without a valid sampler the repeat and filter fields keep their defaults.
  if (texture.sampler >= 0 && static_cast<size_t>(texture.sampler) < FModel.samplers.size()) {
    const tinygltf::Sampler& sampler = FModel.samplers[static_cast<size_t>(texture.sampler)];
    const auto repeats = [](int wrap) {
      if (wrap == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT)
        LogWarning(Category, "MirroredRepeat wrap mode not supported, using simple Repeat");
      // Clamping gives false, and so does an unknown value.
      return wrap == TINYGLTF_TEXTURE_WRAP_REPEAT || wrap == TINYGLTF_TEXTURE_WRAP_MIRRORED_REPEAT;
    };
    result->FdRepeatS->SetValue(repeats(sampler.wrapS));
    result->FdRepeatT->SetValue(repeats(sampler.wrapT));
    const bool minSet = sampler.minFilter != -1 && sampler.minFilter != 0;
    const bool magSet = sampler.magFilter != -1 && sampler.magFilter != 0;
    // One filter is enough to make the node; the other one is then written as "DEFAULT".
    if (minSet || magSet) {
      NodeOwner<TTexturePropertiesNode> properties = TX3DNode::Create<TTexturePropertiesNode>("", FBaseUrl);
      properties->FdMinificationFilter->SetValue(FilterName(sampler.minFilter, true));
      properties->FdMagnificationFilter->SetValue(FilterName(sampler.magFilter, false));
      result->FdTextureProperties->SetValue(properties.get());
    }
  }
  return result.release();
}

// The brightness of an RGB colour, as the specular-glossiness conversion weighs it.
float Brightness(const TVector3& c) {
  // The weights add up to 1, so a grey keeps its value: (0.5, 0.5, 0.5) gives 0.5.
  return std::sqrt(0.299f * c.Data[0] * c.Data[0] + 0.587f * c.Data[1] * c.Data[1] + 0.114f * c.Data[2] * c.Data[2]);
}

// The metallic-roughness values of a specular-glossiness material.
struct TSpecularGlossiness {
  // The defaults match those of ReadMaterial; a texture index of -1 means no texture.
  TVector4 BaseColor{1, 1, 1, 1};
  float Metallic = 1, Roughness = 1;
  int TextureIndex = -1, TextureTexCoord = 0;
};

TSpecularGlossiness ConvertSpecularGlossiness(const tinygltf::Value& extension) {
  TVector4 diffuse(1, 1, 1, 1);
  // Taken as a whole or not at all: a wrong length or an entry that is no number leaves white. The
  // specular colour follows the same rule.
  if (const tinygltf::Value* v = Member(extension, "diffuseFactor"); v && v->IsArray() && v->ArrayLen() == 4) {
    bool numbers = true;
    for (int i = 0; i < 4; ++i) numbers = numbers && v->Get(i).IsNumber();
    if (numbers)
      for (int i = 0; i < 4; ++i) diffuse.Data[i] = static_cast<float>(v->Get(i).GetNumberAsDouble());
  }
  TVector3 specular(1, 1, 1);
  if (const tinygltf::Value* v = Member(extension, "specularFactor"); v && v->IsArray() && v->ArrayLen() == 3) {
    bool numbers = true;
    for (int i = 0; i < 3; ++i) numbers = numbers && v->Get(i).IsNumber();
    if (numbers)
      for (int i = 0; i < 3; ++i) specular.Data[i] = static_cast<float>(v->Get(i).GetNumberAsDouble());
  }
  const float glossiness = static_cast<float>(NumberOr(extension, "glossinessFactor", 1));
  // The pixels of this texture are not read; its presence alone raises the roughness below.
  const bool glossinessTexture = Member(extension, "specularGlossinessTexture") != nullptr;

  TSpecularGlossiness result;
  if (const tinygltf::Value* texture = Member(extension, "diffuseTexture"); texture && texture->IsObject()) {
    result.TextureIndex = static_cast<int>(NumberOr(*texture, "index", -1));
    result.TextureTexCoord = static_cast<int>(NumberOr(*texture, "texCoord", 0));
  }
  const TVector3 diffuseRgb = diffuse.XYZ();
  const float specularBrightness = Brightness(specular);
  // The strongest specular channel; 1 - s is the share left to the diffuse colour.
  const float s = std::max({specular.Data[0], specular.Data[1], specular.Data[2]});
  float metallic = 0;
  // 0.04 is the usual reflectance of a non-metal, so anything darker stays at metallic 0.
  if (specularBrightness >= 0.04f) {
    // Solves 0.04 * m * m + b * m + (0.04 - specular) = 0 for the metallic value m. White specular
    // gives b = 0.92, d = 1 and m = (1 - 0.92) / 0.08 = 1; specular 0.04 with a diffuse brightness
    // of 0.5 gives b = 0.46, d = 0.2116 and m = 0.
    const float b = specularBrightness + Brightness(diffuseRgb) * (1 - s) / 0.96f - 0.08f;
    const float d = std::max(b * b - 0.16f * (0.04f - specularBrightness), 0.0f);
    metallic = std::clamp((std::sqrt(d) - b) / 0.08f, 0.0f, 1.0f);
  }
  // Two estimates of the base colour follow, one from each input colour. The lower bounds of
  // 0.0001 prevent a division by 0, here for a pure metal and below for a non-metal.
  const TVector3 fromDiffuse = diffuseRgb * ((1 - s) / 0.96f / std::max(1 - metallic, 0.0001f));
  TVector3 fromSpecular;
  for (int i = 0; i < 3; ++i)
    fromSpecular.Data[i] = (specular.Data[i] - 0.04f * (1 - metallic)) / std::max(metallic, 0.0001f);
  // The squared metallic value is the weight: 0 takes the diffuse estimate, 1 the specular one,
  // and 0.5 takes a quarter of the latter.
  const TVector3 base = fromDiffuse + (fromSpecular - fromDiffuse) * (metallic * metallic);
  result.BaseColor = TVector4(base, diffuse.Data[3]);
  result.Metallic = metallic;
  result.Roughness = 1 - glossiness;
  // A glossiness of 0.9 gives roughness 0.1, which becomes 0.5 when there is a glossiness texture.
  if (glossinessTexture) result.Roughness = std::max(result.Roughness, 0.5f);
  return result;
}

bool MetallicRoughnessAtDefaults(const tinygltf::PbrMetallicRoughness& pbr) {
  // An exact comparison: defaults written out in the file count the same as absent values, while
  // the smallest difference makes the standard part win over the extension.
  return pbr.baseColorFactor == std::vector<double>{1, 1, 1, 1} && pbr.metallicFactor == 1 && pbr.roughnessFactor == 1 &&
         pbr.baseColorTexture.index < 0 && pbr.metallicRoughnessTexture.index < 0;
}

TVector3 Vector3Of(const std::vector<double>& v, const TVector3& fallback) {
  // Fewer than three numbers give the fallback as a whole; numbers after the third are ignored.
  if (v.size() < 3) return fallback;
  return TVector3(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

// First finds the base values, from the metallic-roughness part or the converted extension, then
// makes one of three material nodes. `mapping` is written by a ReadTexture call and read by the
// line after it, so these pairs must keep their order.
NodeOwner<TGltfAppearanceNode> TGltfReader::ReadMaterial(const tinygltf::Material& material) {
  NodeOwner<TGltfAppearanceNode> appearance = TX3DNode::Create<TGltfAppearanceNode>(material.name, FBaseUrl);
  const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
  TVector4 baseColor(1, 1, 1, 1);
  // A factor with fewer than four numbers leaves the remaining channels at 1.
  for (size_t i = 0; i < 4 && i < pbr.baseColorFactor.size(); ++i)
    baseColor.Data[i] = static_cast<float>(pbr.baseColorFactor[i]);
  float metallic = static_cast<float>(pbr.metallicFactor), roughness = static_cast<float>(pbr.roughnessFactor);
  int baseTextureIndex = pbr.baseColorTexture.index, baseTextureTexCoord = pbr.baseColorTexture.texCoord;
  const auto specularGlossiness = material.extensions.find("KHR_materials_pbrSpecularGlossiness");
  // The extension is used just when the standard part says nothing; a material that gives both is
  // read by its standard part.
  if (specularGlossiness != material.extensions.end() && specularGlossiness->second.IsObject() &&
      MetallicRoughnessAtDefaults(pbr)) {
    WarningFmt("Material \"%s\" has only PBR specular-glossiness parameters. We support it only partially (in "
               "particular specularGlossinessTexture is ignored). Better use metallic-roughness model.",
               material.name);
    const TSpecularGlossiness converted = ConvertSpecularGlossiness(specularGlossiness->second);
    baseColor = converted.BaseColor;
    metallic = converted.Metallic;
    roughness = converted.Roughness;
    baseTextureIndex = converted.TextureIndex;
    baseTextureTexCoord = converted.TextureTexCoord;
  }
  const TVector3 emissive = Vector3Of(material.emissiveFactor, TVector3(0, 0, 0));
  std::string mapping;
  TAbstractMaterialNode* materialNode;
  if (material.extensions.count("KHR_materials_unlit")) {
    NodeOwner<TUnlitMaterialNode> unlit = TX3DNode::Create<TUnlitMaterialNode>("", FBaseUrl);
    // An unlit colour is shown as it is, so the base colour and its texture go to the emissive
    // fields. The emissive values of the file are not used in this branch.
    unlit->FdEmissiveColor->SetValue(baseColor.XYZ());
    // glTF gives opacity, X3D transparency: an alpha of 0.25 becomes 0.75.
    unlit->FdTransparency->SetValue(1 - baseColor.Data[3]);
    unlit->FdEmissiveTexture->SetValue(ReadTexture(baseTextureIndex, baseTextureTexCoord, mapping));
    unlit->FdEmissiveTextureMapping->SetValue(mapping);
    unlit->FdNormalTexture->SetValue(ReadTexture(material.normalTexture.index, material.normalTexture.texCoord, mapping));
    unlit->FdNormalTextureMapping->SetValue(mapping);
    appearance->FdMaterial->SetValue(unlit.get());
    // The plain pointer stays valid after `unlit` is gone, because the Appearance holds the node.
    materialNode = unlit.get();
  } else if (GltfPhongMaterialsOnly) {
    NodeOwner<TMaterialNode> phong = TX3DNode::Create<TMaterialNode>("", FBaseUrl);
    phong->FdDiffuseColor->SetValue(baseColor.XYZ());
    phong->FdTransparency->SetValue(1 - baseColor.Data[3]);
    phong->FdEmissiveColor->SetValue(emissive);
    phong->FdDiffuseTexture->SetValue(ReadTexture(baseTextureIndex, baseTextureTexCoord, mapping));
    phong->FdDiffuseTextureMapping->SetValue(mapping);
    phong->FdNormalTexture->SetValue(ReadTexture(material.normalTexture.index, material.normalTexture.texCoord, mapping));
    phong->FdNormalTextureMapping->SetValue(mapping);
    phong->FdEmissiveTexture->SetValue(
        ReadTexture(material.emissiveTexture.index, material.emissiveTexture.texCoord, mapping));
    phong->FdEmissiveTextureMapping->SetValue(mapping);
    appearance->FdMaterial->SetValue(phong.get());
    materialNode = phong.get();
  } else {
    NodeOwner<TPhysicalMaterialNode> physical = TX3DNode::Create<TPhysicalMaterialNode>("", FBaseUrl);
    physical->FdBaseColor->SetValue(baseColor.XYZ());
    physical->FdTransparency->SetValue(1 - baseColor.Data[3]);
    physical->FdMetallic->SetValue(metallic);
    physical->FdRoughness->SetValue(roughness);
    physical->FdEmissiveColor->SetValue(emissive);
    physical->FdBaseTexture->SetValue(ReadTexture(baseTextureIndex, baseTextureTexCoord, mapping));
    physical->FdBaseTextureMapping->SetValue(mapping);
    physical->FdNormalTexture->SetValue(
        ReadTexture(material.normalTexture.index, material.normalTexture.texCoord, mapping));
    physical->FdNormalTextureMapping->SetValue(mapping);
    physical->FdEmissiveTexture->SetValue(
        ReadTexture(material.emissiveTexture.index, material.emissiveTexture.texCoord, mapping));
    physical->FdEmissiveTextureMapping->SetValue(mapping);
    physical->FdMetallicRoughnessTexture->SetValue(
        ReadTexture(pbr.metallicRoughnessTexture.index, pbr.metallicRoughnessTexture.texCoord, mapping));
    physical->FdMetallicRoughnessTextureMapping->SetValue(mapping);
    physical->FdOcclusionTexture->SetValue(
        ReadTexture(material.occlusionTexture.index, material.occlusionTexture.texCoord, mapping));
    physical->FdOcclusionTextureMapping->SetValue(mapping);
    physical->FdOcclusionStrength->SetValue(static_cast<float>(material.occlusionTexture.strength));
    appearance->FdMaterial->SetValue(physical.get());
    materialNode = physical.get();
  }
  // The extras go to the material node, while the glTF name went to the Appearance.
  ReadExtras(material.extras, *materialNode);
  appearance->DoubleSided = material.doubleSided;
  // Enum value 2 is mask and 3 is blend; 1 stands for opaque, and any other text is read as opaque
  // too.
  const int alphaMode = material.alphaMode == "MASK" ? 2 : material.alphaMode == "BLEND" ? 3 : 1;
  appearance->FdAlphaMode->SetEnumValue(alphaMode);
  appearance->FdAlphaCutoff->SetValue(static_cast<float>(material.alphaCutoff));
  return appearance;
}

// ---------------------------------------------------------------------------------------------
// Animations

void TGltfReader::ReadAnimation(const tinygltf::Animation& animation) {
  // Makes a TimeSensor and one interpolator for each usable channel; the others are skipped one by
  // one. Nodes must be complete by now, because channels name their targets by node index.
  NodeOwner<TTimeSensorNode> sensor =
      TX3DNode::Create<TTimeSensorNode>(animation.name.empty() ? std::string("unnamed") : animation.name, FBaseUrl);
  FRoot->FdChildren->Add(sensor.get());
  TAnimation record{sensor.get(), {}};
  float duration = 0;
  for (const tinygltf::AnimationChannel& channel : animation.channels) {
    // A channel may lack a target node, which glTF allows, so there is no warning.
    if (channel.target_node == -1) continue;
    // Besides invalid indexes this catches nodes that the chosen scene does not contain.
    if (channel.target_node < 0 || static_cast<size_t>(channel.target_node) >= Nodes.size() ||
        !Nodes[static_cast<size_t>(channel.target_node)]) {
      WarningFmt("Node index %d indicated by animation %s was not imported", channel.target_node, animation.name);
      continue;
    }
    if (channel.sampler < 0 || static_cast<size_t>(channel.sampler) >= animation.samplers.size()) {
      WarningFmt("Invalid animation \"%s\" sampler index %d", animation.name, channel.sampler);
      continue;
    }
    TInterpolatorPath path;
    if (channel.target_path == "translation")
      path = TInterpolatorPath::ipTranslation;
    else if (channel.target_path == "rotation")
      path = TInterpolatorPath::ipRotation;
    else if (channel.target_path == "scale")
      path = TInterpolatorPath::ipScale;
    else {
      WarningFmt("Animating \"%s\" not supported", channel.target_path);
      continue;
    }
    TTransformNode* target = Nodes[static_cast<size_t>(channel.target_node)];
    float lastKeyTime = 0;
    TAbstractInterpolatorNode* interpolator = ReadSampler(animation, channel.sampler, *target, path, *sensor, lastKeyTime);
    if (!interpolator) continue;
    record.Interpolators.push_back({interpolator, target, path});
    // The channel that ends last sets the length of the whole animation.
    duration = std::max(duration, lastKeyTime);
  }
  // X3D keys are fractions of the cycle: with a duration of 4 the times 0, 1 and 4 become 0, 0.25
  // and 1, and a channel that ends at 2 ends at 0.5. Each channel has its own interpolator, so no
  // key list is scaled twice. With a duration of 0 the keys stay as they are, which avoids a
  // division by 0.
  if (duration != 0) {
    sensor->FdCycleInterval->SetValue(duration);
    for (const TInterpolator& interpolator : record.Interpolators) {
      TSingleList& keys = interpolator.Node->FdKey->Items();
      for (int64_t i = 0; i < keys.Count(); ++i) keys.L()[i] *= 1 / duration;
    }
  }
  Animations.push_back(std::move(record));
}

// The middle values of cubic-spline triples (in-tangent, value, out-tangent), when there are
// exactly three values a key.
template <class T>
void CubicSplineValues(std::vector<T>& values, size_t keys) {
  if (values.size() == 3 * keys) {
    // Working in place is possible because entry 3 * i + 1 lies ahead of entry i. 2 keys with 6
    // values keep the values 1 and 4. The tangents are lost with the rest.
    for (size_t i = 0; i < keys; ++i) values[i] = values[3 * i + 1];
    values.resize(keys);
  } else {
    // The values stay unchanged; ReadSampler's comparison of the counts decides whether they can
    // be used.
    WarningFmt("For \"CubicSpline\", expected 3 output values for each input time, got %d for %d", values.size(), keys);
  }
}

TAbstractInterpolatorNode* TGltfReader::ReadSampler(const tinygltf::Animation& animation, int samplerIndex,
                                                    TTransformNode& target, TInterpolatorPath path,
                                                    TTimeSensorNode& sensor, float& lastKeyTime) {
  // Keys and values are read and compared before anything is added to the root, so a null result
  // leaves neither a node nor a route behind.
  const tinygltf::AnimationSampler& sampler = animation.samplers[static_cast<size_t>(samplerIndex)];
  std::vector<float> keys;
  uint32_t components = 1;
  if (!Read(sampler.input, components, keys)) return nullptr;
  const bool cubic = sampler.interpolation == "CUBICSPLINE";
  const std::string name = "Animate_" + target.Name() + "_" + sensor.Name();
  NodeOwner<TAbstractInterpolatorNode> interpolator;
  // Taken from the concrete node, because `interpolator` has just the base type.
  TX3DEvent* valueChanged;
  int64_t valueCount;
  if (path == TInterpolatorPath::ipRotation) {
    std::vector<float> quaternions;
    // Outputs stored as normalized integers arrive here as floats too, mapped by the accessor
    // reader.
    if (!Read(sampler.output, 4, quaternions)) return nullptr;
    std::vector<TVector4> values(quaternions.size() / 4);
    for (size_t i = 0; i < values.size(); ++i)
      values[i] = TQuaternion(quaternions[i * 4], quaternions[i * 4 + 1], quaternions[i * 4 + 2], quaternions[i * 4 + 3])
                      .ToAxisAngle();
    // After the conversion, so spline tangents are turned into axis and angle as well and then
    // thrown away.
    if (cubic) CubicSplineValues(values, keys.size());
    valueCount = static_cast<int64_t>(values.size());
    NodeOwner<TOrientationInterpolatorNode> node = TX3DNode::Create<TOrientationInterpolatorNode>(name, FBaseUrl);
    node->FdKeyValue->Items().AddArray(std::span<const TVector4>(values));
    valueChanged = node->EventValue_changed;
    interpolator = std::move(node);
  } else {
    std::vector<float> vectors;
    if (!Read(sampler.output, 3, vectors)) return nullptr;
    std::vector<TVector3> values(vectors.size() / 3);
    for (size_t i = 0; i < values.size(); ++i) values[i] = TVector3(vectors[i * 3], vectors[i * 3 + 1], vectors[i * 3 + 2]);
    if (cubic) CubicSplineValues(values, keys.size());
    valueCount = static_cast<int64_t>(values.size());
    NodeOwner<TPositionInterpolatorNode> node = TX3DNode::Create<TPositionInterpolatorNode>(name, FBaseUrl);
    node->FdKeyValue->Items().AddArray(std::span<const TVector3>(values));
    valueChanged = node->EventValue_changed;
    interpolator = std::move(node);
  }
  // More values than keys are accepted; with fewer, some key would have no value.
  if (valueCount < static_cast<int64_t>(keys.size())) {
    WarningFmt("Animation \"%s\" sampler %d has %d output values for %d keys, not animating \"%s\"", animation.name,
               samplerIndex, valueCount, keys.size(), target.Name());
    return nullptr;
  }
  interpolator->FdKey->Items().AddArray(std::span<const float>(keys));
  // The other modes, CUBICSPLINE included, keep the interpolation the node was created with.
  if (sampler.interpolation == "STEP") interpolator->Interpolation = TAbstractInterpolatorNode::TInterpolation::inStep;
  FRoot->FdChildren->Add(interpolator.get());
  // The first half of the chain: the sensor's fraction drives the interpolator. The route below
  // passes its value on to the Transform's field.
  FRoot->AddRouteBetween(sensor.EventFraction_changed, interpolator->EventSet_fraction);
  TX3DField* destination = path == TInterpolatorPath::ipTranslation ? static_cast<TX3DField*>(target.FdTranslation)
                           : path == TInterpolatorPath::ipRotation  ? static_cast<TX3DField*>(target.FdRotation)
                                                                    : static_cast<TX3DField*>(target.FdScale);
  FRoot->AddRouteBetween(valueChanged, destination->EventIn());
  // The keys are taken to be ascending, so the last is the latest. It is still the time from the
  // file, since ReadAnimation scales the keys afterwards.
  lastKeyTime = keys.empty() ? 0 : keys.back();
  return interpolator.get();
}

// ---------------------------------------------------------------------------------------------
// The pose of the node tree

void TAnimationSampler::SetTime(const TAnimation& animation, float time) {
  // Three passes: the rest pose from the Transforms, the animated values over it, then the
  // products down the tree. `time` is in the unit of the interpolator keys, which ReadAnimation
  // has scaled already.
  const size_t count = FReader.FModel.nodes.size();
  FTranslations.assign(count, TVector3(0, 0, 0));
  FRotations.assign(count, TVector4(0, 0, 1, 0));
  FScales.assign(count, TVector3(1, 1, 1));
  FTransformations.resize(count);
  // Nodes can be shorter than the model's list and null where a node was not imported; such nodes
  // keep the neutral values set above.
  for (size_t i = 0; i < FReader.Nodes.size(); ++i)
    if (const TTransformNode* t = FReader.Nodes[i]) {
      FTranslations[i] = t->FdTranslation->Value();
      FRotations[i] = t->FdRotation->Value();
      FScales[i] = t->FdScale->Value();
    }
  for (const TInterpolator& interpolator : animation.Interpolators) {
    const auto found = FReader.FNodeIndexes.find(interpolator.Target);
    // InitializeSkins fills the map before any sampling, so a target that is not in it is an
    // internal error.
    if (found == FReader.FNodeIndexes.end()) throw EInternalError("Interpolator.Target not on Nodes list");
    const auto index = static_cast<size_t>(found->second);
    const int64_t keys = interpolator.Node->FdKey->Count();
    if (keys == 0) continue;
    float t;
    // `range` is used as the number of the key that ends the segment: with 3 keys and a range of
    // 2, the values 1 and 2 are mixed by `t`.
    const int32_t range = interpolator.Node->KeyRange(time, t);
    // The key values around the time: before the first key the first, after the last the
    // last, else the two ends of the segment (its start alone for step interpolation).
    int64_t first = range == 0 ? 0 : range >= keys ? keys - 1 : range - 1;
    int64_t second = range == 0 ? 0 : range >= keys ? keys - 1 : range;
    if (interpolator.Node->Interpolation == TAbstractInterpolatorNode::TInterpolation::inStep) second = first;
    if (interpolator.Path == TInterpolatorPath::ipRotation) {
      const TVector4List& values = static_cast<TOrientationInterpolatorNode*>(interpolator.Node)->FdKeyValue->Items();
      if (second >= values.Count()) continue;
      // Rotations are blended along the arc between them, as mixing the numbers of axis and angle
      // one by one would not give a rotation in between.
      FRotations[index] = first == second ? values.L()[first] : SLerpAxisAngle(t, values.L()[first], values.L()[second]);
    } else {
      const TVector3List& values = static_cast<TPositionInterpolatorNode*>(interpolator.Node)->FdKeyValue->Items();
      if (second >= values.Count()) continue;
      const TVector3 value = first == second ? values.L()[first] : values.L()[first] + (values.L()[second] - values.L()[first]) * t;
      (interpolator.Path == TInterpolatorPath::ipTranslation ? FTranslations : FScales)[index] = value;
    }
  }
  // Transformations from every scene root down; each node once (the first way that reaches
  // it), cycles cut.
  FVisited.assign(count, 0);
  std::vector<std::pair<int, size_t>> stack;  // node index, next child
  const auto enter = [&](int index, const TTransformation* parent) {
    if (index < 0 || static_cast<size_t>(index) >= count || FVisited[static_cast<size_t>(index)]) return;
    FVisited[static_cast<size_t>(index)] = 1;
    TTransformation& transformation = FTransformations[static_cast<size_t>(index)];
    if (parent)
      transformation = *parent;
    else
      transformation.Init();
    // Puts the node's own values on top of the parent's product. BakeShape reads both the
    // Transform and the InverseTransform that result.
    transformation.MultiplySimple(FRotations[static_cast<size_t>(index)], FScales[static_cast<size_t>(index)],
                                  FTranslations[static_cast<size_t>(index)]);
    stack.emplace_back(index, 0);
  };
  for (int root : FReader.FSceneRoots) {
    enter(root, nullptr);
    while (!stack.empty()) {
      // These references point into the stack and are dead once `enter` has pushed, so the child
      // and the parent's product are taken first.
      auto& [index, next] = stack.back();
      const std::vector<int>& children = FReader.FModel.nodes[static_cast<size_t>(index)].children;
      if (next < children.size()) {
        const int child = children[next++];
        const TTransformation parent = FTransformations[static_cast<size_t>(index)];
        enter(child, &parent);
      } else {
        stack.pop_back();
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Skins

void TGltfReader::InitializeSkins() {
  // The map must exist before the first InitializeSkin, whose sampler looks up targets in it. The
  // animations must have been read too, since their keys are the times at which the meshes are
  // baked.
  for (size_t i = 0; i < Nodes.size(); ++i)
    if (Nodes[i]) FNodeIndexes.emplace(Nodes[i], static_cast<int>(i));
  for (const TSkinToInitialize& skin : SkinsToInitialize) InitializeSkin(skin);
}

// Checks the skin before it changes the graph, so an early return leaves the mesh in its place,
// not animated by the skin. Without a skeleton node the root takes its part, with index -1 to say
// that there is no transformation to undo.
void TGltfReader::InitializeSkin(const TSkinToInitialize& toInitialize) {
  const tinygltf::Skin& skin = FModel.skins[static_cast<size_t>(toInitialize.Skin)];
  TX3DNode* skeletonRoot = FRoot;
  TMFNode* skeletonChildren = FRoot->FdChildren;
  int skeletonRootIndex = -1;
  if (skin.skeleton != -1) {
    if (skin.skeleton < 0 || static_cast<size_t>(skin.skeleton) >= Nodes.size() ||
        !Nodes[static_cast<size_t>(skin.skeleton)]) {
      WarningFmt("Skin \"%s\" specifies invalid skeleton root node index %d", skin.name, skin.skeleton);
      return;
    }
    skeletonRootIndex = skin.skeleton;
    skeletonRoot = Nodes[static_cast<size_t>(skin.skeleton)];
    skeletonChildren = Nodes[static_cast<size_t>(skin.skeleton)]->FdChildren;
  }
  // One joint that was not imported refuses the whole skin, since vertices name joints by their
  // place in this list.
  for (int joint : skin.joints)
    if (joint < 0 || static_cast<size_t>(joint) >= Nodes.size() || !Nodes[static_cast<size_t>(joint)]) {
      WarningFmt("Skin \"%s\" specifies invalid joint index %d", skin.name, joint);
      return;
    }
  TMatrix4List inverseBindMatrices;
  if (skin.inverseBindMatrices >= 0) {
    std::vector<float> values;
    // The 16 floats of a matrix are in column order, like TMatrix4, and are taken over as they
    // lie. When the accessor is refused, the list stays empty, and for a skin with joints the
    // comparison of the counts reports it.
    if (Read(skin.inverseBindMatrices, 16, values))
      inverseBindMatrices.AddArray(std::span(reinterpret_cast<const TMatrix4*>(values.data()), values.size() / 16));
  } else {
    // Without matrices in the file each joint gets the identity, as glTF prescribes.
    inverseBindMatrices.SetCount(static_cast<int64_t>(skin.joints.size()));
    std::fill(inverseBindMatrices.L(), inverseBindMatrices.L() + inverseBindMatrices.Count(), TMatrix4::Identity());
  }
  if (inverseBindMatrices.Count() != static_cast<int64_t>(skin.joints.size())) {
    WarningFmt("Joints and InverseBindMatrices counts differ for skin \"%s\": %d and %d", skin.name, skin.joints.size(),
               inverseBindMatrices.Count());
    return;
  }
  // A skinned mesh follows its joints and not its own node, so the Group moves below the skeleton
  // root, relative to which BakeShape computes. It is added before it is removed; the other way
  // round it could lose its last owner.
  if (toInitialize.Holder != skeletonRoot) {
    skeletonChildren->Add(toInitialize.Shapes);
    toInitialize.Holder->FdChildren->Remove(toInitialize.Shapes);
  }
  for (int64_t i = 0; i < toInitialize.Shapes->FdChildren->Count(); ++i)
    if (auto* shape = dynamic_cast<TShapeNode*>(toInitialize.Shapes->FdChildren->Items(i)))
      BakeShape(*shape, skin, skin.joints, inverseBindMatrices, skeletonRoot, skeletonRootIndex);
}

// Adds an exposed SFVec3f custom field to `node`.
TX3DField* AddVector3Field(TX3DNode& node, const char* name, const TVector3& value) {
  return node.AddCustomField(TSFVec3f::Create(&node, true, name, value));
}

// Computes the deformed vertices at the keys of each animation and stores them in
// CoordinateInterpolators, so that playing needs no skinning. The mesh data are checked first,
// then the amount of output, and then the animations are baked and connected one by one. A shape
// refused by the checks keeps its rest positions.
void TGltfReader::BakeShape(TShapeNode& shape, const tinygltf::Skin& skin, const std::vector<int>& joints,
                            const TMatrix4List& inverseBindMatrices, TX3DNode* skeletonRoot, int skeletonRootIndex) {
  (void)skeletonRoot;
  TAbstractGeometryNode* geometry = shape.GetGeometry();
  if (!geometry) return;
  const std::string geometryName = geometry->NiceName();
  const TSFNode* coordField = geometry->CoordNodeField();
  if (!coordField || !coordField->Value()) {
    WarningFmt("Cannot animate using skin geometry %s, it does not have coordinates", geometryName);
    return;
  }
  auto* coord = dynamic_cast<TCoordinateNode*>(coordField->Value());
  if (!coord) {
    WarningFmt("Cannot animate using skin geometry %s, the coordinates are not expressed as Coordinate node",
               geometryName);
    return;
  }
  const auto skinData = FSkinVertices.find(geometry);
  // A flag alone does not prove that the data are complete; the comparison of counts below does
  // that.
  if (skinData == FSkinVertices.end() || !skinData->second.HasJoints || !skinData->second.HasWeights) {
    WarningFmt("Cannot animate using skin geometry %s, no JOINTS_0 and WEIGHTS_0 information in the mesh", geometryName);
    return;
  }
  const TVector3List& points = coord->FdPoint->Items();
  const int64_t vertexCount = points.Count();
  const TVector4IntegerList& vertexJoints = skinData->second.Joints;
  const TVector4List& vertexWeights = skinData->second.Weights;
  // Longer lists are accepted, and their surplus is not read.
  if (vertexJoints.Count() < vertexCount || vertexWeights.Count() < vertexCount) {
    WarningFmt("Cannot animate using skin geometry %s, JOINTS_0 (%d) or WEIGHTS_0 (%d) is shorter than its %d positions",
               geometryName, vertexJoints.Count(), vertexWeights.Count(), vertexCount);
    return;
  }
  const auto jointCount = static_cast<int32_t>(joints.size());
  for (int64_t v = 0; v < vertexCount; ++v)
    for (int k = 0; k < 4; ++k) {
      const int32_t joint = vertexJoints.L()[v].Data[k];
      // A joint of weight 0 may have any index, because the sum below skips it. With another
      // weight the index is used for jointMatrices and must be valid.
      if ((joint < 0 || joint >= jointCount) && vertexWeights.L()[v].Data[k] != 0) {
        WarningFmt("Cannot animate using skin geometry %s, vertex %d uses joint %d, but skin \"%s\" has %d joints",
                   geometryName, v, joint, skin.name, jointCount);
        return;
      }
    }
  // Reached when there are no vertices or all weights are 0. jointMatrices[0], which vertices
  // without weights use, must exist.
  if (jointCount == 0) {
    WarningFmt("Cannot animate using skin geometry %s, skin \"%s\" has no joints", geometryName, skin.name);
    return;
  }

  auto* composed = dynamic_cast<TAbstractComposedGeometryNode*>(geometry);
  TNormalNode* normal = composed ? dynamic_cast<TNormalNode*>(composed->FdNormal->Value()) : nullptr;
  TTangentNode* tangent = composed ? dynamic_cast<TTangentNode*>(composed->FdTangent->Value()) : nullptr;
  TAbstractMaterialNode* material = shape.GetAppearanceMaterial();
  const bool lit = dynamic_cast<TMaterialNode*>(material) || dynamic_cast<TPhysicalMaterialNode*>(material);
  // A list of another length cannot be indexed by vertex. The normals are then not animated, but
  // the coordinates still are; tangents are treated alike.
  if (normal && normal->FdVector->Count() != vertexCount) {
    WarningFmt("When animating using skin geometry %s, coords and normals counts different", geometryName);
    normal = nullptr;
  } else if (!normal && lit) {
    Warning("TODO: Normal vectors are not provided for a skinned geometry (using lit material), and in effect the "
            "resulting animation will be slow as we'll recalculate normals more often than necessary. For now it is "
            "adviced to generate glTF with normals included for skinned meshes.");
  }
  const auto* oneSided = dynamic_cast<TAbstractOneSidedMaterialNode*>(material);
  if (tangent && tangent->FdVector->Count() != vertexCount) {
    WarningFmt("When animating using skin geometry %s, coords and tangents counts different", geometryName);
    tangent = nullptr;
  } else if (!tangent && lit && oneSided && oneSided->FdNormalTexture->Value()) {
    Warning("TODO: Tangent vectors are not provided for a skinned geometry (using lit material with normalmap), and "
            "in effect the resulting animation will be slow as we'll recalculate tangents more often than "
            "necessary. For now it is adviced to generate glTF with tangents included for skinned meshes.");
  }

  // The keys of each animation, and the values they need together.
  std::vector<std::vector<float>> animationKeys(Animations.size());
  // Adds up the animations of this shape, counting coordinates; normals and tangents are not part
  // of the sum.
  int64_t total = 0;
  for (size_t a = 0; a < Animations.size(); ++a) {
    std::vector<float>& keys = animationKeys[a];
    // The interpolators of the animation all count, also those that move none of the joints.
    for (const TInterpolator& interpolator : Animations[a].Interpolators) {
      const TSingleList& k = interpolator.Node->FdKey->Items();
      keys.insert(keys.end(), k.L(), k.L() + k.Count());
    }
    // Sorted first, because unique removes just neighbours: the keys 0, 0.5, 1 and 0, 0.25, 1
    // become 0, 0.25, 0.5, 1. With 1000 vertices that makes 4000 values.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    int64_t values;
    // On overflow the total becomes the largest value instead of a wrapped one, so it still
    // compares as too large.
    if (__builtin_mul_overflow(static_cast<int64_t>(keys.size()), vertexCount, &values) ||
        __builtin_add_overflow(total, values, &total))
      total = std::numeric_limits<int64_t>::max();
  }
  // Decided for the shape as a whole before memory is taken, so it is not animated by some
  // animations and left out by others on account of the limit.
  if (total > ContentLimits().SkinBakedValues) {
    WarningFmt("Cannot animate using skin geometry %s: its %d vertices at the keys of its animations give %d values, "
               "above the limit of %d, so it stays static",
               geometryName, vertexCount, total, ContentLimits().SkinBakedValues);
    return;
  }

  TAnimationSampler sampler(*this);
  // One matrix per joint in the order of the skin's list, overwritten at each key.
  std::vector<TMatrix4> jointMatrices(joints.size());
  for (size_t a = 0; a < Animations.size(); ++a) {
    const TAnimation& animation = Animations[a];
    const std::vector<float>& keys = animationKeys[a];
    const std::string& sensorName = animation.TimeSensor->Name();
    NodeOwner<TCoordinateInterpolatorNode> coordInterpolator =
        TX3DNode::Create<TCoordinateInterpolatorNode>("SkinCoordInterpolator_" + sensorName, FBaseUrl);
    NodeOwner<TCoordinateInterpolatorNode> normalInterpolator, tangentInterpolator;
    if (normal) normalInterpolator = TX3DNode::Create<TCoordinateInterpolatorNode>("SkinNormalInterpolator_" + sensorName, FBaseUrl);
    if (tangent)
      tangentInterpolator = TX3DNode::Create<TCoordinateInterpolatorNode>("SkinTangentInterpolator_" + sensorName, FBaseUrl);
    const auto keyCount = static_cast<int64_t>(keys.size());
    // Every value is written below.
    TVector3List& coordValues = coordInterpolator->FdKeyValue->Items();
    coordValues.GrowUninitialized(keyCount * vertexCount);
    TVector3List* normalValues = normal ? &normalInterpolator->FdKeyValue->Items() : nullptr;
    TVector3List* tangentValues = tangent ? &tangentInterpolator->FdKeyValue->Items() : nullptr;
    if (normalValues) normalValues->GrowUninitialized(keyCount * vertexCount);
    if (tangentValues) tangentValues->GrowUninitialized(keyCount * vertexCount);
    const TVector3* restNormals = normal ? normal->FdVector->Items().L() : nullptr;
    const TVector3* restTangents = tangent ? tangent->FdVector->Items().L() : nullptr;
    // After an exception the function returns with this animation's interpolators still
    // unattached, so they are freed; animations baked before it stay connected.
    try {
      for (int64_t k = 0; k < keyCount; ++k) {
        sampler.SetTime(animation, keys[static_cast<size_t>(k)]);
        // The Group hangs below the skeleton root, whose transformation the graph applies again,
        // so `s` takes it out. With that root moved by (5, 0, 0), a joint at (5, 1, 0) and an
        // identity bind matrix, the joint matrix moves by (0, 1, 0).
        const TMatrix4 s = skeletonRootIndex < 0 ? TMatrix4::Identity()
                                                 : sampler.Transformation(skeletonRootIndex).InverseTransform;
        // The product reads from right to left: from the mesh to the joint's space, from there to
        // the scene, then to the space of the skeleton root.
        for (size_t j = 0; j < joints.size(); ++j)
          jointMatrices[j] = s * sampler.Transformation(joints[j]).Transform * inverseBindMatrices.L()[j];
        // The values lie key after key: with 1000 vertices, vertex 7 at key 2 is item 2007.
        TVector3* outPoints = coordValues.L() + k * vertexCount;
        TVector3* outNormals = normalValues ? normalValues->L() + k * vertexCount : nullptr;
        TVector3* outTangents = tangentValues ? tangentValues->L() + k * vertexCount : nullptr;
        for (int64_t v = 0; v < vertexCount; ++v) {
          const TVector4& weights = vertexWeights.L()[v];
          const TVector4Integer& vj = vertexJoints.L()[v];
          TMatrix4 skinMatrix;
          // The sum of no weights would be a zero matrix, so such a vertex follows the first
          // joint.
          if (weights.Data[0] == 0 && weights.Data[1] == 0 && weights.Data[2] == 0 && weights.Data[3] == 0) {
            skinMatrix = jointMatrices[0];
          } else {
            // The weighted sum of up to four joint matrices. It needs a default TMatrix4 to start
            // at zero, and it uses the weights as given.
            for (int i = 0; i < 4; ++i) {
              if (weights.Data[i] == 0) continue;
              const TMatrix4& m = jointMatrices[static_cast<size_t>(vj.Data[i])];
              for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 4; ++r) skinMatrix.Data[c][r] += m.Data[c][r] * weights.Data[i];
            }
          }
          outPoints[v] = skinMatrix.MultPoint(points.L()[v]);
          // Normals and tangents are directions, so the translation in the matrix must not move
          // them.
          if (outNormals) outNormals[v] = skinMatrix.MultDirection(restNormals[v]);
          if (outTangents) outTangents[v] = skinMatrix.MultDirection(restTangents[v]);
        }
      }
    } catch (const Exception& e) {
      WarningFmt("Cannot animate using skin geometry %s: %s", geometryName, e.Message());
      return;
    }
    // 12 bytes for a vector of three floats: 4 keys, 1000 vertices and normals give 96000 bytes.
    // The number serves the log line alone.
    const int64_t bytes = keyCount * vertexCount * 12 * (1 + (normal ? 1 : 0) + (tangent ? 1 : 0));
    if (bytes > 10 * 1024 * 1024)
      LogLine(Category, Format("Memory occupied by precalculating \"%s\" animation: %s", sensorName, SizeToStr(bytes)));

    // Called when the values are complete. Each interpolator gets the same keys and the same
    // sensor, so coordinates, normals and tangents stay in step.
    const auto bind = [&](NodeOwner<TCoordinateInterpolatorNode>& interpolator, TX3DField* destination) {
      interpolator->FdKey->Items().AddArray(std::span<const float>(keys));
      FRoot->FdChildren->Add(interpolator.get());
      FRoot->AddRouteBetween(animation.TimeSensor->EventFraction_changed, interpolator->EventSet_fraction);
      FRoot->AddRouteBetween(interpolator->EventValue_changed, destination->EventIn());
    };
    // The destination is the mesh's own field, so the interpolators of different animations feed
    // the same coordinates.
    bind(coordInterpolator, coord->FdPoint);
    if (normal) bind(normalInterpolator, normal->FdVector);
    if (tangent) bind(tangentInterpolator, tangent->FdVector);

    // One box around the positions at all keys of this animation, so it need not change while the
    // animation plays.
    const TBox3D box = CalculateBoundingBox(coordValues);
    NodeOwner<TValueTriggerNode> trigger = TX3DNode::Create<TValueTriggerNode>("ValueTrigger_setBBox_" + sensorName, FBaseUrl);
    TX3DField* center = AddVector3Field(*trigger, "bboxCenter", box.IsEmpty() ? TVector3(0, 0, 0) : box.Center());
    // The size (-1, -1, -1) is how X3D says that no box is given.
    TX3DField* size = AddVector3Field(*trigger, "bboxSize", box.IsEmpty() ? TVector3(-1, -1, -1) : box.Size());
    FRoot->FdChildren->Add(trigger.get());
    // The sensor's isActive event fires the trigger, which sends its two fields on to the Shape;
    // without this the Shape would keep the box of the rest positions.
    FRoot->AddRouteBetween(animation.TimeSensor->EventIsActive, trigger->EventTrigger);
    FRoot->AddRouteBetween(center->EventOut(), shape.FdBboxCenter->EventIn());
    FRoot->AddRouteBetween(size->EventOut(), shape.FdBboxSize->EventIn());
  }
}

// ---------------------------------------------------------------------------------------------
// The whole document

NodeOwner<TX3DRootNode> TGltfReader::Read() {
  // Owned here until the return, so the graph made so far is freed when a later step raises.
  NodeOwner<TX3DRootNode> root = NewModelRoot(FBaseUrl);
  FRoot = root.get();

  // Reported but not refused: reading goes on with what the rest of the document gives.
  if (std::find(FModel.extensionsRequired.begin(), FModel.extensionsRequired.end(), "KHR_draco_mesh_compression") !=
      FModel.extensionsRequired.end())
    Warning("Required extension KHR_draco_mesh_compression not supported by glTF reader");

  ReadLights();

  DefaultAppearance = TX3DNode::Create<TGltfAppearanceNode>("", FBaseUrl);
  // For primitives without a valid material. It is a PhysicalMaterial even when
  // GltfPhongMaterialsOnly is set.
  DefaultAppearance->FdMaterial->SetValue(TX3DNode::Create<TPhysicalMaterialNode>("", FBaseUrl).get());
  // Unused materials are read as well, so that positions in the list match the indexes of the
  // file.
  for (const tinygltf::Material& material : FModel.materials) Materials.push_back(ReadMaterial(material));

  int sceneIndex = FModel.defaultScene;
  if (sceneIndex < 0) {
    Warning("glTF does not specify a default scene to render. We will import the 1st scene, if available.");
    sceneIndex = 0;
  }
  // Catches a document without scenes too, where index 0 is invalid; the root then gets no scene
  // nodes.
  if (static_cast<size_t>(sceneIndex) >= FModel.scenes.size()) {
    WarningFmt("Scene index invalid: %d", sceneIndex);
  } else {
    FSceneRoots = FModel.scenes[static_cast<size_t>(sceneIndex)].nodes;
    ReadNodes(FSceneRoots);
  }

  for (const tinygltf::Animation& animation : FModel.animations) ReadAnimation(animation);
  InitializeSkins();
  for (const TAnimation& animation : Animations) FRoot->ExportNode(animation.TimeSensor);
  // The root passes to the caller now, and the borrowed pointer must not be used after this.
  FRoot = nullptr;
  return root;
}

}  // namespace

NodeOwner<TX3DRootNode> LoadGltf(TStream& stream, const std::string& baseUrl) {
  // Parsing happens in the constructor and raises there; Read() makes the nodes. The reader and
  // its model are gone on return, so the nodes have to hold copies of what they need from it.
  TGltfReader reader(stream, baseUrl);
  return reader.Read();
}

}  // namespace ostrel

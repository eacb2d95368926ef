/*
 * Turns the driver's version, vendor and renderer texts into numbers, a vendor kind and flags for
 * known driver bugs. The generic constructor reads the OpenGL version from the front of the text
 * and keeps the remainder as VendorInfo. The derived constructor then reads the driver's own
 * version from that remainder, classifies the vendor, and only then computes the flags, since they
 * compare those results. Parsing raises no error for malformed text: it stops, and fields not yet
 * reached keep their initial values.
 */
#include "glutils/OstrelGLVersion.h"

#include <charconv>

namespace ostrel {

TGLVersion* GLVersion = nullptr;

namespace {

// A reading position in a version text (0-based). Whitespace is space, tab, CR and LF; a
// number is a maximal run of ASCII digits that fits 32 bits; a word a maximal run of
// non-whitespace characters.
class TVersionReader {
public:
  explicit TVersionReader(std::string_view s, size_t position = 0) : S(s), Pos(position) {}

  static bool IsWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

  bool AtEnd() const { return Pos >= S.size(); }
  // The character at the position, or NUL past the end.
  char Current() const { return AtEnd() ? '\0' : S[Pos]; }
  // Does not check for the end, so callers advance only after seeing a character at the position.
  void Advance() { ++Pos; }
  void SkipWhiteSpace() {
    while (!AtEnd() && IsWhiteSpace(S[Pos])) ++Pos;
  }
  // On failure, with no digit here or a number too large for int32_t such as 99999999999, both
  // value and the position stay unchanged.
  bool ReadNumber(int32_t& value) {
    size_t end = Pos;
    while (end < S.size() && IsDigit(S[end])) ++end;
    if (end == Pos) return false;
    int32_t v = 0;
    auto [ptr, ec] = std::from_chars(S.data() + Pos, S.data() + end, v);
    if (ec != std::errc() || ptr != S.data() + end) return false;
    value = v;
    Pos = end;
    return true;
  }
  std::string_view ReadWord() {
    const size_t start = Pos;
    while (!AtEnd() && !IsWhiteSpace(S[Pos])) ++Pos;
    return S.substr(start, Pos - start);
  }
  std::string_view Rest() const { return AtEnd() ? std::string_view() : S.substr(Pos); }

  // Borrowed, as are the words returned from it: the text must outlive the reader.
  std::string_view S;
  size_t Pos;
};

// Major "." minor ["." release] with whitespace allowed around the dots; release 0 without
// the third number.
void ReadVendorNumbers(TVersionReader& r, TGLVersion& v) {
  r.SkipWhiteSpace();
  if (!r.ReadNumber(v.VendorMajor)) return;
  r.SkipWhiteSpace();
  if (r.Current() != '.') return;
  r.Advance();
  r.SkipWhiteSpace();
  if (!r.ReadNumber(v.VendorMinor)) return;
  r.SkipWhiteSpace();
  if (r.Current() == '.') {
    r.Advance();
    r.SkipWhiteSpace();
    // A fourth number is left unread: "9.17.10.2932" gives 9, 17, 10.
    r.ReadNumber(v.VendorRelease);
  } else {
    v.VendorRelease = 0;
  }
}

void ParseVendorInfo(TGLVersion& v) {
  const std::string_view s = v.VendorInfo;
  // "2.1" is skipped as the first word, "Mesa" matches, and 7, 0, 4 are stored. Without Mesa as
  // the second word the vendor numbers are not touched.
  if (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
    // "(2.1 Mesa 7.0.4)": the driver's version is the second word's business.
    TVersionReader r(s.substr(1, s.size() - 2));
    r.ReadWord();
    r.SkipWhiteSpace();
    v.Mesa = SameText(r.ReadWord(), "Mesa");
    if (v.Mesa) ReadVendorNumbers(r, v);
    return;
  }
  constexpr std::string_view compatibility = "(Compatibility Profile)";
  TVersionReader r(s);
  if (StartsText(compatibility, s)) {
    r.Pos = compatibility.size();
    r.SkipWhiteSpace();
  }
  // The first word is consumed even when it is not Mesa, and the loop then skips to the next
  // digit: "NVIDIA 535.54.03" gives 535, 54, 3. The loop's bound also covers an empty text.
  v.Mesa = SameText(r.ReadWord(), "Mesa");
  while (r.Pos + 1 < s.size() && !TVersionReader::IsDigit(s[r.Pos])) r.Advance();
  ReadVendorNumbers(r, v);
}

TGLVendorType DetectVendorType(const std::string& vendor) {
  if (StartsText("NVIDIA", vendor)) return TGLVendorType::gvNvidia;
  if (vendor == "ATI Technologies Inc." || vendor == "ATI") return TGLVendorType::gvATI;
  if (StartsText("Intel", vendor)) return TGLVendorType::gvIntel;
  if (vendor == "Imagination Technologies") return TGLVendorType::gvImaginationTechnologies;
  if (vendor == "Qualcomm") return TGLVendorType::gvQualcomm;
  return TGLVendorType::gvUnknown;
}

}  // namespace

std::string VendorTypeToStr(TGLVendorType value) {
  switch (value) {
    case TGLVendorType::gvUnknown: return "Unknown";
    case TGLVendorType::gvATI: return "ATI";
    case TGLVendorType::gvNvidia: return "Nvidia";
    case TGLVendorType::gvIntel: return "Intel";
    case TGLVendorType::gvImaginationTechnologies: return "Imagination Technologies";
    case TGLVendorType::gvQualcomm: return "Qualcomm";
  }
  return "Unknown";
}

TGenericGLVersion::TGenericGLVersion(std::string_view versionString) {
  TVersionReader r(versionString);
  r.SkipWhiteSpace();
  if (!r.ReadNumber(Major)) return;
  r.SkipWhiteSpace();
  if (r.Current() != '.') return;
  r.Advance();
  r.SkipWhiteSpace();
  if (!r.ReadNumber(Minor)) return;
  // Unlike the first dot, this one must directly follow the minor number. "4.6.13571 Context"
  // gives release 13571 and VendorInfo "Context"; "2.1 Mesa 7.0.4" has no release and leaves "Mesa
  // 7.0.4".
  ReleaseExists = r.Current() == '.';
  if (ReleaseExists) {
    r.Advance();
    if (!r.ReadNumber(Release)) return;
  }
  r.SkipWhiteSpace();
  VendorInfo = std::string(r.Rest());
}

bool TGenericGLVersion::AtLeast(int32_t major, int32_t minor) const {
  return Major > major || (Major == major && Minor >= minor);
}

TGLVersion::TGLVersion(std::string_view versionString, std::string_view vendor,
                       std::string_view renderer)
    : TGenericGLVersion(versionString), Vendor(vendor), Renderer(renderer) {
  ParseVendorInfo(*this);
  VendorType = DetectVendorType(Vendor);

  const bool intel = VendorType == TGLVendorType::gvIntel;
  const bool ati = VendorType == TGLVendorType::gvATI;
  const bool intelBelow9 = intel && !VendorVersionAtLeast(9, 0, 0);

  // VendorVersionAtLeast compares the driver's version, AtLeast the OpenGL version. Mesa 7.0.4 is
  // below 7.5.0, so it is flagged here whatever OpenGL version it reports.
  BuggyGenerateMipmap = (Mesa && !VendorVersionAtLeast(7, 5, 0)) || intelBelow9;
  BuggyGenerateCubeMap = intelBelow9 && SameText(Renderer, "Intel(R) HD Graphics 4000");
  BuggyFBOCubeMap = intelBelow9;
  BuggyLightModelTwoSide = Fglrx;
  BuggyVBO = Vendor == "Intel" && Renderer == "Intel Cantiga" && !AtLeast(1, 6);
  BuggyShaderShadowMap = Fglrx;
  // Intel has a higher threshold here than intelBelow9: driver 9.17.10 passes 9.0.0 but is still
  // below 9.18.10, so only this flag is set for it.
  BuggyFBOMultiSampling =
      (ati && (StartsText("AMD Radeon HD 6", Renderer) || StartsText("AMD Radeon HD6", Renderer))) ||
      (intel && !VendorVersionAtLeast(9, 18, 10));
  BuggySwapNonStandardViewport = Fglrx;
  BuggyDepth32 = Mesa && VendorMajor == 8 && VendorMinor == 0 && Vendor == "VMware, Inc." &&
                 StartsText("Gallium 0.4 on llvmpipe", Renderer);
  BuggyGLSLFrontFacing = Mesa && VendorMajor == 10 && Major == 3;
  BuggyGLSLReadVarying = false;
  // For ATI the test uses the release number of the OpenGL version text, and a text without one
  // does not set the flag.
  BuggyPureShaderPipeline = intelBelow9 || (ati && ReleaseExists && Release <= 13571);
  BuggyTextureSizeAbove2048 = false;
  BuggyShaderBumpMappingNumSteps = false;
}

bool TGLVersion::VendorVersionAtLeast(int32_t major, int32_t minor, int32_t release) const {
  // The first differing number decides, so 10.0.0 is at least 9.18.10 although its minor number is
  // smaller.
  if (VendorMajor != major) return VendorMajor > major;
  if (VendorMinor != minor) return VendorMinor > minor;
  return VendorRelease >= release;
}

}  // namespace ostrel

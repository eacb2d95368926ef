// The OpenGL version, vendor and renderer of the current context: the version-string parser,
// the vendor's own driver version, the vendor type and the known driver bugs that the
// drawing code works around. GLVersion holds the record of the current context.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/OstrelClasses.h"

namespace ostrel {

enum class TGLVendorType { gvUnknown, gvATI, gvNvidia, gvIntel, gvImaginationTechnologies, gvQualcomm };

// "Unknown", "ATI", "Nvidia", "Intel", "Imagination Technologies", "Qualcomm".
std::string VendorTypeToStr(TGLVendorType value);

// The numbers of one version string ("4.6.0 NVIDIA 460.89": 4, 6, release 0, vendor
// information "NVIDIA 460.89"). Never raises: what cannot be read stays 0 or empty.
class TGenericGLVersion : public TObject {
  OSTREL_CLASS(TGenericGLVersion, TObject)
public:
  explicit TGenericGLVersion(std::string_view versionString);

  // Major > major, or equal and Minor >= minor (the release is not compared).
  bool AtLeast(int32_t major, int32_t minor) const;

  int32_t Major = 0;
  int32_t Minor = 0;
  // A third number follows the second after a dot.
  bool ReleaseExists = false;
  int32_t Release = 0;
  // What follows the numbers, leading whitespace removed.
  std::string VendorInfo;
};

// The context's GL_VERSION parsed, with GL_VENDOR, GL_RENDERER, the driver's own version
// found in the vendor information and the driver-bug flags derived from them.
class TGLVersion : public TGenericGLVersion {
  OSTREL_CLASS(TGLVersion, TGenericGLVersion)
public:
  TGLVersion(std::string_view versionString, std::string_view vendor, std::string_view renderer);

  // VendorMajor.VendorMinor.VendorRelease >= major.minor.release.
  bool VendorVersionAtLeast(int32_t major, int32_t minor, int32_t release) const;

  std::string Vendor;
  TGLVendorType VendorType = TGLVendorType::gvUnknown;
  std::string Renderer;
  // The ATI proprietary Linux driver; never detected.
  bool Fglrx = false;
  bool Mesa = false;
  int32_t VendorMajor = 0, VendorMinor = 0, VendorRelease = 0;

  bool BuggyGenerateMipmap = false;
  bool BuggyGenerateCubeMap = false;
  bool BuggyFBOCubeMap = false;
  bool BuggyLightModelTwoSide = false;
  // Explanation for BuggyLightModelTwoSide; always empty here.
  std::string BuggyLightModelTwoSideMessage;
  bool BuggyVBO = false;
  bool BuggyShaderShadowMap = false;
  bool BuggyFBOMultiSampling = false;
  bool BuggySwapNonStandardViewport = false;
  bool BuggyDepth32 = false;
  bool BuggyGLSLFrontFacing = false;
  bool BuggyGLSLReadVarying = false;
  bool BuggyPureShaderPipeline = false;
  bool BuggyTextureSizeAbove2048 = false;
  bool BuggyShaderBumpMappingNumSteps = false;
};

// The record of the current context (owned by this module); null until
// GLInformationInitialize ran, and again after the last context closed.
extern TGLVersion* GLVersion;

}  // namespace ostrel

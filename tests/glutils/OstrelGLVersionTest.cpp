/*
 * Checks how OpenGL version, vendor and renderer strings are turned into version numbers, a vendor
 * type and driver bug flags. Tables of literal strings are fed to TGenericGLVersion and
 * TGLVersion, and the fields that result are compared with the rest of each row. The strings go
 * straight to the constructors, so no test here creates an OpenGL context. The SCOPED_TRACE in the
 * table loops names the failing row, and the EXPECT macros let the remaining rows run after a
 * mismatch.
 */
#include "glutils/OstrelGLVersion.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

// ReleaseExists tells that a second dot followed the minor number directly, not that a number was
// read after it. "4.6.0" and "4.6.x" both give true with Release 0, while "2.1" gives false with
// Release 0.
struct TVersionCase {
  const char* Text;
  int32_t Major, Minor;
  bool ReleaseExists;
  int32_t Release;
  const char* VendorInfo;
};

TEST(OstrelGLVersion, ParsesVersionStrings) {
  // VendorInfo is the text left after the version numbers, without the space in between. A number
  // too large for int32_t counts as unreadable: an overflowing major leaves both numbers at 0, an
  // overflowing minor keeps the major, as "3.99999999999" gives 3 and 0.
  const TVersionCase cases[] = {
      {"4.6.0 NVIDIA 460.89", 4, 6, true, 0, "NVIDIA 460.89"},
      {"2.1 Mesa 7.0.4", 2, 1, false, 0, "Mesa 7.0.4"},
      {"3.3.0 - Build 8.15.10.2993", 3, 3, true, 0, "- Build 8.15.10.2993"},
      {"4.5 (Compatibility Profile) Mesa 20.0.8", 4, 5, false, 0, "(Compatibility Profile) Mesa 20.0.8"},
      {"1.4 (2.1 Mesa 7.0.4)", 1, 4, false, 0, "(2.1 Mesa 7.0.4)"},
      {"4.5.13399 Compatibility Profile Context", 4, 5, true, 13399, "Compatibility Profile Context"},
      // Whitespace around the first dot is allowed, not before the second.
      {" \t4 . 5 .1 x", 4, 5, false, 0, ".1 x"},
      // A failed release number stops before the vendor information.
      {"4.6.x rest", 4, 6, true, 0, ""},
      // Broken texts keep what was read and never raise.
      {"", 0, 0, false, 0, ""},
      {"1.", 1, 0, false, 0, ""},
      {"garbage", 0, 0, false, 0, ""},
      {"4 foo", 4, 0, false, 0, ""},
      {"99999999999.1", 0, 0, false, 0, ""},
      {"3.99999999999", 3, 0, false, 0, ""},
  };
  for (const TVersionCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TGenericGLVersion v(c.Text);
    EXPECT_EQ(v.Major, c.Major);
    EXPECT_EQ(v.Minor, c.Minor);
    EXPECT_EQ(v.ReleaseExists, c.ReleaseExists);
    EXPECT_EQ(v.Release, c.Release);
    EXPECT_EQ(v.VendorInfo, c.VendorInfo);
  }
  // An empty text reads as 0.0 and "1." as 1.0, so both stay below 1.2.
  EXPECT_FALSE(TGenericGLVersion("").AtLeast(1, 2));
  EXPECT_FALSE(TGenericGLVersion("1.").AtLeast(1, 2));
  EXPECT_TRUE(TGenericGLVersion("1.2").AtLeast(1, 2));
  // The major number decides first: 2.0 passes for 1.5 although its minor number is smaller.
  EXPECT_TRUE(TGenericGLVersion("2.0").AtLeast(1, 5));
  // A high release number does not make up for the minor one, so 3.1.9 is still below 3.2.
  EXPECT_FALSE(TGenericGLVersion("3.1.9").AtLeast(3, 2));
}

// Major, Minor and Release are the numbers of the driver here, not those of OpenGL; they are
// compared with VendorMajor, VendorMinor and VendorRelease.
struct TVendorCase {
  const char* Version;
  const char* Vendor;
  bool Mesa;
  int32_t Major, Minor, Release;
  TGLVendorType Type;
};

TEST(OstrelGLVersion, ParsesVendorVersionAndType) {
  using V = TGLVendorType;
  // The driver version is searched in the text after the OpenGL version: "4.0.0 - Build
  // 10.18.10.4276" gives 10, 18 and 10, and the fourth number is dropped. Mesa has to be a word of
  // its own, so "NotMesa" sets neither the flag nor the numbers. The type follows the vendor
  // string independently of Mesa; "nvidia" matches in lower case, "ati" does not.
  const TVendorCase cases[] = {
      {"4.6.0 NVIDIA 460.89", "NVIDIA Corporation", false, 460, 89, 0, V::gvNvidia},
      {"4.0.0 - Build 10.18.10.4276", "Intel", false, 10, 18, 10, V::gvIntel},
      {"4.5 (Compatibility Profile) Mesa 20.0.8", "Mesa/X.org", true, 20, 0, 8, V::gvUnknown},
      {"4.5 (compatibility profile) Mesa 22.3.6", "Mesa", true, 22, 3, 6, V::gvUnknown},
      {"1.4 (2.1 Mesa 7.0.4)", "nvidia", true, 7, 0, 4, V::gvNvidia},
      {"2.1 (2.1 NotMesa 7.0.4)", "ATI", false, 0, 0, 0, V::gvATI},
      {"3.0 Mesa 10.1.3", "ATI Technologies Inc.", true, 10, 1, 3, V::gvATI},
      {"3.0 Mesa 10 . 1", "ati", true, 10, 1, 0, V::gvUnknown},
      {"4.5.13399 Compatibility Profile Context", "Imagination Technologies", false, 0, 0, 0,
       V::gvImaginationTechnologies},
      {"2.0", "Qualcomm", false, 0, 0, 0, V::gvQualcomm},
      {"", "", false, 0, 0, 0, V::gvUnknown},
  };
  for (const TVendorCase& c : cases) {
    SCOPED_TRACE(std::string(c.Version) + " / " + c.Vendor);
    const TGLVersion v(c.Version, c.Vendor, "renderer");
    EXPECT_EQ(v.Mesa, c.Mesa);
    EXPECT_EQ(v.VendorMajor, c.Major);
    EXPECT_EQ(v.VendorMinor, c.Minor);
    EXPECT_EQ(v.VendorRelease, c.Release);
    EXPECT_EQ(v.VendorType, c.Type);
    // Fglrx stays false for the rows with an ATI vendor too.
    EXPECT_FALSE(v.Fglrx);
  }
  EXPECT_EQ(VendorTypeToStr(V::gvImaginationTechnologies), "Imagination Technologies");
  EXPECT_EQ(VendorTypeToStr(V::gvNvidia), "Nvidia");
}

// Flags has to follow the order of the table in TrueFlags, because the two vectors are compared
// element by element.
struct TBugCase {
  const char* Version;
  const char* Vendor;
  const char* Renderer;
  // The flags expected true, by name; every other flag is false.
  std::vector<std::string> Flags;
};

// Collects the names of the set flags in table order, so that one comparison finds both missing
// and unexpected flags and a failure prints names. A flag that is not in this table goes unnoticed
// by the rows of DriverBugFlags.
std::vector<std::string> TrueFlags(const TGLVersion& v) {
  const std::pair<const char*, bool> all[] = {
      {"GenerateMipmap", v.BuggyGenerateMipmap},
      {"GenerateCubeMap", v.BuggyGenerateCubeMap},
      {"FBOCubeMap", v.BuggyFBOCubeMap},
      {"LightModelTwoSide", v.BuggyLightModelTwoSide},
      {"VBO", v.BuggyVBO},
      {"ShaderShadowMap", v.BuggyShaderShadowMap},
      {"FBOMultiSampling", v.BuggyFBOMultiSampling},
      {"SwapNonStandardViewport", v.BuggySwapNonStandardViewport},
      {"Depth32", v.BuggyDepth32},
      {"GLSLFrontFacing", v.BuggyGLSLFrontFacing},
      {"GLSLReadVarying", v.BuggyGLSLReadVarying},
      {"PureShaderPipeline", v.BuggyPureShaderPipeline},
      {"TextureSizeAbove2048", v.BuggyTextureSizeAbove2048},
      {"ShaderBumpMappingNumSteps", v.BuggyShaderBumpMappingNumSteps},
  };
  std::vector<std::string> r;
  for (const auto& [name, value] : all)
    if (value) r.push_back(name);
  return r;
}

TEST(OstrelGLVersion, DriverBugFlags) {
  // Several rows sit on both sides of a limit: GenerateMipmap is set for Mesa 7.4.9 but not 7.5,
  // and FBOMultiSampling for Intel build 9.17.10 but not 9.18.10. Others change a single input:
  // Mesa 10.1.3 sets GLSLFrontFacing with OpenGL 3.0 but not with 2.1, and "4000" in the renderer
  // adds GenerateCubeMap to Intel build 8.15.10.
  const TBugCase cases[] = {
      {"4.5 (Compatibility Profile) Mesa 22.3.6", "Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)", {}},
      {"4.6.0 NVIDIA 460.89", "NVIDIA Corporation", "GeForce", {}},
      {"1.4 (2.1 Mesa 7.0.4)", "Mesa", "x", {"GenerateMipmap"}},
      {"2.1 Mesa 7.4.9", "Mesa", "x", {"GenerateMipmap"}},
      {"2.1 Mesa 7.5", "Mesa", "x", {}},
      {"3.0 Mesa 10.1.3", "Mesa", "x", {"GLSLFrontFacing"}},
      {"2.1 Mesa 10.1.3", "Mesa", "x", {}},
      {"3.3.0 - Build 8.15.10.2993", "Intel", "Intel(R) HD Graphics",
       {"GenerateMipmap", "FBOCubeMap", "FBOMultiSampling", "PureShaderPipeline"}},
      {"3.3.0 - Build 8.15.10.2993", "Intel", "intel(r) hd graphics 4000",
       {"GenerateMipmap", "GenerateCubeMap", "FBOCubeMap", "FBOMultiSampling", "PureShaderPipeline"}},
      {"4.0.0 - Build 9.17.10.2932", "Intel", "Intel(R) HD Graphics 4000", {"FBOMultiSampling"}},
      {"4.0.0 - Build 9.18.10.3165", "Intel", "Intel(R) HD Graphics 4000", {}},
      {"1.5.0 - Build 9.18.10.3165", "Intel", "Intel Cantiga", {"VBO"}},
      {"2.1.0 - Build 9.18.10.3165", "Intel", "Intel Cantiga", {}},
      {"4.5.13399 Compatibility Profile Context", "ATI Technologies Inc.", "AMD Radeon HD 6800 Series",
       {"FBOMultiSampling", "PureShaderPipeline"}},
      {"4.5.13572 Compatibility Profile Context", "ATI Technologies Inc.", "AMD Radeon HD6850", {"FBOMultiSampling"}},
      {"4.5.13572 Compatibility Profile Context", "ATI Technologies Inc.", "AMD Radeon R9", {}},
      {"4.5 Compatibility Profile Context", "ATI Technologies Inc.", "AMD Radeon R9", {}},
      {"2.1 Mesa 8.0.4", "VMware, Inc.", "Gallium 0.4 on llvmpipe (LLVM 0x300)", {"Depth32"}},
      {"2.1 Mesa 8.1.0", "VMware, Inc.", "Gallium 0.4 on llvmpipe (LLVM 0x300)", {}},
  };
  for (const TBugCase& c : cases) {
    SCOPED_TRACE(std::string(c.Version) + " / " + c.Vendor + " / " + c.Renderer);
    const TGLVersion v(c.Version, c.Vendor, c.Renderer);
    EXPECT_EQ(TrueFlags(v), c.Flags);
    EXPECT_EQ(v.BuggyLightModelTwoSideMessage, "");
  }
}

TEST(OstrelGLVersion, VendorVersionAtLeast) {
  // The driver version reads as 460, 89 and release 0, because the text has no third number.
  const TGLVersion v("4.6.0 NVIDIA 460.89", "NVIDIA", "");
  EXPECT_TRUE(v.VendorVersionAtLeast(460, 89, 0));
  // The first number that differs decides: 89 beats 88, so the release 99 no longer matters, just
  // as 460 beats 459 in the next check.
  EXPECT_TRUE(v.VendorVersionAtLeast(460, 88, 99));
  EXPECT_TRUE(v.VendorVersionAtLeast(459, 100, 100));
  EXPECT_FALSE(v.VendorVersionAtLeast(460, 89, 1));
  EXPECT_FALSE(v.VendorVersionAtLeast(461, 0, 0));
}

}  // namespace
}  // namespace ostrel

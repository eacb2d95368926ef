/*
 * Checks how texture nodes become OpenGL textures, from the choice of filters up to the pixels on
 * screen. The first test needs no context and compares computed filter and wrap values. The others
 * load scene text or files through the fixture, prepare and draw a frame, then read pixels back,
 * or look at the renderers kept in the scene's TextureNodes and at the shared caches in
 * GLContextCache. Many also require that no unexpected warning was logged and no error was left
 * behind. Tests that need ffmpeg or the shared data skip themselves when it is absent.
 */
#include <epoxy/gl.h>

#include "scene/OstrelTextureRenderers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../files/OstrelFilesTestSupport.h"
#include "../glutils/OstrelGLTestContext.h"
#include "OstrelRenderTestSupport.h"
#include "files/OstrelFilesModules.h"
#include "files/OstrelFilesUtils.h"
#include "files/OstrelUriUtils.h"
#include "x3d/load/X3DLoad.h"
#include "images/OstrelImages.h"
#include "images/OstrelImagesModules.h"
#include "glutils/OstrelGLShaders.h"
#include "scene/OstrelRendererContextCache.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {
namespace {

using testing_gl::TLogCapture;
using testing_scene::QuadGeometry;
using testing_scene::TRenderTest;
using testing_scene::WithEachPipeline;
using files_tests::RunProgram;
using Min = TMinificationFilter;
using Mag = TMagnificationFilter;
using AutoMin = TAutoMinificationFilter;
using AutoMag = TAutoMagnificationFilter;

// ---------------------------------------------------------------------------------------------
// Filters

TEST(TextureRenderers, FiltersFromThePropertiesAndTheOptions) {
  // One row pairs the scene's options with the node's own strings. Minification and Magnification
  // must be both null or both set, because the loop tests just the first before using the two.
  struct TCase {
    AutoMin OptionMin;
    AutoMag OptionMag;
    // Null: no TextureProperties node.
    const char *Minification, *Magnification;
    // Written to the node when there is one. The rows without a node hold 8 here and still expect
    // 1, which shows that the value does not leak in from elsewhere.
    float Anisotropy;
    Min WantMin;
    Mag WantMag;
    float WantAnisotropy;
  };
  // In the row with minFastest and "DEFAULT", the node defers to the option, which itself resolves
  // to minNearest, while the node's degree 4 is kept. In the "NICEST" row the node's string wins
  // over the minLinear option.
  const TCase cases[] = {
      {AutoMin::minDefault, AutoMag::magDefault, nullptr, nullptr, 8, Min::minLinearMipmapLinear, Mag::magLinear, 1},
      {AutoMin::minFastest, AutoMag::magFastest, nullptr, nullptr, 8, Min::minNearest, Mag::magNearest, 1},
      {AutoMin::minNicest, AutoMag::magNicest, nullptr, nullptr, 8, Min::minLinearMipmapLinear, Mag::magLinear, 1},
      {AutoMin::minNearestMipmapLinear, AutoMag::magNearest, nullptr, nullptr, 8, Min::minNearestMipmapLinear,
       Mag::magNearest, 1},
      // The node's defaults fall back to the options, resolved themselves.
      {AutoMin::minFastest, AutoMag::magFastest, "DEFAULT", "DEFAULT", 4, Min::minNearest, Mag::magNearest, 4},
      {AutoMin::minLinear, AutoMag::magNearest, "NICEST", "NICEST", 2, Min::minLinearMipmapLinear, Mag::magLinear, 2},
      {AutoMin::minNicest, AutoMag::magNicest, "FASTEST", "FASTEST", 1, Min::minNearest, Mag::magNearest, 1},
      {AutoMin::minDefault, AutoMag::magDefault, "AVG_PIXEL_NEAREST_MIPMAP", "NEAREST_PIXEL", 16,
       Min::minLinearMipmapNearest, Mag::magNearest, 16},
  };
  for (const TCase& c : cases) {
    // The null test matters here, since a std::string must not be built from a null pointer.
    SCOPED_TRACE(std::string(c.Minification ? c.Minification : "(none)") + " " + std::to_string(int(c.OptionMin)));
    TOstrelRenderOptions options(nullptr);
    options.SetMinificationFilter(c.OptionMin);
    options.SetMagnificationFilter(c.OptionMag);
    NodeOwner<TTexturePropertiesNode> properties = TX3DNode::Create<TTexturePropertiesNode>();
    if (c.Minification) {
      properties->FdMinificationFilter->SetValue(c.Minification);
      properties->FdMagnificationFilter->SetValue(c.Magnification);
      properties->FdAnisotropicDegree->SetValue(c.Anisotropy);
    }
    // The node is created in each round, but it is passed on just for rows that have strings; null
    // stands for an appearance without texture properties.
    const TTextureProperties result = TexturePropertiesOf(c.Minification ? properties.get() : nullptr, options);
    EXPECT_EQ(result.Filter.Minification, c.WantMin);
    EXPECT_EQ(result.Filter.Magnification, c.WantMag);
    EXPECT_EQ(result.Anisotropy, c.WantAnisotropy);
    EXPECT_FALSE(result.GUITexture);
  }
  // The flags map to the axes in order, true to GL_REPEAT and false to GL_CLAMP_TO_EDGE. Mixed
  // values are used so that swapped axes would show.
  const TTextureWrap2D wrap = TextureWrapOf(true, false);
  EXPECT_EQ(wrap.Data[0], uint32_t{GL_REPEAT});
  EXPECT_EQ(wrap.Data[1], uint32_t{GL_CLAMP_TO_EDGE});
  const TTextureWrap3D wrap3 = TextureWrapOf(false, true, false);
  EXPECT_EQ(wrap3.Data[1], uint32_t{GL_REPEAT});
  EXPECT_EQ(wrap3.Data[2], uint32_t{GL_CLAMP_TO_EDGE});
}

// ---------------------------------------------------------------------------------------------
// Under OpenGL

class TextureRenderersGL : public TRenderTest {
protected:
  // Image files: the MIME types of their names and the codecs.
  void SetUp() override {
    // The modules are brought up before the base fixture and taken down after it, so that its own
    // set-up and tear-down both run with the file and image support in place.
    FileModules = JoinModuleSteps({FilesModuleSteps(), ImagesModuleSteps()});
    InitializeModuleSteps(FileModules);
    TRenderTest::SetUp();
  }
  void TearDown() override {
    TRenderTest::TearDown();
    FinalizeModuleSteps(FileModules);
  }
  // Kept as a member so that TearDown finalizes the very list that SetUp initialized.
  std::vector<TModuleSteps> FileModules;

  // A textured quad filling the middle half of the view (16 .. 48 in both directions), unlit
  // white so that the texture shows as it is.
  static std::string TexturedQuad(const std::string& texture, const std::string& def = "") {
    // The texture argument is a whole node statement in the scene syntax. Pass def when the test
    // must find the shape again by name; when it is empty the shape stays anonymous.
    return (def.empty() ? "" : "DEF " + def + " ") +
           "Shape { appearance Appearance { material UnlitMaterial { emissiveColor 1 1 1 } texture " + texture +
           " } geometry " + QuadGeometry(1.0f, 0) + " }\n";
  }
  // Nearest filters, so that each texel shows crisply.
  static std::string Nearest() {
    return "textureProperties TextureProperties { minificationFilter \"NEAREST_PIXEL\" "
           "magnificationFilter \"NEAREST_PIXEL\" }";
  }
  // Call it after Load, as it works on the current Scene. The tests look at renderers, caches and
  // pixels after this step.
  void PrepareAndFrame() {
    Scene->PrepareResources({}, false, nullptr);
    Frame();
  }
};

TEST_F(TextureRenderersGL, ImagesShowTheirQuadrants) {
  files_tests::TTempDir dir;
  // Row 0 is the bottom: red, green at the bottom; blue, white at the top.
  TRGBImage image(2, 2);
  // Index i goes to column i % 2 and row i / 2, so entry 1 (green) lands at (1, 0), bottom right,
  // and entry 2 (blue) at (0, 1), top left. This is the same order in which the PixelTexture below
  // lists its values, so both sources share one set of expectations.
  const uint8_t pixels[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (uint32_t i = 0; i < 4; ++i)
    for (int c = 0; c < 3; ++c) image.PixelPtr(i % 2, i / 2)->Data[c] = pixels[i][c];
  SaveImage(image, dir.Name + "quadrants.png");
  const std::string sources[] = {
      "ImageTexture { url \"file://" + dir.Name + "quadrants.png\" " + Nearest() + " }",
      // The first pixel of a PixelTexture is its bottom-left one.
      "PixelTexture { image 2 2 3 0xFF0000 0x00FF00 0x0000FF 0xFFFFFF " + Nearest() + " }",
  };
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    // The scene is loaded anew for each pipeline, and the log capture lives inside the callback,
    // so every run is judged on its own warnings.
    WithEachPipeline([&](bool) {
      TLogCapture log;
      Load(TexturedQuad(source));
      PrepareAndFrame();
      // The quad spans 16 to 48 with its middle at 32, so 24 and 40 are the centres of its halves,
      // as far as possible from the texel borders.
      EXPECT_TRUE(Near(Pixel(24, 24), 255, 0, 0));
      EXPECT_TRUE(Near(Pixel(40, 24), 0, 255, 0));
      EXPECT_TRUE(Near(Pixel(24, 40), 0, 0, 255));
      EXPECT_TRUE(Near(Pixel(40, 40), 255, 255, 255));
      EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
      EXPECT_TRUE(TakeErrors().empty());
    });
  }
}

TEST_F(TextureRenderersGL, TexturesOfOneUrlAreSharedUnlessTheirOptionsDiffer) {
  files_tests::TTempDir dir;
  TRGBImage image(1, 1);
  SaveImage(image, dir.Name + "one.png");
  const std::string url = "url \"file://" + dir.Name + "one.png\"";
  // A and B use the same URL and options, while C differs just by anisotropicDegree 4. That makes
  // three node renderers but two cached images, because the sampling options are part of what
  // decides sharing.
  Load("Transform { translation -1 0 0 children " + TexturedQuad("ImageTexture { " + url + " }", "A") + " }" +
       "Transform { translation 1 0 0 children " + TexturedQuad("ImageTexture { " + url + " }", "B") + " }" +
       TexturedQuad("ImageTexture { " + url + " textureProperties TextureProperties { anisotropicDegree 4 } }", "C"));
  PrepareAndFrame();
  const TGLTextureNodes& nodes = *Scene->Renderer()->TextureNodes;
  ASSERT_EQ(nodes.Count(), 3);
  auto name = [&](const char* shape) {
    auto* texture = static_cast<TShapeNode*>(Scene->RootNode()->TryFindNodeByName(TShapeNode::StaticClass(), shape,
                                                                                 false))
                        ->GetAppearance()
                        ->GetTexture();
    // The static_cast relies on all three shapes carrying an ImageTexture.
    return static_cast<TGLImageTextureNode*>(nodes.FindTexture(texture))->GLName();
  };
  EXPECT_NE(name("A"), 0u);
  EXPECT_EQ(name("A"), name("B"));
  EXPECT_NE(name("A"), name("C"));
  ASSERT_EQ(GLContextCache->TextureImageCaches().size(), 2u);
  // Preparing a node again makes no second renderer.
  EXPECT_EQ(Scene->Renderer()->TextureNodes->Prepare(nullptr, nodes.Items(0)->Node, Scene->Renderer()), nullptr);
  EXPECT_EQ(nodes.Count(), 3);
  // A texture node destroyed takes its renderer along.
  TAppearanceNode* appearance = Node<TShapeNode>("C")->GetAppearance();
  // Clearing the field drops the reference that kept C's texture node alive. Its renderer goes
  // with it, and as no other node used that cached image, the cache shrinks from 2 to 1. A and B
  // still hold the other.
  appearance->FdTexture->SetValue(nullptr);
  EXPECT_EQ(nodes.Count(), 2);
  EXPECT_EQ(GLContextCache->TextureImageCaches().size(), 1u);
  // Closing the context must release the remaining renderers and, through them, the last cached
  // image.
  Scene->GLContextClose();
  EXPECT_EQ(nodes.Count(), 0);
  EXPECT_TRUE(GLContextCache->TextureImageCaches().empty());
}

TEST_F(TextureRenderersGL, MultiTextureModesCombine) {
  struct TCase {
    const char* Modes;
    int R, G, B;
  };
  // Texture 1 (0.5, 0.25, 1) then texture 2 (0.5, 0.5, 0): modulated, added.
  const TCase cases[] = {
      {"\"MODULATE\" \"MODULATE\"", 64, 32, 0},
      {"\"MODULATE\" \"ADD\"", 255, 191, 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Modes);
    WithEachPipeline([&](bool) {
      TLogCapture log;
      // The empty nested MultiTexture is there to provoke the warning; the expected colours come
      // from the two PixelTextures alone, so it must not change the result.
      Load(TexturedQuad("MultiTexture { mode [" + std::string(c.Modes) +
                        "] texture [ PixelTexture { image 1 1 3 0x8040FF } PixelTexture { image 1 1 3 0x808000 } "
                        "MultiTexture { } ] }"));
      PrepareAndFrame();
      // The tolerance of 4 takes up rounding, such as the sum of 192 against the 191 in the table.
      EXPECT_TRUE(Near(CenterPixel(), c.R, c.G, c.B, 4));
      EXPECT_GE(log.WarningCount("Child of MultiTexture node cannot be another MultiTexture node"), 1);
      // Nothing else: the parser's note about the nested node, the renderer's reports.
      for (const std::string& w : log.Warnings)
        EXPECT_TRUE(w.find("MultiTexture") != std::string::npos) << w;
      EXPECT_TRUE(TakeErrors().empty());
    });
  }
}

TEST_F(TextureRenderersGL, BadTexturesLeaveTheirUnitOff) {
  // A volume whose sizes OpenGL refuses: the warning, no texture, the shape drawn untextured.
  TLogCapture log;
  Load(TexturedQuad("PixelTexture3D { image [3 3 1 1  0 0 0 0 0 0 0 0 0] }", "Volume"));
  PrepareAndFrame();
  // Exactly one warning, although the scene is both prepared and drawn: a failed load must not be
  // reported again with the frame.
  EXPECT_EQ(log.WarningCount("Cannot load texture to OpenGL: Image is not properly sized for a 3D texture"), 1);
  auto* texture = static_cast<TShapeNode*>(Scene->RootNode()->TryFindNodeByName(TShapeNode::StaticClass(), "Volume",
                                                                                false))
                      ->GetAppearance()
                      ->GetTexture();
  const TGLTextureNodes& nodes = *Scene->Renderer()->TextureNodes;
  // The failed node keeps a renderer. Its failure shows in Bind returning false, which tells the
  // caller to leave the unit without a texture.
  ASSERT_NE(nodes.FindTexture(texture), nullptr);
  EXPECT_FALSE(nodes.Bind(texture, 0));
  // White is the quad's own emissive colour. The image data is all zeros, so a texture that was
  // applied after all would not leave the quad white.
  EXPECT_TRUE(Near(CenterPixel(), 255, 255, 255));
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(TextureRenderersGL, ComposedCubeMapSidesLieAlongTheirAxes) {
  const auto side = [](const char* field, const char* color) {
    return std::string(field) + " PixelTexture { image 1 1 3 " + color + " } ";
  };
  // Six distinct colours, one per side, so that any two sides swapped give a wrong pixel below.
  Load(TexturedQuad("ComposedCubeMapTexture { " + side("right", "0xFF0000") + side("left", "0x00FF00") +
                        side("top", "0x0000FF") + side("bottom", "0xFFFF00") + side("back", "0x00FFFF") +
                        side("front", "0xFF00FF") + "}",
                    "Cube"));
  PrepareAndFrame();
  auto* texture = static_cast<TShapeNode*>(Scene->RootNode()->TryFindNodeByName(TShapeNode::StaticClass(), "Cube",
                                                                                false))
                      ->GetAppearance()
                      ->GetTexture();
  // The cast yields null both for a missing renderer and for one of another class, and the
  // assertion catches either before GLName is read.
  auto* renderer = dynamic_cast<TGLComposedCubeMapTextureNode*>(Scene->Renderer()->TextureNodes->FindTexture(texture));
  ASSERT_NE(renderer, nullptr);
  ASSERT_NE(renderer->GLName, 0u);
  TGLSLProgram program;
  // The positions pass through untransformed and the direction is one uniform, so the whole view
  // shows a single side at a time, independent of camera and geometry.
  program.AttachVertexShader("attribute vec4 ostrel_Vertex;\nvoid main() { gl_Position = ostrel_Vertex; }\n");
  program.AttachFragmentShader(
      "uniform samplerCube cube;\nuniform vec3 direction;\n"
      "void main() { gl_FragColor = textureCube(cube, direction); }\n");
  program.Link();
  program.UniformMissing = TUniformMissing::umIgnore;
  // The sampler uniform holds the number of the texture unit, not the texture's name. Unit 0 is
  // therefore made active before binding, and "cube" is set to 0.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_CUBE_MAP, renderer->GLName);
  program.SetUniformInt("cube", 0);
  struct TCase {
    TVector3 Direction;
    int R, G, B;
  };
  // Right and left lie on +X and -X, top and bottom on +Y and -Y. Back is on +Z and front on -Z,
  // which is easy to get the wrong way round.
  const TCase cases[] = {
      {{1, 0, 0}, 255, 0, 0},   {{-1, 0, 0}, 0, 255, 0}, {{0, 1, 0}, 0, 0, 255},
      {{0, -1, 0}, 255, 255, 0}, {{0, 0, 1}, 0, 255, 255}, {{0, 0, -1}, 255, 0, 255},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Direction.ToString());
    program.SetUniformVec3("direction", c.Direction);
    DrawFullScreenQuad(program);
    EXPECT_TRUE(Near(CenterPixel(), c.R, c.G, c.B));
  }
  // Unbinds the cube map so that the state set by hand does not outlast the test's own drawing.
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  EXPECT_TRUE(TakeErrors().empty());
}

TEST_F(TextureRenderersGL, MaterialTexturesBindUnitsAndCoordinates) {
  // Two coordinate sets, told apart by their mapping.
  const std::string geometry =
      "IndexedFaceSet { solid FALSE coordIndex [0 1 2 3 -1] coord Coordinate { point [-1 -1 0, 1 -1 0, 1 1 0, -1 1 0] "
      "} texCoord MultiTextureCoordinate { texCoord [ TextureCoordinate { mapping \"first\" point [0 0, 1 0, 1 1, 0 "
      "1] } TextureCoordinate { mapping \"second\" point [0 0, 1 0, 1 1, 0 1] } ] } }";
  struct TCase {
    std::string Material;
    // BoundUnits must match exactly, whereas CoordinatesNeeded is a lower bound. It counts
    // coordinate sets up to the highest one used: "second" has index 1, so 2 sets are needed even
    // if "first" is not sampled.
    uint32_t BoundUnits, CoordinatesNeeded;
  };
  const std::string dark = "PixelTexture { image 1 1 1 0x00 }";
  // The physical material has two textures and names no mapping, hence 2 units but just 1
  // coordinate set. The other rows have one texture on the second set, hence 1 unit and 2 sets.
  const TCase cases[] = {
      // The main texture alone, on the second coordinates.
      {"Material { diffuseTexture " + dark + " diffuseTextureMapping \"second\" }", 1, 2},
      // An occlusion texture binds a unit of its own on its coordinates.
      {"Material { occlusionTexture " + dark + " occlusionTextureMapping \"second\" occlusionStrength 0.5 }", 1, 2},
      {"PhysicalMaterial { metallicRoughnessTexture " + dark + " emissiveTexture " + dark + " }", 2, 1},
      {"UnlitMaterial { emissiveTexture " + dark + " emissiveTextureMapping \"second\" }", 1, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Material);
    TLogCapture log;
    Load("Shape { appearance Appearance { material " + c.Material + " } geometry " + geometry + " }");
    PrepareAndFrame();
    // The scene holds a single shape, so the renderer's values after the frame are those of that
    // shape's material.
    EXPECT_EQ(Scene->Renderer()->BoundTextureUnits, c.BoundUnits);
    EXPECT_GE(Scene->Renderer()->TexCoordsNeeded, c.CoordinatesNeeded);
    EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
    EXPECT_TRUE(TakeErrors().empty());
  }
}

TEST_F(TextureRenderersGL, ShaderFieldsBindTheirTextures) {
  // The fragment part samples the texture of the field "picture" (green), unit after unit.
  const std::string vertex =
      "uniform mat4 ostrel_ModelViewMatrix;\nuniform mat4 ostrel_ProjectionMatrix;\nattribute vec4 ostrel_Vertex;\n"
      "void main() { gl_Position = ostrel_ProjectionMatrix * ostrel_ModelViewMatrix * ostrel_Vertex; }\n";
  // Green from "picture" plus red from others[1] gives yellow. Blue sits in others[0], which is
  // not sampled, so an array shifted by one element would turn the result away from yellow.
  const std::string fragment =
      "uniform sampler2D picture;\nuniform sampler2D others[2];\n"
      "void main() { gl_FragColor = texture2D(picture, vec2(0.5)) + texture2D(others[1], vec2(0.5)); }\n";
  WithEachPipeline([&](bool) {
    TLogCapture log;
    // The shader sources are placed between double quotes inside the scene text, so they must not
    // contain a double quote themselves.
    Load("Shape { appearance Appearance { shaders ComposedShader { "
         "inputOutput SFNode picture PixelTexture { image 1 1 3 0x00FF00 } "
         "inputOutput MFNode others [ PixelTexture { image 1 1 3 0x0000FF } PixelTexture { image 1 1 3 0xFF0000 } ] "
         "parts [ ShaderPart { type \"VERTEX\" url \"" + vertex + "\" } ShaderPart { type \"FRAGMENT\" url \"" +
         fragment + "\" } ] } } geometry " + QuadGeometry(1.0f, 0) + " }");
    PrepareAndFrame();
    EXPECT_TRUE(Near(CenterPixel(), 255, 255, 0));
    // One renderer for the single node field and one for each of the two nodes in the array field,
    // the unsampled one included.
    EXPECT_EQ(Scene->Renderer()->TextureNodes->Count(), 3);
    EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
    EXPECT_TRUE(TakeErrors().empty());
  });
}

TEST_F(TextureRenderersGL, MovieShowsItsFrame) {
  if (FindExe("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
  files_tests::TTempDir dir;
  // Makes 0.3 seconds at 10 frames per second, that is three plain red frames of 8 by 8. Any frame
  // may be showing when the pixel is read, since they all look alike.
  ASSERT_EQ(RunProgram({"ffmpeg", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i", "color=c=red:s=8x8:d=0.3:r=10",
                        "-pix_fmt", "yuv420p", dir.Name + "red.avi"}),
            0);
  TLogCapture log;
  Load(TexturedQuad("MovieTexture { loop TRUE url \"" + FileNameToUrl(dir.Name + "red.avi") + "\" }", "Movie"));
  PrepareAndFrame();
  auto* texture = Node<TShapeNode>("Movie")->GetAppearance()->GetTexture();
  auto* renderer = dynamic_cast<TGLMovieTextureNode*>(Scene->Renderer()->TextureNodes->FindTexture(texture));
  ASSERT_NE(renderer, nullptr);
  // The video object must exist before the texture name is asked for. Movies are counted in a
  // cache separate from that of the still images.
  ASSERT_NE(renderer->GLVideo, nullptr);
  EXPECT_NE(renderer->GLName(), 0u);
  EXPECT_EQ(GLContextCache->TextureVideoCaches().size(), 1u);
  // The wider tolerance of 12 allows for the colour change in encoding to yuv420p and decoding
  // back to RGB.
  EXPECT_TRUE(Near(CenterPixel(), 255, 0, 0, 12));
  EXPECT_TRUE(log.Warnings.empty()) << log.Warnings[0];
  EXPECT_TRUE(TakeErrors().empty());
}

// ---------------------------------------------------------------------------------------------
// Real data

TEST_F(TextureRenderersGL, CompositeFilesUploadOrAreRefused) {
  for (const char* folder : {"dds", "ktx"}) {
    SCOPED_TRACE(folder);
    const std::filesystem::path dir = std::filesystem::path(OSTREL_SHARED_TESTDATA) / folder;
    // Skipping returns from the whole test, not just from this round of the loop.
    if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no shared test data";
    // One quad per file, with the texture node its layout asks for.
    std::string body;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() != ".dds" && entry.path().extension() != ".ktx") continue;
      const std::string url = "url \"" + FileNameToUrl(entry.path().string()) + "\"";
      std::string node = "ImageTexture { " + url + " }";
      // "cube" is looked for before "3d", so a name holding both becomes a cube map. A name with
      // neither stays an ImageTexture; "dxt1-cube-mips.dds", for one, turns into an
      // ImageCubeMapTexture.
      if (name.find("cube") != std::string::npos) node = "ImageCubeMapTexture { " + url + " }";
      else if (name.find("3d") != std::string::npos) node = "ImageTexture3D { " + url + " }";
      // The shape is numbered before its file name is stored, so shape "T0" belongs to names[0].
      // The loops below rely on this match. All quads lie in the same place, which does no harm as
      // no pixels are read here.
      body += TexturedQuad(node, "T" + std::to_string(names.size()));
      names.push_back(name);
    }
    TLogCapture log;
    Load(body);
    PrepareAndFrame();
    EXPECT_TRUE(TakeErrors().empty());
    const TGLTextureNodes& nodes = *Scene->Renderer()->TextureNodes;
    int uploaded = 0, refused = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      auto* texture = Node<TShapeNode>("T" + std::to_string(i))->GetAppearance()->GetTexture();
      TGLTextureNode* renderer = nodes.FindTexture(texture);
      uint32_t name = 0;
      // The three renderer classes expose their texture name differently, so each is tried in
      // turn. A null renderer or another class leaves the name at 0 and counts as refused.
      if (auto* r2 = dynamic_cast<TGL2DTextureNode*>(renderer)) name = r2->GLName();
      else if (auto* cube = dynamic_cast<TGLCubeMapTextureNode*>(renderer)) name = cube->GLName;
      else if (auto* volume = dynamic_cast<TGL3DTextureNode*>(renderer)) name = volume->GLName;
      (name != 0 ? uploaded : refused)++;
    }
    // What was not uploaded was reported (by the reader or by the upload).
    EXPECT_GT(uploaded, 0);
    // A lower bound, because one refused file may cause several warnings and an uploaded one may
    // cause some too.
    EXPECT_GE(static_cast<int>(log.Warnings.size()), refused);
    // A plain file with its mipmaps, and a cube map, make textures.
    const auto uploadedFile = [&](const std::string& file) {
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == file) {
          TGLTextureNode* r = nodes.FindTexture(Node<TShapeNode>("T" + std::to_string(i))->GetAppearance()->GetTexture());
          if (auto* r2 = dynamic_cast<TGL2DTextureNode*>(r)) return r2->GLName() != 0;
          if (auto* cube = dynamic_cast<TGLCubeMapTextureNode*>(r)) return cube->GLName != 0;
        }
      return false;
    };
    if (std::string(folder) == "dds") {
      EXPECT_TRUE(uploadedFile("bgr8unorm-mips.dds"));
      EXPECT_TRUE(uploadedFile("dxt1-cube-mips.dds"));
    }
  }
}

TEST_F(TextureRenderersGL, SourcebookTextureShowsItsImage) {
  const std::filesystem::path file = std::filesystem::path(OSTREL_SHARED_TESTDATA) /
                                     "x3d/vrml2sourcebook/Chapter17Textures/Figure17_04aTextureBoxTest.x3dv";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared test data";
  Scene = std::make_unique<TOstrelScene>(nullptr);
  // release() gives up the loaded root node, leaving its ownership to the scene. This test sets up
  // the scene, viewport and camera itself because it starts from a file rather than from scene
  // text.
  Scene->Load(LoadModelFromUrl(FileNameToUrl(file.string())).release(), true);
  Viewport->Items()->Add(Scene.get());
  Viewport->Items()->SetMainScene(Scene.get());
  Viewport->Camera()->SetView(TVector3(0, 0, 5), TVector3(0, 0, -1), TVector3(0, 1, 0));
  PrepareAndFrame();
  // The box's front face shows the whole image: its middle is the image's middle, averaged
  // over the texels that one pixel covers.
  std::unique_ptr<TOstrelImage> image = LoadImage(FileNameToUrl((file.parent_path() / "testimg.jpg").string()));
  ASSERT_TRUE(image);
  const uint32_t w = image->Width(), h = image->Height();
  double sum[3] = {0, 0, 0};
  int count = 0;
  // For a 256 by 256 image this covers 120 to 136 in each direction, 17 * 17 = 289 texels. Below
  // 32 texels the division by 32 gives 0 and a single row or column remains, so count is at least
  // 1 and the averages below never divide by zero.
  for (uint32_t y = h / 2 - h / 32; y <= h / 2 + h / 32; ++y)
    for (uint32_t x = w / 2 - w / 32; x <= w / 2 + w / 32; ++x, ++count)
      for (int c = 0; c < 3; ++c) sum[c] += image->GetColors(x, y).Data[c] * 255.0;
  // The tolerance is wide because the averaged square only approximates the area that the drawn
  // pixel really covers.
  EXPECT_TRUE(Near(CenterPixel(), int(sum[0] / count), int(sum[1] / count), int(sum[2] / count), 40));
  EXPECT_TRUE(TakeErrors().empty());
}

}  // namespace
}  // namespace ostrel

/*
 * Renders small trees of controls into a 64 by 64 OpenGL context and checks the pixels, the order
 * of the render calls and the state left behind. The fixture owns the context, a surface that
 * serves as the root container, and the painters, which all write to one journal. Most tests build
 * a tree with Add, run EventRender on the surface and then look at pixels, journal or scissor
 * state. The epoxy header comes first because it refuses to be included after another OpenGL
 * header.
 */
#include <epoxy/gl.h>

#include "glutils/OstrelInternalUIRendering.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "OstrelGLTestContext.h"
#include "glutils/OstrelGLUtils.h"
#include "glutils/OstrelRenderContext.h"
#include "ui/OstrelUIContainer.h"
#include "ui/OstrelUIControls.h"

namespace ostrel {
namespace {

using testing_gl::TGLTestContext;

// Has the same fixed size as the OpenGL context made in SetUp, so container pixels and the pixels
// read back have the same coordinates.
class TSurface : public TOstrelContainer {
public:
  TSurface() : TOstrelContainer(nullptr) {}
  int32_t Width() const override { return 64; }
  int32_t Height() const override { return 64; }
};

// Fills a rectangle (container pixels) in Render; records the calls.
class TPainter : public TOstrelUserInterface {
public:
  explicit TPainter(std::vector<std::string>* journal, const char* name) : TOstrelUserInterface(nullptr), Journal(journal) {
    SetNameProperty(name);
  }
  // Not owned: this points to the journal of the fixture, which all painters of a test share.
  std::vector<std::string>* Journal;
  // While this is empty, Render only writes to the journal and leaves the pixels alone.
  TFloatRectangle Fill = TFloatRectangle::Empty();
  TOstrelColor Color{0, 0, 1, 1};
  bool Throw = false;
  void Render() override {
    // Written before the throw, so a painter that fails still leaves its entry.
    Journal->push_back("render " + Name());
    if (Throw) throw std::runtime_error("drawing failed");
    if (!Fill.IsEmpty()) DrawRectangle(Fill, Color);
  }
  void RenderOverChildren() override { Journal->push_back("over " + Name()); }
};

class OstrelInternalUIRendering : public ::testing::Test {
protected:
  void SetUp() override {
    Context = std::make_unique<TGLTestContext>(64, 64);
    if (!Context->Valid()) GTEST_SKIP() << "No OpenGL context: " << Context->Failure();
    Surface = std::make_unique<TSurface>();
    // RenderContext is a global that the drawing code uses; here it only points to the context
    // held by the surface.
    RenderContext = &Surface->Context();
    Surface->SetBackgroundColor(Vector4(0, 0, 0, 1));
  }
  // Undoes SetUp in reverse, so painters and surface are destroyed while the OpenGL context still
  // exists. It also runs after SetUp has skipped the test, when Surface is still null, which reset
  // accepts.
  void TearDown() override {
    Elements.clear();
    Surface.reset();
    Context.reset();
  }
  // Creates a square painter and inserts it into parent, or into the surface when parent is null.
  // Elements owns it; the returned pointer stays valid until TearDown, since a growing vector
  // moves the unique_ptrs and not the painters.
  TPainter* Add(TOstrelUserInterface* parent, const char* name, float left, float bottom, float size) {
    Elements.push_back(std::make_unique<TPainter>(&Journal, name));
    TPainter* p = Elements.back().get();
    p->SetLeft(left);
    p->SetBottom(bottom);
    p->SetWidth(size);
    p->SetHeight(size);
    if (parent) parent->InsertFront(p);
    else Surface->InsertFront(p);
    return p;
  }
  ::testing::AssertionResult Pixel(int x, int y, int r, int g, int b) {
    // The three color channels must match exactly, and alpha is ignored. The casts to int below
    // print the bytes as numbers and not as characters.
    const TVector4Byte p = Context->Pixel(x, y);
    if (p.Data[0] == r && p.Data[1] == g && p.Data[2] == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << int(p.Data[0]) << " "
                                         << int(p.Data[1]) << " " << int(p.Data[2]);
  }
  std::unique_ptr<TGLTestContext> Context;
  std::unique_ptr<TSurface> Surface;
  std::vector<std::unique_ptr<TPainter>> Elements;
  std::vector<std::string> Journal;
};

TEST_F(OstrelInternalUIRendering, BorderAndClippedChildren) {
  TPainter* frame = Add(nullptr, "frame", 10, 10, 40);
  frame->Border().SetAllSides(4);
  frame->SetBorderColor(Vector4(1, 0, 0, 1));
  frame->SetClipChildren(true);
  TPainter* child = Add(frame, "child", 0, 0, 10);
  child->Fill = FloatRectangle(0, 0, 64, 64);  // far beyond its parent
  Surface->EventRender();

  // The frame covers pixels 10 to 49. Its border of 4 leaves 14 to 45 for the content, so 11 and
  // 48 fall on the border, while 14 and 45 are the outermost content pixels.
  EXPECT_TRUE(Pixel(11, 11, 255, 0, 0));  // border
  EXPECT_TRUE(Pixel(30, 48, 255, 0, 0));
  EXPECT_TRUE(Pixel(14, 14, 0, 0, 255));  // content, clipped to 14 .. 45
  EXPECT_TRUE(Pixel(45, 45, 0, 0, 255));
  EXPECT_TRUE(Pixel(5, 5, 0, 0, 0));      // outside: background
  EXPECT_TRUE(Pixel(55, 55, 0, 0, 0));
  // The "over" call of the frame comes last, after its child is completely done.
  EXPECT_EQ(Journal, (std::vector<std::string>{"render frame", "render child", "over child", "over frame"}));
  TRectangle r;
  EXPECT_FALSE(RenderContext->FinalScissor(r));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(OstrelInternalUIRendering, ClippingIsRemovedWhenDrawingThrows) {
  TPainter* frame = Add(nullptr, "frame", 0, 0, 32);
  frame->SetClipChildren(true);
  TPainter* child = Add(frame, "child", 0, 0, 10);
  child->Throw = true;
  // The exception leaves EventRender while the clipping of the frame is active, so the scissor has
  // to be taken out of the render context and switched off in OpenGL on the way.
  EXPECT_THROW(Surface->EventRender(), std::runtime_error);
  TRectangle r;
  EXPECT_FALSE(RenderContext->FinalScissor(r));
  EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
  // Outside rendering the rectangle is calculated afresh again.
  frame->SetWidth(20);
  EXPECT_EQ(frame->RectWithoutAnchors().Width, 20.0f);
}

TEST_F(OstrelInternalUIRendering, CullingExistsAndBackground) {
  // Position 100 lies wholly outside the 64 by 64 surface, so culling drops this painter and
  // Visible turns false. The last painter has culling on too, but lies inside and is drawn.
  TPainter* culled = Add(nullptr, "culled", 100, 100, 10);
  culled->SetCulling(true);
  TPainter* hidden = Add(nullptr, "hidden", 0, 0, 10);
  hidden->SetExists(false);
  TPainter* shown = Add(nullptr, "shown", 0, 0, 10);
  shown->SetCulling(true);
  Surface->SetBackgroundColor(Vector4(0, 1, 0, 1));
  Surface->EventRender();
  EXPECT_FALSE(culled->Visible());
  EXPECT_TRUE(shown->Visible());
  EXPECT_EQ(Journal, (std::vector<std::string>{"render shown", "over shown"}));
  // This pixel lies outside the 10 by 10 painters, so it shows the background, now green instead
  // of the black from SetUp.
  EXPECT_TRUE(Pixel(32, 32, 0, 255, 0));
}

TEST_F(OstrelInternalUIRendering, LastContextCloseReplacesTheRenderContext) {
  TRenderContext* before = &Surface->Context();
  // Marks the old render context with a width other than the default 1, so that reading 1 later
  // proves the context is a new one.
  before->SetLineWidth(4);
  Surface->EventOpen(1);
  Surface->EventClose(1);
  EXPECT_EQ(RenderContext, nullptr);
  EXPECT_NE(&Surface->Context(), before);
  EXPECT_EQ(Surface->Context().LineWidth(), 1.0f);
  EXPECT_EQ(GLFeatures, nullptr) << "the close listeners freed the information";
}

}  // namespace
}  // namespace ostrel

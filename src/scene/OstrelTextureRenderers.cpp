/*
 * Turns X3D texture nodes into OpenGL textures and puts them on texture units for drawing.
 * TGLTextureNodes::Prepare asks a table of renderer classes which one accepts a node, adds a
 * renderer of that class to the list and runs its PrepareCore, which typically takes a reference
 * from the renderer's context cache. At draw time EnableAll binds the texture, describes it to
 * TShader and, on fixed-function contexts, sets the unit's texture environment. UnprepareCore
 * gives the reference back, called by the list or through the node's destruction notification. A
 * node has to be prepared before it is enabled; a zero name or null video means "no texture", so
 * after a failed load enabling just returns false.
 */
#include <epoxy/gl.h>

#include "scene/OstrelTextureRenderers.h"

#include <algorithm>
#include <cmath>

#include "base/OstrelLog.h"
#include "glutils/OstrelGLUtils.h"
#include "images/OstrelCompositeImage.h"
#include "scene/OstrelGeneratedTextureRenderers.h"
#include "scene/OstrelRenderer.h"
#include "scene/OstrelRendererContextCache.h"
#include "scene/OstrelShader.h"
#include "scene/OstrelTextureEnv.h"
#include "x3d/nodes/X3DNodeClasses.h"

namespace ostrel {

// Read each time properties are resolved, so a change affects textures prepared afterwards and
// leaves loaded ones as they are.
TMinificationFilter DefaultMinificationFilter = TMinificationFilter::minLinearMipmapLinear;
TMagnificationFilter DefaultMagnificationFilter = TMagnificationFilter::magLinear;

namespace {

constexpr std::string_view Category = "VRML/X3D";

// False as well while GLFeatures is null, so callers need no check of their own.
bool FixedFunction() { return GLFeatures && GLFeatures->EnableFixedFunction; }
bool MultiTexturing() { return GLFeatures && GLFeatures->MultiTexturing; }

void ActivateUnit(int32_t unit) {
  // Without multi-texturing there is one unit and no switch to make, so `unit` is ignored.
  if (MultiTexturing()) glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
}

// The value of an automatic minification that is not the render options' default.
TMinificationFilter ResolvedMinification(TAutoMinificationFilter value, bool& isDefault) {
  isDefault = false;
  switch (value) {
    case TAutoMinificationFilter::minDefault:
      isDefault = true;
      return DefaultMinificationFilter;
    case TAutoMinificationFilter::minFastest:
      return TMinificationFilter::minNearest;
    case TAutoMinificationFilter::minNicest:
      return TMinificationFilter::minLinearMipmapLinear;
    default:
      // The cast relies on both enums giving the explicit filters the same numbers; a filter added
      // to one has to be added to the other at the same value.
      return static_cast<TMinificationFilter>(value);
  }
}

TMagnificationFilter ResolvedMagnification(TAutoMagnificationFilter value, bool& isDefault) {
  isDefault = false;
  switch (value) {
    case TAutoMagnificationFilter::magDefault:
      isDefault = true;
      return DefaultMagnificationFilter;
    case TAutoMagnificationFilter::magFastest:
      return TMagnificationFilter::magNearest;
    case TAutoMagnificationFilter::magNicest:
      return TMagnificationFilter::magLinear;
    default:
      return static_cast<TMagnificationFilter>(value);
  }
}

// Other node kinds, and null, give null, which TexturePropertiesOf answers with the render
// options' filters.
TTexturePropertiesNode* TexturePropertiesField(TX3DNode* node) {
  if (auto* t = dynamic_cast<TAbstractTexture2DNode*>(node)) return t->GetTextureProperties();
  if (auto* t = dynamic_cast<TComposedCubeMapTextureNode*>(node)) return t->GetTextureProperties();
  if (auto* t = dynamic_cast<TImageCubeMapTextureNode*>(node)) return t->GetTextureProperties();
  if (auto* t = dynamic_cast<TAbstractTexture3DNode*>(node)) return t->GetTextureProperties();
  return nullptr;
}

TTextureProperties TexturePropertiesOfNode(TGLRenderer* renderer, TX3DNode* node) {
  return TexturePropertiesOf(TexturePropertiesField(node), *renderer->RenderOptions);
}

}  // namespace

TTextureProperties TexturePropertiesOf(TX3DNode* textureProperties, const TOstrelRenderOptions& options) {
  bool isDefault;
  // The options resolve first and their isDefault is ignored: a default there has already become
  // DefaultMinificationFilter, so the result starts with a concrete filter.
  TMinificationFilter optionMin = ResolvedMinification(options.MinificationFilter(), isDefault);
  TMagnificationFilter optionMag = ResolvedMagnification(options.MagnificationFilter(), isDefault);
  TTextureProperties result;
  result.Filter = TextureFilter(optionMin, optionMag);
  auto* properties = dynamic_cast<TTexturePropertiesNode*>(textureProperties);
  if (!properties) return result;
  const TMinificationFilter min = ResolvedMinification(properties->GetMinificationFilter(), isDefault);
  // For a node value of "default" the filter returned by ResolvedMinification is dropped and the
  // options' one stays. With options at minFastest, a node at minDefault keeps minNearest, while a
  // node at minNicest gets minLinearMipmapLinear.
  if (!isDefault) result.Filter.Minification = min;
  const TMagnificationFilter mag = ResolvedMagnification(properties->GetMagnificationFilter(), isDefault);
  if (!isDefault) result.Filter.Magnification = mag;
  result.Anisotropy = properties->GetAnisotropicDegree();
  result.GUITexture = properties->GetGuiTexture();
  return result;
}

TTextureWrap2D TextureWrapOf(bool repeatS, bool repeatT) {
  // One entry of the context's clamp mode serves each axis, here and in the 3D overload, which
  // also uses it for R.
  const uint32_t clamp = Texture2DClampToEdge().Data[0];
  return TTextureWrap2D{{repeatS ? uint32_t{GL_REPEAT} : clamp, repeatT ? uint32_t{GL_REPEAT} : clamp}};
}

TTextureWrap3D TextureWrapOf(bool repeatS, bool repeatT, bool repeatR) {
  const uint32_t clamp = Texture2DClampToEdge().Data[0];
  const auto wrap = [clamp](bool repeat) { return repeat ? uint32_t{GL_REPEAT} : clamp; };
  return TTextureWrap3D{{wrap(repeatS), wrap(repeatT), wrap(repeatR)}};
}

// ---------------------------------------------------------------------------------------------
// Resource renderers

TResourceRenderer::~TResourceRenderer() {
  // Just the notification is dropped here. The derived part is already gone when this runs, so a
  // virtual UnprepareCore would not reach the overrides; the list therefore calls UnprepareCore
  // before it frees an item.
  if (DestructionRegistered) Node->RemoveDestructionNotification(MakeMethod(this, &TResourceRenderer::NodeDestruction));
}

void TResourceRenderer::Prepare(TX3DGraphTraverseState* state) {
  try {
    PrepareCore(state);
  } catch (const EFramebufferError& e) {
    // Releases whatever PrepareCore had taken before it threw. The renderer itself stays in its
    // list without a texture, so a later TGLTextureNodes::Prepare finds the node there and does
    // not repeat the load.
    UnprepareCore();
    LogWarning(Category, "Framebuffer error, generated texture not possible: " + e.Message());
    return;
  } catch (const ETextureLoadError& e) {
    UnprepareCore();
    LogWarning(Category, "Cannot load texture to OpenGL: " + e.Message());
    return;
  }
  // Also reached when PrepareCore returned early without a texture. The flag keeps a repeated
  // Prepare from registering twice, which a single removal would not undo.
  if (!DestructionRegistered) {
    Node->AddDestructionNotification(MakeMethod(this, &TResourceRenderer::NodeDestruction));
    DestructionRegistered = true;
  }
}

void TResourceRenderer::UnprepareCore() {
  // The flag makes a second call do nothing, which matters because a failed Prepare has already
  // run this before the list does so again.
  if (DestructionRegistered) {
    Node->RemoveDestructionNotification(MakeMethod(this, &TResourceRenderer::NodeDestruction));
    DestructionRegistered = false;
  }
}

void TResourceRenderer::NodeDestruction(TX3DNode* node) {
  // The node removes its notifications itself.
  DestructionRegistered = false;
  // Unprepare destroys this object before it returns, so nothing after this call may touch a
  // member.
  List->Unprepare(node);
}

TResourceRendererList::~TResourceRendererList() { UnprepareAll(); }

// A linear search by node address; the first match is the only one, as TGLTextureNodes::Prepare
// refuses a node already listed.
int64_t TResourceRendererList::IndexOfNode(const TX3DNode* node) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Node == node) return static_cast<int64_t>(i);
  return -1;
}

TResourceRenderer* TResourceRendererList::Find(const TX3DNode* node) const {
  const int64_t index = IndexOfNode(node);
  return index < 0 ? nullptr : FItems[static_cast<size_t>(index)].get();
}

void TResourceRendererList::Unprepare(TX3DNode* node) {
  // UnprepareAll is iterating over FItems; erasing here would invalidate its loop, and it releases
  // the item itself anyway.
  if (FUnprepareAllCounter > 0) return;
  const int64_t index = IndexOfNode(node);
  if (index < 0) return;
  // The item leaves the list before its UnprepareCore runs, because a MultiTexture's UnprepareCore
  // calls back into this method for its children and their erasures shift the indices. The local
  // pointer keeps the object alive until the end.
  std::unique_ptr<TResourceRenderer> item = std::move(FItems[static_cast<size_t>(index)]);
  FItems.erase(FItems.begin() + index);
  item->UnprepareCore();
}

void TResourceRendererList::UnprepareAll() {
  // Turns the nested Unprepare calls of MultiTexture renderers into no-ops while the loop runs.
  // The counter is restored on an exception too, otherwise Unprepare would stay disabled for good;
  // the items then remain in the list.
  ++FUnprepareAllCounter;
  try {
    for (auto& item : FItems) item->UnprepareCore();
  } catch (...) {
    --FUnprepareAllCounter;
    throw;
  }
  FItems.clear();
  --FUnprepareAllCounter;
}

// ---------------------------------------------------------------------------------------------
// Single textures

void TGLSingleTextureNode::EnableAll(int32_t availableUnits, int32_t& textureUnit, TShader& shader) {
  TTextureEnv env;
  env.Init(TTextureEnv::coModulate);
  // On failure textureUnit is left alone, so the next texture can take the same unit.
  if (availableUnits <= 0 || !EnableTexture(textureUnit, shader, env)) return;
  // Acts on the active unit, so it follows EnableTexture. It also replaces a GL_COMBINE mode that
  // a MultiTexture may have left on this unit.
  if (FixedFunction()) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  ++textureUnit;
}

bool TGL2DTextureNode::BindTexture(int32_t unit) {
  // Asked once and kept: for a movie this call picks the frame from the current time.
  const uint32_t name = GLName();
  if (name == 0) return false;
  ActivateUnit(unit);
  glBindTexture(GL_TEXTURE_2D, name);
  return true;
}

bool TGL2DTextureNode::EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) {
  if (!BindTexture(unit)) return false;
  shader.EnableTexture(unit, TTextureType::tt2D, Node, env);
  return true;
}

bool TGLImageTextureNode::IsClassForTextureNode(TX3DNode* node) {
  auto* texture = dynamic_cast<TAbstractTexture2DNode*>(node);
  // The table asks this class before the movie one, so movie nodes are turned down here to reach
  // their own renderer.
  if (!texture || node->Is<TMovieTextureNode>()) return false;
  // The result is not needed; the image is requested before HasTextureImage is asked. A node
  // without one is left to the later classes, and if none accepts it, it stays out of the list and
  // is asked again at the next Prepare.
  texture->GetTextureImage();
  return texture->HasTextureImage();
}

void TGLImageTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  auto* texture = static_cast<TAbstractTexture2DNode*>(Node);
  TEncodedImage* image = texture->GetTextureImage();
  if (!image || !texture->HasTextureImage()) return;
  const TTextureProperties properties = TexturePropertiesOfNode(Renderer, Node);
  // Repeating is the fallback for 2D texture nodes that are not TAbstractX3DTexture2DNode and so
  // have no repeat fields to read here.
  TTextureWrap2D wrap = TextureWrapOf(true, true);
  if (auto* x3d = dynamic_cast<TAbstractX3DTexture2DNode*>(Node))
    wrap = TextureWrapOf(x3d->FdRepeatS->Value(), x3d->FdRepeatT->Value());
  const bool flip = Node->Is<TImageTextureNode>() && static_cast<TImageTextureNode*>(Node)->GetFlipVertically();
  // Takes one cache reference, which UnprepareCore returns through FGLName.
  FGLName = Renderer->Cache->TextureImage_IncReference(*image, texture->TextureUsedFullUrl(), properties.Filter,
                                                       properties.Anisotropy, wrap, texture->GetTextureComposite(),
                                                       properties.GUITexture, flip);
}

void TGLImageTextureNode::UnprepareCore() {
  // Zeroing the name after the release keeps a second call from giving back a reference this
  // renderer no longer holds.
  if (FGLName != 0) {
    Renderer->Cache->TextureImage_DecReference(FGLName);
    FGLName = 0;
  }
  TGL2DTextureNode::UnprepareCore();
}

bool TGLMovieTextureNode::IsClassForTextureNode(TX3DNode* node) {
  auto* movie = dynamic_cast<TMovieTextureNode*>(node);
  if (!movie) return false;
  movie->GetTextureVideo();
  return movie->HasTextureVideo();
}

void TGLMovieTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  auto* movie = static_cast<TMovieTextureNode*>(Node);
  TVideo* video = movie->GetTextureVideo();
  if (!video || !movie->HasTextureVideo()) return;
  const TTextureProperties properties = TexturePropertiesOfNode(Renderer, Node);
  GLVideo = Renderer->Cache->TextureVideo_IncReference(
      *video, movie->TextureUsedFullUrl(), movie->GetFlipVertically(), properties.Filter, properties.Anisotropy,
      TextureWrapOf(movie->FdRepeatS->Value(), movie->FdRepeatT->Value()), properties.GUITexture);
}

uint32_t TGLMovieTextureNode::GLName() {
  if (!GLVideo) return 0;
  auto* movie = static_cast<TMovieTextureNode*>(Node);
  const float speed = movie->GetSpeed();
  // A movie without time functionality counts as zero elapsed, so it shows the time 0, or the
  // duration when speed is negative.
  const double elapsed = movie->TimeFunctionality() ? movie->TimeFunctionality()->ElapsedTime() : 0;
  double time = speed * elapsed;
  // Backwards playback counts down from the end: speed -1, 3 seconds elapsed and a duration of 10
  // give -3 + 10 = 7. Forwards, speed 2 after 3 seconds gives 6.
  if (speed < 0) time += movie->Duration();
  return GLVideo->GLTextureFromTime(time);
}

void TGLMovieTextureNode::UnprepareCore() {
  if (GLVideo) {
    Renderer->Cache->TextureVideo_DecReference(GLVideo);
    GLVideo = nullptr;
  }
  TGL2DTextureNode::UnprepareCore();
}

// ---------------------------------------------------------------------------------------------
// Multi-texturing

namespace {

const char* const NestedMultiTexture = "Child of MultiTexture node cannot be another MultiTexture node";

GLint CombineToGL(TTextureEnv::TCombine combine) {
  switch (combine) {
    case TTextureEnv::coModulate:
      return GL_MODULATE;
    case TTextureEnv::coReplace:
      return GL_REPLACE;
    case TTextureEnv::coAddSigned:
      return GL_ADD_SIGNED;
    case TTextureEnv::coAdd:
      return GL_ADD;
    case TTextureEnv::coSubtract:
      return GL_SUBTRACT;
    case TTextureEnv::coInterpolate:
      return GL_INTERPOLATE;
    case TTextureEnv::coDotProductRGB:
      return GL_DOT3_RGB;
    case TTextureEnv::coDotProductRGBA:
      return GL_DOT3_RGBA;
  }
  // Reached just for a number outside the enum; modulate matches the default of TTextureEnv.
  return GL_MODULATE;
}

GLint SourceToGL(TTextureEnv::TSource source) {
  switch (source) {
    case TTextureEnv::csPrimaryColor:
      return GL_PRIMARY_COLOR;
    case TTextureEnv::csConstant:
      return GL_CONSTANT;
    case TTextureEnv::csPrevious:
      return GL_PREVIOUS;
  }
  // Covers numbers the enum leaves out, such as 1.
  return GL_PREVIOUS;
}

// The fixed-function combiner of the active unit for `env`.
void ApplyCombiner(const TTextureEnv& env, const TMultiTextureNode& node) {
  // The combine functions, arguments and scales below take effect only in GL_COMBINE mode. All
  // these calls address the active unit, so the texture has to be enabled on it first.
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, CombineToGL(env.Combine[0]));
  glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, CombineToGL(env.Combine[1]));
  glTexEnvf(GL_TEXTURE_ENV, GL_RGB_SCALE, env.Scale[0]);
  glTexEnvf(GL_TEXTURE_ENV, GL_ALPHA_SCALE, env.Scale[1]);
  // The first argument is the unit's texture (a replace may select the source instead), the
  // second the unit's source.
  static constexpr GLenum sources[2][2] = {{GL_SRC0_RGB, GL_SRC1_RGB}, {GL_SRC0_ALPHA, GL_SRC1_ALPHA}};
  static constexpr GLenum operands[2][2] = {{GL_OPERAND0_RGB, GL_OPERAND1_RGB}, {GL_OPERAND0_ALPHA, GL_OPERAND1_ALPHA}};
  for (size_t channel = 0; channel < 2; ++channel) {
    const GLint source = SourceToGL(env.Source[channel]);
    // GL_REPLACE reads the first argument alone, so a replace that selects the source needs it in
    // that slot. For the other functions the order counts too: GL_SUBTRACT gives first minus
    // second, so a texture of 0.75 and a source of 0.25 give 0.5.
    const bool selectsSource =
        env.Combine[channel] == TTextureEnv::coReplace && env.Argument1[channel] != TTextureEnv::taTexture;
    // OpenGL accepts just the alpha operands for the alpha channel, hence the split.
    const GLint operand = channel == 0 ? GL_SRC_COLOR : GL_SRC_ALPHA;
    glTexEnvi(GL_TEXTURE_ENV, sources[channel][0], selectsSource ? source : GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, operands[channel][0], operand);
    glTexEnvi(GL_TEXTURE_ENV, sources[channel][1], source);
    glTexEnvi(GL_TEXTURE_ENV, operands[channel][1], operand);
  }
  // GL_INTERPOLATE computes first * w + second * (1 - w), with w from the third argument. With w =
  // 0.25, a texture of 0.8 and a source of 0.4 the result is 0.2 + 0.3 = 0.5. Both channels are
  // set when either interpolates; the other one does not read it.
  if (env.Combine[0] == TTextureEnv::coInterpolate || env.Combine[1] == TTextureEnv::coInterpolate) {
    GLint source = GL_PRIMARY_COLOR;
    if (env.BlendAlphaSource == TTextureEnv::baTexture) source = GL_TEXTURE;
    else if (env.BlendAlphaSource == TTextureEnv::baConstant) source = GL_CONSTANT;
    else if (env.BlendAlphaSource == TTextureEnv::baPrevious) source = GL_PREVIOUS;
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC2_RGB, source);
    // The alpha operand applies to RGB as well, so one weight serves the three colour components.
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_SRC2_ALPHA, source);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_ALPHA, GL_SRC_ALPHA);
  }
  if (env.NeedsConstantColor) {
    const TVector3 c = node.FdColor->Value();
    // The environment colour is state of the unit, so it is set for each unit that needs it, from
    // the MultiTexture's single colour and alpha.
    const GLfloat color[4] = {c[0], c[1], c[2], node.FdAlpha->Value()};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, color);
  }
}

// The item's string of `field` or "".
std::string ItemOf(const TMFString* field, int64_t index) {
  // The mode, source and function lists may be shorter than the texture list, so an index past the
  // end is normal.
  return index < field->Count() ? field->Items()[index] : std::string();
}

}  // namespace

bool TGLMultiTextureNode::IsClassForTextureNode(TX3DNode* node) { return node && node->Is<TMultiTextureNode>(); }

void TGLMultiTextureNode::PrepareCore(TX3DGraphTraverseState* state) {
  // The children get their own renderers in the same list, so this renderer has to live in a
  // TGLTextureNodes.
  auto* textureNodes = static_cast<TGLTextureNodes*>(List);
  for (TX3DNode* item : static_cast<TMultiTextureNode*>(Node)->FdTexture->ItemsList()) {
    if (!item || !item->Is<TAbstractTextureNode>()) continue;
    if (item->Is<TMultiTextureNode>()) {
      LogWarning(Category, NestedMultiTexture);
      continue;
    }
    // The null result for a child already listed is ignored, so a texture shared by several
    // MultiTextures is loaded once. A child's load error is caught in its own Prepare and does not
    // stop its siblings.
    textureNodes->Prepare(state, item, Renderer);
  }
}

void TGLMultiTextureNode::UnprepareCore() {
  for (TX3DNode* item : static_cast<TMultiTextureNode*>(Node)->FdTexture->ItemsList())
    if (item && item->Is<TAbstractTextureNode>() && !item->Is<TMultiTextureNode>()) List->Unprepare(item);
  TGLTextureNode::UnprepareCore();
}

void TGLMultiTextureNode::EnableAll(int32_t availableUnits, int32_t& textureUnit, TShader& shader) {
  auto* node = static_cast<TMultiTextureNode*>(Node);
  const TX3DNodeList& items = node->FdTexture->ItemsList();
  const int32_t first = textureUnit;
  // Items that do not fit are dropped: starting at unit 1 with 3 items and 3 available units, end
  // is min(4, 3) = 3, so the first two items get units 1 and 2.
  int32_t end = static_cast<int32_t>(std::min<int64_t>(first + items.Count(), availableUnits));
  if (!MultiTexturing()) end = std::min(end, first + 1);
  auto* textureNodes = static_cast<TGLTextureNodes*>(List);
  for (int32_t unit = first; unit < end; ++unit) {
    // Item i belongs to unit first + i even when earlier items fail, unlike a single texture,
    // which leaves its unit free on failure.
    const int64_t i = unit - first;
    TX3DNode* item = items[i];
    TTextureEnv env;
    // ItemOf returns temporaries that last until the end of this statement, so Init may not keep
    // the views it is given.
    env.Init(ItemOf(node->FdMode, i), ItemOf(node->FdSource, i), ItemOf(node->FdFunction, i));
    bool success = false;
    if (item && item->Is<TMultiTextureNode>()) LogWarning(Category, NestedMultiTexture);
    else success = textureNodes->Enable(item, unit, shader, env);
    if (success && MultiTexturing()) {
      if (env.Disabled) {
        // With texturing off, the fixed-function pipeline passes the colour of the previous unit
        // through unchanged. The shader learns of the "off" mode from the env given to Enable.
        if (FixedFunction()) GLEnableTexture(TEnableTextureTarget::etNone);
      } else if (FixedFunction()) {
        ApplyCombiner(env, *node);
      }
    } else if (!success && FixedFunction()) {
      // A renderer without a texture returns before it activates its unit, so the unit is selected
      // here; otherwise texturing would be turned off on the unit handled before it.
      ActivateUnit(unit);
      GLEnableTexture(TEnableTextureTarget::etNone);
    }
  }
  // With fewer units available than already used, end lies below the start (first 4, available 2
  // gives 2), and the count must not go backwards.
  textureUnit = std::max(textureUnit, end);
}

// ---------------------------------------------------------------------------------------------
// Cube maps and 3D textures

bool TGLCubeMapTextureNode::CubeMapSupported() {
  if (GLFeatures && GLFeatures->CubeMapSupport != TGLSupport::gsNone) return true;
  LogWarning(Category, "Your OpenGL doesn't support ARB_texture_cube_map, cannot use CubeMapTexture");
  return false;
}

bool TGLCubeMapTextureNode::BindTexture(int32_t unit) {
  if (GLName == 0) return false;
  ActivateUnit(unit);
  glBindTexture(GL_TEXTURE_CUBE_MAP, GLName);
  return true;
}

bool TGLCubeMapTextureNode::EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) {
  if (!BindTexture(unit)) return false;
  shader.EnableTexture(unit, TTextureType::ttCubeMap, Node, env);
  return true;
}

void TGLCubeMapTextureNode::UnprepareCore() {
  if (GLName != 0) {
    Renderer->Cache->TextureCubeMap_DecReference(GLName);
    GLName = 0;
  }
  TGLSingleTextureNode::UnprepareCore();
}

// Accepts the node without looking at its sides. If they turn out incomplete, the renderer stays
// listed without a texture, and loading is not tried again until it is unprepared.
bool TGLComposedCubeMapTextureNode::IsClassForTextureNode(TX3DNode* node) {
  return node && node->Is<TComposedCubeMapTextureNode>();
}

void TGLComposedCubeMapTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  if (!CubeMapSupported()) return;
  auto* node = static_cast<TComposedCubeMapTextureNode*>(Node);
  // Has to succeed before the side fields are read, since the lambda below casts them unchecked.
  if (!node->LoadSides()) {
    LogWarning(Category, "Not all sides of a CubeMapTexture are correctly set and loaded, cannot use cube map");
    return;
  }
  const auto side = [](TSFNode* field) {
    return static_cast<TAbstractTexture2DNode*>(field->Value())->GetTextureImage();
  };
  // The four sides around are turned by 180 degrees; top and bottom are used as loaded.
  std::unique_ptr<TEncodedImage> turned[4];
  TSFNode* const around[4] = {node->FdRight, node->FdLeft, node->FdBack, node->FdFront};
  for (size_t i = 0; i < 4; ++i) {
    TEncodedImage* image = side(around[i]);
    // The throw ends in TResourceRenderer::Prepare, which logs it and leaves the node without a
    // texture; copies already turned are freed by their owners.
    if (auto* pixels = dynamic_cast<TOstrelImage*>(image)) turned[i] = pixels->MakeRotated(2);
    else throw ETextureLoadError("Cube map side is not an image of pixels");
  }
  // The order is right, left, top, bottom, back, front, so turned[2] and turned[3] go last, behind
  // the two unturned images. The pointers to turned copies are valid until this method returns.
  const TCubeMapFaces faces = {turned[0].get(), turned[1].get(), side(node->FdTop),
                               side(node->FdBottom), turned[2].get(), turned[3].get()};
  const TTextureProperties properties = TexturePropertiesOfNode(Renderer, Node);
  GLName = Renderer->Cache->TextureCubeMap_IncReference("", properties.Filter, properties.Anisotropy, faces, nullptr);
}

bool TGLImageCubeMapTextureNode::IsClassForTextureNode(TX3DNode* node) {
  return node && node->Is<TImageCubeMapTextureNode>();
}

void TGLImageCubeMapTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  if (!CubeMapSupported()) return;
  // The faces point into this composite, so it has to outlive the IncReference call below.
  std::unique_ptr<TCompositeImage> composite = static_cast<TImageCubeMapTextureNode*>(Node)->LoadImage();
  if (!composite) return;
  TCubeMapFaces faces{};
  // Relies on TCubeMapSide numbering the sides from 0 in the order of TCubeMapFaces.
  for (size_t i = 0; i < faces.size(); ++i) faces[i] = composite->CubeMapImage(static_cast<TCubeMapSide>(i));
  const TTextureProperties properties = TexturePropertiesOfNode(Renderer, Node);
  GLName = Renderer->Cache->TextureCubeMap_IncReference("", properties.Filter, properties.Anisotropy, faces,
                                                        composite.get());
}

bool TGL3DTextureNode::IsClassForTextureNode(TX3DNode* node) { return node && node->Is<TAbstractTexture3DNode>(); }

void TGL3DTextureNode::PrepareCore(TX3DGraphTraverseState*) {
  if (!GLFeatures || GLFeatures->Texture3DSupport == TGLSupport::gsNone) {
    LogWarning(Category, "Your OpenGL doesn't support 3D textures, cannot use Texture3D nodes");
    return;
  }
  auto* node = static_cast<TAbstractTexture3DNode*>(Node);
  TEncodedImage* image = node->GetTextureImage();
  // No image is not an error: the renderer stays listed with GLName 0, and binding returns false.
  if (!image || image->IsEmpty()) return;
  const TTextureProperties properties = TexturePropertiesOfNode(Renderer, Node);
  GLName = Renderer->Cache->Texture3D_IncReference(
      "", properties.Filter, properties.Anisotropy,
      TextureWrapOf(node->FdRepeatS->Value(), node->FdRepeatT->Value(), node->FdRepeatR->Value()), *image,
      node->GetTextureComposite());
}

bool TGL3DTextureNode::BindTexture(int32_t unit) {
  if (GLName == 0) return false;
  ActivateUnit(unit);
  glBindTexture(GL_TEXTURE_3D, GLName);
  return true;
}

bool TGL3DTextureNode::EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) {
  if (!BindTexture(unit)) return false;
  shader.EnableTexture(unit, TTextureType::tt3D, Node, env);
  return true;
}

void TGL3DTextureNode::UnprepareCore() {
  if (GLName != 0) {
    Renderer->Cache->Texture3D_DecReference(GLName);
    GLName = 0;
  }
  TGLSingleTextureNode::UnprepareCore();
}

bool TGLShaderTexture::IsClassForTextureNode(TX3DNode* node) { return node && node->Is<TShaderTextureNode>(); }

bool TGLShaderTexture::EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) {
  // There is no OpenGL texture to miss, so this succeeds without a name, and EnableAll still
  // counts a unit for the node.
  shader.EnableTexture(unit, TTextureType::ttShader, Node, env);
  return true;
}

// ---------------------------------------------------------------------------------------------
// The list

namespace {

// One row of the class table. The test may do work, as the image and movie classes request their
// content in it.
struct TTextureRendererClass {
  bool (*IsClassForTextureNode)(TX3DNode* node);
  std::unique_ptr<TGLTextureNode> (*Create)(TGLRenderer* renderer, TResourceRendererList* list, TX3DNode* node);
};

// A class fits the table if it derives from TGLTextureNode, has a static IsClassForTextureNode and
// takes these three constructor arguments.
template <class T>
std::unique_ptr<TGLTextureNode> CreateRenderer(TGLRenderer* renderer, TResourceRendererList* list, TX3DNode* node) {
  return std::make_unique<T>(renderer, list, node);
}

template <class T>
constexpr TTextureRendererClass Entry() {
  return {&T::IsClassForTextureNode, &CreateRenderer<T>};
}

// In the order they are asked.
const TTextureRendererClass TextureRendererClasses[] = {
    Entry<TGLMultiTextureNode>(),           Entry<TGLImageTextureNode>(),        Entry<TGLMovieTextureNode>(),
    Entry<TGLRenderedTextureNode>(),        Entry<TGLComposedCubeMapTextureNode>(),
    Entry<TGLImageCubeMapTextureNode>(),    Entry<TGLGeneratedCubeMapTextureNode>(),
    Entry<TGL3DTextureNode>(),              Entry<TGLGeneratedShadowMap>(),
    Entry<TGLShaderTexture>(),
};

}  // namespace

TGLTextureNode* TGLTextureNodes::Prepare(TX3DGraphTraverseState* state, TX3DNode* textureNode, TGLRenderer* renderer) {
  // Null for a node already listed does not mean failure; FindTexture returns its renderer.
  if (!textureNode || IndexOfNode(textureNode) >= 0) return nullptr;
  for (const TTextureRendererClass& c : TextureRendererClasses) {
    if (!c.IsClassForTextureNode(textureNode)) continue;
    std::unique_ptr<TGLTextureNode> item = c.Create(renderer, this, textureNode);
    TGLTextureNode* result = item.get();
    // Listed before it is prepared, so that a MultiTexture's children can be added in turn and a
    // node met again meanwhile is recognised. The raw pointer survives growth of the vector, which
    // moves just the owning pointers.
    Add(std::move(item));
    result->Prepare(state);
    // Returned even if loading failed and was logged, so a non-null result does not promise a
    // texture.
    return result;
  }
  return nullptr;
}

TGLTextureNode* TGLTextureNodes::FindTexture(const TX3DNode* node) const {
  // The cast relies on the list holding TGLTextureNode objects, which is what Prepare adds.
  return static_cast<TGLTextureNode*>(Find(node));
}

bool TGLTextureNodes::Bind(const TX3DNode* node, int32_t unit) const {
  TGLTextureNode* renderer = FindTexture(node);
  return renderer && renderer->BindTexture(unit);
}

bool TGLTextureNodes::Enable(const TX3DNode* node, int32_t unit, TShader& shader, const TTextureEnv& env) const {
  // A null node finds nothing, because Prepare refuses null, so an empty slot of a MultiTexture
  // ends here as false.
  TGLTextureNode* renderer = FindTexture(node);
  return renderer && renderer->EnableTexture(unit, shader, env);
}

}  // namespace ostrel

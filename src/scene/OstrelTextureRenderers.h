// Texture resource renderers: every texture node that a shape of a TGLRenderer uses gets one
// object that owns the node's OpenGL texture (taken from the renderer context cache, shared
// there by URL and options), binds it to a texture unit and tells the shader generator how to
// sample it. The renderer keeps them in its TextureNodes list, one per node: made when shapes
// are prepared, freed when the node is destroyed (through the node's destruction
// notification), when a shape's texture changes, or when the renderer unprepares all.
//
// Generated textures (rendered textures, generated cube maps and shadow maps) derive from the
// 2D and cube-map bases here and regenerate their contents on the renderer's request.
//
// Main thread, with the OpenGL context current.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/OstrelClasses.h"
#include "glutils/OstrelGLImages.h"
#include "glutils/OstrelRenderOptions.h"

namespace ostrel {

class TGLRenderer;
class TGLVideo3D;
class TResourceRendererList;
class TShader;
class TTextureEnv;
class TX3DGraphTraverseState;
class TX3DNode;

// ---------------------------------------------------------------------------------------------
// Filters and wrapping

// What a minDefault / magDefault of the render options means (initially minLinearMipmapLinear
// and magLinear).
extern TMinificationFilter DefaultMinificationFilter;
extern TMagnificationFilter DefaultMagnificationFilter;

// The filter, anisotropy and GUI flag of a texture: from its TextureProperties node
// (`textureProperties`, may be null or another node: then the render options' filters,
// anisotropy 1, not a GUI texture). Automatic values resolve: default -> the render options'
// value (whose own default is DefaultMinificationFilter / DefaultMagnificationFilter),
// fastest -> nearest, nicest -> linear mipmap linear / linear.
struct TTextureProperties {
  TTextureFilter Filter;
  float Anisotropy = 1;
  bool GUITexture = false;
};
TTextureProperties TexturePropertiesOf(TX3DNode* textureProperties, const TOstrelRenderOptions& options);
// GL_REPEAT where the repeat flag is set, else the context's clamp-to-edge mode.
TTextureWrap2D TextureWrapOf(bool repeatS, bool repeatT);
TTextureWrap3D TextureWrapOf(bool repeatS, bool repeatT, bool repeatR);

// ---------------------------------------------------------------------------------------------
// Resource renderers

class TResourceRenderer : public TObject {
  OSTREL_CLASS(TResourceRenderer, TObject)
public:
  TResourceRenderer(TGLRenderer* renderer, TResourceRendererList* list, TX3DNode* node)
      : Renderer(renderer), Node(node), List(list) {}
  ~TResourceRenderer() override;

  TGLRenderer* Renderer;
  TX3DNode* Node;
  TResourceRendererList* List;
  bool DestructionRegistered = false;

  // PrepareCore, then (once) the destruction notification on the node. A framebuffer error
  // ("Framebuffer error, generated texture not possible: ...") or a texture-upload error
  // ("Cannot load texture to OpenGL: ...") is logged (category "VRML/X3D") after
  // UnprepareCore: the renderer then has no texture and no notification. Other errors go on.
  void Prepare(TX3DGraphTraverseState* state);
  // Releases the OpenGL resources and the notification; overrides call it last.
  virtual void UnprepareCore();

protected:
  virtual void PrepareCore(TX3DGraphTraverseState* state) = 0;

private:
  void NodeDestruction(TX3DNode* node);
};

// An owning list of resource renderers, one per node.
class TResourceRendererList : public TObject {
  OSTREL_CLASS(TResourceRendererList, TObject)
public:
  ~TResourceRendererList() override;

  // UnprepareCore and free the node's renderer; nothing while UnprepareAll runs.
  void Unprepare(TX3DNode* node);
  // UnprepareCore and free every renderer.
  void UnprepareAll();
  int64_t IndexOfNode(const TX3DNode* node) const;
  TResourceRenderer* Find(const TX3DNode* node) const;
  int64_t Count() const { return static_cast<int64_t>(FItems.size()); }
  TResourceRenderer* Items(int64_t index) const { return FItems[static_cast<size_t>(index)].get(); }

protected:
  void Add(std::unique_ptr<TResourceRenderer> item) { FItems.push_back(std::move(item)); }

private:
  std::vector<std::unique_ptr<TResourceRenderer>> FItems;
  int32_t FUnprepareAllCounter = 0;
};

// ---------------------------------------------------------------------------------------------
// Texture renderers

class TGLTextureNode : public TResourceRenderer {
  OSTREL_CLASS(TGLTextureNode, TResourceRenderer)
public:
  using TResourceRenderer::TResourceRenderer;
  // Activates `unit` and binds the texture; false without one.
  virtual bool BindTexture(int32_t unit) = 0;
  // Binds and tells `shader` how to sample the unit, combined by `env`; false without a
  // texture.
  virtual bool EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) = 0;
  // Enables what the node needs from `textureUnit` on (within `availableUnits`), advancing
  // `textureUnit` past the units used.
  virtual void EnableAll(int32_t availableUnits, int32_t& textureUnit, TShader& shader) = 0;
};

// One texture: EnableAll enables it on the current unit with the default environment.
class TGLSingleTextureNode : public TGLTextureNode {
  OSTREL_CLASS(TGLSingleTextureNode, TGLTextureNode)
public:
  using TGLTextureNode::TGLTextureNode;
  void EnableAll(int32_t availableUnits, int32_t& textureUnit, TShader& shader) override;
};

class TGL2DTextureNode : public TGLSingleTextureNode {
  OSTREL_CLASS(TGL2DTextureNode, TGLSingleTextureNode)
public:
  using TGLSingleTextureNode::TGLSingleTextureNode;
  // The OpenGL name of the current 2D image (0: none).
  virtual uint32_t GLName() = 0;
  bool BindTexture(int32_t unit) override;
  bool EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) override;
};

// Any 2D texture node that has a texture image.
class TGLImageTextureNode : public TGL2DTextureNode {
  OSTREL_CLASS(TGLImageTextureNode, TGL2DTextureNode)
public:
  using TGL2DTextureNode::TGL2DTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);
  uint32_t GLName() override { return FGLName; }
  void UnprepareCore() override;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;

private:
  uint32_t FGLName = 0;
};

// A MovieTexture with a video: the frame of the node's time.
class TGLMovieTextureNode : public TGL2DTextureNode {
  OSTREL_CLASS(TGLMovieTextureNode, TGL2DTextureNode)
public:
  using TGL2DTextureNode::TGL2DTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);
  // The frame for speed x elapsed time (plus the duration when playing backwards).
  uint32_t GLName() override;
  void UnprepareCore() override;
  TGLVideo3D* GLVideo = nullptr;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;
};

// A MultiTexture: its items on consecutive units, each with the environment of its mode,
// source and function.
class TGLMultiTextureNode : public TGLTextureNode {
  OSTREL_CLASS(TGLMultiTextureNode, TGLTextureNode)
public:
  using TGLTextureNode::TGLTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);
  bool BindTexture(int32_t) override { return false; }
  bool EnableTexture(int32_t, TShader&, const TTextureEnv&) override { return false; }
  void EnableAll(int32_t availableUnits, int32_t& textureUnit, TShader& shader) override;
  void UnprepareCore() override;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;
};

// The cube maps: their GLName is bound on GL_TEXTURE_CUBE_MAP.
class TGLCubeMapTextureNode : public TGLSingleTextureNode {
  OSTREL_CLASS(TGLCubeMapTextureNode, TGLSingleTextureNode)
public:
  using TGLSingleTextureNode::TGLSingleTextureNode;
  uint32_t GLName = 0;
  bool BindTexture(int32_t unit) override;
  bool EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) override;
  void UnprepareCore() override;

protected:
  // False, with the warning, on a context without cube maps.
  static bool CubeMapSupported();
};

class TGLComposedCubeMapTextureNode : public TGLCubeMapTextureNode {
  OSTREL_CLASS(TGLComposedCubeMapTextureNode, TGLCubeMapTextureNode)
public:
  using TGLCubeMapTextureNode::TGLCubeMapTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;
};

class TGLImageCubeMapTextureNode : public TGLCubeMapTextureNode {
  OSTREL_CLASS(TGLImageCubeMapTextureNode, TGLCubeMapTextureNode)
public:
  using TGLCubeMapTextureNode::TGLCubeMapTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;
};

class TGL3DTextureNode : public TGLSingleTextureNode {
  OSTREL_CLASS(TGL3DTextureNode, TGLSingleTextureNode)
public:
  using TGLSingleTextureNode::TGLSingleTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);
  uint32_t GLName = 0;
  bool BindTexture(int32_t unit) override;
  bool EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) override;
  void UnprepareCore() override;

protected:
  void PrepareCore(TX3DGraphTraverseState* state) override;
};

// A ShaderTexture: nothing to load; the shader computes its colour.
class TGLShaderTexture : public TGLSingleTextureNode {
  OSTREL_CLASS(TGLShaderTexture, TGLSingleTextureNode)
public:
  using TGLSingleTextureNode::TGLSingleTextureNode;
  static bool IsClassForTextureNode(TX3DNode* node);
  bool BindTexture(int32_t) override { return true; }
  bool EnableTexture(int32_t unit, TShader& shader, const TTextureEnv& env) override;

protected:
  void PrepareCore(TX3DGraphTraverseState*) override {}
};

// The texture renderers of one TGLRenderer.
class TGLTextureNodes : public TResourceRendererList {
  OSTREL_CLASS(TGLTextureNodes, TResourceRendererList)
public:
  // A new prepared renderer of the first class that handles `textureNode`; null for a null
  // node, a node no class handles and a node already in the list.
  TGLTextureNode* Prepare(TX3DGraphTraverseState* state, TX3DNode* textureNode, TGLRenderer* renderer);
  TGLTextureNode* FindTexture(const TX3DNode* node) const;
  // The renderer's BindTexture / EnableTexture; false without a renderer.
  bool Bind(const TX3DNode* node, int32_t unit) const;
  bool Enable(const TX3DNode* node, int32_t unit, TShader& shader, const TTextureEnv& env) const;
};

}  // namespace ostrel

// The mesh renderers: the chain of classes that draws the prepared arrays of one shape. Each
// class adds one concern in a begin step before drawing and an end step after it: face culling
// and shading (base), generated texture coordinates, fog coordinates, per-vertex colour, and
// the GLSL program of the shape (the most derived class, the one made). Render sets the
// per-vertex state (generic attributes of the program, or client arrays of the fixed-function
// pipeline), sets the matrices and the material uniforms, and issues the draw calls.
//
// A mesh renderer lives for one RenderShape call. It changes only what its end steps restore,
// and the state the render context and its draw state keep between draws (program, culling,
// front face, bound buffers, enabled attribute arrays), which RenderEnd resets. Main thread,
// with the OpenGL context current.
#pragma once

#include <cstdint>

#include "base/OstrelClasses.h"
#include "glutils/OstrelRenderOptions.h"
#include "scene/OstrelGeometryArrays.h"

namespace ostrel {

class TAbstractGeometryNode;
class TGLRenderer;
class TShader;
class TX3DGLSLProgram;
class TX3DGraphTraverseState;
class TX3DRendererShape;
class TGeometryTexCoord;
class TGLSLProgram;

class TMeshRenderer : public TObject {
  OSTREL_CLASS(TMeshRenderer, TObject)
public:
  TMeshRenderer(TGLRenderer* renderer, TX3DRendererShape* shape);

  TGLRenderer* Renderer;
  TX3DRendererShape* Shape;
  TAbstractGeometryNode* Geometry;
  TX3DGraphTraverseState* State;
  TOstrelRenderOptions* RenderOptions;
  // The begin and end steps run (the program is built) but nothing is drawn or enabled.
  bool PrepareOnly = false;

  virtual void Render() = 0;
};

class TBaseCoordinateRenderer : public TMeshRenderer {
  OSTREL_CLASS(TBaseCoordinateRenderer, TMeshRenderer)
public:
  using TMeshRenderer::TMeshRenderer;

  // The program in use (null: the fixed-function pipeline).
  TGLSLProgram* ShaderProgram = nullptr;
  TGeometryArrays* Arrays = nullptr;
  // Coordinate, attribute and index buffers (0 without buffer objects).
  uint32_t CoordinateBuffer = 0, AttributeBuffer = 0, IndexBuffer = 0;
  TShader* Shader = nullptr;
  // The first texture unit a custom shader's textures may use.
  uint32_t FirstCustomTextureUnit = 0;
  bool Lighting = false;

  // The begin steps, the draw (unless PrepareOnly), the end steps.
  void Render() override;

protected:
  virtual void RenderCoordinateBegin();
  virtual void RenderCoordinateEnd();

private:
  void SetupShaderArrays();
  void SetupFixedFunctionArrays();
  void DisableFixedFunctionArrays();
  void SetMaterialUniforms();
  void Draw();
  bool FFogCoordinateArray = false;
  uint32_t FTexCoordArrays = 0;
};

class TTextureCoordinateRenderer : public TBaseCoordinateRenderer {
  OSTREL_CLASS(TTextureCoordinateRenderer, TBaseCoordinateRenderer)
public:
  using TBaseCoordinateRenderer::TBaseCoordinateRenderer;
  // A generation mode changed the current texture coordinate.
  bool TexCoordChanged = false;

protected:
  void RenderCoordinateBegin() override;
  void RenderCoordinateEnd() override;

private:
  void EnableTextureGen(int32_t unit, TGeometryTexCoord& texCoord);
};

class TFogCoordinateRenderer : public TTextureCoordinateRenderer {
  OSTREL_CLASS(TFogCoordinateRenderer, TTextureCoordinateRenderer)
public:
  using TTextureCoordinateRenderer::TTextureCoordinateRenderer;

protected:
  void RenderCoordinateBegin() override;
  void RenderCoordinateEnd() override;

private:
  bool FFogPushed = false;
};

class TColorPerVertexCoordinateRenderer : public TFogCoordinateRenderer {
  OSTREL_CLASS(TColorPerVertexCoordinateRenderer, TFogCoordinateRenderer)
public:
  using TFogCoordinateRenderer::TFogCoordinateRenderer;
  bool ColorMaterialEnabled = false;
  // Colour per vertex applies to this draw (full mode and arrays with colours).
  bool ColorPerVertex() const;

protected:
  void RenderCoordinateBegin() override;
  void RenderCoordinateEnd() override;
};

class TShaderCoordinateRenderer : public TColorPerVertexCoordinateRenderer {
  OSTREL_CLASS(TShaderCoordinateRenderer, TColorPerVertexCoordinateRenderer)
public:
  using TColorPerVertexCoordinateRenderer::TColorPerVertexCoordinateRenderer;

protected:
  void RenderCoordinateBegin() override;
  void RenderCoordinateEnd() override;
};

}  // namespace ostrel

// Vertex shader of Phong shading: positions and normals in eye space for the per-fragment
// lighting.

uniform mat4 ostrel_ModelViewMatrix;
uniform mat4 ostrel_ProjectionMatrix;
uniform mat3 ostrel_NormalMatrix;
attribute vec4 ostrel_Vertex;
attribute vec3 ostrel_Normal;

/* PLUG-DECLARATIONS */

varying vec4 ostrel_vertex_eye;
varying vec3 ostrel_normal_eye;

#if defined(COLOR_PER_VERTEX_RGB)
attribute vec3 ostrel_ColorPerVertex;
varying vec3 ostrel_ColorPerVertexFragment;
#elif defined(COLOR_PER_VERTEX_RGB_ALPHA)
attribute vec4 ostrel_ColorPerVertex;
varying vec4 ostrel_ColorPerVertexFragment;
#endif

/* OSTREL-COMMON-CODE */

void main(void)
{
#ifdef COLOR_PER_VERTEX
  ostrel_ColorPerVertexFragment = ostrel_ColorPerVertex;
#endif

  vec4 vertex_object = ostrel_Vertex;
  vec3 normal_object = ostrel_Normal;
  /* PLUG: vertex_object_space_change (vertex_object, normal_object) */
  /* PLUG: vertex_object_space (vertex_object, normal_object) */

  ostrel_vertex_eye = ostrel_ModelViewMatrix * vertex_object;
  // Normalised here and again per fragment (interpolation shortens it).
  ostrel_normal_eye = normalize(ostrel_NormalMatrix * normal_object);

  /* PLUG: vertex_eye_space (ostrel_vertex_eye, ostrel_normal_eye) */

  gl_Position = ostrel_ProjectionMatrix * ostrel_vertex_eye;
}

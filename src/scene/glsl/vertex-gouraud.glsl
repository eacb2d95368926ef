// Vertex shader of Gouraud shading: the lighting is computed here, per vertex, and the
// fragment shader interpolates the lit colour.

uniform mat4 ostrel_ModelViewMatrix;
uniform mat4 ostrel_ProjectionMatrix;
uniform mat3 ostrel_NormalMatrix;
attribute vec4 ostrel_Vertex;
attribute vec3 ostrel_Normal;

/* PLUG-DECLARATIONS */

varying vec4 ostrel_vertex_eye;
varying vec3 ostrel_normal_eye;
varying vec4 ostrel_Color;

#if defined(COLOR_PER_VERTEX_RGB)
attribute vec3 ostrel_ColorPerVertex;
#elif defined(COLOR_PER_VERTEX_RGB_ALPHA)
attribute vec4 ostrel_ColorPerVertex;
#endif

// The material colour with the per-vertex colour applied as the defines say.
vec4 ostrel_apply_color_per_vertex(vec4 color)
{
#if defined(COLOR_PER_VERTEX_REPLACE) && defined(COLOR_PER_VERTEX_RGB)
  return vec4(ostrel_ColorPerVertex, color.a);
#elif defined(COLOR_PER_VERTEX_REPLACE) && defined(COLOR_PER_VERTEX_RGB_ALPHA)
  return ostrel_ColorPerVertex;
#elif defined(COLOR_PER_VERTEX_MODULATE) && defined(COLOR_PER_VERTEX_RGB)
  return vec4(ostrel_ColorPerVertex * color.rgb, color.a);
#elif defined(COLOR_PER_VERTEX_MODULATE) && defined(COLOR_PER_VERTEX_RGB_ALPHA)
  return ostrel_ColorPerVertex * color;
#else
  return color;
#endif
}

/* OSTREL-COMMON-CODE */

/* OSTREL-LIGHTING-MODEL */

void main(void)
{
  vec4 vertex_object = ostrel_Vertex;
  vec3 normal_object = ostrel_Normal;
  /* PLUG: vertex_object_space_change (vertex_object, normal_object) */
  /* PLUG: vertex_object_space (vertex_object, normal_object) */

#ifdef OSTREL_BUGGY_GLSL_READ_VARYING
  // Drivers that cannot read back what a vertex shader wrote to a varying: everything below
  // works on locals, copied to the varyings at the end.
  vec4 vertex_eye_local;
  vec3 normal_eye_local;
  vec4 color_local;
  #define ostrel_vertex_eye vertex_eye_local
  #define ostrel_normal_eye normal_eye_local
  #define ostrel_Color color_local
#endif

  ostrel_vertex_eye = ostrel_ModelViewMatrix * vertex_object;
  ostrel_normal_eye = normalize(ostrel_NormalMatrix * normal_object);

  /* PLUG: vertex_eye_space (ostrel_vertex_eye, ostrel_normal_eye) */

  calculate_lighting(ostrel_Color, ostrel_vertex_eye, ostrel_normal_eye);
  /* PLUG: lighting_apply (ostrel_Color, ostrel_vertex_eye, ostrel_normal_eye) */

  gl_Position = ostrel_ProjectionMatrix * ostrel_vertex_eye;

#ifdef OSTREL_BUGGY_GLSL_READ_VARYING
  #undef ostrel_vertex_eye
  #undef ostrel_normal_eye
  #undef ostrel_Color
  ostrel_vertex_eye = vertex_eye_local;
  ostrel_normal_eye = normal_eye_local;
  ostrel_Color = color_local;
#endif
}

// Fragment shader of Phong shading: the lighting is computed here, per fragment.

#ifdef GL_ES
precision mediump float;
#endif

/* PLUG-DECLARATIONS */

#ifdef HAS_GEOMETRY_SHADER
  #define ostrel_vertex_eye ostrel_vertex_eye_geoshader
  #define ostrel_normal_eye ostrel_normal_eye_geoshader
#endif

varying vec4 ostrel_vertex_eye;
varying vec3 ostrel_normal_eye;

#if defined(COLOR_PER_VERTEX_RGB)
varying vec3 ostrel_ColorPerVertexFragment;
#elif defined(COLOR_PER_VERTEX_RGB_ALPHA)
varying vec4 ostrel_ColorPerVertexFragment;
#endif

// The material colour with the per-vertex colour applied as the defines say.
vec4 ostrel_apply_color_per_vertex(vec4 color)
{
#if defined(COLOR_PER_VERTEX_REPLACE) && defined(COLOR_PER_VERTEX_RGB)
  return vec4(ostrel_ColorPerVertexFragment, color.a);
#elif defined(COLOR_PER_VERTEX_REPLACE) && defined(COLOR_PER_VERTEX_RGB_ALPHA)
  return ostrel_ColorPerVertexFragment;
#elif defined(COLOR_PER_VERTEX_MODULATE) && defined(COLOR_PER_VERTEX_RGB)
  return vec4(ostrel_ColorPerVertexFragment * color.rgb, color.a);
#elif defined(COLOR_PER_VERTEX_MODULATE) && defined(COLOR_PER_VERTEX_RGB_ALPHA)
  return ostrel_ColorPerVertexFragment * color;
#else
  return color;
#endif
}

/* OSTREL-COMMON-CODE */

// The textures applied to a colour. The lighting calls it on the material colour, so that
// the textures modulate the material before the lights add to it.
void main_texture_apply(inout vec4 fragment_color, const in vec3 normal_eye)
{
  /* PLUG: main_texture_apply (fragment_color, normal_eye) */
  /* PLUG: texture_apply (fragment_color, normal_eye) */
}

/* OSTREL-LIGHTING-MODEL */

void main(void)
{
  vec3 normal_eye_fragment = normalize(ostrel_normal_eye);

#ifndef OSTREL_BUGGY_FRONT_FACING
  // Back faces are lit from their own side.
  if (gl_FrontFacing)
    ;
  else
    normal_eye_fragment = -normal_eye_fragment;
#endif

  /* PLUG: fragment_eye_space (ostrel_vertex_eye, normal_eye_fragment) */

  vec4 fragment_color;
  calculate_lighting(fragment_color, ostrel_vertex_eye, normal_eye_fragment);

  /* PLUG: lighting_apply (fragment_color, ostrel_vertex_eye, normal_eye_fragment) */
  /* PLUG: steep_parallax_shadow_apply (fragment_color) */
  /* PLUG: fog_apply (fragment_color, normal_eye_fragment) */

#if defined(OSTREL_GAMMA_CORRECTION) || defined(OSTREL_TONE_MAPPING)
  fragment_color.rgb = ostrel_linear_to_screen(fragment_color.rgb);
#endif

  gl_FragColor = fragment_color;

  /* PLUG: fragment_end (gl_FragColor) */
}

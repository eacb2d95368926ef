// Fragment shader of Gouraud shading: the colour lit per vertex, then textures, fog and the
// conversion to the screen's colour space.

#ifdef GL_ES
precision mediump float;
#endif

/* PLUG-DECLARATIONS */

#ifdef HAS_GEOMETRY_SHADER
  #define ostrel_vertex_eye ostrel_vertex_eye_geoshader
  #define ostrel_normal_eye ostrel_normal_eye_geoshader
  #define ostrel_Color ostrel_Color_geoshader
#endif

varying vec4 ostrel_vertex_eye;
varying vec3 ostrel_normal_eye;
varying vec4 ostrel_Color;

/* OSTREL-COMMON-CODE */

void main(void)
{
  vec4 fragment_color = ostrel_Color;
  // Gouraud shading keeps no normal per fragment: the plugs get a zero vector.
  vec3 normal_eye_fragment = vec3(0.0);

  /* PLUG: main_texture_apply (fragment_color, normal_eye_fragment) */
  /* PLUG: texture_apply (fragment_color, normal_eye_fragment) */
  /* PLUG: steep_parallax_shadow_apply (fragment_color) */
  /* PLUG: fog_apply (fragment_color, normal_eye_fragment) */

#if defined(OSTREL_GAMMA_CORRECTION) || defined(OSTREL_TONE_MAPPING)
  fragment_color.rgb = ostrel_linear_to_screen(fragment_color.rgb);
#endif

  gl_FragColor = fragment_color;

  /* PLUG: fragment_end (gl_FragColor) */
}

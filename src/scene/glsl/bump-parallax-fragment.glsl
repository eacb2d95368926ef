// Parallax bump mapping, fragment part: the texture coordinates shifted by the height map in
// the normal map's alpha channel (classic parallax, or steep parallax by stepping along the
// view ray).

uniform float ostrel_parallax_bm_scale;

#ifdef GL_ES
#ifndef ostrel_normal_map_defined
#define ostrel_normal_map_defined
uniform sampler2D ostrel_normal_map;
#endif
#else
uniform sampler2D ostrel_normal_map;
#endif

varying vec3 ostrel_vertex_to_eye_in_tangent_space;

#ifdef OSTREL_BUMP_MAPPING_PARALLAX_STEEP
// Where the view ray met the height map, for the self-shadowing.
float ostrel_bm_height;
vec2 ostrel_parallax_tex_coord;
#endif

void PLUG_texture_coord_shift(inout vec2 tex_coord)
{
  vec3 v_to_eye = normalize(ostrel_vertex_to_eye_in_tangent_space);

#ifndef OSTREL_BUMP_MAPPING_PARALLAX_STEEP
  float height = (texture2D(ostrel_normal_map, tex_coord).a - 0.5) * ostrel_parallax_bm_scale;
  tex_coord += height * v_to_eye.xy;
#else
  float num_steps = mix(30.0, 10.0, v_to_eye.z);
#ifdef OSTREL_BUGGY_BUMP_MAPPING_NUM_STEPS
  num_steps = clamp(num_steps, 10.0, 30.0);
#endif
  float step_size = 1.0 / num_steps;
  vec2 delta = -v_to_eye.xy * ostrel_parallax_bm_scale / (v_to_eye.z * num_steps);
  float height = 1.0;
  float map_height = texture2D(ostrel_normal_map, tex_coord).a;
  // Ends: the height falls by a positive step (a NaN step fails the test at once).
  while (map_height < height) {
    height -= step_size;
    tex_coord += delta;
    map_height = texture2D(ostrel_normal_map, tex_coord).a;
  }
  ostrel_bm_height = height;
  ostrel_parallax_tex_coord = tex_coord;
#endif
}

// Steep parallax bump mapping with self-shadowing, fragment part: from where the view ray met
// the height map, step towards light 0; a fragment whose way there is blocked is darkened.

uniform float ostrel_parallax_bm_scale;

#ifdef GL_ES
#ifndef ostrel_normal_map_defined
#define ostrel_normal_map_defined
uniform sampler2D ostrel_normal_map;
#endif
#else
uniform sampler2D ostrel_normal_map;
#endif

varying vec3 ostrel_light_direction_tangent_space;

// Set by the steep parallax code of this fragment shader.
float ostrel_bm_height;
vec2 ostrel_parallax_tex_coord;

void PLUG_steep_parallax_shadow_apply(inout vec4 fragment_color)
{
  vec3 light_dir = normalize(ostrel_light_direction_tangent_space);
  float num_steps = mix(30.0, 10.0, light_dir.z);
  float step_size = 1.0 / num_steps;
  vec2 delta = light_dir.xy * ostrel_parallax_bm_scale / (light_dir.z * num_steps);

  float height = ostrel_bm_height + step_size;
  vec2 tex_coord = ostrel_parallax_tex_coord + delta;
  float map_height = texture2D(ostrel_normal_map, tex_coord).a;
  // Ends: the height rises by a positive step up to 1 (a NaN step fails the test at once).
  while (map_height < height && height < 1.0) {
    height += step_size;
    tex_coord += delta;
    map_height = texture2D(ostrel_normal_map, tex_coord).a;
  }

  if (map_height >= height)
    fragment_color.rgb /= 2.0;
}

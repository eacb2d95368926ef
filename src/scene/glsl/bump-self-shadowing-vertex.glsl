// Steep parallax bump mapping with self-shadowing, vertex part: the direction to light 0 in
// tangent space.

varying vec3 ostrel_light_direction_tangent_space;

#ifdef GL_ES
uniform mediump vec3 ostrel_LightSource0Position;
#else
uniform vec3 ostrel_LightSource0Position;
#endif

void PLUG_bump_mapping_parallax_tangent_space_calculations(const in vec4 vertex_eye, const in mat3 eye_to_tangent_space)
{
  vec3 light_dir = ostrel_LightSource0Position;
#ifdef OSTREL_LIGHT0_POSITIONAL
  light_dir -= vec3(vertex_eye);
#endif
  ostrel_light_direction_tangent_space = eye_to_tangent_space * normalize(light_dir);
}

// Bump mapping, fragment part: the normal read from the normal map, in eye space.

varying mat3 ostrel_tangent_to_eye_space;

#ifdef GL_ES
#ifndef ostrel_normal_map_defined
#define ostrel_normal_map_defined
uniform sampler2D ostrel_normal_map;
#endif
#else
uniform sampler2D ostrel_normal_map;
varying vec4 ostrel_TexCoord<NormalMapTextureCoordinatesId>;
#endif

void PLUG_fragment_eye_space(const vec4 vertex, inout vec3 normal_eye_fragment)
{
  vec3 normal_tangent = texture2D(ostrel_normal_map,
    ostrel_TexCoord<NormalMapTextureCoordinatesId>.st).rgb * 2.0 - vec3(1.0);

#ifndef OSTREL_BUGGY_FRONT_FACING
  // Back faces see the map from below.
  if (gl_FrontFacing)
    ;
  else
    normal_tangent.z = -normal_tangent.z;
#endif

  normal_eye_fragment = normalize(ostrel_tangent_to_eye_space * normal_tangent);
}

// One light of the Phong lighting model. "<Light>" stands for the light's number; the light
// shader puts the light's defines in front.

#ifdef LIGHT<Light>_TYPE_PUNCTUAL
uniform vec3 ostrel_LightSource<Light>Position;
#endif
#ifdef LIGHT<Light>_TYPE_SPOT
uniform vec3 ostrel_LightSource<Light>SpotDirection;
uniform float ostrel_LightSource<Light>SpotCosCutoff;
#ifdef LIGHT<Light>_HAS_BEAM_WIDTH
// Both in radians.
uniform float ostrel_LightSource<Light>SpotCutoff;
uniform float ostrel_LightSource<Light>BeamWidth;
#endif
#ifdef LIGHT<Light>_HAS_SPOT_EXPONENT
uniform float ostrel_LightSource<Light>SpotExponent;
#endif
#endif
#ifdef LIGHT<Light>_HAS_AMBIENT
uniform vec3 ostrel_LightSource<Light>AmbientColor;
#endif
uniform vec3 ostrel_LightSource<Light>Color;
#ifdef LIGHT<Light>_HAS_ATTENUATION
// Constant, linear, quadratic.
uniform vec3 ostrel_LightSource<Light>Attenuation;
#endif
#ifdef LIGHT<Light>_HAS_RADIUS
uniform float ostrel_LightSource<Light>Radius;
#endif
#ifdef LIGHT<Light>_TYPE_ENVIRONMENT
uniform samplerCube diffuseTexture;
uniform samplerCube specularTexture;
#endif

void PLUG_add_light(inout vec4 color,
  const in vec4 vertex_eye,
  const in vec3 normal_eye,
  const in MaterialInfo material_info)
{
  vec3 light_dir;

#if defined(LIGHT<Light>_TYPE_ENVIRONMENT)
  light_dir = normal_eye;
#elif defined(LIGHT<Light>_TYPE_POSITIONAL)
  light_dir = ostrel_LightSource<Light>Position - vec3(vertex_eye);
  float distance_to_light = length(light_dir);
  light_dir /= distance_to_light;
#else
  light_dir = normalize(ostrel_LightSource<Light>Position);
#endif

#ifdef LIGHT<Light>_TYPE_SPOT
  float spot_cos = dot(normalize(ostrel_LightSource<Light>SpotDirection), -light_dir);
  // Outside the cone the light adds nothing, not even its ambient part.
  if (spot_cos < ostrel_LightSource<Light>SpotCosCutoff)
    return;
#endif

  float scale = 1.0;
  /* PLUG: light_scale (scale, normal_eye, light_dir) */

#ifdef LIGHT<Light>_TYPE_SPOT
#ifdef LIGHT<Light>_HAS_BEAM_WIDTH
  scale *= clamp(
    (acos(spot_cos) - ostrel_LightSource<Light>SpotCutoff) /
    (ostrel_LightSource<Light>BeamWidth - ostrel_LightSource<Light>SpotCutoff),
    0.0, 1.0);
#endif
#ifdef LIGHT<Light>_HAS_SPOT_EXPONENT
  scale *= pow(spot_cos, ostrel_LightSource<Light>SpotExponent);
#endif
#endif

#ifdef LIGHT<Light>_HAS_ATTENUATION
  scale /= max(1.0,
    ostrel_LightSource<Light>Attenuation.x +
    ostrel_LightSource<Light>Attenuation.y * distance_to_light +
    ostrel_LightSource<Light>Attenuation.z * distance_to_light * distance_to_light);
#endif

#ifdef LIGHT<Light>_HAS_RADIUS
  if (distance_to_light >= ostrel_LightSource<Light>Radius)
    scale = 0.0;
#endif

#ifdef LIGHT<Light>_HAS_AMBIENT
  vec3 light_color = ostrel_LightSource<Light>AmbientColor * material_info.ambient;
#else
  vec3 light_color = vec3(0.0);
#endif

  float diffuse_factor = max(dot(normal_eye, light_dir), 0.0);
  vec3 diffuse = ostrel_LightSource<Light>Color * material_info.diffuse_alpha.rgb * diffuse_factor;
#ifdef LIGHT<Light>_TYPE_ENVIRONMENT
  diffuse *= textureCube(diffuseTexture, light_dir).rgb;
#endif
  light_color += diffuse;

#ifdef LIGHT<Light>_HAS_SPECULAR
  if (diffuse_factor != 0.0) {
    vec3 half_vector = normalize(light_dir - normalize(vec3(vertex_eye)));
    vec3 specular = ostrel_LightSource<Light>Color * material_info.specular;
#ifdef LIGHT<Light>_TYPE_ENVIRONMENT
    specular *= textureCube(specularTexture, light_dir).rgb;
#endif
    light_color += specular * pow(max(dot(half_vector, normal_eye), 0.0), material_info.shininess);
  }
#endif

  // The alpha stays the material's.
  color.rgb += light_color * scale;
}

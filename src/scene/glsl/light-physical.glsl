// One light of the physical lighting model. "<Light>" stands for the light's number; the
// light shader puts the light's defines in front.

uniform vec3 ostrel_LightSource<Light>Position;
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

#ifndef GL_ES
// Defined with the physical lighting model in the main code of the fragment shader.
AngularInfo ostrel_angular_info(const in vec3 point_to_light, const in vec3 normal, const in vec3 view);
vec3 ostrel_diffuse_lambert(const in MaterialInfo material_info);
vec3 ostrel_fresnel_schlick(const in MaterialInfo material_info, const in AngularInfo angular_info);
float ostrel_visibility_smith_ggx(const in MaterialInfo material_info, const in AngularInfo angular_info);
float ostrel_distribution_ggx(const in MaterialInfo material_info, const in AngularInfo angular_info);
#endif

void PLUG_add_light(inout vec4 color,
  const in vec4 vertex_eye,
  const in vec3 normal_eye,
  const in MaterialInfo material_info,
  const in vec3 view)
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

  AngularInfo angular_info = ostrel_angular_info(light_dir, normal_eye, view);
  if (angular_info.NdotL > 0.0 || angular_info.NdotV > 0.0) {
    vec3 fresnel = ostrel_fresnel_schlick(material_info, angular_info);
    float visibility = ostrel_visibility_smith_ggx(material_info, angular_info);
    float distribution = ostrel_distribution_ggx(material_info, angular_info);
    vec3 diffuse = (vec3(1.0) - fresnel) * ostrel_diffuse_lambert(material_info);
    vec3 specular = fresnel * visibility * distribution;
#ifdef LIGHT<Light>_TYPE_ENVIRONMENT
    diffuse *= textureCube(diffuseTexture, light_dir).rgb;
    specular *= textureCube(specularTexture, light_dir).rgb;
#endif
    color.rgb += ostrel_LightSource<Light>Color * angular_info.NdotL * (diffuse + specular) * scale;
  }
}

// Shadow-map sampling: 1 lit, 0 in shadow. A define in front of this text chooses the
// filtering: PCF4, PCF4_BILINEAR, PCF16, or none (one comparison).

#ifdef GL_ES
// No shadow samplers: the depth comparison is made here.
#define OSTREL_SHADOW_SAMPLER sampler2D
float ostrel_shadow_compare(sampler2D shadowMap, const vec3 coord)
{
  return texture2D(shadowMap, coord.xy).r >= coord.z ? 1.0 : 0.0;
}
float ostrel_shadow_compare_projected(sampler2D shadowMap, const vec4 coord)
{
  return ostrel_shadow_compare(shadowMap, coord.xyz / coord.w);
}
#else
#define OSTREL_SHADOW_SAMPLER sampler2DShadow
float ostrel_shadow_compare(sampler2DShadow shadowMap, const vec3 coord)
{
  return shadow2D(shadowMap, coord).r;
}
float ostrel_shadow_compare_projected(sampler2DShadow shadowMap, const vec4 coord)
{
  return shadow2DProj(shadowMap, coord).r;
}
#endif

float shadow(OSTREL_SHADOW_SAMPLER shadowMap, const vec4 shadowMapCoord, const in float size)
{
  // Nothing is projected backwards, and outside the map everything is in shadow.
  if (shadowMapCoord.z < 0.0)
    return 0.0;
  vec2 st = shadowMapCoord.st / shadowMapCoord.q;
  if (st.s < 0.0 || st.s > 1.0 || st.t < 0.0 || st.t > 1.0)
    return 0.0;

#if defined(PCF4_BILINEAR)
  vec2 texel = size * st;
  float z = shadowMapCoord.z / shadowMapCoord.w;
  vec2 corner = floor(texel);
  vec2 weight = texel - corner;
  float lit00 = ostrel_shadow_compare(shadowMap, vec3((corner + vec2(0.5, 0.5)) / size, z));
  float lit10 = ostrel_shadow_compare(shadowMap, vec3((corner + vec2(1.5, 0.5)) / size, z));
  float lit01 = ostrel_shadow_compare(shadowMap, vec3((corner + vec2(0.5, 1.5)) / size, z));
  float lit11 = ostrel_shadow_compare(shadowMap, vec3((corner + vec2(1.5, 1.5)) / size, z));
  return mix(mix(lit00, lit10, weight.x), mix(lit01, lit11, weight.x), weight.y);
#elif defined(PCF4)
  float offset = shadowMapCoord.w / size;
  return (
    ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4(-offset, -offset, 0.0, 0.0)) +
    ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4(-offset,  offset, 0.0, 0.0)) +
    ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4( offset, -offset, 0.0, 0.0)) +
    ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4( offset,  offset, 0.0, 0.0))
    ) / 4.0;
#elif defined(PCF16)
  float offset = shadowMapCoord.w / size;
  float sum = 0.0;
  for (int i = 0; i < 4; i++) {
    float x = (float(i) - 1.5) * offset;
    sum += ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4(x, -1.5 * offset, 0.0, 0.0));
    sum += ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4(x, -0.5 * offset, 0.0, 0.0));
    sum += ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4(x,  0.5 * offset, 0.0, 0.0));
    sum += ostrel_shadow_compare_projected(shadowMap, shadowMapCoord + vec4(x,  1.5 * offset, 0.0, 0.0));
  }
  return sum / 16.0;
#else
  return ostrel_shadow_compare_projected(shadowMap, shadowMapCoord);
#endif
}

// The depth stored in the map (for showing the map), 0 outside it.
float shadow_depth(sampler2D shadowMap, const vec4 shadowMapCoord)
{
  vec2 st = shadowMapCoord.st / shadowMapCoord.q;
  if (st.s < 0.0 || st.s > 1.0 || st.t < 0.0 || st.t > 1.0)
    return 0.0;
  return texture2D(shadowMap, st).z;
}

// Variance shadow maps: the map holds the depth and its square, and the result is the
// Chebyshev bound of the probability to be lit.

float shadow(sampler2D shadowMap, const vec4 shadowMapCoord, const in float size)
{
  // Nothing is projected backwards, and outside the map everything is in shadow.
  if (shadowMapCoord.z < 0.0)
    return 0.0;
  vec2 st = shadowMapCoord.st / shadowMapCoord.q;
  if (st.s < 0.0 || st.s > 1.0 || st.t < 0.0 || st.t > 1.0)
    return 0.0;

  vec4 moments = texture2D(shadowMap, st);
  float distance_to_light = shadowMapCoord.z / shadowMapCoord.q;
  if (distance_to_light <= moments[0])
    return 1.0;
  float variance = moments[1] - moments[0] * moments[0];
  float m = moments[0] - distance_to_light;
  return variance / (variance + m * m);
}

// The depth stored in the map (for showing the map), 0 outside it.
float shadow_depth(sampler2D shadowMap, const vec4 shadowMapCoord)
{
  vec2 st = shadowMapCoord.st / shadowMapCoord.q;
  if (st.s < 0.0 || st.s > 1.0 || st.t < 0.0 || st.t > 1.0)
    return 0.0;
  return texture2D(shadowMap, st).x;
}

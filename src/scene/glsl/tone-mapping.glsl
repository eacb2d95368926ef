// Colour spaces: texture colours to linear space, and the result to the screen, with gamma
// correction and tone mapping as the defines say.

#ifdef GL_ES
precision mediump float;
#endif

const float GAMMA = 2.2;

vec3 ostrel_texture_color_to_linear(const in vec3 srgb_color)
{
#ifdef OSTREL_GAMMA_CORRECTION
  return pow(srgb_color, vec3(GAMMA));
#else
  return srgb_color;
#endif
}

vec4 ostrel_texture_color_to_linear(const in vec4 srgb_color)
{
  return vec4(ostrel_texture_color_to_linear(srgb_color.rgb), srgb_color.a);
}

vec3 ostrel_linear_to_srgb(const in vec3 color)
{
#ifdef OSTREL_GAMMA_CORRECTION
  return pow(color, vec3(1.0 / GAMMA));
#else
  return color;
#endif
}

#if defined(OSTREL_TONE_MAPPING) && defined(OSTREL_TONE_MAPPING_UNCHARTED)
// The Uncharted 2 filmic curve.
vec3 ostrel_uncharted2_curve(const in vec3 x)
{
  const float A = 0.15;
  const float B = 0.50;
  const float C = 0.10;
  const float D = 0.20;
  const float E = 0.02;
  const float F = 0.30;
  return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
}

vec3 ostrel_tone_map(const in vec3 color)
{
  const float exposure_bias = 2.0;
  const float W = 11.2;
  vec3 curve = ostrel_uncharted2_curve(exposure_bias * color);
  vec3 white_scale = vec3(1.0) / ostrel_uncharted2_curve(vec3(W));
  return ostrel_linear_to_srgb(curve * white_scale);
}
#define OSTREL_TONE_MAP_DEFINED
#elif defined(OSTREL_TONE_MAPPING) && defined(OSTREL_TONE_MAPPING_HEJLRICHARD)
// The Hejl-Richard filmic curve, which has the gamma built in.
vec3 ostrel_tone_map(const in vec3 color)
{
  vec3 x = max(vec3(0.0), color - vec3(0.004));
  vec3 mapped = (x * (6.2 * x + 0.5)) / (x * (6.2 * x + 1.7) + 0.06);
#ifndef OSTREL_GAMMA_CORRECTION
  // Without gamma correction the result stays linear.
  mapped = pow(mapped, vec3(GAMMA));
#endif
  return mapped;
}
#define OSTREL_TONE_MAP_DEFINED
#elif defined(OSTREL_TONE_MAPPING) && defined(OSTREL_TONE_MAPPING_ACES)
// The ACES filmic curve fit.
vec3 ostrel_tone_map(const in vec3 x)
{
  const float A = 2.51;
  const float B = 0.03;
  const float C = 2.43;
  const float D = 0.59;
  const float E = 0.14;
  return ostrel_linear_to_srgb(clamp((x * (A * x + B)) / (x * (C * x + D) + E), 0.0, 1.0));
}
#define OSTREL_TONE_MAP_DEFINED
#endif

vec3 ostrel_linear_to_screen(const in vec3 color)
{
#ifdef OSTREL_TONE_MAP_DEFINED
  return ostrel_tone_map(color);
#else
  return ostrel_linear_to_srgb(color);
#endif
}

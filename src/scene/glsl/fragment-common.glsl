// Functions of every fragment shader.

// The texture coordinates after the shifts of parallax bump mapping (unchanged without it).
vec2 texture_coord_shifted(in vec2 tex_coord)
{
  /* PLUG: texture_coord_shift (tex_coord) */
  return tex_coord;
}

// Defined by the colour-space code, another unit of the fragment shader.
vec4 ostrel_texture_color_to_linear(const in vec4 srgb_color);
vec3 ostrel_texture_color_to_linear(const in vec3 srgb_color);
vec3 ostrel_linear_to_screen(const in vec3 color);

uniform sampler2D {uniform_texture_name};
varying vec4 {coord_name};
vec4 ostrel_texture_color_to_linear(const in vec4 srgb_color);
vec3 ostrel_texture_color_to_linear(const in vec3 srgb_color);

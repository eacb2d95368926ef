// The unlit model, per fragment: the emissive colour (and alpha) with the textures applied.

uniform vec4 ostrel_MaterialEmissiveAlpha;

void calculate_lighting(out vec4 result, const in vec4 vertex_eye, const in vec3 normal_eye)
{
  result = ostrel_apply_color_per_vertex(ostrel_MaterialEmissiveAlpha);
  main_texture_apply(result, normal_eye);
}

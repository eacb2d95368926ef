// The unlit model, per vertex: the emissive colour (and alpha) alone.

uniform vec4 ostrel_MaterialEmissiveAlpha;

void calculate_lighting(out vec4 result, const in vec4 vertex_eye, const in vec3 normal_eye)
{
  result = ostrel_apply_color_per_vertex(ostrel_MaterialEmissiveAlpha);
}

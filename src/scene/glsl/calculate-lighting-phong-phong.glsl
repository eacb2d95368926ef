// The Phong lighting model, computed per fragment.

uniform vec4 ostrel_MaterialDiffuseAlpha;
uniform vec3 ostrel_MaterialAmbient;
uniform vec3 ostrel_MaterialSpecular;
uniform float ostrel_MaterialShininess;
uniform vec3 ostrel_MaterialEmissive;
uniform vec3 ostrel_GlobalAmbient;
uniform vec4 ostrel_UnlitColor;

void calculate_lighting(out vec4 result, const in vec4 vertex_eye, const in vec3 normal_eye)
{
#ifdef LIT
  MaterialInfo material_info;
  material_info.ambient = ostrel_MaterialAmbient;
  /* PLUG: material_ambient (material_info.ambient) */
  material_info.specular = ostrel_MaterialSpecular;
  /* PLUG: material_specular (material_info.specular) */
  material_info.shininess = ostrel_MaterialShininess;
  /* PLUG: material_shininess (material_info.shininess) */
  material_info.diffuse_alpha = ostrel_apply_color_per_vertex(ostrel_MaterialDiffuseAlpha);
  main_texture_apply(material_info.diffuse_alpha, normal_eye);

  vec3 ambient = ostrel_MaterialAmbient;
  /* PLUG: material_light_ambient (ambient) */
  result = vec4(ambient * ostrel_GlobalAmbient, material_info.diffuse_alpha.a);

  /* PLUG: add_light (result, vertex_eye, normal_eye, material_info) */
  /* PLUG: material_occlusion (result) */

  vec3 emissive = ostrel_MaterialEmissive;
  /* PLUG: material_emissive (emissive) */
  result.rgb += emissive;
  result.rgb = min(result.rgb, 1.0);
#else
  result = ostrel_UnlitColor;
  /* PLUG: material_emissive (result.rgb) */
  // The textures decide the alpha only.
  vec4 textured = result;
  main_texture_apply(textured, normal_eye);
  result.a = textured.a;
#endif
}

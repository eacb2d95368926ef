// The physical lighting model (metallic-roughness), computed per fragment.

uniform vec4 ostrel_MaterialBaseAlpha;
uniform vec3 ostrel_MaterialEmissive;
uniform float ostrel_MaterialMetallic;
uniform float ostrel_MaterialRoughness;

const float M_PI = 3.141592653589793;

// The cosines of one light, each clamped to 0 .. 1.
AngularInfo ostrel_angular_info(const in vec3 point_to_light, const in vec3 normal, const in vec3 view)
{
  vec3 n = normalize(normal);
  vec3 v = normalize(view);
  vec3 l = point_to_light;
  vec3 h = normalize(l + v);
  AngularInfo info;
  info.NdotL = clamp(dot(n, l), 0.0, 1.0);
  info.NdotV = clamp(dot(n, v), 0.0, 1.0);
  info.NdotH = clamp(dot(n, h), 0.0, 1.0);
  info.LdotH = clamp(dot(l, h), 0.0, 1.0);
  info.VdotH = clamp(dot(v, h), 0.0, 1.0);
  info.padding = vec3(0.0);
  return info;
}

// Lambert's diffuse term.
vec3 ostrel_diffuse_lambert(const in MaterialInfo material_info)
{
  return material_info.diffuseColor / M_PI;
}

// Schlick's approximation of the Fresnel reflectance.
vec3 ostrel_fresnel_schlick(const in MaterialInfo material_info, const in AngularInfo angular_info)
{
  float f = pow(clamp(1.0 - angular_info.VdotH, 0.0, 1.0), 5.0);
  return material_info.reflectance0 + (material_info.reflectance90 - material_info.reflectance0) * f;
}

// Smith's joint masking-shadowing visibility for the GGX distribution.
float ostrel_visibility_smith_ggx(const in MaterialInfo material_info, const in AngularInfo angular_info)
{
  float a2 = material_info.alphaRoughness * material_info.alphaRoughness;
  float n_l = angular_info.NdotL;
  float n_v = angular_info.NdotV;
  float ggx_v = n_l * sqrt(n_v * n_v * (1.0 - a2) + a2);
  float ggx_l = n_v * sqrt(n_l * n_l * (1.0 - a2) + a2);
  float sum = ggx_v + ggx_l;
  if (sum > 0.0)
    return 0.5 / sum;
  return 0.0;
}

// The Trowbridge-Reitz (GGX) distribution of the microfacet normals.
float ostrel_distribution_ggx(const in MaterialInfo material_info, const in AngularInfo angular_info)
{
  float a2 = material_info.alphaRoughness * material_info.alphaRoughness;
  float n_h = angular_info.NdotH;
  float f = (n_h * a2 - n_h) * n_h + 1.0;
  return a2 / (M_PI * f * f);
}

void calculate_lighting(out vec4 result, const in vec4 vertex_eye, const in vec3 normal_eye)
{
  vec4 base = ostrel_apply_color_per_vertex(ostrel_MaterialBaseAlpha);
  main_texture_apply(base, normal_eye);
  result = vec4(0.0, 0.0, 0.0, base.a);

  vec3 view = normalize(-vertex_eye.xyz);

  float perceptualRoughness = ostrel_MaterialRoughness;
  float metallic = ostrel_MaterialMetallic;
  vec3 f0 = vec3(0.04);
  /* PLUG: material_metallic_roughness (metallic, perceptualRoughness) */

  vec3 diffuseColor = base.rgb * (vec3(1.0) - f0) * (1.0 - metallic);
  vec3 specularColor = mix(f0, base.rgb, metallic);
  perceptualRoughness = clamp(perceptualRoughness, 0.0, 1.0);
  metallic = clamp(metallic, 0.0, 1.0);

  float reflectance = max(max(specularColor.r, specularColor.g), specularColor.b);

  MaterialInfo material_info;
  material_info.perceptualRoughness = perceptualRoughness;
  material_info.alphaRoughness = perceptualRoughness * perceptualRoughness;
  material_info.diffuseColor = diffuseColor;
  material_info.specularColor = specularColor;
  material_info.reflectance0 = specularColor;
  material_info.reflectance90 = vec3(clamp(reflectance * 50.0, 0.0, 1.0));

  /* PLUG: add_light (result, vertex_eye, normal_eye, material_info, view) */
  /* PLUG: material_occlusion (result) */

  vec3 emissive = ostrel_MaterialEmissive;
  /* PLUG: material_emissive (emissive) */
  result.rgb += emissive;
}

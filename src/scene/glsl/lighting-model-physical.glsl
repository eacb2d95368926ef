// The cosines between the normal, the view, the light and the half vector of one light.
struct AngularInfo
{
  float NdotL;
  float NdotV;
  float NdotH;
  float LdotH;
  float VdotH;
  vec3 padding;
};

// The material as the physical (metallic-roughness) lights see it.
struct MaterialInfo
{
  float perceptualRoughness;
  vec3 reflectance0;
  float alphaRoughness;
  vec3 diffuseColor;
  vec3 reflectance90;
  vec3 specularColor;
};

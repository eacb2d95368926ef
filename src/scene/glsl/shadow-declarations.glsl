float shadow(sampler2DShadow shadowMap, const vec4 shadowMapCoord, const in float size);
float shadow_depth(sampler2D shadowMap, const vec4 shadowMapCoord);

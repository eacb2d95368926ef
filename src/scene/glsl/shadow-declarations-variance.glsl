float shadow(sampler2D shadowMap, const vec4 shadowMapCoord, const in float size);
float shadow_depth(sampler2D shadowMap, const vec4 shadowMapCoord);

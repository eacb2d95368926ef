// Lights add nothing to the unlit model. The text declares again what the main code defines,
// so that the light's code unit is not empty (an empty unit does not compile).
void calculate_lighting(out vec4 result, const in vec4 vertex_eye, const in vec3 normal_eye);

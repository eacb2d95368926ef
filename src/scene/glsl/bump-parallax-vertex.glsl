// Parallax bump mapping, vertex part: the direction to the eye in tangent space.

mat3 ostrel_transpose(const in mat3 m)
{
  return mat3(
    m[0][0], m[1][0], m[2][0],
    m[0][1], m[1][1], m[2][1],
    m[0][2], m[1][2], m[2][2]);
}

#ifndef GL_ES
uniform mat4 ostrel_ModelViewMatrix;
#endif

varying vec3 ostrel_vertex_to_eye_in_tangent_space;

void PLUG_bump_mapping_tangent_space_calculations(const in vec4 vertex_eye, const in mat3 tangent_to_object_space)
{
  mat3 object_to_tangent_space = ostrel_transpose(tangent_to_object_space);
  // The model-view rotation is orthonormal: its inverse is its transpose.
  mat3 eye_to_object_space = ostrel_transpose(mat3(
    ostrel_ModelViewMatrix[0].xyz,
    ostrel_ModelViewMatrix[1].xyz,
    ostrel_ModelViewMatrix[2].xyz));
  mat3 eye_to_tangent_space = object_to_tangent_space * eye_to_object_space;
  ostrel_vertex_to_eye_in_tangent_space = normalize(eye_to_tangent_space * (-vertex_eye.xyz));
  /* PLUG: bump_mapping_parallax_tangent_space_calculations (vertex_eye, eye_to_tangent_space) */
}

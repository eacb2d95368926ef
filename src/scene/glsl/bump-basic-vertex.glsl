// Bump mapping, vertex part: the matrix from tangent space to eye space.

attribute vec3 ostrel_Tangent;
varying mat3 ostrel_tangent_to_eye_space;

#ifndef GL_ES
uniform mat3 ostrel_NormalMatrix;
attribute vec3 ostrel_Normal;
#endif

void PLUG_vertex_eye_space(const in vec4 vertex_eye, const in vec3 normal_eye)
{
  vec3 bitangent = cross(ostrel_Normal, ostrel_Tangent);
  mat3 ostrel_tangent_to_object_space = mat3(ostrel_Tangent, bitangent, ostrel_Normal);
  ostrel_tangent_to_eye_space = ostrel_NormalMatrix * ostrel_tangent_to_object_space;
  /* PLUG: bump_mapping_tangent_space_calculations (vertex_eye, ostrel_tangent_to_object_space) */
}

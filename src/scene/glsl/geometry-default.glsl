#version 150
// The geometry shader library: passes the vertex shader's outputs on, for geometry code that
// defines its own main (this text alone is never compiled).

/* PLUG-DECLARATIONS */

in vec4 ostrel_vertex_eye[OSTREL_GEOMETRY_INPUT_SIZE];
in vec3 ostrel_normal_eye[OSTREL_GEOMETRY_INPUT_SIZE];
in vec4 ostrel_Color[OSTREL_GEOMETRY_INPUT_SIZE];

out vec4 ostrel_vertex_eye_geoshader;
out vec3 ostrel_normal_eye_geoshader;
out vec4 ostrel_Color_geoshader;

// The outputs := the inputs of vertex `index`.
void geometryVertexSet(const int index)
{
  ostrel_vertex_eye_geoshader = ostrel_vertex_eye[index];
  ostrel_normal_eye_geoshader = ostrel_normal_eye[index];
  ostrel_Color_geoshader = ostrel_Color[index];
  /* PLUG: geometry_vertex_set (index) */
}

// The outputs := zero, to sum weighted inputs with geometryVertexAdd.
void geometryVertexZero()
{
  ostrel_vertex_eye_geoshader = vec4(0.0);
  ostrel_normal_eye_geoshader = vec3(0.0);
  ostrel_Color_geoshader = vec4(0.0);
  /* PLUG: geometry_vertex_zero () */
}

// The outputs += the inputs of vertex `index` times `scale`.
void geometryVertexAdd(const int index, const float scale)
{
  ostrel_vertex_eye_geoshader += ostrel_vertex_eye[index] * scale;
  ostrel_normal_eye_geoshader += ostrel_normal_eye[index] * scale;
  ostrel_Color_geoshader += ostrel_Color[index] * scale;
  /* PLUG: geometry_vertex_add (index, scale) */
}

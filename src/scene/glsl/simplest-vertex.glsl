// The vertex shader of boxes drawn only for occlusion queries.

uniform mat4 ostrel_ModelViewProjectionMatrix;
attribute vec4 ostrel_Vertex;

void main(void)
{
  gl_Position = ostrel_ModelViewProjectionMatrix * ostrel_Vertex;
}

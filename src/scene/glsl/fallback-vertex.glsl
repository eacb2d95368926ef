// The program of a shape whose own program cannot be used: the shape in plain magenta.

uniform mat4 ostrel_ModelViewMatrix;
uniform mat4 ostrel_ProjectionMatrix;
attribute vec4 ostrel_Vertex;

void main(void)
{
  gl_Position = ostrel_ProjectionMatrix * (ostrel_ModelViewMatrix * ostrel_Vertex);
}

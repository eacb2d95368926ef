// The program of a shape whose own program cannot be used: the shape in plain magenta.

#ifdef GL_ES
precision mediump float;
#endif

void main(void)
{
  gl_FragColor = vec4(1.0, 0.0, 1.0, 1.0);
}

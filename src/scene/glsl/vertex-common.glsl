// Functions of every vertex shader.

#ifdef OSTREL_NEEDS_MIRROR_PLANE_TEX_COORDS
uniform vec4 ostrel_NormalizedPlane;
uniform vec3 ostrel_CameraPositionOnPlane;
uniform vec3 ostrel_CameraSide;
uniform vec3 ostrel_CameraUp;
// Left, bottom, width, height of the mirror's frustum on the plane.
uniform vec4 ostrel_FrustumDimensions;

// The texture coordinates of a mirror: the world point projected onto the plane, relative to
// the camera's position on the plane, in units of the frustum.
vec3 ostrel_generate_tex_coords_mirror_plane(const in vec4 vertex_world)
{
  vec3 point = vec3(vertex_world);
  float distance_to_plane = -dot(ostrel_NormalizedPlane.xyz, point) - ostrel_NormalizedPlane.w;
  vec3 point_on_plane = point + ostrel_NormalizedPlane.xyz * distance_to_plane;
  vec3 relative = point_on_plane - ostrel_CameraPositionOnPlane;
  float x = dot(relative, ostrel_CameraSide);
  float y = dot(relative, ostrel_CameraUp);
  return vec3(
    (x - ostrel_FrustumDimensions.x) / ostrel_FrustumDimensions.z,
    (y - ostrel_FrustumDimensions.y) / ostrel_FrustumDimensions.w,
    0.0);
}
#endif

// Sphere-map texture coordinates of an eye-space position and normal.
vec2 ostrel_generate_tex_coords_sphere(const in vec4 vertex_eye, const in vec3 normal_eye)
{
  vec3 r = reflect(normalize(vec3(vertex_eye)), normal_eye);
  float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));
  return r.xy / m + vec2(0.5, 0.5);
}

/*
 * Turns an orbit around a target into an eye position, view axes and matrices, and maps between
 * pixels and world space with them. Nothing is cached: each query works from the current fields,
 * so a change shows at the next call. The axes and the view matrix all rest on position(), while
 * picking and projecting share one view-projection matrix and so agree with each other. The
 * navigation methods only rewrite the fields.
 */
#include "viewport/Camera.h"

#include <algorithm>
#include <cmath>

namespace kr {

namespace {

constexpr float kOrbitDegreesPerPixel = 0.28f;
constexpr float kPitchLimit = 89.0f;
const Vec3 kDefaultTarget{0.0f, 0.8f, 0.0f};
constexpr float kDefaultDistance = 8.0f;
constexpr float kDefaultOrthoSize = 7.0f;

float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// World units per pixel at the target's depth for a view of the given height (> 0).
float unitsPerPixel(const Camera &camera, int height)
{
    if (camera.orthographic)
        return camera.orthoSize / float(height);
    // The visible height at the target is 2 * distance * tan(fov / 2): at distance 8 and 45
    // degrees about 6.63 units, so 600 pixels give roughly 0.011 units each.
    return 2.0f * camera.distance * std::tan(camera.fovDegrees * kDegToRad * 0.5f)
           / float(height);
}

} // namespace

Vec3 Camera::position() const
{
    float pitch = pitchDegrees;
    // The field can be set without going through orbit(), and at 90 degrees the view direction
    // would be parallel to the up vector viewMatrix() passes.
    if (pitch >= kPitchLimit)
        pitch = kPitchLimit;
    else if (pitch <= -kPitchLimit)
        pitch = -kPitchLimit;
    const float yaw = yawDegrees * kDegToRad;
    const float theta = pitch * kDegToRad;
    const Vec3 offset{std::cos(theta) * std::sin(yaw), std::sin(theta),
                      std::cos(theta) * std::cos(yaw)};
    return target + offset * distance;
}

Vec3 Camera::forward() const
{
    return (target - position()).normalized();
}

Vec3 Camera::right() const
{
    const Vec3 f = forward();
    // The cross product of forward and world +Y written out; looking along -Z gives +X.
    const Vec3 r{-f.z, 0.0f, f.x};
    if (r.length() <= 1e-8f)
        return {1.0f, 0.0f, 0.0f};
    const Vec3 n = r.normalized();
    // A unit vector has squared length 1, so less than half of that means normalizing did not
    // yield one.
    if (n.lengthSquared() < 0.5f)
        return {1.0f, 0.0f, 0.0f};
    return n;
}

Vec3 Camera::up() const
{
    return right().cross(forward()).normalized();
}

Mat4 Camera::viewMatrix() const
{
    return Mat4::lookAt(position(), target, Vec3(0.0f, 1.0f, 0.0f));
}

float Camera::nearPlane() const
{
    return clampf(0.002f * distance, 0.01f, 0.25f);
}

float Camera::farPlane() const
{
    return std::max(40.0f * distance, 100.0f);
}

Mat4 Camera::projectionMatrix(float aspect) const
{
    // Written as a negation so that a NaN aspect is replaced too.
    if (!(aspect > 0.001f))
        aspect = 0.001f;
    if (orthographic) {
        const float h = orthoSize > 0.01f ? orthoSize : 0.01f;
        const float halfH = h * 0.5f;
        const float halfW = aspect * halfH;
        // The near plane is negative, so geometry behind the eye is still drawn: at distance 8 the
        // range is -640 to 640.
        const float depth = 2.0f * farPlane();
        return Mat4::orthographic(-halfW, halfW, -halfH, halfH, -depth, depth);
    }
    return Mat4::perspective(fovDegrees, std::max(aspect, 1e-5f), nearPlane(), farPlane());
}

Mat4 Camera::viewProjectionMatrix(float aspect) const
{
    return projectionMatrix(aspect) * viewMatrix();
}

void Camera::orbit(float dx, float dy)
{
    yawDegrees -= kOrbitDegreesPerPixel * dx;
    pitchDegrees = clampf(pitchDegrees + kOrbitDegreesPerPixel * dy, -kPitchLimit, kPitchLimit);
    // A non-finite yaw would never leave the folding loops, and one so large that subtracting
    // 360 no longer changes it would not either: such values are reduced exactly first.
    if (!std::isfinite(yawDegrees))
        yawDegrees = 0.0f;
    else if (std::fabs(yawDegrees) > 3600.0f)
        yawDegrees = std::fmod(yawDegrees, 360.0f);
    while (yawDegrees > 360.0f)
        yawDegrees -= 360.0f;
    while (yawDegrees < -360.0f)
        yawDegrees += 360.0f;
}

void Camera::pan(float dx, float dy, const QSize &viewSize)
{
    if (viewSize.height() <= 0)
        return;
    const float s = unitsPerPixel(*this, viewSize.height());
    // The eye moves along with the target, so up() still gives the same axis after this first
    // shift.
    target += right() * (-dx * s);
    target += up() * (dy * s);
}

void Camera::zoom(float steps)
{
    // A power makes steps combine: one step takes 8 to 6.88, and one step back undoes it unless a
    // clamp cut in.
    const float factor = std::pow(0.86f, steps);
    distance = clampf(distance * factor, 0.15f, 500.0f);
    orthoSize = clampf(orthoSize * factor, 0.05f, 500.0f);
}

void Camera::frameBounds(const AABB &box, float aspect)
{
    if (!box.isValid()) {
        target = kDefaultTarget;
        distance = kDefaultDistance;
        orthoSize = kDefaultOrthoSize;
        return;
    }
    target = box.center();
    const float r = box.size().length() * 0.5f;
    const float radius = r > 0.35f ? r : 0.35f;
    orthoSize = 2.75f * radius;
    // A sphere touches the frustum's sides at radius / sin(fov / 2), not tan. The floor keeps a
    // tiny field of view from blowing up the distance.
    const float s = std::max(std::sin(fovDegrees * kDegToRad * 0.5f), 0.1f);
    const float a = std::max(aspect, 0.3f);
    // The second term wins when the view is narrower than tall. A 2-unit cube has radius 1.73:
    // about 6.7 away at aspect 1, 13.4 at 0.5.
    distance = clampf(1.48f * std::max(radius / s, radius / (s * a)), 0.6f, 500.0f);
}

void Camera::reset()
{
    target = kDefaultTarget;
    distance = kDefaultDistance;
    yawDegrees = 38.0f;
    pitchDegrees = 24.0f;
    orthoSize = kDefaultOrthoSize;
    orthographic = false;
}

Ray Camera::rayFromScreen(const QPointF &point, const QSize &viewSize) const
{
    const Ray fallback{position(), forward()};
    const int width = viewSize.width();
    const int height = viewSize.height();
    if (width <= 0 || height <= 0)
        return fallback;
    Mat4 inverse;
    if (!viewProjectionMatrix(float(width) / float(height)).invert(inverse))
        return fallback;
    const float x = 2.0f * float(point.x()) / float(width) - 1.0f;
    const float y = 1.0f - 2.0f * float(point.y()) / float(height);
    // Unprojecting one point on each clip plane serves both projections; the ray therefore starts
    // on the near plane, not at the eye.
    const Vec4 nearClip = inverse * Vec4(x, y, -1.0f, 1.0f);
    const Vec4 farClip = inverse * Vec4(x, y, 1.0f, 1.0f);
    if (std::fabs(nearClip.w) < 1e-8f || std::fabs(farClip.w) < 1e-8f)
        return fallback;
    const Vec3 nearPoint = nearClip.xyz() / nearClip.w;
    const Vec3 farPoint = farClip.xyz() / farClip.w;
    const Vec3 delta = farPoint - nearPoint;
    if (!(delta.length() > 1e-8f))
        return fallback;
    return {nearPoint, delta.normalized()};
}

bool Camera::projectToScreen(const Vec3 &world, const QSize &viewSize, QPointF &out,
                             float *depth) const
{
    const int width = viewSize.width();
    const int height = viewSize.height();
    if (width <= 0 || height <= 0)
        return false;
    const Vec4 clip = viewProjectionMatrix(float(width) / float(height)) * Vec4(world, 1.0f);
    // In perspective, dividing by a w of zero or less would blow up or mirror the point; the
    // negated test also rejects NaN.
    if (!(clip.w > 1e-6f))
        return false;
    const Vec3 ndc = clip.xyz() / clip.w;
    out.setX(width * (ndc.x * 0.5f + 0.5f));
    // Undoes the y flip of rayFromScreen(): NDC y 0.5 in a 600-pixel view lands on row 150.
    out.setY(height * (1.0f - (ndc.y * 0.5f + 0.5f)));
    if (depth)
        *depth = ndc.z;
    return true;
}

float Camera::pixelWorldScale(const QSize &viewSize) const
{
    if (viewSize.height() <= 0)
        return 0.01f;
    return unitsPerPixel(*this, viewSize.height());
}

} // namespace kr

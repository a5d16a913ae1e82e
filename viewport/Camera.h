// The viewport's orbit camera: a copyable value (target, distance, yaw, pitch) that yields the
// view and projection matrices, converts between pixels and world space and carries the
// navigation rules. No widget or GL dependency; the view owns one and signals its changes.
#pragma once

#include "geometry/MathTypes.h"

#include <QPointF>
#include <QSize>

namespace kr {

// A pick ray; `direction` has unit length.
struct Ray {
    Vec3 origin;
    Vec3 direction;
};

struct Camera {
    Vec3 target{0.0f, 0.8f, 0.0f};
    float distance = 8.0f;      // eye distance from target, world units
    float yawDegrees = 38.0f;   // about world +Y; 0 looks from +Z
    float pitchDegrees = 24.0f; // elevation above the XZ plane; positive looks down
    float fovDegrees = 45.0f;   // vertical field of view (perspective)
    float orthoSize = 7.0f;     // full visible height (orthographic), world units
    bool orthographic = false;

    // Eye position; the pitch is clamped to [-89, 89] for this computation only.
    Vec3 position() const;
    // Unit vector from the eye to the target; zero when they coincide.
    Vec3 forward() const;
    // Unit screen-right vector; (1, 0, 0) when the view looks straight up or down.
    Vec3 right() const;
    Vec3 up() const;
    Mat4 viewMatrix() const;
    // clamp(0.002 * distance, 0.01, 0.25) and max(40 * distance, 100).
    float nearPlane() const;
    float farPlane() const;
    // aspect = width / height, raised to at least 0.001.
    Mat4 projectionMatrix(float aspect) const;
    Mat4 viewProjectionMatrix(float aspect) const;

    // Mouse deltas in pixels: 0.28 degrees per pixel, pitch clamped to [-89, 89], yaw folded
    // back into [-360, 360].
    void orbit(float dx, float dy);
    // Moves the target so that the scene follows the cursor; nothing for a view height <= 0.
    void pan(float dx, float dy, const QSize &viewSize);
    // Wheel steps (positive = closer): factor 0.86^steps, distance and orthoSize clamped to
    // [0.15, 500] and [0.05, 500].
    void zoom(float steps);
    // Fits a world box without rotating the view (radius at least 0.35, aspect at least 0.3);
    // an invalid box restores the default target, distance and orthoSize.
    void frameBounds(const AABB &box, float aspect);
    // Defaults for everything but fovDegrees.
    void reset();

    // Ray through a pixel (origin top-left, y down); eye and forward when it cannot be built.
    Ray rayFromScreen(const QPointF &point, const QSize &viewSize) const;
    // False for an empty view or a point at or behind the eye (out untouched). Points outside
    // the view are still projected. depth (may be null) receives the NDC z.
    bool projectToScreen(const Vec3 &world, const QSize &viewSize, QPointF &out,
                         float *depth = nullptr) const;
    // World units per pixel at the target's depth; 0.01 for an empty view.
    float pixelWorldScale(const QSize &viewSize) const;
};

} // namespace kr

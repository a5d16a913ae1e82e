/*
 * Implements the quaternion, matrix, box and transform arithmetic. An object's transform passes
 * from Euler degrees through a quaternion into a column-major matrix, which then maps points,
 * directions and box corners. The functions share no state and depend only on their arguments.
 * Many degenerate inputs, such as a zero quaternion or a singular matrix asked for its normal
 * matrix, yield an identity instead of an error; inversion reports failure through its return
 * value.
 */
#include "geometry/MathTypes.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace kr {

// ---------------------------------------------------------------------------------------------
// Quat

Quat Quat::operator*(const Quat &o) const
{
    return {w * o.w - x * o.x - y * o.y - z * o.z,
            w * o.x + x * o.w + y * o.z - z * o.y,
            w * o.y - x * o.z + y * o.w + z * o.x,
            w * o.z + x * o.y - y * o.x + z * o.w};
}

Quat Quat::normalized() const
{
    const float len = std::sqrt(w * w + x * x + y * y + z * z);
    // Written as a negation so that a NaN length also gives the identity; `len < 1e-8f` would be
    // false for NaN and let it reach the division.
    if (!(len >= 1e-8f))
        return Quat();
    return {w / len, x / len, y / len, z / len};
}

// Treats v as a quaternion with zero scalar part and forms q * v * conj(q). The conjugate equals
// the inverse only at unit length, so the quaternion must be normalized: one of length 2 would
// also scale the vector by 4.
Vec3 Quat::rotate(const Vec3 &v) const
{
    const Quat p(0.0f, v.x, v.y, v.z);
    const Quat conj(w, -x, -y, -z);
    const Quat r = (*this) * p * conj;
    return {r.x, r.y, r.z};
}

Quat Quat::fromEulerDegrees(const Vec3 &degrees)
{
    // Quaternions hold half angles: 90 degrees about Z gives w = z = cos(45 degrees), about
    // 0.7071.
    const float hx = degrees.x * kDegToRad * 0.5f;
    const float hy = degrees.y * kDegToRad * 0.5f;
    const float hz = degrees.z * kDegToRad * 0.5f;
    const Quat qx(std::cos(hx), std::sin(hx), 0.0f, 0.0f);
    const Quat qy(std::cos(hy), 0.0f, std::sin(hy), 0.0f);
    const Quat qz(std::cos(hz), 0.0f, 0.0f, std::sin(hz));
    // The rightmost factor acts first, so this order turns about X, then Y, then Z. Reordering the
    // factors changes the orientation whenever more than one angle is in play.
    return (qz * qy * qx).normalized();
}

Vec3 Quat::toEulerDegrees() const
{
    // For a unit quaternion, a and b are elements (0,0) and (1,0) of the rotation matrix, and sy
    // is the absolute cosine of the Y angle. As sy is never negative, Y comes out within -90 to 90
    // degrees. A 90 degree turn about Z gives a = 0, b = 1, sy = 1 and therefore rz = 90 degrees.
    const float a = 1.0f - 2.0f * (y * y + z * z);
    const float b = 2.0f * (x * y + w * z);
    const float sy = std::sqrt(a * a + b * b);
    float rx, ry, rz;
    if (sy > 1e-5f) {
        rx = std::atan2(2.0f * (w * x + y * z), 1.0f - 2.0f * (x * x + y * y));
        ry = std::atan2(-2.0f * (x * z - w * y), sy);
        rz = std::atan2(b, a);
    } else {
        // Gimbal lock: the Z angle is folded into X.
        rx = std::atan2(-2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + z * z));
        ry = std::atan2(-2.0f * (x * z - w * y), sy);
        rz = 0.0f;
    }
    return {rx * kRadToDeg, ry * kRadToDeg, rz * kRadToDeg};
}

Quat Quat::fromRotationMatrix(const float *m)
{
    auto R = [m](int r, int c) { return m[c * 4 + r]; };
    Quat q;
    // Each branch solves for one component first, with s equal to four times it, and gets the
    // others by dividing by s. Choosing w for a positive trace and otherwise the axis with the
    // largest diagonal entry keeps s away from zero. A half turn about X has the diagonal (1, -1,
    // -1) and trace -1, so the second branch runs with s = 4 and x = 1. The input must be a pure
    // rotation, with any scale removed.
    const float trace = R(0, 0) + R(1, 1) + R(2, 2);
    if (trace > 0.0f) {
        const float s = 2.0f * std::sqrt(trace + 1.0f);
        q = {s / 4.0f, (R(2, 1) - R(1, 2)) / s, (R(0, 2) - R(2, 0)) / s, (R(1, 0) - R(0, 1)) / s};
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        const float s = 2.0f * std::sqrt(1.0f + R(0, 0) - R(1, 1) - R(2, 2));
        q = {(R(2, 1) - R(1, 2)) / s, s / 4.0f, (R(0, 1) + R(1, 0)) / s, (R(0, 2) + R(2, 0)) / s};
    } else if (R(1, 1) > R(2, 2)) {
        const float s = 2.0f * std::sqrt(1.0f + R(1, 1) - R(0, 0) - R(2, 2));
        q = {(R(0, 2) - R(2, 0)) / s, (R(0, 1) + R(1, 0)) / s, s / 4.0f, (R(1, 2) + R(2, 1)) / s};
    } else {
        const float s = 2.0f * std::sqrt(1.0f + R(2, 2) - R(0, 0) - R(1, 1));
        q = {(R(1, 0) - R(0, 1)) / s, (R(0, 2) + R(2, 0)) / s, (R(1, 2) + R(2, 1)) / s, s / 4.0f};
    }
    return q.normalized();
}

Quat Quat::fromAxisAngle(const Vec3 &axis, float radians)
{
    // A near-zero axis normalizes to the zero vector, which leaves just the scalar part and so
    // means no rotation, whatever the angle.
    const Vec3 a = axis.normalized();
    const float h = radians * 0.5f;
    const float s = std::sin(h);
    return Quat(std::cos(h), a.x * s, a.y * s, a.z * s).normalized();
}

// ---------------------------------------------------------------------------------------------
// Mat4

Mat4 Mat4::translation(const Vec3 &t)
{
    Mat4 r;
    r.m[12] = t.x;
    r.m[13] = t.y;
    r.m[14] = t.z;
    return r;
}

Mat4 Mat4::scaling(const Vec3 &s)
{
    Mat4 r;
    r.m[0] = s.x;
    r.m[5] = s.y;
    r.m[10] = s.z;
    return r;
}

Mat4 Mat4::rotation(const Quat &rotation)
{
    // The formulas below hold only at unit length, so the input is normalized first. Each column
    // is the image of one axis: for 90 degrees about Z, m[0] = 0 and m[1] = 1, which sends +X to
    // +Y.
    const Quat q = rotation.normalized();
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat4 r;
    r.m[0] = 1.0f - 2.0f * (y * y + z * z);
    r.m[1] = 2.0f * (x * y + z * w);
    r.m[2] = 2.0f * (x * z - y * w);
    r.m[3] = 0.0f;
    r.m[4] = 2.0f * (x * y - z * w);
    r.m[5] = 1.0f - 2.0f * (x * x + z * z);
    r.m[6] = 2.0f * (y * z + x * w);
    r.m[7] = 0.0f;
    r.m[8] = 2.0f * (x * z + y * w);
    r.m[9] = 2.0f * (y * z - x * w);
    r.m[10] = 1.0f - 2.0f * (x * x + y * y);
    r.m[11] = 0.0f;
    r.m[12] = r.m[13] = r.m[14] = 0.0f;
    r.m[15] = 1.0f;
    return r;
}

Mat4 Mat4::compose(const Vec3 &position, const Quat &rotation, const Vec3 &scale)
{
    // T * R * S written out directly: column c of R scaled by s[c], translation appended.
    Mat4 r = Mat4::rotation(rotation);
    for (int row = 0; row < 3; ++row) {
        r.m[0 + row] *= scale.x;
        r.m[4 + row] *= scale.y;
        r.m[8 + row] *= scale.z;
    }
    r.m[12] = position.x;
    r.m[13] = position.y;
    r.m[14] = position.z;
    return r;
}

Mat4 Mat4::lookAt(const Vec3 &eye, const Vec3 &target, const Vec3 &up)
{
    const Vec3 f = (target - eye).normalized();
    Vec3 s = f.cross(up);
    // The cross product vanishes when `up` is zero or parallel to the view direction. The second
    // length test also catches a vector too long for float, whose division by an infinite length
    // gives zero. Looking straight up with up = +Y falls back to the X axis and gets s = (0, 0,
    // -1).
    bool degenerate = true;
    if (s.length() > 1e-8f) {
        s = s.normalized();
        degenerate = s.lengthSquared() < 0.5f;
    }
    if (degenerate)
        s = f.cross(Vec3(1.0f, 0.0f, 0.0f)).normalized();
    const Vec3 u = s.cross(f);

    Mat4 r;
    // The camera's right, up and backward axes form the rows, which is the inverse of its
    // rotation, so the target ends up on the -Z axis.
    r.m[0] = s.x;
    r.m[4] = s.y;
    r.m[8] = s.z;
    r.m[1] = u.x;
    r.m[5] = u.y;
    r.m[9] = u.z;
    r.m[2] = -f.x;
    r.m[6] = -f.y;
    r.m[10] = -f.z;
    // Dotting the eye with each row moves it to the origin.
    r.m[12] = -s.dot(eye);
    r.m[13] = -u.dot(eye);
    r.m[14] = f.dot(eye);
    r.m[3] = r.m[7] = r.m[11] = 0.0f;
    r.m[15] = 1.0f;
    return r;
}

Mat4 Mat4::perspective(float fovYDegrees, float aspect, float nearPlane, float farPlane)
{
    const float f = 1.0f / std::tan(fovYDegrees * kDegToRad * 0.5f);
    Mat4 r;
    // The default matrix is the identity, and its m[15] = 1 would otherwise add to the w' computed
    // below.
    for (float &v : r.m)
        v = 0.0f;
    r.m[0] = aspect != 0.0f ? f / aspect : f;
    r.m[5] = f;
    // Maps z = -near to -1 and z = -far to 1 once divided by w' = -z, so the planes must differ.
    // With near 1 and far 3, m[10] = -2 and m[14] = -3: z = -3 gives 6 - 3 = 3, and 3 / 3 = 1.
    r.m[10] = (farPlane + nearPlane) / (nearPlane - farPlane);
    r.m[11] = -1.0f;
    r.m[14] = 2.0f * farPlane * nearPlane / (nearPlane - farPlane);
    return r;
}

Mat4 Mat4::orthographic(float left, float right, float bottom, float top, float nearPlane,
                        float farPlane)
{
    Mat4 r;
    // Scales and shifts each range onto -1..1, so opposite bounds must differ. With left 0 and
    // right 4, m[0] = 0.5 and m[12] = -1, which sends 0 to -1 and 4 to 1.
    r.m[0] = 2.0f / (right - left);
    r.m[5] = 2.0f / (top - bottom);
    r.m[10] = -2.0f / (farPlane - nearPlane);
    r.m[12] = -(right + left) / (right - left);
    r.m[13] = -(top + bottom) / (top - bottom);
    r.m[14] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    return r;
}

Mat4 Mat4::operator*(const Mat4 &o) const
{
    Mat4 r;
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            float sum = 0.0f;
            for (int k = 0; k < 4; ++k)
                sum += m[k * 4 + row] * o.m[c * 4 + k];
            r.m[c * 4 + row] = sum;
        }
    }
    return r;
}

Vec4 Mat4::operator*(const Vec4 &v) const
{
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
            m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
            m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
            m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w};
}

bool Mat4::operator==(const Mat4 &o) const
{
    // Compares as floats, not bytes: 0 equals -0, and a matrix holding NaN is unequal even to
    // itself.
    return std::equal(std::begin(m), std::end(m), std::begin(o.m));
}

Vec3 Mat4::transformPoint(const Vec3 &p) const
{
    const Vec3 v{m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                 m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                 m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
    // With a bottom row of (0, 0, 0, 1), as compose() produces, w is 1 and the division changes
    // nothing; it matters for projections.
    const float w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    if (std::fabs(w) > 1e-8f)
        return v / w;
    return v;
}

Vec3 Mat4::transformVector(const Vec3 &v) const
{
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z,
            m[1] * v.x + m[5] * v.y + m[9] * v.z,
            m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

Mat4 Mat4::transposed() const
{
    Mat4 r;
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 4; ++c)
            r.m[row * 4 + c] = m[c * 4 + row];
    return r;
}

bool Mat4::invert(Mat4 &out) const
{
    // The left half starts as this matrix and the right half as the identity. The row operations
    // that turn the left into the identity turn the right into the inverse.
    double a[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[r][c] = m[c * 4 + r];
            a[r][c + 4] = (r == c) ? 1.0 : 0.0;
        }
    }
    for (int c = 0; c < 4; ++c) {
        // Taking the largest entry at or below the diagonal limits rounding error and lets a
        // matrix with a zero on its diagonal still be inverted.
        int pivot = c;
        double best = std::fabs(a[c][c]);
        for (int r = c + 1; r < 4; ++r) {
            const double v = std::fabs(a[r][c]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        // `!(best >= ...)` also refuses NaN pivots.
        if (!(best >= 1e-12))
            return false;
        if (pivot != c)
            for (int k = 0; k < 8; ++k)
                std::swap(a[c][k], a[pivot][k]);
        const double p = a[c][c];
        for (int k = 0; k < 8; ++k)
            a[c][k] /= p;
        for (int r = 0; r < 4; ++r) {
            if (r == c)
                continue;
            // Copied before the loop, because the subtraction overwrites a[r][c] itself when k
            // reaches c.
            const double factor = a[r][c];
            if (std::fabs(factor) < 1e-20)
                continue;
            for (int k = 0; k < 8; ++k)
                a[r][k] -= factor * a[c][k];
        }
    }
    // All input was copied into `a` at the start, so `out` may be this same matrix.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out.m[c * 4 + r] = static_cast<float>(a[r][c + 4]);
    return true;
}

Mat4 Mat4::normalMatrix() const
{
    Mat4 upper = *this;
    // Clearing the translation and the bottom row makes the 4x4 inverse contain exactly the
    // inverse of the 3x3 part.
    upper.m[12] = upper.m[13] = upper.m[14] = 0.0f;
    upper.m[3] = upper.m[7] = upper.m[11] = 0.0f;
    upper.m[15] = 1.0f;
    Mat4 inverse;
    if (!upper.invert(inverse))
        return Mat4();
    // The inverse transpose keeps normals perpendicular to surfaces under uneven scale: scaling X
    // by 2 multiplies a normal's x by 0.5. Lengths can change, so unit normals need normalizing
    // afterwards.
    return inverse.transposed();
}

bool Mat4::isFinite() const
{
    return std::all_of(std::begin(m), std::end(m), [](float v) { return std::isfinite(v); });
}

// ---------------------------------------------------------------------------------------------
// AABB

void AABB::expand(const Vec3 &p)
{
    // The stored bound comes first on purpose: comparisons with NaN are false, so a NaN coordinate
    // leaves that axis unchanged.
    min.x = std::min(min.x, p.x);
    min.y = std::min(min.y, p.y);
    min.z = std::min(min.z, p.z);
    max.x = std::max(max.x, p.x);
    max.y = std::max(max.y, p.y);
    max.z = std::max(max.z, p.z);
}

void AABB::expand(const AABB &box)
{
    // The corners of an empty box are the extremes of the float range, and adding them would
    // stretch this box across all of it.
    if (!box.isValid())
        return;
    expand(box.min);
    expand(box.max);
}

AABB AABB::transformed(const Mat4 &matrix) const
{
    AABB result;
    if (!isValid())
        return result;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose max over min for x, y and z: i = 5 is (max.x, min.y, max.z). All
        // eight are needed because a rotation can make any corner the extreme one. The result can
        // be larger than the turned shape needs, and a unit square turned 45 degrees gets a box
        // about 1.414 wide.
        const Vec3 corner{(i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y,
                          (i & 4) ? max.z : min.z};
        result.expand(matrix.transformPoint(corner));
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Transform

Mat4 Transform::matrix() const
{
    return Mat4::compose(position, Quat::fromEulerDegrees(rotation), scale);
}

bool Transform::isIdentity() const
{
    // Compares the stored values, not the resulting matrix, so a rotation of 360 degrees is not
    // reported as the identity.
    return position == Vec3(0, 0, 0) && rotation == Vec3(0, 0, 0) && scale == Vec3(1, 1, 1);
}

} // namespace kr

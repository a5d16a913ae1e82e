// Small value types for 3D geometry: vectors, a column-major 4x4 matrix, a unit quaternion,
// an axis-aligned box and the per-object transform. All are plain 32-bit float structs with
// no heap data; every function is pure. World space is right-handed with +Y up.
#pragma once

#include <cmath>

namespace kr {

constexpr float kDegToRad = 0.017453292f;
constexpr float kRadToDeg = 57.295776f;
constexpr float kFloatMax = 3.4028235e38f;

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}

    Vec2 operator+(const Vec2 &o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(const Vec2 &o) const { return {x - o.x, y - o.y}; }
    Vec2 operator-() const { return {-x, -y}; }
    Vec2 operator*(float s) const { return {x * s, y * s}; }
    // Division by |s| <= 1e-6 gives the zero vector instead of a blow-up.
    Vec2 operator/(float s) const { return std::fabs(s) > 1e-6f ? Vec2{x / s, y / s} : Vec2{}; }
    Vec2 &operator+=(const Vec2 &o) { x += o.x; y += o.y; return *this; }
    Vec2 &operator-=(const Vec2 &o) { x -= o.x; y -= o.y; return *this; }
    Vec2 &operator*=(float s) { x *= s; y *= s; return *this; }
    bool operator==(const Vec2 &o) const { return x == o.x && y == o.y; }
    bool operator!=(const Vec2 &o) const { return !(*this == o); }

    float dot(const Vec2 &o) const { return x * o.x + y * o.y; }
    float lengthSquared() const { return x * x + y * y; }
    float length() const { return std::sqrt(lengthSquared()); }
    // v / |v| when |v| > 1e-8, otherwise the zero vector.
    Vec2 normalized() const
    {
        const float len = length();
        return len > 1e-8f ? Vec2{x / len, y / len} : Vec2{};
    }
};

struct Vec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}

    Vec3 operator+(const Vec3 &o) const { return {x + o.x, y + o.y, z + o.z}; }
    Vec3 operator-(const Vec3 &o) const { return {x - o.x, y - o.y, z - o.z}; }
    Vec3 operator-() const { return {-x, -y, -z}; }
    Vec3 operator*(float s) const { return {x * s, y * s, z * s}; }
    // Division by |s| <= 1e-6 gives the zero vector instead of a blow-up.
    Vec3 operator/(float s) const
    {
        return std::fabs(s) > 1e-6f ? Vec3{x / s, y / s, z / s} : Vec3{};
    }
    Vec3 &operator+=(const Vec3 &o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vec3 &operator-=(const Vec3 &o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vec3 &operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
    bool operator==(const Vec3 &o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vec3 &o) const { return !(*this == o); }

    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }

    float dot(const Vec3 &o) const { return x * o.x + y * o.y + z * o.z; }
    Vec3 cross(const Vec3 &o) const
    {
        return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x};
    }
    float lengthSquared() const { return x * x + y * y + z * z; }
    float length() const { return std::sqrt(lengthSquared()); }
    // v / |v| when |v| > 1e-8, otherwise the zero vector.
    Vec3 normalized() const
    {
        const float len = length();
        return len > 1e-8f ? Vec3{x / len, y / len, z / len} : Vec3{};
    }
    // Like normalized(), but a vector whose squared length is at most 1e-16 becomes +Y.
    Vec3 normalizedOrUp() const
    {
        return lengthSquared() > 1e-16f ? normalized() : Vec3{0.0f, 1.0f, 0.0f};
    }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
};

inline Vec3 operator*(float s, const Vec3 &v) { return v * s; }
inline Vec2 operator*(float s, const Vec2 &v) { return v * s; }
inline float dot(const Vec3 &a, const Vec3 &b) { return a.dot(b); }
inline Vec3 cross(const Vec3 &a, const Vec3 &b) { return a.cross(b); }

struct Vec4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;

    constexpr Vec4() = default;
    constexpr Vec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    constexpr Vec4(const Vec3 &v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    Vec4 operator+(const Vec4 &o) const { return {x + o.x, y + o.y, z + o.z, w + o.w}; }
    Vec4 operator-(const Vec4 &o) const { return {x - o.x, y - o.y, z - o.z, w - o.w}; }
    Vec4 operator-() const { return {-x, -y, -z, -w}; }
    Vec4 operator*(float s) const { return {x * s, y * s, z * s, w * s}; }
    Vec4 operator/(float s) const
    {
        return std::fabs(s) > 1e-6f ? Vec4{x / s, y / s, z / s, w / s} : Vec4{};
    }
    bool operator==(const Vec4 &o) const
    {
        return x == o.x && y == o.y && z == o.z && w == o.w;
    }
    bool operator!=(const Vec4 &o) const { return !(*this == o); }

    Vec3 xyz() const { return {x, y, z}; }
    float dot(const Vec4 &o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    float lengthSquared() const { return dot(*this); }
    float length() const { return std::sqrt(lengthSquared()); }
    Vec4 normalized() const
    {
        const float len = length();
        return len > 1e-8f ? Vec4{x / len, y / len, z / len, w / len} : Vec4{};
    }
};

// Unit rotation quaternion, scalar part first.
struct Quat {
    float w = 1.0f;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr Quat() = default;
    constexpr Quat(float w_, float x_, float y_, float z_) : w(w_), x(x_), y(y_), z(z_) {}

    // Hamilton product: (a * b) applies b first.
    Quat operator*(const Quat &o) const;
    bool operator==(const Quat &o) const
    {
        return w == o.w && x == o.x && y == o.y && z == o.z;
    }

    // Divides by the 4-component length; a length below 1e-8 gives the identity.
    Quat normalized() const;
    Vec3 rotate(const Vec3 &v) const;

    // Euler angles in degrees: about X, then Y, then Z, about the fixed world axes.
    static Quat fromEulerDegrees(const Vec3 &degrees);
    Vec3 toEulerDegrees() const;
    // Shepperd's method on the upper-left 3x3 of a column-major 4x4 array.
    static Quat fromRotationMatrix(const float *m);
    static Quat fromAxisAngle(const Vec3 &axis, float radians);
};

// Column-major 4x4 matrix acting on column vectors: element (r, c) is m[c*4 + r],
// the translation sits in m[12..14], and A * B applies B first.
struct Mat4 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Mat4() = default;

    static Mat4 identity() { return Mat4(); }
    static Mat4 translation(const Vec3 &t);
    static Mat4 scaling(const Vec3 &s);
    static Mat4 rotation(const Quat &q);
    // translation * rotation * scale
    static Mat4 compose(const Vec3 &position, const Quat &rotation, const Vec3 &scale);
    static Mat4 lookAt(const Vec3 &eye, const Vec3 &target, const Vec3 &up);
    // OpenGL-style projections (clip z in -1..1); fovY in degrees.
    static Mat4 perspective(float fovYDegrees, float aspect, float nearPlane, float farPlane);
    static Mat4 orthographic(float left, float right, float bottom, float top, float nearPlane,
                             float farPlane);

    float operator()(int row, int col) const { return m[col * 4 + row]; }
    float &operator()(int row, int col) { return m[col * 4 + row]; }
    Mat4 operator*(const Mat4 &o) const;
    Vec4 operator*(const Vec4 &v) const;
    bool operator==(const Mat4 &o) const;
    bool operator!=(const Mat4 &o) const { return !(*this == o); }

    // Maps a point with perspective division: w' is divided out when |w'| > 1e-8 (with the
    // guarded vector division, so 1e-8 < |w'| <= 1e-6 gives the zero vector); otherwise the
    // undivided (x', y', z') is returned.
    Vec3 transformPoint(const Vec3 &p) const;
    // Applies only the upper-left 3x3 (no translation, no division).
    Vec3 transformVector(const Vec3 &v) const;
    Mat4 transposed() const;
    // Gauss-Jordan elimination in double with partial pivoting. Returns false when a pivot
    // falls below 1e-12; `out` is written only on success.
    bool invert(Mat4 &out) const;
    // Transpose of the inverse of the upper-left 3x3 (translation cleared); the identity
    // when the matrix cannot be inverted.
    Mat4 normalMatrix() const;
    Vec3 translationPart() const { return {m[12], m[13], m[14]}; }
    bool isFinite() const;
};

struct AABB {
    Vec3 min{kFloatMax, kFloatMax, kFloatMax};
    Vec3 max{-kFloatMax, -kFloatMax, -kFloatMax};

    AABB() = default;
    AABB(const Vec3 &mn, const Vec3 &mx) : min(mn), max(mx) {}

    // min <= max on every axis; NaN anywhere and the empty box are invalid.
    bool isValid() const
    {
        return min.x <= max.x && min.y <= max.y && min.z <= max.z;
    }
    void expand(const Vec3 &p);
    // Grows to include `box` when it is valid; an invalid box changes nothing.
    void expand(const AABB &box);
    Vec3 center() const { return (min + max) * 0.5f; }
    Vec3 size() const { return max - min; }
    // The box around the eight mapped corners (transformPoint rule); empty stays empty.
    AABB transformed(const Mat4 &matrix) const;
    bool operator==(const AABB &o) const { return min == o.min && max == o.max; }
};

// Per-object transform: matrix = translation * rotation * scale, rotation in degrees
// applied X, then Y, then Z about the fixed axes.
struct Transform {
    Vec3 position{0.0f, 0.0f, 0.0f};
    Vec3 rotation{0.0f, 0.0f, 0.0f};
    Vec3 scale{1.0f, 1.0f, 1.0f};

    Mat4 matrix() const;
    // Exact comparison with the defaults; NaN anywhere makes it false.
    bool isIdentity() const;
    void reset() { *this = Transform(); }
    bool operator==(const Transform &o) const
    {
        return position == o.position && rotation == o.rotation && scale == o.scale;
    }
    bool operator!=(const Transform &o) const { return !(*this == o); }
};

} // namespace kr

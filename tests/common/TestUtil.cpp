/*
 * Compares vectors and matrices component by component through the float overload, and prints them
 * for failure messages.
 */
#include "common/TestUtil.h"

#include <cmath>

namespace kr::test {

bool nearlyEqual(float a, float b, float eps)
{
    // The tolerance is absolute and inclusive. A NaN matches nothing, and two equal infinities do
    // not match either, because their difference is NaN.
    return std::fabs(a - b) <= eps;
}

bool nearlyEqual(const Vec3 &a, const Vec3 &b, float eps)
{
    return nearlyEqual(a.x, b.x, eps) && nearlyEqual(a.y, b.y, eps) && nearlyEqual(a.z, b.z, eps);
}

bool nearlyEqual(const Mat4 &a, const Mat4 &b, float eps)
{
    for (int i = 0; i < 16; ++i)
        if (!nearlyEqual(a.m[i], b.m[i], eps))
            return false;
    return true;
}

QString describe(const Vec3 &v)
{
    return QStringLiteral("(%1, %2, %3)").arg(v.x, 0, 'g', 9).arg(v.y, 0, 'g', 9).arg(v.z, 0, 'g', 9);
}

QString describe(const Mat4 &m)
{
    QString s;
    for (int i = 0; i < 16; ++i)
        s += QString::number(m.m[i], 'g', 7) + (i == 15 ? "" : ", ");
    return QStringLiteral("[%1]").arg(s);
}

} // namespace kr::test

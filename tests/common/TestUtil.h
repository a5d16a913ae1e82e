// Comparison helpers shared by the test programs.
#pragma once

#include "geometry/MathTypes.h"

#include <QString>
#include <QTest>

namespace kr::test {

bool nearlyEqual(float a, float b, float eps = 1e-5f);
bool nearlyEqual(const Vec3 &a, const Vec3 &b, float eps = 1e-5f);
bool nearlyEqual(const Mat4 &a, const Mat4 &b, float eps = 1e-5f);
QString describe(const Vec3 &v);
QString describe(const Mat4 &m);

} // namespace kr::test

// QVERIFY with both values printed on failure.
#define KR_COMPARE_VEC3(actual, expected, eps)                                                 \
    QVERIFY2(kr::test::nearlyEqual((actual), (expected), (eps)),                               \
             qPrintable(QStringLiteral("%1 != %2").arg(kr::test::describe(actual),              \
                                                       kr::test::describe(expected))))

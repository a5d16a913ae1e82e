/*
 * Pins down the conventions and edge cases of the vector, quaternion, matrix, box and transform
 * types. Many tests reach one result by two routes, such as a Transform's matrix against a
 * quaternion, or a matrix times its inverse against the identity, so a sign or order changed in
 * one route shows up. Others fix what degenerate input gives: zero lengths, tiny divisors,
 * singular matrices, empty boxes and NaN. Each test builds its own values, so none depends on
 * another having run.
 */
#include "common/TestUtil.h"
#include "geometry/MathTypes.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace kr;
using kr::test::nearlyEqual;

// Makes Vec3 known to Qt's meta-type system, through which addColumn and QFETCH pass the table
// values. The macro belongs at global scope, outside any namespace.
Q_DECLARE_METATYPE(kr::Vec3)

class TestMath : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with its table by name: the slot with the _data suffix runs first, then
    // the test runs once for each row. Rename both together.
    void rotationConventions_data();
    void rotationConventions();
    void xRotationAppliesBeforeY();
    void eulerRoundTrip_data();
    void eulerRoundTrip();
    void eulerGimbalLockFoldsZIntoX();
    void quaternionFromMatrixMatchesCompose_data();
    void quaternionFromMatrixMatchesCompose();
    void invertRoundTrip();
    void invertPivotsOnLargestRow();
    void singularInvertLeavesOutUntouched();
    void transformPointWThresholds_data();
    void transformPointWThresholds();
    void guardedDivisionAndNormalisation();
    void upFallbackNormalisation();
    void lookAtMapsEyeToOriginAndTargetDownMinusZ();
    void lookAtDegenerateUpFallsBackToXAxis();
    void aabbEmptyAndExpand();
    void aabbTransformed();
    void transformIsIdentityIsExact();
    void composeIsTranslationRotationScale();
};

void TestMath::rotationConventions_data()
{
    QTest::addColumn<Vec3>("rotation");
    QTest::addColumn<Vec3>("point");
    QTest::addColumn<Vec3>("expected");
    QTest::newRow("x90: +Y to +Z") << Vec3(90, 0, 0) << Vec3(0, 1, 0) << Vec3(0, 0, 1);
    QTest::newRow("y90: +Z to +X") << Vec3(0, 90, 0) << Vec3(0, 0, 1) << Vec3(1, 0, 0);
    QTest::newRow("z90: +X to +Y") << Vec3(0, 0, 90) << Vec3(1, 0, 0) << Vec3(0, 1, 0);
    QTest::newRow("x-90: +Y to -Z") << Vec3(-90, 0, 0) << Vec3(0, 1, 0) << Vec3(0, 0, -1);
    QTest::newRow("z180: +X to -X") << Vec3(0, 0, 180) << Vec3(1, 0, 0) << Vec3(-1, 0, 0);
}

// Position and scale keep their defaults, so the matrix is the rotation alone and must agree with
// the quaternion built from the same angles.
void TestMath::rotationConventions()
{
    QFETCH(Vec3, rotation);
    QFETCH(Vec3, point);
    QFETCH(Vec3, expected);
    Transform t;
    t.rotation = rotation;
    KR_COMPARE_VEC3(t.matrix().transformPoint(point), expected, 1e-6f);
    KR_COMPARE_VEC3(Quat::fromEulerDegrees(rotation).rotate(point), expected, 1e-6f);
}

void TestMath::xRotationAppliesBeforeY()
{
    // X first: +Y goes to +Z, then Y by 90 takes +Z to +X. (Y first would leave +Y alone
    // and X would then take it to +Z.)
    Transform t;
    t.rotation = Vec3(90, 90, 0);
    KR_COMPARE_VEC3(t.matrix().transformPoint(Vec3(0, 1, 0)), Vec3(1, 0, 0), 1e-6f);
    // The matrix is Rz * Ry * Rx.
    Transform rx, ry;
    // The Z angle is 0, so Rz is the identity and can be left out of the product.
    rx.rotation = Vec3(90, 0, 0);
    ry.rotation = Vec3(0, 90, 0);
    QVERIFY(nearlyEqual(t.matrix(), ry.matrix() * rx.matrix(), 1e-6f));
}

void TestMath::eulerRoundTrip_data()
{
    QTest::addColumn<Vec3>("angles");
    QTest::newRow("zero") << Vec3(0, 0, 0);
    QTest::newRow("mixed") << Vec3(30, -45, 60);
    // Angles here must keep Y within 90 degrees and X and Z within 180, because one rotation has
    // several Euler triples: (0, 100, 0) is the same turn as (180, 80, 180), so comparing angles
    // outside that range could fail on a correct result.
    QTest::newRow("near limits") << Vec3(179, 89, -179);
    QTest::newRow("negative") << Vec3(-120, -10, 170);
    QTest::newRow("small") << Vec3(0.5f, 0.25f, -0.75f);
}

void TestMath::eulerRoundTrip()
{
    QFETCH(Vec3, angles);
    const Vec3 back = Quat::fromEulerDegrees(angles).toEulerDegrees();
    // Precision falls as |ry| approaches 90.
    KR_COMPARE_VEC3(back, angles, 2e-2f);
}

void TestMath::eulerGimbalLockFoldsZIntoX()
{
    // With Y at 90 degrees, X and Z turn about the same line and only their difference counts:
    // (20, 90, 30) is the same rotation as (-10, 90, 0). The original angles cannot be recovered,
    // so the test compares matrices instead.
    const Vec3 angles(20, 90, 30);
    const Quat q = Quat::fromEulerDegrees(angles);
    const Vec3 back = q.toEulerDegrees();
    QCOMPARE(back.z, 0.0f);
    QVERIFY(nearlyEqual(back.y, 90.0f, 0.1f));
    // The same rotation is carried by X alone.
    const Mat4 original = Mat4::rotation(q);
    const Mat4 rebuilt = Mat4::rotation(Quat::fromEulerDegrees(back));
    QVERIFY2(nearlyEqual(original, rebuilt, 2e-3f),
             qPrintable(kr::test::describe(original) + " vs " + kr::test::describe(rebuilt)));
}

void TestMath::quaternionFromMatrixMatchesCompose_data()
{
    // Rows cover all four branches of Shepperd's method.
    QTest::addColumn<Vec3>("angles");
    QTest::newRow("trace > 0") << Vec3(10, 20, 30);
    // The diagonal is about (0.985, -0.985, -1), so the trace is -1 and the first entry is the
    // largest. The next two rows do the same for the second and third entries.
    QTest::newRow("R00 largest") << Vec3(180, 0, 10);
    QTest::newRow("R11 largest") << Vec3(10, 180, 0);
    QTest::newRow("R22 largest") << Vec3(0, 10, 180);
}

void TestMath::quaternionFromMatrixMatchesCompose()
{
    QFETCH(Vec3, angles);
    Transform t;
    t.rotation = angles;
    const Mat4 m = t.matrix();
    const Quat q = Quat::fromRotationMatrix(m.m);
    // Compares matrices and not quaternion components, since q and -q stand for the same rotation.
    QVERIFY(nearlyEqual(Mat4::rotation(q), m, 1e-5f));
    // Unit length.
    QVERIFY(nearlyEqual(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-5f));
}

void TestMath::invertRoundTrip()
{
    Transform t;
    t.position = Vec3(1, -2, 3);
    t.rotation = Vec3(15, 70, -40);
    // Uneven scale together with rotation means that the transpose of the upper 3x3 part is not
    // its inverse, so a shortcut for pure rotations would fail here.
    t.scale = Vec3(2, 0.5f, 3);
    const Mat4 m = t.matrix();
    Mat4 inv;
    QVERIFY(m.invert(inv));
    QVERIFY(nearlyEqual(m * inv, Mat4(), 1e-5f));
    KR_COMPARE_VEC3(inv.transformPoint(m.transformPoint(Vec3(4, 5, 6))), Vec3(4, 5, 6), 1e-4f);
}

void TestMath::invertPivotsOnLargestRow()
{
    // A zero on the diagonal needs a row swap; without pivoting this would divide by zero.
    Mat4 m;
    // Clears the identity that a new Mat4 holds. The entries set below swap x and y and double z,
    // leaving m(0, 0) at zero as the first pivot candidate.
    for (float &v : m.m)
        v = 0.0f;
    m(0, 1) = 1.0f;
    m(1, 0) = 1.0f;
    m(2, 2) = 2.0f;
    m(3, 3) = 1.0f;
    Mat4 inv;
    QVERIFY(m.invert(inv));
    QVERIFY(nearlyEqual(m * inv, Mat4(), 1e-6f));
}

void TestMath::singularInvertLeavesOutUntouched()
{
    Transform t;
    t.scale = Vec3(1, 0, 1);
    Mat4 out;
    // Fills out with 0.5, 1.5 up to 15.5, so that even a partial write by the failed inversion
    // would show.
    for (int i = 0; i < 16; ++i)
        out.m[i] = float(i) + 0.5f;
    const Mat4 before = out;
    QVERIFY(!t.matrix().invert(out));
    QVERIFY(out == before);

    // A scale that is tiny but not zero must be refused as well.
    Mat4 tiny = Mat4::scaling(Vec3(1e-13f, 1, 1));
    QVERIFY(!tiny.invert(out));
    QVERIFY(out == before);
}

void TestMath::transformPointWThresholds_data()
{
    QTest::addColumn<float>("w");
    QTest::addColumn<Vec3>("expected");
    // m[15] carries w' for the origin-free point used below (x' = 2, y' = 4, z' = 6).
    QTest::newRow("w 2 divides") << 2.0f << Vec3(1, 2, 3);
    // A w of this size still counts as a divisor, but the result is zero instead of about (4e6,
    // 8e6, 1.2e7).
    QTest::newRow("w 5e-7 gives zero") << 5e-7f << Vec3(0, 0, 0);
    QTest::newRow("w -5e-7 gives zero") << -5e-7f << Vec3(0, 0, 0);
    // Below a second, smaller limit the point comes back as if w were 1.
    QTest::newRow("w 5e-9 stays undivided") << 5e-9f << Vec3(2, 4, 6);
    QTest::newRow("w 0 stays undivided") << 0.0f << Vec3(2, 4, 6);
}

void TestMath::transformPointWThresholds()
{
    QFETCH(float, w);
    QFETCH(Vec3, expected);
    Mat4 m = Mat4::scaling(Vec3(2, 2, 2));
    // The rest of the bottom row is zero, so w' equals this entry whatever the point is.
    m.m[15] = w;
    KR_COMPARE_VEC3(m.transformPoint(Vec3(1, 2, 3)), expected, 1e-5f);
}

void TestMath::guardedDivisionAndNormalisation()
{
    QCOMPARE(Vec3(1, 2, 3) / 0.0f, Vec3(0, 0, 0));
    // The guard covers small divisors too, not just an exact zero.
    QCOMPARE(Vec3(1, 2, 3) / 1e-7f, Vec3(0, 0, 0));
    KR_COMPARE_VEC3(Vec3(1, 2, 3) / 2.0f, Vec3(0.5f, 1, 1.5f), 0.0f);
    QCOMPARE(Vec2(1, 2) / 0.0f, Vec2(0, 0));
    QCOMPARE(Vec3(0, 0, 0).normalized(), Vec3(0, 0, 0));
    // The direction is clear, but the length is too small to divide by, so the result is zero and
    // not (1, 0, 0).
    QCOMPARE(Vec3(1e-9f, 0, 0).normalized(), Vec3(0, 0, 0));
    KR_COMPARE_VEC3(Vec3(3, 0, 4).normalized(), Vec3(0.6f, 0, 0.8f), 1e-7f);
    QCOMPARE(Vec2(0, 0).normalized(), Vec2(0, 0));
    QCOMPARE(Vec4(0, 0, 0, 0).normalized(), Vec4(0, 0, 0, 0));
}

void TestMath::upFallbackNormalisation()
{
    // Where normalized() gives zero, this variant gives +Y, so callers get a usable direction.
    QCOMPARE(Vec3(0, 0, 0).normalizedOrUp(), Vec3(0, 1, 0));
    QCOMPARE(Vec3(1e-9f, 0, 0).normalizedOrUp(), Vec3(0, 1, 0));
    KR_COMPARE_VEC3(Vec3(0, 0, -2).normalizedOrUp(), Vec3(0, 0, -1), 0.0f);
}

void TestMath::lookAtMapsEyeToOriginAndTargetDownMinusZ()
{
    const Vec3 eye(3, 4, 5);
    const Vec3 target(0, 0, 0);
    const Mat4 view = Mat4::lookAt(eye, target, Vec3(0, 1, 0));
    KR_COMPARE_VEC3(view.transformPoint(eye), Vec3(0, 0, 0), 1e-5f);
    // The square root of 50, about 7.07: the view keeps distances, so the target lands that far
    // down -Z.
    const float distance = (target - eye).length();
    KR_COMPARE_VEC3(view.transformPoint(target), Vec3(0, 0, -distance), 1e-5f);
    // World up stays up on screen: a point above the target has positive view y.
    QVERIFY(view.transformPoint(Vec3(0, 1, 0)).y > 0.0f);
}

void TestMath::lookAtDegenerateUpFallsBackToXAxis()
{
    // Looking straight down with up = +Y: f x up is zero, so s = f x (1,0,0).
    const Mat4 view = Mat4::lookAt(Vec3(0, 5, 0), Vec3(0, 0, 0), Vec3(0, 1, 0));
    const Vec3 f(0, -1, 0);
    // Works out to (0, 0, 1).
    const Vec3 s = f.cross(Vec3(1, 0, 0)).normalized();
    // Elements 0, 4 and 8 form the first row in column-major storage, which holds the view's right
    // axis.
    QCOMPARE(view.m[0], s.x);
    QCOMPARE(view.m[4], s.y);
    QCOMPARE(view.m[8], s.z);
    KR_COMPARE_VEC3(view.transformPoint(Vec3(0, 0, 0)), Vec3(0, 0, -5), 1e-6f);
    QVERIFY(view.isFinite());
}

void TestMath::aabbEmptyAndExpand()
{
    AABB box;
    QVERIFY(!box.isValid());
    // An empty box has its min at the largest float and its max at the lowest, so the first point
    // added becomes both corners.
    QCOMPARE(box.min.x, 3.4028235e38f);
    QCOMPARE(box.max.z, -3.4028235e38f);
    box.expand(AABB()); // an invalid box changes nothing
    QVERIFY(!box.isValid());
    box.expand(Vec3(1, 2, 3));
    QVERIFY(box.isValid());
    // The union is taken per axis: x spans -1 to 1, y 0 to 5, and z 0 to 3, where the 3 comes from
    // the earlier point.
    box.expand(AABB(Vec3(-1, 0, 0), Vec3(0, 5, 1)));
    QCOMPARE(box.min, Vec3(-1, 0, 0));
    QCOMPARE(box.max, Vec3(1, 5, 3));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so the validity check must not accept a box merely because
    // min > max fails.
    QVERIFY(!AABB(Vec3(0, nan, 0), Vec3(1, 1, 1)).isValid());
}

void TestMath::aabbTransformed()
{
    // An empty box must stay empty. Transforming its inverted extremes as ordinary corners would
    // give a huge valid box.
    QVERIFY(AABB().transformed(Transform().matrix()) == AABB());

    const AABB box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    Transform t;
    t.rotation = Vec3(0, 45, 0);
    t.position = Vec3(10, 0, 0);
    const AABB out = box.transformed(t.matrix());
    // The corners at x, z = 1 lie sqrt(2), about 1.414, from the Y axis, and turning by 45 degrees
    // brings them onto the X and Z axes. So x runs from about 8.586 to 11.414 while y keeps its
    // range.
    const float r = std::sqrt(2.0f);
    KR_COMPARE_VEC3(out.min, Vec3(10 - r, -1, -r), 1e-5f);
    KR_COMPARE_VEC3(out.max, Vec3(10 + r, 1, r), 1e-5f);
    QVERIFY(out.size().x > box.size().x);
}

void TestMath::transformIsIdentityIsExact()
{
    Transform t;
    QVERIFY(t.isIdentity());
    // The closest float above 1 already counts as a change, so the check has no tolerance.
    t.scale.z = std::nextafter(1.0f, 2.0f);
    QVERIFY(!t.isIdentity());
    // Resetting between the cases leaves just one altered field to be noticed each time.
    t.reset();
    QVERIFY(t.isIdentity());
    t.position.x = std::numeric_limits<float>::quiet_NaN();
    QVERIFY(!t.isIdentity());
    t.reset();
    t.rotation.y = 1e-30f;
    QVERIFY(!t.isIdentity());
}

void TestMath::composeIsTranslationRotationScale()
{
    const Vec3 position(1, 2, 3);
    const Quat rotation = Quat::fromEulerDegrees(Vec3(10, 20, 30));
    const Vec3 scale(2, 3, 4);
    // Read from right to left: a point is scaled, then rotated, then moved, so the translation is
    // neither scaled nor turned.
    const Mat4 expected =
        Mat4::translation(position) * Mat4::rotation(rotation) * Mat4::scaling(scale);
    QVERIFY(nearlyEqual(Mat4::compose(position, rotation, scale), expected, 1e-6f));
    // A zero quaternion means no rotation.
    QVERIFY(nearlyEqual(Mat4::compose(Vec3(), Quat(0, 0, 0, 0), Vec3(1, 1, 1)), Mat4(), 0.0f));
}

QTEST_GUILESS_MAIN(TestMath)
#include "tst_math.moc"

// The orbit camera's navigation rules, clamps and fallbacks, and its pixel <-> world mapping.
#include "viewport/Camera.h"

#include "common/TestUtil.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace kr;

// Lets boxes and vectors be column types of the data tables, which carry their values by meta
// type. The macro specialises a Qt template, so it has to stand at global scope.
Q_DECLARE_METATYPE(kr::AABB)
Q_DECLARE_METATYPE(kr::Vec3)

class TestCamera : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAndPosition();
    void orbitClamps_data();
    void orbitClamps();
    void zoomLimits_data();
    void zoomLimits();
    void frameBounds_data();
    void frameBounds();
    void narrowViewFramesFromFurther();
    void clipPlanes_data();
    void clipPlanes();
    void projectionMatrices();
    void projectAndRayRoundTrip_data();
    void projectAndRayRoundTrip();
    void projectBehindEyeAndOutside();
    void zeroSizedView();
    void panFollowsCursor();
    void resetKeepsFov();
};

void TestCamera::defaultsAndPosition()
{
    // The default camera has its target at (0, 0.8, 0) and its distance at 8, so with both angles
    // at zero the eye sits at z = 8, level with the target.
    Camera c;
    c.yawDegrees = 0.0f;
    c.pitchDegrees = 0.0f;
    // Yaw 0 looks from +Z towards the target.
    KR_COMPARE_VEC3(c.position(), Vec3(0.0f, 0.8f, 8.0f), 1e-5f);
    KR_COMPARE_VEC3(c.forward(), Vec3(0.0f, 0.0f, -1.0f), 1e-6f);
    KR_COMPARE_VEC3(c.right(), Vec3(1.0f, 0.0f, 0.0f), 1e-6f);
    KR_COMPARE_VEC3(c.up(), Vec3(0.0f, 1.0f, 0.0f), 1e-6f);

    // Yaw 90 swings the eye to the +X side and pitch 30 raises it: x = 8 * cos 30 = 6.93, y = 0.8
    // + 4 = 4.8.
    c.yawDegrees = 90.0f;
    c.pitchDegrees = 30.0f;
    const float cosP = std::cos(30.0f * kDegToRad), sinP = std::sin(30.0f * kDegToRad);
    KR_COMPARE_VEC3(c.position(), Vec3(8.0f * cosP, 0.8f + 8.0f * sinP, 0.0f), 1e-4f);

    // A stored pitch beyond the pole is clamped for the position only.
    c.pitchDegrees = 120.0f;
    Camera at89 = c;
    at89.pitchDegrees = 89.0f;
    KR_COMPARE_VEC3(c.position(), at89.position(), 1e-6f);
    // The field itself must keep 120; reading the position does not write the clamped value back.
    QCOMPARE(c.pitchDegrees, 120.0f);
}

void TestCamera::orbitClamps_data()
{
    QTest::addColumn<float>("startYaw");
    QTest::addColumn<float>("startPitch");
    QTest::addColumn<float>("dx");
    QTest::addColumn<float>("dy");
    QTest::addColumn<float>("yaw");
    QTest::addColumn<float>("pitch");

    // A pixel is worth 0.28 degrees: 38 - 2.8 = 35.2 and 24 + 2.8 = 26.8. Yaw falls as dx grows,
    // pitch rises with dy.
    QTest::newRow("plain drag") << 38.0f << 24.0f << 10.0f << 10.0f << 35.2f << 26.8f;
    QTest::newRow("drag up to the pole") << 38.0f << 24.0f << 0.0f << 10000.0f << 38.0f << 89.0f;
    QTest::newRow("drag down to the pole") << 38.0f << 24.0f << 0.0f << -10000.0f << 38.0f
                                           << -89.0f;
    // 0.28 * -5000 = -1400 degrees: 38 + 1400 = 1438 folds to 358.
    QTest::newRow("many turns left") << 38.0f << 0.0f << -5000.0f << 0.0f << 358.0f << 0.0f;
    // 38 - 1400 = -1362, and three whole turns back give -282: folding keeps the sign instead of
    // moving the angle into 0 to 360.
    QTest::newRow("many turns right") << 38.0f << 0.0f << 5000.0f << 0.0f << -282.0f << 0.0f;
    // Far too large for repeated subtraction to change the float.
    // (NaN: only the range is checked.)
    QTest::newRow("huge drag") << 38.0f << 0.0f << 1e32f << 0.0f
                               << std::numeric_limits<float>::quiet_NaN() << 0.0f;
    // The range is closed at both ends, so a full turn is not folded to 0.
    QTest::newRow("exactly 360 stays") << 360.0f << 0.0f << 0.0f << 0.0f << 360.0f << 0.0f;
    QTest::newRow("exactly -360 stays") << -360.0f << 0.0f << 0.0f << 0.0f << -360.0f << 0.0f;
}

void TestCamera::orbitClamps()
{
    QFETCH(float, startYaw);
    QFETCH(float, startPitch);
    QFETCH(float, dx);
    QFETCH(float, dy);
    QFETCH(float, yaw);
    QFETCH(float, pitch);
    Camera c;
    c.yawDegrees = startYaw;
    c.pitchDegrees = startPitch;
    c.orbit(dx, dy);
    // A NaN in the yaw column means that no exact value is expected; the range check below still
    // applies to that row.
    if (!std::isnan(yaw))
        QVERIFY2(std::fabs(c.yawDegrees - yaw) < 1e-2f, qPrintable(QString::number(c.yawDegrees)));
    QCOMPARE(c.pitchDegrees, pitch);
    QVERIFY(c.yawDegrees >= -360.0f && c.yawDegrees <= 360.0f);
    // At the pole the eye never reaches the axis: right() stays horizontal and unit length.
    const Vec3 r = c.right();
    // Were the eye on the vertical axis, forward and world up would be parallel and their cross
    // product would have no length to normalise.
    QVERIFY(std::fabs(r.length() - 1.0f) < 1e-4f);
    QVERIFY(std::fabs(r.y) < 1e-6f);
    QVERIFY(c.position().isFinite());
}

void TestCamera::zoomLimits_data()
{
    QTest::addColumn<float>("steps");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("orthoSize");

    // One step multiplies both values by 0.86, giving 6.88 and 6.02; one step out divides by it.
    // Both are updated whichever projection is active.
    QTest::newRow("one step in") << 1.0f << 1 << 8.0f * 0.86f << 7.0f * 0.86f;
    QTest::newRow("one step out") << -1.0f << 1 << 8.0f / 0.86f << 7.0f / 0.86f;
    // Even one step per call would bring 8 * 0.86^40 to about 0.02, well under the floor of 0.15,
    // so the row ends on the limits themselves. The two values have different floors but share the
    // ceiling of 500.
    QTest::newRow("far in") << 5.0f << 40 << 0.15f << 0.05f;
    QTest::newRow("far out") << -5.0f << 40 << 500.0f << 500.0f;
}

void TestCamera::zoomLimits()
{
    QFETCH(float, steps);
    QFETCH(int, repeat);
    QFETCH(float, distance);
    QFETCH(float, orthoSize);
    Camera c;
    for (int i = 0; i < repeat; ++i)
        c.zoom(steps);
    QVERIFY2(test::nearlyEqual(c.distance, distance, 1e-4f), qPrintable(QString::number(c.distance)));
    QVERIFY2(test::nearlyEqual(c.orthoSize, orthoSize, 1e-4f),
             qPrintable(QString::number(c.orthoSize)));
}

void TestCamera::frameBounds_data()
{
    QTest::addColumn<AABB>("box");
    QTest::addColumn<float>("aspect");
    QTest::addColumn<Vec3>("target");
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("orthoSize");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Sine of half the default 45-degree field of view. A sphere of radius r just touches the view
    // cone at distance r / s; the factor 1.48 in the rows adds room around it.
    const float s = std::sin(22.5f * kDegToRad);
    // An unusable box gives the default target, distance and size, not the values the camera had
    // before the call.
    QTest::newRow("empty box") << AABB() << 1.5f << Vec3(0, 0.8f, 0) << 8.0f << 7.0f;
    // Only x is inverted here; one bad axis is enough to reject the box.
    QTest::newRow("inverted box") << AABB(Vec3(1, 1, 1), Vec3(0, 2, 2)) << 1.5f
                                  << Vec3(0, 0.8f, 0) << 8.0f << 7.0f;
    QTest::newRow("NaN box") << AABB(Vec3(nan, 0, 0), Vec3(1, 1, 1)) << 1.5f
                             << Vec3(0, 0.8f, 0) << 8.0f << 7.0f;
    // A point uses the 0.35 minimum radius.
    QTest::newRow("point") << AABB(Vec3(1, 2, 3), Vec3(1, 2, 3)) << 2.0f << Vec3(1, 2, 3)
                           << 1.48f * 0.35f / s << 0.9625f;
    // Unit cube: r = sqrt(3)/2; wide view: the vertical term decides.
    const float r = std::sqrt(3.0f) * 0.5f;
    // r is about 0.866, so the distance is about 3.35 and the orthographic size about 2.38.
    QTest::newRow("cube wide") << AABB(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f)) << 2.0f
                               << Vec3(0, 0, 0) << 1.48f * r / s << 2.75f * r;
    // Below aspect 1 the width is the tighter side: the sine is scaled by 0.5 and the distance
    // doubles to about 6.7. The orthographic size does not depend on the aspect.
    QTest::newRow("cube tall view") << AABB(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f))
                                    << 0.5f << Vec3(0, 0, 0) << 1.48f * r / (s * 0.5f)
                                    << 2.75f * r;
    // The aspect 0.05 counts as 0.3, which holds the distance at about 11.2.
    QTest::newRow("aspect floor 0.3") << AABB(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f))
                                      << 0.05f << Vec3(0, 0, 0) << 1.48f * r / (s * 0.3f)
                                      << 2.75f * r;
    // With r = 500 the formula asks for about 1934, so the distance stops at 500. The orthographic
    // size is not held to that limit and becomes 1375.
    QTest::newRow("tall box") << AABB(Vec3(0, 0, 0), Vec3(0, 1000, 0)) << 1.0f
                              << Vec3(0, 500, 0) << 500.0f << 2.75f * 500.0f;
}

void TestCamera::frameBounds()
{
    QFETCH(AABB, box);
    QFETCH(float, aspect);
    QFETCH(Vec3, target);
    QFETCH(float, distance);
    QFETCH(float, orthoSize);
    Camera c;
    // None of these start values is a default, so the fallback rows pass only if frameBounds
    // really writes 8 and 7 over 3 and 2.
    c.yawDegrees = 71.0f;
    c.pitchDegrees = -12.0f;
    c.distance = 3.0f;
    c.orthoSize = 2.0f;
    c.frameBounds(box, aspect);
    KR_COMPARE_VEC3(c.target, target, 1e-4f);
    QVERIFY2(test::nearlyEqual(c.distance, distance, 1e-3f), qPrintable(QString::number(c.distance)));
    QVERIFY2(test::nearlyEqual(c.orthoSize, orthoSize, 1e-3f),
             qPrintable(QString::number(c.orthoSize)));
    QVERIFY(c.distance >= 0.6f);
    // Framing never rotates the view.
    QCOMPARE(c.yawDegrees, 71.0f);
    QCOMPARE(c.pitchDegrees, -12.0f);
}

void TestCamera::narrowViewFramesFromFurther()
{
    const AABB box(Vec3(-1, -1, -1), Vec3(1, 1, 1));
    Camera wide, narrow;
    wide.frameBounds(box, 1.8f);
    narrow.frameBounds(box, 0.6f);
    // Aspect 1.8 leaves the vertical term in charge while 0.6 divides by 0.6, so the narrow
    // distance is about 1.67 times the wide one.
    QVERIFY(narrow.distance > wide.distance);
}

void TestCamera::clipPlanes_data()
{
    QTest::addColumn<float>("distance");
    QTest::addColumn<float>("nearPlane");
    QTest::addColumn<float>("farPlane");
    // The rows fit near = 0.002 * distance held within 0.01 to 0.25, and far = 40 * distance but
    // at least 100. Distance 50 gives 0.1 and 2000 unclamped; here 0.002 * 500 = 1 is cut to 0.25.
    QTest::newRow("largest") << 500.0f << 0.25f << 20000.0f;
    QTest::newRow("one") << 1.0f << 0.01f << 100.0f;
    QTest::newRow("middle") << 50.0f << 0.1f << 2000.0f;
}

void TestCamera::clipPlanes()
{
    QFETCH(float, distance);
    QFETCH(float, nearPlane);
    QFETCH(float, farPlane);
    Camera c;
    c.distance = distance;
    QVERIFY(test::nearlyEqual(c.nearPlane(), nearPlane, 1e-6f));
    QVERIFY(test::nearlyEqual(c.farPlane(), farPlane, 1e-3f));
}

void TestCamera::projectionMatrices()
{
    Camera c;
    const float t = std::tan(22.5f * kDegToRad);
    Mat4 p = c.projectionMatrix(2.0f);
    // With t about 0.414 and aspect 2, the x scale is about 1.21 and the y scale about 2.41: the
    // aspect only affects x.
    QVERIFY(test::nearlyEqual(p(0, 0), 1.0f / (t * 2.0f)));
    QVERIFY(test::nearlyEqual(p(1, 1), 1.0f / t));
    // Puts -z into w, so the later division is by the depth in front of the eye.
    QCOMPARE(p(3, 2), -1.0f);
    const float n = c.nearPlane(), f = c.farPlane();
    // These two entries together map z = -n to -1 and z = -f to +1, the OpenGL depth range.
    QVERIFY(test::nearlyEqual(p(2, 2), (f + n) / (n - f)));
    QVERIFY(test::nearlyEqual(p(2, 3), 2.0f * f * n / (n - f)));

    // A degenerate aspect is raised to 0.001 instead of dividing by zero.
    p = c.projectionMatrix(0.0f);
    QVERIFY(p.isFinite());
    QVERIFY(test::nearlyEqual(p(0, 0), 1.0f / (t * 0.001f), 1.0f));

    c.orthographic = true;
    // The size is the full visible height: 2 / 4 = 0.5 vertically, and with aspect 2 the width is
    // 8, giving 2 / 8 = 0.25.
    c.orthoSize = 4.0f;
    p = c.projectionMatrix(2.0f);
    QVERIFY(test::nearlyEqual(p(0, 0), 1.0f / 4.0f));
    QVERIFY(test::nearlyEqual(p(1, 1), 0.5f));
    QVERIFY(test::nearlyEqual(p(2, 2), -2.0f / (4.0f * f)));
    QCOMPARE(p(0, 3), 0.0f);
    QCOMPARE(p(3, 3), 1.0f);
    c.orthoSize = 0.0f; // the 0.01 floor
    // 2 / 0.01 = 200.
    QVERIFY(test::nearlyEqual(c.projectionMatrix(1.0f)(1, 1), 200.0f, 1e-2f));
}

void TestCamera::projectAndRayRoundTrip_data()
{
    QTest::addColumn<bool>("orthographic");
    QTest::newRow("perspective") << false;
    QTest::newRow("orthographic") << true;
}

void TestCamera::projectAndRayRoundTrip()
{
    QFETCH(bool, orthographic);
    Camera c;
    c.orthographic = orthographic;
    const QSize view(640, 480);
    QPointF centre;
    // Starts outside the valid range, so the check below fails if the call leaves the depth
    // unwritten.
    float depth = 2.0f;
    QVERIFY(c.projectToScreen(c.target, view, centre, &depth));
    QVERIFY(std::fabs(centre.x() - 320.0) < 1e-2 && std::fabs(centre.y() - 240.0) < 1e-2);
    QVERIFY(depth > -1.0f && depth < 1.0f);

    // A world point above the target projects above the centre (y down on screen).
    QPointF above;
    QVERIFY(c.projectToScreen(c.target + Vec3(0, 1, 0), view, above));
    QVERIFY(above.y() < centre.y());

    // The ray through a projected point passes through that point.
    const Vec3 world(1.3f, 0.2f, -0.7f);
    QPointF pixel;
    QVERIFY(c.projectToScreen(world, view, pixel));
    const Ray ray = c.rayFromScreen(pixel, view);
    QVERIFY(std::fabs(ray.direction.length() - 1.0f) < 1e-4f);
    const Vec3 toPoint = world - ray.origin;
    // Takes away the part of toPoint that lies along the ray; what remains is the point's distance
    // from it. This holds only for a unit direction, which is checked first.
    const Vec3 offAxis = toPoint - ray.direction * toPoint.dot(ray.direction);
    QVERIFY2(offAxis.length() < 1e-3f, qPrintable(test::describe(offAxis)));

    // Pixel scale: one pixel at the target's depth.
    const float scale = c.pixelWorldScale(view);
    QPointF right;
    // A sideways step worth 100 pixels at the target's depth must land 100 pixels from the centre,
    // in both projections.
    QVERIFY(c.projectToScreen(c.target + c.right() * (scale * 100.0f), view, right));
    QVERIFY(std::fabs((right.x() - centre.x()) - 100.0) < 0.05);
}

void TestCamera::projectBehindEyeAndOutside()
{
    Camera c;
    const QSize view(400, 300);
    // A marker value: a failed projection must leave the output as it was.
    QPointF out(-7.0, -7.0);
    const Vec3 behind = c.position() - c.forward() * 2.0f;
    QVERIFY(!c.projectToScreen(behind, view, out));
    QCOMPARE(out, QPointF(-7.0, -7.0));
    // The eye itself has zero depth, so there is nothing to divide by.
    QVERIFY(!c.projectToScreen(c.position(), view, out));

    const Vec3 farRight = c.target + c.right() * 1000.0f;
    // Success means in front of the eye, not inside the view. Callers that read pixels need their
    // own bounds check, as ViewportWindow::colourAt has.
    QVERIFY(c.projectToScreen(farRight, view, out));
    QVERIFY(out.x() > 400.0);
}

void TestCamera::zeroSizedView()
{
    Camera c;
    for (const QSize &size : {QSize(0, 0), QSize(0, 300), QSize(300, 0), QSize(-5, -5)}) {
        // With no usable size the ray falls back to the view axis; the zero tolerance asks for
        // exactly the camera's own position and direction.
        const Ray ray = c.rayFromScreen(QPointF(10, 10), size);
        KR_COMPARE_VEC3(ray.origin, c.position(), 0.0f);
        KR_COMPARE_VEC3(ray.direction, c.forward(), 0.0f);
        QPointF out;
        QVERIFY(!c.projectToScreen(c.target, size, out));
    }
    QCOMPARE(c.pixelWorldScale(QSize(100, 0)), 0.01f);
    const Vec3 before = c.target;
    // pan must not apply the 0.01 fallback scale: 50 pixels would then shift the target by 0.5.
    c.pan(50.0f, 50.0f, QSize(100, 0));
    KR_COMPARE_VEC3(c.target, before, 0.0f);
}

void TestCamera::panFollowsCursor()
{
    Camera c;
    const QSize view(800, 600);
    const Vec3 start = c.target;
    c.pan(100.0f, 0.0f, view);
    // Dragging right moves the target left by 100 pixels' worth.
    const float expected = 2.0f * 8.0f * std::tan(22.5f * kDegToRad) / 600.0f * 100.0f;
    // The expected shift is about 1.1 units.
    KR_COMPARE_VEC3(c.target, start - c.right() * expected, 1e-4f);
    const Vec3 afterX = c.target;
    // Screen y grows downwards, so dragging down moves the target up, and the scene follows the
    // cursor.
    c.pan(0.0f, 100.0f, view);
    KR_COMPARE_VEC3(c.target, afterX + c.up() * expected, 1e-4f);

    c.orthographic = true;
    c.target = start;
    // In orthographic mode the scale is the size over the view height, 7 / 600 per pixel, so 60
    // pixels move 0.7 and the distance plays no part.
    c.pan(60.0f, 0.0f, view);
    KR_COMPARE_VEC3(c.target, start - c.right() * (7.0f / 600.0f * 60.0f), 1e-5f);
}

void TestCamera::resetKeepsFov()
{
    Camera c;
    // Every compared field is moved off its default before the reset, so a field that reset()
    // misses shows up; the field of view alone has to survive.
    c.fovDegrees = 60.0f;
    c.orbit(100, 50);
    c.zoom(3);
    c.orthographic = true;
    c.target = Vec3(5, 5, 5);
    c.reset();
    const Camera d;
    KR_COMPARE_VEC3(c.target, d.target, 0.0f);
    QCOMPARE(c.distance, d.distance);
    QCOMPARE(c.yawDegrees, d.yawDegrees);
    QCOMPARE(c.pitchDegrees, d.pitchDegrees);
    QCOMPARE(c.orthoSize, d.orthoSize);
    QCOMPARE(c.orthographic, false);
    QCOMPARE(c.fovDegrees, 60.0f);
}

// The camera needs no window, so a core application is enough and the test runs without a display.
QTEST_GUILESS_MAIN(TestCamera)
#include "tst_camera.moc"

/*
 * Draws a scene into an OpenGL widget and redraws as little as it can. Setters and scene signals
 * change a few fields or counters and ask for a repaint; paintGL then brings mesh and overlay
 * buffers up to date, compares a key of the frame's inputs with that of a kept copy, and either
 * copies that frame back or draws grid, axes, meshes and overlays. Uploads are keyed per node, and
 * a large component overlay is built on a worker thread while meshes upload. GL objects belong to
 * the widget's context, so the methods that create or delete them need it current.
 */
#include "viewport/Viewport.h"

#include "geometry/Triangulation.h"
#include "scene/Scene.h"
#include "services/ProcessClock.h"

#include <QElapsedTimer>
#include <QImage>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QRubberBand>
#include <QShowEvent>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <cfloat>
#include <chrono>
#include <tuple>

namespace kr {

namespace {

// Shared by the grid, the axes, the mesh wires and the overlays. The colour input comes either
// from a per-vertex array or, where that array is disabled, from the constant attribute value set
// just before the draw. gl_PointSize counts because GL_PROGRAM_POINT_SIZE is enabled, so
// uPointSize must be set before points are drawn.
const char *const kLineVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec4 aColor;
uniform mat4 uViewProjection;
uniform mat4 uModel;
uniform float uPointSize;
out vec4 vColor;
void main()
{
    gl_Position = uViewProjection * uModel * vec4(aPosition, 1.0);
    gl_PointSize = uPointSize;
    vColor = aColor;
}
)";

const char *const kLineFragmentShader = R"(#version 330 core
in vec4 vColor;
out vec4 FragColor;
void main()
{
    FragColor = vColor;
}
)";

// Normals go through the upper 3x3 of uNormalMatrix, which paintGL fills with the inverse
// transpose of the model matrix, and are normalised afterwards because that matrix also scales
// them. Positions stay in world space for the fragment stage, which needs them for the view
// direction.
const char *const kMeshVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uModel;
uniform mat4 uViewProjection;
uniform mat4 uNormalMatrix;
out vec3 vWorldPosition;
out vec3 vNormal;
out vec2 vUv;
void main()
{
    vec4 world = uModel * vec4(aPosition, 1.0);
    vWorldPosition = world.xyz;
    vNormal = normalize(mat3(uNormalMatrix) * aNormal);
    vUv = aUv;
    gl_Position = uViewProjection * world;
}
)";

// Back faces get their normal flipped, since culling is off and both sides are lit. Roughness
// moves the highlight from tight and strong to wide and faint: at 0.55 the power is 130 - 122 *
// 0.55 = 62.9 and the strength about 0.134. A face looking straight up has N.y = 1 and ndl of
// about 0.84, so its base colour is scaled by about 0.19 + 0.64 + 0.11 = 0.94; one looking
// straight down keeps just the 0.19.
const char *const kMeshFragmentShader = R"(#version 330 core
in vec3 vWorldPosition;
in vec3 vNormal;
in vec2 vUv;
uniform vec3 uBaseColor;
uniform float uRoughness;
uniform bool uUseTexture;
uniform sampler2D uTexture;
uniform vec3 uCameraPosition;
uniform vec3 uTint;
uniform bool uMaterialPreview;
out vec4 FragColor;
void main()
{
    vec3 N = normalize(vNormal);
    if (!gl_FrontFacing)
        N = -N;
    vec3 base = uBaseColor;
    if (uMaterialPreview && uUseTexture)
        base *= texture(uTexture, vUv).rgb;
    vec3 L = normalize(vec3(0.45, 0.92, 0.38));
    vec3 V = normalize(uCameraPosition - vWorldPosition);
    vec3 H = normalize(L + V);
    float r = clamp(uRoughness, 0.0, 1.0);
    float ndl = max(dot(N, L), 0.0);
    float power = mix(130.0, 8.0, r);
    float strength = mix(0.28, 0.015, r);
    float spec = pow(max(dot(N, H), 0.0), power) * strength;
    float rim = pow(1.0 - max(dot(N, V), 0.0), 3.0) * 0.10;
    float hemi = 0.5 + 0.5 * N.y;
    vec3 color = base * (0.19 + 0.76 * ndl + 0.11 * hemi) + vec3(0.85, 0.92, 1.0) * spec
                 + vec3(0.26, 0.38, 0.55) * rim;
    color = mix(color, color * uTint, 0.16);
    FragColor = vec4(color, 1.0);
}
)";

// In edge mode each vertex carries both ends of its edge: corner.x chooses the end, corner.y the
// side. Clip space spans 2 units over the viewport, so an offset of uLineWidth / uViewport is half
// a line width in pixels, and the factor clip.w cancels the later perspective divide. Edges with
// an end behind the eye, or shorter than a quarter of a pixel, are sent to (2, 2, 2), outside the
// clip volume, because normalising a near-zero direction would give garbage.
const char *const kPickVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aStart;
layout(location = 1) in vec3 aEnd;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec2 aCorner;
uniform mat4 uViewProjection;
uniform mat4 uModel;
uniform int uUniformColour;
uniform vec4 uColour;
uniform vec2 uViewport;
uniform int uEdgeMode;
uniform float uLineWidth;
uniform float uPointSize;
flat out vec4 vColor;
void main()
{
    vec2 corner = aCorner;
    vColor = uUniformColour == 1 ? uColour : aColor;
    mat4 modelViewProjection = uViewProjection * uModel;
    if (uEdgeMode == 1) {
        vec4 clipA = modelViewProjection * vec4(aStart, 1.0);
        vec4 clipB = modelViewProjection * vec4(aEnd, 1.0);
        if (clipA.w <= 0.0001 || clipB.w <= 0.0001) {
            gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
            return;
        }
        vec2 onScreen = (clipB.xy / clipB.w - clipA.xy / clipA.w) * uViewport;
        if (length(onScreen) < 0.5) {
            gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
            return;
        }
        vec2 direction = normalize(onScreen);
        vec2 perpendicular = vec2(-direction.y, direction.x);
        vec4 clip = corner.x < 0.5 ? clipA : clipB;
        clip.xy += perpendicular * (uLineWidth / uViewport) * corner.y * clip.w;
        gl_Position = clip;
    } else {
        gl_Position = modelViewProjection * vec4(aStart, 1.0);
        gl_PointSize = uPointSize;
    }
}
)";

// Kept edge ids: the mesh's own positions and two indices per edge, drawn as lines; the geometry
// stage widens each line into a band one pick width across and colours it with its 1-based
// edge number (the primitive number + 1) spread over the four bytes of the target.
const char *const kPickEdgeVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
uniform mat4 uViewProjection;
uniform mat4 uModel;
void main()
{
    gl_Position = uViewProjection * uModel * vec4(aPosition, 1.0);
}
)";

const char *const kPickEdgeGeometryShader = R"(#version 330 core
layout(lines) in;
layout(triangle_strip, max_vertices = 4) out;
uniform vec2 uViewport;
uniform float uLineWidth;
flat out vec4 vColor;
void main()
{
    vec4 a = gl_in[0].gl_Position;
    vec4 b = gl_in[1].gl_Position;
    if (a.w <= 0.0001 || b.w <= 0.0001)
        return;
    vec2 onScreen = (b.xy / b.w - a.xy / a.w) * uViewport;
    if (length(onScreen) < 0.5)
        return;
    vec2 direction = normalize(onScreen);
    vec2 offset = vec2(-direction.y, direction.x) * (uLineWidth / uViewport);
    uint id = uint(gl_PrimitiveIDIn) + 1u;
    vec4 colour = vec4(float(id & 255u), float((id >> 8) & 255u), float((id >> 16) & 255u),
                       float((id >> 24) & 255u)) / 255.0;
    vColor = colour;
    gl_Position = vec4(a.xy - offset * a.w, a.zw);
    EmitVertex();
    vColor = colour;
    gl_Position = vec4(b.xy - offset * b.w, b.zw);
    EmitVertex();
    vColor = colour;
    gl_Position = vec4(a.xy + offset * a.w, a.zw);
    EmitVertex();
    vColor = colour;
    gl_Position = vec4(b.xy + offset * b.w, b.zw);
    EmitVertex();
    EndPrimitive();
}
)";

// Serves both the pick program and the pick-edge program. The input is flat because the colour can
// be an encoded number: interpolating between vertices would produce ids that belong to nothing.
const char *const kPickFragmentShader = R"(#version 330 core
flat in vec4 vColor;
out vec4 FragColor;
void main()
{
    FragColor = vColor;
}
)";

// Just below zero, so that geometry lying on the plane y = 0 does not share its depth with the
// grid and flicker against it.
constexpr float kGridY = -0.002f;
const Vec4 kGridMajor{0.27f, 0.31f, 0.38f, 0.58f};
const Vec4 kGridMinor{0.14f, 0.16f, 0.20f, 0.38f};
const Vec4 kGridBorder{0.28f, 0.32f, 0.39f, 0.45f};
const QColor kDefaultMeshColor(174, 183, 196);
// Used together with kDefaultMeshColor outside the material mode, and inside it for a slot that
// has no material.
constexpr float kDefaultRoughness = 0.55f;

const Vec4 kBoxActive{1.0f, 0.62f, 0.24f, 1.0f};
const Vec4 kBoxSelected{0.9f, 0.68f, 0.34f, 0.72f};

// Builds pairs of end points for GL_LINES: 20 values of i with two lines each give 80 vertices,
// and the border adds 8, which is the 88 reserved. The centre lines at i = 0 are left out; the x
// and z axes run there. Lines at -10, -5, 5 and 10 take the major colour, as the remainder of a
// negative multiple of 5 is 0 too.
std::vector<LineVertex> gridVertices()
{
    std::vector<LineVertex> v;
    v.reserve(88);
    for (int i = -10; i <= 10; ++i) {
        if (i == 0)
            continue;
        const Vec4 &color = i % 5 == 0 ? kGridMajor : kGridMinor;
        const float f = float(i);
        v.push_back({Vec3(-10.0f, kGridY, f), color});
        v.push_back({Vec3(10.0f, kGridY, f), color});
        v.push_back({Vec3(f, kGridY, -10.0f), color});
        v.push_back({Vec3(f, kGridY, 10.0f), color});
    }
    const Vec3 corners[4] = {Vec3(-10, kGridY, -10), Vec3(10, kGridY, -10),
                             Vec3(10, kGridY, 10), Vec3(-10, kGridY, 10)};
    for (int c = 0; c < 4; ++c) {
        v.push_back({corners[c], kGridBorder});
        v.push_back({corners[(c + 1) % 4], kGridBorder});
    }
    return v;
}

// Three lines as pairs of end points. The x and z axes lie in the gap that gridVertices leaves at
// its centre, slightly above the grid plane; the y axis starts at the grid's height.
std::vector<LineVertex> axesVertices()
{
    const Vec4 x{0.86f, 0.27f, 0.30f, 0.95f};
    const Vec4 y{0.34f, 0.78f, 0.42f, 0.95f};
    const Vec4 z{0.28f, 0.54f, 0.95f, 0.95f};
    return {{Vec3(-3.2f, 0, 0), x}, {Vec3(3.2f, 0, 0), x},
            {Vec3(0, -0.002f, 0), y}, {Vec3(0, 2.24f, 0), y},
            {Vec3(0, 0, -3.2f), z}, {Vec3(0, 0, 3.2f), z}};
}

// Appends 24 vertices, two for each of the 12 edges. The edge table depends on the corner order: 0
// to 3 go round the face at the smallest z, 4 to 7 round the one at the largest z in the same
// order, so corner n and corner n + 4 share an edge. Callers check that the box is valid first.
void appendBoxEdges(std::vector<LineVertex> &lines, const AABB &box, const Vec4 &color)
{
    const Vec3 &a = box.min;
    const Vec3 &b = box.max;
    const Vec3 c[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z},
                       {a.x, a.y, b.z}, {b.x, a.y, b.z}, {b.x, b.y, b.z}, {a.x, b.y, b.z}};
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto &e : edges) {
        lines.push_back({c[e[0]], color});
        lines.push_back({c[e[1]], color});
    }
}

// Sends the colour without its alpha, because the shader's uBaseColor is a vec3 and meshes are
// written with an alpha of 1.
void setColorUniform(QOpenGLShaderProgram &program, const char *name, const QColor &color)
{
    program.setUniformValue(name, QVector3D(float(color.redF()), float(color.greenF()),
                                            float(color.blueF())));
}

QMatrix4x4 toQt(const Mat4 &m)
{
    // QMatrix4x4 takes row-major values; ours are column-major.
    return QMatrix4x4(m.m).transposed();
}

} // namespace

// The solid case leaves the switch instead of returning, so a value outside the enumeration also
// gets the solid name. Without a default label the compiler can still warn when a new mode is not
// handled here.
QString displayModeName(DisplayMode mode)
{
    switch (mode) {
    case DisplayMode::Wireframe:
        return QStringLiteral("线框");
    case DisplayMode::Material:
        return QStringLiteral("材质");
    case DisplayMode::Solid:
        break;
    }
    return QStringLiteral("实体");
}

// Mouse tracking delivers move events with no button held. NoPartialUpdate means the framebuffer's
// contents are not kept between paints, so paintGL has to produce the whole picture each time, by
// drawing it or by copying a kept frame.
Viewport::Viewport(Scene *scene, QUndoStack *undoStack, QWidget *parent)
    : QOpenGLWidget(parent), m_scene(scene), m_undoStack(undoStack)
{
    setFocusPolicy(Qt::WheelFocus);
    setAttribute(Qt::WA_MouseTracking, true);
    setMinimumSize(480, 320);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setUpdateBehavior(QOpenGLWidget::NoPartialUpdate);

    m_rubberBand = new QRubberBand(QRubberBand::Rectangle, this);
    m_rubberBand->hide();


    // A null scene is allowed: the view then paints the grid and the axes, and the methods below
    // that use the scene return early without one.
    if (m_scene) {
        // Every scene signal changes the frame's inputs: marking the overlay dirty counts too.
        connect(m_scene, &Scene::revisionChanged, this, [this] { markOverlayDirty(); update(); });
        // The serial is part of FrameKey, so raising it stops a kept frame from being shown again.
        connect(m_scene, &Scene::structureChanged, this, [this] { ++m_sceneSerial; update(); });
        connect(m_scene, &Scene::selectionChanged, this, [this] { markOverlayDirty(); update(); });
        // A changed material colour alters no upload key, which holds just the material count.
        // Without the new serial the old picture would be copied back.
        connect(m_scene, &Scene::materialsChanged, this, [this] { ++m_sceneSerial; update(); });
    }
}

Viewport::~Viewport()
{
    // The base class destroys the context after this body: its signal must not reach the
    // half-destroyed view.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    // Deleting GL objects needs the resolved functions and a current context, and both exist only
    // after initializeGL has run. cleanupGpu also frees the GpuMesh objects, which are held by raw
    // pointer.
    if (m_functionsReady && context()) {
        makeCurrent();
        cleanupGpu();
        doneCurrent();
    }
}

// Takes the camera without comparing it to the old one, so cameraChanged is emitted even for an
// equal value. No serial is raised: the view-projection matrix and the eye position are in the
// frame key and show the change by themselves.
void Viewport::setCamera(const Camera &camera)
{
    m_camera = camera;
    emit cameraChanged();
    update();
}

void Viewport::setDisplayMode(DisplayMode mode)
{
    if (mode == m_displayMode)
        return;
    m_displayMode = mode;
    emit displayModeChanged();
    update();
}

void Viewport::setOrthographic(bool orthographic)
{
    if (orthographic == m_camera.orthographic)
        return;
    m_camera.orthographic = orthographic;
    emit cameraChanged();
    update();
}

// The flag itself is part of the frame key, so a repaint is enough to replace a kept frame. The
// same holds for the axes.
void Viewport::setShowGrid(bool show)
{
    m_showGrid = show;
    update();
}

void Viewport::setShowAxes(bool show)
{
    m_showAxes = show;
    update();
}

void Viewport::setGizmoMode(GizmoMode mode)
{
    if (mode == m_gizmoMode)
        return;
    m_gizmoMode = mode;
    // The hovered axis belongs to the handles of the former mode, so it goes back to -1, no axis,
    // until the pointer is tested against the new ones.
    m_gizmoHoverAxis = -1;
    emit gizmoModeChanged();
    update();
}

void Viewport::setTransformSpace(TransformSpace space)
{
    if (space == m_transformSpace)
        return;
    m_transformSpace = space;
    update();
}

void Viewport::setPivotMode(PivotMode mode)
{
    if (mode == m_pivotMode)
        return;
    m_pivotMode = mode;
    update();
}

void Viewport::setGridSnap(bool enabled, double step)
{
    m_gridSnapEnabled = enabled;
    // The step never drops below 0.0001, so it can serve as a divisor: 0, a negative value and NaN
    // all fail the comparison and take the minimum.
    m_gridSnapStep = step > 1e-4 ? step : 1e-4;
    update();
}

void Viewport::setAngleSnap(bool enabled, double degrees)
{
    m_angleSnapEnabled = enabled;
    // The same lower bound for angles, here 0.01 degrees; NaN also ends up at the minimum.
    m_angleSnapDegrees = degrees >= 0.01 ? degrees : 0.01;
    update();
}

// Has two effects: the overlay buffers are rebuilt at the next paint, and a kept frame no longer
// matches. It requests no repaint itself, so the caller follows it with update().
void Viewport::markOverlayDirty()
{
    m_overlayDirty = true;
    ++m_sceneSerial;
}

// ---- GL set-up ----------------------------------------------------------------------------

void Viewport::initializeGL()
{
    // A second call means a new context: the old objects died with the old one.
    m_glReady = false;
    if (!initializeOpenGLFunctions()) {
        qCritical("Korvantis: OpenGL 3.3 Core 函数初始化失败");
        return;
    }
    // Set before the shaders are built: from here on cleanupGpu may call GL, even if the set-up
    // fails further down.
    m_functionsReady = true;
    // A context that goes away (window re-created, driver reset) takes our objects with it.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this,
            &Viewport::releaseBeforeContextLoss, Qt::UniqueConnection);

    glClearColor(0.071f, 0.082f, 0.102f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_PROGRAM_POINT_SIZE);

    // On a failure m_glReady stays false, and paintGL returns at once instead of using a program
    // that does not exist.
    if (!buildProgram(m_lineProgram, shaderSource("line", false), shaderSource("line", true),
                      "line")) {
        qCritical("Korvantis: 线条着色器编译失败");
        return;
    }
    if (!buildProgram(m_meshProgram, shaderSource("mesh", false), shaderSource("mesh", true),
                      "mesh")) {
        qCritical("Korvantis: 网格着色器编译失败");
        return;
    }
    createStaticBuffers();
    // The overlay buffers just created are empty, so their contents have to be built again
    // whatever was there before.
    m_overlayDirty = true;
    m_glReady = true;
}

bool Viewport::ensurePickProgram()
{
    // A non-null pointer is proof enough of a linked program, because a failed build is reset
    // below. A later pick then tries to build it again.
    if (m_pickProgram)
        return true;
    // Built on the first pick: start-up compiles only what the first frame needs.
    if (buildProgram(m_pickProgram, shaderSource("pick", false), shaderSource("pick", true),
                     "pick"))
        return true;
    qCritical("Korvantis: 拾取着色器编译失败");
    m_pickProgram.reset();
    return false;
}

bool Viewport::ensurePickEdgeProgram()
{
    if (m_pickEdgeProgram && m_pickEdgeProgram->isLinked())
        return true;
    // Built on the first edge pick: start-up compiles only what the first frame needs.
    if (buildProgram(m_pickEdgeProgram, kPickEdgeVertexShader, kPickFragmentShader, "pick-edge",
                     kPickEdgeGeometryShader))
        return true;
    // buildProgram leaves the failed program in the slot; dropping it returns the view to the
    // state before the first try.
    m_pickEdgeProgram.reset();
    return false;
}

// Runs on aboutToBeDestroyed, while the context can still be made current: the last moment at
// which its objects can be deleted. cleanupGpu also clears m_glReady, so nothing is painted until
// initializeGL has run for a new context.
void Viewport::releaseBeforeContextLoss()
{
    makeCurrent();
    cleanupGpu();
    doneCurrent();
}

// Any name other than "line" and "mesh" gets the pick sources, so a misspelt name compiles without
// an error but yields the wrong program.
const char *Viewport::shaderSource(const char *program, bool fragment) const
{
    const QByteArray name(program);
    if (name == "line")
        return fragment ? kLineFragmentShader : kLineVertexShader;
    if (name == "mesh")
        return fragment ? kMeshFragmentShader : kMeshVertexShader;
    return fragment ? kPickFragmentShader : kPickVertexShader;
}

// Replaces whatever the slot held before compiling, so an older program is gone even if the new
// one fails. After a failure the slot holds a program that is not linked; a caller that takes a
// non-null slot to mean ready must reset it. The geometry source may be null, and that stage is
// then left out.
bool Viewport::buildProgram(std::unique_ptr<QOpenGLShaderProgram> &slot,
                            const char *vertexSource, const char *fragmentSource,
                            const char *name, const char *geometrySource)
{
    slot = std::make_unique<QOpenGLShaderProgram>();
    if (!slot->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexSource)) {
        qCritical("Korvantis: %s 顶点着色器: %s", name, qPrintable(slot->log()));
        return false;
    }
    if (geometrySource &&
        !slot->addShaderFromSourceCode(QOpenGLShader::Geometry, geometrySource)) {
        qCritical("Korvantis: %s 几何着色器: %s", name, qPrintable(slot->log()));
        return false;
    }
    if (!slot->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource)) {
        qCritical("Korvantis: %s 片元着色器: %s", name, qPrintable(slot->log()));
        return false;
    }
    if (!slot->link()) {
        qCritical("Korvantis: %s 着色器链接: %s", name, qPrintable(slot->log()));
        return false;
    }
    return true;
}

// First half of an upload: creates the names on first use and leaves both bound. finishLineBuffer
// must follow while they are bound, because glVertexAttribPointer records the currently bound
// array buffer in the current vertex array.
void Viewport::bindLineBuffer(LineBuffer &buffer)
{
    if (!buffer.vao)
        glGenVertexArrays(1, &buffer.vao);
    if (!buffer.vbo)
        glGenBuffers(1, &buffer.vbo);
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
}

// The offset 12 is the size of the three position floats, so LineVertex must stay a packed
// position followed by a colour. The count stored here is what the draw calls use and what they
// test before drawing.
void Viewport::finishLineBuffer(LineBuffer &buffer, int count)
{
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(LineVertex),
                          reinterpret_cast<const void *>(12));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffer.vertexCount = count;
}

// Replaces the buffer's whole storage. An empty list is valid: it allocates no bytes and sets the
// count to 0, which makes the drawing code skip the buffer.
void Viewport::uploadLines(LineBuffer &buffer, const std::vector<LineVertex> &vertices,
                           GLenum usage)
{
    bindLineBuffer(buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(LineVertex)),
                 vertices.empty() ? nullptr : vertices.data(), usage);
    finishLineBuffer(buffer, int(vertices.size()));
}

void Viewport::releaseLines(LineBuffer &buffer)
{
    if (buffer.vao)
        glDeleteVertexArrays(1, &buffer.vao);
    if (buffer.vbo)
        glDeleteBuffers(1, &buffer.vbo);
    // Zeroed names make a second release harmless and let bindLineBuffer create new ones later.
    buffer = LineBuffer();
}

void Viewport::createStaticBuffers()
{
    uploadLines(m_grid, gridVertices(), GL_STATIC_DRAW);
    uploadLines(m_axes, axesVertices(), GL_STATIC_DRAW);
    // The overlay buffers start empty, but their vertex arrays exist from now on, and
    // ensureOverlayBuffers refills them.
    const std::vector<LineVertex> none;
    uploadLines(m_overlayLines, none, GL_DYNAMIC_DRAW);
    uploadLines(m_overlayTriangles, none, GL_DYNAMIC_DRAW);
    uploadLines(m_overlayPoints, none, GL_DYNAMIC_DRAW);

    glGenVertexArrays(1, &m_pickVao);
    glGenBuffers(1, &m_pickVbo);
    glBindVertexArray(m_pickVao);
    glBindBuffer(GL_ARRAY_BUFFER, m_pickVbo);
    glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
    // The offsets follow PickVertex as the pick shader reads it: start at 0, end at 12, colour at
    // 24, corner at 40. A change to that struct has to be made here as well. The buffer itself
    // starts with no storage.
    const GLsizei stride = sizeof(PickVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(12));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(24));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<const void *>(40));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Skips names that are 0 and leaves all three at 0, so it can be called for a mesh that was never
// uploaded or has already been released.
void Viewport::deleteIndexedArray(GLuint &vao, GLuint &vbo, GLuint &ebo)
{
    if (vao)
        glDeleteVertexArrays(1, &vao);
    for (GLuint *buffer : {&vbo, &ebo})
        if (*buffer)
            glDeleteBuffers(1, buffer);
    vao = vbo = ebo = 0;
}

void Viewport::releaseWire(GpuMesh &mesh)
{
    deleteIndexedArray(mesh.wireVao, mesh.wireVbo, mesh.wireEbo);
    mesh.wireVertexCount = 0;
    // Clearing the flag makes ensureMeshBuffers build the wire again, but not before the wireframe
    // mode shows it.
    mesh.wireReady = false;
}

// Deletes the buffers and forgets their layout, but leaves the upload key, the handle on the
// uploaded lists and the build alone. uploadMesh relies on this for a mesh without triangles: the
// key is still recorded, so the empty mesh is not uploaded again on each frame. The zeroed
// capacities force new storage the next time.
void Viewport::releaseGpuMesh(GpuMesh &mesh)
{
    releaseWire(mesh);
    deleteIndexedArray(mesh.vao, mesh.vbo, mesh.ebo);
    mesh.vertexCount = mesh.bufferVertexCount = 0;
    mesh.vboCapacity = mesh.eboCapacity = 0;
    mesh.places.clear();
    mesh.recordEnd = mesh.indexEnd = 0;
    mesh.draws.clear();
    mesh.ranges.clear();
}

bool Viewport::ComponentOverlayBuffer::isEmpty() const
{
    for (const int n : count)
        if (n > 0)
            return false;
    return true;
}

void Viewport::releaseComponentOverlay()
{
    ComponentOverlayBuffer &buffer = m_componentOverlay;
    if (buffer.vao)
        glDeleteVertexArrays(1, &buffer.vao);
    if (buffer.vbo)
        glDeleteBuffers(1, &buffer.vbo);
    for (GLuint &ebo : buffer.ebo)
        if (ebo)
            glDeleteBuffers(1, &ebo);
    m_componentOverlay = ComponentOverlayBuffer();
    // The kept overlay describes what the buffers held: it starts again with them.
    m_overlay.reset();
    m_overlayNodeId.clear();
}

// Works in two steps: GL names are deleted first, which needs the context current, and the records
// that held them are cleared afterwards. The order matters, since the names live inside the
// GpuMesh objects freed by qDeleteAll. The programs are reset here too, so that they are also
// destroyed while the context is current. Afterwards the view is as before initializeGL, apart
// from m_functionsReady.
void Viewport::cleanupGpu()
{
    if (m_functionsReady) {
        for (GpuMesh *mesh : std::as_const(m_gpuMeshes))
            releaseGpuMesh(*mesh);
        for (const CachedTexture &texture : std::as_const(m_textures))
            if (texture.texture)
                glDeleteTextures(1, &texture.texture);
        releaseLines(m_grid);
        releaseLines(m_axes);
        releaseLines(m_overlayLines);
        releaseLines(m_overlayTriangles);
        releaseLines(m_overlayPoints);
        releaseComponentOverlay();
        releaseFrameCache();
        if (m_pickVao)
            glDeleteVertexArrays(1, &m_pickVao);
        if (m_pickVbo)
            glDeleteBuffers(1, &m_pickVbo);
        for (PickCache &cache : m_pickCaches)
            releasePickCache(cache);
        releaseScreenLayer();
    }
    m_pickCaches.clear();
    qDeleteAll(m_gpuMeshes);
    m_gpuMeshes.clear();
    m_textures.clear();
    m_componentMeshCache.clear();
    m_grid = m_axes = m_overlayLines = m_overlayTriangles = m_overlayPoints = LineBuffer();
    m_componentOverlay = ComponentOverlayBuffer();
    m_frameCache = FrameCache();
    m_lastFrameDrawn = false;
    m_pickVao = m_pickVbo = 0;
    m_screenImageVao = 0;
    m_hudImage = m_hintImage = m_gizmoImage = ScreenImage();
    m_screenImageProgram.reset();
    m_lineProgram.reset();
    m_meshProgram.reset();
    m_pickProgram.reset();
    m_pickEdgeProgram.reset();
    m_overlayDirty = true;
    m_glReady = false;
}

// Qt passes the size in device-independent pixels, while the viewport is in real ones: a width of
// 800 at a ratio of 1.5 becomes 1200.
void Viewport::resizeGL(int w, int h)
{
    if (!m_functionsReady)
        return;
    const qreal dpr = devicePixelRatioF();
    glViewport(0, 0, GLsizei(w * dpr), GLsizei(h * dpr));
}

void Viewport::showEvent(QShowEvent *event)
{
    QOpenGLWidget::showEvent(event);
    if (!m_framedOnce) {
        // Framing happens once, on the first show, so hiding and showing the widget later keeps
        // the user's camera. The zero timer defers frameAll until control is back in the event
        // loop, because it reads the widget's size for the aspect ratio.
        m_framedOnce = true;
        QTimer::singleShot(0, this, &Viewport::frameAll);
    }
}

// ---- effective meshes and bounds ----------------------------------------------------------

bool Viewport::componentModeShowsSource(const SceneNode &node) const
{
    // In a component mode the active mesh node shows its own mesh instead of the evaluated one.
    // The component overlay is built from that same mesh, so the highlighted vertices, edges and
    // faces lie on the surface that is drawn.
    return m_scene && m_scene->selectionMode() != SelectionMode::Object
           && node.kind == NodeKind::Mesh && node.id == m_scene->activeId();
}

QString Viewport::effectiveSignature(const SceneNode *node) const
{
    if (!node || !m_scene)
        return QString();
    // The two strings go in through one arg call, which replaces both markers in a single pass; a
    // percent sign followed by a digit inside the active id is then not mistaken for a marker.
    return QStringLiteral("%1|%2|%3")
        .arg(int(m_scene->selectionMode()))
        .arg(m_scene->activeId(), EvaluatedMeshService::signature(*m_scene, node->id));
}

// Returns a reference to one of three things: a static empty mesh, the scene's evaluated mesh, or
// a prepared copy in m_componentMeshCache. Use it at once and do not hold on to it, because a
// later call with a new signature replaces the cached copy. The copy exists so that normals and
// face materials can be completed without changing the node's own mesh.
const Mesh &Viewport::effectiveMesh(const SceneNode *node) const
{
    static const Mesh empty;
    if (!node || !m_scene)
        return empty;
    if (!componentModeShowsSource(*node))
        return m_scene->effectiveMesh(node->id);
    const QString signature = effectiveSignature(node);
    auto it = m_componentMeshCache.find(node->id);
    if (it != m_componentMeshCache.end() && it->signature == signature)
        return it->mesh;
    EvaluatedMeshCache entry;
    entry.signature = signature;
    entry.mesh = node->mesh;
    // Normals are computed again when their count differs from that of the positions, since each
    // position needs its own.
    if (entry.mesh.normals.size() != entry.mesh.positions.size())
        entry.mesh.recomputeNormals();
    entry.mesh.ensureFaceMaterials(0);
    it = m_componentMeshCache.insert(node->id, std::move(entry));
    return it->mesh;
}

QString Viewport::uploadKeyOf(const SceneNode &node, const Mesh &mesh, int materialCount) const
{
    // The selection mode and the active node matter only for the one node whose source mesh
    // is shown; every other node's pixels depend on its evaluation alone, so clicking another
    // object does not re-upload the whole scene.
    const QChar source = componentModeShowsSource(node) ? QLatin1Char('S') : QLatin1Char('E');
    // A mesh with 8 positions and 6 faces in a scene with one material gives E, its evaluation
    // signature and then :8:6:1. The material count belongs in the key because the build is also
    // given it: adding a material uploads the mesh again.
    return QStringLiteral("%1%2:%3:%4:%5")
        .arg(source)
        .arg(EvaluatedMeshService::signature(*m_scene, node.id))
        .arg(mesh.positions.size())
        .arg(mesh.faces.size())
        .arg(materialCount);
}

// Walks the subtree, multiplying transforms on the way down; a hidden node ends the walk for its
// children too. All eight corners of the local box are transformed, as any of them can become an
// extreme after a rotation. The result can be larger than the mesh: a sphere of diameter 1 turned
// 45 degrees about y yields a box 1.41 wide.
void Viewport::collectDisplayBounds(const SceneNode &node, const Mat4 &parentWorld,
                                    AABB &box) const
{
    if (!node.visible)
        return;
    const Mat4 world = parentWorld * node.transform.matrix();
    if (node.kind == NodeKind::Mesh) {
        const AABB local = effectiveMesh(&node).bounds();
        if (local.isValid()) {
            const Vec3 &a = local.min;
            const Vec3 &b = local.max;
            const Vec3 corners[8] = {{a.x, a.y, a.z}, {b.x, a.y, a.z}, {a.x, b.y, a.z},
                                     {b.x, b.y, a.z}, {a.x, a.y, b.z}, {b.x, a.y, b.z},
                                     {a.x, b.y, b.z}, {b.x, b.y, b.z}};
            for (const Vec3 &c : corners)
                box.expand(world.transformPoint(c));
        }
    }
    for (const SceneNodePtr &child : node.children)
        if (child)
            collectDisplayBounds(*child, world, box);
}

AABB Viewport::displayBoundsOfNode(const QString &id) const
{
    AABB box;
    if (!m_scene)
        return box;
    const SceneNodePtr node = m_scene->node(id);
    if (!node)
        return box;
    // The walk applies the node's own transform itself, so it starts from the parent's matrix;
    // passing the node's world matrix would apply that transform twice. The box includes the
    // node's visible descendants and stays as constructed if the node is hidden.
    collectDisplayBounds(*node, m_scene->parentWorldMatrix(id), box);
    return box;
}

AABB Viewport::displayBoundsAll() const
{
    AABB box;
    if (!m_scene)
        return box;
    for (const SceneNodePtr &root : m_scene->roots())
        if (root)
            collectDisplayBounds(*root, Mat4::identity(), box);
    return box;
}

AABB Viewport::displayBoundsForSelection() const
{
    AABB box;
    if (!m_scene)
        return box;
    for (const QString &id : m_scene->selectedIds())
        box.expand(displayBoundsOfNode(id));
    return box;
}

void Viewport::frameBox(const AABB &box)
{
    // A widget of 800 by 400 gives 2.0. With no height yet the aspect falls back to 1, which
    // avoids a division by zero.
    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.0f;
    m_camera.frameBounds(box, aspect);
    emit cameraChanged();
    update();
}

void Viewport::frameAll()
{
    if (!m_scene)
        return;
    AABB box = displayBoundsAll();
    // Falls back to the scene's own bounds when no visible mesh gives a valid box.
    if (!box.isValid())
        box = m_scene->visibleBounds();
    frameBox(box);
}

void Viewport::frameSelection()
{
    if (!m_scene)
        return;
    // Tries three boxes in turn: the selection, then all visible meshes, then the scene's own
    // bounds. With nothing selected this frames the same box as frameAll.
    AABB box = displayBoundsForSelection();
    if (!box.isValid())
        box = displayBoundsAll();
    if (!box.isValid())
        box = m_scene->visibleBounds();
    frameBox(box);
}

// ---- mesh buffers -------------------------------------------------------------------------

void Viewport::ensureMeshBuffers(OverlayJob *overlay)
{
    if (!m_scene)
        return;
    // At least 1, so that a scene without materials still has a slot for its faces. uploadMesh
    // computes the same value; the two must agree, or the comparison with uploadedMaterials would
    // never match.
    const int materialCount = std::max(m_scene->materialCount(), 1);

    // Buffers of deleted nodes go first.
    dropStalePickCaches();
    // The GL names are released before the object holding them is deleted, and erase supplies the
    // next iterator, because the old one is no longer valid.
    for (auto it = m_gpuMeshes.begin(); it != m_gpuMeshes.end();) {
        if (!m_scene->node(it.key())) {
            releaseGpuMesh(*it.value());
            delete it.value();
            m_componentMeshCache.remove(it.key());
            it = m_gpuMeshes.erase(it);
        } else {
            ++it;
        }
    }

    for (const SceneNodePtr &node : m_scene->visibleMeshNodes()) {
        if (!node || node->mesh.faces.isEmpty())
            continue;
        // A reference to the map's own entry, which starts as null for a new node; the object
        // allocated here is freed when the node disappears or by cleanupGpu.
        GpuMesh *&gpu = m_gpuMeshes[node->id];
        if (!gpu)
            gpu = new GpuMesh;
        const Mesh &mesh = effectiveMesh(node.get());
        const QString key = uploadKeyOf(*node, mesh, materialCount);
        if (key != gpu->uploadKey) {
            // Entering or leaving a component mode on a node without modifiers shows the very
            // lists the buffers hold: they stay.
            if (!gpu->vao || gpu->uploadedMaterials != materialCount
                || !sameUploadedLists(gpu->uploaded, mesh))
                uploadMesh(*node, mesh, *gpu, overlay);
            // Recorded even when the upload was skipped, so the lists are not compared again until
            // the key next changes.
            gpu->uploadKey = key;
        }
        // The wire is built the first time the wireframe mode shows it after an upload.
        if (m_displayMode == DisplayMode::Wireframe && !gpu->wireReady)
            uploadWire(mesh, *gpu);
    }
}

// Compares storage, not contents, so it costs the same for any mesh size. It is reliable because
// GpuMesh keeps its own handle on the lists: an edit to shared data first detaches into new
// storage and so no longer matches. Equal lists held in separate storage count as different, which
// costs an extra upload but never shows an old mesh.
bool Viewport::sameUploadedLists(const Mesh &uploaded, const Mesh &mesh)
{
    return uploaded.positions.isSharedWith(mesh.positions)
           && uploaded.faces.isSharedWith(mesh.faces) && uploaded.uvs.isSharedWith(mesh.uvs)
           && uploaded.faceUVs.isSharedWith(mesh.faceUVs)
           && uploaded.faceMaterials.isSharedWith(mesh.faceMaterials);
}

void Viewport::uploadMesh(const SceneNode &node, const Mesh &mesh, GpuMesh &gpuMesh,
                          OverlayJob *overlay)
{
    // The wire is made again when it is next shown; the triangle buffers are refilled below.
    releaseWire(gpuMesh);
    // Part of the frame key: new buffer contents must not be hidden behind a kept frame.
    ++m_uploadCount;
    const int materialCount = std::max(m_scene->materialCount(), 1);
    // Copies the implicitly shared lists, not their elements, and so keeps the storage alive for
    // the test in sameUploadedLists.
    gpuMesh.uploaded = mesh;
    gpuMesh.uploadedMaterials = materialCount;

    // A large overlay is built on a worker thread alongside.
    if (overlay && !overlay->valid())
        *overlay = startComponentOverlay();
    if (!gpuMesh.build)
        gpuMesh.build = std::make_unique<MeshUpload>();
    // The build takes the second core while no overlay job needs it.
    gpuMesh.build->update(mesh, materialCount, [overlay] {
        // Tells the build whether the other core is free: yes if no overlay job was started or if
        // it has finished. Waiting for zero seconds only asks for the state and does not block.
        return !overlay || !overlay->valid()
               || overlay->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    // A mesh without triangles keeps no buffers, and with a vertex count of 0 paintGL skips it.
    if (gpuMesh.build->indexCount() == 0) {
        releaseGpuMesh(gpuMesh);
    } else {
        storeChunks(gpuMesh);
    }
    // Only the mesh being edited keeps its build for the next edit; the others let theirs go.
    if (node.id != m_scene->activeId())
        gpuMesh.build.reset();
}

void Viewport::storeChunks(GpuMesh &gpuMesh)
{
    using Place = GpuMesh::ChunkPlace;
    const MeshUpload &build = *gpuMesh.build;
    const int chunkCount = build.chunkCount();
    // A layout is started afresh when the build says it began anew or when there are no buffers
    // yet. In both cases nothing already stored can be relied on, so all places are forgotten and
    // each chunk with faces counts as changed.
    const bool fresh = build.lastUpdateWasFresh() || !gpuMesh.vao;
    if (fresh) {
        gpuMesh.places.assign(size_t(chunkCount), Place());
        gpuMesh.recordEnd = gpuMesh.indexEnd = 0;
    }
    gpuMesh.places.resize(size_t(chunkCount));
    // A chunk that changed stays in its regions while it fits; otherwise it gets new ones
    // after all others, with an eighth more room. Chunks without faces give theirs up.
    const auto room = [](size_t n) { return int(n + n / 8 + 16); };
    // Reserves regions behind the last ones and moves both ends on. For 800 vertices the room is
    // 800 + 100 + 16 = 916 records, so a chunk can grow a little in later edits without moving.
    // Nothing is sent to GL here.
    const auto placeAtEnd = [&](Place &place, const MeshUpload::Chunk &chunk) {
        place.placed = true;
        place.firstRecord = gpuMesh.recordEnd;
        place.recordRoom = room(chunk.vertices.size());
        place.firstIndex = gpuMesh.indexEnd;
        place.indexRoom = room(chunk.indices.size());
        gpuMesh.recordEnd += place.recordRoom;
        gpuMesh.indexEnd += place.indexRoom;
    };
    std::vector<int> changed;
    for (int c = 0; c < chunkCount; ++c) {
        const MeshUpload::Chunk &chunk = build.chunk(c);
        Place &place = gpuMesh.places[size_t(c)];
        // Its old regions become a hole that is not filled one by one; layOutAll closes such holes
        // when the storage is next replaced.
        if (chunk.indices.empty()) {
            place = Place();
            place.version = chunk.version;
            continue;
        }
        // Equal versions mean that the buffers already hold this chunk, so an edit touching a few
        // chunks sends just those.
        if (place.placed && place.version == chunk.version)
            continue;
        changed.push_back(c);
        // Both parts must fit, since vertices and indices move together. A chunk that outgrew
        // either region gets two new ones, and the old pair is left unused.
        if (!(place.placed && int(chunk.vertices.size()) <= place.recordRoom
              && int(chunk.indices.size()) <= place.indexRoom))
            placeAtEnd(place, chunk);
    }
    const GLsizeiptr recordBytes = GLsizeiptr(sizeof(MeshVertex));
    const GLsizeiptr indexBytes = GLsizeiptr(sizeof(quint32));
    // Lays every chunk out again, packed, to be written whole.
    const auto layOutAll = [&] {
        gpuMesh.recordEnd = gpuMesh.indexEnd = 0;
        changed.clear();
        for (int c = 0; c < chunkCount; ++c) {
            const MeshUpload::Chunk &chunk = build.chunk(c);
            if (chunk.indices.empty())
                continue;
            placeAtEnd(gpuMesh.places[size_t(c)], chunk);
            changed.push_back(c);
        }
    };
    // Storage is kept while the regions fit and fill at least a quarter of it; new storage
    // has an eighth more room, and everything is written into it.
    const auto fits = [](GLsizeiptr bytes, GLsizeiptr capacity) {
        // With a capacity of 1000 bytes, 250 to 1000 bytes keep the storage; 1100 needs more, and
        // 200 lets the surplus go. A new mesh has a capacity of 0 and therefore always fails the
        // test.
        return bytes <= capacity && bytes >= capacity / 4;
    };
    GLsizeiptr vboBytes = GLsizeiptr(gpuMesh.recordEnd) * recordBytes;
    GLsizeiptr eboBytes = GLsizeiptr(gpuMesh.indexEnd) * indexBytes;
    bool newStorage = false;
    if (!fits(vboBytes, gpuMesh.vboCapacity) || !fits(eboBytes, gpuMesh.eboCapacity)) {
        // A fresh layout is packed already. Otherwise the places are closed up first, and as that
        // moves chunks, all of them are marked to be written again; the sizes are then taken anew.
        if (!fresh)
            layOutAll();
        vboBytes = GLsizeiptr(gpuMesh.recordEnd) * recordBytes;
        eboBytes = GLsizeiptr(gpuMesh.indexEnd) * indexBytes;
        newStorage = true;
    }

    // The attribute layout and the element buffer are recorded in the vertex array once. The
    // offsets 12 and 24 match MeshVertex as position, normal and texture coordinate. Later storage
    // changes keep the same buffer names, so the recorded layout stays valid.
    if (!gpuMesh.vao) {
        glGenVertexArrays(1, &gpuMesh.vao);
        glGenBuffers(1, &gpuMesh.vbo);
        glGenBuffers(1, &gpuMesh.ebo);
        glBindVertexArray(gpuMesh.vao);
        glBindBuffer(GL_ARRAY_BUFFER, gpuMesh.vbo);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpuMesh.ebo);
        const GLsizei stride = sizeof(MeshVertex);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, nullptr);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void *>(12));
        glEnableVertexAttribArray(2);
        glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void *>(24));
    } else {
        // The element buffer binding belongs to the vertex array.
        glBindVertexArray(gpuMesh.vao);
        // The array buffer binding is not part of the vertex array, so it has to be made here for
        // the writes below.
        glBindBuffer(GL_ARRAY_BUFFER, gpuMesh.vbo);
    }
    if (newStorage) {
        for (auto [target, bytes, capacity] :
             {std::tuple{GLenum(GL_ARRAY_BUFFER), vboBytes, &gpuMesh.vboCapacity},
              std::tuple{GLenum(GL_ELEMENT_ARRAY_BUFFER), eboBytes, &gpuMesh.eboCapacity}}) {
            // Each buffer is tested by itself, so one can be replaced while the other stays.
            // glBufferData with a null pointer leaves the contents undefined, which is why all
            // chunks with faces are in the changed list by now. The spare eighth turns 8000 bytes
            // into 9000.
            if (!fits(bytes, *capacity)) {
                *capacity = bytes + bytes / 8;
                glBufferData(target, *capacity, nullptr, GL_STATIC_DRAW);
            }
        }
    }
    for (const int c : changed) {
        const MeshUpload::Chunk &chunk = build.chunk(c);
        Place &place = gpuMesh.places[size_t(c)];
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(place.firstRecord) * recordBytes,
                        GLsizeiptr(chunk.vertices.size()) * recordBytes, chunk.vertices.data());
        glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, GLintptr(place.firstIndex) * indexBytes,
                        GLsizeiptr(chunk.indices.size()) * indexBytes, chunk.indices.data());
        // Recorded together with the write, so the next update can skip this chunk if it has not
        // changed.
        place.version = chunk.version;
    }
    // The vertex array is unbound first, so later buffer bindings cannot alter what it has
    // recorded.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // The draws, slot by slot in ascending order, each over the chunks in their order.
    gpuMesh.draws.clear();
    gpuMesh.ranges.clear();
    gpuMesh.vertexCount = gpuMesh.bufferVertexCount = 0;
    std::vector<int> slotOfDraw; // index into draws by slot, -1 when none yet
    for (int c = 0; c < chunkCount; ++c) {
        const MeshUpload::Chunk &chunk = build.chunk(c);
        if (chunk.indices.empty())
            continue;
        const Place &place = gpuMesh.places[size_t(c)];
        gpuMesh.bufferVertexCount += int(chunk.vertices.size());
        // A range counts from the start of its chunk's indices, while GL wants a byte offset into
        // the whole buffer: with firstIndex 100 and first 12 that is 112 * 4 = 448. The indices
        // themselves count from the chunk's first record, so that record is stored as the base
        // vertex. This lets a chunk move without rewriting its indices.
        for (const DrawRange &range : chunk.ranges) {
            const size_t slot = size_t(range.materialIndex);
            if (slotOfDraw.size() <= slot)
                slotOfDraw.resize(slot + 1, -1);
            if (slotOfDraw[slot] < 0) {
                slotOfDraw[slot] = int(gpuMesh.draws.size());
                gpuMesh.draws.emplace_back();
                gpuMesh.draws.back().materialIndex = range.materialIndex;
            }
            GpuMesh::SlotDraws &draws = gpuMesh.draws[size_t(slotOfDraw[slot])];
            draws.counts.push_back(range.count);
            draws.offsets.push_back(reinterpret_cast<const void *>(
                size_t(place.firstIndex + range.first) * sizeof(quint32)));
            draws.baseRecords.push_back(place.firstRecord);
            gpuMesh.vertexCount += range.count;
        }
    }
    // Slots were added in the order in which the chunks mention them. Sorting comes last because
    // it makes the positions in slotOfDraw wrong.
    std::sort(gpuMesh.draws.begin(), gpuMesh.draws.end(),
              [](const GpuMesh::SlotDraws &a, const GpuMesh::SlotDraws &b) {
                  return a.materialIndex < b.materialIndex;
              });
    for (const GpuMesh::SlotDraws &draws : gpuMesh.draws) {
        int count = 0;
        for (const GLsizei n : draws.counts)
            count += n;
        // Totals per slot. A slot's indices are spread over several chunks, so there is no single
        // start position, and first is simply 0.
        gpuMesh.ranges.append({draws.materialIndex, 0, count});
    }
}

void Viewport::uploadWire(const Mesh &mesh, GpuMesh &gpuMesh)
{
    // The wire reads the positions as the mesh holds them; its colour is a constant attribute
    // set when it is drawn.
    gpuMesh.wireReady = true;
    // The ready flag is already set at this point, so a mesh without edges is not examined again
    // on each wireframe frame. The list holds two position indices per line.
    const std::vector<quint32> ends = buildWireIndices(mesh);
    if (ends.empty())
        return;
    glGenVertexArrays(1, &gpuMesh.wireVao);
    glGenBuffers(1, &gpuMesh.wireVbo);
    glGenBuffers(1, &gpuMesh.wireEbo);
    glBindVertexArray(gpuMesh.wireVao);
    glBindBuffer(GL_ARRAY_BUFFER, gpuMesh.wireVbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mesh.positions.size() * sizeof(Vec3)),
                 mesh.positions.constData(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpuMesh.wireEbo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(ends.size() * sizeof(quint32)), ends.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
    // With the array off, the colour input takes the constant value that paintGL sets before the
    // draw.
    glDisableVertexAttribArray(1);
    // The vertex array must be unbound before the element buffer: the other way round it would
    // lose its index buffer.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gpuMesh.wireVertexCount = int(ends.size());
}

// Keeps one texture per material id and makes it again when the material's revision has moved on,
// deleting the old one. Returns 0 when there is no image or it cannot be decoded, and paintGL then
// draws with the base colour alone. Needs the context current, and leaves no texture bound, so the
// caller binds the result itself.
GLuint Viewport::textureForMaterial(const Material &material)
{
    auto it = m_textures.find(material.id);
    if (it != m_textures.end()) {
        if (it->texture && it->revision == material.revision)
            return it->texture;
        if (it->texture)
            glDeleteTextures(1, &it->texture);
        m_textures.erase(it);
    }
    if (material.texturePng.isEmpty())
        return 0;
    QImage image;
    if (!image.loadFromData(material.texturePng))
        return 0;
    // Gives the bytes the order red, green, blue, alpha, which is what GL_RGBA with
    // GL_UNSIGNED_BYTE reads.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        return 0;
    // QImage stores its top row first, while GL takes the first row as the bottom of the texture
    // at v = 0, so the image is turned upside down.
    image = image.mirrored(false, true);

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, image.constBits());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_textures.insert(material.id, CachedTexture{texture, material.revision});
    return texture;
}

// ---- overlays -----------------------------------------------------------------------------

void Viewport::buildOverlayVertices(std::vector<LineVertex> &lines,
                                    std::vector<LineVertex> &triangles,
                                    std::vector<LineVertex> &points) const
{
    if (!m_scene)
        return;
    // In object mode each selected node gets a world-aligned box around itself and its visible
    // descendants, with the active one in the stronger colour. Nodes without a valid box, such as
    // hidden ones, get none.
    if (m_scene->selectionMode() == SelectionMode::Object) {
        const QString &active = m_scene->activeId();
        for (const QString &id : m_scene->selectedIds()) {
            const AABB box = displayBoundsOfNode(id);
            if (box.isValid())
                appendBoxEdges(lines, box, id == active ? kBoxActive : kBoxSelected);
        }
        return;
    }

    // ensureOverlayBuffers comes here only when there is no such node, so for that caller the
    // method ends at the next test; component overlays on screen go through uploadComponentOverlay
    // instead.
    const SceneNodePtr node = componentOverlayNode();
    if (!node)
        return;
    buildComponentOverlay(node->mesh, m_scene->worldMatrix(node->id), m_scene->editSelection(),
                          lines, triangles, points);
}

void Viewport::uploadComponentOverlay()
{
    using Overlay = ComponentOverlay;
    // Sends what m_overlay currently holds. All groups share one vertex array and one position
    // buffer and have an index buffer each. m_overlay must have been updated before, and a worker
    // that updates it must have finished.
    ComponentOverlayBuffer &buffer = m_componentOverlay;
    if (!buffer.vao) {
        glGenVertexArrays(1, &buffer.vao);
        glGenBuffers(1, &buffer.vbo);
        glGenBuffers(Overlay::kGroupCount, buffer.ebo);
        glBindVertexArray(buffer.vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vec3), nullptr);
        glDisableVertexAttribArray(1); // colours are constant per group
        glBindVertexArray(0);
    }
    // Storage grows by a quarter more than asked and is written whole then; otherwise only the
    // changed position ranges and index pages are sent.
    const auto grow = [](int needed, int &capacity) {
        if (needed <= capacity)
            return false;
        // A request for 1000 elements gives room for 1000 + 250 + 64 = 1314, so a slowly growing
        // mesh does not get new storage with each edit.
        capacity = needed + needed / 4 + 64;
        return true;
    };
    const QList<Vec3> &positions = m_overlay.positions();
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    const bool newPositions = grow(int(positions.size()), buffer.vboCapacity);
    if (newPositions)
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(buffer.vboCapacity) * GLsizeiptr(sizeof(Vec3)),
                     nullptr, GL_DYNAMIC_DRAW);
    // New storage has undefined contents, so all positions are written even if few of them
    // changed.
    if (newPositions || m_overlay.positionsWhole()) {
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(positions.size() * sizeof(Vec3)),
                        positions.constData());
    } else {
        // The ranges are half open: end is one past the last changed position, and end - first is
        // the count.
        for (const auto &[first, end] : m_overlay.changedPositions())
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(first) * GLintptr(sizeof(Vec3)),
                            GLsizeiptr(end - first) * GLsizeiptr(sizeof(Vec3)),
                            positions.constData() + first);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // The element buffer binding is vertex-array state: it is changed with none bound.
    glBindVertexArray(0);
    for (int g = 0; g < Overlay::kGroupCount; ++g) {
        const auto group = Overlay::Group(g);
        const std::vector<quint32> &indices = m_overlay.indices(group);
        const int count = int(indices.size());
        // Stored even when it is 0, because drawComponentOverlay and isEmpty decide by this count
        // whether the group is drawn.
        buffer.count[g] = count;
        if (count == 0)
            continue;
        // The copy target is used because it is not tied to a vertex array, so filling an index
        // buffer leaves the element binding alone.
        glBindBuffer(GL_COPY_WRITE_BUFFER, buffer.ebo[g]);
        const Overlay::GroupChanges &changes = m_overlay.changes(group);
        const bool newStorage = grow(count, buffer.eboCapacity[g]);
        if (newStorage)
            glBufferData(GL_COPY_WRITE_BUFFER,
                         GLsizeiptr(buffer.eboCapacity[g]) * GLsizeiptr(sizeof(quint32)), nullptr,
                         GL_DYNAMIC_DRAW);
        if (newStorage || changes.whole) {
            glBufferSubData(GL_COPY_WRITE_BUFFER, 0, GLsizeiptr(count) * GLsizeiptr(sizeof(quint32)),
                            indices.data());
            continue;
        }
        // Runs of changed pages, each sent as one piece.
        const int pages = std::min(int(changes.pages.size()),
                                   (count + Overlay::kPageIndices - 1) / Overlay::kPageIndices);
        for (int page = 0; page < pages;) {
            if (!changes.pages[size_t(page)]) {
                ++page;
                continue;
            }
            // Extends the run as long as pages have changed. With the flags 0, 1, 1, 0 a single
            // write covers pages 1 and 2, and the search goes on at page 3.
            int last = page + 1;
            while (last < pages && changes.pages[size_t(last)])
                ++last;
            const int first = page * Overlay::kPageIndices;
            // The last page may be only partly filled, so the end is cut to the count; otherwise
            // the copy would read past the end of the list.
            const int end = std::min(count, last * Overlay::kPageIndices);
            glBufferSubData(GL_COPY_WRITE_BUFFER, GLintptr(first) * GLintptr(sizeof(quint32)),
                            GLsizeiptr(end - first) * GLsizeiptr(sizeof(quint32)),
                            indices.data() + first);
            page = last;
        }
    }
    glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    // Comes last, because the writes above still read the record of changes.
    m_overlay.takeChanges();
}

// The single test for whether a component overlay exists: a component mode, and an active mesh
// node that has positions. Both the worker path and ensureOverlayBuffers use it, so within a frame
// they agree on the node.
SceneNodePtr Viewport::componentOverlayNode() const
{
    if (!m_scene || m_scene->selectionMode() == SelectionMode::Object)
        return nullptr;
    SceneNodePtr node = m_scene->activeNode();
    if (!node || node->kind != NodeKind::Mesh || node->mesh.positions.isEmpty())
        return nullptr;
    return node;
}

Viewport::OverlayJob Viewport::startComponentOverlay()
{
    // Returns a future without a state when there is nothing to do or the mesh is small;
    // ensureOverlayBuffers then does the update on this thread. Otherwise m_overlay belongs to the
    // worker until paintGL calls get(), and nothing else may touch it in between.
    const SceneNodePtr node = m_overlayDirty ? componentOverlayNode() : nullptr;
    if (!node || node->mesh.faces.size() < kParallelBuildFaces)
        return {};
    // What is kept describes one node's mesh. It is reset here, before the worker starts, so that
    // the two threads do not work on it at once.
    if (node->id != m_overlayNodeId) {
        m_overlay.reset();
        m_overlayNodeId = node->id;
    }
    // The worker gets its own handles on the mesh and the selection; they share their data
    // with the scene, which nothing changes while this frame is drawn.
    return std::async(std::launch::async,
                      [mesh = node->mesh, selection = m_scene->editSelection(),
                       overlay = &m_overlay] { overlay->update(mesh, selection); });
}

// The argument says whether a worker has already updated m_overlay for this frame; if so, just the
// upload is left. The dirty flag is cleared on both paths, so frames that change nothing on the
// overlay return at once.
void Viewport::ensureOverlayBuffers(bool updated)
{
    if (!m_overlayDirty)
        return;
    if (const SceneNodePtr node = componentOverlayNode()) {
        if (!updated) {
            if (node->id != m_overlayNodeId) {
                m_overlay.reset();
                m_overlayNodeId = node->id;
            }
            m_overlay.update(node->mesh, m_scene->editSelection());
        }
        uploadComponentOverlay();
        // Empties the buffers of the object mode, or its selection boxes would be drawn together
        // with the component overlay.
        const std::vector<LineVertex> none;
        for (LineBuffer *buffer : {&m_overlayLines, &m_overlayTriangles, &m_overlayPoints})
            if (buffer->vertexCount > 0)
                uploadLines(*buffer, none, GL_DYNAMIC_DRAW);
        m_overlayDirty = false;
        return;
    }
    // After leaving the component modes the large buffers are given back, and m_overlay starts
    // from nothing the next time.
    if (m_componentOverlay.vao)
        releaseComponentOverlay();
    std::vector<LineVertex> lines, triangles, points;
    buildOverlayVertices(lines, triangles, points);
    uploadLines(m_overlayLines, lines, GL_DYNAMIC_DRAW);
    uploadLines(m_overlayTriangles, triangles, GL_DYNAMIC_DRAW);
    uploadLines(m_overlayPoints, points, GL_DYNAMIC_DRAW);
    m_overlayDirty = false;
}

void Viewport::drawComponentOverlay()
{
    // Each group draws in its one colour, given as the constant value of the colour input,
    // through the edit target's world matrix.
    using Overlay = ComponentOverlay;
    const ComponentOverlayBuffer &buffer = m_componentOverlay;
    // The overlay's positions are in the node's own space, so moving the node needs only a new
    // matrix and no upload.
    m_lineProgram->setUniformValue("uModel", toQt(m_scene->worldMatrix(m_overlayNodeId)));
    glBindVertexArray(buffer.vao);
    auto draw = [&](GLenum primitive, Overlay::Group group) {
        if (buffer.count[group] <= 0)
            return;
        const Vec4 &c = Overlay::groupColor(group);
        m_lineProgram->setAttributeValue(1, c.x, c.y, c.z, c.w);
        // This changes the element binding of the shared vertex array, so it is made anew for each
        // group.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer.ebo[group]);
        glDrawElements(primitive, buffer.count[group], GL_UNSIGNED_INT, nullptr);
    };
    // The order is the stacking order: with the depth test off, edges cover the faces, points
    // cover the edges, and highlighted groups cover the plain ones.
    draw(GL_TRIANGLES, Overlay::Triangles);
    glLineWidth(1.55f);
    draw(GL_LINES, Overlay::PlainEdges);
    draw(GL_LINES, Overlay::HighlightedEdges);
    // Six device-independent pixels, scaled to real ones: 12 at a ratio of 2.
    m_lineProgram->setUniformValue("uPointSize", float(6.0 * devicePixelRatioF()));
    draw(GL_POINTS, Overlay::PlainPoints);
    draw(GL_POINTS, Overlay::SelectedPoints);
    glLineWidth(1.0f);
    // The line, triangle and point buffers drawn next by drawOverlays use the same program but
    // hold world positions, so the model matrix goes back to identity.
    m_lineProgram->setUniformValue("uModel", QMatrix4x4());
}

void Viewport::drawOverlays(const Mat4 &viewProjection)
{
    if (m_overlayLines.vertexCount == 0 && m_overlayTriangles.vertexCount == 0
        && m_overlayPoints.vertexCount == 0 && m_componentOverlay.isEmpty())
        return;
    m_lineProgram->bind();
    m_lineProgram->setUniformValue("uViewProjection", toQt(viewProjection));
    m_lineProgram->setUniformValue("uModel", QMatrix4x4());
    // Overlays are drawn over the meshes, so parts of the selection behind a surface stay visible.
    // The test is switched on again at the end.
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    if (!m_componentOverlay.isEmpty())
        drawComponentOverlay();
    if (m_overlayTriangles.vertexCount > 0) {
        glBindVertexArray(m_overlayTriangles.vao);
        glDrawArrays(GL_TRIANGLES, 0, m_overlayTriangles.vertexCount);
    }
    if (m_overlayLines.vertexCount > 0) {
        glLineWidth(1.55f);
        glBindVertexArray(m_overlayLines.vao);
        glDrawArrays(GL_LINES, 0, m_overlayLines.vertexCount);
    }
    if (m_overlayPoints.vertexCount > 0) {
        m_lineProgram->setUniformValue("uPointSize", float(6.0 * devicePixelRatioF()));
        glBindVertexArray(m_overlayPoints.vao);
        glDrawArrays(GL_POINTS, 0, m_overlayPoints.vertexCount);
    }
    glLineWidth(1.0f);
    glBindVertexArray(0);
    glEnable(GL_DEPTH_TEST);
}

// ---- frame --------------------------------------------------------------------------------

bool Viewport::FrameKey::operator==(const FrameKey &o) const
{
    // Compares the matrix bit by bit, so 0 and -0 count as different, which costs at most an extra
    // redraw. Anything that affects the picture below the screen layer has to be in this key or
    // raise the scene serial; an input that does neither would let an old frame be shown.
    return std::memcmp(viewProjection.m, o.viewProjection.m, sizeof(viewProjection.m)) == 0
           && eye == o.eye && width == o.width && height == o.height && dpr == o.dpr
           && displayMode == o.displayMode && showGrid == o.showGrid && showAxes == o.showAxes
           && sceneSerial == o.sceneSerial && uploads == o.uploads;
}

void Viewport::setFrameReuse(bool enabled)
{
    // Forgets both the last drawn key and the copy, so the next paint draws in full. The copy's GL
    // objects are not deleted here, where the context may not be current, but by the next paint.
    m_frameReuse = enabled;
    m_lastFrameDrawn = false;
    m_frameCache.stored = false;
    update();
}

Viewport::FrameKey Viewport::currentFrameKey(const Mat4 &viewProjection) const
{
    FrameKey key;
    key.viewProjection = viewProjection;
    key.eye = m_camera.position();
    const qreal dpr = devicePixelRatioF();
    key.width = int(width() * dpr);
    key.height = int(height() * dpr);
    key.dpr = dpr;
    key.displayMode = m_displayMode;
    key.showGrid = m_showGrid;
    key.showAxes = m_showAxes;
    key.sceneSerial = m_sceneSerial;
    // Meshes may be uploaded earlier in the same paint, so the key has to be taken after
    // ensureMeshBuffers; otherwise it would hold the old count.
    key.uploads = m_uploadCount;
    return key;
}

bool Viewport::copyFrameBack(const FrameKey &key)
{
    // Copies depth as well as colour, so the widget's framebuffer ends up as the drawing would
    // have left it before the screen layer. Source and target rectangles are the same size, which
    // a multisampled blit requires. Returns false without touching GL when no matching copy
    // exists.
    if (!m_frameCache.stored || !(m_frameCache.key == key))
        return false;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_frameCache.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, defaultFramebufferObject());
    glBlitFramebuffer(0, 0, key.width, key.height, 0, 0, key.width, key.height,
                      GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    return true;
}

void Viewport::keepFrame(const FrameKey &key)
{
    // The copy must match the widget's framebuffer sample for sample: same sample count and
    // formats. Without multisampled renderbuffers to copy from, frames are simply drawn.
    const GLuint source = defaultFramebufferObject();
    glBindFramebuffer(GL_FRAMEBUFFER, source);
    GLint colorType = 0, depthType = 0, colorName = 0, depthName = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &colorType);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &depthType);
    // Another attachment type, such as a texture, ends the attempt with the widget's framebuffer
    // still bound, so paintGL can carry on drawing.
    if (colorType != GL_RENDERBUFFER || depthType != GL_RENDERBUFFER)
        return;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &colorName);
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &depthName);
    GLint colorFormat = 0, depthFormat = 0, colorSamples = 0, depthSamples = 0;
    GLint colorWidth = 0, colorHeight = 0;
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(colorName));
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &colorFormat);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &colorSamples);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &colorWidth);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &colorHeight);
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(depthName));
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_INTERNAL_FORMAT, &depthFormat);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_SAMPLES, &depthSamples);
    // The blit covers key.width by key.height pixels, so a smaller buffer cannot supply them.
    if (colorWidth < key.width || colorHeight < key.height) {
        glBindRenderbuffer(GL_RENDERBUFFER, 0);
        return;
    }

    FrameCache &cache = m_frameCache;
    // paintGL releases an older copy before it draws, so the storage is made here with the
    // framebuffer's present size and sample count.
    if (!cache.fbo) {
        glGenFramebuffers(1, &cache.fbo);
        glGenRenderbuffers(1, &cache.color);
        glGenRenderbuffers(1, &cache.depth);
        glBindRenderbuffer(GL_RENDERBUFFER, cache.color);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, colorSamples, GLenum(colorFormat),
                                         colorWidth, colorHeight);
        glBindRenderbuffer(GL_RENDERBUFFER, cache.depth);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, depthSamples, GLenum(depthFormat),
                                         colorWidth, colorHeight);
        glBindFramebuffer(GL_FRAMEBUFFER, cache.fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  cache.color);
        // A packed depth and stencil format is attached to both points, like a buffer of that
        // kind; a pure depth format goes to the depth point alone.
        const bool stencil = depthFormat == GL_DEPTH24_STENCIL8
                             || depthFormat == GL_DEPTH32F_STENCIL8
                             || depthFormat == GL_DEPTH_STENCIL;
        glFramebufferRenderbuffer(GL_FRAMEBUFFER,
                                  stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                  GL_RENDERBUFFER, cache.depth);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            glBindRenderbuffer(GL_RENDERBUFFER, 0);
            releaseFrameCache();
            m_frameReuse = false; // this driver cannot hold the copy: draw every frame
            glBindFramebuffer(GL_FRAMEBUFFER, source);
            return;
        }
    }
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, cache.fbo);
    glBlitFramebuffer(0, 0, key.width, key.height, 0, 0, key.width, key.height,
                      GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, source);
    cache.stored = true;
    cache.key = key;
}

// Also clears the stored flag with the rest, so a released copy cannot match a key. Names that are
// 0 are skipped.
void Viewport::releaseFrameCache()
{
    if (m_frameCache.fbo)
        glDeleteFramebuffers(1, &m_frameCache.fbo);
    for (GLuint *buffer : {&m_frameCache.color, &m_frameCache.depth})
        if (*buffer)
            glDeleteRenderbuffers(1, buffer);
    m_frameCache = FrameCache();
}

void Viewport::paintGL()
{
    if (!m_glReady)
        return;
    const qreal dpr = devicePixelRatioF();
    glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
    glViewport(0, 0, GLsizei(width() * dpr), GLsizei(height() * dpr));
    // State a picking pass or the painter may have left behind.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_MULTISAMPLE);
    glEnable(GL_PROGRAM_POINT_SIZE);

    // The overlay and the meshes are independent: a large overlay is built alongside the
    // uploads, started by the first of them.
    QElapsedTimer prepare;
    prepare.start();
    OverlayJob overlay;
    ensureMeshBuffers(&overlay);
    // Read before get(), because a future is no longer valid once its result has been taken.
    const bool overlayUpdated = overlay.valid();
    if (overlayUpdated)
        overlay.get();
    // Runs after get(), so the worker has finished with m_overlay before its contents are
    // uploaded.
    ensureOverlayBuffers(overlayUpdated);
    m_lastPrepareNs = prepare.nsecsElapsed();

    const float aspect = height() > 0 ? float(width()) / float(height()) : 1.0f;
    const Mat4 viewProjection = m_camera.projectionMatrix(aspect) * m_camera.viewMatrix();
    const FrameKey key = currentFrameKey(viewProjection);
    // The kept copy has no screen layer in it, so that layer is drawn anew on top. This lets it
    // change while the scene behind it is reused.
    if (m_frameReuse && copyFrameBack(key)) {
        ++m_reusedFrames;
        drawScreenLayer();
        return;
    }
    // A kept frame that no longer matches is let go: the copy takes as much memory as the
    // widget's own framebuffer and is made again when the view next stands still.
    if (m_frameCache.fbo)
        releaseFrameCache();
    glClearColor(0.071f, 0.082f, 0.102f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const QMatrix4x4 vp = toQt(viewProjection);

    // Grid and axes.
    m_lineProgram->bind();
    m_lineProgram->setUniformValue("uViewProjection", vp);
    m_lineProgram->setUniformValue("uModel", QMatrix4x4());
    m_lineProgram->setUniformValue("uPointSize", 1.0f);
    if (m_showGrid && m_grid.vertexCount > 0) {
        glLineWidth(1.0f);
        glBindVertexArray(m_grid.vao);
        glDrawArrays(GL_LINES, 0, m_grid.vertexCount);
    }
    if (m_showAxes && m_axes.vertexCount > 0) {
        glLineWidth(1.4f);
        glBindVertexArray(m_axes.vao);
        glDrawArrays(GL_LINES, 0, m_axes.vertexCount);
    }
    glLineWidth(1.0f);

    // Meshes.
    if (m_scene) {
        const QList<SceneNodePtr> nodes = m_scene->visibleMeshNodes();
        if (m_displayMode == DisplayMode::Wireframe) {
            m_lineProgram->setUniformValue("uPointSize", 1.0f);
            for (const SceneNodePtr &node : nodes) {
                // A node without buffers, for example one without faces, yields null and is
                // skipped.
                const GpuMesh *gpu = m_gpuMeshes.value(node->id);
                if (!gpu || gpu->wireVertexCount <= 0)
                    continue;
                m_lineProgram->setUniformValue("uModel", toQt(m_scene->worldMatrix(node->id)));
                glBindVertexArray(gpu->wireVao);
                m_lineProgram->setAttributeValue(1, kWireColor.x, kWireColor.y, kWireColor.z,
                                                 kWireColor.w);
                glLineWidth(1.15f);
                glDrawElements(GL_LINES, gpu->wireVertexCount, GL_UNSIGNED_INT, nullptr);
                glLineWidth(1.0f);
            }
        } else {
            const bool material = m_displayMode == DisplayMode::Material;
            QOpenGLShaderProgram &program = *m_meshProgram;
            program.bind();
            program.setUniformValue("uViewProjection", vp);
            const Vec3 eye = m_camera.position();
            program.setUniformValue("uCameraPosition", QVector3D(eye.x, eye.y, eye.z));
            program.setUniformValue("uTint", QVector3D(0.7f, 0.9f, 1.0f));
            program.setUniformValue("uMaterialPreview", material);
            program.setUniformValue("uTexture", 0);
            for (const SceneNodePtr &node : nodes) {
                const GpuMesh *gpu = m_gpuMeshes.value(node->id);
                if (!gpu || gpu->vertexCount <= 0)
                    continue;
                const Mat4 model = m_scene->worldMatrix(node->id);
                // The inverse transpose keeps normals perpendicular under uneven scaling: with x
                // doubled, a slope along (1, -1, 0) becomes (2, -1, 0), and its normal (1, 1, 0)
                // becomes (0.5, 1, 0), whose product with it is 0. A matrix without an inverse,
                // such as a scale of 0, falls back to identity.
                Mat4 inverse;
                const Mat4 normalMatrix =
                    model.invert(inverse) ? inverse.transposed() : Mat4::identity();
                program.setUniformValue("uModel", toQt(model));
                program.setUniformValue("uNormalMatrix", toQt(normalMatrix));
                glBindVertexArray(gpu->vao);
                // An alpha of 0 means that the node has no colour of its own.
                const bool nodeColored = node->color.alpha() > 0;
                for (const GpuMesh::SlotDraws &draws : gpu->draws) {
                    QColor color = kDefaultMeshColor;
                    float roughness = kDefaultRoughness;
                    GLuint texture = 0;
                    if (material) {
                        // A slot without a material keeps the default colour and roughness set
                        // above.
                        if (const Material *m = m_scene->material(draws.materialIndex)) {
                            color = m->baseColor;
                            roughness = m->roughness;
                            if (!m->texturePng.isEmpty())
                                texture = textureForMaterial(*m);
                        }
                        if (nodeColored) {
                            const QColor &n = node->color;
                            // The material colour and the node colour are averaged channel by
                            // channel in integers: 174 and 101 give 137. In solid mode the node
                            // colour replaces the default instead.
                            color = QColor((color.red() + n.red()) / 2,
                                           (color.green() + n.green()) / 2,
                                           (color.blue() + n.blue()) / 2, 255);
                        }
                    } else if (nodeColored) {
                        color = node->color;
                    }
                    setColorUniform(program, "uBaseColor", color);
                    program.setUniformValue("uRoughness", roughness);
                    program.setUniformValue("uUseTexture", texture != 0);
                    if (texture) {
                        glActiveTexture(GL_TEXTURE0);
                        glBindTexture(GL_TEXTURE_2D, texture);
                    }
                    // One call draws the slot's ranges over all chunks. The three lists run in
                    // parallel, and GL adds each range's base record to its indices.
                    glMultiDrawElementsBaseVertex(GL_TRIANGLES, draws.counts.data(),
                                                  GL_UNSIGNED_INT, draws.offsets.data(),
                                                  GLsizei(draws.counts.size()),
                                                  draws.baseRecords.data());
                    if (texture)
                        glBindTexture(GL_TEXTURE_2D, 0);
                }
            }
        }
        glBindVertexArray(0);
    }

    // Drawn before the frame can be kept, so the copy contains the overlays; that is why
    // markOverlayDirty also raises the serial.
    drawOverlays(viewProjection);

    // The second frame in a row drawn from the same inputs is kept for the ones after it; a
    // frame that differs from the last (an orbit, an edit) is never copied.
    if (m_frameReuse && m_lastFrameDrawn && m_lastFrameKey == key)
        keepFrame(key);
    // For a view at rest the first frame is drawn, the second is drawn and copied, and from the
    // third on the copy is shown. A reused frame returns earlier and leaves this key as it is.
    m_lastFrameKey = key;
    m_lastFrameDrawn = true;

    // Comes after keepFrame so that it does not end up in the copy, where it would be drawn twice
    // on reuse.
    drawScreenLayer();

    if (!m_firstFrameLogged) {
        m_firstFrameLogged = true;
        qInfo("Korvantis first frame painted %lld ms after process start",
              static_cast<long long>(millisecondsSinceProcessStart()));
    }
}

} // namespace kr

// The 3D view: an OpenGL 3.3 core widget that draws the scene's visible meshes (wireframe,
// solid or material), the ground grid and axes, selection overlays and a text HUD. It owns
// every GPU buffer, program and texture, creates them lazily at paint time from keys it
// compares, and frees them with their node. It never owns the scene or the undo stack.
// A GL failure is logged and leaves the view blank; the rest of the program keeps working.
#pragma once

#include "geometry/Mesh.h"
#include "viewport/Camera.h"
#include "viewport/ComponentOverlay.h"
#include "viewport/MeshUpload.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLWidget>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>

#include <functional>
#include <future>
#include <memory>

class QOpenGLShaderProgram;
class QPainter;
class QRubberBand;
class QTimer;
class QKeyEvent;
class QMouseEvent;
class QUndoStack;
class QWheelEvent;

namespace kr {

class Scene;
struct Material;
struct SceneNode;
class TransformNodesCommand;

enum class DisplayMode { Wireframe = 0, Solid = 1, Material = 2 };
enum class GizmoMode { Move = 0, Rotate = 1, Scale = 2 };
enum class TransformSpace { Local = 0, World = 1 };
enum class PivotMode { Median = 0, Individual = 1, Active = 2 };

// "线框", "实体", "材质".
QString displayModeName(DisplayMode mode);

class Viewport : public QOpenGLWidget, protected QOpenGLFunctions_3_3_Core
{
    Q_OBJECT

public:
    using LineVertex = kr::LineVertex;
    using MeshVertex = kr::MeshVertex;
    using PickVertex = kr::PickVertex;
    using PickPoint = kr::PickPoint;
    using DrawRange = kr::DrawRange;

    // Triangles are indexed and stored chunk by chunk as MeshUpload builds them: each chunk
    // has a region of vbo (its vertex records) and of ebo (its indices, counted from the
    // region's first record), and a slot draws all its chunks in one call. The wire draws the
    // mesh positions (wireVbo, one per vertex) through an edge index list (wireEbo) in one
    // colour; it is built only once the wireframe mode draws the mesh (wireReady), and dropped
    // with every new upload.
    struct GpuMesh {
        GLuint vao = 0;
        GLuint vbo = 0;
        GLuint ebo = 0;
        int vertexCount = 0;       // triangle corners drawn (indices over all chunks)
        int bufferVertexCount = 0; // records of all chunks
        // Bytes of storage behind vbo and ebo, kept across uploads while the next fits well.
        GLsizeiptr vboCapacity = 0;
        GLsizeiptr eboCapacity = 0;
        // Where each chunk of the build lies: its regions (in records and indices) with room
        // to grow, and the version of the chunk they hold.
        struct ChunkPlace {
            int firstRecord = 0;
            int recordRoom = 0;
            int firstIndex = 0;
            int indexRoom = 0;
            quint64 version = 0;
            bool placed = false;
        };
        std::vector<ChunkPlace> places;
        int recordEnd = 0; // regions end here
        int indexEnd = 0;
        // The draws of one slot over all chunks (glMultiDrawElementsBaseVertex).
        struct SlotDraws {
            int materialIndex = 0;
            std::vector<GLsizei> counts;
            std::vector<const void *> offsets;
            std::vector<GLint> baseRecords;
        };
        std::vector<SlotDraws> draws;
        GLuint wireVao = 0;
        GLuint wireVbo = 0;
        GLuint wireEbo = 0;
        int wireVertexCount = 0;   // line ends drawn (indices in wireEbo)
        bool wireReady = false;
        QList<DrawRange> ranges;   // per slot drawn: the slot and its index count (first 0)
        QString uploadKey;
        // What the buffers were built from: the mesh (its lists shared, so they cannot
        // change) and the material slot count.
        Mesh uploaded;
        int uploadedMaterials = 0;
        // The build kept for the next edit of the mesh (only the active node keeps one).
        std::unique_ptr<MeshUpload> build;
    };
    struct CachedTexture {
        GLuint texture = 0;
        quint64 revision = 0;
    };
    struct EvaluatedMeshCache {
        QString signature;
        Mesh mesh;
    };

    // Id-pass geometry of one node kept between clicks, in the node's own space (the world
    // matrix is a uniform), rebuilt only when its key changes.
    struct PickBuffer {
        GLuint vao = 0;
        GLuint vbo = 0;
        GLuint ebo = 0;    // edges: two position indices per edge
        GLsizei count = 0; // points, or edges
        bool edges = false;
        QString key;
    };
    struct PickCache {
        PickBuffer triangles; // every triangle, black: object ids by uniform, or occluders
        PickBuffer items;     // the selection mode's items with their id colours
        QList<MeshEdge> edges; // edge mode: the edge of each id
    };
    // What a click hit. In component modes nodeId is the edit target.
    struct PickResult {
        bool valid = false;
        QString nodeId;
        int vertex = -1;
        int face = -1;
        quint64 edge = 0; // edge key, smaller index in the high 32 bits
    };
    // How drawPickGeometry draws its items.
    enum PickItemMode { PickTriangles = 0, PickPoints = 1, PickThickLines = 2 };

    // scene and undoStack are not owned and may be null.
    Viewport(Scene *scene, QUndoStack *undoStack, QWidget *parent = nullptr);
    ~Viewport() override;

    Scene *scene() const { return m_scene; }
    QUndoStack *undoStack() const { return m_undoStack; }
    const Camera &camera() const { return m_camera; }
    // Replaces the camera, emits cameraChanged and repaints.
    void setCamera(const Camera &camera);

    DisplayMode displayMode() const { return m_displayMode; }
    GizmoMode gizmoMode() const { return m_gizmoMode; }
    TransformSpace transformSpace() const { return m_transformSpace; }
    PivotMode pivotMode() const { return m_pivotMode; }
    bool gridSnapEnabled() const { return m_gridSnapEnabled; }
    double gridSnapStep() const { return m_gridSnapStep; }
    bool angleSnapEnabled() const { return m_angleSnapEnabled; }
    double angleSnapDegrees() const { return m_angleSnapDegrees; }
    bool showGrid() const { return m_showGrid; }
    bool showAxes() const { return m_showAxes; }
    bool isGlReady() const { return m_glReady; }

    void setDisplayMode(DisplayMode mode);
    void setOrthographic(bool orthographic);
    void setShowGrid(bool show);
    void setShowAxes(bool show);
    void setGizmoMode(GizmoMode mode);
    void setTransformSpace(TransformSpace space);
    void setPivotMode(PivotMode mode);
    // A step of 1e-4 or less becomes 1e-4.
    void setGridSnap(bool enabled, double step);
    // Degrees below 0.01 become 0.01.
    void setAngleSnap(bool enabled, double degrees);

    // Fit everything displayed (or the selected objects, falling back to everything).
    void frameAll();
    void frameSelection();

    // The mesh shown for a node: the modifier result in object mode; in a component mode the
    // active node shows a cached copy of its source mesh. The reference stays valid until the
    // next call for the same node replaces the cache entry.
    const Mesh &effectiveMesh(const SceneNode *node) const;
    // "selection mode|active id|evaluation signature"; empty for a null node.
    QString effectiveSignature(const SceneNode *node) const;
    // World boxes of displayed geometry; the empty box when nothing contributes.
    AABB displayBoundsOfNode(const QString &id) const;
    AABB displayBoundsAll() const;
    AABB displayBoundsForSelection() const;

    // Id pick at a widget position (logical pixels): renders the pick pass off screen and
    // reads the one pixel under the point.
    PickResult performPick(const QPointF &p);
    // A click on the selection: add is Shift, toggle is Ctrl.
    void applyPickResult(const PickResult &result, bool add, bool toggle);
    // Rectangle selection by projecting test points on the CPU (no occlusion test).
    void boxSelect(const QRectF &rect, bool add, bool toggle);
    // Normalised press-to-current rectangle clipped to the widget.
    QRectF rubberBandRect() const;
    // Grow the edge selection along loops / across rings (edge mode only).
    void selectEdgeLoop();
    void selectEdgeRing();
    bool selectionPending() const { return m_selectPending; }
    bool rubberBandActive() const { return m_rubberBandActive; }
    bool rubberBandVisible() const;

    // Releases every GL object; needs the widget's context current (done by the destructor).
    void cleanupGpu();

    // ---- inspection for tests and the window --------------------------------------------
    // Uploads performed since construction (one per mesh whose key changed).
    qint64 uploadCount() const { return m_uploadCount; }
    // Pick buffers (re)built since construction, and nodes that hold pick buffers now.
    qint64 pickBuildCount() const { return m_pickBuildCount; }
    int pickCacheCount() const { return int(m_pickCaches.size()); }
    // Releases every kept pick buffer, so the next click builds them again.
    void dropPickCaches();
    // Whether a repaint with nothing changed in the 3D scene copies the kept image back
    // instead of drawing again (on by default; benchmarks of the drawing turn it off).
    void setFrameReuse(bool enabled);
    // Frames whose 3D layer was copied back rather than drawn.
    qint64 reusedFrameCount() const { return m_reusedFrames; }
    // Wall time the last frame spent bringing its buffers up to date (uploads and overlay)
    // before drawing, in nanoseconds.
    qint64 lastPrepareNs() const { return m_lastPrepareNs; }
    // Node ids that currently hold GPU buffers.
    QStringList gpuMeshIds() const { return m_gpuMeshes.keys(); }
    const GpuMesh *gpuMesh(const QString &nodeId) const { return m_gpuMeshes.value(nodeId); }
    int textureCount() const { return int(m_textures.size()); }
    // Lines the HUD shows for the current state (text only), in order.
    QStringList hudLines() const;
    // True when the HUD's border is the failure red.
    bool hudShowsFailure() const;

signals:
    void cameraChanged();
    void displayModeChanged();
    void gizmoModeChanged();
    void selectionModeRequested(int mode);
    void deleteRequested();
    void duplicateRequested();
    void selectAllRequested();
    void deselectRequested();
    void statusMessage(const QString &message);

protected:
    void initializeGL() override;
    void resizeGL(int w, int h) override;
    void paintGL() override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

    // Renders the id pass into the bound framebuffer: occluders write depth only, pushed back
    // by a polygon offset, then the items write their id colours.
    void drawPickGeometry(const std::vector<PickVertex> &occluders,
                          const std::vector<PickVertex> &items, PickItemMode itemMode,
                          const Mat4 &viewProjection, int width, int height, qreal dpr);
    // Fill a cached pick buffer (creating its vertex array on first use): points with their id
    // colours, or a mesh's positions with two indices per edge.
    void fillPickBuffer(PickBuffer &buffer, const std::vector<PickPoint> &points);
    void fillEdgePickBuffer(PickBuffer &buffer, const QList<Vec3> &positions,
                            const std::vector<quint32> &indices);
    void preparePickBuffer(PickBuffer &buffer, bool edges);
    void releasePickCache(PickCache &cache);
    // Drops the pick buffers of nodes no longer in the scene (context current).
    void dropStalePickCaches();
    // Moves the visible band to the press-to-current rectangle.
    void updateRubberBand(const QPointF &current);

    // The component overlay being brought up to date on a worker thread.
    using OverlayJob = std::future<void>;
    // Brings every visible mesh's GPU buffers up to date with the scene (context current).
    // With `overlay`, a large component overlay is started into it alongside the first upload.
    void ensureMeshBuffers(OverlayJob *overlay = nullptr);
    // GLSL text of the "line", "mesh" and "pick" programs (vertex or fragment stage).
    virtual const char *shaderSource(const char *program, bool fragment) const;
public:
    // ---- transform gizmo (object mode) ------------------------------------------------------
    // Origin and three unit axes of the gizmo; false without an unlocked selected node.
    bool gizmoFrame(Vec3 &origin, Vec3 axes[3]) const;
    virtual bool gizmoVisible() const;
    // World length of an axis: 94 pixels at the target depth.
    float gizmoWorldSize() const;
    QList<Vec3> rotationRingWorld(int axis, int segments) const;
    // Axis within 9 pixels of a widget position, -1 for none.
    int hitGizmoAxis(const QPointF &p) const;
    int gizmoHoverAxis() const { return m_gizmoHoverAxis; }
    bool gizmoDragging() const { return m_dragging; }

protected:
    void updateGizmoHover(const QPointF &p);
    virtual void drawGizmo(QPainter &painter);
    void beginGizmoDrag(const QPointF &p, int axis);
    void updateGizmoDrag(const QPointF &p);
    void endGizmoDrag();

private:
    // Edge loop and ring: grows the edge selection of the edit target with `expand`, with the
    // status texts named after `tool`.
    void growEdgeSelection(const QString &tool,
                           QSet<quint64> (*expand)(const Mesh &, const QSet<quint64> &));

    struct HudLine {
        QString text;
        QColor color;
    };
    struct LineBuffer {
        GLuint vao = 0;
        GLuint vbo = 0;
        int vertexCount = 0;
    };
    // The component overlay of the edit target: the mesh's positions (drawn through its world
    // matrix) and one index buffer per group of ComponentOverlay, each drawn with a constant
    // colour. Capacities count positions and indices.
    struct ComponentOverlayBuffer {
        GLuint vao = 0;
        GLuint vbo = 0;
        GLuint ebo[ComponentOverlay::kGroupCount] = {};
        int vboCapacity = 0;
        int eboCapacity[ComponentOverlay::kGroupCount] = {};
        int count[ComponentOverlay::kGroupCount] = {};
        bool isEmpty() const;
    };

    // The context is going away: release everything while it can still be made current.
    void releaseBeforeContextLoss();
    bool buildProgram(std::unique_ptr<QOpenGLShaderProgram> &slot, const char *vertexSource,
                      const char *fragmentSource, const char *name,
                      const char *geometrySource = nullptr);
    bool ensurePickProgram();
    bool ensurePickEdgeProgram();
    void createStaticBuffers();
    void uploadLines(LineBuffer &buffer, const std::vector<LineVertex> &vertices, GLenum usage);
    // Creates the buffer's objects on first use and binds them; then, once the data is in,
    // describes the vertex layout, unbinds and records the count.
    void bindLineBuffer(LineBuffer &buffer);
    void finishLineBuffer(LineBuffer &buffer, int count);
    void releaseLines(LineBuffer &buffer);
    void releaseComponentOverlay();
    // Sends what changed in m_overlay since the last upload.
    void uploadComponentOverlay();
    void drawComponentOverlay();
    // Deletes whichever of a vertex array and its two buffers exist, and zeroes the names.
    void deleteIndexedArray(GLuint &vao, GLuint &vbo, GLuint &ebo);
    void releaseWire(GpuMesh &mesh);
    void releaseGpuMesh(GpuMesh &mesh);
    void uploadMesh(const SceneNode &node, const Mesh &mesh, GpuMesh &gpuMesh,
                    OverlayJob *overlay = nullptr);
    // Stores the chunks the build changed into the mesh's buffers and lists its draws.
    void storeChunks(GpuMesh &gpuMesh);
    // Whether `mesh` holds the very lists an upload built from `uploaded` read.
    static bool sameUploadedLists(const Mesh &uploaded, const Mesh &mesh);
    void uploadWire(const Mesh &mesh, GpuMesh &gpuMesh);
    // Key of the geometry a node displays: changes exactly when the uploaded data would.
    QString uploadKeyOf(const SceneNode &node, const Mesh &mesh, int materialCount) const;
    GLuint textureForMaterial(const Material &material);
    // The component overlay of a large mesh, brought up to date on a worker thread while this
    // one uploads the meshes; not valid when there is nothing to do or the mesh is small.
    OverlayJob startComponentOverlay();
    // Brings the overlay buffers up to date when they are out of date; `updated`: a job did
    // the overlay's own update already.
    void ensureOverlayBuffers(bool updated);
    // The active mesh node whose components the overlay shows, or null (object mode).
    std::shared_ptr<SceneNode> componentOverlayNode() const;
    void buildOverlayVertices(std::vector<LineVertex> &lines, std::vector<LineVertex> &triangles,
                              std::vector<LineVertex> &points) const;
    void drawOverlays(const Mat4 &viewProjection);
    QList<HudLine> hudContent() const;
    // The screen layer (HUD, hint, gizmo): raster images drawn as quads over the frame.
    struct ScreenImage {
        GLuint texture = 0;
        QSize pixels;
        QString key; // what the texture holds; empty when it is repainted every frame
    };
    bool ensureScreenImageProgram();
    void releaseScreenLayer();
    void drawScreenLayer();
    void drawHud();
    // Paints `paint` (in widget coordinates) into the texture of `image` covering `rect`, unless
    // the texture already holds `key` at that size, and draws it.
    void drawScreenImage(ScreenImage &image, const QRect &rect, const QString &key,
                         const std::function<void(QPainter &)> &paint);
    void frameBox(const AABB &box);
    void markOverlayDirty();
    void collectDisplayBounds(const SceneNode &node, const Mat4 &parentWorld, AABB &box) const;
    bool componentModeShowsSource(const SceneNode &node) const;

    Scene *m_scene = nullptr;
    QUndoStack *m_undoStack = nullptr;
    Camera m_camera;
    DisplayMode m_displayMode = DisplayMode::Solid;
    GizmoMode m_gizmoMode = GizmoMode::Move;
    TransformSpace m_transformSpace = TransformSpace::Local;
    PivotMode m_pivotMode = PivotMode::Median;
    bool m_gridSnapEnabled = false;
    double m_gridSnapStep = 0.5;
    bool m_angleSnapEnabled = false;
    double m_angleSnapDegrees = 15.0;
    bool m_showGrid = true;
    bool m_showAxes = true;
    int m_gizmoHoverAxis = -1;

    std::unique_ptr<QOpenGLShaderProgram> m_lineProgram;
    std::unique_ptr<QOpenGLShaderProgram> m_meshProgram;
    std::unique_ptr<QOpenGLShaderProgram> m_pickProgram;
    std::unique_ptr<QOpenGLShaderProgram> m_pickEdgeProgram; // built on the first edge pick
    std::unique_ptr<QOpenGLShaderProgram> m_screenImageProgram;
    GLuint m_screenImageVao = 0;
    ScreenImage m_hudImage;
    ScreenImage m_hintImage;
    ScreenImage m_gizmoImage;
    LineBuffer m_grid;
    LineBuffer m_axes;
    LineBuffer m_overlayLines;
    LineBuffer m_overlayTriangles;
    LineBuffer m_overlayPoints;
    ComponentOverlayBuffer m_componentOverlay;
    // The 3D layer of a frame (everything below the screen layer) with what it was drawn
    // from. A frame drawn from the same inputs twice in a row is kept, later frames with those
    // inputs copy it back into the widget's framebuffer, and the next frame drawn lets it go.
    struct FrameKey {
        Mat4 viewProjection;
        Vec3 eye;
        int width = 0;
        int height = 0;
        qreal dpr = 0;
        DisplayMode displayMode = DisplayMode::Solid;
        bool showGrid = true;
        bool showAxes = true;
        quint64 sceneSerial = 0;
        qint64 uploads = 0;
        bool operator==(const FrameKey &other) const;
    };
    struct FrameCache {
        GLuint fbo = 0;
        GLuint color = 0;
        GLuint depth = 0;
        bool stored = false; // holds the frame of `key`
        FrameKey key;
    };
    FrameKey currentFrameKey(const Mat4 &viewProjection) const;
    bool copyFrameBack(const FrameKey &key);
    void keepFrame(const FrameKey &key);
    void releaseFrameCache();
    FrameCache m_frameCache;
    FrameKey m_lastFrameKey;
    bool m_lastFrameDrawn = false;
    bool m_frameReuse = true;
    quint64 m_sceneSerial = 0; // bumped by every scene signal
    qint64 m_reusedFrames = 0;
    qint64 m_lastPrepareNs = 0;
    GLuint m_pickVao = 0;
    GLuint m_pickVbo = 0;
    QHash<QString, PickCache> m_pickCaches;

    QHash<QString, GpuMesh *> m_gpuMeshes;
    QHash<QString, CachedTexture> m_textures;
    mutable QHash<QString, EvaluatedMeshCache> m_componentMeshCache;
    bool m_overlayDirty = true;
    bool m_glReady = false;
    bool m_functionsReady = false;
    bool m_framedOnce = false;
    bool m_firstFrameLogged = false;
    qint64 m_uploadCount = 0;
    qint64 m_pickBuildCount = 0;
    // The component overlay of the edit target (m_overlayNodeId), kept from one frame to the
    // next while that node stays the edit target. A job may update it on a worker thread; the
    // frame waits for the job before it reads the overlay.
    ComponentOverlay m_overlay;
    QString m_overlayNodeId;
    QRubberBand *m_rubberBand = nullptr;

    // Interaction state.
    int m_navButton = 0; // mouse button driving orbit or pan; 0 = none
    bool m_navPan = false;
    QPointF m_lastMousePos;
    QPointF m_pressPos;
    Qt::KeyboardModifiers m_pressModifiers;
    bool m_selectPending = false;
    bool m_rubberBandActive = false;

    // Gizmo drag state.
    bool m_dragging = false;
    int m_dragAxis = -1;
    Vec3 m_dragOrigin;
    Vec3 m_dragAxes[3];
    float m_dragGizmoSize = 1.0f;
    QPointF m_dragStartPos;
    QPointF m_dragScreenDir{1.0, 0.0};
    double m_dragScreenLength = 94.0;
    Vec3 m_dragStartVector;
    bool m_hasDragStartVector = false;
    QStringList m_dragIds;
    QList<Transform> m_dragStartTransforms;
    QList<Mat4> m_dragParentWorlds;
    QList<Mat4> m_dragStartWorlds;
    TransformNodesCommand *m_dragCommand = nullptr;
    bool m_dragRecorded = false;
};

} // namespace kr

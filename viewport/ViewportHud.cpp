// The screen layer over the GL frame: the HUD, the navigation hint and the transform gizmo.
// Each is painted by the raster engine into a small image and drawn as one textured quad. A
// QPainter on the GL surface itself would build its own shader programs and grow a glyph
// texture on first use, which on a software rasteriser costs more than drawing the scene.
#include "viewport/Viewport.h"

#include "scene/Scene.h"

#include <QFontMetrics>
#include <QImage>
#include <QOpenGLShaderProgram>
#include <QPainter>
#include <QPicture>

#include <algorithm>

namespace kr {

namespace {

// One quad from gl_VertexID (a 4-vertex strip); the image's first row is its top edge.
const char *const kScreenImageVertexShader = R"(#version 330 core
uniform vec4 uRect; // left, bottom, right, top in clip space
out vec2 vTexCoord;
void main() {
    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vTexCoord = vec2(corner.x, 1.0 - corner.y);
    gl_Position = vec4(mix(uRect.xy, uRect.zw, corner), 0.0, 1.0);
}
)";

// The sampled value goes out unchanged because the image already holds premultiplied colour. It
// relies on the GL_ONE, GL_ONE_MINUS_SRC_ALPHA blending that drawScreenLayer sets.
const char *const kScreenImageFragmentShader = R"(#version 330 core
uniform sampler2D uImage;
in vec2 vTexCoord;
out vec4 fragColor;
void main() {
    fragColor = texture(uImage, vTexCoord);
}
)";

const QString kNavigationHint = QStringLiteral("中键旋转 · Shift＋中键平移 · 滚轮缩放 · F 聚焦");

// Room around the gizmo's recorded outline for what the outline leaves out (axis letters, pen
// caps, antialiasing).
constexpr int kGizmoMargin = 24;

} // namespace

// ---- HUD ----------------------------------------------------------------------------------

QList<Viewport::HudLine> Viewport::hudContent() const
{
    // The list has zero, two or three entries: none without a scene, two basic lines otherwise,
    // and a third for a failed or degraded evaluation.
    QList<HudLine> lines;
    if (!m_scene)
        return lines;
    const SelectionMode mode = m_scene->selectionMode();
    const bool objectMode = mode == SelectionMode::Object;
    lines.append({QStringLiteral("%1模式 · %2")
                      .arg(Scene::selectionModeName(mode), displayModeName(m_displayMode)),
                  QColor(220, 226, 235)});
    lines.append({QStringLiteral("%1 · %2")
                      .arg(m_camera.orthographic ? QStringLiteral("正交") : QStringLiteral("透视"),
                           objectMode ? QStringLiteral("求值网格")
                                      : QStringLiteral("源网格（组件编辑）")),
                  QColor(159, 170, 184)});
    // Only object mode shows the evaluated mesh, so only there does the state of the active mesh
    // node's evaluation add a line. In the component modes the source mesh is what is edited.
    if (objectMode) {
        const SceneNodePtr active = m_scene->activeNode();
        if (active && active->kind == NodeKind::Mesh) {
            const EvaluationStatus status = m_scene->effectiveMeshResult(active->id).status;
            if (status == EvaluationStatus::Failed)
                lines.append({QStringLiteral("求值失败 · 显示最后有效结果"), QColor(208, 108, 98)});
            else if (status == EvaluationStatus::Degraded)
                lines.append({QStringLiteral("已降级 · 详见修改器面板"), QColor(221, 168, 80)});
        }
    }
    return lines;
}

QStringList Viewport::hudLines() const
{
    QStringList texts;
    for (const HudLine &line : hudContent())
        texts.append(line.text);
    return texts;
}

// This repeats the conditions under which hudContent adds its failure line, and drawHud takes the
// border colour from it. The two must be changed together, or the red border and the red line
// would disagree.
bool Viewport::hudShowsFailure() const
{
    if (!m_scene || m_scene->selectionMode() != SelectionMode::Object)
        return false;
    const SceneNodePtr active = m_scene->activeNode();
    return active && active->kind == NodeKind::Mesh
           && m_scene->effectiveMeshResult(active->id).status == EvaluationStatus::Failed;
}

// Runs inside drawScreenLayer, which has bound the program, the vertex array and the blending that
// drawScreenImage needs. The empty list of a view without a scene also suppresses the navigation
// hint.
void Viewport::drawHud()
{
    const QList<HudLine> lines = hudContent();
    if (lines.isEmpty())
        return;
    QFont hudFont = font();
    hudFont.setPointSizeF(9.0);
    const QFontMetrics metrics(hudFont);
    int w = 0;
    for (const HudLine &line : lines)
        w = std::max(w, metrics.horizontalAdvance(line.text));
    const int h = metrics.height();
    const bool failed = hudShowsFailure();

    // The status box in the top-right corner.
    const QRectF box(width() - w - 32, 14, w + 18, int(lines.size()) * h + 16);
    const QColor border = failed ? QColor(201, 99, 91) : QColor(59, 69, 83);
    // The key holds everything that can change in the box: the border state and each line's text
    // and colour. The view's width is left out because box and text shift together with it, so the
    // pixels in the image stay the same.
    QString key = failed ? QStringLiteral("failed") : QStringLiteral("ok");
    for (const HudLine &line : lines)
        key += QLatin1Char('|') + line.text + line.color.name(QColor::HexArgb);
    // Half of the one-pixel border lies outside the box, so the image is made two pixels larger on
    // each side to keep the pen and its smoothing from being cut off.
    drawScreenImage(m_hudImage, box.toAlignedRect().adjusted(-2, -2, 2, 2), key,
                    [&](QPainter &painter) {
                        painter.setFont(hudFont);
                        painter.setPen(QPen(border, 1.0));
                        painter.setBrush(QColor(33, 40, 50, 232));
                        painter.drawRoundedRect(box, 5, 5);
                        // With a view 1000 wide and w = 200 the box spans 768 to 986, and the text
                        // starts at 777, nine pixels inside it. The first baseline likewise puts
                        // the top of the text at 23, nine below the box top at 14.
                        const int x = width() - w - 23;
                        int baseline = metrics.ascent() + 23;
                        for (const HudLine &line : lines) {
                            painter.setPen(line.color);
                            painter.drawText(x, baseline, line.text);
                            baseline += h;
                        }
                    });

    // The navigation hint along the bottom-left edge.
    const QRect hintRect(QPoint(14, height() - 28), QPoint(width() - 15, height() - 11));
    // The image is only as wide as the text plus a little slack, not the whole row. A QRect built
    // from two points includes both, so an 800-pixel view gives a row 772 wide, and a view under
    // 28 pixels gives an empty area that is not drawn.
    const int hintWidth =
        std::min(hintRect.width(), metrics.horizontalAdvance(kNavigationHint) + 4);
    const QRect hintArea(hintRect.topLeft(), QSize(hintWidth, hintRect.height()));
    drawScreenImage(m_hintImage, hintArea, QStringLiteral("hint"), [&](QPainter &painter) {
        painter.setFont(hudFont);
        painter.setPen(QColor(147, 158, 172, 165));
        painter.drawText(hintRect, Qt::AlignLeft | Qt::AlignVCenter, kNavigationHint);
    });
}

// ---- screen layer -------------------------------------------------------------------------

bool Viewport::ensureScreenImageProgram()
{
    // A program object left by an earlier call is not built again; its link state answers the
    // call. This keeps the check cheap enough to run on each frame.
    if (m_screenImageProgram)
        return m_screenImageProgram->isLinked();
    if (!buildProgram(m_screenImageProgram, kScreenImageVertexShader, kScreenImageFragmentShader,
                      "screen-image")) {
        qCritical("Korvantis: 屏幕层着色器编译失败");
        return false;
    }
    // The vertex array has no attributes, since the shader makes the corners from gl_VertexID. A
    // core profile still refuses to draw without one bound.
    glGenVertexArrays(1, &m_screenImageVao);
    return true;
}

// The GL context must be current. The deleted names stay in the members, so nothing may be drawn
// through them afterwards.
void Viewport::releaseScreenLayer()
{
    for (ScreenImage *image : {&m_hudImage, &m_hintImage, &m_gizmoImage})
        if (image->texture)
            glDeleteTextures(1, &image->texture);
    if (m_screenImageVao)
        glDeleteVertexArrays(1, &m_screenImageVao);
}

// Paints a part of the view into the image's texture when needed, then draws it as a quad. Both
// rect and the paint callback use the widget's logical coordinates. An empty key means the content
// is repainted on each call.
void Viewport::drawScreenImage(ScreenImage &image, const QRect &rect, const QString &key,
                               const std::function<void(QPainter &)> &paint)
{
    // Cutting the area to the view bounds the raster's size by the view's, however far the gizmo
    // reaches outside.
    const QRect area = rect & QRect(QPoint(0, 0), size());
    if (area.isEmpty())
        return;
    const qreal dpr = devicePixelRatioF();
    // Rounding up keeps a partly covered last pixel: 101 logical pixels at a ratio of 1.25 are
    // 126.25, so 127.
    const QSize pixels(qCeil(area.width() * dpr), qCeil(area.height() * dpr));
    if (!image.texture) {
        glGenTextures(1, &image.texture);
        glBindTexture(GL_TEXTURE_2D, image.texture);
        // GL's default minifying filter reads mipmaps, which are not made here, so the texture
        // would count as incomplete. Nearest sampling also keeps the text crisp when texels and
        // screen pixels match.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else {
        glBindTexture(GL_TEXTURE_2D, image.texture);
    }
    // The texture already holds this content at this size: only the quad is drawn.
    const QString fullKey = key.isEmpty()
                                ? QString()
                                : QStringLiteral("%1|%2x%3@%4").arg(key).arg(pixels.width())
                                      .arg(pixels.height()).arg(dpr);
    if (fullKey.isEmpty() || fullKey != image.key) {
        // This format stores the bytes as red, green, blue, alpha on any machine, which is what
        // GL_RGBA with GL_UNSIGNED_BYTE reads. A new QImage holds undefined pixels, hence the fill
        // before painting.
        QImage raster(pixels, QImage::Format_RGBA8888_Premultiplied);
        raster.setDevicePixelRatio(dpr);
        raster.fill(Qt::transparent);
        {
            QPainter painter(&raster);
            painter.setFont(font());
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            // Moves the area's top-left corner to the image's origin, so the callback can paint at
            // the same coordinates as on the widget.
            painter.translate(-area.topLeft());
            paint(painter);
        }
        // Unpack settings are context state that other uploads may have changed. Rows of four-byte
        // pixels are packed without gaps, which is what these two values describe.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (image.pixels == pixels) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pixels.width(), pixels.height(), GL_RGBA,
                            GL_UNSIGNED_BYTE, raster.constBits());
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, pixels.width(), pixels.height(), 0, GL_RGBA,
                         GL_UNSIGNED_BYTE, raster.constBits());
            image.pixels = pixels;
        }
        image.key = fullKey;
    }

    const float w = float(width());
    const float h = float(height());
    // Clip space runs from -1 to 1: in a view 800 wide, an area from 600 to 800 gives 0.5 and 1.
    // Left plus width is used because QRect::right() is one less. Vertically the sign flips, as
    // widget rows count downwards.
    const float left = 2.0f * float(area.left()) / w - 1.0f;
    const float right = 2.0f * float(area.left() + area.width()) / w - 1.0f;
    const float top = 1.0f - 2.0f * float(area.top()) / h;
    const float bottom = 1.0f - 2.0f * float(area.top() + area.height()) / h;
    m_screenImageProgram->setUniformValue("uRect", left, bottom, right, top);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The gizmo is drawn before the HUD, so the HUD lies on top where they overlap. The layer ignores
// depth, and at the end it turns the depth test back on and sets straight-alpha blending for what
// follows.
void Viewport::drawScreenLayer()
{
    if (!ensureScreenImageProgram())
        return;
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    // The images hold premultiplied colour.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    m_screenImageProgram->bind();
    m_screenImageProgram->setUniformValue("uImage", 0);
    // Unit 0 must be active before drawScreenImage binds its textures, because uImage samples that
    // unit.
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(m_screenImageVao);

    if (gizmoVisible()) {
        // The outline is recorded first, so the image covers the gizmo and little else.
        QPicture outline;
        {
            QPainter recorder(&outline);
            drawGizmo(recorder);
        }
        const QRect bounds = outline.boundingRect();
        // The empty key repaints the gizmo on each frame. drawGizmo thus runs twice per frame, and
        // both runs must draw the same shape, or the second would spill over the measured bounds.
        if (!bounds.isEmpty())
            drawScreenImage(m_gizmoImage,
                            bounds.adjusted(-kGizmoMargin, -kGizmoMargin, kGizmoMargin,
                                            kGizmoMargin),
                            QString(), [this](QPainter &painter) { drawGizmo(painter); });
    }
    drawHud();

    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_screenImageProgram->release();
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
}

} // namespace kr

#pragma once
// The steps every exporter takes with its target: open a QSaveFile, write, then either
// cancel (a write failed or the job was cancelled: the previous file stays) or commit. `kind`
// names the file in the messages ("OBJ", "MTL", "glTF"). And the guard that keeps non-finite
// numbers out of every exported file.
#include "geometry/MathTypes.h"
#include "geometry/Mesh.h"

#include <QColor>
#include <QSaveFile>
#include <QString>

#include <array>
#include <functional>
#include <cmath>

namespace kr {

// Opens `file` for writing text; on failure sets "无法写入 <kind>：<reason>".
bool openExportFile(QSaveFile &file, const char *kind, QString *error);

// Ends a save: when `written` is false, cancels it and sets `writeError`; otherwise commits
// and, when that fails, sets "提交 <kind> 失败：<reason>".
bool finishExportFile(QSaveFile &file, bool written, const QString &writeError, const char *kind,
                      QString *error);

// Called after each large write of `justWritten` bytes: every 8 MiB, starts putting what was
// written so far on disk while the export goes on, so that the commit's flush finds little
// left to wait for (and a cancel request during it waits little). Advice only.
void startExportWriteback(QSaveFile &file, qint64 justWritten);

// Waits until the content written so far is on disk, 8 MiB at a time, asking `stopped` between
// the steps: false as soon as it answers true. The commit's own flush then has only the file's
// bookkeeping left, so a cancel request never waits for the whole file to reach the disk.
bool waitForExportOnDisk(QSaveFile &file, const std::function<bool()> &stopped);

// No exported file ever holds "nan", "inf" or a JSON null where a number belongs. An exporter
// passes what it writes through one guard per export, which puts a fixed default in place of
// every non-finite value and counts it; the export then logs one warning with the count.
class FiniteGuard
{
public:
    // A position or texture coordinate component: 0.
    float number(float value)
    {
        if (std::isfinite(value))
            return value;
        ++m_replaced;
        return 0.0f;
    }
    Vec3 point(const Vec3 &p)
    {
        return p.isFinite() ? p : Vec3(number(p.x), number(p.y), number(p.z));
    }
    Vec2 uv(const Vec2 &t) { return Vec2(number(t.x), number(t.y)); }
    // Every non-finite position component of the mesh set to 0, before anything is computed
    // from the positions (only a mesh that needs it is touched).
    void positions(Mesh &mesh);
    // A normal with any non-finite component: +Y, the unit vector a degenerate face gets.
    Vec3 normal(const Vec3 &n)
    {
        if (n.isFinite())
            return n;
        ++m_replaced;
        return Vec3(0.0f, 1.0f, 0.0f);
    }

    // The transform with non-finite position and rotation components set to 0 and non-finite
    // scale components to 1. Its matrix is localMatrix(); `identity` tells whether the node
    // may be written without one.
    Transform transform(const Transform &t);
    // The local matrix of the guarded transform; the identity when it still overflows.
    Mat4 localMatrix(const Transform &t, bool *identity = nullptr);

    // Roughness: NaN becomes the material default 0.55; the infinities stay, each writer
    // clamps them.
    float roughness(float value);
    // Red, green and blue as floats clamped to 0 … 1; a colour with a non-finite component
    // (an extended-range QColor can hold one) becomes RGB (180, 190, 198).
    std::array<float, 3> colour(const QColor &colour);

    qint64 replaced() const { return m_replaced; }
    // Logs "Korvantis: <kind> export replaced N non-finite values with defaults" once, when
    // anything was replaced.
    void report(const char *kind) const;

private:
    qint64 m_replaced = 0;
};

} // namespace kr

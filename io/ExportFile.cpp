/*
 * Takes an export's QSaveFile through opening, early write-back and the final commit or cancel,
 * and replaces numbers that are not finite. Writers call startExportWriteback() after their blocks
 * and waitForExportOnDisk() before finishExportFile(), so that little disk work is left for the
 * commit. The FiniteGuard methods share one counter, which report() reads once at the end.
 */
#include "io/ExportFile.h"

#include "io/ReplacedFile.h"

#include <QtGlobal>

#include <algorithm>

#include <fcntl.h>

namespace kr {

bool openExportFile(QSaveFile &file, const char *kind, QString *error)
{
    if (file.open(QIODevice::WriteOnly | QIODevice::Text))
        return true;
    if (error)
        *error = QStringLiteral("无法写入 %1：%2").arg(QLatin1String(kind), file.errorString());
    return false;
}

bool finishExportFile(QSaveFile &file, bool written, const QString &writeError, const char *kind,
                      QString *error)
{
    if (!written) {
        if (error)
            *error = writeError;
        file.cancelWriting();
        return false;
    }
    // The previous export of a large file is let go of off this thread.
    ReplacedFile previous(file.fileName());
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("提交 %1 失败：%2").arg(QLatin1String(kind), file.errorString());
        return false;
    }
    return true;
}

void startExportWriteback(QSaveFile &file, qint64 justWritten)
{
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr qint64 kStep = qint64(8) << 20;
    const qint64 end = file.pos();
    // Acts only when the last write crossed an 8 MiB boundary: 3 MiB ending at 9 MiB does (6/8 =
    // 0, 9/8 = 1), 3 MiB ending at 15 MiB does not (both 1). The flush hands Qt's buffered bytes
    // to the kernel, which could not write them back otherwise.
    if (justWritten <= 0 || end / kStep == (end - justWritten) / kStep || !file.flush())
        return;
    const int fd = file.handle();
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    Q_UNUSED(file);
    Q_UNUSED(justWritten);
#endif
}

bool waitForExportOnDisk(QSaveFile &file, const std::function<bool()> &stopped)
{
#ifdef SYNC_FILE_RANGE_WRITE
    constexpr qint64 kStep = qint64(8) << 20;
    const int fd = file.handle();
    // Without a flush or a descriptor there is nothing to wait for, so only the cancel state is
    // answered; a write error is left to the commit.
    if (!file.flush() || fd < 0)
        return !stopped();
    const qint64 size = file.pos();
    for (qint64 at = 0; at < size; at += kStep) {
        if (stopped())
            return false;
        ::sync_file_range(fd, at, std::min(kStep, size - at),
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE
                              | SYNC_FILE_RANGE_WAIT_AFTER);
    }
#else
    Q_UNUSED(file);
#endif
    return !stopped();
}

void FiniteGuard::positions(Mesh &mesh)
{
    const qsizetype count = mesh.positions.size();
    for (qsizetype i = 0; i < count; ++i)
        if (!mesh.positions.at(i).isFinite())
            mesh.positions[i] = point(mesh.positions.at(i));
}

Transform FiniteGuard::transform(const Transform &t)
{
    Transform out = t;
    for (int axis = 0; axis < 3; ++axis) {
        out.position[axis] = number(t.position[axis]);
        out.rotation[axis] = number(t.rotation[axis]);
        if (!std::isfinite(t.scale[axis])) {
            out.scale[axis] = 1.0f;
            ++m_replaced;
        }
    }
    return out;
}

Mat4 FiniteGuard::localMatrix(const Transform &t, bool *identity)
{
    const Transform guarded = transform(t);
    Mat4 matrix = guarded.matrix();
    bool isIdentity = guarded.isIdentity();
    // Finite fields can still overflow in the product (a scale near the float limit).
    if (!matrix.isFinite()) {
        // The overflow counts as one replacement, and the flag is set along with the matrix so
        // that both describe the same result.
        ++m_replaced;
        matrix = Mat4::identity();
        isIdentity = true;
    }
    if (identity)
        *identity = isIdentity;
    return matrix;
}

float FiniteGuard::roughness(float value)
{
    // Only NaN has to be caught here: a later clamp turns an infinity into a bound, but
    // comparisons with NaN are false and it would pass through.
    if (!std::isnan(value))
        return value;
    ++m_replaced;
    return 0.55f;
}

std::array<float, 3> FiniteGuard::colour(const QColor &colour)
{
    const std::array<float, 3> rgb = {colour.redF(), colour.greenF(), colour.blueF()};
    // One bad component replaces the whole colour and counts once, so no mixture of real and
    // default channels appears.
    if (!std::all_of(rgb.begin(), rgb.end(), [](float c) { return std::isfinite(c); })) {
        ++m_replaced;
        return {180.0f / 255.0f, 190.0f / 255.0f, 198.0f / 255.0f};
    }
    return {std::clamp(rgb[0], 0.0f, 1.0f), std::clamp(rgb[1], 0.0f, 1.0f),
            std::clamp(rgb[2], 0.0f, 1.0f)};
}

void FiniteGuard::report(const char *kind) const
{
    if (m_replaced > 0)
        qWarning("Korvantis: %s export replaced %lld non-finite values with defaults", kind,
                 static_cast<long long>(m_replaced));
}

} // namespace kr

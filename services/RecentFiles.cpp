/*
 * Maintains a bounded list whose entries all pass through normalize first, so that plain string
 * comparison recognises different spellings of one path.
 */
#include "services/RecentFiles.h"

#include <QDir>
#include <QFileInfo>

namespace kr {

RecentFiles::RecentFiles(int capacity) : m_capacity(capacity > 0 ? capacity : 1) {}

QString RecentFiles::normalize(const QString &path)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void RecentFiles::setPaths(const QStringList &paths)
{
    m_paths.clear();
    for (const QString &raw : paths) {
        if (m_paths.size() >= m_capacity)
            break;
        const QString path = normalize(raw);
        // Skipped entries use up no capacity: with capacity 2, the input A, A, B yields A, B.
        if (path.isEmpty() || m_paths.contains(path))
            continue;
        m_paths.append(path);
    }
}

void RecentFiles::add(const QString &raw)
{
    const QString path = normalize(raw);
    if (path.isEmpty())
        return;
    // Removing first turns a repeated add into a move: adding B to [A, B] gives [B, A].
    m_paths.removeAll(path);
    m_paths.prepend(path);
    while (m_paths.size() > m_capacity)
        m_paths.removeLast();
}

void RecentFiles::remove(const QString &raw)
{
    m_paths.removeAll(normalize(raw));
}

} // namespace kr

// The most-recently-used scene paths: normalised to absolute clean paths, de-duplicated
// (exact, case-sensitive) and bounded by a capacity of at least 1. Most recent first.
#pragma once

#include <QStringList>

namespace kr {

class RecentFiles
{
public:
    explicit RecentFiles(int capacity = 8);

    // Empty stays empty; otherwise the cleaned absolute path (no case folding, no symlinks).
    static QString normalize(const QString &path);

    int capacity() const { return m_capacity; }
    // Replaces the list with the first `capacity` distinct non-empty normalised entries.
    void setPaths(const QStringList &paths);
    // Moves (or inserts) the path to the front and trims to the capacity.
    void add(const QString &path);
    void remove(const QString &path);
    const QStringList &paths() const { return m_paths; }

private:
    int m_capacity;
    QStringList m_paths;
};

} // namespace kr

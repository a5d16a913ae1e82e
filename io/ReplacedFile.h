// The file a rename is about to replace, kept open across the rename when it is large: the
// rename then only drops a name, and giving the blocks of a few hundred megabytes back to the
// file system (tens to hundreds of milliseconds) happens when the descriptor is closed, on a
// helper thread. Small files, other kinds of file and files with further names are left
// alone. Linux (POSIX calls).
#pragma once

#include <QString>

class QFileDevice;

namespace kr {

class ReplacedFile
{
public:
    ReplacedFile() = default;
    // Opens `path` when it is a large regular file with one name; nothing otherwise.
    explicit ReplacedFile(const QString &path);
    // Keeps a second descriptor of the open `file` that is about to be discarded (a cancelled
    // export's temporary, whose pages may be on their way to the disk): its owner's close
    // then returns at once, and the wait for those pages happens on the helper thread. Hold
    // the ReplacedFile longer than `file` (declare it first).
    void holdOpen(const QFileDevice &file);
    // The last reference goes on a helper thread (here when none can be started).
    ~ReplacedFile();
    ReplacedFile(const ReplacedFile &) = delete;
    ReplacedFile &operator=(const ReplacedFile &) = delete;

private:
    int m_fd = -1;
};

} // namespace kr

#include "viewport/FaceMatch.h"

#include <algorithm>

namespace kr {

namespace {

// Looked at past every face of `now` that does not continue the next earlier face.
constexpr int kNearWindow = 16;

bool sameList(const QList<int> &a, const QList<int> &b)
{
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

void matchFaces(const QList<QList<int>> &was, const QList<QList<int>> &now, FaceMatch &match,
                int enough)
{
    const int oldFaces = int(was.size());
    const int faceCount = int(now.size());
    match.oldOf.assign(size_t(faceCount), -1);
    match.newOf.assign(size_t(oldFaces), -1);
    match.kept = 0;
    const QList<int> *before = was.constData();
    const QList<int> *after = now.constData();
    // Long searches (past a block of faces an edit took away) may read about two passes over
    // the earlier list in all; short ones always happen.
    long long budget = 2LL * oldFaces + 1024;
    int next = 0;
    for (int f = 0; f < faceCount && next < oldFaces; ++f) {
        if (match.kept + (faceCount - f) < enough)
            break; // too few could still be kept
        const QList<int> &face = after[f];
        int k = next;
        const int nearEnd = std::min(oldFaces, next + kNearWindow);
        while (k < nearEnd && !sameList(before[k], face))
            ++k;
        if (k == nearEnd && k < oldFaces) {
            if (budget <= 0)
                continue; // new, as far as can be told
            const int from = k;
            while (k < oldFaces && !sameList(before[k], face))
                ++k;
            budget -= k - from;
        }
        if (k >= oldFaces)
            continue; // a new face
        match.oldOf[size_t(f)] = k;
        match.newOf[size_t(k)] = f;
        ++match.kept;
        next = k + 1;
    }
}

} // namespace kr

// Which faces of an edited mesh are faces of the mesh before it: the same index list (shared,
// so unchanged), in the same order among the kept faces. Mesh uploads and the component
// overlay use it to redo only what an edit reached.
#pragma once

#include <QList>

#include <vector>

namespace kr {

struct FaceMatch {
    std::vector<int> oldOf; // per face of the new list: the earlier face it continues, or -1
    std::vector<int> newOf; // per face of the earlier list: the face it became, or -1
    int kept = 0;           // faces of the new list that continue one
};

// Matches `now` against `was`. Operators copy the faces they leave alone in order and add new
// ones after them or in their place, and undo brings removed faces back in front of kept
// ones, so the kept faces of both lists appear in the same order: they are paired up walking
// both lists, and a face of `now` is paired only with a face after the last one paired. The
// search past faces an edit took away is bounded, so a list unlike the earlier one costs a
// few passes over it at most; a face it does not find counts as new. The walk stops once fewer
// than `enough` faces could still be kept (the match then keeps fewer than `enough`).
void matchFaces(const QList<QList<int>> &was, const QList<QList<int>> &now, FaceMatch &match,
                int enough = 0);

} // namespace kr

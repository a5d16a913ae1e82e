/*
 * Keeps the operators in a vector in registration order, looks them up by a linear scan over id(),
 * and builds a sorted list of raw pointers on request. The pointers that find() and operators()
 * return are borrowed from that vector, so they dangle once clear() has run.
 */
#include "operators/OperatorRegistry.h"

#include <QtGlobal>

#include <algorithm>

namespace kr {

OperatorRegistry &OperatorRegistry::instance()
{
    // Created on first use, so registration from any static initializer finds it ready.
    static OperatorRegistry registry;
    return registry;
}

bool OperatorRegistry::registerOperator(std::unique_ptr<MeshOperator> op)
{
    if (!op)
        return false;
    // The first registration of an id wins. The rejected operator is deleted when op goes out of
    // scope.
    if (find(op->id())) {
        qWarning("Korvantis: duplicate operator id %s ignored", qPrintable(op->id()));
        return false;
    }
    m_operators.push_back(std::move(op));
    return true;
}

const MeshOperator *OperatorRegistry::find(const QString &id) const
{
    for (const auto &op : m_operators)
        if (op->id() == id)
            return op.get();
    return nullptr;
}

QList<const MeshOperator *> OperatorRegistry::operators() const
{
    QList<const MeshOperator *> list;
    list.reserve(qsizetype(m_operators.size()));
    for (const auto &op : m_operators)
        list.append(op.get());
    // Equal menuOrder() and name() leave the order open, as std::sort is not stable.
    std::sort(list.begin(), list.end(), [](const MeshOperator *a, const MeshOperator *b) {
        if (a->menuOrder() != b->menuOrder())
            return a->menuOrder() < b->menuOrder();
        return a->name() < b->name();
    });
    return list;
}

void OperatorRegistry::clear()
{
    m_operators.clear();
}

} // namespace kr

// The process-wide catalogue of edit operators. Each operator registers itself from a static
// initializer of its own source file (the core is an OBJECT library, so none is dropped by the
// linker); the registry owns the instances until exit.
#pragma once

#include "operators/MeshOperator.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace kr {

class OperatorRegistry
{
public:
    static OperatorRegistry &instance();

    // Takes ownership. A null pointer is ignored; an operator whose id() is already registered
    // is destroyed with the warning "Korvantis: duplicate operator id %s ignored". Returns true
    // when the operator was kept.
    bool registerOperator(std::unique_ptr<MeshOperator> op);
    // Exact id match; null when absent.
    const MeshOperator *find(const QString &id) const;
    // Non-owning, sorted by menuOrder() ascending, then name() ascending (case-sensitive).
    QList<const MeshOperator *> operators() const;
    // Deletes every registered operator.
    void clear();

private:
    OperatorRegistry() = default;
    std::vector<std::unique_ptr<MeshOperator>> m_operators;   // registration order
};

} // namespace kr

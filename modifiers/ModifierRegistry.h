// The process-wide catalogue of modifier kinds. Each kind registers one instance from a static
// initializer in its own source file (ModifierRegistration), so the registry is complete before
// main() runs and read-only afterwards; registration order is never relied on.
#pragma once

#include "modifiers/MeshModifier.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace kr {

class ModifierRegistry
{
public:
    // Created on first use, destroyed (with its modifiers) at process exit.
    static ModifierRegistry &instance();

    // Takes ownership. A null pointer is ignored; a second modifier with an id already
    // registered (exact comparison) is destroyed and the warning
    // "Korvantis: duplicate modifier id <id> ignored" is logged.
    void registerModifier(std::unique_ptr<MeshModifier> modifier);
    // Null when no registered modifier has exactly this id.
    MeshModifier *find(const QString &id) const;
    // All modifiers (not owned by the caller), by menuOrder() and then by name().
    QList<MeshModifier *> modifiers() const;

private:
    ModifierRegistry() = default;
    ModifierRegistry(const ModifierRegistry &) = delete;
    ModifierRegistry &operator=(const ModifierRegistry &) = delete;

    std::vector<std::unique_ptr<MeshModifier>> m_modifiers;
};

// Registers a modifier from a namespace-scope static object:
//   const ModifierRegistration registration(std::make_unique<MyModifier>());
struct ModifierRegistration {
    explicit ModifierRegistration(std::unique_ptr<MeshModifier> modifier)
    {
        ModifierRegistry::instance().registerModifier(std::move(modifier));
    }
};

} // namespace kr

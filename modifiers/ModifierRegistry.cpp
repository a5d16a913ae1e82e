// Registry storage and the sorted listing.
#include "modifiers/ModifierRegistry.h"

#include <QtGlobal>

#include <algorithm>

namespace kr {

ModifierRegistry &ModifierRegistry::instance()
{
    // A function-local static is built on the first call, so registrations in other source files
    // can reach it in whatever order their initializers run.
    static ModifierRegistry registry;
    return registry;
}

void ModifierRegistry::registerModifier(std::unique_ptr<MeshModifier> modifier)
{
    if (!modifier)
        return;
    const QString id = modifier->id();
    // The first registration of an id wins, which keeps find unambiguous.
    if (find(id)) {
        qWarning("Korvantis: duplicate modifier id %s ignored", qPrintable(id));
        return; // the duplicate is destroyed here
    }
    m_modifiers.push_back(std::move(modifier));
}

MeshModifier *ModifierRegistry::find(const QString &id) const
{
    for (const std::unique_ptr<MeshModifier> &modifier : m_modifiers)
        if (modifier->id() == id)
            return modifier.get();
    return nullptr;
}

QList<MeshModifier *> ModifierRegistry::modifiers() const
{
    QList<MeshModifier *> list;
    list.reserve(qsizetype(m_modifiers.size()));
    for (const std::unique_ptr<MeshModifier> &modifier : m_modifiers)
        list.append(modifier.get());
    // The name breaks ties between equal menu orders, so the listing does not hinge on initializer
    // order.
    std::sort(list.begin(), list.end(), [](const MeshModifier *a, const MeshModifier *b) {
        if (a->menuOrder() != b->menuOrder())
            return a->menuOrder() < b->menuOrder();
        return a->name() < b->name();
    });
    return list;
}

} // namespace kr

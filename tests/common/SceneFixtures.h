// Small pieces that scene, file and recovery tests build their documents from: PNG bytes of a
// plain image, a modifier stack entry, and a modifier kind that always fails. Header only: the
// modifier needs the core, which test programs link themselves.
#pragma once

#include "modifiers/MeshModifier.h"
#include "scene/Scene.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

namespace kr::test {

// A size × size PNG of one colour.
inline QByteArray pngBytes(int size, QRgb colour, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, size, format);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A stack entry with a fresh id of `scene`, named after its type without the "mod." prefix.
inline ModifierInstance stackEntry(Scene &scene, const QString &type,
                                   const QMap<QString, QVariant> &params, bool enabled = true)
{
    ModifierInstance entry;
    entry.id = scene.newId(QStringLiteral("mod"));
    entry.type = type;
    entry.name = type.mid(4);
    entry.enabled = enabled;
    entry.params = params;
    return entry;
}

// A modifier kind that exists only in tests: every evaluation fails with `message`. Register
// it once per test program.
class FailingModifier final : public MeshModifier
{
public:
    FailingModifier(QString id, QString name, QString message)
        : m_id(std::move(id)), m_name(std::move(name)), m_message(std::move(message))
    {
    }
    QString id() const override { return m_id; }
    QString name() const override { return m_name; }
    QString description() const override { return QString(); }
    int menuOrder() const override { return 999; }
    QList<ModifierParameter> parameters() const override { return {}; }
    Mesh evaluate(const Mesh &input, const QMap<QString, QVariant> &,
                  const ModifierContext &context) const override
    {
        if (context.error)
            *context.error = m_message;
        return input;
    }

private:
    QString m_id;
    QString m_name;
    QString m_message;
};

} // namespace kr::test

// The scene file's text written straight from the scene: the same bytes as
// QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Indented) (keys in sorted order,
// four-space indentation, Qt's number and string forms), or with QJsonDocument::Compact,
// without building the JSON tree.
#pragma once

#include <QByteArray>

#include <functional>

namespace kr {

class Scene;

// Receives the text piece by piece, in order; returning false stops the writer.
using SceneTextSink = std::function<bool(const char *data, qsizetype size)>;

// Size of the one buffer the text passes through on its way to the sink.
constexpr qsizetype kSceneTextBuffer = qsizetype(2) << 20;

// Qt's two text forms of a JSON document.
enum class SceneTextLayout { Indented, Compact };

// Writes the JSON text of `scene` to `sink` without ever holding it whole (the buffer grows
// only for a single name longer than itself). False when the sink stopped it.
bool writeSceneText(const Scene &scene, const SceneTextSink &sink,
                    SceneTextLayout layout = SceneTextLayout::Indented,
                    qsizetype bufferBytes = kSceneTextBuffer);

// The JSON text of `scene` in one array.
QByteArray sceneText(const Scene &scene, SceneTextLayout layout = SceneTextLayout::Indented);

// Qt's text for a JSON number holding `value`: a whole number up to 2^53 as an integer ("0"
// for both zeros), else the shortest form that reads back exactly, decimal unless the
// exponent form is shorter; "null" when not finite.
// `out` needs room for 32 characters; returns the end of the text.
char *jsonNumberText(double value, char *out);

} // namespace kr

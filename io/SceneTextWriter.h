// The scene file's text written straight from the scene: the same bytes as
// QJsonDocument(SceneIO::toJson(scene)).toJson(QJsonDocument::Indented) (keys in sorted order,
// four-space indentation, Qt's number and string forms), without building the JSON tree.
#pragma once

#include <QByteArray>

namespace kr {

class Scene;

// The indented JSON text of `scene`.
QByteArray sceneText(const Scene &scene);

// Qt's text for a JSON number holding `value`: a whole number up to 2^53 as an integer ("0"
// for both zeros), else the shortest form that reads back exactly, decimal unless the
// exponent form is shorter; "null" when not finite.
// `out` needs room for 32 characters; returns the end of the text.
char *jsonNumberText(double value, char *out);

} // namespace kr

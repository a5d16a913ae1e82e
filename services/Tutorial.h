// The built-in tutorial's model: eight fixed steps with their texts and actions, the current
// position and whether the user went past the last step. No user-interface code; the window
// shows the current step and stores the position in the settings.
#pragma once

#include <QList>
#include <QString>

namespace kr {

// What a step's action button does for the user. Each value has a fixed text id.
enum class TutorialAction {
    None = 0,           // "none"
    AddCube = 1,        // "add-cube"
    SelectMove = 2,     // "select-move"
    FaceMode = 3,       // "face-mode"
    AddSubdivision = 4, // "add-subdivision"
    OpenMaterial = 5,   // "open-material"
    OpenHistory = 6,    // "open-history"
    OpenSettings = 7,   // "open-settings"
};

struct TutorialStep
{
    QString title;
    QString body;
    QString hint; // secondary tip, shown smaller
    TutorialAction action = TutorialAction::None;
    QString actionLabel; // empty when `action` is None
};

class Tutorial
{
public:
    // The id of `action`; any value outside AddCube … OpenSettings gives "none".
    static QString actionId(TutorialAction action);
    // Exact, case-sensitive search of the ids; `*out` is set only on a match.
    static bool actionFromId(const QString &id, TutorialAction *out);
    static bool isKnownAction(const QString &id);

    Tutorial();

    const QList<TutorialStep> &steps() const { return m_steps; }
    int count() const { return int(m_steps.size()); }
    int index() const { return m_index; }
    bool finished() const { return m_finished; }

    // The step at index(); a shared empty step when there are none.
    const TutorialStep &current() const;
    // Advances; on the last step sets finished() instead.
    void next();
    // Clears finished() and steps back when possible.
    void previous();
    // Clears finished() and moves to `i` clamped to the steps.
    void setIndex(int i);
    void restart();
    void markFinished();

private:
    QList<TutorialStep> m_steps;
    int m_index = 0;
    bool m_finished = false;
};

} // namespace kr

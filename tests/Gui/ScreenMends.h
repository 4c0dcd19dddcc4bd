#pragma once

// Small driver steps the screen-mend classes share: a dialog found once it
// has faded in, answered by its own buttons.
#include "support/ScreenRig.h"
#include "support/TryTimeouts.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

namespace quelto::test {

// The open popup (dialog) with this object name, once it has faded in.
inline QObject* shownPopup(QQuickWindow* window, const QString& name)
{
    for (QObject* popup : openPopups(window->contentItem()))
        if (popup->objectName() == name && popup->property("opened").toBool())
            return popup;
    return nullptr;
}

// Clicks the positive or negative button of the open dialog and waits until
// it has gone (until its closing transition ends it still takes clicks).
inline bool answerDialog(ScreenRig& rig, const QString& name, bool positive)
{
    QObject* popup = nullptr;
    if (!QTest::qWaitFor([&] { return (popup = shownPopup(rig.window(), name)) != nullptr; }, QUELTO_TRY_TIMEOUT_MS))
        return false;
    auto* button = popup->property(positive ? "positiveButton" : "negativeButton").value<QQuickItem*>();
    if (!rig.click(button))
        return false;
    return QTest::qWaitFor(
        [&] {
            for (QObject* open : openPopups(rig.window()->contentItem()))
                if (open->objectName() == name)
                    return false;
            return true;
        },
        QUELTO_TRY_TIMEOUT_MS);
}

// Replaces what a text field holds by the text, as a user does: click into
// it, select all, erase, type.
inline bool retype(ScreenRig& rig, QQuickItem* field, const QString& text)
{
    if (!rig.click(field))
        return false;
    QTest::keyClick(rig.window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(rig.window(), Qt::Key_Backspace);
    return rig.type(field, text);
}

// Enters the cloud credentials in the session chooser, opened from the
// action bar, and accepts it.
inline bool enterCloudCredentials(ScreenRig& rig, const QString& user, const QString& password)
{
    // The start's modal progress dialog takes the clicks until it has gone.
    if (!rig.waitUntilStartProgressGone())
        return false;
    QQuickItem* action = nullptr;
    if (!QTest::qWaitFor([&] { return (action = rig.findItem("action_Session")) != nullptr && action->isVisible(); },
                         QUELTO_TRY_TIMEOUT_MS)
        || !rig.click(action)) {
        qWarning("the session chooser's action could not be clicked");
        return false;
    }
    QObject* chooser = nullptr;
    if (!QTest::qWaitFor([&] { return (chooser = shownPopup(rig.window(), "sessionChooser")) != nullptr; },
                         QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("the session chooser did not open");
        return false;
    }
    return retype(rig, rig.findItem("userField"), user) && retype(rig, rig.findItem("passwordField"), password)
           && answerDialog(rig, "sessionChooser", true);
}

} // namespace quelto::test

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

} // namespace quelto::test

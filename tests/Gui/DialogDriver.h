#pragma once

#include <QMetaObject>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include "support/ScreenRig.h"
#include "support/TryTimeouts.h"

namespace quelto::test {

// The rig's main window's objects by name, popups included (they are no
// items of the window's tree).
inline QObject* findObject(ScreenRig& rig, const QString& name)
{
    QQuickWindow* window = rig.window();
    return window != nullptr ? window->findChild<QObject*>(name) : nullptr;
}

// An item by name below one object (a dialog whose twin items may exist
// elsewhere in the window).
inline QQuickItem* itemIn(QObject* root, const QString& name)
{
    return root != nullptr ? root->findChild<QQuickItem*>(name) : nullptr;
}

inline QQuickItem* findBelow(QQuickItem* root, const QString& name)
{
    if (root == nullptr)
        return nullptr;
    if (root->objectName() == name)
        return root;
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children)
        if (QQuickItem* found = findBelow(child, name))
            return found;
    return nullptr;
}

// A popup's content and buttons lie in the item tree below its own popup
// item (the parent of its content item), not below the popup object.
inline QQuickItem* popupItem(QObject* popup, const QString& name)
{
    auto* content = popup != nullptr ? popup->property("contentItem").value<QQuickItem*>() : nullptr;
    return content != nullptr ? findBelow(content->parentItem(), name) : nullptr;
}

// A visible entry of that text in an open menu (not a tile or button of the
// same text); a loaded machine takes its time to open the menu. Null when
// none shows within a minute.
inline QQuickItem* menuEntry(ScreenRig& rig, const QString& text)
{
    QQuickWindow* window = rig.window();
    if (window == nullptr)
        return nullptr;
    const auto entry = [window, &text]() -> QQuickItem* {
        QList<QQuickItem*> items{window->contentItem()};
        for (int i = 0; i < items.size(); ++i) {
            QQuickItem* candidate = items.at(i);
            if (candidate->inherits("QQuickItemDelegate") && candidate->isVisible()
                && candidate->property("text").toString() == text)
                return candidate;
            items += candidate->childItems();
        }
        return nullptr;
    };
    QQuickItem* found = nullptr;
    (void)QTest::qWaitFor([&] { return (found = entry()) != nullptr; }, 60000);
    return found;
}

// The main window's bar action of that text as the user finds it: its
// button, or its entry in the bar's overflow menu once that is opened. Null
// when the bar offers no such action.
inline QQuickItem* barAction(ScreenRig& rig, const QString& text)
{
    QQuickWindow* window = rig.window();
    if (window == nullptr)
        return nullptr;
    const auto shown = [window](const QString& name) -> QQuickItem* {
        for (QQuickItem* found : itemsNamed(window->contentItem(), name))
            if (found->isVisible())
                return found;
        return nullptr;
    };
    if (QQuickItem* button = shown("action_" + text))
        return button;
    QQuickItem* overflow = shown("actionBarOverflow");
    if (overflow == nullptr || !rig.click(overflow))
        return nullptr;
    return menuEntry(rig, text);
}

// Opens one of the main window's dialogs as the user does, by its bar
// action; true once the dialog is open.
inline bool openByAction(ScreenRig& rig, const QString& text, QObject* dialog)
{
    // The user waits until the start's progress dialog over the window has
    // gone; a click before lands on it.
    if (!rig.waitUntilStartProgressGone())
        return false;
    QQuickItem* action = barAction(rig, text);
    if (dialog == nullptr || action == nullptr || !rig.click(action)) {
        qWarning("no action \"%s\" to click; shown: %s", qPrintable(text), qPrintable(rig.shownTexts().join(" | ")));
        return false;
    }
    if (QTest::qWaitFor([dialog] { return dialog->property("opened").toBool(); }, 60000))
        return true;
    qWarning("\"%s\" did not open %s; shown: %s", qPrintable(text), qPrintable(dialog->objectName()),
             qPrintable(rig.shownTexts().join(" | ")));
    return false;
}

// The user's choice in a drop-down: the field clicked open, its list
// scrolled to the entry and the entry clicked. True once the list has closed
// on that entry; a failure says which step did not take.
inline bool pickInDropDown(ScreenRig& rig, QQuickItem* menu, int index)
{
    const QString name = menu != nullptr ? menu->objectName() : QStringLiteral("(none)");
    if (menu == nullptr || !rig.click(menu)) {
        qWarning("%s: no drop-down to click", qPrintable(name));
        return false;
    }
    auto* popup = menu->property("popup").value<QObject*>();
    if (popup == nullptr
        || !QTest::qWaitFor([popup] { return popup->property("opened").toBool(); }, QUELTO_TRY_TIMEOUT_MS)) {
        qWarning("%s: its list did not open", qPrintable(name));
        return false;
    }
    auto* list = popup->property("contentItem").value<QQuickItem*>();
    if (list == nullptr)
        return false;
    // ListView.Contain: scrolled only as far as the entry needs.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 4));
    QQuickItem* entry = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, entry), Q_ARG(int, index));
    if (entry == nullptr || !rig.click(entry)) {
        qWarning("%s: entry %d not clickable", qPrintable(name), index);
        return false;
    }
    return QTest::qWaitFor(
        [popup, menu, index] {
            return !popup->property("visible").toBool() && menu->property("currentIndex").toInt() == index;
        },
        QUELTO_TRY_TIMEOUT_MS);
}

inline QVariant callQml(QObject* target, const char* function, const QVariantList& args = {})
{
    QVariant result;
    switch (args.size()) {
    case 0:
        QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result));
        break;
    case 1:
        QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args.at(0)));
        break;
    default:
        QMetaObject::invokeMethod(target, function, Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, args.at(0)),
                                  Q_ARG(QVariant, args.at(1)));
        break;
    }
    return result;
}

// Calls that record themselves in one journal; put in place of a context
// object so its calls show.
class CallJournal : public QObject
{
    Q_OBJECT
public:
    CallJournal(const QString& name, QStringList* journal, QObject* parent = nullptr)
        : QObject(parent)
        , name(name)
        , journal(journal)
    {
    }
    Q_INVOKABLE void reloadStorables() { journal->append(name + ".reloadStorables"); }
    Q_INVOKABLE void checkStart() { journal->append(name + ".checkStart"); }
    Q_INVOKABLE void setEnabled(bool enabled) { journal->append(name + ".setEnabled " + (enabled ? "true" : "false")); }

private:
    QString name;
    QStringList* journal;
};

} // namespace quelto::test

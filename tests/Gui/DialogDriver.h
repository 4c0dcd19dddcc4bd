#pragma once

#include <QMetaObject>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariant>

#include "support/ScreenRig.h"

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

/*
 * Filters events at the application object, so eventFilter sees them before their receivers do and
 * reports input through a signal without details.
 */
#include "Gui/InputDetector.h"

#include <QCoreApplication>
#include <QEvent>

InputDetector::InputDetector(QObject* parent)
    : QObject(parent)
{
    // Without an application object nothing is installed and the signal never comes.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

bool InputDetector::eventFilter(QObject*, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        emit userEventOccurred();
        break;
    default:
        break;
    }
    // Returning true would swallow the event.
    return false;
}

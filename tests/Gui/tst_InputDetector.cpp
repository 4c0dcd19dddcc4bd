// The input detector: which events count as the user's own actions, and that
// every event still reaches its target.
#include "Gui/InputDetector.h"
#include "support/TestRegistry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QtTest>
#include <memory>

namespace QUELTO_TEST_FILE {

namespace {

// Records the types of the events it receives.
class EventSink : public QObject
{
public:
    // Holds the types in order of arrival, repeats included, so a lost event and one delivered
    // twice both show.
    QList<QEvent::Type> received;

protected:
    // Event filters run before this function. If one swallowed the event, nothing would be
    // recorded. The base class still handles the event afterwards.
    bool event(QEvent* e) override
    {
        received << e->type();
        return QObject::event(e);
    }
};

// Builds the event class that belongs to the type, because code receiving an event casts it
// according to its type.
std::unique_ptr<QEvent> makeEvent(QEvent::Type type)
{
    const QPointF at(5, 5);
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return std::make_unique<QMouseEvent>(type, at, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return std::make_unique<QTouchEvent>(type);
    case QEvent::Wheel:
        // An angle of 120 is one notch of an ordinary mouse wheel.
        return std::make_unique<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                             Qt::NoScrollPhase, false);
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        return std::make_unique<QFocusEvent>(type);
    default:
        // The timer row ends here. A plain QEvent is enough, as the sink inherits a timerEvent()
        // that does nothing.
        return std::make_unique<QEvent>(type);
    }
}

} // namespace

class InputDetectorTest : public QObject
{
    Q_OBJECT
private slots:
    void reportsUserActionsOnly_data()
    {
        // The type travels as an int, which needs no metatype declaration, and is cast back when
        // the event is made.
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("reported");
        // clang-format off
        QTest::newRow("mouse press")   << int(QEvent::MouseButtonPress)   << true;
        QTest::newRow("mouse release") << int(QEvent::MouseButtonRelease) << true;
        QTest::newRow("mouse move")    << int(QEvent::MouseMove)          << true;
        QTest::newRow("key press")     << int(QEvent::KeyPress)           << true;
        QTest::newRow("key release")   << int(QEvent::KeyRelease)         << true;
        QTest::newRow("touch begin")   << int(QEvent::TouchBegin)         << true;
        QTest::newRow("touch update")  << int(QEvent::TouchUpdate)        << true;
        QTest::newRow("touch end")     << int(QEvent::TouchEnd)           << true;
        // Wheel events are expected not to be reported, although mouse moves are.
        QTest::newRow("wheel")         << int(QEvent::Wheel)              << false;
        QTest::newRow("focus in")      << int(QEvent::FocusIn)            << false;
        QTest::newRow("timer")         << int(QEvent::Timer)              << false;
        // clang-format on
    }

    void reportsUserActionsOnly()
    {
        QFETCH(int, type);
        QFETCH(bool, reported);
        // The detector is never attached to the target, so it has to watch the whole application
        // from its construction on.
        InputDetector detector;
        EventSink target;
        QSignalSpy spy(&detector, &InputDetector::userEventOccurred);
        std::unique_ptr<QEvent> e = makeEvent(QEvent::Type(type));
        // sendEvent() delivers before it returns, so the counts can be checked at once without
        // waiting. It does not take ownership; the unique_ptr deletes the event.
        QCoreApplication::sendEvent(&target, e.get());
        QCOMPARE(spy.count(), reported ? 1 : 0);
        // The filter only watches: the target still gets the event.
        QCOMPARE(target.received, QList<QEvent::Type>{QEvent::Type(type)});
    }
};

QUELTO_TEST_CLASS(InputDetectorTest)

} // namespace QUELTO_TEST_FILE

#include "tst_InputDetector.moc"

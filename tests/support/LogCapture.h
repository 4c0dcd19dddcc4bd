#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every log line of the process while it lives (and still passes
// them on to the handler before it), so tests can assert on log texts.
namespace quelto::test {

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Lines as "<category>: <text>", in order.
    QStringList lines() const;
    // Lines of one severity that contain `text`.
    int count(const QString& text, QtMsgType type = QtDebugMsg) const;
    bool contains(const QString& text) const;
    // Lines of warnings, critical messages and failures, in order.
    QStringList warningsAndWorse() const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    struct Line
    {
        QtMsgType type;
        QString text;
    };
    mutable QMutex mutex;
    QList<Line> recorded;
    QtMessageHandler previous = nullptr;
    LogCapture* outer = nullptr;
};

} // namespace quelto::test

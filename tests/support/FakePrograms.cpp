#include "support/FakePrograms.h"

#include "support/TestEnvironment.h"

#include <QDir>

namespace quelto::test {

FakePrograms::FakePrograms(Scope scope)
    : previousPath(qgetenv("PATH"))
    , scope(scope)
{
    // Stays without files, so hidePrograms can make it the whole PATH.
    QDir(folder.path()).mkpath(QStringLiteral("empty"));
    if (scope == ChildProcesses)
        return;
    qputenv("PATH", QByteArray(QUELTO_FAKE_PROGRAMS_DIR) + ':' + previousPath);
    qputenv("QUELTO_FAKE_OUTPUT_DIR", folder.path().toLocal8Bit());
    qputenv("QUELTO_FAKE_ARGS", (folder.path() + QStringLiteral("/calls.txt")).toLocal8Bit());
}

FakePrograms::~FakePrograms()
{
    if (scope == ChildProcesses)
        return;
    qputenv("PATH", previousPath);
    qunsetenv("QUELTO_FAKE_OUTPUT_DIR");
    qunsetenv("QUELTO_FAKE_ARGS");
}

void FakePrograms::setOutput(const QString& program, const QByteArray& output, const QString& firstArgument)
{
    // Program "ip" with first argument "addr" gives ip-addr.txt; without one, ip.txt.
    const QString name = firstArgument.isEmpty() ? program : program + QLatin1Char('-') + firstArgument;
    writeFile(folder.path() + QLatin1Char('/') + name + QStringLiteral(".txt"), output);
}

void FakePrograms::setScript(const QString& program, const QByteArray& lines)
{
    writeFile(folder.path() + QLatin1Char('/') + program + QStringLiteral(".sh"), lines);
}

QList<QStringList> FakePrograms::calls() const
{
    QList<QStringList> result;
    const QString text = QString::fromLocal8Bit(readFile(folder.path() + QStringLiteral("/calls.txt")));
    // A bracketed line is an argument of the latest call: the lines ping, [-c], [1] become {ping,
    // -c, 1}.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('[')) && !result.isEmpty())
            result.last().append(line.mid(1, line.size() - 2));
        else
            result.append(QStringList{line});
    }
    return result;
}

void FakePrograms::applyTo(QProcessEnvironment& env) const
{
    env.insert(QStringLiteral("PATH"), QStringLiteral(QUELTO_FAKE_PROGRAMS_DIR ":")
                                           + env.value(QStringLiteral("PATH"), QString::fromLocal8Bit(previousPath)));
    env.insert(QStringLiteral("QUELTO_FAKE_OUTPUT_DIR"), folder.path());
    env.insert(QStringLiteral("QUELTO_FAKE_ARGS"), folder.path() + QStringLiteral("/calls.txt"));
}

void FakePrograms::hidePrograms()
{
    qputenv("PATH", (folder.path() + QStringLiteral("/empty")).toLocal8Bit());
}

} // namespace quelto::test

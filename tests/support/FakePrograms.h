#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quelto::test {

// Puts the stand-in scripts for "ping", "iwconfig" and "ip" first on this
// process's PATH while it lives (and restores PATH after). Each script
// prints "<program>-<first argument>.txt" or "<program>.txt" from the
// output folder and records its calls.
class FakePrograms
{
public:
    // ThisProcess changes this process's environment while the object lives;
    // ChildProcesses leaves it alone and only fills environments handed to
    // applyTo (a program the test starts).
    enum Scope { ThisProcess, ChildProcesses };
    explicit FakePrograms(Scope scope = ThisProcess);
    ~FakePrograms();
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // Canned output of `program` (for its first argument when given).
    void setOutput(const QString& program, const QByteArray& output, const QString& firstArgument = QString());
    // Shell lines the stand-in for `program` runs after its canned output,
    // with its arguments as $1...; only "ping" has this.
    void setScript(const QString& program, const QByteArray& lines);
    // Every call so far: the program name followed by its arguments.
    QList<QStringList> calls() const;
    // A PATH where none of the programs exists.
    void hidePrograms();
    // Puts the stand-ins first on the PATH of env and points them at this
    // object's outputs and call record.
    void applyTo(QProcessEnvironment& env) const;

private:
    QTemporaryDir folder;
    QByteArray previousPath;
    Scope scope;
};

} // namespace quelto::test

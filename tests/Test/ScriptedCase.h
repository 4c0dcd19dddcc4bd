#pragma once

#include "Test/TestCase.h"

#include <QList>
#include <QString>

// A case whose course a test sets: its id, whether its preconditions hold,
// the result it ends with and whether it ends within its own start or only
// when the test calls finish().
class ScriptedCase : public TestCase
{
    Q_OBJECT
public:
    ScriptedCase(int id, ResultCode endResult, bool endsInStart = true, bool preconditionsHold = true)
        : caseId(id)
        , endResult(endResult)
        , endsInStart(endsInStart)
        , preconditionsHold(preconditionsHold)
    {
        testParts.append(QStringLiteral("Part 1: Do the work"));
        testParts.append(QStringLiteral("Part 2: Check the work"));
    }

    bool checkPreconditions() override
    {
        startLogPreconditions();
        if (preconditionsHold)
            logPreconSuccess();
        else
            logPreconFailed(QStringLiteral("the script says so"));
        endLogPreconditions();
        return preconditionsHold;
    }

    void run() override
    {
        ++nesting;
        maxNesting = qMax(maxNesting, nesting);
        TestCase::run();
        overallResult = RESULT_RUNNING;
        testStart();
        if (endsInStart)
            finish();
        --nesting;
    }

    void finish()
    {
        overallResult = endResult;
        testEnd();
    }

    QString Name() override { return nameOverride.isEmpty() ? TestCase::Name() : nameOverride; }
    int Id() override { return caseId; }

    void setStep(quint16 step) { currentTestStep = step; }

    QString nameOverride;
    // Cases running their start at the same time, over all scripted cases.
    static inline int nesting = 0;
    static inline int maxNesting = 0;

private:
    int caseId;
    ResultCode endResult;
    bool endsInStart;
    bool preconditionsHold;
};

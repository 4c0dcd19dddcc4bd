// The process entry: prepares settings, logging, the application's identity,
// the command line and the language, then runs the application object
// Quelto until the user quits.
#include "Log/LoggingHelper.h"
#include "Quelto.h"
#include "QueltoHelper.h"
#include "QuitSignals.h"
#include "SettingsDefaults.h"
#include "StartUp.h"
#include "Update/Signing/ReleaseKeys.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <QLocale>
#include <QTranslator>

// Created before main runs and kept until the process exits, so messages of
// the last moments still reach the log files.
LoggingHelper logHelper;

// Every message of every thread goes unchanged to the log files and, when
// asked, to standard output.
static void messageOutput(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    logHelper.appendLog(type, context, msg);
}

int main(int argc, char* argv[])
{
    setAllocatorOptions();
    // The program trusts only the release keys it was built with.
    ReleaseKeys::seal();

    // Before the handler exists: reaches only the toolkit's default output.
    qDebug("Quelto Application started.");

    prepareBeforeApplication();

    auto* app = new QApplication(argc, argv);
    prepareApplication(logHelper, messageOutput);

    // Help, version and command-line errors end the process here, before
    // any component exists.
    auto* parser = new QCommandLineParser;
    parser->addHelpOption();
    parser->addVersionOption();
    auto* testOption = new QCommandLineOption(QStringLiteral("test"), QStringLiteral("List of testcases to execute"),
                                              QStringLiteral("testlist"));
    auto* exitOption = new QCommandLineOption(QStringLiteral("exit-after-test"),
                                              QStringLiteral("Application stops after tests are run."));
    parser->addOption(*testOption);
    parser->addOption(*exitOption);
    parser->process(*app);

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    auto* translator = new QTranslator;
    installLanguage(translator);

    // SIGTERM and SIGINT end the loop as a user's quit does, so the
    // application object is torn down in order; one arriving during the
    // construction is served once the loop runs.
    auto* quitSignals = new QuitSignals;
    QObject::connect(quitSignals, &QuitSignals::quitRequested, app, &QCoreApplication::quit);

    auto* quelto = new Quelto;

    const QString tests = parser->value(*testOption);
    const bool exitAfterTest = parser->isSet(*exitOption);
    qDebug().noquote() << QStringLiteral(" tests to execute: ") + tests + QStringLiteral(" exit after tests: ")
                              + (exitAfterTest ? QStringLiteral("true") : QStringLiteral("false"));
    quelto->scheduleTests(tests, exitAfterTest);

    // The loop's exit code is passed on only for a self-test run that ends
    // the application: it tells whether every case passed.
    const int loopStatus = app->exec();

    delete quitSignals;

    delete quelto;
    delete translator;
    delete testOption;
    delete exitOption;
    delete parser;
    delete app;
    return exitAfterTest && !tests.isEmpty() ? loopStatus : 0;
}

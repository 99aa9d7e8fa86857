/*
 * Lets a test run a program from a folder of its choosing and see how it ended. The copy functions
 * put an executable in place and return its path, which the run functions then start as a child
 * process. Both runs block the caller under time limits and hand back an ExecutableRun, while
 * writeProfileConfig prepares the home folder that runUntilShown points the child at.
 */
#include "support/copiedexecutable.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace larkspan::test {

QString copyExecutable(const QString &folder) {
    const QString copy = QDir(folder).filePath(QStringLiteral("larkspan"));
    // QFile::copy never overwrites, so a second call with the same folder returns an empty string.
    if (!QFile::copy(QStringLiteral(LARKSPAN_BINARY_DIR) + QStringLiteral("/larkspan"), copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return copy;
}

QString copyRunningTest(const QString &folder) {
    const QString program = QCoreApplication::applicationFilePath();
    const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
    if (!QFile::copy(program, copy) ||
        !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return {};
    return copy;
}

ExecutableRun runTestFunction(const QString &program, const QString &function, const QProcessEnvironment &extra) {
    QProcess test;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Inserted last, so a variable in `extra` replaces the inherited one and even the platform set
    // above.
    env.insert(extra);
    test.setProcessEnvironment(env);
    test.setWorkingDirectory(QFileInfo(program).absolutePath());
    // QtTest reports on stdout by default, so the channels are merged and `errors` holds the whole
    // test log, not just stderr.
    test.setProcessChannelMode(QProcess::MergedChannels);
    test.start(program, {function});
    ExecutableRun run;
    run.started = test.waitForStarted(5000);
    // Finishing is awaited only if the start worked. On a timeout `finished` stays false, so check
    // it before relying on `status` or `exitCode`; the QProcess destructor kills a child that is
    // still running.
    run.finished = run.started && test.waitForFinished(120000);
    run.status = test.exitStatus();
    run.exitCode = test.exitCode();
    run.errors = QString::fromLocal8Bit(test.readAll());
    return run;
}

bool writeProfileConfig(const QString &home, const QByteArray &json) {
    if (!QDir().mkpath(QDir(home).filePath(QStringLiteral(".Larkspan"))))
        return false;
    // mkpath also succeeds when the folder exists, and WriteOnly truncates, so a second call
    // replaces the earlier config.
    QFile config(QDir(home).filePath(QStringLiteral(".Larkspan/config.json")));
    return config.open(QIODevice::WriteOnly) && config.write(json) == json.size();
}

ExecutableRun runUntilShown(const QString &executable, const QString &home, const QString &workingDirectory,
                            const QProcessEnvironment &extra) {
    QProcess larkspan;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LARKSPAN_STARTUP_PAUSES"), QStringLiteral("0"));
    env.insert(QStringLiteral("LARKSPAN_EXIT_AFTER_SHOW"), QStringLiteral("1"));
    // Comes after the defaults, so a caller can override any of them, HOME included.
    env.insert(extra);
    larkspan.setProcessEnvironment(env);
    larkspan.setWorkingDirectory(workingDirectory);
    larkspan.start(executable);
    ExecutableRun run;
    run.started = larkspan.waitForStarted(5000);
    run.finished = run.started && larkspan.waitForFinished(60000);
    run.status = larkspan.exitStatus();
    run.exitCode = larkspan.exitCode();
    // Only stderr is kept here, unlike in runTestFunction.
    run.errors = QString::fromLocal8Bit(larkspan.readAllStandardError());
    return run;
}

} // namespace larkspan::test

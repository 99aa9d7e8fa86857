#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace larkspan::test {

// Copies the real larkspan executable of this build into `folder`; the
// copy's path, or an empty string when it could not be made.
QString copyExecutable(const QString &folder);

// Writes a profile's config.json under `home`; false when it could not.
bool writeProfileConfig(const QString &home, const QByteArray &json);

// How a started copy ended.
struct ExecutableRun {
    bool started = false;
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString errors;
};

// Starts `executable` offscreen with `home` as its profile, from
// `workingDirectory`, with the splash pauses off, and waits for it to quit
// right after its window shows. `extra` adds to the environment.
ExecutableRun runUntilShown(const QString &executable, const QString &home, const QString &workingDirectory,
                            const QProcessEnvironment &extra = {});

// Copies the running test program into `folder` under its own name; the
// copy's path, or an empty string when it could not be made.
QString copyRunningTest(const QString &folder);

// Runs one test function of a copied test program, offscreen, from its own
// folder, `extra` added to its environment.
ExecutableRun runTestFunction(const QString &program, const QString &function, const QProcessEnvironment &extra = {});

} // namespace larkspan::test

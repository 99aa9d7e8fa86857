/*
 * Runs outside programs synchronously and records how far each got: found, finished, then exit
 * code and output. Every early return leaves the later fields at their defaults, so ok() is true
 * only for a complete run that returned 0. The LibreOffice conversion is one such run with
 * prepared arguments.
 */
#include "support/validators.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

namespace larkspan::test {

QString ToolRun::describe(const QString &program) const {
    if (!found)
        return QStringLiteral("%1 is not installed (make test installs it)").arg(program);
    if (!finished)
        return QStringLiteral("%1 did not finish in time").arg(program);
    // The last arg call fills %3 and %4 in one pass, so a "%4" inside the tool's own errors is not
    // taken for a placeholder. Each stream is cut to 2000 bytes.
    return QStringLiteral("%1 exited with %2: %3%4")
        .arg(program)
        .arg(exitCode)
        .arg(QString::fromUtf8(errors.left(2000)), QString::fromUtf8(output.left(2000)));
}

ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs, const QByteArray &input) {
    ToolRun run;
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return run;
    run.found = true;
    QProcess process;
    process.start(path, arguments);
    if (!process.waitForStarted(30000))
        return run;
    if (!input.isEmpty())
        process.write(input);
    // Closed even without input, so a tool that reads standard input meets its end instead of
    // waiting until the timeout.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    // A crash has no meaningful exit code; -1 keeps ok() false.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput();
    run.errors = process.readAllStandardError();
    return run;
}

ToolRun convertWithLibreOffice(const QString &input, const QString &format, const QString &outputDir) {
    QDir().mkpath(outputDir);
    // Must outlive the run, which it does because runTool blocks; the folder is removed on return.
    QTemporaryDir profile;
    return runTool(QStringLiteral("soffice"),
                   {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile.path()).toString(),
                    QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"), format,
                    QStringLiteral("--outdir"), outputDir, input});
}

} // namespace larkspan::test

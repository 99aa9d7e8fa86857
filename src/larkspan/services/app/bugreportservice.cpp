/*
 * Collects facts about the program and the machine and composes them, with the user's words and an
 * optional traceback, into a plain-text bug report. A caller first takes a context from
 * collectContext, then passes that same context to buildMailtoUrl or clipboardPayload. Both take
 * their text from subject and buildReportBody, so the link and the clipboard copy say the same.
 * Any traceback goes through normaliseTraceback before it is used or tested.
 */
#include "services/app/bugreportservice.h"

#include "utils/version.h"

#include <QDir>
#include <QSysInfo>
#include <QUrl>
#include <QtGlobal>

namespace larkspan {

namespace {

// A blank value would leave a gap in the report line; a value that isn't blank is returned
// untrimmed.
QString orUnknown(const QString &value) { return value.trimmed().isEmpty() ? QStringLiteral("unknown") : value; }

// Qt gives kernel names in lower case, such as "winnt"; a kernel not listed here passes through as
// Qt names it.
QString platformName() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == QLatin1String("linux"))
        return QStringLiteral("Linux");
    if (kernel == QLatin1String("darwin"))
        return QStringLiteral("Darwin");
    if (kernel == QLatin1String("winnt"))
        return QStringLiteral("Windows");
    return kernel;
}

// With no exclusions, line breaks become %0A and spaces %20, so the text cannot break up the URL
// it is placed in.
QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text, {}, {})); }

} // namespace

QStringList BugReportContext::asDisplayLines() const {
    QString version = appVersion;
    if (!gitHash.isEmpty())
        version += QStringLiteral(" (build %1)").arg(gitHash);
    // The three-argument arg() fills all places in one pass, so a percent sign inside a system
    // value is not taken for a placeholder.
    return {QStringLiteral("Larkspan: v") + version,
            QStringLiteral("Operating System: %1 %2 (%3)").arg(osName, osRelease, osMachine),
            QStringLiteral("C++ runtime: ") + runtimeVersion, QStringLiteral("Qt: ") + qtVersion};
}

QString BugReportContext::asBodyBlock() const { return asDisplayLines().join(QLatin1Char('\n')); }

BugReportContext BugReportService::collectContext(const QString &gitHash) {
    BugReportContext context;
    context.appVersion = QLatin1String(VERSION);
    context.gitHash = gitHash;
    context.osName = orUnknown(platformName());
    context.osRelease = orUnknown(QSysInfo::kernelVersion());
    context.osMachine = orUnknown(QSysInfo::currentCpuArchitecture());
#if defined(__clang__)
    // Clang also defines __GNUC__, so it has to be tested first or it would be reported as GCC.
    context.runtimeVersion = QStringLiteral("clang %1 (C++%2)").arg(QLatin1String(__clang_version__)).arg(__cplusplus);
#elif defined(__GNUC__)
    context.runtimeVersion = QStringLiteral("GCC %1 (C++ %2)").arg(QLatin1String(__VERSION__)).arg(__cplusplus);
#else
    context.runtimeVersion = QStringLiteral("C++ %1").arg(__cplusplus);
#endif
    // QT_VERSION_STR is the Qt compiled against and qVersion() the one loaded at run time; both
    // are shown because a shared Qt can differ from the headers.
    const char *running = qVersion();
    context.qtVersion = running ? QStringLiteral(QT_VERSION_STR " / Qt ") + QString::fromLatin1(running)
                                : QStringLiteral("Qt version not available");
    return context;
}

QString BugReportService::normaliseTraceback(const std::optional<QString> &traceback) {
    if (!traceback)
        return {};
    QString text = traceback->trimmed();
    const QString home = QDir::cleanPath(QDir::homePath());
    // A home folder of "/" has size 1 and is left alone, since replacing it would turn every slash
    // in the trace into "~". Otherwise "/home/user/a.cpp" becomes "~/a.cpp".
    if (!text.isEmpty() && home.size() > 1)
        text.replace(home, QStringLiteral("~"));
    return text;
}

QString BugReportService::subject(const BugReportContext &context, const std::optional<QString> &traceback) {
    // Tested after normalising, so a traceback of nothing but white space does not mark the report
    // as a crash.
    const bool crash = !normaliseTraceback(traceback).isEmpty();
    return QStringLiteral("Larkspan Bug Report") + (crash ? QStringLiteral(" (crash)") : QString()) +
           QStringLiteral(" \u2014 v") + context.appVersion;
}

QString BugReportService::buildReportBody(const QString &userDescription, const BugReportContext &context,
                                          const std::optional<QString> &traceback) {
    const QString description = userDescription.trimmed();
    QStringList lines;
    lines << (description.isEmpty() ? QStringLiteral("(no description provided)") : description) << QString()
          << QStringLiteral("---") << QStringLiteral("Environment (auto-collected):") << context.asDisplayLines();
    // The traceback section, rule and heading included, is left out when nothing remains after
    // normalising.
    const QString trace = normaliseTraceback(traceback);
    if (!trace.isEmpty())
        lines << QString() << QStringLiteral("---") << QStringLiteral("Most recent traceback (auto-collected):")
              << trace;
    lines << QString() << QStringLiteral("Sent from Larkspan. Manuscript content is never included.");
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString BugReportService::buildMailtoUrl(const QString &userDescription, const BugReportContext &context,
                                         const QString &address, const std::optional<QString> &traceback) {
    // The address goes in as given; only the subject and the body are encoded.
    return QStringLiteral("mailto:") + address + QStringLiteral("?subject=") + encoded(subject(context, traceback)) +
           QStringLiteral("&body=") + encoded(buildReportBody(userDescription, context, traceback));
}

QString BugReportService::clipboardPayload(const QString &userDescription, const BugReportContext &context,
                                           const QString &address, const std::optional<QString> &traceback) {
    // Plain text for pasting, so nothing is percent-encoded; a blank line parts the two headers
    // from the body.
    return QStringLiteral("To: ") + address + QStringLiteral("\nSubject: ") + subject(context, traceback) +
           QStringLiteral("\n\n") + buildReportBody(userDescription, context, traceback);
}

} // namespace larkspan

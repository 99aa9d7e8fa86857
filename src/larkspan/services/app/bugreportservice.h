#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace larkspan {

// The support mailbox bug reports are addressed to.
inline constexpr char BUG_REPORT_ADDRESS[] = "bugs@larkspan.app";

// What a bug report says about the program and the machine, collected once
// when the report is composed so that what is shown is what is sent.
struct BugReportContext {
    QString appVersion;
    QString gitHash;
    QString osName;
    QString osRelease;
    QString osMachine;
    QString runtimeVersion;
    QString qtVersion;

    // Exactly four lines: program, operating system, runtime, Qt.
    QStringList asDisplayLines() const;
    QString asBodyBlock() const;
};

// Composes bug-report mails; no state, no widgets, no failures.
class BugReportService {
public:
    static BugReportContext collectContext(const QString &gitHash = {});
    // Blank becomes empty; the home folder reads "~", so the view and the
    // mail never carry the author's account name.
    static QString normaliseTraceback(const std::optional<QString> &traceback);
    static QString subject(const BugReportContext &context, const std::optional<QString> &traceback = {});
    static QString buildReportBody(const QString &userDescription, const BugReportContext &context,
                                   const std::optional<QString> &traceback = {});
    // "mailto:" + address + "?subject=…&body=…", both percent-encoded over
    // UTF-8 with nothing but the unreserved characters left as they are.
    static QString buildMailtoUrl(const QString &userDescription, const BugReportContext &context,
                                  const QString &address = QLatin1String(BUG_REPORT_ADDRESS),
                                  const std::optional<QString> &traceback = {});
    static QString clipboardPayload(const QString &userDescription, const BugReportContext &context,
                                    const QString &address = QLatin1String(BUG_REPORT_ADDRESS),
                                    const std::optional<QString> &traceback = {});
};

} // namespace larkspan

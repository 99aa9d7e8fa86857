#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace larkspan::test {

// What one run of an outside program gave.
struct ToolRun {
    bool found = false;    // the program is on PATH
    bool finished = false; // it ran to its end within the time
    int exitCode = -1;
    QByteArray output;
    QByteArray errors;
    bool ok() const { return found && finished && exitCode == 0; }
    // A line for a failed QVERIFY2.
    QString describe(const QString &program) const;
};

// Runs a validator the set-up installs (xmllint, soffice, pdftotext,
// pandoc, epubcheck, xelatex, qpdf, …). Tests check `found` and fail when
// it is false: make test installs these, so a missing one is a fault of
// the machine, not a reason to pass.
ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 180000,
                const QByteArray &input = {});

// LibreOffice headless conversion of `input` into `outputDir` (made when
// missing) with a profile folder of its own, so several tests can convert
// at once. Returns the run; the converted file is named after the input
// with the new extension.
ToolRun convertWithLibreOffice(const QString &input, const QString &format, const QString &outputDir);

} // namespace larkspan::test

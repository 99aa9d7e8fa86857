/*
 * Builds one health report entry per outside tool, whose detail says what was found or, failing
 * that, what the tool is for or what is missing. Java is looked up as a path, while the other two
 * probes call entry points resolved at run time from an extra library, so its absence becomes a
 * line in the report.
 */
#include "services/analysis/externaltoolprobe.h"

#include "extras/extraentrypoints.h"
#include "integrations/grammar/setuphelper.h"
#include "utils/extralibrary.h"

#include <QDir>

namespace larkspan {

HealthExternalTool ExternalToolProbe::javaRuntime() {
    HealthExternalTool tool;
    tool.name = QStringLiteral("Java runtime");
    const QString java = setup_helper::findJava();
    tool.available = !java.isEmpty();
    tool.detail = java.isEmpty() ? QStringLiteral("runs a local grammar server (optional)")
                                 : QStringLiteral("runs a local grammar server: ") + QDir::toNativeSeparators(java);
    return tool;
}

HealthExternalTool ExternalToolProbe::pdfTextExtractor() {
    HealthExternalTool tool;
    tool.name = QStringLiteral("PDF text extraction");
    // The cast must agree with the signature the library exports, as nothing checks it; a null
    // result takes the else branch.
    if (const auto entry = reinterpret_cast<PdfProbeEntry>(ExtraLibrary::resolve(PROBES_EXTRA, PDF_PROBE_ENTRY))) {
        QString version;
        entry(&version);
        // Resolving the entry is enough to count as available; an empty version only shortens the
        // detail.
        tool.available = true;
        tool.detail = version.isEmpty() ? QStringLiteral("Poppler") : QStringLiteral("Poppler ") + version;
    } else {
        tool.detail = QStringLiteral("text extracts of research PDFs (optional)");
    }
    return tool;
}

HealthExternalTool ExternalToolProbe::spellingDictionaries() {
    HealthExternalTool tool;
    tool.name = QStringLiteral("Spelling dictionaries");
    if (const auto entry =
            reinterpret_cast<SpellingProbeEntry>(ExtraLibrary::resolve(PROBES_EXTRA, SPELLING_PROBE_ENTRY))) {
        QString version;
        QStringList tags;
        QStringList providers;
        entry(&version, &tags, &providers);
        // A probe that runs but returns no tags is unavailable too, with its own wording. Tags
        // en_GB and en_US from provider A read "en_GB, en_US (A)".
        tool.available = !tags.isEmpty();
        tool.detail = tags.isEmpty() ? QStringLiteral("no English dictionary found")
                                     : tags.join(QStringLiteral(", ")) + QStringLiteral(" (") +
                                           providers.join(QStringLiteral(", ")) + QLatin1Char(')');
    } else {
        tool.detail = QStringLiteral("the spelling library could not be loaded");
    }
    return tool;
}

} // namespace larkspan

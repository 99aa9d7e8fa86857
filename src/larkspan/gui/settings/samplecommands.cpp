#include "gui/settings/samplecommands.h"

#include "database/dbhandler.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "services/samples/bundleerror.h"
#include "services/samples/samplebundle.h"
#include "services/samples/sampleimportservice.h"
#include "services/samples/samplemanuscriptservice.h"
#include "services/store/manuscriptservice.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"

#include <QMessageBox>
#include <QPushButton>

namespace larkspan {

namespace {

QString versionText(samplebundle::SampleVersion version) {
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

} // namespace

SampleCommands::SampleCommands(QObject *parent) : QObject(parent) {}

SampleCommands::~SampleCommands() = default;

void SampleCommands::attach(SampleContext context) {
    m_context.emplace(std::move(context));
    m_service.reset();
}

SampleManuscriptService &SampleCommands::service() {
    if (!m_service)
        m_service = std::make_unique<SampleManuscriptService>(m_context->db, m_context->shippedDir, m_keys);
    return *m_service;
}

void SampleCommands::setLibraryPlaces(const QString &shippedDir, const QStringList &publicKeysHex) {
    if (m_context)
        m_context->shippedDir = shippedDir;
    m_keys = publicKeysHex;
    m_service.reset();
}

std::optional<QString> SampleCommands::activeTitle() {
    const auto active = service().activeSample();
    if (!active)
        return std::nullopt;
    return jsonString(active->value("title", OrderedJson()));
}

void SampleCommands::closeActiveSampleIfOpen(const QString &activeManuscriptId) {
    if (activeManuscriptId.isEmpty() || m_context->manuscript.id() != activeManuscriptId)
        return;
    try {
        m_context->manuscripts.closeManuscript();
    } catch (const LarkspanError &error) {
        printStderr(QStringLiteral("samples: closing the sample before replacing it failed: %1").arg(error.message()));
    }
}

void SampleCommands::activateSampleById(const QString &manuscriptId) {
    const QString title = m_context->manuscripts.openManuscriptById(manuscriptId);
    m_context->activateManuscript(title);
}

void SampleCommands::importSampleBundle() {
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Import Sample");
    const QString path = prompts.getOpenFileName(
        parent, title, QString(),
        QStringLiteral("Larkspan samples (*") + QLatin1String(samplebundle::bundleSuffix) + QStringLiteral(");;All files (*)"));
    if (path.isEmpty())
        return;
    OrderedJson manifest;
    try {
        manifest = samplebundle::readHeader(path).manifest;
    } catch (const LarkspanError &error) {
        prompts.warning(parent, title, QStringLiteral("This file cannot be imported:\n") + error.message());
        return;
    }
    SampleManuscriptService &library = service();
    const auto active = library.activeSample();
    const QString activeId = active ? jsonString(active->value("manuscript_id", OrderedJson())) : QString();
    const samplebundle::SampleVersion version = samplebundle::versionOf(manifest);
    QString text = QStringLiteral("Import \u201c%1\u201d (v%2) and load it now?")
                       .arg(jsonString(manifest.value("title", OrderedJson())), samplebundle::versionText(manifest));
    const QStringList leftOut = sampleimport::featuresLeftOut(manifest);
    if (!leftOut.isEmpty())
        text += QStringLiteral("\n\nThis version of Larkspan leaves out: ") + sampleimport::describeLeftOut(leftOut)
                + QLatin1Char('.');
    bool older = false;
    try {
        const auto installed = library.installedSampleVersions();
        const QString sampleId = jsonString(manifest.value("sample_id", OrderedJson()));
        if (installed.contains(sampleId) && version < installed.value(sampleId)) {
            older = true;
            text += QStringLiteral("\n\nYou already have v%1 of this sample, which is newer. Importing v%2 will make the "
                                   "older one the version Larkspan uses.")
                        .arg(versionText(installed.value(sampleId)), versionText(version));
        }
    } catch (const LarkspanError &error) {
        printStderr(QStringLiteral("samples: could not list the installed samples: %1").arg(error.message()));
    }
    if (library.hasActiveWorkingCopy())
        text += QStringLiteral("\n\nLoading it will replace the current sample (\u201c%1\u201d); any edits to that sample "
                               "are lost.")
                    .arg(activeTitle().value_or(QString()));
    if (prompts.question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                         older ? QMessageBox::No : QMessageBox::Yes)
        != QMessageBox::Yes)
        return;
    OrderedJson installed;
    try {
        installed = library.installBundleFile(path);
    } catch (const BundleError &error) {
        prompts.warning(parent, title, QStringLiteral("This file is not a genuine Larkspan sample:\n") + error.message());
        return;
    } catch (const LarkspanError &error) {
        prompts.critical(parent, title, QStringLiteral("Import failed:\n") + error.message());
        return;
    }
    m_context->endCurrentSession();
    closeActiveSampleIfOpen(activeId);
    try {
        const auto [manuscriptId, loadedTitle] =
            library.selectSample(samplebundle::bundleFilename(jsonString(installed.value("sample_id", OrderedJson()))));
        activateSampleById(manuscriptId);
    } catch (const LarkspanError &error) {
        prompts.critical(parent, title, QStringLiteral("Failed to load sample:\n") + error.message());
        return;
    }
    reportStatesNotSplit();
}

void SampleCommands::resetActiveSample() {
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Reset Sample");
    const auto active = service().activeSample();
    if (!active) {
        prompts.information(parent, title, QStringLiteral("No active sample to reset."));
        return;
    }
    const QString manuscriptId = jsonString(active->value("manuscript_id", OrderedJson()));
    if (prompts.question(parent, title,
                         QStringLiteral("Reset \u201c%1\u201d to its saved version?\n\nAny edits in the working copy will "
                                        "be lost.")
                             .arg(jsonString(active->value("title", OrderedJson()))),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const bool wasOpen = !manuscriptId.isEmpty() && m_context->manuscript.id() == manuscriptId;
    try {
        if (wasOpen) {
            m_context->endCurrentSession();
            m_context->manuscripts.closeManuscript();
        }
        service().resetActiveFromResource();
        if (wasOpen)
            activateSampleById(manuscriptId);
    } catch (const LarkspanError &error) {
        prompts.critical(parent, title, QStringLiteral("Failed to reset sample:\n") + error.message());
        return;
    }
    prompts.information(parent, title, QStringLiteral("Sample has been reset."));
}

void SampleCommands::askAboutNewerSamples() {
    if (!m_context)
        return;
    QList<PendingSampleChoice> pending;
    try {
        pending = service().pendingSampleChoices();
    } catch (const LarkspanError &error) {
        printStderr(QStringLiteral("samples: could not compare the shipped samples: %1").arg(error.message()));
        return;
    }
    for (const PendingSampleChoice &row : pending) {
        const QString shipped = versionText(row.shipped.version);
        const QString mine = versionText(row.mine.version);
        QMessageBox box(QMessageBox::Information, QStringLiteral("A newer sample"),
                        QStringLiteral("This version of Larkspan includes v%1 of \u201c%2\u201d.").arg(shipped, row.title),
                        QMessageBox::NoButton, &m_context->dialogParent);
        box.setInformativeText(
            QStringLiteral("You have v%1. Which would you like to use?\n\nYour copy is kept either way.").arg(mine));
        QPushButton *use = box.addButton(QStringLiteral("Use v") + shipped, QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Keep v") + mine, QMessageBox::RejectRole);
        box.setObjectName(QStringLiteral("newerSampleBox"));
        m_context->prompts.execDialog(box);
        const QString answer = box.clickedButton() == use ? QStringLiteral("shipped") : QStringLiteral("mine");
        try {
            service().setSampleChoice(row.sampleId, answer, row.shipped.version);
        } catch (const LarkspanError &error) {
            printStderr(QStringLiteral("samples: could not record the choice for %1: %2").arg(row.sampleId, error.message()));
        }
    }
}

void SampleCommands::reportStatesNotSplit() {
    const QStringList notes = service().lastStatesNotSplit();
    if (notes.isEmpty())
        return;
    QString text = QStringLiteral(
        "Every value was kept, and each of these holds its whole sequence as numbered variables.\n\nWhat could not be "
        "kept is which stretch of the book they belong to, because in the newer line they were placed by story order "
        "and that lands on pages which are not next to each other:\n");
    for (const QString &note : notes.mid(0, 8))
        text += QStringLiteral("\n  \u2022 ") + note;
    if (notes.size() > 8)
        text += QStringLiteral("\n\u2026and %1 more.").arg(notes.size() - 8);
    m_context->prompts.information(&m_context->dialogParent, QStringLiteral("Import Sample"), text);
}

} // namespace larkspan

/*
 * Turns the window's sample commands into prompts, calls on the sample library and a change of the
 * open manuscript. Importing, selecting and creating share one path: the question,
 * leaveActiveSample(), the library building the working copy, then activateSampleById(). attach()
 * has to run first, because service() and the commands reach everything through m_context;
 * askAboutNewerSamples() alone returns quietly without it. Errors from installing, loading,
 * resetting, exporting or deleting are caught in the slot and end as a message to the author. The
 * four authoring commands return at once unless allowAuthoring is set.
 */
#include "gui/settings/samplecommands.h"

#include "database/dbhandler.h"
#include "gui/common/manuscriptactivation.h"
#include "gui/common/openmanuscript.h"
#include "gui/common/userprompts.h"
#include "gui/settings/manuscriptselectiondialog.h"
#include "gui/settings/sampledownloaddialog.h"
#include "services/samples/bundleerror.h"
#include "services/samples/samplebundle.h"
#include "services/samples/sampleimportservice.h"
#include "services/samples/samplemanuscriptservice.h"
#include "services/store/manuscriptservice.h"
#include "utils/errors.h"
#include "utils/stderrlog.h"
#include "utils/version.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace larkspan {

namespace {

// Takes the parsed version, so major 1 and minor 4 read "1.4"; samplebundle::versionText() does
// the same job for a whole manifest.
QString versionText(samplebundle::SampleVersion version) {
    return QStringLiteral("%1.%2").arg(version.major).arg(version.minor);
}

} // namespace

SampleCommands::SampleCommands(QObject *parent) : QObject(parent) {}

SampleCommands::~SampleCommands() = default;

void SampleCommands::attach(SampleContext context) {
    // Built in place because SampleContext holds references and so cannot be assigned. A second
    // attach() replaces the earlier context.
    m_context.emplace(std::move(context));
    // Registrations and working files of the older one-file-per-sample model go once.
    try {
        service().migrateLegacySamples();
    } catch (const LarkspanError &error) {
        // Logged and no more: the samples stay usable when the tidying fails, and attach() still
        // completes.
        printStderr(QStringLiteral("samples: the older sample files could not be tidied away: %1").arg(error.message()));
    }
}

// Dereferences m_context without a test, so a caller must be sure attach() has run.
SampleManuscriptService &SampleCommands::service() { return m_context->samples; }

void SampleCommands::setLibraryPlaces(const QString &shippedDir, const QStringList &publicKeysHex) {
    service().setLibraryPlaces(shippedDir, publicKeysHex);
}

// A path set by the caller wins; the default place is worked out afresh on each call while none is
// set. Needs no context, and does not look whether the file exists.
QString SampleCommands::signingKeyPath() const {
    return m_signingKeyPath.isEmpty() ? samplebundle::defaultSigningKeyPath(sourceCheckoutRoot()) : m_signingKeyPath;
}

// Nothing when no sample is active. Callers that put the title into a question fall back to an
// empty string.
std::optional<QString> SampleCommands::activeTitle() {
    const auto active = service().activeSample();
    if (!active)
        return std::nullopt;
    return jsonString(active->value("title", OrderedJson()));
}

// The session is ended for whatever manuscript is open, since the caller is about to bring up
// another one. Closing is narrower: it happens just when the open manuscript is the active sample,
// so that its file is not in use while the library replaces it. An empty id stands for no active
// sample.
void SampleCommands::leaveActiveSample(const QString &activeManuscriptId) {
    m_context->activation.endCurrentSession();
    if (activeManuscriptId.isEmpty() || m_context->manuscript.id() != activeManuscriptId)
        return;
    try {
        m_context->manuscripts.closeManuscript();
    } catch (const LarkspanError &error) {
        // A failed close does not stop the caller, which goes on to replace the sample.
        // resetActiveSample() closes the manuscript itself because there a failure has to end the
        // command.
        printStderr(QStringLiteral("samples: closing the sample before replacing it failed: %1").arg(error.message()));
    }
}

// Anything but a plain Yes counts as a refusal, and No is the default button, since agreeing gives
// up the edits in the working copy.
bool SampleCommands::confirmReplacingActiveSample(const QString &title, const QString &question) {
    if (!service().hasActiveWorkingCopy())
        return true;
    return m_context->prompts.question(&m_context->dialogParent, title, question.arg(activeTitle().value_or(QString())),
                                       QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// The service opens the manuscript first and returns its title, which the window then needs to
// show it. Errors are not caught here: callers run this inside their own try block, so that the
// message can name the command that failed.
void SampleCommands::activateSampleById(const QString &manuscriptId) {
    const QString title = m_context->manuscripts.openManuscriptById(manuscriptId);
    m_context->activation.activateManuscript(title);
}

QString SampleCommands::importStartFolder() {
    // Where samples are kept: the downloaded ones, else those beside the
    // program (a folder on disk, not the copy built in), else the home folder.
    const QString downloaded = service().downloadedSamplesDir();
    if (QFileInfo(downloaded).isDir())
        return downloaded;
    // Qt resource paths begin with a colon, and isDir() is true for folders inside the resources
    // as well, so that test alone would not rule them out.
    const QString shipped = service().samplesDir();
    if (!shipped.startsWith(u':') && QFileInfo(shipped).isDir())
        return shipped;
    return QDir::homePath();
}

// Reads the header, asks one question, installs the bundle and then loads it. A return before
// leaveActiveSample() leaves the current sample open and untouched, which is why installing comes
// before leaving.
void SampleCommands::importSampleBundle() {
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Import Sample");
    const QString path = prompts.getOpenFileName(
        parent, title, importStartFolder(),
        QStringLiteral("Larkspan samples (*") + QLatin1String(samplebundle::bundleSuffix) + QStringLiteral(");;All files (*)"));
    if (path.isEmpty())
        return;
    OrderedJson manifest;
    try {
        // The manifest is needed this early to word the question. The install further down works
        // from the path again, not from this copy.
        manifest = samplebundle::readHeader(path).manifest;
    } catch (const LarkspanError &error) {
        prompts.warning(parent, title, QStringLiteral("This file cannot be imported:\n") + error.message());
        return;
    }
    SampleManuscriptService &library = service();
    const auto active = library.activeSample();
    // Noted before the install, so that leaving acts on the sample that was active when the author
    // was asked.
    const QString activeId = active ? jsonString(active->value("manuscript_id", OrderedJson())) : QString();
    const samplebundle::SampleVersion version = samplebundle::versionOf(manifest);
    QString text = QStringLiteral("Import \u201c%1\u201d (v%2) and load it now?")
                       .arg(jsonString(manifest.value("title", OrderedJson())), samplebundle::versionText(manifest));
    // Features this version leaves out are mentioned in the question but do not block the import.
    const QStringList leftOut = sampleimport::featuresLeftOut(manifest);
    if (!leftOut.isEmpty())
        text += QStringLiteral("\n\nThis version of Larkspan leaves out: ") + sampleimport::describeLeftOut(leftOut)
                + QLatin1Char('.');
    // Set when the file is behind the installed copy, which also moves the default button to No.
    // With v1.4 installed, a v1.2 file sets it; another v1.4 file does not, because the comparison
    // is strict, and Yes stays the default.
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
        // Without the list the author loses the warning about an older version, nothing else; the
        // import goes on with Yes as the default.
        printStderr(QStringLiteral("samples: could not list the installed samples: %1").arg(error.message()));
    }
    // Stands in for confirmReplacingActiveSample(), so that importing and replacing are agreed to
    // in a single question.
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
        // Handlers are tried in order, so BundleError comes first to get its own wording: the file
        // was refused, as opposed to an install that failed for another reason.
        installed = library.installBundleFile(path);
    } catch (const BundleError &error) {
        prompts.warning(parent, title, QStringLiteral("This file is not a genuine Larkspan sample:\n") + error.message());
        return;
    } catch (const LarkspanError &error) {
        prompts.critical(parent, title, QStringLiteral("Import failed:\n") + error.message());
        return;
    }
    // From here on the bundle is installed, and the old working copy can be let go.
    leaveActiveSample(activeId);
    try {
        // The library is asked for the name made from the installed sample's id, not for the name
        // of the picked file, which the author may have changed.
        const auto [manuscriptId, loadedTitle] =
            library.selectSample(samplebundle::bundleFilename(jsonString(installed.value("sample_id", OrderedJson()))));
        activateSampleById(manuscriptId);
    } catch (const LarkspanError &error) {
        // Nothing here takes the installed bundle out again, so the message speaks of loading and
        // not of importing.
        prompts.critical(parent, title, QStringLiteral("Failed to load sample:\n") + error.message());
        return;
    }
    reportStatesNotSplit();
}

// Puts the working copy back to its saved version. The window is touched just when that sample is
// the open manuscript; otherwise the reset happens behind whatever is open.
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
    // Has to be read before the close below, after which the open manuscript no longer tells.
    const bool wasOpen = !manuscriptId.isEmpty() && m_context->manuscript.id() == manuscriptId;
    try {
        // The working copy must be closed before it is replaced. A close that throws goes to the
        // catch below, so the reset is not attempted on a file still in use.
        if (wasOpen) {
            m_context->activation.endCurrentSession();
            m_context->manuscripts.closeManuscript();
        }
        service().resetActiveFromResource();
        // Opened again under the id read before the reset, which relies on the working copy
        // keeping its id.
        if (wasOpen)
            activateSampleById(manuscriptId);
    } catch (const LarkspanError &error) {
        prompts.critical(parent, title, QStringLiteral("Failed to reset sample:\n") + error.message());
        return;
    }
    prompts.information(parent, title, QStringLiteral("Sample has been reset."));
}

// Asks one question per sample with a choice to make, one box after the other. It may be called
// before attach(), when there is nothing to ask about.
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
        // Kept so that the clicked button can be compared with it after the box has closed.
        QPushButton *use = box.addButton(QStringLiteral("Use v") + shipped, QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("Keep v") + mine, QMessageBox::RejectRole);
        box.setObjectName(QStringLiteral("newerSampleBox"));
        m_context->prompts.execDialog(box);
        // Any ending other than the Use button counts as keeping the author's own copy, closing
        // the box included.
        const QString answer = box.clickedButton() == use ? QStringLiteral("shipped") : QStringLiteral("mine");
        try {
            // The answer is stored together with the shipped version it was given for. When
            // storing fails, the loop still goes on to the next sample.
            service().setSampleChoice(row.sampleId, answer, row.shipped.version);
        } catch (const LarkspanError &error) {
            printStderr(QStringLiteral("samples: could not record the choice for %1: %2").arg(row.sampleId, error.message()));
        }
    }
}

// Tells the author which states could not keep their stretch of the book after a load. Import and
// Select call it last, once the sample is open, and it shows nothing when there are no notes.
void SampleCommands::reportStatesNotSplit() {
    const QStringList notes = service().lastStatesNotSplit();
    if (notes.isEmpty())
        return;
    QString text = QStringLiteral(
        "Every value was kept, and each of these holds its whole sequence as numbered variables.\n\nWhat could not be "
        "kept is which stretch of the book they belong to, because in the newer line they were placed by story order "
        "and that lands on pages which are not next to each other:\n");
    // At most eight notes are listed so that the box stays readable. Eleven notes give eight lines
    // and "and 3 more"; with exactly eight there is no closing line.
    for (const QString &note : notes.mid(0, 8))
        text += QStringLiteral("\n  \u2022 ") + note;
    if (notes.size() > 8)
        text += QStringLiteral("\n\u2026and %1 more.").arg(notes.size() - 8);
    m_context->prompts.information(&m_context->dialogParent, QStringLiteral("Import Sample"), text);
}

// Offers the library's samples in the manuscript picker and loads the chosen one. Nothing is
// closed or replaced until both the picker and the question have been answered.
void SampleCommands::selectSample() {
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Select Sample");
    SampleManuscriptService &library = service();
    const QList<SampleEntry> samples = library.listSamples();
    if (samples.isEmpty()) {
        prompts.information(parent, title, QStringLiteral("No samples are available."));
        return;
    }
    // Keyed by resource name, so the id the dialog returns is what library.selectSample() takes.
    // The preselected entry is named by the same key.
    OrderedJson choices = OrderedJson::object();
    for (const SampleEntry &entry : samples)
        choices[entry.resource.toStdString()] = {{"title", entry.title.toStdString()}, {"path", entry.path.toStdString()}};
    const auto active = library.activeSample();
    const QString activeId = active ? jsonString(active->value("manuscript_id", OrderedJson())) : QString();
    std::optional<QString> preselected;
    if (active)
        preselected = jsonString(active->value("resource", OrderedJson()));
    // The picker is made for manuscripts, so creating and deleting are switched off and its
    // wording is replaced.
    ManuscriptSelectionOptions options;
    options.showNew = false;
    options.showDelete = false;
    options.windowTitle = title;
    options.prompt = QStringLiteral("Select a sample to load:");
    options.openButtonText = QStringLiteral("Load");
    ManuscriptSelectionDialog dialog(choices, preselected, parent, {}, options);
    dialog.setObjectName(QStringLiteral("selectSampleDialog"));
    if (prompts.execDialog(dialog) != QDialog::Accepted)
        return;
    const std::optional<QString> chosen = dialog.selectedId();
    if (!chosen || chosen->isEmpty())
        return;
    // Asked even for the active sample: loading it again rebuilds its working copy.
    if (!confirmReplacingActiveSample(title,
                                      QStringLiteral("Loading this sample will remove the current sample (\u201c%1\u201d) "
                                                     "and replace it.\n\nAny edits to the current sample will be lost. "
                                                     "Continue?")))
        return;
    leaveActiveSample(activeId);
    try {
        const auto [manuscriptId, loadedTitle] = library.selectSample(*chosen);
        activateSampleById(manuscriptId);
    } catch (const std::exception &error) {
        // The log gets errorDetail() and the author errorText(). The catch takes any standard
        // exception, because the old sample has been left by now and the author has to hear that
        // nothing took its place.
        printStderr(QStringLiteral("samples: loading %1 failed: %2").arg(*chosen, errorDetail(error)));
        prompts.critical(parent, title, QStringLiteral("Failed to load sample:\n") + errorText(error));
        return;
    }
    reportStatesNotSplit();
}

void SampleCommands::downloadLatestSamples() {
    SampleDownloadOptions options;
    options.prompts = &m_context->prompts;
    options.caBundlePath = m_downloadCaBundle;
    // Created on the heap because the dialog may have to outlive this call: with a fetch still
    // running it deletes itself later, which a local variable could not do.
    auto *dialog = new SampleDownloadDialog(service(), &m_context->dialogParent, options);
    m_context->prompts.execDialog(*dialog);
    // A fetch still running after the close is finished and installed first.
    dialog->deleteWhenIdle();
}

// Makes a new sample under a typed title and opens it. There is no closing message, since the
// opened sample shows the result.
void SampleCommands::createSample() {
    if (!m_context->allowAuthoring)
        return;
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Create Sample");
    const std::optional<QString> typed = prompts.getText(parent, title, QStringLiteral("New sample title:"));
    // Cancelling the prompt ends the command silently, while a title of nothing but spaces gets an
    // explanation.
    if (!typed)
        return;
    const QString sampleTitle = typed->trimmed();
    if (sampleTitle.isEmpty()) {
        prompts.information(parent, title, QStringLiteral("A sample title is required."));
        return;
    }
    SampleManuscriptService &library = service();
    const auto active = library.activeSample();
    const QString activeId = active ? jsonString(active->value("manuscript_id", OrderedJson())) : QString();
    if (!confirmReplacingActiveSample(title, QStringLiteral("Creating a new sample will remove the current sample "
                                                            "(\u201c%1\u201d) and replace it.\n\nContinue?")))
        return;
    // Reached after the author has agreed or when there was no working copy to lose; the old one
    // is closed before the library makes the new one.
    leaveActiveSample(activeId);
    try {
        const auto [manuscriptId, createdTitle] = library.createSample(sampleTitle);
        activateSampleById(manuscriptId);
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("samples: creating the sample %1 failed: %2").arg(sampleTitle, errorDetail(error)));
        prompts.critical(parent, title, QStringLiteral("Failed to create sample:\n") + errorText(error));
    }
}

// Makes a sample from the file of the open manuscript. Unlike createSample() it neither leaves the
// active sample nor opens the new one, so no question about lost edits is needed.
void SampleCommands::createSampleFromCurrent() {
    if (!m_context->allowAuthoring)
        return;
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Create Sample from Current Manuscript");
    if (!m_context->manuscript.isOpen()) {
        prompts.information(parent, title, QStringLiteral("Open the manuscript you want to snapshot first."));
        return;
    }
    const std::optional<QString> &path = m_context->manuscripts.manuscriptPath;
    // The snapshot is taken from a file, so an open manuscript without a path cannot be used.
    if (!path || path->isEmpty()) {
        prompts.warning(parent, title, QStringLiteral("The current manuscript has no file path -- cannot snapshot."));
        return;
    }
    // Serves twice: as the text already in the prompt, and as the title when the author clears it.
    // A blank title therefore does not stop this command as it does in createSample().
    QString fallback = m_context->manuscript.title().value_or(QString()).trimmed();
    if (fallback.isEmpty())
        fallback = QStringLiteral("Untitled Sample");
    const std::optional<QString> typed =
        prompts.getText(parent, title, QStringLiteral("Sample title (as it will appear in Select Sample):"), fallback);
    if (!typed)
        return;
    const QString sampleTitle = typed->trimmed().isEmpty() ? fallback : typed->trimmed();
    CreatedSample created;
    try {
        created = service().createSampleFromManuscript(*path, sampleTitle);
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("samples: snapshot of %1 failed: %2").arg(*path, errorDetail(error)));
        prompts.critical(parent, title, QStringLiteral("Failed to create sample:\n") + errorText(error));
        return;
    }
    prompts.information(parent, title,
                        QStringLiteral("Snapshot saved as a new bundled sample:\n\n  Title: %1\n  File:  %2\n\nFull "
                                       "path:\n%3\n\nYour current manuscript is untouched and still open.  Use Select "
                                       "Sample to switch to the new sample.")
                            .arg(sampleTitle, created.fileName, created.path));
}

// Signs the active working copy as the next version of its bundle. What can be checked without the
// author is checked first, then come the description and the question, and exportActiveAsBundle()
// does the writing.
void SampleCommands::saveSampleToResources() {
    if (!m_context->allowAuthoring)
        return;
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Save Sample to Resources");
    SampleManuscriptService &library = service();
    const auto active = library.activeSample();
    if (!active) {
        prompts.information(parent, title, QStringLiteral("No active sample to save."));
        return;
    }
    // Tested before any prompt, so that nobody types a description that cannot be used for want of
    // the key.
    const QString keyPath = signingKeyPath();
    if (!QFileInfo(keyPath).isFile()) {
        prompts.warning(parent, title,
                        QStringLiteral("The sample signing key was not found:\n%1\n\nBundles can only be signed on "
                                       "the machine that holds it.")
                            .arg(keyPath));
        return;
    }
    const QString sampleTitle = jsonString(active->value("title", OrderedJson()));
    QString description;
    const QString resource = jsonString(active->value("resource", OrderedJson()));
    // The description of the existing bundle is offered again as the suggestion. A resource of
    // another kind has no header to read, and the prompt starts empty.
    if (SampleManuscriptService::isBundleResource(resource)) {
        try {
            description = jsonString(
                samplebundle::readHeader(library.resourcePath(resource)).manifest.value("description", OrderedJson()));
        } catch (const std::exception &error) {
            // Only the suggestion is lost: the maker types the line again.
            printStderr(QStringLiteral("samples: could not read the description of %1: %2").arg(resource, errorDetail(error)));
        }
    }
    const std::optional<QString> line = prompts.getText(
        parent, title,
        QStringLiteral("One line about \u201c%1\u201d (shown in Download latest Samples):").arg(sampleTitle), description);
    // Cancelling stops here; an empty line is accepted as a description.
    if (!line)
        return;
    if (prompts.question(parent, title,
                         QStringLiteral("Sign the current working copy of \u201c%1\u201d as the next version of its "
                                        "sample bundle?\n\nThere is one bundle per sample, so this replaces it, and "
                                        "index.json is regenerated.")
                             .arg(sampleTitle),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    ExportedBundle exported;
    try {
        // simplified() trims the line and turns inner runs of whitespace, line breaks included,
        // into single spaces, so the description stays one line.
        exported = library.exportActiveAsBundle(keyPath, line->simplified(), QString::fromLatin1(VERSION));
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("samples: signing %1 failed: %2").arg(sampleTitle, errorDetail(error)));
        prompts.critical(parent, title, QStringLiteral("Failed:\n") + errorText(error));
        return;
    }
    QStringList features;
    // The default covers a manifest without the key, the array test one where it holds something
    // else. In both cases the report says "none".
    const OrderedJson listed = exported.manifest.value("features", OrderedJson::array());
    if (listed.is_array())
        for (const OrderedJson &feature : listed)
            features << jsonString(feature);
    prompts.information(parent, title,
                        QStringLiteral("Signed %1 v%2:\n%3\n\nFeatures: %4\nindex.json: %5")
                            .arg(jsonString(exported.manifest.value("sample_id", OrderedJson())),
                                 samplebundle::versionText(exported.manifest), exported.path,
                                 features.isEmpty() ? QStringLiteral("none") : features.join(QStringLiteral(", ")),
                                 library.indexPath()));
}

// Deletes the active sample from the working folder and the bundled resources, after a question
// that defaults to No.
void SampleCommands::deleteSample() {
    if (!m_context->allowAuthoring)
        return;
    UserPrompts &prompts = m_context->prompts;
    QWidget *parent = &m_context->dialogParent;
    const QString title = QStringLiteral("Delete Sample");
    SampleManuscriptService &library = service();
    const auto active = library.activeSample();
    if (!active) {
        prompts.information(parent, title, QStringLiteral("No active sample to delete."));
        return;
    }
    if (prompts.question(parent, title,
                         QStringLiteral("Permanently delete \u201c%1\u201d from BOTH the working folder AND the "
                                        "bundled resources?\n\nThis cannot be undone.")
                             .arg(jsonString(active->value("title", OrderedJson()))),
                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    const QString manuscriptId = jsonString(active->value("manuscript_id", OrderedJson()));
    try {
        // Closed through the activation and not by leaveActiveSample(), since no other manuscript
        // follows and the window must be left without one. Closing comes before deleting, and if
        // it throws, nothing is deleted.
        if (!manuscriptId.isEmpty() && m_context->manuscript.id() == manuscriptId)
            m_context->activation.closeManuscript();
        library.deleteActive();
    } catch (const std::exception &error) {
        printStderr(QStringLiteral("samples: deleting the sample failed: %1").arg(errorDetail(error)));
        prompts.critical(parent, title, QStringLiteral("Failed to delete sample:\n") + errorText(error));
        return;
    }
    prompts.information(parent, title, QStringLiteral("Sample deleted."));
}

} // namespace larkspan

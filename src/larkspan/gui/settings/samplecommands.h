#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace larkspan {

class ManuscriptActivation;
class ManuscriptService;
class OpenManuscript;
class SampleManuscriptService;
class UserPrompts;

// What the sample commands work with, handed over by the window.
struct SampleContext {
    // The window's sample library.
    SampleManuscriptService &samples;
    ManuscriptService &manuscripts;
    UserPrompts &prompts;
    QWidget &dialogParent;
    OpenManuscript &manuscript;
    // Brings the window onto the manuscript the service has just opened,
    // ends the writing session of the one left, closes the open one.
    ManuscriptActivation &activation;
    // A development working copy: the authoring commands do something.
    bool allowAuthoring = false;
};

// Sample manuscripts as the window reaches them: importing a bundle from a
// file, choosing, resetting and downloading samples, the maker's authoring
// commands (a development working copy only), the first-show question about
// newer shipped samples and the note on states that could not keep their
// stretch.
class SampleCommands : public QObject {
    Q_OBJECT
public:
    // Nothing of the window is needed until attach().
    explicit SampleCommands(QObject *parent = nullptr);
    ~SampleCommands() override;

    void attach(SampleContext context);
    SampleManuscriptService &service();
    // Where shipped samples are looked for and which keys bundles are
    // verified against; empty means the program's own folder and keys.
    void setLibraryPlaces(const QString &shippedDir, const QStringList &publicKeysHex);
    // The maker's seed file; empty: its place beside the source checkout.
    void setSigningKeyPath(const QString &path) { m_signingKeyPath = path; }
    // The certificate authorities downloads trust instead of the shipped ones.
    void setDownloadCaBundle(const QString &path) { m_downloadCaBundle = path; }
    QString signingKeyPath() const;

public slots:
    void importSampleBundle();
    void selectSample();
    void resetActiveSample();
    void downloadLatestSamples();
    void createSample();
    void createSampleFromCurrent();
    void saveSampleToResources();
    void deleteSample();
    void askAboutNewerSamples();
    void reportStatesNotSplit();

private:
    // Where the open-file dialog of Import Sample starts.
    QString importStartFolder();
    // Ends the writing session and closes the active sample's working copy
    // when it is the open book, before that copy is replaced.
    void leaveActiveSample(const QString &activeManuscriptId);
    // True when there is no working copy to lose or the author agrees; `question`
    // holds %1 for the active sample's title.
    bool confirmReplacingActiveSample(const QString &title, const QString &question);
    void activateSampleById(const QString &manuscriptId);
    std::optional<QString> activeTitle();

    std::optional<SampleContext> m_context;
    QString m_signingKeyPath;
    QString m_downloadCaBundle;
};

} // namespace larkspan

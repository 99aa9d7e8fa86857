#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QLineEdit;
class QProgressDialog;
class QWidget;

namespace larkspan {

class LanguageToolServerManager;
class SettingsService;
class UserPrompts;

// The preferences' grammar server buttons: Browse for an install folder,
// "Check setup" (a report from the two fields as typed, the Java runtime and
// the running server manager) and "Set up LanguageTool…" (downloads into the
// profile folder with a progress dialog that can cancel, stores the install
// folder at once and starts the server in this program).
class GrammarServerSetup : public QObject {
    Q_OBJECT
public:
    GrammarServerSetup(QLineEdit &serverUrlEdit, QLineEdit &installPathEdit, SettingsService &settings,
                       UserPrompts &prompts, QWidget &window);

    // The program's server manager and the main window's availability look;
    // without a manager the set-up installs but starts nothing.
    void setServerManager(LanguageToolServerManager *manager, std::function<void()> refreshAvailability);

    // What the progress dialog says for one call of the progress callback.
    static QString progressText(qint64 done, qint64 total, const QString &phase);

public slots:
    void onGrammarBrowsePath();
    // One at a time; what waits on the network runs off the GUI thread.
    void onGrammarTestConnection();
    void onGrammarSetup();

signals:
    // A probe or a server start is under way; the buttons wait meanwhile.
    void busyChanged(bool busy);

public:
    // Whether the address may be used: empty, loopback and https always,
    // anything else only after the author accepts that the manuscript's text
    // travels to it in clear.
    bool confirmCleartext(const QString &url);
    static bool needsCleartextWarning(const QString &url);

private:
    static void runWhileTheWindowTurns(const std::function<void()> &work);
    void setBusy(bool busy);

    QLineEdit &m_serverUrlEdit;
    QLineEdit &m_installPathEdit;
    SettingsService &m_settings;
    UserPrompts &m_prompts;
    QWidget &m_window;
    LanguageToolServerManager *m_manager = nullptr;
    std::function<void()> m_refreshAvailability;
    bool m_busy = false;
};

} // namespace larkspan

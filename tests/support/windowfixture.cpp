/*
 * Gives each GUI test a temporary profile, services and a scripted main window, and builds small
 * books in it. Set-up creates the services, showWindow or buildWindow then adds the window, and
 * only after that can the helpers for menus, outline and books be used. Manuscripts are created
 * through the menu with a scripted dialog, while chapters, scenes and sources are written straight
 * to the window's services. After such direct scene writes the session is told, so that the
 * outline follows.
 */
#include "support/windowfixture.h"

#include "support/outlinerows.h"
#include "gui/common/openmanuscript.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/citations/bibliographyservice.h"
#include "services/entities/entityservice.h"
#include "services/store/editservice.h"
#include "services/structure/structureservice.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "support/windowtesting.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <QAbstractButton>
#include <QDialog>
#include <QtTest>

namespace larkspan::test {

// Clicks the first button whose label matches, with "&" removed on both sides, so "&Create"
// matches "Create". The result is read straight after the click, so a button that leaves the
// dialog open gives whatever result it holds then.
int clickDialogButton(QDialog &dialog, const QString &text) {
    for (QAbstractButton *button : dialog.findChildren<QAbstractButton *>())
        if (button->text().remove(QLatin1Char('&')) == QString(text).remove(QLatin1Char('&'))) {
            QTest::mouseClick(button, Qt::LeftButton);
            return dialog.result();
        }
    qWarning("no button %s", qPrintable(text));
    return QDialog::Rejected;
}

void WindowFixture::setUpWindowFixture() {
    // Reset first, because make_unique would otherwise construct the new guard while the old one
    // is still alive.
    m_commandWarnings.reset();
    m_commandWarnings = std::make_unique<CommandWarningGuard>();
    // HOME has to be moved before the database handler is constructed, and the manuscript service
    // needs that handler and its project folder.
    m_home = std::make_unique<TestHome>();
    m_db = std::make_unique<DBHandler>();
    m_manuscripts = std::make_unique<ManuscriptService>(*m_db, m_db->defaultProjectDir);
    m_prompts.clear();
    m_prompts.dialogHandler = {};
}

// Takes things down against the order of set-up: the window refers to the manuscript service,
// which refers to the handler. HOME is restored only after all three are gone, and the warning
// guard goes last, so it is still there while they are destroyed.
void WindowFixture::tearDownWindowFixture() {
    m_window.reset();
    m_manuscripts.reset();
    m_db.reset();
    m_home.reset();
    m_prompts.clear();
    m_prompts.dialogHandler = {};
    m_commandWarnings.reset();
}

MainWindow &WindowFixture::buildWindow(const MainWindowOptions &options) {
    // The old window is destroyed before the new one is built, so two windows never share the
    // services and prompts.
    m_window.reset();
    m_window = std::make_unique<MainWindow>(*m_manuscripts, m_prompts, options);
    return *m_window;
}

bool WindowFixture::showWindow(const MainWindowOptions &options) {
    buildWindow(options).show();
    return QTest::qWaitForWindowExposed(m_window.get());
}

// Works on the outline's viewport, whose coordinates visualRect uses. A failed check returns from
// this helper only; the calling test carries on unless it looks for the failure itself.
void WindowFixture::clickNode(const QString &nodeId) {
    const QModelIndex row = outlineRow(*m_window->tree(), nodeId);
    QVERIFY2(row.isValid(), qPrintable(nodeId));
    // Brings the row into view, opening collapsed parents; otherwise its rectangle could be empty
    // or outside the viewport and the click would miss.
    m_window->tree()->scrollTo(row);
    QTest::mouseClick(m_window->tree()->viewport(), Qt::LeftButton, {}, m_window->tree()->visualRect(row).center());
    QCOMPARE(m_window->tree()->currentIndex(), row);
}

void WindowFixture::createManuscriptThroughMenu(const QString &title) {
    // Installed before the trigger, because the dialog is answered while the menu action runs. The
    // title is captured by value since the handler stays in place after this method returns;
    // callers that want no further scripted answers clear it. Any other kind of dialog is
    // rejected.
    m_prompts.dialogHandler = [title](QDialog &dialog) {
        auto *form = qobject_cast<NewManuscriptDialog *>(&dialog);
        if (!form)
            return int(QDialog::Rejected);
        form->titleEdit->setText(title);
        QTest::mouseClick(form->createButton, Qt::LeftButton);
        return dialog.result();
    };
    QAction *entry = menuEntry(m_window->menuBar(), QStringLiteral("File>New Manuscript"));
    QVERIFY(entry && entry->isEnabled());
    entry->trigger();
}

WindowFixture::HeroBook WindowFixture::createBookWithHero() {
    createManuscriptThroughMenu(QStringLiteral("Harbour Lights"));
    m_prompts.dialogHandler = {};
    HeroBook book;
    book.manuscriptId = m_window->manuscript().id().value_or(QString());
    m_window->services().entities->createEntity(QStringLiteral("character"), book.manuscriptId,
                                                QStringLiteral("Karl Voss"), QStringList{QStringLiteral("hero")});
    book.chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    return book;
}

QString WindowFixture::addScene(const QString &manuscriptId, const QString &chapterId, const QString &title,
                                const QString &markup) {
    const QString sceneId = m_window->services().structure->createScene(chapterId, title).first();
    m_window->services().edit->updateContent({NodeType::SCENE, sceneId}, markup);
    // The scene was written past the window, so the change is announced here. Expanding comes
    // afterwards, so the new row is included.
    m_window->manuscript().session()->announceStructureChanged(manuscriptId);
    m_window->tree()->expandAll();
    return sceneId;
}

void WindowFixture::addTwoBookSources(const QString &manuscriptId) {
    for (const char *key : {"a", "b"}) {
        OrderedJson csl = OrderedJson::object();
        csl["type"] = "book";
        csl["title"] = std::string("Book ") + key;
        csl["author"] = OrderedJson::array({{{"family", std::string("Author") + key}, {"given", "Ann"}}});
        // Gives [[2001]]: a list of dates, each a list of parts, here with the year alone.
        csl["issued"] = {{"date-parts", OrderedJson::array({OrderedJson::array({2001})})}};
        m_window->services().bibliography->upsertEntry(manuscriptId, QString::fromLatin1(key), csl);
    }
}

WindowFixture::SceneBook WindowFixture::createBookWithScene(
    const QString &title, const QString &markup, const std::function<void(const QString &manuscriptId)> &beforeChapter) {
    createManuscriptThroughMenu(title);
    m_prompts.dialogHandler = {};
    SceneBook book;
    book.manuscriptId = m_window->manuscript().id().value_or(QString());
    // Runs when the manuscript exists but before any chapter or scene does, so entities or sources
    // that the markup refers to are in place when the content is saved.
    if (beforeChapter)
        beforeChapter(book.manuscriptId);
    book.chapterId = m_window->services().structure->createChapter(QStringLiteral("Arrival")).first();
    book.sceneId = m_window->services().structure->createScene(book.chapterId, QStringLiteral("Quay")).first();
    if (!markup.isEmpty())
        m_window->services().edit->updateContent({NodeType::SCENE, book.sceneId}, markup);
    // Announced once, after chapter, scene and content are all stored.
    m_window->manuscript().session()->announceStructureChanged(book.manuscriptId);
    m_window->tree()->expandAll();
    return book;
}

void WindowFixture::showTextAndImages(bool on) {
    auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
    QVERIFY(box->isEnabled());
    // A click toggles the box, so it is clicked only when its state differs: asking for on when it
    // is already on does nothing.
    if (box->isChecked() != on)
        box->click();
    QCOMPARE(box->isChecked(), on);
}

} // namespace larkspan::test

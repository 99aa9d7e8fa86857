/*
 * Drives the citation menus of a real window and checks what reaches the store and the screen. A
 * chip test opens a book in the resolved view, right-clicks a chip, triggers an entry and compares
 * the scene's stored markup; a style test goes through the menu bar and compares the setting with
 * the ticked row. Dialogs are answered by m_prompts, so an answer or handler must be in place
 * before the entry that opens the dialog is triggered. The window, the scene and the prompts come
 * from the fixture and are set up anew by openBook.
 */
#include "citationbook.h"
#include "gui/citations/citationcommands.h"
#include "gui/common/openmanuscript.h"
#include "gui/citations/citationoccurrencecommands.h"
#include "gui/common/nodeselection.h"
#include "gui/citations/citationstylemenu.h"
#include "gui/citations/managecslstylesdialog.h"
#include "gui/editor/resizableimagetextedit.h"
#include "services/citations/cslstyles.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace larkspan;
using test::clickDialogButton;
using test::entryTexts;
using test::menuEntry;

// The citation chip's menu in the resolved view and the Citation Style
// submenu of the running window.
class TestCitationCommands : public QObject, protected test::CitationBook {
    Q_OBJECT
private slots:
    // Runs once before the first test, so each window here opens with the CSL processor already
    // registered.
    void initTestCase() { registerCslProcessor(); }
    // Also runs after a failed test, which may have returned with a menu still open. Popups are
    // closed first, while the window they were opened from still exists.
    void cleanup() {
        closeMenus();
        tearDownWindowFixture();
    }

    void chipMenuEntries();
    void retypingRebuildsTheToken_data();
    void retypingRebuildsTheToken();
    void retypeWritesThroughTheSaveRoad();
    void convertAndRemove();
    void chipStyleRowStoresTheStyle();

    void legacyStyleIsNormalisedAtOpening();
    void styleRowsStoreAndTick();
    void loadCslFileInstallsAndSelects();
    void deletingTheStyleInUseResetsIt();
    void aBareShippedIdIsThatStyle();
    void anUnknownStoredStyleIsTold();
    void theOpenBibliographyPageFollowsAStyleSwitch();

private:
    // A book whose scene holds `markup`, shown in the resolved view.
    void openResolved(const QString &markup, const QString &style = QStringLiteral("csl:chicago-author-date")) {
        // The book comes first because addSource writes through the window's services under m_id.
        // The sources follow before the scene is clicked, so its chips are rendered with them in
        // place.
        openBook(markup, style);
        // This source has two authors and "solo" has one, so tests can tell joined names from a
        // single name.
        addSource(QStringLiteral("k"), {QStringLiteral("Smith"), QStringLiteral("Jones")}, 2020,
                  QStringLiteral("On Method"));
        addSource(QStringLiteral("solo"), {QStringLiteral("Single")}, 2019, QStringLiteral("Alone"));
        showTextAndImages(true);
        clickNode(m_scene);
        QVERIFY(resolved().inResolvedView());
    }
    QList<ChipSpan> citationChips() {
        QList<ChipSpan> out;
        // The prefix stops before the colon, so it covers [[cite:, [[cite-in: and [[cite-name:
        // alike, and ignoring case lets [[CITE: through. Other chips are left out, so indexes
        // count citations only.
        for (const ChipSpan &span : resolved().chipMap().spans())
            if (span.token.startsWith(QStringLiteral("[[cite"), Qt::CaseInsensitive))
                out << span;
        return out;
    }
    // Right-clicks the n-th citation chip as a person would; the menu shown.
    QMenu *rightClickChip(int n) {
        const QList<ChipSpan> chips = citationChips();
        // Too high an index gives null, as does a click that opens no menu.
        if (n >= chips.size())
            return nullptr;
        ResizableImageTextEdit *edit = m_window->contentEdit();
        QTextCursor cursor(edit->document());
        // One position past the start lies inside the chip; the start itself is the border with
        // the text before it.
        cursor.setPosition(chips.at(n).start + 1);
        const QPoint at = edit->cursorRect(cursor).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, edit->viewport()->mapToGlobal(at));
        // sendEvent returns only after the event was handled. The menu must therefore be shown
        // without blocking, and is then the active popup.
        QApplication::sendEvent(edit->viewport(), &event);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    // Plain entries must match in full, while a submenu is found by the beginning of its title,
    // which may go on after the given text. The first match wins; null means there is none.
    static QAction *entry(QMenu *menu, const QString &text) {
        for (QAction *action : menu->actions())
            if (action->text() == text || (action->menu() && action->text().startsWith(text)))
                return action;
        return nullptr;
    }
    void closeMenus() {
        // Submenus stack on top of their menu, so popups are closed one after another until none
        // is active.
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
    }
    QString storedStyle() { return jsonString(m_window->services().settings->get(QStringLiteral("citation_style"))); }
    QMenu *styleMenu() { return menuEntry(m_window->menuBar(), QStringLiteral("Citation>Citation Style"))->menu(); }
    // Returns all ticked rows, so a comparison with a single name also fails when an old tick was
    // left behind.
    QStringList tickedStyleRows() {
        QStringList ticked;
        for (QAction *action : styleMenu()->actions())
            if (action->isChecked())
                ticked << action->text();
        return ticked;
    }
    // A copy of a shipped style under another title and file name.
    QString writeStyleFile(const QString &dir, const QString &name, const QString &title) {
        // Starting from a shipped style gives a file the loader accepts; only the title differs.
        QFile shipped(QDir(bundledStylesDir()).filePath(QStringLiteral("apa.csl")));
        if (!shipped.open(QIODevice::ReadOnly))
            return {};
        QString text = QString::fromUtf8(shipped.readAll());
        const qsizetype start = text.indexOf(QStringLiteral("<title>"));
        const qsizetype end = text.indexOf(QStringLiteral("</title>"));
        // The replaced range starts at the opening tag and ends just before the closing one. The
        // new text therefore brings its own opening tag and leaves the closing tag in place.
        text.replace(start, end - start, QStringLiteral("<title>") + title);
        const QString path = QDir(dir).filePath(name);
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly))
            return {};
        out.write(text.toUtf8());
        // The file is closed when out goes out of scope, so the text is on disk before the caller
        // uses the path. An empty result means that reading or writing failed.
        return path;
    }
};

void TestCitationCommands::chipMenuEntries() {
    openResolved(QStringLiteral("<p>See [[cite:k|p. 4]] then [[cite:k;solo]] then [[cite:ghost]].</p>"));
    QCOMPARE(citationChips().size(), 3);
    QMenu *menu = rightClickChip(0);
    QVERIFY(menu);
    QCOMPARE(entryTexts(menu), (QStringList{"Edit source\u2026", "Edit citation\u2026", "\u2014", "Citation type",
                                            "Citation style (manuscript-wide)", "\u2014", "Convert to plain text\u2026",
                                            "Remove citation"}));
    QMenu *type = entry(menu, QStringLiteral("Citation type"))->menu();
    QCOMPARE(type->actions().size(), 3);
    // Only the beginning is compared, up to the year; the rest of the preview is left open.
    QVERIFY2(type->actions().at(1)->text().startsWith(QStringLiteral("Narrative: Smith and Jones (2020")),
             qPrintable(type->actions().at(1)->text()));
    // Two authors: four rows without et al., a separator, four with it.
    QCOMPARE(type->actions().at(0)->menu()->actions().size(), 9);
    QMenu *styles = entry(menu, QStringLiteral("Citation style (manuscript-wide)"))->menu();
    QStringList top;
    for (int i = 0; i < 4; ++i)
        top << styles->actions().at(i)->text();
    // Each style row previews the clicked citation in that style. The same locator "p. 4" shows as
    // "4" in Chicago and as "p. 4" in APA.
    QCOMPARE(top.at(0), QStringLiteral("Chicago (author-date)  \u2014  (Smith and Jones 2020, 4)"));
    // A single ampersand in a menu text marks a shortcut letter, so the preview has to double it
    // to show one.
    QCOMPARE(top.at(1), QStringLiteral("APA  \u2014  (Smith & Jones, 2020, p. 4)").replace(QStringLiteral("&"), QStringLiteral("&&")));
    QVERIFY(styles->actions().at(0)->isChecked());
    closeMenus();
    // Several sources: no type submenu; an unknown source: no type, previews "?".
    menu = rightClickChip(1);
    // The token names both k and solo, while a citation type is chosen for one source only.
    QVERIFY(!entry(menu, QStringLiteral("Citation type")));
    closeMenus();
    menu = rightClickChip(2);
    QVERIFY(!entry(menu, QStringLiteral("Citation type")));
    QVERIFY(entry(menu, QStringLiteral("Citation style (manuscript-wide)"))
                ->menu()
                ->actions()
                .at(1)
                ->text()
                .endsWith(QStringLiteral("\u2014  ?")));
}

// Each row gives a token, the type row to trigger as kind, format and et al., and the token
// expected afterwards. A rebuilt token lists key, locator, format and etal in that order, and the
// format "last" is left unwritten.
void TestCitationCommands::retypingRebuildsTheToken_data() {
    QTest::addColumn<QString>("token");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("etal");
    QTest::addColumn<QString>("result");
    // The kind changes to cite-in, the locator stays, and the two options are added behind it.
    QTest::newRow("narrative, full, et al.") << "[[cite:k|p. 4]]" << "cite-in" << "full" << true
                                             << "[[cite-in:k|p. 4|fmt:full|etal]]";
    // An author-only citation carries no locator, so "p. 4" is lost here; "last" and no et al. add
    // nothing either.
    QTest::newRow("author only drops the locator") << "[[cite:k|p. 4]]" << "cite-name" << "last" << false
                                                   << "[[cite-name:k]]";
    // The author-only kind writes its format bare, as "initials", where cite-in writes "fmt:full".
    QTest::newRow("author only, initials") << "[[cite-in:k|fmt:full]]" << "cite-name" << "initials" << true
                                           << "[[cite-name:k|initials|etal]]";
    // Choosing the form the token already has still rewrites it: the kind goes to lower case and
    // the blanks around the locator disappear.
    QTest::newRow("the ticked row tidies the token") << "[[CITE:k| p. 4 ]]" << "cite" << "last" << false
                                                     << "[[cite:k|p. 4]]";
}

void TestCitationCommands::retypingRebuildsTheToken() {
    QFETCH(QString, token);
    QFETCH(QString, kind);
    QFETCH(QString, format);
    QFETCH(bool, etal);
    QFETCH(QString, result);
    openResolved(QStringLiteral("<p>See ") + token + QStringLiteral(" here.</p>"));
    QMenu *menu = rightClickChip(0);
    QVERIFY(menu);
    QMenu *type = entry(menu, QStringLiteral("Citation type"))->menu();
    // The row is found by its data, for example cite-in, full, etal, and not by its text, which
    // depends on the source. A separator has no data and so cannot match.
    QAction *row = nullptr;
    for (QAction *sub : type->actions())
        for (QAction *candidate : sub->menu()->actions())
            if (candidate->data().toStringList() ==
                QStringList{kind, format, etal ? QStringLiteral("etal") : QString()})
                row = candidate;
    QVERIFY(row);
    row->trigger();
    // The whole scene is compared, so a change to the text around the token would show as well.
    QCOMPARE(stored(), QStringLiteral("<p>See ") + result + QStringLiteral(" here.</p>"));
    // The view was rendered again from the new token.
    QCOMPARE(citationChips().size(), 1);
    QCOMPARE(citationChips().first().token, result);
}

void TestCitationCommands::retypeWritesThroughTheSaveRoad() {
    openResolved(QStringLiteral("<p>See [[cite:k]] here.</p>"));
    // The rewrite is announced by the open book, as every content write is.
    QSignalSpy commandWrites(m_window->manuscript().session(), &ManuscriptSession::contentSaved);
    // The spy was attached after the book was opened, so it counts only what the menu command
    // causes.
    QMenu *menu = rightClickChip(0);
    QMenu *narrative = entry(menu, QStringLiteral("Citation type"))->menu()->actions().at(1)->menu();
    // The first narrative row is the plain form, without format or et al., so the new token has no
    // options.
    narrative->actions().at(0)->trigger();
    QCOMPARE(stored(), QStringLiteral("<p>See [[cite-in:k]] here.</p>"));
    // Exactly one signal: the rewrite must be neither silent nor announced twice.
    QCOMPARE(commandWrites.count(), 1);
    QCOMPARE(commandWrites.first().first().value<NodeRef>(), (NodeRef{NodeType::SCENE, m_scene}));
}

void TestCitationCommands::convertAndRemove() {
    openResolved(QStringLiteral("<p>A [[cite:k]] B [[cite:ghost]] C [[cite:solo]] D</p>"));
    // The warning's No keeps the token.
    m_prompts.dialogHandler = [](QDialog &dialog) { return clickDialogButton(dialog, QStringLiteral("No")); };
    // trigger() returns only after the handler has answered the dialog, so the store can be
    // checked on the next line.
    entry(rightClickChip(0), QStringLiteral("Convert to plain text\u2026"))->trigger();
    QCOMPARE(stored(), QStringLiteral("<p>A [[cite:k]] B [[cite:ghost]] C [[cite:solo]] D</p>"));
    closeMenus();
    // Yes with the box ticked: converted, and not asked again this session.
    m_prompts.dialogHandler = [](QDialog &dialog) {
        // The box has to be ticked before Yes is clicked, because that click ends the dialog.
        if (auto *box = qobject_cast<QMessageBox *>(&dialog); box && box->checkBox())
            box->checkBox()->setChecked(true);
        return clickDialogButton(dialog, QStringLiteral("Yes"));
    };
    // Index 0 is still the source k, since No left its token in place.
    entry(rightClickChip(0), QStringLiteral("Convert to plain text\u2026"))->trigger();
    QCOMPARE(stored(), QStringLiteral("<p>A (Smith and Jones 2020) B [[cite:ghost]] C [[cite:solo]] D</p>"));
    closeMenus();
    // Without a handler left over, the checks below rest on the count of dialogs alone.
    m_prompts.dialogHandler = {};
    // Taken after both warnings; an equal count further down shows that no third one was opened.
    const int warnings = asked(QStringLiteral("dialog"), QStringLiteral("Convert citation to plain text"));
    // A missing source has no text to convert to: the token stays.
    entry(rightClickChip(0), QStringLiteral("Convert to plain text\u2026"))->trigger();
    QCOMPARE(asked(QStringLiteral("dialog"), QStringLiteral("Convert citation to plain text")), warnings);
    QVERIFY(stored().contains(QStringLiteral("[[cite:ghost]]")));
    // The first token is plain text by now, so the chips have moved up: 0 is ghost and 1 is solo.
    closeMenus();
    // Removing keeps the blanks around the token.
    entry(rightClickChip(1), QStringLiteral("Remove citation"))->trigger();
    // Both blanks stay where the token stood, which leaves two in a row between C and D.
    QCOMPARE(stored(), QStringLiteral("<p>A (Smith and Jones 2020) B [[cite:ghost]] C  D</p>"));
}

void TestCitationCommands::chipStyleRowStoresTheStyle() {
    openResolved(QStringLiteral("<p>See [[cite:solo|p. 4]].</p>"));
    QMenu *styles = entry(rightClickChip(0), QStringLiteral("Citation style (manuscript-wide)"))->menu();
    // Row 1 is APA, in the order checked by chipMenuEntries.
    styles->actions().at(1)->trigger();
    QCOMPARE(storedStyle(), QStringLiteral("csl:apa"));
    // The chips and the Citation Style submenu follow.
    QVERIFY2(m_window->contentEdit()->toPlainText().contains(QStringLiteral("(Single, 2019, p. 4)")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    // The submenu names the style by a longer label than the chip's menu, so the two texts cannot
    // be compared with each other.
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("APA (7th, CSL)")});
}

void TestCitationCommands::legacyStyleIsNormalisedAtOpening() {
    // openBook stores this value before it activates the manuscript, so opening is what trims it,
    // lowers its case and adds "csl:". The clean form is written back and not merely understood
    // when read.
    openBook({}, QStringLiteral(" APA "));
    QCOMPARE(storedStyle(), QStringLiteral("csl:apa"));
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("APA (7th, CSL)")});
}

void TestCitationCommands::styleRowsStoreAndTick() {
    openBook();
    QStringList rows = entryTexts(styleMenu());
    QCOMPARE(rows.first(), QStringLiteral("Chicago (author-date, CSL)"));
    // The doubled ampersand is how a menu text spells a visible one.
    QCOMPARE(rows.at(1), QStringLiteral("Chicago (notes && bibliography, CSL)"));
    QCOMPARE(rows.last(), QStringLiteral("Manage Installed Styles\u2026"));
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("Chicago (author-date, CSL)")});
    choose(QStringLiteral("Citation>Citation Style>IEEE (CSL)"));
    QCOMPARE(storedStyle(), QStringLiteral("csl:ieee"));
    // The comparison covers all rows, so it also proves that the Chicago row lost its tick.
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("IEEE (CSL)")});
}

void TestCitationCommands::loadCslFileInstallsAndSelects() {
    openBook();
    QTemporaryDir scratch;
    const QString file = writeStyleFile(scratch.path(), QStringLiteral("house-style.csl"), QStringLiteral("House Style"));
    QVERIFY(!file.isEmpty());
    // Queued before the entry is chosen, because the file prompt opens and is answered while
    // choose() runs.
    m_prompts.queueAnswer(file);
    choose(QStringLiteral("Citation>Get More Citation Styles>Load CSL File\u2026"));
    // The id is built from the file name without its extension, behind "csl:user:"; the title from
    // the file appears only in the menu and the status bar.
    QCOMPARE(storedStyle(), QStringLiteral("csl:user:house-style"));
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("House Style  (installed)")});
    QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Installed CSL style: House Style"));
    QVERIFY(QFile::exists(QDir(userStylesDir()).filePath(QStringLiteral("house-style.csl"))));
    // Loading it again replaces it and keeps one row.
    m_prompts.queueAnswer(file);
    choose(QStringLiteral("Citation>Get More Citation Styles>Load CSL File\u2026"));
    // The same file name gives the same id, so the second load replaces the first.
    QCOMPARE(entryTexts(styleMenu()).count(QStringLiteral("House Style  (installed)")), 1);
    // A file that is no style is refused and installs nothing.
    const QString bad = QDir(scratch.path()).filePath(QStringLiteral("bad.csl"));
    QFile out(bad);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("not a style");
    // Closing writes out the buffered text, so the loader sees the whole file.
    out.close();
    m_prompts.queueAnswer(bad);
    choose(QStringLiteral("Citation>Get More Citation Styles>Load CSL File\u2026"));
    QCOMPARE(asked(QStringLiteral("critical"), QStringLiteral("Load failed")), 1);
    // A failed load leaves the earlier choice as it was.
    QCOMPARE(storedStyle(), QStringLiteral("csl:user:house-style"));
    QVERIFY(!QFile::exists(QDir(userStylesDir()).filePath(QStringLiteral("bad.csl"))));
}

void TestCitationCommands::deletingTheStyleInUseResetsIt() {
    openBook();
    QTemporaryDir scratch;
    m_prompts.queueAnswer(writeStyleFile(scratch.path(), QStringLiteral("mine.csl"), QStringLiteral("Mine")));
    choose(QStringLiteral("Citation>Get More Citation Styles>Load CSL File\u2026"));
    QCOMPARE(storedStyle(), QStringLiteral("csl:user:mine"));
    // Handles the manage dialog while it is open. The early returns just close it; the count of
    // questions checked after the menu call then fails the test.
    m_prompts.dialogHandler = [this](QDialog &dialog) {
        auto *manage = qobject_cast<ManageCslStylesDialog *>(&dialog);
        if (!manage)
            return int(QDialog::Rejected);
        // The row is named after the style id without "csl:", so csl:user:mine is found as
        // user:mine.
        auto *row = manage->findChild<QWidget *>(QStringLiteral("installedStyle_user:mine"));
        if (!row)
            return int(QDialog::Rejected);
        // The click below opens the question and waits for its answer, so the answer has to be
        // queued first.
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        QTest::mouseClick(row->findChild<QPushButton *>(), Qt::LeftButton);
        // The style is already deleted at this point; closing the dialog as rejected does not
        // bring it back.
        return int(QDialog::Rejected);
    };
    choose(QStringLiteral("Citation>Citation Style>Manage Installed Styles\u2026"));
    QCOMPARE(asked(QStringLiteral("question"), QStringLiteral("Delete installed style?")), 1);
    QVERIFY(!QFile::exists(QDir(userStylesDir()).filePath(QStringLiteral("mine.csl"))));
    // The setting is rewritten to the default, so the manuscript does not go on naming a style
    // whose file is gone.
    QCOMPARE(storedStyle(), QStringLiteral("csl:chicago-author-date"));
    QVERIFY(!entryTexts(styleMenu()).contains(QStringLiteral("Mine  (installed)")));
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("Chicago (author-date, CSL)")});
}

void TestCitationCommands::aBareShippedIdIsThatStyle() {
    // As another tool writes it, without "csl:".
    openResolved(QStringLiteral("<p>See [[cite:solo]].</p>"), QStringLiteral("ieee"));
    QVERIFY2(m_window->contentEdit()->toPlainText().contains(QStringLiteral("See [1].")),
             qPrintable(m_window->contentEdit()->toPlainText()));
    // The submenu recognises the bare id too and ticks the same row as for csl:ieee.
    QCOMPARE(tickedStyleRows(), QStringList{QStringLiteral("IEEE (CSL)")});
    QVERIFY(!m_window->statusBar()->currentMessage().contains(QStringLiteral("not one Larkspan knows")));
}

void TestCitationCommands::anUnknownStoredStyleIsTold() {
    openBook({}, QStringLiteral("ieee-2099"));
    QCOMPARE(m_window->statusBar()->currentMessage(),
             QStringLiteral("The manuscript's citation style \"ieee-2099\" is not one Larkspan knows; citations use "
                            "the built-in Chicago author-date style instead. Choose a style under Citation > Citation "
                            "Style."));
    // Chicago is used for rendering but not ticked, because the manuscript has not chosen it.
    QVERIFY(tickedStyleRows().isEmpty());
}

void TestCitationCommands::theOpenBibliographyPageFollowsAStyleSwitch() {
    openBook(QStringLiteral("<p>See [[cite:solo]].</p>"));
    // The source has to exist before the chapter is synced, or the page would have no entry for
    // Single.
    addSource(QStringLiteral("solo"), {QStringLiteral("Single")}, 2019, QStringLiteral("Alone"));
    m_window->citationOccurrenceCommands().syncBibliographyChapterNow();
    // The sync does not hand back the chapter's id here, so it is looked up by its special type.
    const ResultSet rs = m_db->execute(
        QStringLiteral("SELECT id FROM chapters WHERE manuscript_id = ? AND special_type = 'bibliography'"), {m_id});
    QVERIFY(!rs.empty());
    const QString chapter = rs.scalar().toString();
    // Announced so that the tree takes in the new chapter; it is then expanded, since clickNode
    // needs the row.
    m_window->manuscript().session()->announceStructureChanged(m_id);
    m_window->tree()->expandAll();
    showTextAndImages(false);
    clickNode(chapter);
    // The page is generated from the sources, so it is not open to typing.
    QVERIFY(m_window->contentEdit()->isReadOnly());
    const QString chicago = m_window->contentEdit()->toPlainText();
    QVERIFY2(chicago.contains(QStringLiteral("Single")), qPrintable(chicago));
    choose(QStringLiteral("Citation>Citation Style>IEEE (CSL)"));
    // The switch must refresh the page in place: the same chapter stays selected and no further
    // click is made before its text is read again.
    QCOMPARE(m_window->selection().nodeId().value_or(QString()), chapter);
    const QString ieee = m_window->contentEdit()->toPlainText();
    // A changed text alone could be chance, so the numbered label of IEEE is checked as well.
    QVERIFY2(ieee != chicago, qPrintable(ieee));
    QVERIFY2(ieee.contains(QStringLiteral("[1]")), qPrintable(ieee));
}

QTEST_MAIN(TestCitationCommands)
#include "tst_citationcommands.moc"

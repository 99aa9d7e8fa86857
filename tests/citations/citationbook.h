#pragma once

// A small book for the citation tests: one chapter with one scene, sources
// stored through the bibliography service, opened in the real window with
// the CSL processor registered as the launcher registers it.

#include "gui/editor/editorcommands.h"
#include "gui/editor/resolvedviewcontroller.h"
#include "support/outlinerows.h"
#include "gui/shell/manuscriptfilecommands.h"
#include "services/citations/bibliographyservice.h"
#include "services/citations/citeprocsession.h"
#include "services/citations/cslciteprocsession.h"
#include "services/store/editservice.h"
#include "services/store/queryservice.h"
#include "services/store/settingsservice.h"
#include "services/structure/structureservice.h"
#include "support/windowfixture.h"

#include <QCheckBox>
#include <QDialog>
#include <QtTest>

namespace larkspan::test {

class CitationBook : protected WindowFixture {
protected:
    static void registerCslProcessor() { setCiteprocEngine(CslCiteprocSession::factory()); }

    // A shown window over a new manuscript; `markup` is the scene's content.
    void openBook(const QString &markup = {}, const QString &style = QStringLiteral("csl:chicago-author-date")) {
        setUpWindowFixture();
        m_id = m_manuscripts->createManuscript(QStringLiteral("Book"), QStringLiteral("Ann"));
        m_prompts.clear();
        QVERIFY(showWindow());
        m_window->resize(1300, 850);
        StructureService structure(m_window->dbHandler(), m_id);
        m_chapter = structure.createChapter(QStringLiteral("Arrival")).first();
        m_scene = structure.createScene(m_chapter, QStringLiteral("Quay")).first();
        if (!markup.isEmpty())
            m_window->services().edit->updateContent(NodeType::SCENE, m_scene, markup);
        m_window->services().settings->setManuscript(QStringLiteral("citation_style"), style.toStdString());
        m_window->manuscriptFileCommands().activateManuscript(m_id, QStringLiteral("Book"));
        m_window->tree()->expandAll();
    }
    // A source by one or more family names, a year and a title.
    void addSource(const QString &key, const QStringList &families, int year, const QString &title,
                   const QString &source = QStringLiteral("manual")) {
        OrderedJson csl = OrderedJson::object();
        csl["id"] = key.toStdString();
        csl["type"] = "book";
        csl["title"] = title.toStdString();
        OrderedJson authors = OrderedJson::array();
        for (const QString &family : families)
            authors.push_back({{"family", family.toStdString()}, {"given", "John"}});
        if (!families.isEmpty())
            csl["author"] = authors;
        if (year > 0)
            csl["issued"] = {{"date-parts", OrderedJson::array({OrderedJson::array({year})})}};
        m_window->services().bibliography->upsertEntry(m_id, key, csl, source);
    }
    QString stored(const QString &nodeId = {}) const {
        return m_window->services()
            .query->getNodeDetails(NodeType::SCENE, nodeId.isEmpty() ? m_scene : nodeId)
            .content.value_or(QString());
    }
    ResolvedViewController &resolved() { return *m_window->editorCommands().resolvedView(); }
    void showTextAndImages(bool on) {
        auto *box = part<QCheckBox>(QStringLiteral("tokensCheckBox"));
        QVERIFY(box->isEnabled());
        if (box->isChecked() != on)
            box->click();
        QCOMPARE(box->isChecked(), on);
    }
    // Triggers a menu entry by its path and fails the test when it is missing or disabled.
    void choose(const QString &path) {
        QAction *entry = menuEntry(m_window->menuBar(), path);
        QVERIFY2(entry, qPrintable(path));
        QVERIFY2(entry->isEnabled(), qPrintable(path));
        entry->trigger();
    }
    int asked(const QString &kind, const QString &title) const {
        int count = 0;
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind && record.title == title)
                ++count;
        return count;
    }

    QString m_id;
    QString m_chapter;
    QString m_scene;
};

} // namespace larkspan::test

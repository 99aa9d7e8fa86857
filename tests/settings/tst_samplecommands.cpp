#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "gui/settings/samplecommands.h"
#include "gui/shell/mainwindow.h"
#include "services/samples/samplebundle.h"
#include "services/samples/samplemanuscriptservice.h"
#include "services/store/manuscriptservice.h"
#include "support/windowfixture.h"
#include "support/windowtesting.h"

#include <QDialog>
#include <QDir>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

using namespace larkspan;
using samplebundle::SampleVersion;

namespace {

QByteArray randomSeed() {
    QByteArray seed(32, '\0');
    for (char &byte : seed)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return seed;
}

} // namespace

class TestSampleCommands : public QObject, protected test::WindowFixture {
    Q_OBJECT

private slots:
    void init() {
        setUpWindowFixture();
        m_seed = randomSeed();
        m_shipped = m_home->filePath("shipped");
        QDir().mkpath(m_shipped);
    }
    void cleanup() { tearDownWindowFixture(); }

    void importAsksWithTheRightNotes_data() {
        QTest::addColumn<QString>("inUse");
        QTest::addColumn<QString>("imported");
        QTest::addColumn<QStringList>("features");
        QTest::addColumn<bool>("olderNote");
        QTest::addColumn<bool>("leftOutNote");
        QTest::newRow("older than the copy in use") << "1.5" << "1.2" << QStringList{} << true << false;
        QTest::newRow("1.10 over 1.9") << "1.9" << "1.10" << QStringList{} << false << false;
        QTest::newRow("history is left out") << "" << "1.0" << QStringList{"history", "images"} << false << true;
        QTest::newRow("shown features only") << "" << "1.0" << QStringList{"images", "citations", "timeline"} << false
                                             << false;
    }
    void importAsksWithTheRightNotes() {
        QFETCH(QString, inUse);
        QFETCH(QString, imported);
        QFETCH(QStringList, features);
        QFETCH(bool, olderNote);
        QFETCH(bool, leftOutNote);
        QVERIFY(showWindow());
        configure();
        if (!inUse.isEmpty())
            writeBundle(m_shipped, "lamp", version(inUse), {}, {});
        const QString file = writeBundle(m_home->path(), "lamp", version(imported), features, "import.lksample");
        m_prompts.clear();
        m_prompts.queueAnswer(file); // the open-file dialog; the question takes its default button
        trigger("File>Import Sample\u2026");

        const auto question = find("question", "Import Sample");
        QVERIFY(question.has_value());
        QVERIFY2(question->startsWith(QStringLiteral("Import \u201cThe Lamp\u201d (v%1) and load it now?").arg(imported)),
                 qPrintable(*question));
        QCOMPARE(question->contains(QStringLiteral("You already have v%1 of this sample, which is newer. Importing v%2 "
                                                   "will make the older one the version Larkspan uses.").arg(inUse, imported)),
                 olderNote);
        QCOMPARE(question->contains("This version of Larkspan leaves out: a character's changing details"), leftOutNote);
        // No is the default with the older-version note, so nothing is installed then.
        const QString stored = QDir(commands().service().downloadedSamplesDir()).filePath("lamp.lksample");
        QCOMPARE(QFile::exists(stored), !olderNote);
        if (!olderNote) {
            QCOMPARE(m_window->windowTitle().contains("Manuscript of lamp"), true);
            QVERIFY(commands().service().hasActiveWorkingCopy());
        }
    }

    void importRefusesWhatIsNotABundle() {
        QVERIFY(showWindow());
        configure();
        const QString file = m_home->filePath("plain.lksample");
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("SQLite format 3");
        plain.close();
        m_prompts.clear();
        m_prompts.queueAnswer(file);
        trigger("File>Import Sample\u2026");
        QCOMPARE(find("warning", "Import Sample").value_or(QString()),
                 QStringLiteral("This file cannot be imported:\nnot a Larkspan sample bundle"));
        QVERIFY(!QDir(commands().service().downloadedSamplesDir()).exists());
    }

    void statesNotSplitListsEightAndCounts_data() {
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("tail");
        QTest::newRow("ten") << 10 << 8 << "\n\u2026and 2 more.";
        QTest::newRow("eight") << 8 << 8 << "";
        QTest::newRow("three") << 3 << 3 << "";
    }
    void statesNotSplitListsEightAndCounts() {
        QFETCH(int, notes);
        QFETCH(int, shown);
        QFETCH(QString, tail);
        QVERIFY(showWindow());
        configure();
        const QString file = writeFlashbackBundle(notes);
        m_prompts.clear();
        m_prompts.queueAnswer(file);
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        trigger("File>Import Sample\u2026");
        const auto text = find("information", "Import Sample");
        QVERIFY(text.has_value());
        QVERIFY(text->startsWith("Every value was kept, and each of these holds its whole sequence as numbered variables."));
        QCOMPARE(text->count(QStringLiteral("\n  \u2022 Item ")), shown);
        QVERIFY(text->contains(QStringLiteral("\n  \u2022 Item 1: condition")));
        QCOMPARE(text->endsWith(tail) && (tail.isEmpty() == !text->contains(QStringLiteral("more."))), true);
    }

    void newerSampleQuestionRecordsTheAnswer_data() {
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("closed") << "" << "mine";
        QTest::newRow("keep") << "Keep v1.2" << "mine";
        QTest::newRow("use") << "Use v1.3" << "shipped";
    }
    void newerSampleQuestionRecordsTheAnswer() {
        QFETCH(QString, click);
        QFETCH(QString, recorded);
        writeBundle(m_shipped, "lamp", {1, 3}, {}, {});
        QDir().mkpath(m_db->configDir + "/samples");
        writeBundle(m_db->configDir + "/samples", "lamp", {1, 2}, {}, {});
        QStringList seen;
        m_prompts.dialogHandler = [&](QDialog &dialog) {
            auto *box = qobject_cast<QMessageBox *>(&dialog);
            if (!box)
                return int(QDialog::Rejected);
            seen << box->windowTitle() << box->text() << box->informativeText();
            for (QAbstractButton *button : box->buttons())
                if (!click.isEmpty() && button->text() == click)
                    button->click();
            if (!box->clickedButton())
                box->reject();
            return box->result();
        };
        buildWindow();
        configure();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY(!seen.isEmpty());
        QCOMPARE(seen, (QStringList{"A newer sample", "This version of Larkspan includes v1.3 of \u201cThe Lamp\u201d.",
                                    "You have v1.2. Which would you like to use?\n\nYour copy is kept either way."}));
        const auto choices = commands().service().sampleChoices();
        QCOMPARE(choices.value("lamp").source, recorded);
        QCOMPARE(choices.value("lamp").version, (SampleVersion{1, 3}));
        QVERIFY(commands().service().pendingSampleChoices().isEmpty());
    }

    void resetRebuildsWithoutOpening() {
        QVERIFY(showWindow());
        configure();
        writeBundle(m_shipped, "lamp", {1, 0}, {}, {});
        commands().service().selectSample("lamp.lksample");
        {
            SqliteConnection db(commands().service().workingPath());
            db.execute("UPDATE chapters SET title = 'Scribbled'");
        }
        m_prompts.clear();
        m_prompts.queueAnswer(int(QMessageBox::Yes));
        trigger("Help>Reset Sample from Resources", "Help>Reset Sample");
        QCOMPARE(find("information", "Reset Sample").value_or(QString()), QStringLiteral("Sample has been reset."));
        SqliteConnection db(commands().service().workingPath());
        QVERIFY(db.execute("SELECT 1 FROM chapters WHERE title = 'Scribbled'").empty());
        QVERIFY(!m_window->windowTitle().contains("Manuscript of lamp"));
    }

private:
    SampleCommands &commands() { return *m_window->findChild<SampleCommands *>(); }
    void configure() { commands().setLibraryPlaces(m_shipped, {samplebundle::publicKeyHexFromSeed(m_seed)}); }
    static SampleVersion version(const QString &text) {
        return {text.section('.', 0, 0).toInt(), text.section('.', 1, 1).toInt()};
    }
    void trigger(const QString &path, const QString &otherwise = {}) {
        QAction *entry = test::menuEntry(m_window->menuBar(), path);
        if (!entry && !otherwise.isEmpty())
            entry = test::menuEntry(m_window->menuBar(), otherwise);
        QVERIFY2(entry && entry->isEnabled(), qPrintable(path));
        entry->trigger();
    }
    std::optional<QString> find(const QString &kind, const QString &title) const {
        for (const auto &record : m_prompts.asked())
            if (record.kind == kind && record.title == title)
                return record.text;
        return std::nullopt;
    }
    QString newDatabase(const QString &id) {
        const QString path = m_home->filePath(QStringLiteral("db-%1.larkspan").arg(QRandomGenerator::global()->generate()));
        SchemaInstaller().installSchema(path);
        SqliteConnection db(path);
        db.execute("INSERT INTO manuscript (id, title) VALUES (?, ?)", {"m-" + id, "Manuscript of " + id});
        for (int i = 0; i < 10; ++i)
            db.execute("INSERT INTO chapters (id, manuscript_id, title, position) VALUES (?, ?, ?, ?)",
                       {QStringLiteral("c%1").arg(i), "m-" + id, QStringLiteral("Chapter %1").arg(i), i});
        return path;
    }
    QString sign(const QString &database, const QString &folder, const QString &id, SampleVersion v,
                 const QStringList &features, const QString &fileName) {
        samplebundle::ManifestFields fields;
        fields.sampleId = id;
        fields.major = v.major;
        fields.minor = v.minor;
        fields.title = "The Lamp";
        fields.features = features;
        const QString path = QDir(folder).filePath(fileName.isEmpty() ? samplebundle::bundleFilename(id) : fileName);
        samplebundle::buildBundle(path, database, m_seed, fields);
        return path;
    }
    QString writeBundle(const QString &folder, const QString &id, SampleVersion v, const QStringList &features,
                        const QString &fileName) {
        return sign(newDatabase(id), folder, id, v, features, fileName);
    }
    // Items whose condition was placed by story order on pages that are not
    // next to each other, one note each.
    QString writeFlashbackBundle(int items) {
        const QString database = newDatabase("lamp");
        {
            SqliteConnection db(database);
            db.executeScript("CREATE TABLE ordinal_ranges (owner_kind TEXT, owner_id TEXT, ordinal INTEGER, "
                             "start_ordinal INTEGER, end_ordinal INTEGER);"
                             "CREATE TABLE entity_variable_states (id TEXT, entity_id TEXT, variable_key TEXT, "
                             "variable_value TEXT, ordinal INTEGER);");
            for (int i = 0; i < 10; ++i)
                db.execute("INSERT INTO node_timeline (node_id, node_type, ordinal) VALUES (?, 'chapter', ?)",
                           {QStringLiteral("c%1").arg(i), i == 7 ? 3 : i * 10});
            for (int i = 1; i <= items; ++i) {
                const QString entity = QStringLiteral("e%1").arg(i);
                db.execute("INSERT INTO entities (id, manuscript_id, entity_type, primary_name, created_at, updated_at) "
                           "VALUES (?, 'm-lamp', 'item', ?, 'x', 'x')",
                           {entity, QStringLiteral("Item %1").arg(i)});
                db.execute("INSERT INTO entity_variable_states VALUES (?, ?, 'condition', 'worn', 1)", {entity + "s", entity});
                db.execute("INSERT INTO ordinal_ranges VALUES ('variable_state', ?, 1, 1, 20)", {entity + "s"});
            }
        }
        return sign(database, m_home->path(), "lamp", {1, 0}, {}, "flashback.lksample");
    }

    QByteArray m_seed;
    QString m_shipped;
};

LARKSPAN_TEST_MAIN(TestSampleCommands)
#include "tst_samplecommands.moc"

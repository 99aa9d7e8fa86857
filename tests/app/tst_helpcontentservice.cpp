/*
 * Drives the help content service against files in a throwaway home. Loading tries the working
 * copy if it is preferred, then the resource, then a built-in tree. Saving writes the working
 * copy, promoting copies it over the resource, and resetting copies the resource back or writes
 * the built-in tree if there is none. Trees are compared as flat title lines or compact dumps, and
 * files byte by byte where their format matters.
 */
#include "database/dbhandler.h"
#include "services/app/helpcontentservice.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

using namespace larkspan;

// The help tree as read from the working and the shipped copy: which copy
// wins, how odd shapes are read, and how the working copy is written.
class TestHelpContentService : public QObject {
    Q_OBJECT
private slots:
    // The home is created before the database handler and removed after it, so the handler exists
    // only while its home does. Every data row gets a fresh pair and starts without either help
    // file.
    void init() {
        m_home = std::make_unique<test::TestHome>();
        m_db = std::make_unique<DBHandler>();
        // Only a path so far: the file is missing until a test writes it, which is how the cases
        // without a resource come about.
        m_resource = m_home->filePath(QStringLiteral("resources/help_topics.json"));
    }
    void cleanup() {
        m_db.reset();
        m_home.reset();
    }

    void whichCopyIsShown_data();
    void whichCopyIsShown();
    void oddShapesAreRead_data();
    void oddShapesAreRead();
    void savedFileKeepsTheOrderAndFormat();
    void aFailedWriteLeavesTheOldWorkingCopyWhole();
    void promotingWithoutAWorkingCopyFails();
    void resettingWithoutAResourceWritesTheDefaultTree();
    void theShippedHelpNamesWhatThePreferencesPointTo();

private:
    // Creates the parent folders as well, as neither copy's folder has to exist yet. A failing
    // QVERIFY returns from this helper only; the test function goes on, but is recorded as failed.
    static void write(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Flattens a tree to one line per top node, with the children in brackets, level by level. A
    // section "S" holding "A" and "B" becomes "S[A,B]", and a node with an empty list of children
    // becomes "S[]".
    static QStringList titles(const OrderedJson &tree) {
        QStringList out;
        for (const auto &node : tree) {
            QString line = QString::fromStdString(node["title"].get<std::string>());
            if (node.contains("children"))
                line += QStringLiteral("[%1]").arg(titles(node["children"]).join(QLatin1Char(',')));
            out << line;
        }
        return out;
    }

    std::unique_ptr<test::TestHome> m_home;
    std::unique_ptr<DBHandler> m_db;
    QString m_resource;
};

// Kept on one line, unlike the indented form the service saves, so a byte comparison can tell a
// plain copy from a rewritten file.
static const QByteArray RESOURCE = R"({"version":2,"topics":[{"title":"Shipped","html":"<p>s</p>"}]})";

void TestHelpContentService::whichCopyIsShown_data() {
    QTest::addColumn<QByteArray>("working"); // empty: no working copy
    QTest::addColumn<bool>("withResource");
    QTest::addColumn<bool>("preferWorking");
    QTest::addColumn<QString>("expected");
    // Title line of the built-in tree, one section with one topic. It appears when no copy gives a
    // usable tree.
    const QString fallback = QStringLiteral("Getting Started[Welcome to Larkspan]");
    QTest::newRow("neither copy") << QByteArray() << false << true << fallback;
    QTest::newRow("resource only") << QByteArray() << true << true << QStringLiteral("Shipped");
    QTest::newRow("working preferred")
        << QByteArray(R"({"topics":[{"title":"Edited","html":""}]})") << true << true << QStringLiteral("Edited");
    QTest::newRow("working ignored when not preferred")
        << QByteArray(R"({"topics":[{"title":"Edited","html":""}]})") << true << false << QStringLiteral("Shipped");
    // A file that can't be parsed counts as missing, so the search moves on to the resource.
    QTest::newRow("invalid JSON falls through") << QByteArray("{not json") << true << true << QStringLiteral("Shipped");
    // Unlike the row above, this file can be read but has no topics. That ends the search, and the
    // built-in tree is shown although a resource exists.
    QTest::newRow("empty topics end the search")
        << QByteArray(R"({"version":2,"topics":[]})") << true << true << fallback;
    // A node with a blank title is dropped together with its children, so "Inner" doesn't move up
    // and nothing is left.
    QTest::newRow("blank titles only end the search")
        << QByteArray(R"({"topics":[{"title":"   ","html":"x","children":[{"title":"Inner"}]}]})") << true << true
        << fallback;
    // Children of a wrong type, such as 3 or true, spoil the whole file rather than the one node,
    // so the resource is shown.
    QTest::newRow("section children a number makes the file unreadable")
        << QByteArray(R"({"topics":[{"title":"S","section":true,"children":3}]})") << true << true
        << QStringLiteral("Shipped");
    QTest::newRow("topic children true makes the file unreadable")
        << QByteArray(R"({"topics":[{"title":"T","children":true}]})") << true << true << QStringLiteral("Shipped");
}

void TestHelpContentService::whichCopyIsShown() {
    QFETCH(QByteArray, working);
    QFETCH(bool, withResource);
    QFETCH(bool, preferWorking);
    QFETCH(QString, expected);
    // Built before the files are written, so this also shows that the copies are looked up when
    // the topics are loaded, not in the constructor.
    const HelpContentService service(*m_db, m_resource);
    if (!working.isEmpty())
        write(service.getWorkingPath(), working);
    if (withResource)
        write(m_resource, RESOURCE);
    QCOMPARE(titles(service.loadTopics(preferWorking)).join(QLatin1Char('|')), expected);
}

void TestHelpContentService::oddShapesAreRead_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("expected"); // the tree dumped compactly
    QTest::newRow("bare list, no version")
        << QByteArray(R"([{"title":" Padded ","html":"<p>x</p>"}])")
        << QStringLiteral(R"([{"title":"Padded","html":"<p>x</p>"}])");
    // A list stands for title and html, and further entries are ignored. A list with a title alone
    // is too short and is dropped.
    QTest::newRow("version 1 and a pair")
        << QByteArray(R"({"version":1,"topics":[["Pair","<p>p</p>","ignored"],["Alone"]]})")
        << QStringLiteral(R"([{"title":"Pair","html":"<p>p</p>"}])");
    // The output is normalised: 1 becomes true, and the keys come out as title, section, html,
    // children whatever their order in the file. A section keeps its empty list, while a plain
    // topic in the next row loses the key.
    QTest::newRow("section without valid children keeps an empty list")
        << QByteArray(R"([{"html":"h","section":1,"title":"S","children":[{"title":""}]}])")
        << QStringLiteral(R"([{"title":"S","section":true,"html":"h","children":[]}])");
    QTest::newRow("topic without valid children has none")
        << QByteArray(R"([{"title":"T","children":[{"title":" "}, 5]}])")
        << QStringLiteral(R"([{"title":"T","html":""}])");
    // Text is tolerated where a number or true is not: the node stays and just has no children.
    QTest::newRow("text children hold no nodes")
        << QByteArray(R"([{"title":"T","html":"h","children":"abc"}])")
        << QStringLiteral(R"([{"title":"T","html":"h"}])");
    QTest::newRow("a number title becomes its digits")
        << QByteArray(R"([{"title":42,"html":7}])") << QStringLiteral(R"([{"title":"42","html":"7"}])");
}

void TestHelpContentService::oddShapesAreRead() {
    QFETCH(QByteArray, file);
    QFETCH(QString, expected);
    write(m_resource, file);
    const HelpContentService service(*m_db, m_resource);
    // With false the working copy isn't consulted, so the tree comes from the file just written.
    // dump() without an indent gives one line in key order, which makes key order part of the
    // check.
    QCOMPARE(QString::fromStdString(service.loadTopics(false).dump()), expected);
}

void TestHelpContentService::savedFileKeepsTheOrderAndFormat() {
    const HelpContentService service(*m_db, m_resource);
    OrderedJson tree = OrderedJson::parse(
        R"([{"title":"Écrire","section":true,"html":"<p>é</p>","children":[{"title":"T","html":""}]}])");
    const QString path = service.saveWorkingTopics(tree);
    QCOMPARE(path, service.getWorkingPath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Fixes the file to the byte: version first, two spaces per level, accented letters as UTF-8
    // instead of escapes, and no line break at the end.
    const QByteArray expected = "{\n  \"version\": 2,\n  \"topics\": [\n    {\n      \"title\": \"Écrire\",\n"
                                "      \"section\": true,\n      \"html\": \"<p>é</p>\",\n      \"children\": [\n"
                                "        {\n          \"title\": \"T\",\n          \"html\": \"\"\n        }\n"
                                "      ]\n    }\n  ]\n}";
    QCOMPARE(text, expected);
    // The tree was already in normal form, so loading must give back exactly what was saved.
    QCOMPARE(service.loadTopics(true), tree);
}

void TestHelpContentService::aFailedWriteLeavesTheOldWorkingCopyWhole() {
    const HelpContentService service(*m_db, m_resource);
    OrderedJson small = OrderedJson::parse(R"([{"title":"Old","html":"<p>kept</p>"}])");
    service.saveWorkingTopics(small);
    QFile before(service.getWorkingPath());
    QVERIFY(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    // A file-size limit stands in for a disk that fills mid-write.
    OrderedJson big = OrderedJson::array();
    // 200 topics with 100 bytes of html each make more than 20,000 bytes, well over the limit of
    // 4096 set below.
    for (int i = 0; i < 200; ++i)
        big.push_back(OrderedJson{{"title", "Topic " + std::to_string(i)}, {"html", std::string(100, 'x')}});
    struct rlimit saved {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // By default this signal ends the process when a file passes the limit. Ignored, it lets the
    // write fail with an error that the service can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Only the soft limit is lowered; the hard one stays, so an ordinary user may raise it again
    // afterwards.
    tight.rlim_cur = 4096;
    QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    bool failed = false;
    try {
        service.saveWorkingTopics(big);
    } catch (const FileSystemError &) {
        // Only noted here and checked after the limit is restored, because a failing check returns
        // at once and would leave the limit on for the tests that follow.
        failed = true;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QFile after(service.getWorkingPath());
    QVERIFY(after.open(QIODevice::ReadOnly));
    // The old bytes must still be there in full, neither cut short nor mixed with the first 4096
    // bytes of the new tree.
    QCOMPARE(after.readAll(), old);
    QVERIFY(failed);
    QCOMPARE(titles(service.loadTopics(true)), QStringList{QStringLiteral("Old")});
}

void TestHelpContentService::promotingWithoutAWorkingCopyFails() {
    write(m_resource, RESOURCE);
    const HelpContentService service(*m_db, m_resource);
    try {
        service.syncWorkingCopyToResource();
        QFAIL("promoting without a working copy succeeded");
    } catch (const FileSystemError &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("Help topic working copy does not exist yet. Edit and save help contents first."));
    }
    QFile file(m_resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The failed attempt must not have touched the resource.
    QCOMPARE(file.readAll(), RESOURCE);

    // With one, the bytes travel as they are.
    write(service.getWorkingPath(), "[[\"A\",\"b\"]]");
    QCOMPARE(service.syncWorkingCopyToResource(), m_resource);
    // Opened anew because the first handle stands at its end, and would go on showing the old file
    // if the path had been given a new one.
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[[\"A\",\"b\"]]"));
}

void TestHelpContentService::resettingWithoutAResourceWritesTheDefaultTree() {
    const HelpContentService service(*m_db, m_resource);
    QCOMPARE(service.resetWorkingFromResource(), service.getWorkingPath());
    QFile file(service.getWorkingPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("{\n  \"version\": 2,"));
    // Compares the first place of each key in the raw text, since a parsed tree alone wouldn't
    // show how the file is laid out.
    QVERIFY(text.indexOf("\"section\": true") < text.indexOf("\"html\""));
    QCOMPARE(service.loadTopics(true), HelpContentService::defaultHelpTopics());

    write(m_resource, RESOURCE);
    service.resetWorkingFromResource();
    file.close();
    QVERIFY(file.open(QIODevice::ReadOnly));
    // With a resource present the reset replaces the working copy by the same bytes, not by a
    // re-indented version.
    QCOMPARE(file.readAll(), RESOURCE);
}

void TestHelpContentService::theShippedHelpNamesWhatThePreferencesPointTo() {
    // The copy in the source tree, read the way a development run reads it.
    const HelpContentService service(*m_db, QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR "/help_topics.json"));
    const OrderedJson tree = service.loadTopics(false);
    // A missing or unreadable file would quietly give the built-in tree, so this makes sure that
    // the real file was loaded.
    QVERIFY(tree != HelpContentService::defaultHelpTopics());
    const QStringList all = titles(tree);
    QVERIFY2(all.size() >= 10, qPrintable(all.join(QLatin1Char('|'))));
    bool found = false;
    for (const auto &node : tree)
        if (node["title"] == "Writing Tools")
            for (const auto &child : node["children"])
                found = found || child["title"] == "External LanguageTool Integration";
    QVERIFY(found);
    // Searched in the flattened line, so these titles may stand at any depth and may be part of a
    // longer title.
    for (const QString &needed : {QStringLiteral("Starting a Manuscript"), QStringLiteral("Writing Merge Tokens"),
                                  QStringLiteral("Exporting a Book"), QStringLiteral("Creating and Restoring")})
        QVERIFY2(all.join(QLatin1Char('|')).contains(needed), qPrintable(needed));
}

LARKSPAN_TEST_MAIN(TestHelpContentService)
#include "tst_helpcontentservice.moc"

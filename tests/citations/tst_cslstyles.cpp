/*
 * Checks how citation styles are found, labelled, installed and deleted, both for the bundled set
 * and for the user's own folder. Tests that touch the user folder create a TestHome first, then
 * work on real files and compare ids, labels, paths and error messages. An installed style gets
 * the id user: plus its file stem, and that id leads back to the file through bundledStylePath and
 * to its removal through deleteUserStyle. A refused install must throw InvalidValue and add
 * nothing to the folder, whether the style came from a file or as bytes.
 */
#include <QtTest>

#include "csl/cslengine.h"
#include "services/citations/cslstyles.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace larkspan;

namespace {

// Creates missing parent folders and replaces a file that is already there, as WriteOnly
// truncates. QVERIFY returns only from this helper: the test is marked as failed, but the caller
// carries on. f closes at the end of its scope, so buffered bytes are written out before the
// caller reads the file.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A minimal style with the namespace, a default locale and a title padded with blanks, which must
// come out trimmed as Ma Maison. It has no citation or bibliography part, and installing it does
// not ask for one.
const QByteArray STYLE = "<?xml version=\"1.0\"?>\n<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" "
                         "default-locale=\"fr-FR\">\n<info><title lang=\"fr\">  Ma Maison  </title></info></style>\n";

// Asks for the folder on each call, so a test needs its TestHome in place before it calls this.
QString userFile(const QString &name) { return QDir(userStylesDir()).filePath(name); }

} // namespace

// Tests with a _data slot run once per row and build a new TestHome each time, so no row sees the
// files of another.
class TestCslStyles : public QObject {
    Q_OBJECT
private slots:
    void bundledStylesFollowFiles();
    void userStylesListing();
    void installFromFile();
    void installRefusals_data();
    void installRefusals();
    void installFromBytes();
    void deleteUserStyle_data();
    void deleteUserStyle();
    void labelsAndLocales();
    void shippedStylesAndLocalesAreResources();
    void badStylesInstallNothing_data();
    void badStylesInstallNothing();
    void symbolicLinksAreRefused();
    void fiftyMegabytesAreRefusedUnread();
};

// Bundled styles are the table entries whose file exists in the folder. Leaving out nature gives 9
// of 10, in table order and under the table's labels: the files written here all hold the title Ma
// Maison, yet the first is listed as Chicago.
void TestCslStyles::bundledStylesFollowFiles() {
    QTemporaryDir dir;
    for (const auto &[id, label] : bundledStyleTable())
        if (id != QLatin1String("nature"))
            writeFile(QDir(dir.path()).filePath(id + ".csl"), STYLE);
    const QList<CslStyleEntry> styles = bundledStyles(dir.path());
    QCOMPARE(styles.size(), 9);
    QCOMPARE(styles.first().id, QStringLiteral("chicago-author-date"));
    QCOMPARE(styles.first().label, QStringLiteral("Chicago (author-date, CSL)"));
    QCOMPARE(styles.first().source, QStringLiteral("bundled"));
    QCOMPARE(styles[4].label, QStringLiteral("Harvard \u2013 Cite Them Right (CSL)"));
    QCOMPARE(styles.last().id, QStringLiteral("mhra-notes"));
    // A folder that does not exist gives an empty list, not an error.
    QVERIFY(bundledStyles(dir.filePath("none")).isEmpty());
}

// Four names go into the folder but two are listed: x.csl is a folder, and Mine.CSL has its suffix
// in capitals.
void TestCslStyles::userStylesListing() {
    test::TestHome home;
    QVERIFY(userStyles().isEmpty());
    writeFile(userFile("zeta.csl"), STYLE);
    writeFile(userFile("alpha.csl"), "<style/>");
    writeFile(userFile("Mine.CSL"), STYLE);
    QDir().mkpath(userFile("x.csl"));
    const QList<CslStyleEntry> styles = userStyles();
    QCOMPARE(styles.size(), 2);
    // alpha was written after zeta but is listed before it. Its file has no title, so the label
    // falls back to the stem, while the other entry takes its label from the title.
    QCOMPARE(styles[0].id, QStringLiteral("user:alpha"));
    QCOMPARE(styles[0].label, QStringLiteral("alpha"));
    QCOMPARE(styles[0].source, QStringLiteral("user"));
    QCOMPARE(styles[1].label, QStringLiteral("Ma Maison"));
    // bundledStylePath resolves user: ids too. It gives nothing for a folder, for a stem with ../
    // in it or for no stem at all.
    QCOMPARE(bundledStylePath(QStringLiteral("user:zeta")), std::optional<QString>(QFileInfo(userFile("zeta.csl")).absoluteFilePath()));
    QVERIFY(!bundledStylePath(QStringLiteral("user:x")));
    QVERIFY(!bundledStylePath(QStringLiteral("user:../zeta")));
    QVERIFY(!bundledStylePath(QStringLiteral("user:")));
}

// Only a .csl ending is dropped from the name, so my-style.xml keeps its .xml in the id and is
// stored as my-style.xml.csl.
void TestCslStyles::installFromFile() {
    test::TestHome home;
    const QString source = home.filePath("Downloads/my-style.xml");
    writeFile(source, STYLE);
    const CslStyleEntry entry = installUserStyleFromFile(source);
    QCOMPARE(entry.id, QStringLiteral("user:my-style.xml"));
    QCOMPARE(QFileInfo(entry.path).fileName(), QStringLiteral("my-style.xml.csl"));
    QCOMPARE(entry.label, QStringLiteral("Ma Maison"));
    // Installing the same name again replaces the stored file, so the count stays at 1.
    installUserStyleFromFile(source);
    QCOMPARE(userStyles().size(), 1);
    // Without a title the label is made from the stem, with underscores and hyphens turned into
    // blanks.
    writeFile(home.filePath("Downloads/my_house-style.csl"), "<style xmlns=\"http://purl.org/net/xbiblio/csl\"><info/></style>");
    QCOMPARE(installUserStyleFromFile(home.filePath("Downloads/my_house-style.csl")).label,
             QStringLiteral("my house style"));
    QCOMPARE(userStyles().size(), 2);
}

// %1 marks the place of the full path, which is not known until installRefusals has its TestHome.
void TestCslStyles::installRefusals_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty path") << "" << "Not a readable file: ''";
    QTest::newRow("folder") << "folder" << "Not a readable file: '%1'";
    QTest::newRow("missing") << "missing.csl" << "Not a readable file: '%1'";
    QTest::newRow("binary") << "binary.csl" << "File is not text (contains NULs); not a CSL file.";
}

void TestCslStyles::installRefusals() {
    QFETCH(QString, name);
    QFETCH(QString, message);
    test::TestHome home;
    QDir().mkpath(home.filePath("folder"));
    // The length is passed because the literal has a NUL in the middle; without it the array would
    // end after the first three characters.
    writeFile(home.filePath("binary.csl"), QByteArray("<st\0le>", 7));
    const QString path = name.isEmpty() ? QString() : home.filePath(name);
    try {
        installUserStyleFromFile(path);
        // QFAIL returns from the test, so the check after the catch is reached only when the
        // install threw InvalidValue.
        QFAIL("install succeeded");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), message.contains("%1") ? message.arg(path) : message);
    }
    QVERIFY(userStyles().isEmpty());
}

// The name that comes with the bytes is cut down to its last part, so ../../evil/ieee-like.csl is
// stored in the user folder itself under the stem ieee-like.
void TestCslStyles::installFromBytes() {
    test::TestHome home;
    const CslStyleEntry entry = installUserStyleFromBytes(QStringLiteral("../../evil/ieee-like.csl"), STYLE);
    QCOMPARE(entry.id, QStringLiteral("user:ieee-like"));
    QCOMPARE(QFileInfo(entry.path).absolutePath(), QFileInfo(userStylesDir()).absoluteFilePath());
    // No bytes and bytes with a NUL get the same message. Neither attempt leaves a style behind,
    // so the count at the end is still 1, from the install above.
    for (const QByteArray &bad : {QByteArray(), QByteArray("ab\0cd", 5)}) {
        try {
            installUserStyleFromBytes(QStringLiteral("x.csl"), bad);
            QFAIL("install succeeded");
        } catch (const InvalidValue &e) {
            QCOMPARE(e.message(), QStringLiteral("Downloaded content is empty or not a CSL text file."));
        }
    }
    QCOMPARE(userStyles().size(), 1);
}

// The csl: prefix is optional before user:, but without user: nothing is removed. The last row
// names a file that does exist, sub/mine.csl, and is still refused because of the separator in its
// stem.
void TestCslStyles::deleteUserStyle_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("removed");
    QTest::newRow("csl user") << "csl:user:mine" << true;
    QTest::newRow("user") << "user:mine" << true;
    QTest::newRow("shipped") << "csl:apa" << false;
    QTest::newRow("no stem") << "user:" << false;
    QTest::newRow("missing") << "user:other" << false;
    QTest::newRow("separator") << "user:sub/mine" << false;
}

void TestCslStyles::deleteUserStyle() {
    QFETCH(QString, id);
    QFETCH(bool, removed);
    test::TestHome home;
    writeFile(userFile("mine.csl"), STYLE);
    writeFile(userFile("sub/mine.csl"), STYLE);
    // Inside this class the slot of the same name hides the library function, so the call needs
    // the larkspan:: prefix.
    QCOMPARE(larkspan::deleteUserStyle(id), removed);
    // In the rows that remove nothing, mine.csl has to survive a request meant for something else.
    QCOMPARE(QFileInfo::exists(userFile("mine.csl")), !removed);
}

// Covers the fallbacks for a style without a usable locale or title. The label then comes from the
// text passed in, not from the file name: b.csl with b_x-y gives b x y. A missing file gets the
// default locale as well.
void TestCslStyles::labelsAndLocales() {
    QTemporaryDir dir;
    const QString styled = dir.filePath("a.csl"), plain = dir.filePath("b.csl"), late = dir.filePath("c.csl");
    writeFile(styled, STYLE);
    writeFile(plain, "<style class=\"note\"><title></title></style>");
    // Behind 5000 blanks the same style yields neither its locale nor its title, so both fall back
    // although the file holds them.
    writeFile(late, QByteArray(5000, ' ') + STYLE);
    QCOMPARE(styleLocale(styled), QStringLiteral("fr-FR"));
    QCOMPARE(styleLocale(plain), DEFAULT_CSL_LOCALE);
    QCOMPARE(styleLocale(late), DEFAULT_CSL_LOCALE);
    QCOMPARE(styleLocale(dir.filePath("missing.csl")), DEFAULT_CSL_LOCALE);
    QCOMPARE(styleLabel(plain, QStringLiteral("b_x-y")), QStringLiteral("b x y"));
    QCOMPARE(styleLabel(late, QStringLiteral("c")), QStringLiteral("c"));
}

// Works on the real set instead of a temporary folder. A path starting with :/ is a Qt resource,
// so these styles are built into the program, and here none of the ten may be absent.
void TestCslStyles::shippedStylesAndLocalesAreResources() {
    const QList<CslStyleEntry> styles = bundledStyles();
    QCOMPARE(styles.size(), 10);
    for (const CslStyleEntry &entry : styles) {
        QVERIFY2(entry.path.startsWith(QLatin1String(":/")), qPrintable(entry.path));
        QFile file(entry.path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each is a whole style the processor takes.
        CslEngine engine(file.readAll());
        QVERIFY(engine.hasBibliography());
    }
    // The two renamed on the way in keep their own titles.
    QCOMPARE(styleLabel(*bundledStylePath(QStringLiteral("chicago-notes-bibliography")), QString()).left(20),
             QStringLiteral("Chicago Manual of St"));
    QVERIFY(styleLabel(*bundledStylePath(QStringLiteral("mhra-notes")), QString()).startsWith(QLatin1String("Modern Humanities")));
    // Every locale of the package ships.
    const QStringList shipped = QDir(cslResourceRoot() + QStringLiteral("/locales")).entryList(QDir::Files);
    QVERIFY(shipped.contains(QStringLiteral("locales-en-GB.xml")));
    QVERIFY(shipped.contains(QStringLiteral("locales-en-US.xml")));
    QVERIFY(shipped.contains(QStringLiteral("locales-zh-TW.xml")));
    // The count is a floor, so locales can be added without touching this test.
    QVERIFY2(shipped.size() >= 50, qPrintable(QString::number(shipped.size())));
}

// Each row breaks one rule, and its reason is a piece of the message that must come back. The rows
// about names carry a style that would install under another name, so the name alone is refused.
void TestCslStyles::badStylesInstallNothing_data() {
    const QByteArray head = "<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\">";
    // Builds 45 macros that each call the next: m0 calls m1, and so on up to m44, which calls m45,
    // a name left undefined. None leads back to itself, so the refusal is about depth, not about a
    // loop.
    QByteArray deep;
    for (int i = 0; i < 45; ++i)
        deep += "<macro name=\"m" + QByteArray::number(i) + "\"><text macro=\"m" + QByteArray::number(i + 1) + "\"/></macro>";
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("reason");
    QTest::newRow("doctype") << "a.csl" << QByteArray("<!DOCTYPE style [<!ENTITY x \"y\">]>") + head + "</style>"
                             << "declares a document type";
    // The message names the document type, so the declaration is enough for a refusal, whatever
    // its entity points to.
    QTest::newRow("external entity") << "a.csl"
                                     << QByteArray("<!DOCTYPE style [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>") + head +
                                            "<citation><layout><text value=\"&x;\"/></layout></citation></style>"
                                     << "declares a document type";
    QTest::newRow("macro calls itself") << "a.csl" << head + "<macro name=\"a\"><group><text macro=\"a\"/></group></macro></style>"
                                        << "calls itself";
    QTest::newRow("macros nested too deep") << "a.csl" << head + deep + "</style>" << "nests its macros more than 40 deep";
    QTest::newRow("root not style") << "a.csl" << QByteArray("<locale xmlns=\"http://purl.org/net/xbiblio/csl\"/>")
                                    << "not a citation style";
    QTest::newRow("no namespace") << "a.csl" << QByteArray("<style><citation/></style>") << "outside the citation style namespace";
    // The head alone leaves the style element open.
    QTest::newRow("not xml") << "a.csl" << head << "not well-formed";
    // The padding is as long as the limit by itself, so the tags around it push the size over,
    // even if the limit is changed.
    QTest::newRow("over 2 MB") << "a.csl" << head + QByteArray(cslMaxFileSize, ' ') + "</style>" << "larger than 2 MB";
    QTest::newRow("leading dot") << ".hidden" << head + "</style>" << "cannot be used";
    QTest::newRow("leading dash") << "-rf.csl" << head + "</style>" << "cannot be used";
    QTest::newRow("blank in name") << "my style.csl" << head + "</style>" << "cannot be used";
    // 152 letters are one too many; the test function installs the same data under 151 letters at
    // its end.
    QTest::newRow("long name") << QString(152, QLatin1Char('a')) << head + "</style>" << "cannot be used";
}

// Sends the same name and data through both ways in, by file and by bytes, and expects the same
// reason from each, so a rule added to one path alone fails here.
void TestCslStyles::badStylesInstallNothing() {
    QFETCH(QString, name);
    QFETCH(QByteArray, data);
    QFETCH(QString, reason);
    test::TestHome home;
    const QString source = QDir(home.filePath("src")).filePath(name);
    writeFile(source, data);
    for (const bool fromFile : {true, false}) {
        try {
            if (fromFile)
                installUserStyleFromFile(source);
            else
                installUserStyleFromBytes(name, data);
            QFAIL("install succeeded");
        } catch (const InvalidValue &e) {
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
        }
        // Nothing, not even a temporary file, is left in the folder.
        QVERIFY(QDir(userStylesDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    }
    // The longest name allowed still installs.
    if (name.size() == 152)
        QVERIFY(installUserStyleFromBytes(QString(151, QLatin1Char('a')), data).id.startsWith(QLatin1String("user:aaa")));
}

void TestCslStyles::symbolicLinksAreRefused() {
    test::TestHome home;
    const QString outside = home.filePath("elsewhere/target.csl");
    writeFile(outside, STYLE);
    // The link can only be made in a folder that exists. QFile::link takes the file pointed to
    // first and the new link second.
    QDir().mkpath(userStylesDir(true));
    QVERIFY(QFile::link(outside, userFile("linked.csl")));
    // Not listed, not found, not deleted, not written through.
    QVERIFY(userStyles().isEmpty());
    QVERIFY(!bundledStylePath(QStringLiteral("user:linked")));
    QVERIFY(!larkspan::deleteUserStyle(QStringLiteral("user:linked")));
    try {
        // The added comment makes these bytes differ from STYLE, so a write through the link would
        // show when the target is compared at the end.
        installUserStyleFromBytes(QStringLiteral("linked.csl"), STYLE + "<!-- new -->");
        QFAIL("install succeeded");
    } catch (const InvalidValue &e) {
        QVERIFY2(e.message().contains(QLatin1String("symbolic link")), qPrintable(e.message()));
    }
    QFile target(outside);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), STYLE);
}

void TestCslStyles::fiftyMegabytesAreRefusedUnread() {
    test::TestHome home;
    const QString path = home.filePath("huge.csl");
    // The file starts as a style that would install, which leaves its size as the ground for
    // refusal.
    writeFile(path, STYLE);
    {
        // Sparse: the size is what counts, and the file is never read.
        QFile file(path);
        // ReadWrite keeps the bytes that WriteOnly alone would truncate, and resize then stretches
        // the file to 52,428,800 bytes. The inner scope closes it before the install starts.
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(50LL * 1024 * 1024));
    }
    try {
        installUserStyleFromFile(path);
        QFAIL("install succeeded");
    } catch (const InvalidValue &e) {
        QVERIFY2(e.message().contains(QLatin1String("larger than 2 MB")), qPrintable(e.message()));
    }
    QVERIFY(userStyles().isEmpty());
}

// The moc output comes last because it needs the full class above it.
LARKSPAN_TEST_MAIN(TestCslStyles)
#include "tst_cslstyles.moc"

#include <QtTest>

#include "services/citations/cslstyles.h"
#include "support/testhome.h"
#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace larkspan;

namespace {

void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

const QByteArray STYLE = "<?xml version=\"1.0\"?>\n<style xmlns=\"http://purl.org/net/xbiblio/csl\" class=\"in-text\" "
                         "default-locale=\"fr-FR\">\n<info><title lang=\"fr\">  Ma Maison  </title></info></style>\n";

QString userFile(const QString &name) { return QDir(userStylesDir()).filePath(name); }

} // namespace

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
};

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
    QVERIFY(bundledStyles(dir.filePath("none")).isEmpty());
}

void TestCslStyles::userStylesListing() {
    test::TestHome home;
    QVERIFY(userStyles().isEmpty());
    writeFile(userFile("zeta.csl"), STYLE);
    writeFile(userFile("alpha.csl"), "<style/>");
    writeFile(userFile("Mine.CSL"), STYLE);
    QDir().mkpath(userFile("x.csl"));
    const QList<CslStyleEntry> styles = userStyles();
    QCOMPARE(styles.size(), 2);
    QCOMPARE(styles[0].id, QStringLiteral("user:alpha"));
    QCOMPARE(styles[0].label, QStringLiteral("alpha"));
    QCOMPARE(styles[0].source, QStringLiteral("user"));
    QCOMPARE(styles[1].label, QStringLiteral("Ma Maison"));
    QCOMPARE(bundledStylePath(QStringLiteral("user:zeta")), std::optional<QString>(QFileInfo(userFile("zeta.csl")).absoluteFilePath()));
    QVERIFY(!bundledStylePath(QStringLiteral("user:x")));
    QVERIFY(!bundledStylePath(QStringLiteral("user:../zeta")));
    QVERIFY(!bundledStylePath(QStringLiteral("user:")));
}

void TestCslStyles::installFromFile() {
    test::TestHome home;
    const QString source = home.filePath("Downloads/my-style.xml");
    writeFile(source, STYLE);
    const CslStyleEntry entry = installUserStyleFromFile(source);
    QCOMPARE(entry.id, QStringLiteral("user:my-style.xml"));
    QCOMPARE(QFileInfo(entry.path).fileName(), QStringLiteral("my-style.xml.csl"));
    QCOMPARE(entry.label, QStringLiteral("Ma Maison"));
    installUserStyleFromFile(source);
    QCOMPARE(userStyles().size(), 1);
    writeFile(home.filePath("Downloads/my_house-style.csl"), "<style><info/></style>");
    QCOMPARE(installUserStyleFromFile(home.filePath("Downloads/my_house-style.csl")).label,
             QStringLiteral("my house style"));
    QCOMPARE(userStyles().size(), 2);
}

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
    writeFile(home.filePath("binary.csl"), QByteArray("<st\0le>", 7));
    const QString path = name.isEmpty() ? QString() : home.filePath(name);
    try {
        installUserStyleFromFile(path);
        QFAIL("install succeeded");
    } catch (const InvalidValue &e) {
        QCOMPARE(e.message(), message.contains("%1") ? message.arg(path) : message);
    }
    QVERIFY(userStyles().isEmpty());
}

void TestCslStyles::installFromBytes() {
    test::TestHome home;
    const CslStyleEntry entry = installUserStyleFromBytes(QStringLiteral("../../evil/ieee-like.csl"), STYLE);
    QCOMPARE(entry.id, QStringLiteral("user:ieee-like"));
    QCOMPARE(QFileInfo(entry.path).absolutePath(), QFileInfo(userStylesDir()).absoluteFilePath());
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
    QCOMPARE(larkspan::deleteUserStyle(id), removed);
    QCOMPARE(QFileInfo::exists(userFile("mine.csl")), !removed);
}

void TestCslStyles::labelsAndLocales() {
    QTemporaryDir dir;
    const QString styled = dir.filePath("a.csl"), plain = dir.filePath("b.csl"), late = dir.filePath("c.csl");
    writeFile(styled, STYLE);
    writeFile(plain, "<style class=\"note\"><title></title></style>");
    writeFile(late, QByteArray(5000, ' ') + STYLE);
    QCOMPARE(styleLocale(styled), QStringLiteral("fr-FR"));
    QCOMPARE(styleLocale(plain), DEFAULT_CSL_LOCALE);
    QCOMPARE(styleLocale(late), DEFAULT_CSL_LOCALE);
    QCOMPARE(styleLocale(dir.filePath("missing.csl")), DEFAULT_CSL_LOCALE);
    QCOMPARE(styleLabel(plain, QStringLiteral("b_x-y")), QStringLiteral("b x y"));
    QCOMPARE(styleLabel(late, QStringLiteral("c")), QStringLiteral("c"));
}

LARKSPAN_TEST_MAIN(TestCslStyles)
#include "tst_cslstyles.moc"

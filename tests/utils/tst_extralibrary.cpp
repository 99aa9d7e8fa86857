// The plugin libraries that keep libcurl, Poppler and Enchant off the
// start-up path: where they are found, what a missing one says, and that
// the executable itself maps none of those libraries.
#include "extras/extraentrypoints.h"
#include "support/testhome.h"
#include "utils/extralibrary.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QtTest>

using namespace larkspan;

class TestExtraLibrary : public QObject {
    Q_OBJECT
private slots:
    void searchesBesideTheExecutable();
    void resolvesEachEntryPoint_data();
    void resolvesEachEntryPoint();
    void missingPluginSaysWhereItLooked();
    void missingEntryPointIsNamed();
    void probesAnswer();
    void executableLinksNoneOfTheLargeLibraries_data();
    void executableLinksNoneOfTheLargeLibraries();
};

void TestExtraLibrary::searchesBesideTheExecutable() {
    const QStringList folders = ExtraLibrary::searchFolders();
    QCOMPARE(folders.size(), 2);
    // Canonical paths resolve symbolic links, so two spellings of the same folder compare equal.
    QCOMPARE(QDir(folders.at(0)).canonicalPath(), QDir(QCoreApplication::applicationDirPath()).canonicalPath());
    // The second folder is built from the first as it was returned, so its spelling must match
    // exactly, not just lead to the same place.
    QCOMPARE(folders.at(1), QDir(folders.at(0)).filePath("lib/larkspan"));
}

void TestExtraLibrary::resolvesEachEntryPoint_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("entry");
    // The two probes share one plugin, so their rows differ in the entry name alone.
    QTest::newRow("http") << HTTP_EXTRA << HTTP_REQUEST_ENTRY;
    QTest::newRow("spelling") << PROBES_EXTRA << SPELLING_PROBE_ENTRY;
    QTest::newRow("pdf") << PROBES_EXTRA << PDF_PROBE_ENTRY;
}

void TestExtraLibrary::resolvesEachEntryPoint() {
    QFETCH(QString, library);
    QFETCH(QString, entry);
    QString error;
    QVERIFY2(ExtraLibrary::resolve(library.toLatin1().constData(), entry.toLatin1().constData(), &error),
             qPrintable(error));
    // A successful call must leave the error text untouched, since a caller may look at it
    // afterwards.
    QVERIFY(error.isEmpty());
}

void TestExtraLibrary::missingPluginSaysWhereItLooked() {
    QString error;
    QVERIFY(!ExtraLibrary::resolve("larkspan_nosuchextra", "anything", &error));
    QVERIFY2(error.contains("larkspan_nosuchextra"), qPrintable(error));
    // Each searched folder has to appear in the message, in the platform's own separators, so that
    // a reader can see where the plugin was expected.
    for (const QString &folder : ExtraLibrary::searchFolders())
        QVERIFY2(error.contains(QDir::toNativeSeparators(folder)), qPrintable(error));
    // A second ask gives the same answer without trying again.
    QString again;
    QVERIFY(!ExtraLibrary::resolve("larkspan_nosuchextra", "anything", &again));
    QCOMPARE(again, error);
}

void TestExtraLibrary::missingEntryPointIsNamed() {
    QString error;
    // The plugin itself exists here, which separates this failure from a missing library: the
    // message must name the function.
    QVERIFY(!ExtraLibrary::resolve(HTTP_EXTRA, "larkspanNoSuchEntry", &error));
    QVERIFY2(error.contains("larkspanNoSuchEntry"), qPrintable(error));
}

void TestExtraLibrary::probesAnswer() {
    // A symbol lookup carries no type, so the cast must name the exact signature the plugin
    // exports; a mismatch would compile and fail at the call. The error argument may be left out,
    // as here.
    const auto spelling =
        reinterpret_cast<SpellingProbeEntry>(ExtraLibrary::resolve(PROBES_EXTRA, SPELLING_PROBE_ENTRY));
    QVERIFY(spelling);
    QString version;
    QStringList tags;
    QStringList providers;
    spelling(&version, &tags, &providers);
    // An empty list passes, so the test does not depend on an English dictionary being installed.
    for (const QString &tag : std::as_const(tags))
        QVERIFY2(tag.startsWith("en"), qPrintable(tag));
    // Sorted and without repeats, as the splash lists them.
    QStringList sorted = tags;
    // Sorting a copy and dropping repeats gives back the same list just when the probe had already
    // done both.
    sorted.sort();
    sorted.removeDuplicates();
    QCOMPARE(tags, sorted);

    const auto pdf = reinterpret_cast<PdfProbeEntry>(ExtraLibrary::resolve(PROBES_EXTRA, PDF_PROBE_ENTRY));
    QVERIFY(pdf);
    QString popplerVersion;
    pdf(&popplerVersion);
    // The version must begin with two numbers joined by a dot; what follows them is left open.
    QVERIFY2(QRegularExpression("^\\d+\\.\\d+").match(popplerVersion).hasMatch(), qPrintable(popplerVersion));
}

void TestExtraLibrary::executableLinksNoneOfTheLargeLibraries_data() {
    QTest::addColumn<QString>("library");
    // The names stand without a suffix, as the test adds the separators itself, and each also
    // serves as its row's label.
    for (const char *name : {"libcurl", "libpoppler", "libenchant", "libgnutls", "libldap", "libssh2",
                             "libnss3", "libopenjp2"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestExtraLibrary::executableLinksNoneOfTheLargeLibraries() {
    QFETCH(QString, library);
    // What the loader maps before main() runs, dependencies of dependencies included.
    QProcess ldd;
    ldd.start("ldd", {QStringLiteral(LARKSPAN_BINARY_DIR) + "/larkspan"});
    // Also false if ldd could not be started, so a machine without it fails here and not at the
    // text checks.
    QVERIFY2(ldd.waitForFinished(30000), "ldd did not finish");
    QCOMPARE(ldd.exitCode(), 0);
    const QString mapped = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // A library that must be there shows that the output really is a list; otherwise empty output
    // would satisfy the two checks below.
    QVERIFY2(mapped.contains("libQt6Widgets"), qPrintable(mapped));
    // The dot catches "libcurl.so.4" and the hyphen below catches "libcurl-gnutls.so.4", while a
    // different library whose name merely begins the same way is let through.
    QVERIFY2(!mapped.contains(library + "."), qPrintable(mapped));
    QVERIFY2(!mapped.contains(library + "-"), qPrintable(mapped));
}

LARKSPAN_TEST_MAIN(TestExtraLibrary)
#include "tst_extralibrary.moc"

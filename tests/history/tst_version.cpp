/*
 * Checks what Larkspan reports or sets up about itself: its version text, the place where it finds
 * its licence notices, and the certificate authorities its TLS configuration trusts. The version
 * and TLS cases call the functions directly with a chosen hash or bundle path. The notices case
 * builds small directory trees in a temporary home and compares the paths that come back. The
 * slots share no state of their own, so each can run alone.
 */
#include "support/testfixtures.h"
#include "support/testhome.h"
#include "utils/version.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QtTest>

using namespace larkspan;

class TestVersion : public QObject {
    Q_OBJECT
private slots:
    void versionString_data();
    void versionString();
    void versionInfo();
    void noticesFoundInFirstCandidate();
    void developmentRunSearchesInstallationRoot();
    void tlsWithoutBundleTrustsSystem();
    void tlsWithBundleTrustsIt();
};

void TestVersion::versionString_data() {
    QTest::addColumn<QString>("hash");
    QTest::addColumn<QString>("text");
    // QString() is null and "" is merely empty; QString tells the two apart, yet both must leave
    // the build suffix off.
    QTest::newRow("no hash") << QString() << "Larkspan v2.1.74";
    QTest::newRow("empty hash") << "" << "Larkspan v2.1.74";
    QTest::newRow("hash") << "3f2a9c1" << "Larkspan v2.1.74 (build 3f2a9c1)";
}

void TestVersion::versionString() {
    QFETCH(QString, hash);
    QFETCH(QString, text);
    QCOMPARE(getVersionString(hash), text);
}

void TestVersion::versionInfo() {
    const VersionInfo info = getVersionInfo();
    QCOMPARE(info.version, QStringLiteral("2.1.74"));
    QCOMPARE(info.displayName, QStringLiteral("Larkspan"));
    // Ties the VERSION constant to the struct, so a version bump that changes one and not the
    // other fails here. The literals in this slot and in versionString_data() need the same edit.
    QCOMPARE(QString::fromLatin1(VERSION), info.version);
}

void TestVersion::noticesFoundInFirstCandidate() {
    test::TestHome home;
    const QString beside = home.filePath("app");
    const QString root = home.filePath("root");
    QDir().mkpath(beside);
    QDir().mkpath(root + "/licenses");
    // Both directories get the file, so the order of the candidates alone decides which path is
    // returned.
    for (const QString &dir : {beside, root}) {
        QFile file(dir + "/licenses.md");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("# Notices\n");
    }
    QCOMPARE(licensesFilePathIn({beside, root}), std::optional<QString>(beside + "/licenses.md"));
    QCOMPARE(licensesFilePathIn({root, beside}), std::optional<QString>(root + "/licenses.md"));
    // The folder is looked up on its own: the first candidate lacks it.
    QCOMPARE(licensesDirPathIn({beside, root}), std::optional<QString>(root + "/licenses"));
    // A folder named licenses.md is not the file, a file named licenses not the folder.
    QDir().mkpath(home.filePath("odd/licenses.md"));
    QFile plain(home.filePath("odd/licenses"));
    // Opening for writing creates the file; it can stay empty because the lookup is tested on its
    // kind, not its content.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QCOMPARE(licensesFilePathIn({home.filePath("odd")}), std::nullopt);
    QCOMPARE(licensesDirPathIn({home.filePath("odd")}), std::nullopt);
}

void TestVersion::developmentRunSearchesInstallationRoot() {
    // The tests run from the build tree inside the sources.
    QVERIFY(!isPackagedApplication());
    const QStringList dirs = candidateDirs();
    QCOMPARE(dirs.size(), 1);
    // Recognises the source root by a file known to lie in it, so moving version.cpp means
    // changing this path too.
    QVERIFY(QFileInfo(dirs.first() + "/src/larkspan/utils/version.cpp").isFile());
}

void TestVersion::tlsWithoutBundleTrustsSystem() {
    const QSslConfiguration config = defaultContextWithBundle(std::nullopt);
    QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    QCOMPARE(config.caCertificates(), QSslConfiguration::systemCaCertificates());

    // A bundle that holds no certificate falls back the same way.
    test::TestHome home;
    QFile junk(home.filePath("cacert.pem"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a certificate\n");
    // Closing flushes the buffered line, so the call below reads junk rather than an empty file.
    junk.close();
    QCOMPARE(defaultContextWithBundle(junk.fileName()).caCertificates(), QSslConfiguration::systemCaCertificates());
    QCOMPARE(defaultContextWithBundle(home.filePath("missing.pem")).caCertificates(),
             QSslConfiguration::systemCaCertificates());
}

void TestVersion::tlsWithBundleTrustsIt() {
    const QString bundle = test::dataFile("test-ca.pem");
    const QSslConfiguration config = defaultContextWithBundle(bundle);
    QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
    // Exactly one authority means the bundle replaces the system list instead of being added to
    // it.
    QCOMPARE(config.caCertificates().size(), 1);
    QCOMPARE(config.caCertificates().first().subjectInfo(QSslCertificate::CommonName),
             QStringList{QStringLiteral("Larkspan Test CA")});
    // Each call builds a context of its own.
    QSslConfiguration changed = defaultContext();
    changed.setPeerVerifyMode(QSslSocket::VerifyNone);
    QCOMPARE(defaultContext().peerVerifyMode(), QSslSocket::VerifyPeer);
}

LARKSPAN_TEST_MAIN(TestVersion)
#include "tst_version.moc"

/*
 * Runs the downloads of LanguageTool and the Java runtime against a local HTTPS host, and unpacks
 * made-up archives with ArchiveExtractor. init() gives each test a new home and host and points
 * the download sources at that host. A test then registers replies by path, calls install() or
 * installJre(), and compares the message and the target folder's contents. The thread through most
 * of them is that a cancelled, refused or failed setup leaves the earlier install as it was, with
 * nothing extra beside it. Some tests call the extractor directly to look at modes and size
 * limits.
 */
#include "integrations/grammar/archiveextractor.h"
#include "integrations/grammar/setuphelper.h"
#include "support/fakelanguagetool.h"
#include "support/testhome.h"
#include "utils/zipwriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QUrl>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

using namespace larkspan;
using test::FakeLanguageTool;

namespace {

// The tests fill this by position: name, type, mode, data, symlink target, hard link target.
// Moving a field would silently change the meaning of those tables.
struct TarMember {
    QString name;
    // Takes libarchive's AE_ file types, so directories, links and devices can be described as
    // well as files.
    int type = AE_IFREG;
    int mode = 0644;
    QByteArray data;
    QString link;     // symlink target
    QString hardlink; // hard link target
};

// Packs the members into a gzipped tar in memory, in the given order and without cleaning their
// names, so that archives no ordinary tool would produce can be served.
QByteArray tarGz(const QList<TarMember> &members) {
    archive *out = archive_write_new();
    archive_write_add_filter_gzip(out);
    archive_write_set_format_pax_restricted(out);
    // libarchive writes into this block and does not enlarge it, so a packed archive has to fit
    // into 4 MiB.
    QByteArray buffer(4 * 1024 * 1024, '\0');
    size_t used = 0;
    archive_write_open_memory(out, buffer.data(), size_t(buffer.size()), &used);
    for (const TarMember &member : members) {
        archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.toUtf8().constData());
        archive_entry_set_filetype(entry, unsigned(member.type));
        archive_entry_set_perm(entry, member.mode);
        if (!member.link.isEmpty())
            archive_entry_set_symlink(entry, member.link.toUtf8().constData());
        if (!member.hardlink.isEmpty())
            archive_entry_set_hardlink(entry, member.hardlink.toUtf8().constData());
        // The size must be known before the header is written. A hard link has a regular file's
        // type but carries no data, so it gets 0 like directories and symlinks.
        archive_entry_set_size(entry, member.type == AE_IFREG && member.hardlink.isEmpty() ? member.data.size() : 0);
        archive_write_header(out, entry);
        if (member.type == AE_IFREG && !member.data.isEmpty())
            archive_write_data(out, member.data.constData(), size_t(member.data.size()));
        archive_entry_free(entry);
    }
    // Closing flushes the compressor and the end of the archive, so `used` is final only after
    // this. Cutting the buffer earlier would lose the tail.
    archive_write_close(out);
    archive_write_free(out);
    buffer.truncate(qsizetype(used));
    return buffer;
}

QByteArray languageToolZip(const QString &top = QStringLiteral("LanguageTool-6.4/"), int padding = 0) {
    ZipWriter zip;
    zip.add(top + "languagetool-server.jar", "jar bytes");
    zip.add(top + "org/languagetool/rules/en/grammar.xml", "<rules/>");
    if (padding > 0) {
        QByteArray noise(padding, '\0');
        for (int i = 0; i < padding; ++i)
            noise[i] = char((i * 7919) % 251);
        zip.add(top + "libs/big.bin", noise, true);
    }
    return zip.toBytes();
}

// The path on the host where install() looks for the archive. It is built from the helper's own
// version constant, so it follows when that changes.
QString ltPath() { return "/download/LanguageTool-" + setup_helper::LANGUAGETOOL_VERSION + ".zip"; }

QStringList entriesOf(const QString &folder) {
    // Hidden entries are listed too, so a leftover working folder with a leading dot would show
    // up. It covers the top level alone, and a missing folder gives an empty list.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

// Creates the parent folders as needed. The file is closed when the function returns, so callers
// can read or extract it at once.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestGrammarSetup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void installReplacesTheOldInstallAndFlattens();
    void withoutSharedTopFolderNothingIsFlattened();
    void cancelDuringDownloadLeavesTheOldInstall();
    void cancelDuringExtractionLeavesTheOldInstall();
    void answerWithoutLengthReportsTotalZero();
    void runtimeFollowsTheRedirectAndKeepsTheExecuteBit();
    void zipNamesWithDotDotAreCleaned();
    void tarMembersRefused_data();
    void tarMembersRefused();
    void setuidAndGroupWriteAreMasked();
    void unpackedSizeIsCapped();
    void foreignFolderIsRefusedBeforeAnythingIsDeleted();
    void errorStatusAndUnreachableHost();
    void plainHttpIsRefusedRedirectsIncluded();
    void runtimeWithoutItsPublishedChecksumIsNotUnpacked_data();
    void runtimeWithoutItsPublishedChecksumIsNotUnpacked();
    void javaDiscovery();

private:
    // Left empty, sha256 stands for the archive's true digest; a test passes its own to publish a
    // wrong one.
    void serveRuntime(const QByteArray &archive, const QByteArray &path = "/files/jre.tar.gz",
                      const QByteArray &sha256 = {});
    std::unique_ptr<test::TestHome> m_home;
    FakeLanguageTool::Tls m_tls;
    std::unique_ptr<FakeLanguageTool> m_host;
};

// Qt Test calls this before each test function and each data row. The order matters: the
// certificate is written into the new home, the host needs the certificate, and the sources need
// the host's address.
void TestGrammarSetup::init() {
    m_home = std::make_unique<test::TestHome>();
    m_tls = FakeLanguageTool::makeSelfSignedTls(m_home->path());
    QVERIFY(m_tls.isValid());
    m_host = std::make_unique<FakeLanguageTool>(m_tls);
    // Each test starts without either install.
    QDir(setup_helper::defaultInstallRoot()).removeRecursively();
    QDir(setup_helper::defaultJreRoot()).removeRecursively();
    setup_helper::DownloadSources sources;
    sources.languageToolSite = m_host->url();
    sources.adoptiumApi = m_host->url();
    // The certificate is self-signed, so it is its own authority. Without it here the host would
    // be refused.
    sources.caBundlePath = m_tls.certificatePath;
    setup_helper::setDownloadSources(sources);
}

// The release's asset list names the archive and its SHA-256; the archive
// itself is served at `path`.
void TestGrammarSetup::serveRuntime(const QByteArray &archive, const QByteArray &path, const QByteArray &sha256) {
    const QByteArray digest =
        sha256.isEmpty() ? QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex() : sha256;
    FakeLanguageTool::Reply assets;
    assets.body = R"([{"binary": {"package": {"link": ")" + m_host->url(QString::fromUtf8(path)).toUtf8() +
                  R"(", "checksum": ")" + digest + R"("}}}])";
    // The host looks replies up by path, so the rest of the URL is taken off. The asset list and
    // the archive are two replies, and installJre() needs both.
    m_host->serve(QUrl(setup_helper::jreAssetsUrl()).path().toUtf8(), assets);
    FakeLanguageTool::Reply file;
    file.body = archive;
    m_host->serve(path, file);
}

void TestGrammarSetup::installReplacesTheOldInstallAndFlattens() {
    const QString root = setup_helper::defaultInstallRoot();
    writeFile(root + "/old-only.txt", "old");
    writeFile(root + "/languagetool-server.jar", "old jar");
    FakeLanguageTool::Reply reply;
    reply.body = languageToolZip();
    reply.contentType = "application/zip";
    m_host->serve(ltPath().toUtf8(), reply);
    QStringList phases;
    // The callback gets the bytes done, the total and the phase, and returns true to go on. It is
    // called many times per phase, so each name is kept once, in the order it first appears.
    const setup_helper::SetupResult result = setup_helper::install({}, [&](qint64, qint64, const QString &phase) {
        if (!phases.contains(phase))
            phases << phase;
        return true;
    });
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.message, "LanguageTool 6.4 installed into " + root + ".");
    QCOMPARE(result.installRoot, root);
    QCOMPARE(phases, QStringList({"lt-download", "lt-extract"}));
    // Shows three things at once: old-only.txt is gone, the "LanguageTool-6.4" folder was taken
    // off the names, and neither the archive nor a working folder stayed behind.
    QCOMPARE(entriesOf(root), QStringList({"languagetool-server.jar", "org"}));
    QFile jar(root + "/languagetool-server.jar");
    QVERIFY(jar.open(QIODevice::ReadOnly));
    QCOMPARE(jar.readAll(), QByteArray("jar bytes"));
    const FakeLanguageTool::Request request = m_host->requests().constLast();
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Larkspan-Grammar-Setup"));
}

void TestGrammarSetup::withoutSharedTopFolderNothingIsFlattened() {
    ZipWriter zip;
    zip.add("languagetool-server.jar", "jar");
    // One file at the top and one in a folder share no top folder, so the names have to be kept as
    // they are.
    zip.add("docs/readme.txt", "read me");
    FakeLanguageTool::Reply reply;
    reply.body = zip.toBytes();
    m_host->serve(ltPath().toUtf8(), reply);
    const setup_helper::SetupResult result = setup_helper::install();
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(entriesOf(setup_helper::defaultInstallRoot()), QStringList({"docs", "languagetool-server.jar"}));
    QCOMPARE(ArchiveExtractor::commonTopFolder({"a/b", "b/c"}), QString());
    // "./x" has no folder of its own and does not stand against "a", and a bare "a" counts as the
    // folder itself.
    QCOMPARE(ArchiveExtractor::commonTopFolder({"a/b", "./x", "a"}), QStringLiteral("a"));
    QCOMPARE(ArchiveExtractor::commonTopFolder({"a/b", "a/c/d", "a/"}), QStringLiteral("a"));
}

void TestGrammarSetup::cancelDuringDownloadLeavesTheOldInstall() {
    const QString root = setup_helper::defaultInstallRoot();
    writeFile(root + "/languagetool-server.jar", "old jar");
    FakeLanguageTool::Reply reply;
    reply.body = languageToolZip(QStringLiteral("LanguageTool-6.4/"), 2 * 1024 * 1024);
    // Sent in pieces with a pause between them, so that the callback sees the download while it is
    // still under way.
    reply.chunkBytes = 128 * 1024;
    reply.chunkDelayMs = 20;
    m_host->serve(ltPath().toUtf8(), reply);
    int calls = 0;
    const setup_helper::SetupResult result = setup_helper::install({}, [&](qint64 done, qint64 total, const QString &phase) {
        ++calls;
        // Says no once 256 KiB have arrived and more is to come, so the cancel falls in the middle
        // of the download and not at its end.
        return !(phase == "lt-download" && done >= 256 * 1024 && total > done);
    });
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("LanguageTool download cancelled."));
    // Progress is reported per 64 KiB, so reaching 256 KiB takes at least four calls.
    QVERIFY(calls >= 4);
    QCOMPARE(entriesOf(root), QStringList({"languagetool-server.jar"}));
    QFile jar(root + "/languagetool-server.jar");
    QVERIFY(jar.open(QIODevice::ReadOnly));
    QCOMPARE(jar.readAll(), QByteArray("old jar"));
}

void TestGrammarSetup::cancelDuringExtractionLeavesTheOldInstall() {
    const QString root = setup_helper::defaultInstallRoot();
    writeFile(root + "/languagetool-server.jar", "old jar");
    FakeLanguageTool::Reply reply;
    reply.body = languageToolZip();
    m_host->serve(ltPath().toUtf8(), reply);
    const setup_helper::SetupResult result =
        setup_helper::install({}, [](qint64, qint64, const QString &phase) { return phase != "lt-extract"; });
    QVERIFY(!result.ok);
    QCOMPARE(result.message, QStringLiteral("LanguageTool download cancelled."));
    QCOMPARE(entriesOf(root), QStringList({"languagetool-server.jar"}));
}

void TestGrammarSetup::answerWithoutLengthReportsTotalZero() {
    FakeLanguageTool::Reply reply;
    reply.body = languageToolZip(QStringLiteral("LanguageTool-6.4/"), 300 * 1024);
    // Without a Content-Length the total is unknown, and it is reported as 0 rather than guessed.
    // Callbacks must therefore not divide by it.
    reply.sendLength = false;
    m_host->serve(ltPath().toUtf8(), reply);
    QList<qint64> totals;
    const setup_helper::SetupResult result = setup_helper::install({}, [&](qint64, qint64 total, const QString &phase) {
        if (phase == "lt-download")
            totals << total;
        return true;
    });
    QVERIFY2(result.ok, qPrintable(result.message));
    QVERIFY(totals.size() >= 4); // one call per 64 KiB chunk
    QVERIFY(std::all_of(totals.begin(), totals.end(), [](qint64 t) { return t == 0; }));
    // A callback that answers no cancels at the first chunk.
    int calls = 0;
    const setup_helper::SetupResult cancelled = setup_helper::install({}, [&](qint64, qint64, const QString &) {
        ++calls;
        return false;
    });
    QCOMPARE(calls, 1);
    QCOMPARE(cancelled.message, QStringLiteral("LanguageTool download cancelled."));
}

void TestGrammarSetup::runtimeFollowsTheRedirectAndKeepsTheExecuteBit() {
    if (setup_helper::jreUrl().isEmpty())
        QSKIP("no prebuilt runtime for this machine");
    // Shaped like a real runtime: one top folder, an executable, a plain file and a symlink that
    // stays inside. The link's target is relative to its own folder, so "modules" means the file
    // beside it.
    const QByteArray archive = tarGz({{"jdk-21.0.5+11-jre/", AE_IFDIR, 0755, {}, {}, {}},
                                      {"jdk-21.0.5+11-jre/bin/java", AE_IFREG, 0755, "#!/bin/sh\n", {}, {}},
                                      {"jdk-21.0.5+11-jre/lib/modules", AE_IFREG, 0644, "modules", {}, {}},
                                      {"jdk-21.0.5+11-jre/lib/current", AE_IFLNK, 0777, {}, "modules", {}}});
    // Publishes the moved path with the true digest of the archive. This also serves the archive
    // there, so the redirect below must be registered afterwards to replace it.
    serveRuntime(archive, "/files/jre-moved.tar.gz");
    FakeLanguageTool::Reply redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.location = m_host->url("/files/jre.tar.gz").toUtf8();
    // The redirect has a body of its own. If it were saved instead of the archive, the checksum
    // would not match.
    redirect.body = "moved";
    m_host->serve("/files/jre-moved.tar.gz", redirect);
    FakeLanguageTool::Reply file;
    file.body = archive;
    m_host->serve("/files/jre.tar.gz", file);
    const setup_helper::SetupResult result = setup_helper::installJre();
    QVERIFY2(result.ok, qPrintable(result.message));
    QCOMPARE(result.message, "Java runtime (Temurin JRE 21) installed into " + setup_helper::defaultJreRoot() + ".");
    // The versioned top folder was taken off, so the executable sits directly under the runtime's
    // root.
    const QFileInfo java(setup_helper::defaultJreRoot() + "/bin/java");
    QVERIFY(java.isExecutable());
    QCOMPARE(setup_helper::bundledJreExecutable(), java.absoluteFilePath());
    QVERIFY(QFileInfo(setup_helper::defaultJreRoot() + "/lib/current").isSymLink());
}

void TestGrammarSetup::zipNamesWithDotDotAreCleaned() {
    ZipWriter zip;
    zip.add("LanguageTool-6.4/languagetool-server.jar", "jar");
    // Taken literally this climbs out of the target. The ".." parts are dropped rather than
    // followed, so the file ends up in the install root with the others.
    zip.add("LanguageTool-6.4/../../escaped.txt", "out?");
    zip.add("/LanguageTool-6.4/abs.txt", "abs");
    FakeLanguageTool::Reply reply;
    reply.body = zip.toBytes();
    m_host->serve(ltPath().toUtf8(), reply);
    const setup_helper::SetupResult result = setup_helper::install();
    QVERIFY2(result.ok, qPrintable(result.message));
    const QString root = setup_helper::defaultInstallRoot();
    QVERIFY(!QFile::exists(QFileInfo(root).absolutePath() + "/escaped.txt"));
    QVERIFY(!QFile::exists(root + "/../../escaped.txt"));
    // Searches the whole home, since a file that slipped out could lie in any folder. Exactly one
    // copy may exist, and it must be inside the install root.
    QDirIterator everything(QDir::homePath(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList found;
    while (everything.hasNext()) {
        const QString path = everything.next();
        if (path.endsWith("escaped.txt"))
            found << path;
    }
    QCOMPARE(found.size(), 1);
    QVERIFY(found.first().startsWith(root + "/"));
    // The drive is dropped and backslashes become slashes. ".." is removed without taking "x" with
    // it, so the result is "x/y/z" and not "y/z".
    QCOMPARE(ArchiveExtractor::cleanZipName("C:\\x\\..\\y/./z"), QStringLiteral("x/y/z"));
}

void TestGrammarSetup::tarMembersRefused_data() {
    QTest::addColumn<QList<TarMember>>("members");
    // Each row starts with these two harmless members, so the archive is a usable runtime up to
    // the members that follow and the refusal has to come from those.
    const TarMember top{"jre/", AE_IFDIR, 0755, {}, {}, {}};
    const TarMember java{"jre/bin/java", AE_IFREG, 0755, "x", {}, {}};
    QTest::newRow("dot-dot name") << QList<TarMember>{top, java, {"jre/../../evil", AE_IFREG, 0644, "x", {}, {}}};
    QTest::newRow("absolute name") << QList<TarMember>{top, java, {"/tmp/evil", AE_IFREG, 0644, "x", {}, {}}};
    QTest::newRow("absolute symlink") << QList<TarMember>{top, java, {"jre/l", AE_IFLNK, 0777, {}, "/etc", {}}};
    QTest::newRow("escaping symlink") << QList<TarMember>{top, java, {"jre/l", AE_IFLNK, 0777, {}, "../../..", {}}};
    QTest::newRow("escaping hard link")
        << QList<TarMember>{top, java, {"jre/h", AE_IFREG, 0644, {}, {}, "../../etc/passwd"}};
    // Each reads as inside; on disk the first passes through a link to the
    // folder's top and climbs out of it, the second through a later link.
    QTest::newRow("link out through a link")
        << QList<TarMember>{top, java, {"jre/d/", AE_IFDIR, 0755, {}, {}, {}}, {"jre/d/up", AE_IFLNK, 0777, {}, "..", {}},
                            {"jre/escape", AE_IFLNK, 0777, {}, "d/up/../..", {}}};
    // The same climb with the order turned round: when jre/escape is read, x does not exist yet.
    // Once x points to ".", "x/../.." leaves the unpack folder, so checking each link against what
    // is already on disk would not be enough.
    QTest::newRow("link out through a later link")
        << QList<TarMember>{top, java, {"jre/escape", AE_IFLNK, 0777, {}, "x/../..", {}},
                            {"jre/x", AE_IFLNK, 0777, {}, ".", {}}};
    // The file would land in jre/, inside the target, and is refused all the same: a member may
    // not be written through a link, wherever that leads.
    QTest::newRow("write through a link")
        << QList<TarMember>{top, java, {"jre/up", AE_IFLNK, 0777, {}, ".", {}}, {"jre/up/x", AE_IFREG, 0644, "x", {}, {}}};
    QTest::newRow("character device") << QList<TarMember>{top, java, {"jre/dev", AE_IFCHR, 0644, {}, {}, {}}};
    QTest::newRow("fifo") << QList<TarMember>{top, java, {"jre/fifo", AE_IFIFO, 0644, {}, {}, {}}};
}

void TestGrammarSetup::tarMembersRefused() {
    if (setup_helper::jreUrl().isEmpty())
        QSKIP("no prebuilt runtime for this machine");
    QFETCH(QList<TarMember>, members);
    const QString root = setup_helper::defaultJreRoot();
    writeFile(root + "/bin/java", "old");
    serveRuntime(tarGz(members));
    const setup_helper::SetupResult result = setup_helper::installJre();
    QVERIFY(!result.ok);
    // The part after the colon depends on the row, so just the common beginning is compared.
    QVERIFY2(result.message.startsWith("Downloaded Java runtime archive is invalid: "), qPrintable(result.message));
    QVERIFY(!QFile::exists(m_home->path() + "/evil"));
    // Looks beside the runtime's root, where a member that climbed one level up would have landed.
    QVERIFY(!QFile::exists(QFileInfo(root).absolutePath() + "/evil"));
    QCOMPARE(entriesOf(root), QStringList({"bin"})); // the old runtime stays, no leftovers
}

void TestGrammarSetup::setuidAndGroupWriteAreMasked() {
    const QString folder = m_home->filePath("unpack");
    QDir().mkpath(folder);
    const QString path = m_home->filePath("a.tar.gz");
    // 06777 is setuid and setgid plus full access for everyone; 0600 is a file private to its
    // owner. One shows which bits are removed, the other that none are added.
    writeFile(path, tarGz({{"t/run", AE_IFREG, 06777, "x", {}, {}}, {"t/data", AE_IFREG, 0600, "y", {}, {}}}));
    ArchiveExtractor extractor;
    QCOMPARE(extractor.extract(path, folder, {}), ArchiveExtractor::Outcome::Done);
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(folder + "/t/run").constData(), &info), 0);
    QCOMPARE(info.st_mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH), 0u);
    // Masking must leave the owner's execute bit alone, or an unpacked java could not be started.
    QVERIFY(info.st_mode & S_IXUSR);
    QCOMPARE(::stat(QFile::encodeName(folder + "/t/data").constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);
}

void TestGrammarSetup::unpackedSizeIsCapped() {
    const QString folder = m_home->filePath("capped");
    QDir().mkpath(folder);
    const QString tar = m_home->filePath("big.tar.gz");
    writeFile(tar, tarGz({{"t/a", AE_IFREG, 0644, QByteArray(600, 'a'), {}, {}},
                          {"t/b", AE_IFREG, 0644, QByteArray(600, 'b'), {}, {}}}));
    const QString zip = m_home->filePath("big.zip");
    ZipWriter writer;
    writer.add("t/a", QByteArray(600, 'a'));
    writer.add("t/b", QByteArray(600, 'b'));
    writer.writeTo(zip);
    // Two files of 600 bytes are each below the limit of 1000, but together they make 1200. The
    // limit therefore holds for the archive as a whole, and in both formats; with 2000 the same
    // archives pass.
    for (const QString &archive : {tar, zip}) {
        ArchiveExtractor capped(1000);
        QCOMPARE(capped.extract(archive, folder, {}), ArchiveExtractor::Outcome::Invalid);
        QVERIFY(capped.error().contains("more than 1000 bytes"));
        ArchiveExtractor roomy(2000);
        QCOMPARE(roomy.extract(archive, folder, {}), ArchiveExtractor::Outcome::Done);
    }
}

void TestGrammarSetup::foreignFolderIsRefusedBeforeAnythingIsDeleted() {
    const QString mine = m_home->filePath("Documents/novel");
    writeFile(mine + "/chapter1.txt", "precious");
    FakeLanguageTool::Reply reply;
    reply.body = languageToolZip();
    m_host->serve(ltPath().toUtf8(), reply);
    // The folder holds something other than an install, so it is refused. The reply is served so
    // that a download would have succeeded had one been tried.
    const setup_helper::SetupResult result = setup_helper::install(mine);
    QVERIFY(!result.ok);
    QCOMPARE(result.installRoot, mine);
    QCOMPARE(entriesOf(mine), QStringList({"chapter1.txt"}));
    // No request at all: the folder is judged before the download begins, not after.
    QVERIFY(m_host->requests().isEmpty());
    // The Java runtime is not put into LanguageTool's own root either, and this too is settled
    // without a request.
    QVERIFY(!setup_helper::installJre(setup_helper::defaultInstallRoot()).ok);
    QVERIFY(m_host->requests().isEmpty());
}

void TestGrammarSetup::errorStatusAndUnreachableHost() {
    FakeLanguageTool::Reply gone;
    gone.status = 404;
    gone.reason = "Not Found";
    m_host->serve(ltPath().toUtf8(), gone);
    setup_helper::SetupResult result = setup_helper::install();
    // The message names the full address and ends with the reason phrase of the reply.
    QCOMPARE(result.message, "Could not download LanguageTool from " + setup_helper::languageToolZipUrl() + ": Not Found");
    QCOMPARE(entriesOf(setup_helper::defaultInstallRoot()), QStringList()); // the partial archive is gone
    setup_helper::DownloadSources nowhere;
    nowhere.languageToolSite = QStringLiteral("http://127.0.0.1:9");
    setup_helper::setDownloadSources(nowhere);
    result = setup_helper::install();
    QVERIFY(!result.ok);
    QVERIFY2(result.message.startsWith("Could not download LanguageTool from http://127.0.0.1:9/download/"),
             qPrintable(result.message));
}

void TestGrammarSetup::plainHttpIsRefusedRedirectsIncluded() {
    // Made without a certificate, so it speaks plain HTTP. It serves a good archive, which means
    // that the scheme is the reason for a refusal and not the contents.
    FakeLanguageTool plain;
    FakeLanguageTool::Reply archive;
    archive.body = languageToolZip();
    plain.serve(ltPath().toUtf8(), archive);
    FakeLanguageTool::Reply redirect;
    redirect.status = 302;
    redirect.reason = "Found";
    redirect.location = plain.url(ltPath()).toUtf8();
    m_host->serve(ltPath().toUtf8(), redirect);
    setup_helper::SetupResult result = setup_helper::install();
    QVERIFY(!result.ok);
    QVERIFY2(result.message.startsWith("LanguageTool download failed: "), qPrintable(result.message));
    // The redirect was not followed even once: the plain host saw no request.
    QVERIFY(plain.requests().isEmpty());
    QVERIFY(!setup_helper::isInstalled());

    // Starts from the sources in force, so the certificate stays set and the site is the one thing
    // that changes.
    setup_helper::DownloadSources sources = setup_helper::downloadSources();
    sources.languageToolSite = plain.url();
    setup_helper::setDownloadSources(sources);
    result = setup_helper::install();
    QVERIFY(!result.ok);
    QVERIFY(plain.requests().isEmpty());

    // A peer the CA bundle does not vouch for is refused too.
    sources.languageToolSite = m_host->url();
    // A JSON file holds no certificate, so no peer can be verified with it, not even the host that
    // was accepted before.
    sources.caBundlePath = QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../grammar/fixtures/answer-bad-context.json");
    setup_helper::setDownloadSources(sources);
    // Replaces the redirect from above with the archive itself, which leaves the certificate as
    // the reason for the failure.
    m_host->serve(ltPath().toUtf8(), archive);
    result = setup_helper::install();
    QVERIFY(!result.ok);
    QVERIFY(!setup_helper::isInstalled());
}

void TestGrammarSetup::runtimeWithoutItsPublishedChecksumIsNotUnpacked_data() {
    QTest::addColumn<QByteArray>("checksum");
    QTest::addColumn<QString>("message");
    // 64 hex digits have the form of a SHA-256 digest, so this one is compared and found
    // different. The text in the next row has not, and counts as no checksum at all, which gives
    // another message.
    QTest::newRow("another archive's") << QByteArray(64, 'a')
                                       << "Downloaded Java runtime archive is invalid: it does not match its published "
                                          "SHA-256 checksum.";
    QTest::newRow("none published") << QByteArray("not a digest") << "Could not download the checksum of the Java runtime";
}

void TestGrammarSetup::runtimeWithoutItsPublishedChecksumIsNotUnpacked() {
    if (setup_helper::jreUrl().isEmpty())
        QSKIP("no prebuilt runtime for this machine");
    QFETCH(QByteArray, checksum);
    QFETCH(QString, message);
    const QString root = setup_helper::defaultJreRoot();
    writeFile(root + "/bin/java", "old");
    // The archive itself is sound and would install; the published checksum is all that stands
    // against it.
    serveRuntime(tarGz({{"jre/bin/java", AE_IFREG, 0755, "#!/bin/sh\n", {}, {}}}), "/files/jre.tar.gz", checksum);
    const setup_helper::SetupResult result = setup_helper::installJre();
    QVERIFY(!result.ok);
    QVERIFY2(result.message.startsWith(message), qPrintable(result.message));
    QCOMPARE(entriesOf(root), QStringList({"bin"})); // the old runtime stays, no leftovers
    QFile old(root + "/bin/java");
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The entry list alone could not tell the old runtime from a new one, since both consist of a
    // bin folder. The contents can.
    QCOMPARE(old.readAll(), QByteArray("old"));
}

void TestGrammarSetup::javaDiscovery() {
    const QString root = setup_helper::defaultJreRoot();
    writeFile(root + "/bin/java", "#!/bin/sh\n");
    QVERIFY(setup_helper::bundledJreExecutable().isEmpty()); // not executable
    // Adding the owner's execute bit is the single change between the two checks, so that bit
    // decides whether the file counts as a runtime.
    QFile::setPermissions(root + "/bin/java", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCOMPARE(setup_helper::bundledJreExecutable(), QFileInfo(root + "/bin/java").absoluteFilePath());
    // A Java found on the system goes before the bundled one. On a machine without one there is
    // nothing to compare, and this check is passed over.
    if (!setup_helper::systemJava().isEmpty())
        QCOMPARE(setup_helper::findJava(), setup_helper::systemJava());
}

LARKSPAN_TEST_MAIN(TestGrammarSetup)
#include "tst_grammarsetup.moc"

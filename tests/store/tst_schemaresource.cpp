/*
 * Checks that the default schema path leads to a compiled-in copy identical to the source file,
 * then creates a manuscript while the process stands in an unrelated folder.
 */
#include "database/dbhandler.h"
#include "database/schemainstaller.h"
#include "database/sqliteconnection.h"
#include "services/store/manuscriptservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

using namespace larkspan;

// The schema travels inside the program: nothing beside the executable, in
// the working folder or in the source tree is read to build a manuscript.
class TestSchemaResource : public QObject {
    Q_OBJECT
private slots:
    void schemaIsCompiledIn();
    void manuscriptIsBuiltFromAnyFolder();
};

void TestSchemaResource::schemaIsCompiledIn() {
    const QString path = DBHandler::defaultSchemaPath();
    // Paths starting with ":/" belong to Qt's resource system and not to the disk.
    QVERIFY2(path.startsWith(QStringLiteral(":/")), qPrintable(path));
    QFile compiled(path);
    QVERIFY(compiled.open(QIODevice::ReadOnly));
    QFile source(QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../../src/larkspan/database/schema.sql"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // A byte comparison catches a resource that was not rebuilt after schema.sql changed.
    QCOMPARE(compiled.readAll(), source.readAll());
    QVERIFY(SchemaInstaller::tablesCreatedBy(SchemaInstaller::readSchemaText(path)).contains(QStringLiteral("manuscript")));
}

void TestSchemaResource::manuscriptIsBuiltFromAnyFolder() {
    test::TestHome home;
    const QString previous = QDir::currentPath();
    // The working folder belongs to the whole process, so it is set back before the results are
    // checked; a failing check returns at once and would skip a later reset.
    QVERIFY(QDir::setCurrent(home.path()));
    DBHandler handler;
    ManuscriptService manuscripts(handler, handler.defaultProjectDir);
    const QString id = manuscripts.createManuscript(QStringLiteral("Anywhere"), QStringLiteral("A. Writer"));
    QDir::setCurrent(previous);
    QCOMPARE(handler.execute(QStringLiteral("SELECT title FROM manuscript WHERE id = ?"), {id}).scalar().toString(),
             QStringLiteral("Anywhere"));
    // A new manuscript also has to pass the installer's own verification.
    QVERIFY(SchemaInstaller().verifySchema(*manuscripts.manuscriptPath).isEmpty());
}

LARKSPAN_TEST_MAIN(TestSchemaResource)
#include "tst_schemaresource.moc"

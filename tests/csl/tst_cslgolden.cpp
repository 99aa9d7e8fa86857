/*
 * Renders a fixed list of citations and the bibliography through CslEngine, once for each bundled
 * style in text and in HTML, and compares every string with stored JSON. Each table row loads its
 * expected output, gives a new engine the items and then the citation clusters, and checks the
 * results one by one. A compared string is known by its place, made of style, format, kind and a
 * number from 1, and the list of known differences uses the same key. Differing places gather in
 * the test object across rows, and the last slot reads them, so it depends on the whole table
 * having run before it.
 */
#include <QtTest>

#include "support/testhome.h"

#include "csl/cslengine.h"
#include "services/citations/cslstyles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace larkspan;

// The ten shipped styles over a fixed set of works, checked against outputs
// written once by the reference CSL processor (tools/cslgolden/generate.js).
// Where ours still differs, the place is listed in known-differences.txt; an
// unlisted difference fails, and so does a listed one that has gone away, so
// the list only shrinks.

namespace {

QString goldenDir() { return QStringLiteral(LARKSPAN_TEST_DATA_DIR "/../csl/golden"); }

// A file that can't be opened gives a null document, as does one that doesn't parse. Its object()
// and array() are empty, which the size checks in matchesTheReference() turn into failures.
QJsonDocument readJson(const QString &name) {
    QFile file(QDir(goldenDir()).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll());
}

// The reference wraps each HTML entry in a csl-entry block and indents the
// margin blocks; the engine gives the entry's inside.
QString entryInside(QString html) {
    static const QRegularExpression open(QStringLiteral("^<div class=\"csl-entry\">"));
    // Only white space holding a line break is dropped between tags; a plain space, as in "</i>
    // <b>", is text and stays.
    static const QRegularExpression between(QStringLiteral(">\\s*\\n\\s*<"));
    if (html.contains(open)) {
        html.remove(open);
        // Six is the length of "</div>". The block must end exactly there, since trimming comes
        // later.
        html.chop(6);
    }
    html.replace(between, QStringLiteral("><"));
    return html.trimmed();
}

// An unreadable list gives an empty set, so any difference at all then fails.
QSet<QString> knownDifferences() {
    QSet<QString> out;
    QFile file(QDir(goldenDir()).filePath(QStringLiteral("known-differences.txt")));
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n')) {
            // Keeps what stands before the first '#', so comment lines and blank ones come out
            // empty and are skipped.
            const QString place = QString::fromUtf8(line).section(QLatin1Char('#'), 0, 0).trimmed();
            if (!place.isEmpty())
                out.insert(place);
        }
    return out;
}

} // namespace

class TestCslGolden : public QObject {
    Q_OBJECT
private slots:
    void matchesTheReference_data();
    void matchesTheReference();
    void everyKnownDifferenceIsReal();

private:
    // Qt Test runs all rows on one object, so this set grows from row to row.
    QSet<QString> m_seen;
};

void TestCslGolden::matchesTheReference_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("format");
    for (const auto &[id, label] : bundledStyleTable())
        for (const char *format : {"text", "html"})
            QTest::newRow(qPrintable(id + QLatin1Char('/') + QLatin1String(format))) << id << QString::fromLatin1(format);
}

void TestCslGolden::matchesTheReference() {
    QFETCH(QString, style);
    QFETCH(QString, format);
    const QJsonObject golden = readJson(style + QStringLiteral(".json")).object().value(format).toObject();
    QVERIFY2(!golden.isEmpty(), qPrintable(goldenDir()));
    QList<QJsonObject> items;
    for (const QJsonValue &v : readJson(QStringLiteral("items.json")).array())
        items.append(v.toObject());
    const QJsonArray clusters = readJson(QStringLiteral("citations.json")).array();
    QVERIFY(items.size() >= 7 && clusters.size() >= 10);

    QFile file(*bundledStylePath(style));
    QVERIFY(file.open(QIODevice::ReadOnly));
    CslEngine engine(file.readAll());
    engine.setItems(items);
    QList<int> indexes;
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        QList<CslCite> cites;
        for (const QJsonValue &v : clusters.at(i).toArray()) {
            CslCite c;
            c.id = v[QStringLiteral("id")].toString();
            c.locator = v[QStringLiteral("locator")].toString();
            c.label = v[QStringLiteral("label")].toString();
            cites.append(c);
        }
        // All clusters are added before any is rendered, because disambiguation in CSL can depend
        // on works cited later.
        indexes.append(engine.addCitation(cites, int(i) + 1));
    }
    const CslFormat fmt = format == QLatin1String("html") ? CslFormat::Html : CslFormat::Text;
    const QSet<QString> known = knownDifferences();
    QStringList unexpected;
    // Failures are collected, not raised at once, so one run shows every problem of the row. A
    // listed difference passes but is still recorded in m_seen.
    auto check = [&](const QString &place, const QString &ours, const QString &theirs) {
        const bool differs = ours != theirs;
        if (differs)
            m_seen.insert(place);
        if (differs && !known.contains(place))
            unexpected << place + QStringLiteral("\n    ours:      ") + ours + QStringLiteral("\n    reference: ") + theirs;
        if (!differs && known.contains(place))
            unexpected << place + QStringLiteral(" now matches: remove it from known-differences.txt");
    };
    const QJsonArray citations = golden.value(QStringLiteral("citations")).toArray();
    // The loop below indexes by the stored count, so a mismatch has to end the test here.
    QCOMPARE(citations.size(), clusters.size());
    for (qsizetype i = 0; i < citations.size(); ++i)
        check(QStringLiteral("%1 %2 citation %3").arg(style, format).arg(i + 1), engine.renderCitation(indexes.at(i), fmt),
              citations.at(i).toString());
    const QJsonArray entries = golden.value(QStringLiteral("bibliography")).toArray();
    const QStringList ours = engine.bibliographyEntries(fmt);
    QCOMPARE(ours.size(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString theirs = entries.at(i).toString();
        check(QStringLiteral("%1 %2 entry %3").arg(style, format).arg(i + 1),
              fmt == CslFormat::Html ? entryInside(ours.at(i)) : ours.at(i).trimmed(),
              fmt == CslFormat::Html ? entryInside(theirs) : theirs.trimmed());
    }
    QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QLatin1Char('\n'))));
}

// Only differing places are in m_seen. Run alone, or after a selection of rows, this fails for
// listed places of the rows left out.
void TestCslGolden::everyKnownDifferenceIsReal() {
    // Runs after the table, so every place has been compared.
    for (const QString &place : knownDifferences())
        QVERIFY2(m_seen.contains(place), qPrintable(place + QStringLiteral(" is listed but was never compared")));
}

LARKSPAN_TEST_MAIN(TestCslGolden)
#include "tst_cslgolden.moc"

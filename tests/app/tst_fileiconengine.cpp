/*
 * Compares the icon that the launcher builds with one that Qt builds from the same PNG files. The
 * sizes must agree before any pixmap is asked for, and the pixels must agree for exact, scaled,
 * non-square, disabled and selected requests. Copies of the icon are checked after the original is
 * gone. The last test covers the cache of standard style icons, whose entries must not outlive
 * their style.
 */
#include "gui/common/standardiconcache.h"
#include "gui/startup/launcher.h"
#include "support/testhome.h"

#include <QApplication>
#include <QCommonStyle>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QtTest>
#include <memory>

using namespace larkspan;

namespace {

QString shippedIcons() { return QStringLiteral(LARKSPAN_SOURCE_RESOURCES_DIR) + "/icons"; }

// The icon Qt builds from the same files, read at once.
QIcon ordinaryIcon() {
    // Serves as the reference for the comparisons. A size without a file is left out, so the
    // reference never claims a size it can't draw.
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256, 512}) {
        const QString file = QDir(shippedIcons()).filePath(QStringLiteral("icon-%1.png").arg(size));
        if (QFileInfo::exists(file))
            icon.addFile(file, QSize(size, size));
    }
    return icon;
}

// QImage counts images of different formats as unequal, so both sides are brought to one format
// before they are compared.
QImage pixels(const QPixmap &pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_ARGB32); }

} // namespace

class TestFileIconEngine : public QObject {
    Q_OBJECT
private slots:
    void sameSizesBeforeAnyRead();
    void samePixelsAsAnOrdinaryIcon_data();
    void samePixelsAsAnOrdinaryIcon();
    void copiesKeepTheirFiles();
    void standardIconsAskedOnce();
};

void TestFileIconEngine::sameSizesBeforeAnyRead() {
    QString warning;
    const QIcon built = Launcher::buildAppIcon(shippedIcons(), &warning);
    QVERIFY(warning.isEmpty());
    QCOMPARE(built.availableSizes(), ordinaryIcon().availableSizes());
}

void TestFileIconEngine::samePixelsAsAnOrdinaryIcon_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("mode");
    QTest::newRow("a file's own size") << QSize(48, 48) << int(QIcon::Normal);
    QTest::newRow("the largest") << QSize(512, 512) << int(QIcon::Normal);
    // No file has 100 pixels: the request falls between 64 and 128, so both icons must pick the
    // same source and treat it alike. The next row, at 10, lies under the smallest file of 16.
    QTest::newRow("between two files") << QSize(100, 100) << int(QIcon::Normal);
    QTest::newRow("below the smallest") << QSize(10, 10) << int(QIcon::Normal);
    QTest::newRow("not square") << QSize(64, 20) << int(QIcon::Normal);
    QTest::newRow("disabled") << QSize(32, 32) << int(QIcon::Disabled);
    QTest::newRow("selected") << QSize(128, 128) << int(QIcon::Selected);
}

void TestFileIconEngine::samePixelsAsAnOrdinaryIcon() {
    QFETCH(QSize, size);
    QFETCH(int, mode);
    QString warning;
    const QIcon built = Launcher::buildAppIcon(shippedIcons(), &warning);
    const QIcon ordinary = ordinaryIcon();
    const QPixmap got = built.pixmap(size, QIcon::Mode(mode));
    const QPixmap expected = ordinary.pixmap(size, QIcon::Mode(mode));
    // Without this, two null pixmaps would compare as equal and the test would pass with nothing
    // drawn.
    QVERIFY(!expected.isNull());
    QCOMPARE(got.size(), expected.size());
    QCOMPARE(pixels(got), pixels(expected));
    // Once the files are all read, the same again.
    QCOMPARE(pixels(built.pixmap(QSize(100, 100))), pixels(ordinary.pixmap(QSize(100, 100))));
    // Asks for the first size again after another one, so an answer that depends on what was read
    // or drawn before would show.
    QCOMPARE(pixels(built.pixmap(size, QIcon::Mode(mode))), pixels(expected));
}

void TestFileIconEngine::copiesKeepTheirFiles() {
    QString warning;
    QIcon copy;
    {
        const QIcon built = Launcher::buildAppIcon(shippedIcons(), &warning);
        copy = built;
        // Added to the copy only, while the original still shares its data. The copy must then
        // stand alone once the original leaves this block.
        copy.addFile(QDir(shippedIcons()).filePath("icon-32.png"), QSize(32, 32), QIcon::Active);
    }
    QVERIFY(!copy.isNull());
    // Still the seven shipped sizes: the file added above is for the Active mode, and
    // availableSizes() asks about Normal by default.
    QCOMPARE(copy.availableSizes().size(), 7);
    QCOMPARE(pixels(copy.pixmap(QSize(256, 256))), pixels(ordinaryIcon().pixmap(QSize(256, 256))));
    QVERIFY(!copy.pixmap(QSize(32, 32), QIcon::Active).isNull());
}

void TestFileIconEngine::standardIconsAskedOnce() {
    // Held by pointer so that the style can be destroyed in the middle of the test.
    auto style = std::make_unique<QCommonStyle>();
    const QIcon first = StandardIconCache::icon(style.get(), QStyle::SP_ArrowUp);
    const QIcon again = StandardIconCache::icon(style.get(), QStyle::SP_ArrowUp);
    QVERIFY(!first.isNull());
    // Equal cache keys mean that both calls returned the same icon data, not two icons that look
    // alike.
    QCOMPARE(again.cacheKey(), first.cacheKey());
    QCOMPARE(pixels(first.pixmap(16, 16)), pixels(style->standardIcon(QStyle::SP_ArrowUp).pixmap(16, 16)));
    QVERIFY(StandardIconCache::icon(style.get(), QStyle::SP_ArrowDown).cacheKey() != first.cacheKey());
    // A style that is gone takes its icons along.
    const qint64 oldKey = first.cacheKey();
    style.reset();
    // The new style may get the address of the old one, so a cache that kept entries by address
    // alone would hand out the old icon here.
    auto next = std::make_unique<QCommonStyle>();
    QVERIFY(StandardIconCache::icon(next.get(), QStyle::SP_ArrowUp).cacheKey() != oldKey);
    QVERIFY(StandardIconCache::icon(nullptr, QStyle::SP_ArrowUp).isNull());
}

LARKSPAN_TEST_MAIN(TestFileIconEngine)
#include "tst_fileiconengine.moc"

/*
 * Exercises the manuscript picker in its three uses: opening a manuscript, loading a sample and
 * choosing one to delete. Each test builds its own dialog from a small JSON map of ids to records,
 * sends real mouse clicks to its rows and buttons, then reads the result, the selected id and the
 * remaining rows. Deletion goes through a callback that the tests replace with a recorder, so
 * nothing on disk is removed. The tests share no dialog state, but the time zone set before the
 * first of them applies to the whole process and the expected times rely on it.
 */
#include "gui/settings/manuscriptselectiondialog.h"
#include "support/testhome.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <ctime>

using namespace larkspan;

namespace {

// Ids count from 1 while rows count from 0, so row 2 holds "id3", titled "Book 3". The paths point
// nowhere on purpose: a dialog must list such records all the same.
OrderedJson registry(int count) {
    OrderedJson map = OrderedJson::object();
    for (int i = 1; i <= count; ++i)
        map["id" + std::to_string(i)] = {{"title", "Book " + std::to_string(i)}, {"path", "/nowhere/" + std::to_string(i)}};
    return map;
}

// Reads a label inside a row's own widget by its object name. The row and a label of that name
// must exist, as neither is checked.
QString rowLabel(const ManuscriptSelectionDialog &dialog, int row, const char *name) {
    QWidget *widget = dialog.list()->itemWidget(dialog.list()->item(row));
    return widget->findChild<QLabel *>(QString::fromLatin1(name))->text();
}

// Item rectangles are in viewport coordinates and the viewport is what receives the mouse, so the
// click goes there and not to the list itself. The dialog should be shown first so that the rows
// have been laid out.
void clickRow(ManuscriptSelectionDialog &dialog, int row) {
    QListWidget *list = dialog.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
}

// Stands in for the code that deletes a manuscript: it notes each id it is asked about and replies
// with answer, where false means the deletion was refused. The callback keeps a pointer to this
// object, so declare it before the dialog, which is then destroyed first.
struct Deleter {
    QStringList asked;
    bool answer = true;
    ManuscriptSelectionDialog::DeleteCallback callback() {
        return [this](const QString &id) {
            asked << id;
            return answer;
        };
    }
};

} // namespace

class TestManuscriptSelectionDialog : public QObject {
    Q_OBJECT
private slots:
    // The chosen row's lines take the selection's text colour, in both uses of the dialog.
    void selectedRowUsesTheHighlightedTextColour_data() {
        QTest::addColumn<bool>("samples");
        QTest::newRow("Open Manuscript") << false;
        QTest::newRow("Select Sample") << true;
    }
    void selectedRowUsesTheHighlightedTextColour() {
        QFETCH(bool, samples);
        ManuscriptSelectionOptions options;
        // Sample mode hides the New and Delete buttons, but its rows must be coloured just as in
        // the default mode.
        if (samples) {
            options.showNew = false;
            options.showDelete = false;
            options.windowTitle = QStringLiteral("Select Sample");
            options.openButtonText = QStringLiteral("Load");
        }
        ManuscriptSelectionDialog dialog(registry(2), QStringLiteral("id1"), nullptr, {}, options);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The colour the label really draws with, found through its foreground role. The lambda
        // below gives the colour its palette reserves for selected text, and the two match only on
        // the selected row.
        const auto shown = [&](int row, const char *name) {
            auto *label = dialog.list()->itemWidget(dialog.list()->item(row))->findChild<QLabel *>(QString::fromLatin1(name));
            return label->palette().color(label->foregroundRole());
        };
        const auto highlighted = [&](int row, const char *name) {
            auto *label = dialog.list()->itemWidget(dialog.list()->item(row))->findChild<QLabel *>(QString::fromLatin1(name));
            return label->palette().color(QPalette::HighlightedText);
        };
        // Choosing row 0 and then row 1 also proves that a row gives the colour up again when the
        // selection moves on.
        for (int chosen : {0, 1}) {
            clickRow(dialog, chosen);
            const int other = 1 - chosen;
            QCOMPARE(shown(chosen, "infoLabel"), highlighted(chosen, "infoLabel"));
            QCOMPARE(shown(chosen, "titleLabel"), highlighted(chosen, "titleLabel"));
            QVERIFY(shown(other, "infoLabel") != highlighted(other, "infoLabel"));
            QVERIFY(shown(other, "titleLabel") != highlighted(other, "titleLabel"));
        }
    }

    // Qt Test runs this before the other tests wherever it stands in the class.
    void initTestCase() {
        // A zone away from UTC, so converting an offset to local time shows.
        qputenv("TZ", "Asia/Kolkata");
        // Makes the C library read the changed TZ variable now.
        tzset();
    }

    void layoutAndDefaults() {
        ManuscriptSelectionDialog dialog(registry(2));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Open Manuscript"));
        QCOMPARE(dialog.minimumSize(), QSize(520, 380));
        // The prompt is expected to be the first label found in the dialog, ahead of those in the
        // rows.
        QVERIFY(dialog.findChild<QLabel *>() && dialog.findChildren<QLabel *>().first()->text() ==
                                                    QStringLiteral("Select a manuscript to open:"));
        QCOMPARE(dialog.newButton()->text(), QStringLiteral("New Manuscript"));
        QCOMPARE(dialog.openButton()->text(), QStringLiteral("Open"));
        QVERIFY(dialog.openButton()->isDefault());
        QCOMPARE(dialog.list()->count(), 2);
        QCOMPARE(rowLabel(dialog, 0, "titleLabel"), QStringLiteral("Book 1"));
        QVERIFY(rowLabel(dialog, 0, "titleLabel").size() > 0);
        QCOMPARE(dialog.list()->item(0)->sizeHint().height(), 56);
    }

    void emptyListStillOffersNew() {
        ManuscriptSelectionDialog dialog(OrderedJson::object());
        dialog.show();
        QCOMPARE(dialog.list()->count(), 0);
        QVERIFY(!dialog.openButton()->isEnabled());
        // A click on the disabled button must do nothing, so the dialog is still there for the New
        // click that follows.
        QTest::mouseClick(dialog.openButton(), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QTest::mouseClick(dialog.newButton(), Qt::LeftButton);
        // New also ends with Accepted, so a caller has to look at newRequested() to tell it from
        // opening a manuscript; no id comes with it.
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(dialog.newRequested());
        QVERIFY(!dialog.selectedId());
    }

    // An id that is no longer in the map, or no id at all, falls back to the first row. The column
    // is a QVariant so that an invalid value can stand for "no id".
    void preselection_data() {
        QTest::addColumn<QVariant>("lastOpened");
        QTest::addColumn<int>("row");
        QTest::newRow("matching") << QVariant(QStringLiteral("id3")) << 2;
        QTest::newRow("unknown") << QVariant(QStringLiteral("gone")) << 0;
        QTest::newRow("none") << QVariant() << 0;
    }
    void preselection() {
        QFETCH(QVariant, lastOpened);
        QFETCH(int, row);
        Deleter deleter;
        ManuscriptSelectionDialog dialog(
            registry(3), lastOpened.isValid() ? std::optional<QString>(lastOpened.toString()) : std::nullopt, nullptr,
            deleter.callback());
        dialog.show();
        QCOMPARE(dialog.list()->currentRow(), row);
        QVERIFY(dialog.openButton()->isEnabled());
        // Delete stays off although a callback is given, because the row was selected by the
        // dialog and not by the user.
        QVERIFY(!dialog.deleteButton()->isEnabled());
        QTest::mouseClick(dialog.openButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // The id comes from the preselected row without a click on the list: row 2 yields "id3".
        QCOMPARE(dialog.selectedId(), std::optional<QString>(QStringLiteral("id%1").arg(row + 1)));
        QVERIFY(!dialog.newRequested());
    }

    void deleteEnablesOnlyOnceTheAuthorMoves() {
        Deleter deleter;
        ManuscriptSelectionDialog dialog(registry(3), std::nullopt, nullptr, deleter.callback());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(!dialog.deleteButton()->isEnabled());
        clickRow(dialog, 1);
        QVERIFY(dialog.deleteButton()->isEnabled());
        // Going back to the row that was selected at the start must not switch Delete off again.
        clickRow(dialog, 0);
        QVERIFY(dialog.deleteButton()->isEnabled());
    }

    // After a deletion the selection keeps its row number, or moves to the new last row if that
    // number is gone. Removing row 2 of three selects row 1, while removing row 1 leaves 1
    // selected, now holding "id3".
    void deletingRows_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("current");
        QTest::newRow("last of three") << 2 << QStringList{"id1", "id2"} << 1;
        QTest::newRow("first of three") << 0 << QStringList{"id2", "id3"} << 0;
        QTest::newRow("middle") << 1 << QStringList{"id1", "id3"} << 1;
    }
    void deletingRows() {
        QFETCH(int, row);
        QFETCH(QStringList, left);
        QFETCH(int, current);
        Deleter deleter;
        ManuscriptSelectionDialog dialog(registry(3), std::nullopt, nullptr, deleter.callback());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Another row is clicked first, because row 0 is already current and clicking it alone
        // would not move the selection, which is what enables Delete.
        clickRow(dialog, row == 0 ? 1 : 0);
        clickRow(dialog, row);
        QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
        QCOMPARE(deleter.asked, QStringList({QStringLiteral("id%1").arg(row + 1)}));
        QCOMPARE(dialog.ids(), left);
        QCOMPARE(dialog.list()->count(), 2);
        QCOMPARE(dialog.list()->currentRow(), current);
        // Delete remains enabled for the next row without a further click on the list.
        QVERIFY(dialog.openButton()->isEnabled() && dialog.deleteButton()->isEnabled());
        QVERIFY(dialog.isVisible());
        // Checks that the row widgets moved along with the ids: mid(2) turns "id3" into "3", so
        // the label must read "Book 3".
        QCOMPARE(rowLabel(dialog, current, "titleLabel"),
                 QStringLiteral("Book %1").arg(left.at(current).mid(2)));
    }

    void deletingTheOnlyRowKeepsTheDialogOpen() {
        Deleter deleter;
        ManuscriptSelectionDialog dialog(registry(2), std::nullopt, nullptr, deleter.callback());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        clickRow(dialog, 1);
        QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
        // No row is clicked in between; the second click removes the row that became current after
        // the first, which is why id2 is followed by id1.
        QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
        QCOMPARE(deleter.asked, QStringList({"id2", "id1"}));
        QCOMPARE(dialog.list()->count(), 0);
        // With nothing left to act on, both buttons go off, yet the dialog stays up for the user
        // to close.
        QVERIFY(!dialog.openButton()->isEnabled());
        QVERIFY(!dialog.deleteButton()->isEnabled());
        QVERIFY(dialog.isVisible());
    }

    void refusedDeletionChangesNothing() {
        Deleter deleter;
        deleter.answer = false;
        ManuscriptSelectionDialog dialog(registry(3), std::nullopt, nullptr, deleter.callback());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        clickRow(dialog, 1);
        QTest::mouseClick(dialog.deleteButton(), Qt::LeftButton);
        // The callback was asked once, so the unchanged list is due to its answer and not to a
        // click that missed.
        QCOMPARE(deleter.asked.size(), 1);
        QCOMPARE(dialog.ids(), QStringList({"id1", "id2", "id3"}));
        QCOMPARE(dialog.list()->currentRow(), 1);
    }

    void withoutCallbackDeleteNeverEnables() {
        ManuscriptSelectionDialog dialog(registry(2));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Without a callback the button still exists but can't be used. That differs from
        // showDelete = false, where deleteButton() returns null.
        QVERIFY(dialog.deleteButton());
        clickRow(dialog, 1);
        QVERIFY(!dialog.deleteButton()->isEnabled());
    }

    void doubleClickOpensThatRow() {
        ManuscriptSelectionDialog dialog(registry(3));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget *list = dialog.list();
        const QPoint at = list->visualItemRect(list->item(2)).center();
        // A real double click begins with an ordinary press and release, so the same is sent first
        // at the same point.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedId(), std::optional<QString>(QStringLiteral("id3")));
    }

    void cancelRejects() {
        ManuscriptSelectionDialog dialog(registry(2));
        dialog.show();
        QTest::mouseClick(dialog.cancelButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // The first row is selected by default, yet a cancelled dialog must report no id.
        QVERIFY(!dialog.selectedId());
        QVERIFY(!dialog.newRequested());
    }

    void sampleMode() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sample.larkspan"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
        // The content is written out and the file closed before its time is set, so a late flush
        // can't stamp it with the current time. It is then opened again because setFileTime()
        // works only on an open file.
        file.close();
        const QDateTime when(QDate(2026, 3, 5), QTime(14, 7));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
        file.close();

        ManuscriptSelectionOptions options;
        options.showNew = false;
        options.showDelete = false;
        options.windowTitle = QStringLiteral("Select Sample");
        options.prompt = QStringLiteral("Select a sample to load:");
        options.openButtonText = QStringLiteral("Load");
        // The record has no "lastOpened", so its information line falls back to the file's
        // modification time. The time was given as local, hence 14:07 is shown unshifted.
        OrderedJson samples = {{"mystery", {{"title", "Mystery"}, {"path", path.toStdString()}}}};
        ManuscriptSelectionDialog dialog(samples, QStringLiteral("mystery"), nullptr, {}, options);
        // Hidden buttons are not created at all, so callers must expect null from these accessors
        // in this mode.
        QVERIFY(!dialog.newButton());
        QVERIFY(!dialog.deleteButton());
        QCOMPARE(dialog.openButton()->text(), QStringLiteral("Load"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Sample"));
        QCOMPARE(rowLabel(dialog, 0, "infoLabel"), QStringLiteral("Modified:  05 Mar 2026  14:07"));
        const QStringList texts = [&] {
            QStringList t;
            for (auto *button : dialog.findChildren<QPushButton *>())
                t << button->text();
            return t;
        }();
        QCOMPARE(texts, QStringList({"Cancel", "Load"}));
    }

    // In this mode the open button is relabelled "Delete" and simply accepts the dialog. No
    // callback is passed, and the chosen id is left for the caller to act on.
    void deletingModeAcceptsWithItsOneDeleteButton() {
        ManuscriptSelectionDialog dialog(registry(2), std::nullopt, nullptr, {},
                                         ManuscriptSelectionOptions::forDeleting());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Delete Manuscript"));
        QCOMPARE(dialog.findChildren<QLabel *>().first()->text(), QStringLiteral("Select a manuscript to delete:"));
        QVERIFY(!dialog.deleteButton());
        QStringList texts;
        for (auto *button : dialog.findChildren<QPushButton *>())
            texts << button->text();
        QCOMPARE(texts, QStringList({"New Manuscript", "Cancel", "Delete"}));
        QCOMPARE(dialog.openButton()->text(), QStringLiteral("Delete"));
        dialog.show();
        clickRow(dialog, 1);
        QVERIFY(dialog.openButton()->isEnabled());
        QTest::mouseClick(dialog.openButton(), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.selectedId().value_or(QString()), QStringLiteral("id2"));
    }

    void informationLine_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("line");
        // 14:07 UTC plus the zone's 5:30 gives 19:37; the 30 seconds are dropped, not rounded up.
        const QString local = QStringLiteral("05 Mar 2026  19:37");
        QTest::newRow("with offset") << R"({"path": "/p", "lastOpened": "2026-03-05T14:07:30.123456+00:00"})"
                                     << QStringLiteral("Last opened:  ") + local;
        // 14:07 at +02:00 is 12:07 UTC, which becomes 17:37 local time.
        QTest::newRow("other offset") << R"({"path": "/p", "lastOpened": "2026-03-05T14:07:30+02:00"})"
                                      << "Last opened:  05 Mar 2026  17:37";
        QTest::newRow("zulu") << R"({"path": "/p", "lastOpened": "2026-03-05T14:07:30Z"})"
                              << QStringLiteral("Last opened:  ") + local;
        // A stamp without an offset is taken as local already and must not be shifted.
        QTest::newRow("no offset is shown as stored") << R"({"path": "/p", "lastOpened": "2026-03-05T09:01:00"})"
                                                      << "Last opened:  05 Mar 2026  09:01";
        // When the stamp can't be parsed and the file doesn't exist to supply a modification time,
        // the line shows the path instead.
        QTest::newRow("unparsable") << R"({"path": "/p/book.larkspan", "lastOpened": "yesterday"})"
                                    << "/p/book.larkspan";
        QTest::newRow("missing file") << R"({"path": "/nowhere/book.larkspan"})" << "/nowhere/book.larkspan";
    }
    void informationLine() {
        QFETCH(QString, record);
        QFETCH(QString, line);
        QCOMPARE(ManuscriptSelectionDialog::informationLine(jsonLoads(record)), line);
    }

    void titlesAsRecorded() {
        // A record with no title at all is shown as "Untitled", whereas an empty title is kept and
        // shown empty.
        OrderedJson map = {{"a", {{"path", "/x"}}}, {"b", {{"title", ""}, {"path", "/y"}}}};
        ManuscriptSelectionDialog dialog(map);
        QCOMPARE(rowLabel(dialog, 0, "titleLabel"), QStringLiteral("Untitled"));
        QCOMPARE(rowLabel(dialog, 1, "titleLabel"), QString());
        QCOMPARE(dialog.ids(), QStringList({"a", "b"}));
    }
};

LARKSPAN_TEST_MAIN(TestManuscriptSelectionDialog)
#include "tst_manuscriptselectiondialog.moc"

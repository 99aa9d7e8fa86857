/*
 * Drives the new manuscript dialog mostly as an author would, with typed keys, clicks and wheel
 * events sent to its widgets, and checks what getValues() and getMetadata() return. Each test
 * builds its own dialog around a ScriptedUserPrompts, which records the messages raised so that
 * they can be counted and read. The wheel and work type tests are data-driven and run once for
 * each row of their _data slot. The last test carries the metadata on into a real database through
 * the manuscript and settings services.
 */
#include "database/dbhandler.h"
#include "gui/common/scripteduserprompts.h"
#include "gui/settings/newmanuscriptdialog.h"
#include "services/store/manuscriptservice.h"
#include "services/store/settingsservice.h"
#include "support/testhome.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QWheelEvent>
#include <QtTest>

using namespace larkspan;

namespace {

// One notch of the wheel turned towards the author, over the field's centre.
void turnWheelDown(QWidget *field) {
    const QPointF local = QRectF(field->rect()).center();
    // Angle deltas come in eighths of a degree, so -120 is 15 degrees, the usual notch, and the
    // minus sign turns it towards the user.
    QWheelEvent wheel(local, field->mapToGlobal(local), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Delivered straight to the field with no hit test, so it arrives even when the field is
    // scrolled out of view.
    QApplication::sendEvent(field, &wheel);
}

QWidget *fieldNamed(NewManuscriptDialog &dialog, const QString &name) {
    if (name == QStringLiteral("work type"))
        return dialog.copyrightWorkTypeCombo;
    if (name == QStringLiteral("region"))
        return dialog.copyrightRegionCombo;
    if (name == QStringLiteral("first published"))
        return dialog.firstPublishedYearSpin;
    return dialog.copyrightYearSpin;
}

// Reduces both kinds of field to one number that can be compared: the index of a combo box or the
// value of a spin box. The widget must be one of these two, because the second cast is used
// unchecked.
int valueOf(QWidget *field) {
    if (auto *combo = qobject_cast<QComboBox *>(field))
        return combo->currentIndex();
    return qobject_cast<QSpinBox *>(field)->value();
}

} // namespace

class TestNewManuscriptDialog : public QObject {
    Q_OBJECT
private slots:
    // A title of spaces counts as missing. The refusal must leave the dialog open with the other
    // fields intact, so that a second try in the same dialog can succeed.
    void blankTitleIsRefused() {
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        dialog.show();
        QTest::keyClicks(dialog.titleEdit, QStringLiteral("   "));
        QTest::keyClicks(dialog.genreEdit, QStringLiteral("Noir"));
        QTest::mouseClick(dialog.createButton, Qt::LeftButton);
        QCOMPARE(prompts.asked().size(), 1);
        QCOMPARE(prompts.asked().first().kind, QStringLiteral("warning"));
        QCOMPARE(prompts.asked().first().title, QStringLiteral("Validation Error"));
        QCOMPARE(prompts.asked().first().text, QStringLiteral("Working Title is required."));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.genreEdit->text(), QStringLiteral("Noir"));

        QTest::keyClicks(dialog.titleEdit, QStringLiteral("The Long Night "));
        QTest::mouseClick(dialog.createButton, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.getValues().first, QStringLiteral("The Long Night"));
        // Still the one warning from the first try: the accepted click raised nothing.
        QCOMPARE(prompts.asked().size(), 1);
    }

    // Four fields, each scrolled past and focused, make eight rows. The focused flag is also the
    // expected answer to whether the value changes.
    void wheelChangesOnlyAFocusedField_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("focused");
        for (const char *name : {"work type", "region", "first published", "copyright year"}) {
            QTest::addRow("%s, scrolled past", name) << QString::fromLatin1(name) << false;
            QTest::addRow("%s, focused", name) << QString::fromLatin1(name) << true;
        }
    }

    void wheelChangesOnlyAFocusedField() {
        QFETCH(QString, field);
        QFETCH(bool, focused);
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        // Short enough that the form scrolls.
        dialog.resize(520, 300);
        dialog.show();
        dialog.activateWindow();
        // hasFocus() is true only in the active window, so the focus set below cannot be checked
        // before activation.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        auto *scroll = dialog.findChild<QScrollArea *>();
        // A maximum above zero means that the form is taller than its viewport. Without that, the
        // scroll check at the end could not come true for the unfocused rows.
        QVERIFY(scroll && scroll->verticalScrollBar()->maximum() > 0);
        QWidget *target = fieldNamed(dialog, field);
        // The wheel never hands such a field the focus.
        QCOMPARE(target->focusPolicy(), Qt::StrongFocus);
        (focused ? target : static_cast<QWidget *>(dialog.titleEdit))->setFocus();
        QCOMPARE(target->hasFocus(), focused);
        // Read after the focus change, so that only the wheel lies between the two readings.
        const int before = valueOf(target);

        turnWheelDown(target);

        // One comparison serves both cases: the value must differ with focus and stay equal
        // without it. A focused field therefore needs a starting value that has room to move in
        // the wheel's direction.
        QCOMPARE(valueOf(target) != before, focused);
        // Scrolled past, the turn scrolls the form instead.
        QCOMPARE(scroll->verticalScrollBar()->value() > 0, !focused);
    }

    void cancelRejects() {
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        dialog.show();
        QTest::mouseClick(dialog.cancelButton, Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(prompts.asked().isEmpty());
    }

    // Fixes what is stored when no field is touched. The dialog is not even shown, since
    // getMetadata() can be read without that.
    void untouchedFormGivesTheDefaults() {
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("New Manuscript"));
        const OrderedJson metadata = dialog.getMetadata();
        QStringList keys;
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            keys << QString::fromStdString(it.key());
        // The lists are compared element by element, so the order of the keys counts as well as
        // their names.
        QCOMPARE(keys, NewManuscriptDialog::metadataKeys());
        // The five entries with a value and the fifteen empty ones checked below add up to these
        // twenty, so a new key needs a check here too.
        QCOMPARE(keys.size(), 20);
        const int year = QDate::currentDate().year();
        QCOMPARE(metadata["target_word_count"], OrderedJson(0));
        QCOMPARE(metadata["copyright_region"], OrderedJson("UK"));
        QCOMPARE(metadata["copyright_work_type"], OrderedJson("fiction"));
        QCOMPARE(metadata["copyright_year"], OrderedJson(year));
        QCOMPARE(metadata["first_published_year"], OrderedJson(year));
        // An empty text field is stored as an empty string, not as null.
        for (const char *key : {"author", "genre", "premise", "author_notes", "printing_date", "co_author_name",
                                "isbn_13", "publishing_imprint", "publishing_city", "cover_designer",
                                "interior_formatter", "editor_name", "website_url", "contact_email", "lccn"})
            QCOMPARE(metadata[key], OrderedJson(""));
        QCOMPARE(dialog.targetWordCountSpin->maximum(), 9999999);
        QCOMPARE(dialog.targetWordCountSpin->singleStep(), 1000);
        QCOMPARE(dialog.copyrightYearSpin->minimum(), 1900);
        QCOMPARE(dialog.copyrightYearSpin->maximum(), 3000);
        QCOMPARE(dialog.printingDateEdit->placeholderText(), QStringLiteral("e.g. 18 April 2026"));
        QCOMPARE(dialog.isbnEdit->placeholderText(), QStringLiteral("978-0-000000-0"));
    }

    // The combo box shows a label but the metadata holds a key in lower case with underscores:
    // "Non-Fiction" is stored as non_fiction.
    void workTypeKeys_data() {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::newRow("fiction") << "Fiction" << "fiction";
        QTest::newRow("non-fiction") << "Non-Fiction" << "non_fiction";
        QTest::newRow("co-authored") << "Co-Authored" << "co_authored";
    }
    void workTypeKeys() {
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        dialog.copyrightWorkTypeCombo->setCurrentText(shown);
        // A combo box that is not editable ignores setCurrentText() for a text it does not hold,
        // so this shows that the label exists before the stored key is judged.
        QCOMPARE(dialog.copyrightWorkTypeCombo->currentText(), shown);
        QCOMPARE(QString::fromStdString(dialog.getMetadata()["copyright_work_type"].get<std::string>()), stored);
    }

    void typedValuesAreStrippedAndNotesArePlain() {
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        dialog.show();
        QTest::keyClicks(dialog.titleEdit, QStringLiteral("  Title  "));
        QTest::keyClicks(dialog.authorEdit, QStringLiteral(" Ann Lee "));
        // Kept as typed apart from the outer spaces: the dialog does not insist on the ISBN
        // format.
        QTest::keyClicks(dialog.isbnEdit, QStringLiteral(" not-an-isbn "));
        dialog.copyrightRegionCombo->setCurrentIndex(1);
        dialog.targetWordCountSpin->setValue(85000);
        // Goes in as HTML and must come out as the plain "A bold premise", with the tags dropped
        // and the outer spaces gone.
        dialog.premiseEdit->setHtml(QStringLiteral("<p>  A <b>bold</b> <i>premise</i>  </p>"));
        dialog.authorNotesEdit->setFocus();
        QTest::keyClicks(dialog.authorNotesEdit, QStringLiteral("note "));

        const auto [title, author] = dialog.getValues();
        QCOMPARE(title, QStringLiteral("Title"));
        QCOMPARE(author, QStringLiteral("Ann Lee"));
        const OrderedJson metadata = dialog.getMetadata();
        // The author is returned by both getValues() and getMetadata(), and both must trim it.
        QCOMPARE(metadata["author"], OrderedJson("Ann Lee"));
        QCOMPARE(metadata["isbn_13"], OrderedJson("not-an-isbn"));
        QCOMPARE(metadata["copyright_region"], OrderedJson("USA"));
        QCOMPARE(metadata["target_word_count"], OrderedJson(85000));
        QCOMPARE(metadata["premise"], OrderedJson("A bold premise"));
        QCOMPARE(metadata["author_notes"], OrderedJson("note"));
    }

    // The command stores every entry as a manuscript setting: each key must
    // be one the settings service knows.
    void everyEntryIsAStorableSetting() {
        // Declared first so that it is destroyed last, after the handler and the services that
        // work in its folder.
        test::TestHome home;
        DBHandler db(home.path());
        ManuscriptService manuscripts(db, db.defaultProjectDir);
        ScriptedUserPrompts prompts;
        NewManuscriptDialog dialog(prompts);
        dialog.titleEdit->setText(QStringLiteral("Book"));
        dialog.authorEdit->setText(QStringLiteral("Ann"));
        const auto [title, author] = dialog.getValues();
        // Has to come before the settings are written: setManuscript() takes no manuscript id, so
        // it can find the manuscript only through db.
        manuscripts.createManuscript(title, author);
        SettingsService settings(db);
        const OrderedJson metadata = dialog.getMetadata();
        // The loop takes whatever keys the dialog gives, so a new entry is covered without a
        // change here. The reads below then sample a typed text, a combo box key and a number.
        for (auto it = metadata.begin(); it != metadata.end(); ++it)
            settings.setManuscript(QString::fromStdString(it.key()), it.value());
        QCOMPARE(settings.get(QStringLiteral("author")), OrderedJson("Ann"));
        QCOMPARE(settings.get(QStringLiteral("copyright_work_type")), OrderedJson("fiction"));
        QCOMPARE(settings.get(QStringLiteral("copyright_year")), OrderedJson(QDate::currentDate().year()));
    }
};

LARKSPAN_TEST_MAIN(TestNewManuscriptDialog)
#include "tst_newmanuscriptdialog.moc"

/*
 * Opens the real modal prompts and looks at them while they are on screen. A prompt call blocks
 * until its dialog closes, so each test first arms whenShown() and then makes the call; the armed
 * check runs inside the dialog's own event loop, inspects it and closes it. The m_checked flag
 * tells the test afterwards that the check really ran. Covered are plain-text display in message
 * boxes and item prompts, and a width that leaves room for the title.
 */
#include "gui/common/qtuserprompts.h"
#include "support/testhome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

using namespace larkspan;

// The real prompts show what they are given as written: titles and names
// from a bundle or a web page must not be read as markup.
class TestQtUserPrompts : public QObject {
    Q_OBJECT
private slots:
    void messageBoxesShowPlainText_data();
    void messageBoxesShowPlainText();
    void itemPromptLabelsArePlainText();
    void smallDialogsAreWideEnoughForTheirTitle_data();
    void smallDialogsAreWideEnoughForTheirTitle();

private:
    // Runs `check` on the modal dialog once it is up, then closes it.
    void whenShown(const std::function<void(QWidget &)> &check) {
        m_checked = false;
        // The zero timer fires as soon as events are handled, which is inside the modal dialog.
        // Armed after the prompt call it would come too late, as the call would never return. The
        // check is copied into the timer's function and so outlives this method.
        QTimer::singleShot(0, this, [this, check] {
            QWidget *dialog = QApplication::activeModalWidget();
            // Without a modal dialog the function returns here, m_checked stays false and the
            // calling test fails on it.
            QVERIFY(dialog);
            check(*dialog);
            // A failed comparison inside the check leaves only the check itself, so the dialog is
            // still closed and the test run does not hang.
            m_checked = true;
            // A message box is a QDialog too, so it has to be tried first: its answer comes from
            // the button clicked. Yes is preferred, then OK, then the first button for boxes that
            // have only buttons of their own.
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                (box->button(QMessageBox::Yes)  ? box->button(QMessageBox::Yes)
                 : box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)
                                                : box->buttons().value(0))
                    ->click();
            else if (auto *input = qobject_cast<QDialog *>(dialog))
                input->accept();
        });
    }
    // Cleared by each whenShown(), so one test can arm several checks in turn and verify each.
    bool m_checked = false;
};

// Holds tags and an image reference, so reading it as rich text would change what is shown, while
// plain text keeps every character.
static const QString RICH = QStringLiteral("\u201c<b>Bold</b> <img src=\"x.png\">\u201d points at something.");

void TestQtUserPrompts::messageBoxesShowPlainText_data() {
    QTest::addColumn<int>("which");
    QTest::newRow("information") << 0;
    QTest::newRow("warning") << 1;
    QTest::newRow("critical") << 2;
    QTest::newRow("question") << 3;
}

void TestQtUserPrompts::messageBoxesShowPlainText() {
    QFETCH(int, which);
    QtUserPrompts prompts;
    whenShown([](QWidget &dialog) {
        auto *box = qobject_cast<QMessageBox *>(&dialog);
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QCOMPARE(box->text(), RICH);
    });
    switch (which) {
    case 0:
        prompts.information(nullptr, QStringLiteral("Research"), RICH);
        break;
    case 1:
        prompts.warning(nullptr, QStringLiteral("Research"), RICH);
        break;
    case 2:
        prompts.critical(nullptr, QStringLiteral("Research"), RICH);
        break;
    default:
        // The default button is No, so a Yes can only come from the button that was clicked.
        QCOMPARE(prompts.question(nullptr, QStringLiteral("Delete"), RICH, QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No),
                 QMessageBox::Yes);
    }
    QVERIFY(m_checked);
}

void TestQtUserPrompts::itemPromptLabelsArePlainText() {
    QtUserPrompts prompts;
    auto check = [](QWidget &dialog) {
        auto *label = dialog.findChild<QLabel *>();
        QVERIFY(label);
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), RICH);
    };
    whenShown(check);
    // The dialog is accepted untouched, so the result is the entry preselected by the last
    // argument: index 1 of "a" and "b" is "b".
    QCOMPARE(prompts.getItem(nullptr, QStringLiteral("Import Research"), RICH, {"a", "b"}, 1), QString("b"));
    QVERIFY(m_checked);
    whenShown(check);
    // The same prompt by index, which reports the position and not the text.
    QCOMPARE(prompts.getItemIndex(nullptr, QStringLiteral("Import Research"), RICH, {"a", "b"}, 0), 0);
    QVERIFY(m_checked);
}

void TestQtUserPrompts::smallDialogsAreWideEnoughForTheirTitle_data() {
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"information", "question", "choice", "text", "multi-line text", "int", "item"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestQtUserPrompts::smallDialogsAreWideEnoughForTheirTitle() {
    QFETCH(QString, kind);
    // The title is much longer than the texts in these prompts, so the text alone would not be
    // expected to make the dialog wide enough.
    const QString title = QStringLiteral("Create Restore Point Before the Export Completed");
    QtUserPrompts prompts;
    // The lambda refers to the title of this function, which is still alive because the check runs
    // before the prompt call returns.
    whenShown([&](QWidget &dialog) {
        QCOMPARE(dialog.windowTitle(), title);
        // The needed width is worked out from the dialog itself while it is shown, so the test
        // holds no pixel count that would depend on the font.
        QVERIFY2(dialog.width() >= QtUserPrompts::widthForTitle(dialog),
                 qPrintable(QStringLiteral("%1 px wide, %2 needed").arg(dialog.width()).arg(QtUserPrompts::widthForTitle(dialog))));
    });
    if (kind == QLatin1String("information"))
        prompts.information(nullptr, title, QStringLiteral("Done."));
    else if (kind == QLatin1String("question"))
        prompts.question(nullptr, title, QStringLiteral("Go?"), QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    else if (kind == QLatin1String("choice"))
        prompts.choice(nullptr, QMessageBox::Question, title, QStringLiteral("Go?"),
                       {{QStringLiteral("Yes"), QMessageBox::YesRole}}, 0);
    else if (kind == QLatin1String("text"))
        prompts.getText(nullptr, title, QStringLiteral("Label:"));
    else if (kind == QLatin1String("multi-line text"))
        prompts.getMultiLineText(nullptr, title, QStringLiteral("Note:"));
    else if (kind == QLatin1String("int"))
        prompts.getInt(nullptr, title, QStringLiteral("Position:"), 1, 1, 3);
    else
        prompts.getItem(nullptr, title, QStringLiteral("Chapter:"), {"a"}, 0);
    QVERIFY(m_checked);
}

LARKSPAN_TEST_MAIN(TestQtUserPrompts)
#include "tst_qtuserprompts.moc"

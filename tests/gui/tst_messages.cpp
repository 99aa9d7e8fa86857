/*
 * Tests the message feature from feed parsing up to what the window displays. The first two tests
 * call the static parsing and ordering functions directly; the others run a real window, most of
 * them with a loopback server supplying the feed or with messages handed straight to a dialog or
 * to the commands object. Dialogs that the window opens arrive at a handler set on the fixture's
 * prompts object, which inspects them and returns a result in the user's place. That handler must
 * therefore be set before the step that opens a dialog, and the locals it captures carry the
 * findings back to the test.
 */
#include "gui/help/newsdialog.h"
#include "gui/shell/applicationcommands.h"
#include "services/app/motdservice.h"
#include "services/store/settingsservice.h"
#include "support/fakehttpserver.h"
#include "support/windowfixture.h"
#include "utils/version.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

using namespace larkspan;

// The maker's messages in the running window: the unread count in the menu
// and the status bar, the Messages window and its cards, the read state, and
// crucial messages opening by themselves once the author can take them.
class TestMessages : public QObject, protected test::WindowFixture {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, so every row starts with its
    // own window fixture.
    void init() { setUpWindowFixture(); }
    void cleanup() {
        // The variable belongs to the whole process; left set, it would point the next test at a
        // server that no longer exists.
        qunsetenv("LARKSPAN_SITE_URL");
        tearDownWindowFixture();
    }

    void feedRows_data();
    void feedRows();
    void stateOrdersTheMessages();
    void countsAndMarkAsReadOverTheLoopback();
    void aCrucialMessageWaitsForTheModalDialog();
    void switchedOffNothingIsAsked();
    void serverTextCannotReachLocalResources_data();
    void serverTextCannotReachLocalResources();
    void hostileFeedOpensWithoutLoadingAnything();
    void aCrucialMessageNeverOpensOverAModalDialog();

private:
    static MotdMessage message(const QString &key, const QString &level = QStringLiteral("news"), int order = 0) {
        MotdMessage m;
        m.key = key;
        m.level = level;
        m.sortOrder = order;
        return m;
    }
    static QStringList keys(const QList<MotdMessage> &messages) {
        QStringList out;
        for (const auto &m : messages)
            out << m.key;
        return out;
    }
    ApplicationCommands &commands() { return *m_window->findChild<ApplicationCommands *>(); }
    QAction *messagesEntry() {
        for (QAction *a : m_window->menuBar()->actions())
            if (a->menu() && a->text() == QLatin1String("Help"))
                for (QAction *entry : a->menu()->actions())
                    if (entry->objectName() == QLatin1String("messagesAction"))
                        return entry;
        return nullptr;
    }
    // Sets the server address before the check starts. With a null server the environment stays as
    // it is.
    void runCheck(test::FakeHttpServer *server) {
        if (server)
            qputenv("LARKSPAN_SITE_URL", server->url(QStringLiteral("/")).toUtf8());
        QSignalSpy finished(&commands(), &ApplicationCommands::messageCheckFinished);
        commands().runMessageCheck();
        // The spy exists before the check runs, so a signal emitted during the call is already
        // counted. The wait of up to 10 seconds covers a reply that arrives later.
        QVERIFY(finished.size() == 1 || finished.wait(10000));
    }
    // Visibility is tested relative to the dialog, so cards are found even when the dialog itself
    // was not shown, while cards hidden inside it are left out.
    static QList<QFrame *> cards(QDialog &dialog) {
        QList<QFrame *> out;
        for (QFrame *f : dialog.findChildren<QFrame *>(QStringLiteral("newsCard")))
            if (f->isVisibleTo(&dialog))
                out << f;
        return out;
    }
};

void TestMessages::feedRows_data() {
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QString>("expected"); // key:title:level:link:label:order per message; "spoilt" for none
    // Defaults for absent fields: the title is empty, the level is "news", both link fields are
    // unset (printed as "-") and the order is 0.
    QTest::newRow("only a key") << QByteArray(R"({"messages":[{"key":"a"}]})") << "a::news:-:-:0";
    // Of four entries only the last survives: the first has no key, the second an empty one and
    // the third is a number. The numeric key 5 becomes the text "5", the text "7" becomes the
    // order 7, and the capital in the level is kept.
    QTest::newRow("rows without keys and non-objects skipped")
        << QByteArray(R"({"messages":[{"title":"x"},{"key":""},3,{"key":5,"title":"T","level":"Important",
                         "link_url":"https://e.test","sort_order":"7"}]})")
        << "5:T:Important:https://e.test:-:7";
    // Truncation goes toward zero, so -2.7 gives -2; rounding down would give -3.
    QTest::newRow("sort order truncated") << QByteArray(R"({"messages":[{"key":"k","sort_order":-2.7}]})")
                                          << "k::news:-:-:-2";
    // The whole feed is rejected, including the valid message "a", not just the row with the
    // unreadable order.
    QTest::newRow("a bad sort order spoils the fetch")
        << QByteArray(R"({"messages":[{"key":"a"},{"key":"b","sort_order":"soon"}]})") << "spoilt";
    // An empty body counts as a successful fetch with no messages, unlike the next row, where a
    // top-level array is a failure.
    QTest::newRow("empty body") << QByteArray("") << "";
    QTest::newRow("not an object") << QByteArray("[]") << "spoilt";
    // The outer object is valid, so a wrong type under "messages" yields an empty list and not a
    // failure.
    QTest::newRow("messages not a list") << QByteArray(R"({"messages":{"key":"a"}})") << "";
}

void TestMessages::feedRows() {
    QFETCH(QByteArray, feed);
    QFETCH(QString, expected);
    const auto parsed = MotdService::parseFeed(feed);
    if (expected == QLatin1String("spoilt")) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed);
    QStringList rows;
    for (const MotdMessage &m : *parsed)
        rows << QStringList{m.key, m.title, m.level, m.linkUrl.value_or("-"), m.linkLabel.value_or("-"),
                            QString::number(m.sortOrder)}
                    .join(QLatin1Char(':'));
    QCOMPARE(rows.join(QLatin1Char('|')), expected);
    // Only the leading number of the version is kept, and a version that starts with a letter
    // gives an empty result. These two checks don't depend on the row.
    QCOMPARE(MotdService::productLine(QStringLiteral("2.1.74")), QStringLiteral("2"));
    QCOMPARE(MotdService::productLine(QStringLiteral("v2.1.74")), QString());
}

void TestMessages::stateOrdersTheMessages() {
    // "a" has been read, "b" is put off, and "c" has no entry, which makes it unread.
    const MotdService::State state{{QStringLiteral("a"), QStringLiteral("read")},
                                   {QStringLiteral("b"), QStringLiteral("later")}};
    const QList<MotdMessage> abc{message("a"), message("b", "important"), message("c", "important")};
    QCOMPARE(keys(MotdService::unread(abc, state)), QStringList{"c"});
    // The panel drops the read "a" and puts the unread "c" ahead of the postponed "b", although
    // "b" comes first in the feed.
    QCOMPARE(keys(MotdService::forPanel(abc, state)), (QStringList{"c", "b"}));
    // Both "b" and "c" are important, but choosing to read "b" later also stops it from
    // interrupting.
    QCOMPARE(keys(MotdService::toInterrupt(abc, state)), QStringList{"c"});
    // Pruning removes the entry for "a", which is not in the given list, and adds none for "c",
    // which had no state.
    QCOMPARE(MotdService::prune(state, {message("b"), message("c")}).keys(), QStringList{"b"});
    const QList<MotdMessage> mixed{message("z", "news", 1), message("y", "important", 5), message("x", "news", 1)};
    // Importance outranks the sort order: "y" leads with order 5 against 1. "x" and "z" tie on
    // order and come out in key order, although "z" was fed first.
    QCOMPARE(keys(MotdService::forPanel(mixed, {})), (QStringList{"y", "x", "z"}));
}

void TestMessages::countsAndMarkAsReadOverTheLoopback() {
    test::FakeHttpServer server;
    server.setReply({200, R"({"messages":[{"key":"zeta","title":"Zeta","body":"Z"},
                              {"key":"alpha","title":"Alpha","body":"A","link_url":"https://e.test/a"},
                              {"key":"mid","title":"Mid","body":"M","sort_order":1}]})"});
    QVERIFY(showWindow());
    SettingsService &settings = *m_window->services().settings;
    // Seeds a state entry for a key that the feed below does not contain, so that pruning has
    // something to remove.
    settings.setGlobal(QStringLiteral("motd_state"), R"({"gone":"read"})");
    runCheck(&server);
    QCOMPARE(server.requests().size(), 1);
    // The query carries the product line, the leading number of the version, and not the full
    // version.
    QCOMPARE(server.requests().first().path, QByteArray("/motd?line=2"));
    QCOMPARE(server.requests().first().headers.value("user-agent"), QByteArray("Larkspan/") + VERSION + " (messages)");
    QCOMPARE(messagesEntry()->text(), QStringLiteral("Messages (3)"));
    auto *label = part<QLabel>("messagesLabel");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QStringLiteral("&nbsp;\u2709&nbsp;<b>3</b>&nbsp;messages&nbsp;"));
    // A key the service no longer serves is pruned.
    QCOMPARE(QString::fromStdString(settings.get(QStringLiteral("motd_state")).get<std::string>()), QStringLiteral("{}"));

    QStringList shownTitles;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (!qobject_cast<NewsDialog *>(&dialog))
            return int(QDialog::Rejected);
        dialog.show();
        for (QFrame *card : cards(dialog))
            shownTitles << card->findChild<QLabel *>(QStringLiteral("newsTitle"))->text();
        // The cards are collected again for each key because a click can hide a card. "zeta" is
        // marked as read and "alpha" is put off; "mid" is left alone.
        for (const QString &key : {QStringLiteral("zeta"), QStringLiteral("alpha")})
            for (QFrame *card : cards(dialog))
                if (card->property("messageKey") == key)
                    for (QPushButton *b : card->findChildren<QPushButton *>())
                        if (b->text() == QLatin1String(key == QLatin1String("zeta") ? "Mark as Read" : "Read Later"))
                            b->click();
        QApplication::processEvents();
        // The count goes into the same list as the titles: of three cards "zeta" has disappeared,
        // so 2 are expected.
        shownTitles << QString::number(cards(dialog).size());
        return int(QDialog::Rejected);
    };
    QTest::mouseClick(label, Qt::LeftButton);
    // Alpha and Zeta share order 0 and precede Mid with order 1, although the feed lists Zeta
    // first.
    QCOMPARE(shownTitles, (QStringList{"Alpha", "Zeta", "Mid", "2"}));
    // Each click has been stored by the time the dialog returns. "mid" has no entry since nobody
    // acted on it.
    QCOMPARE(QString::fromStdString(settings.get(QStringLiteral("motd_state")).get<std::string>()),
             QStringLiteral(R"({"alpha":"later","zeta":"read"})"));
    // Only "mid" still counts: a message put off for later is no longer unread. The label below
    // also switches to the singular.
    QCOMPARE(messagesEntry()->text(), QStringLiteral("Messages (1)"));
    QCOMPARE(label->text(), QStringLiteral("&nbsp;\u2709&nbsp;<b>1</b>&nbsp;message&nbsp;"));

    // Read later stays listed after the unread ones; read ones are gone.
    shownTitles.clear();
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        // A disabled card would show up with the suffix "(off)", so the plain keys expected below
        // also prove that the postponed "alpha" can still be used.
        for (QFrame *card : cards(dialog))
            shownTitles << card->property("messageKey").toString() + (card->isEnabled() ? "" : "(off)");
        return int(QDialog::Rejected);
    };
    messagesEntry()->trigger();
    QCOMPARE(shownTitles, (QStringList{"mid", "alpha"}));
}

void TestMessages::aCrucialMessageWaitsForTheModalDialog() {
    test::FakeHttpServer server;
    server.setReply({200, R"({"messages":[{"key":"n","title":"News"},{"key":"c","title":"Fix now","level":"important"}]})"});
    QVERIFY(showWindow());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QStringList opened;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (qobject_cast<NewsDialog *>(&dialog))
            for (QFrame *card : cards(dialog))
                opened << card->property("messageKey").toString();
        return int(QDialog::Rejected);
    };
    QDialog modal(m_window.get());
    modal.setModal(true);
    // Shown with show() and not exec(), so the modal dialog stays open while the test carries on.
    modal.show();
    QVERIFY(QApplication::activeModalWidget() == &modal);
    runCheck(&server);
    // The counts are updated while the modal dialog is open; only the opening of the Messages
    // window is held back.
    QCOMPARE(messagesEntry()->text(), QStringLiteral("Messages (2)"));
    // Runs the event loop for a while so that a window opening too early would be recorded.
    QTest::qWait(2500);
    QVERIFY(opened.isEmpty());
    modal.close();
    m_window->activateWindow();
    // The macro processes events while it retries, which lets a delayed opening happen. Only the
    // important "c" gets a card here, although two messages are unread.
    QTRY_COMPARE_WITH_TIMEOUT(opened, QStringList{"c"}, 5000);
}

void TestMessages::switchedOffNothingIsAsked() {
    test::FakeHttpServer server;
    QVERIFY(showWindow());
    m_window->services().settings->setGlobal(QStringLiteral("check_for_messages"), false);
    // The finished signal is expected even with checking switched off; without it this helper
    // would fail after its wait.
    runCheck(&server);
    QVERIFY(server.requests().isEmpty());
    QCOMPARE(messagesEntry()->text(), QStringLiteral("Messages"));
    QVERIFY(!part<QLabel>("messagesLabel")->isVisible());
    // Remains null if the dialog has no such label, so the comparison at the end also proves that
    // the window opened and said so.
    QString empty;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (auto *label = dialog.findChild<QLabel *>(QStringLiteral("newsEmptyLabel")))
            empty = label->text();
        return int(QDialog::Rejected);
    };
    messagesEntry()->trigger();
    QCOMPARE(empty, QStringLiteral("Nothing new just now."));
}

void TestMessages::serverTextCannotReachLocalResources_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("shown");
    QTest::newRow("formatting kept") << QStringLiteral("<p>New <b>export</b> and <i>more</i>.</p>")
                                     << QStringLiteral("<p>New <b>export</b> and <i>more</i>.</p>");
    // The style attribute and the picture are removed, and the style element goes together with
    // its text.
    QTest::newRow("pictures and styles dropped")
        << QStringLiteral(R"(<p style="x">Hi<img src="file:///etc/hosts"><style>p{}</style></p>)")
        << QStringLiteral("<p>Hi</p>");
    // The local link loses its address but keeps its text. The web link keeps only its address,
    // rewritten with double quotes, and the click handler is dropped.
    QTest::newRow("only web links kept")
        << QStringLiteral(R"(<a href="file:///etc/passwd">f</a> <a href='https://e.test/x' onclick="y">w</a>)")
        << QStringLiteral(R"(<a>f</a> <a href="https://e.test/x">w</a>)");
    // A space after the bracket means this is no tag, so the characters are escaped and displayed,
    // and no picture results.
    QTest::newRow("a spaced tag is text") << QStringLiteral(R"(<p>a< img src="/dev/zero">b</p>)")
                                          << QStringLiteral(R"(<p>a&lt; img src=&quot;/dev/zero&quot;&gt;b</p>)");
    // A tag that never closes is dropped up to the end of the text.
    QTest::newRow("an unterminated picture") << QStringLiteral(R"(<p>a</p><img src="/dev/zero")")
                                             << QStringLiteral("<p>a</p>");
    // The "<" inside the script must not end the skipping early: everything up to the closing tag
    // is dropped and "c" after it is kept.
    QTest::newRow("script text dropped") << QStringLiteral("<b>a</b><script>x < y</script>c")
                                         << QStringLiteral("<b>a</b>c");
}

void TestMessages::serverTextCannotReachLocalResources() {
    QFETCH(QString, body);
    QFETCH(QString, shown);
    QVERIFY(showWindow());
    MotdMessage m = message(QStringLiteral("k"));
    m.title = QStringLiteral("<img src=\"file:///etc/hosts\">Title");
    m.body = body;
    m.linkUrl = QStringLiteral("file:///etc/passwd");
    NewsDialog dialog({m}, *m_window->services().settings, m_prompts);
    auto *title = dialog.findChild<QLabel *>(QStringLiteral("newsTitle"));
    // Plain text format makes the label show the markup in the title literally instead of
    // interpreting it.
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->text(), m.title);
    QCOMPARE(NewsDialog::sanitizeBody(body), shown);
    auto *view = dialog.findChild<QTextBrowser *>(QStringLiteral("newsBody"));
    QVERIFY(view);
    // The expected HTML passes through a document of its own, so both sides undergo the same
    // conversion to plain text.
    QTextDocument expected;
    expected.setHtml(shown);
    QCOMPARE(view->toPlainText(), expected.toPlainText());
    // A link to a local file gets no button.
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        QVERIFY(b->text() != QLatin1String("Read more"));
    // Emitting the signal by hand simulates a click on a local link, even though the cleaned body
    // offers none. Nothing may be passed on for opening.
    emit view->anchorClicked(QUrl(QStringLiteral("file:///etc/passwd")));
    QVERIFY(m_prompts.openedUrls().isEmpty());
}

// A feed whose crucial message hides pictures of a device in malformed tags:
// the window opens by itself with the text, and nothing is loaded.
void TestMessages::hostileFeedOpensWithoutLoadingAnything() {
    QFile feed(QStringLiteral(LARKSPAN_TEST_DATA_DIR "/news/hostile-feed.json"));
    QVERIFY(feed.open(QIODevice::ReadOnly));
    test::FakeHttpServer server;
    server.setReply({200, feed.readAll()});
    QVERIFY(showWindow());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QString shown;
    QStringList html;
    // -1 means that the handler has not yet seen a Messages window with a body; from 0 on it is a
    // real count, which the wait below relies on.
    int pictures = -1;
    QVariant device;
    QVariant ownIcon;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        auto *view = dialog.findChild<QTextBrowser *>(QStringLiteral("newsBody"));
        if (!qobject_cast<NewsDialog *>(&dialog) || !view)
            return int(QDialog::Rejected);
        dialog.show();
        shown = view->toPlainText();
        html << view->toHtml();
        pictures = 0;
        // A picture in a text document is a fragment with an image format, so walking the
        // fragments finds pictures even if they could not be loaded.
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                pictures += it.fragment().charFormat().isImageFormat() ? 1 : 0;
        // Asks the view directly, as its layout would for a picture. This device never reaches an
        // end, so the request has to be refused without reading.
        device = view->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("file:///dev/zero")));
        // The counterpart: a resource built into the program must still load, which shows that the
        // view doesn't simply refuse everything.
        ownIcon = view->loadResource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc:/larkspan/icons/icon-16.png")));
        return int(QDialog::Rejected);
    };
    runCheck(&server);
    QTRY_VERIFY_WITH_TIMEOUT(pictures >= 0, 5000);
    QCOMPARE(pictures, 0);
    QVERIFY2(shown.startsWith(QStringLiteral("Please update.")), qPrintable(shown));
    // The malformed tag appears as readable text, which proves that it was escaped and not turned
    // into a picture.
    QVERIFY(shown.contains(QStringLiteral("< img src=\"file:///dev/zero\">")));
    QVERIFY(shown.contains(QStringLiteral("Thanks")));
    QVERIFY(!shown.contains(QStringLiteral("alert(")) && shown.contains(QStringLiteral("here")));
    QVERIFY(!html.join(QString()).contains(QStringLiteral("javascript"), Qt::CaseInsensitive));
    QVERIFY(!html.join(QString()).contains(QStringLiteral("background"), Qt::CaseInsensitive));
    QVERIFY(!device.isValid());
    QVERIFY(ownIcon.isValid());
}

// However long a modal dialog stays open, a crucial message waits for it.
void TestMessages::aCrucialMessageNeverOpensOverAModalDialog() {
    QVERIFY(showWindow());
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QStringList opened;
    m_prompts.dialogHandler = [&](QDialog &dialog) {
        if (qobject_cast<NewsDialog *>(&dialog))
            opened << QStringLiteral("news");
        return int(QDialog::Rejected);
    };
    QDialog modal(m_window.get());
    modal.setModal(true);
    modal.show();
    QVERIFY(QApplication::activeModalWidget() == &modal);
    // Hands the message over directly, so this test needs neither a server nor a check.
    commands().onMessagesArrived({message(QStringLiteral("c"), QStringLiteral("important"))});
    // The check after about a minute of waiting.
    commands().showCrucialWhenReady(30);
    // Calling with large numbers directly replaces the real waiting time; the open modal dialog
    // must hold the message back for both values.
    commands().showCrucialWhenReady(100);
    QVERIFY(opened.isEmpty());
    modal.close();
    m_window->activateWindow();
    commands().showCrucialWhenReady(31);
    // The comparison follows without a wait, so the call above must open the window itself, and
    // exactly once.
    QCOMPARE(opened, QStringList{"news"});
}

LARKSPAN_TEST_MAIN(TestMessages)
#include "tst_messages.moc"

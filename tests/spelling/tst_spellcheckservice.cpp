/*
 * Puts SpellCheckService, SpellingWords and SpellReportService through their paces with
 * dictionaries loaded from disk. Tests build their own test::Book and pass its db and id to the
 * service, so words taught in one test cannot reach the next. Text goes through
 * SpellingWords::words for its spans, through normalise for one spelling and then to check; the
 * report tests fill the book with prose and let scan do that walk. Functions ending in _data
 * supply the rows for the test of the same name. One test starts a copy of this program and runs
 * itself there, told apart by an environment variable.
 */
#include "entities/bookfixture.h"
#include "services/entities/entityservice.h"
#include "services/spelling/spellcheckservice.h"
#include "services/spelling/spellingwords.h"
#include "services/spelling/spellreportservice.h"

#include "support/copiedexecutable.h"

#include <QtTest>
#include <thread>

using namespace larkspan;

// The spelling service over the real Hunspell dictionaries, its word lists
// and the word rule every spelling reader shares; then the spelling report.
class TestSpellCheckService : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void britishAndAmericanWords_data();
    void britishAndAmericanWords();
    void hyphenatedWordsGoByPieces_data();
    void hyphenatedWordsGoByPieces();
    void customWordsAreStoredLowerCaseAndLast();
    void ignoredWordsLastOneOpening();
    void entityWordsAreAccepted();
    void languageFallsBackAndRefusesOthers();
    void suggestionsAreCappedAtEight();
    void deletingTheManuscriptDropsItsWords();
    void theShippedDictionariesAreHandedToEnchant();
    void aCopyForAnotherThreadAnswersAlike();

    void wordRule_data();
    void wordRule();
    void wholeWordsBeyondAsciiAndPossessives_data();
    void wholeWordsBeyondAsciiAndPossessives();
    void aPossessiveIsTaughtAsItsName();
    void tokenSpansCoverMergeAndBracketTokens_data();
    void tokenSpansCoverMergeAndBracketTokens();

    void reportCountsLocatesAndSorts();
    void reportReadsResolvedTokensOnly();
    void reportWalksChaptersByPosition();
    void reportOfOneChapter();
    void reportListsWholeWords();
};

namespace {

// The text goes in unescaped, so a caller that wants a literal "<<" has to write &lt;&lt; itself,
// as the token test does.
QString para(const QString &text) { return QStringLiteral("<p>") + text + QStringLiteral("</p>"); }

// Set in a copy of this program whose shipped en_GB dictionary knows only
// "zorgon" and "blimfle".
const char SHIPPED_TWO_WORDS[] = "LARKSPAN_TEST_SHIPPED_TWO_WORDS";

// True only when the file opened and took all the bytes. The QFile closes as it goes out of scope,
// so the contents are written out before the caller starts a program that reads them.
bool writeFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

// A skip here makes Qt Test pass over all the tests of the class, so a machine without a
// dictionary shows a reason instead of a row of failures.
void TestSpellCheckService::initTestCase() {
    test::Book book;
    SpellCheckService service(book.db, book.id);
    if (!service.available())
        QSKIP(qPrintable(service.unavailableReason()));
}

void TestSpellCheckService::britishAndAmericanWords_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("colour in en_GB") << "en_GB" << "colour" << true;
    // The same word as in the row above, refused: this shows that the language given to the
    // constructor picks the dictionary.
    QTest::newRow("colour in en_US") << "en_US" << "colour" << false;
    QTest::newRow("color in en_US") << "en_US" << "color" << true;
    QTest::newRow("teh") << "en_GB" << "teh" << false;
    QTest::newRow("case as written: London") << "en_GB" << "London" << true;
    // Dictionary words are judged in the case they are written in, unlike taught words, which are
    // taken in any case.
    QTest::newRow("case as written: london") << "en_GB" << "london" << false;
    // Nothing to judge counts as accepted, so a caller handing over an empty word gets no
    // misspelling.
    QTest::newRow("empty") << "en_GB" << "" << true;
}

void TestSpellCheckService::britishAndAmericanWords() {
    QFETCH(QString, language);
    QFETCH(QString, word);
    QFETCH(bool, accepted);
    test::Book book;
    SpellCheckService service(book.db, book.id, language);
    // An unsupported language falls back to en_GB, so the language is checked first; otherwise a
    // row could fail on its word with no hint that the wrong dictionary was open.
    QCOMPARE(service.language(), language);
    QCOMPARE(service.check(word), accepted);
}

void TestSpellCheckService::hyphenatedWordsGoByPieces_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("pre-war through the affix") << "pre-war" << true;
    QTest::newRow("blue-ish through the affix") << "blue-ish" << true;
    QTest::newRow("known pieces") << "well-known" << true;
    // "blue" is a word and "tehx" is not: one refused piece refuses the whole compound.
    QTest::newRow("one bad piece") << "blue-tehx" << false;
    // The pieces may come from different sources, here "zorgon" from the custom words and "war"
    // from the dictionary.
    QTest::newRow("custom piece") << "zorgon-war" << true;
}

void TestSpellCheckService::hyphenatedWordsGoByPieces() {
    QFETCH(QString, word);
    QFETCH(bool, accepted);
    test::Book book;
    SpellCheckService service(book.db, book.id);
    // Added for every row, with a capital, while the last row asks for it in lower case and as
    // part of a compound.
    QVERIFY(service.addToDictionary(QStringLiteral("Zorgon")));
    QCOMPARE(service.check(word), accepted);
}

void TestSpellCheckService::customWordsAreStoredLowerCaseAndLast() {
    test::Book book;
    {
        SpellCheckService service(book.db, book.id);
        // The word must be unknown to start with, or the checks below would pass without the
        // custom list doing anything.
        QVERIFY(!service.check(QStringLiteral("Zorgon")));
        QVERIFY(service.addToDictionary(QStringLiteral("Zorgon")));
        // A word already held in another case is no failure, and it makes no second entry: three
        // calls leave two words in the list and two rows in the table.
        QVERIFY(service.addToDictionary(QStringLiteral("ZORGON")));
        QVERIFY(service.addToDictionary(QStringLiteral("Blimfle")));
        for (const QString &spelling : {QStringLiteral("Zorgon"), QStringLiteral("zorgon"), QStringLiteral("ZORGON")})
            QVERIFY2(service.check(spelling), qPrintable(spelling));
        // The list comes sorted, not in the order of adding: "Blimfle" went in last and stands
        // first.
        QCOMPARE(service.getCustomWords(), QStringList({QStringLiteral("blimfle"), QStringLiteral("zorgon")}));
    }
    // Counted in the table itself, after the service is gone, so a list kept only in memory could
    // not pass.
    QCOMPARE(book.db.execute(QStringLiteral("SELECT word FROM custom_dictionary WHERE manuscript_id = ?"), {book.id})
                 .rows()
                 .size(),
             2);
    // A later opening reads them back.
    SpellCheckService reopened(book.db, book.id);
    QVERIFY(reopened.check(QStringLiteral("Zorgon")));
    // Removal folds case as adding does, so "ZORGON" takes out the stored "zorgon". The other word
    // stays.
    QVERIFY(reopened.removeCustomWord(QStringLiteral("ZORGON")));
    QVERIFY(!reopened.check(QStringLiteral("zorgon")));
    QCOMPARE(reopened.getCustomWords(), QStringList({QStringLiteral("blimfle")}));
}

void TestSpellCheckService::ignoredWordsLastOneOpening() {
    test::Book book;
    {
        SpellCheckService service(book.db, book.id);
        service.ignoreWord(QStringLiteral("Zorgon"));
        QVERIFY(service.check(QStringLiteral("zorgon")));
        QVERIFY(service.check(QStringLiteral("ZORGON")));
        service.clearIgnored();
        QVERIFY(!service.check(QStringLiteral("zorgon")));
        // Ignored once more after the clearing, so that the reopened service has something to
        // forget. Without this line the last check would prove nothing.
        service.ignoreWord(QStringLiteral("zorgon"));
    }
    SpellCheckService reopened(book.db, book.id);
    QVERIFY(!reopened.check(QStringLiteral("Zorgon")));
}

void TestSpellCheckService::entityWordsAreAccepted() {
    test::Book book;
    SpellCheckService service(book.db, book.id);
    // Refused before the vocabulary is set, so the acceptance below can only come from it.
    QVERIFY(!service.check(QStringLiteral("Vossberg")));
    // A single letter and a null string stand among the names to show that such entries do no harm
    // to the others.
    service.setEntityVocabulary({QStringLiteral("Vossberg"), QStringLiteral("o"), QStringLiteral("Neill"), QString()});
    QVERIFY(service.check(QStringLiteral("vossberg")));
    QVERIFY(service.check(QStringLiteral("VOSSBERG")));
    QVERIFY(service.check(QStringLiteral("Neill")));
    // The whole name with its apostrophe is still the dictionary's to judge.
    QVERIFY(!service.check(QStringLiteral("O'Neillx")));
    // Each call replaces the whole vocabulary.
    service.setEntityVocabulary({QStringLiteral("Kessra")});
    // "Vossberg" was in the first vocabulary and is missing from the second, so it is refused
    // again.
    QVERIFY(!service.check(QStringLiteral("Vossberg")));
}

void TestSpellCheckService::languageFallsBackAndRefusesOthers() {
    test::Book book;
    // An unsupported language does not leave the service without a dictionary: it stays available
    // and reports the language it really uses.
    SpellCheckService service(book.db, book.id, QStringLiteral("fr_FR"));
    QVERIFY(service.available());
    QCOMPARE(service.language(), QStringLiteral("en_GB"));
    // Asking a running service for the same unsupported language leaves it on en_GB as well.
    service.setLanguage(QStringLiteral("fr_FR"));
    QCOMPARE(service.language(), QStringLiteral("en_GB"));
    // Ignored while en_GB is open and asked for again under en_US, which shows that the list does
    // not belong to the dictionary.
    service.ignoreWord(QStringLiteral("zorgon"));
    service.setLanguage(QStringLiteral("en_US"));
    QCOMPARE(service.language(), QStringLiteral("en_US"));
    QVERIFY(!service.check(QStringLiteral("colour")));
    // The word lists stay across a switch.
    QVERIFY(service.check(QStringLiteral("zorgon")));
}

void TestSpellCheckService::suggestionsAreCappedAtEight() {
    test::Book book;
    SpellCheckService service(book.db, book.id);
    const QStringList suggestions = service.suggest(QStringLiteral("teh"));
    // How many suggestions come, and in what order, depends on the dictionary. The test therefore
    // holds only the limits and the one word that has to be among them.
    QVERIFY(!suggestions.isEmpty());
    QVERIFY(suggestions.size() <= 8);
    QVERIFY(suggestions.contains(QStringLiteral("the")));
    QVERIFY(service.suggest(QString()).isEmpty());
}

void TestSpellCheckService::deletingTheManuscriptDropsItsWords() {
    test::Book book;
    SpellCheckService service(book.db, book.id);
    QVERIFY(service.addToDictionary(QStringLiteral("zorgon")));
    // The row is deleted with plain SQL and no method of the spelling service is called
    // afterwards, so the words have to go along with the manuscript in the database. The count
    // below covers the whole table, not just this book's id, so rows left under any id would show.
    book.db.execute(QStringLiteral("DELETE FROM manuscript WHERE id = ?"), {book.id});
    QCOMPARE(book.db.execute(QStringLiteral("SELECT COUNT(*) FROM custom_dictionary")).scalar().toInt(), 0);
}

// Runs in two processes. The first checks the shipped files, builds a copy of the program with a
// tiny dictionary and starts this same function in it; the copy finds the variable set and takes
// the short branch.
void TestSpellCheckService::theShippedDictionariesAreHandedToEnchant() {
    test::Book book;
    SpellCheckService service(book.db, book.id);
    const QString shipped = SpellCheckService::shippedDictionaryFolder();
    // Enchant looks for its dictionaries under the folder named by ENCHANT_CONFIG_DIR, so the
    // variable has to match the shipped folder once a service has been built.
    QCOMPARE(QString::fromLocal8Bit(qgetenv("ENCHANT_CONFIG_DIR")), shipped);
    // The two words tell the dictionaries apart: a full en_GB dictionary accepts "colour" and not
    // "zorgon", the two-word one the reverse. The return ends the copy's part, since all that
    // follows is the first process's work.
    if (qEnvironmentVariableIsSet(SHIPPED_TWO_WORDS)) {
        // The copy's own dictionary decides, not the system's.
        QCOMPARE(service.language(), QStringLiteral("en_GB"));
        QVERIFY(service.check(QStringLiteral("zorgon")));
        QVERIFY(!service.check(QStringLiteral("colour")));
        return;
    }
    // The build ships both languages beside its programs.
    QCOMPARE(shipped, QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/../share/larkspan/dictionaries")));
    // QFileInfo gives size 0 for a missing file too, so this one comparison catches both a missing
    // and an empty dictionary.
    for (const QString &file : {QStringLiteral("en_GB.aff"), QStringLiteral("en_GB.dic"), QStringLiteral("en_US.aff"),
                                QStringLiteral("en_US.dic")})
        QVERIFY2(QFileInfo(shipped + QStringLiteral("/hunspell/") + file).size() > 0, qPrintable(file));

    // A copy of the program with a dictionary folder of its own reads that one.
    QTemporaryDir folder;
    const QString copy = test::copyRunningTest(folder.path());
    QVERIFY(!copy.isEmpty());
    const QDir programDir(QCoreApplication::applicationDirPath());
    // The spelling plugin has to lie beside the copy. Without it no dictionary opens there, and
    // the copy would skip its tests instead of running them.
    for (const QString &plugin : programDir.entryList({QStringLiteral("*larkspan_spelling*")}, QDir::Files))
        QVERIFY(QFile::copy(programDir.filePath(plugin), QDir(folder.path()).filePath(plugin)));
    const QString words = folder.filePath(QStringLiteral("share/larkspan/dictionaries/hunspell"));
    QVERIFY(QDir().mkpath(words));
    // An affix file with an encoding and no rules: the dictionary then knows just the words
    // listed, with no derived forms.
    QVERIFY(writeFile(words + QStringLiteral("/en_GB.aff"), "SET UTF-8\n"));
    // A Hunspell word list begins with the number of its entries, here 2, followed by one word a
    // line.
    QVERIFY(writeFile(words + QStringLiteral("/en_GB.dic"), "2\nzorgon\nblimfle\n"));
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(SHIPPED_TWO_WORDS), QStringLiteral("1"));
    // The function is chosen by name, so this string and the one searched for below must follow if
    // the test is renamed.
    const test::ExecutableRun run = test::runTestFunction(copy, "theShippedDictionariesAreHandedToEnchant", env);
    QVERIFY(run.started && run.finished);
    QVERIFY2(run.status == QProcess::NormalExit && run.exitCode == 0, qPrintable(run.errors));
    // The exit code is not enough, because a run whose tests were all skipped also ends with 0.
    // Only the PASS line shows that the checks in the copy really ran.
    QVERIFY2(run.errors.contains("PASS   : TestSpellCheckService::theShippedDictionariesAreHandedToEnchant()"),
             qPrintable(run.errors));
}

void TestSpellCheckService::aCopyForAnotherThreadAnswersAlike() {
    test::Book book;
    SpellCheckService service(book.db, book.id, QStringLiteral("en_US"));
    QVERIFY(service.addToDictionary(QStringLiteral("Zorgon")));
    service.ignoreWord(QStringLiteral("blimfle"));
    service.setEntityVocabulary({QStringLiteral("Vossberg")});
    // In order: a custom word, an ignored one, the possessive of an entity's name, a word only
    // en_US takes, one it refuses, and two misspellings. Together they touch each list and the
    // language.
    const QStringList words{"zorgon", "blimfle", "Vossberg's", "color", "colour", "teh", "wory"};
    QList<bool> here;
    for (const QString &word : words)
        here << service.check(word);
    const QStringList suggestedHere = service.suggest(QStringLiteral("teh"));

    // Made and asked on a thread of its own, from the lists as they are now.
    const SpellCheckService::Lists lists = service.lists();
    QString language;
    bool available = false;
    QList<bool> there;
    QStringList suggestedThere;
    // The constructor gets no language, so en_US can only arrive with the lists. The locals are
    // captured by reference and read after join, when the thread has ended. The comparisons wait
    // until then as well, since a failing QCOMPARE inside the lambda would leave only the lambda.
    std::thread([&] {
        SpellCheckService copy(book.db, book.id, lists);
        language = copy.language();
        available = copy.available();
        for (const QString &word : words)
            there << copy.check(word);
        suggestedThere = copy.suggest(QStringLiteral("teh"));
    }).join();
    QCOMPARE(language, QStringLiteral("en_US"));
    QVERIFY(available);
    QCOMPARE(there, here);
    // Compared with fixed values too, since two services that are wrong in the same way would
    // still agree with each other.
    QCOMPARE(here, QList<bool>({true, true, true, true, false, false, false}));
    QCOMPARE(suggestedThere, suggestedHere);
}

// The expected words are cut from the text as it stands, before normalise: curly apostrophes and
// decomposed accents are still in them.
void TestSpellCheckService::wordRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("plain") << "The boat, sailed." << QStringList{"The", "boat", "sailed"};
    QTest::newRow("letters beyond A to Z") << QStringLiteral("Caf\u00e9s na\u00efve Garc\u00eda \u00d8ster")
                                           << QStringList{QStringLiteral("Caf\u00e9s"), QStringLiteral("na\u00efve"),
                                                          QStringLiteral("Garc\u00eda"), QStringLiteral("\u00d8ster")};
    QTest::newRow("a decomposed accent stays with its letter") << QStringLiteral("cafe\u0301 au")
                                                               << QStringList{QStringLiteral("cafe\u0301"), "au"};
    QTest::newRow("joiners inside") << QStringLiteral("don\u2019t pre-war O'Neill Vossberg\u2019s") << QStringList{
        QStringLiteral("don\u2019t"), "pre-war", "O'Neill", QStringLiteral("Vossberg\u2019s")};
    // An apostrophe or hyphen belongs to a word only between letters. "boats'" and "end-" lose
    // theirs at the end, "-x" at the start.
    QTest::newRow("joiner without a letter after") << "boats' end- -x" << QStringList{"boats", "end", "x"};
    // A digit spoils the whole run, even across a hyphen: "COVID-19" gives no word at all, not
    // "COVID".
    QTest::newRow("letters glued to digits make no word")
        << "the 2nd and 21st of 3rd MP3 COVID-19 1990s A4 x" << QStringList{"the", "and", "of", "x"};
    // An underscore only separates, so "Elias_Vane" gives two words, while the digit in "Vane9x"
    // leaves none.
    QTest::newRow("underscores end words") << "Elias_Vane Vane9x" << QStringList{"Elias", "Vane"};
}

void TestSpellCheckService::wordRule() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    QStringList found;
    for (const SpellingWords::Span &span : SpellingWords::words(text))
        found << text.mid(span.start, span.length);
    QCOMPARE(found, words);
    // Curly apostrophes become straight and a letter with a separate accent becomes one character,
    // so the differently typed forms of a word are looked up as one spelling.
    QCOMPARE(SpellingWords::normalise(QStringLiteral("don\u2019t")), QStringLiteral("don't"));
    QCOMPARE(SpellingWords::normalise(QStringLiteral("cafe\u0301")), QStringLiteral("caf\u00e9"));
    // A click just behind the last letter still takes the word.
    const auto at = SpellingWords::wordAt(QStringLiteral("a teh b"), 5);
    QVERIFY(at);
    // In "a teh b" the word fills positions 2 to 4, and the 5 asked for is the blank after it.
    QCOMPARE(at->start, 2);
    QCOMPARE(at->length, 3);
}

void TestSpellCheckService::wholeWordsBeyondAsciiAndPossessives_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rejected");
    // The author taught "Vossberg" as an entity, "Qarrin" to the dictionary and ignored "Blimfle".
    QTest::newRow("accented words of the dictionary")
        << "en_GB" << QStringLiteral("Caf\u00e9s na\u00efve caf\u00e9 Garc\u00eda cafe\u0301") << QStringList{};
    // Split at the letter beyond A to Z, "naïvve" would come back as "na" and "vve". The whole
    // word has to be reported.
    QTest::newRow("a word with a letter beyond A to Z is judged whole")
        << "en_GB" << QStringLiteral("\u00d8ster na\u00efvve") << QStringList{QStringLiteral("\u00d8ster"),
                                                                             QStringLiteral("na\u00efvve")};
    // These rows stay empty because the word rule finds no words in them, so the dictionary is not
    // even asked.
    QTest::newRow("ordinals and codes") << "en_GB" << "2nd 21st 3rd MP3 A4" << QStringList{};
    QTest::newRow("ordinals and codes in en_US") << "en_US" << "2nd 21st 3rd MP3 A4" << QStringList{};
    // The last compound takes one piece from the entity names and the other from the custom words,
    // with the possessive ending on top.
    QTest::newRow("possessives of taught names")
        << "en_GB" << QStringLiteral("Vossberg's Vossberg\u2019s VOSSBERG'S Qarrin's Blimfle\u2019s Vossberg-Qarrin's")
        << QStringList{};
    QTest::newRow("possessives of dictionary words") << "en_GB" << "London's captain's" << QStringList{};
    // The text has a curly apostrophe in the second word and the expected list a straight one,
    // because words are collected after normalise.
    QTest::newRow("possessives of unknown words")
        << "en_GB" << QStringLiteral("Zorgonn's teh\u2019s") << QStringList{"Zorgonn's", "teh's"};
}

void TestSpellCheckService::wholeWordsBeyondAsciiAndPossessives() {
    QFETCH(QString, language);
    QFETCH(QString, text);
    QFETCH(QStringList, rejected);
    test::Book book;
    SpellCheckService service(book.db, book.id, language);
    QCOMPARE(service.language(), language);
    // The three lists get one name each, so a possessive that fails in the results points to the
    // list at fault.
    service.setEntityVocabulary({QStringLiteral("Vossberg")});
    QVERIFY(service.addToDictionary(QStringLiteral("Qarrin")));
    service.ignoreWord(QStringLiteral("blimfle"));
    QStringList found;
    for (const SpellingWords::Span &span : SpellingWords::words(text)) {
        // Span, normalise, check, in this order: the span counts in the raw text, whose length
        // normalise may change, so the word has to be cut out first.
        const QString word = SpellingWords::normalise(QStringView(text).mid(span.start, span.length));
        if (!service.check(word))
            found << word;
    }
    QCOMPARE(found, rejected);
}

void TestSpellCheckService::aPossessiveIsTaughtAsItsName() {
    test::Book book;
    SpellCheckService service(book.db, book.id);
    // The ending is taken off before the word is stored. Kept, it would leave plain "Zorgon"
    // flagged although its possessive had been taught.
    QVERIFY(service.addToDictionary(QStringLiteral("Zorgon's")));
    QCOMPARE(service.getCustomWords(), QStringList({QStringLiteral("zorgon")}));
    QVERIFY(service.check(QStringLiteral("Zorgon")));
    service.ignoreWord(QStringLiteral("Blimfle's"));
    QVERIFY(service.check(QStringLiteral("Blimfle")));
    QVERIFY(service.check(QStringLiteral("Blimfle's")));
}

void TestSpellCheckService::tokenSpansCoverMergeAndBracketTokens_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("spans");
    QTest::newRow("merge token") << "Hi <<Elias_Vane:name>> there" << 1;
    // Blanks inside the brackets and around the colons, and a third part, still make one single
    // token.
    QTest::newRow("merge token with blanks and parts") << "<< c : Teh_Name : proper >>" << 1;
    QTest::newRow("citation token") << "[[cite:smith2001, p. 4]]" << 1;
    // With 201 characters between the brackets this is no token but ordinary prose, whose words
    // are then checked like any others.
    QTest::newRow("too long for a bracket token") << QStringLiteral("[[") + QString(201, QLatin1Char('a')) + "]]" << 0;
    QTest::newRow("none") << "plain words" << 0;
}

void TestSpellCheckService::tokenSpansCoverMergeAndBracketTokens() {
    QFETCH(QString, text);
    QFETCH(int, spans);
    QCOMPARE(SpellingWords::tokenSpans(text).size(), spans);
}

void TestSpellCheckService::reportCountsLocatesAndSorts() {
    test::Book book;
    SpellCheckService spelling(book.db, book.id);
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    const QString first = book.scene(chapter, QStringLiteral("Quay"), 1);
    // Two hits in this section and one in the scene below make the count of 3 for "teh"; "Teh" and
    // "teh" are counted as one word.
    const QString section =
        book.section(first, QString(), 1, para(QStringLiteral("Teh boat left. Then teh gull, and a zorgon.")));
    // Neither this scene nor the section above has a title, so the locations have to show the
    // "Untitled" names.
    book.scene(chapter, QString(), 2, para(QStringLiteral("Still teh tide. Don\u2019t wory.")));
    SpellReportService report(book.db, book.id, spelling);
    const QList<SpellingIssue> issues = report.scan();
    QStringList words;
    for (const SpellingIssue &issue : issues)
        words << issue.word;
    // Sorted by word and shown in lower case.
    QCOMPARE(words, QStringList({"teh", "wory", "zorgon"}));
    const SpellingIssue &teh = issues.first();
    QCOMPARE(teh.count, 3);
    // Places, not hits: the section holds the word twice and is listed once.
    QCOMPARE(teh.locations, QStringList({"One / Quay / Untitled Section", "One / Untitled Scene"}));
    QCOMPARE(teh.firstNodeId, section);
    QCOMPARE(teh.firstNodeType, QStringLiteral("section"));
    // The report keeps at most five suggestions, fewer than the eight the service may give.
    QVERIFY(teh.suggestions.size() <= 5);
    QVERIFY(teh.suggestions.contains(QStringLiteral("the")));
    // A word added or ignored drops out of the next scan.
    spelling.addToDictionary(QStringLiteral("Zorgon"));
    spelling.ignoreWord(QStringLiteral("wory"));
    // The report was built before the two words were taught and is not rebuilt, so scan has to ask
    // the service as it is now. Of the three words only "teh" is left.
    QCOMPARE(report.scan().size(), 1);
}

void TestSpellCheckService::reportReadsResolvedTokensOnly() {
    test::Book book;
    SpellCheckService spelling(book.db, book.id);
    // The name is deliberately not put into the service's vocabulary. Creating an entity does not
    // teach its name to this service, so the name turns up as a misspelling and proves that the
    // token was resolved and read.
    EntityService(book.db).createEntity(QStringLiteral("character"), book.id, QStringLiteral("Vossbergx"), QStringLiteral("sailor"));
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    book.scene(chapter, QStringLiteral("Quay"), 1,
               para(QStringLiteral("He met &lt;&lt;Vossbergx:name&gt;&gt; and [[img:abcd]] and &lt;&lt;Qwzzt_Field&gt;&gt;.")));
    SpellReportService report(book.db, book.id, spelling);
    QStringList words;
    for (const SpellingIssue &issue : report.scan())
        words << issue.word;
    // The resolved name is read; the image token and the unresolved token are not.
    QCOMPARE(words, QStringList({"vossbergx"}));
}

void TestSpellCheckService::reportWalksChaptersByPosition() {
    test::Book book;
    SpellCheckService spelling(book.db, book.id);
    // Created first but at position 3, while the back-matter chapter created second has position
    // 2. Neither order of creation nor kind may decide, so "Notes" comes first.
    const QString normal = book.chapter(QStringLiteral("Three"), 3, QStringLiteral("normal"), {}, para("teh"));
    const QString back = book.chapter(QStringLiteral("Notes"), 2, QStringLiteral("back"), {}, para("teh"));
    // Prose at the manuscript level is not read.
    book.db.execute(QStringLiteral("UPDATE manuscript SET content = ? WHERE id = ?"), {para("wory"), book.id});
    SpellReportService report(book.db, book.id, spelling);
    const QList<SpellingIssue> issues = report.scan();
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues.first().firstNodeId, back);
    QCOMPARE(issues.first().locations, QStringList({"Notes", "Three"}));
    // Both chapters carry prose of their own, without scenes, so the node to jump to is the
    // chapter itself and the location is its title alone.
    QCOMPARE(issues.first().firstNodeType, QStringLiteral("chapter"));
    Q_UNUSED(normal);
}

void TestSpellCheckService::reportOfOneChapter() {
    test::Book book;
    SpellCheckService spelling(book.db, book.id);
    const QString one = book.chapter(QStringLiteral("One"), 1);
    const QString two = book.chapter(QStringLiteral("Two"), 2);
    book.scene(one, QStringLiteral("A"), 1, para("wory"));
    book.scene(two, QStringLiteral("B"), 1, para("teh"));
    SpellReportService report(book.db, book.id, spelling);
    // "wory" sits in the other chapter and must not appear.
    const QList<SpellingIssue> issues = report.scan(two);
    QCOMPARE(issues.size(), 1);
    QCOMPARE(issues.first().locations, QStringList({"Two / B"}));
    // An unknown chapter gives an empty report; it does not fall back to the whole manuscript.
    QVERIFY(report.scan(QStringLiteral("no-such-chapter")).isEmpty());
}

void TestSpellCheckService::reportListsWholeWords() {
    test::Book book;
    SpellCheckService spelling(book.db, book.id);
    EntityService(book.db).createEntity(QStringLiteral("character"), book.id, QStringLiteral("Vossberg"),
                                        QStringLiteral("sailor"));
    // The vocabulary is handed over by the test, as creating the entity does not fill it. This is
    // what lets the possessive of the name pass in the scan.
    spelling.setEntityVocabulary({QStringLiteral("Vossberg")});
    const QString chapter = book.chapter(QStringLiteral("One"), 1);
    book.scene(chapter, QStringLiteral("Quay"), 1,
               para(QStringLiteral("Caf\u00e9s on the 2nd and 21st, Vossberg\u2019s na\u00efvve plan over the sea.")));
    SpellReportService report(book.db, book.id, spelling);
    QStringList words;
    for (const SpellingIssue &issue : report.scan())
        words << issue.word;
    // The accented word, the ordinals and the possessive all pass, and the one misspelling is
    // listed whole with its accent.
    QCOMPARE(words, QStringList({QStringLiteral("na\u00efvve")}));
}

// A core application is enough, as nothing here opens a window, and applicationDirPath needs one
// to exist.
QTEST_GUILESS_MAIN(TestSpellCheckService)
#include "tst_spellcheckservice.moc"

#include "database/dbhandler.h"
#include "support/testhome.h"

#include <QApplication>
#include <QFile>
#include <QtTest>

using namespace larkspan;

class TestDBHandler : public QObject {
    Q_OBJECT
private slots:
    void seedIsWrittenByteForByte();
};

void TestDBHandler::seedIsWrittenByteForByte() {
    test::TestHome home;
    DBHandler handler;
    QFile file(handler.configFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray expected = QByteArray("{\n    \"projectDir\": \"") + (home.path() + "/LarkspanProjects").toUtf8()
                                + "\",\n    \"defaults\": {\n"
                                  "        \"show_chapter_titles_in_derived\": true,\n"
                                  "        \"show_scene_titles_in_derived\": false,\n"
                                  "        \"show_section_titles_in_derived\": false,\n"
                                  "        \"keep_chapter_titles_on_rollup\": true,\n"
                                  "        \"keep_scene_titles_on_rollup\": false,\n"
                                  "        \"keep_section_titles_on_rollup\": false,\n"
                                  "        \"default_font_family\": \"Liberation Sans\",\n"
                                  "        \"default_font_size\": 11,\n"
                                  "        \"default_text_color\": \"#000000\",\n"
                                  "        \"default_background_color\": \"#ffffff\",\n"
                                  "        \"default_paragraph_style\": \"normal\"\n"
                                  "    }\n}";
    QCOMPARE(file.readAll(), expected);
    QVERIFY(QFileInfo(home.filePath("LarkspanProjects")).isDir());
}

LARKSPAN_TEST_MAIN(TestDBHandler)
#include "tst_dbhandler.moc"

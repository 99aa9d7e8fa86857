/*
 * Checks how TelemetryService records, cleans, sends and keeps events. An event goes from track
 * into a capped buffer, and flushBlocking or flushAsync posts the buffer as one batch; a batch
 * that fails goes back in front of newer events. The install event takes its own way past the
 * buffer. A fake collector answers with a chosen status and delay, so the tests can act while a
 * post is under way. track follows a remembered flag, not the stored setting, so tests that record
 * on the GUI thread call enable() before they build the service.
 */
#include "database/dbhandler.h"
#include "services/store/settingsservice.h"
#include "services/app/telemetryservice.h"
#include "support/fakehttpserver.h"
#include "support/testhome.h"

#include <QApplication>
#include <QFile>
#include <QtTest>
#include <thread>

using namespace larkspan;

class TestTelemetry : public QObject {
    Q_OBJECT
private slots:
    void offRecordsNothingAndSendsNothing();
    void bufferKeepsTheNewestUpToTheCap();
    void namesAndPropertiesAreSanitised();
    void flushPostsTheBatchInWireOrder();
    void failedPostKeepsSnapshotThenNewEvents();
    void slowCollectorMakesFlushBlockingReturnFalse();
    void installCountWaitsForOptInAndIsSentOncePerVersion();
    void noEndpointSendsNothing();
    void installAnsweredAfterTheServiceWentStoresNothing();
    void trackReadsTheChoiceTheGuiThreadLastRead();
    void trackFromAWorkerThreadFollowsTheFlag();
};

// Settings on a fresh test home. The member order matters: the home must be there before the
// database handler, and the handler before the settings built on it; they are destroyed in
// reverse.
struct Fixture {
    test::TestHome home;
    DBHandler db;
    SettingsService settings{db};
    // Changes the stored setting only. A service that already exists goes on with its remembered
    // flag until refreshEnabled is called.
    void enable(bool on) { settings.setGlobal("telemetry_enabled", on); }
};

void TestTelemetry::offRecordsNothingAndSendsNothing() {
    Fixture f;
    test::FakeHttpServer collector;
    // enable() is not called, so this runs on the default, which has to be off.
    TelemetryService telemetry(f.settings, collector.url("/events"));
    telemetry.track("app_started");
    QVERIFY(telemetry.bufferedEvents().isEmpty());
    // With an empty buffer there is nothing to send, which counts as success and makes no request.
    QVERIFY(telemetry.flushBlocking(1.0));
    QVERIFY(collector.requests().isEmpty());
    QVERIFY(!telemetry.sendInstallEvent());
}

void TestTelemetry::bufferKeepsTheNewestUpToTheCap() {
    Fixture f;
    f.enable(true);
    TelemetryService telemetry(f.settings);
    // Records e0 to e200, one more than the cap of 200, so just e0 is pushed out.
    for (int i = 0; i < 201; ++i)
        telemetry.track(QStringLiteral("e%1").arg(i));
    const auto events = telemetry.bufferedEvents();
    QCOMPARE(events.size(), 200);
    QCOMPARE(events.first().name, QString("e1"));
    QCOMPARE(events.last().name, QString("e200"));
}

void TestTelemetry::namesAndPropertiesAreSanitised() {
    Fixture f;
    f.enable(true);
    TelemetryService telemetry(f.settings);
    // One property for each case: the text is cut from 100 to 64 characters, the empty key, the
    // list and the map are dropped, and null, the flag and the number stay. The order of those
    // kept must not change, as the dump below is compared as text.
    OrderedJson props = OrderedJson::object();
    props["text"] = std::string(100, 'x');
    props[""] = 1;
    props["list"] = OrderedJson::array({1, 2});
    props["map"] = OrderedJson::object();
    props["none"] = nullptr;
    props["flag"] = true;
    props["n"] = 3.5;
    telemetry.track(QString(70, 'n'), props);
    // value(0) gives a default event when the buffer is empty, so a lost event fails the
    // comparison instead of reading out of range.
    const TelemetryEvent event = telemetry.bufferedEvents().value(0);
    QCOMPARE(event.name, QString(64, 'n'));
    QCOMPARE(QString::fromStdString(event.props.dump()),
             QString("{\"text\":\"%1\",\"none\":null,\"flag\":true,\"n\":3.5}").arg(QString(64, 'x')));
    QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00$").match(event.timestamp).hasMatch());
}

void TestTelemetry::flushPostsTheBatchInWireOrder() {
    Fixture f;
    f.enable(true);
    test::FakeHttpServer collector;
    TelemetryService telemetry(f.settings, collector.url("/events"), 5.0, 200, "2.1.74");
    telemetry.track("app_started", {{"version", "no-hash"}});
    telemetry.track("app_quit", {{"session_seconds", 12}});
    QVERIFY(telemetry.flushBlocking(3.0));
    QCOMPARE(collector.requests().size(), 1);
    const auto request = collector.requests().first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, QByteArray("/events"));
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(request.headers.value("user-agent"), QByteArray("Larkspan/2.1.74 telemetry"));
    // OrderedJson keeps the keys as they stood in the body, so the loop below can check their
    // order on the wire.
    const OrderedJson batch = OrderedJson::parse(request.body.toStdString());
    QStringList keys;
    for (const auto &[key, value] : batch.items())
        keys << QString::fromStdString(key);
    QCOMPARE(keys, QStringList({"install_id", "app_version", "os_name", "os_release", "qt_version", "batched_at", "events"}));
    QCOMPARE(batch["install_id"].get<std::string>(), f.settings.get("telemetry_install_id").get<std::string>());
    QCOMPARE(batch["os_name"].get<std::string>(), std::string("Linux"));
    QCOMPARE(batch["events"].size(), size_t(2));
    // The timestamp cannot be known beforehand and is copied from the batch itself; what is
    // compared is the name, the properties and the order of the three keys.
    QCOMPARE(batch["events"][1].dump(), OrderedJson({{"name", "app_quit"}, {"ts", batch["events"][1]["ts"]}, {"props", {{"session_seconds", 12}}}}).dump());
    QVERIFY(telemetry.bufferedEvents().isEmpty());
}

void TestTelemetry::failedPostKeepsSnapshotThenNewEvents() {
    Fixture f;
    f.enable(true);
    test::FakeHttpServer collector;
    // The failure arrives only after 300 ms, which leaves time to record new events while the post
    // is under way.
    collector.setReply({500, "no", "text/plain", 300});
    TelemetryService telemetry(f.settings, collector.url("/events"));
    for (int i = 0; i < 100; ++i)
        telemetry.track(QStringLiteral("old%1").arg(i));
    telemetry.flushAsync();
    // Once the request has arrived, the batch of 100 is fixed, so the events recorded next cannot
    // slip into it.
    QTRY_COMPARE(collector.requests().size(), 1);
    for (int i = 0; i < 150; ++i)
        telemetry.track(QStringLiteral("new%1").arg(i));
    // The 100 old events go back in front of the 150 new ones, 250 in all. The cap of 200 then
    // drops the 50 oldest, old0 to old49, which makes old50 the first.
    QTRY_COMPARE_WITH_TIMEOUT(telemetry.bufferedEvents().size(), 200, 5000);
    const auto events = telemetry.bufferedEvents();
    QCOMPARE(events.first().name, QString("old50"));
    QCOMPARE(events.last().name, QString("new149"));
}

void TestTelemetry::slowCollectorMakesFlushBlockingReturnFalse() {
    Fixture f;
    f.enable(true);
    test::FakeHttpServer collector;
    // The answer would be a success but takes 2000 ms, far beyond the 0.3 seconds the flush may
    // wait.
    collector.setReply({200, "{}", "application/json", 2000});
    TelemetryService telemetry(f.settings, collector.url("/events"));
    telemetry.track("app_quit");
    QVERIFY(!telemetry.flushBlocking(0.3));
}

void TestTelemetry::installCountWaitsForOptInAndIsSentOncePerVersion() {
    Fixture f;
    test::FakeHttpServer collector;
    TelemetryService telemetry(f.settings, collector.url("/events"), 5.0, 200, "2.1.74");
    QVERIFY(!telemetry.sendInstallEvent());
    // Leaves time for a request sent in the background to arrive before its absence is checked.
    QTest::qWait(100);
    QVERIFY(collector.requests().isEmpty());

    f.enable(true);
    // The setting was switched on after the service was built, and refreshEnabled is not called
    // here, yet the install event has to go out. True means only that sending has begun; the
    // version is stored once the collector has answered, so that is waited for.
    QVERIFY(telemetry.sendInstallEvent());
    QTRY_COMPARE(QString::fromStdString(f.settings.get("install_ping_version").get<std::string>()), QString("2.1.74"));
    const OrderedJson batch = OrderedJson::parse(collector.requests().first().body.toStdString());
    QCOMPARE(batch["events"][0]["name"].get<std::string>(), std::string("app_installed"));
    QVERIFY(telemetry.bufferedEvents().isEmpty());
    QVERIFY(!telemetry.sendInstallEvent());
    // A different version counts as a new install, though the one before was already sent.
    QVERIFY(telemetry.sendInstallEvent("2.2.0"));
}

void TestTelemetry::noEndpointSendsNothing() {
    Fixture f;
    f.enable(true);
    TelemetryService telemetry(f.settings);
    telemetry.track("app_quit");
    // Without an endpoint both calls still return true, so the result does not prove that
    // something was sent. The event stays in the buffer and no version is stored, so the install
    // does not pass for counted.
    QVERIFY(telemetry.sendInstallEvent());
    QVERIFY(telemetry.flushBlocking(2.0));
    QCOMPARE(telemetry.bufferedEvents().size(), 1);
    QTest::qWait(50);
    QVERIFY(f.settings.get("install_ping_version").get<std::string>().empty());
}

void TestTelemetry::installAnsweredAfterTheServiceWentStoresNothing() {
    // The program quits while the install count is on its way: the thread
    // sending it outlives the service and must leave the settings alone.
    Fixture f;
    f.enable(true);
    test::FakeHttpServer collector;
    collector.setReply({200, "{}", "application/json", 300});
    {
        TelemetryService telemetry(f.settings, collector.url("/events"), 5.0, 200, "2.1.74");
        QVERIFY(telemetry.sendInstallEvent());
    }
    QTRY_COMPARE(collector.requests().size(), 1);
    // Waits well past the 300 ms answer, so a late write to the settings would have happened by
    // now.
    QTest::qWait(1500);
    QVERIFY(f.settings.get("install_ping_version").get<std::string>().empty());
}

void TestTelemetry::trackReadsTheChoiceTheGuiThreadLastRead() {
    Fixture f;
    f.enable(true);
    TelemetryService telemetry(f.settings);
    // A damaged config.json is neither read nor set aside by tracking.
    QFile config(f.db.configFile);
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write("{ not json");
    config.close();
    telemetry.track("export_format");
    QCOMPARE(telemetry.bufferedEvents().size(), 1);
    // Such a file would show that something had read the settings and set the broken one aside.
    QCOMPARE(QDir(f.db.configDir).entryList({"config.json.corrupt-*"}).size(), 0);

    // The choice changes when the GUI thread reads it again.
    QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Puts valid JSON back before enable() goes through the settings again.
    config.write("{}");
    config.close();
    f.enable(false);
    telemetry.track("still_on");
    QCOMPARE(telemetry.bufferedEvents().size(), 2);
    // Only this call takes up the new choice. Before it "still_on" is recorded, after it "now_off"
    // is not, and the two events already in the buffer stay there.
    QVERIFY(!telemetry.refreshEnabled());
    telemetry.track("now_off");
    QCOMPARE(telemetry.bufferedEvents().size(), 2);
}

void TestTelemetry::trackFromAWorkerThreadFollowsTheFlag() {
    Fixture f;
    TelemetryService telemetry(f.settings);
    // Joining at once means that track has returned before the buffer is looked at, so the result
    // does not hang on timing.
    std::thread([&] { telemetry.track("off_on_worker"); }).join();
    QVERIFY(telemetry.bufferedEvents().isEmpty());
    f.enable(true);
    // A worker never reads the settings; it keeps what the GUI thread saw.
    bool seenOnWorker = true;
    // The variable starts as true, so the check below fails if the worker leaves it alone or reads
    // the new setting.
    std::thread([&] { seenOnWorker = telemetry.refreshEnabled(); }).join();
    QVERIFY(!seenOnWorker);
    // The same call on the GUI thread does read the setting, and the next worker then sees the new
    // flag.
    QVERIFY(telemetry.refreshEnabled());
    std::thread([&] { telemetry.track("on_worker"); }).join();
    QCOMPARE(telemetry.bufferedEvents().size(), 1);
    QCOMPARE(telemetry.bufferedEvents().first().name, QString("on_worker"));
}

LARKSPAN_TEST_MAIN(TestTelemetry)
#include "tst_telemetry.moc"

// The whole-book grammar check of a 150,000-word manuscript against a
// LanguageTool stand-in on loopback. Only the program's own side is counted:
// the CPU time of the scanning thread (preparing each node's text, posting
// it, reading the answer and mapping its matches back to paragraphs and
// offsets); the stand-in answers from a thread of its own. Target: under
// 2 ms of the program's CPU per 1,000 words. A second benchmark maps a
// growing number of matches onto one text, which must grow linearly.
#include "benchsupport.h"

#include "database/dbhandler.h"
#include "integrations/grammar/grammarmatch.h"
#include "services/analysis/grammarservice.h"
#include "services/store/settingsservice.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace larkspan;

namespace {

using larkspan::bench::threadCpuMs;

// Answers every /v2/check with one match per 120 characters of the text,
// as a busy LanguageTool would on draft prose.
class StandIn : public QObject {
public:
    // Made in start() and not with the object, because a socket object belongs to the thread that
    // creates it.
    QTcpServer *server = nullptr;
    quint16 port = 0;

    // On the stand-in's own thread, so its sockets live there too.
    void start() {
        server = new QTcpServer(this);
        // Port 0 lets the system pick a free port, which is then read back.
        server->listen(QHostAddress::LocalHost, 0);
        port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket *socket = server->nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                // A request may arrive in pieces. Each piece is added to the connection's buffer,
                // and nothing is answered until the blank line after the headers and the whole
                // announced body are there.
                connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer] {
                    buffer->append(socket->readAll());
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    const qsizetype at = buffer->toLower().indexOf("content-length:");
                    // The 15 is the length of "content-length:", so a header value of " 42" is cut
                    // out and trimmed to 42. Lowering the case keeps positions unchanged, so the
                    // index found in the lowered copy holds in the buffer too.
                    const qsizetype length = at < 0 ? 0 : buffer->mid(at + 15, buffer->indexOf('\r', at) - at - 15).trimmed().toLongLong();
                    if (buffer->size() < end + 4 + length)
                        return;
                    const QByteArray body = buffer->mid(end + 4, length);
                    const qsizetype textAt = body.indexOf("text=");
                    QByteArray text = body.mid(textAt + 5, body.indexOf('&', textAt) - textAt - 5);
                    // Plus signs must become spaces before the percent decoding. Done afterwards,
                    // a real plus sent as %2B would be turned into a space as well.
                    text.replace('+', ' ');
                    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(text));
                    QJsonArray matches;
                    // A text of 250 characters gets matches at 10 and 130; the next, at 250, would
                    // run past the end.
                    for (qsizetype offset = 10; offset + 4 < decoded.size(); offset += 120) {
                        // The context begins up to 20 characters before the match, and its own
                        // offset says where the match lies in it: a match at 10 has context offset
                        // 10, one at 130 has 20.
                        matches.append(QJsonObject{
                            {"message", "Possible problem."},
                            {"offset", int(offset)},
                            {"length", 4},
                            {"replacements", QJsonArray{QJsonObject{{"value", "that"}}, QJsonObject{{"value", "this"}}}},
                            {"context", QJsonObject{{"text", decoded.mid(std::max<qsizetype>(0, offset - 20), 44)},
                                                    {"offset", int(std::min<qsizetype>(offset, 20))},
                                                    {"length", 4}}},
                            {"rule", QJsonObject{{"id", QStringLiteral("RULE_%1").arg(offset % 7)},
                                                 {"category", QJsonObject{{"id", "STYLE"}, {"name", "Style"}}}}}});
                    }
                    const QByteArray answer = QJsonDocument(QJsonObject{{"matches", matches}}).toJson(QJsonDocument::Compact);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                  QByteArray::number(answer.size()) + "\r\nConnection: close\r\n\r\n" + answer);
                    // Closes only once the pending answer is written, in keeping with the
                    // Connection: close header; the disconnected signal then deletes the socket.
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

struct Fixture {
    DBHandler handler;
    bench::GeneratedManuscript book;
    QThread thread;
    // Has no parent, since an object with one cannot be moved to another thread. The destructor
    // deletes it.
    StandIn *standIn = nullptr;
    std::unique_ptr<SettingsService> settings;

    Fixture() {
        book = bench::generateLargeManuscript(handler, 400, 150000);
        standIn = new StandIn;
        standIn->moveToThread(&thread);
        thread.start();
        // The thread must already be running, or this call would wait forever. Blocking ensures
        // the port is known before it goes into the server address below.
        QMetaObject::invokeMethod(standIn, [this] { standIn->start(); }, Qt::BlockingQueuedConnection);
        settings = std::make_unique<SettingsService>(handler);
        settings->setGlobal("grammar_languagetool_server_url",
                            QStringLiteral("http://127.0.0.1:%1").arg(standIn->port).toStdString());
    }
    ~Fixture() {
        QMetaObject::invokeMethod(standIn, [this] { delete standIn; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void BM_WholeBookGrammarScan(benchmark::State &state) {
    Fixture &f = fixture();
    GrammarService service(f.handler, f.book.manuscriptId, "en_GB", f.settings.get());
    if (!service.initialize()) {
        state.SkipWithError(service.error().toStdString().c_str());
        return;
    }
    double cpu = 0;
    qsizetype issues = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        const QList<GrammarIssue> found = service.scan();
        cpu += threadCpuMs() - before;
        issues = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["issues"] = double(issues);
    state.counters["program_cpu_ms"] = cpu / double(state.iterations());
    // 150 is the book's length in thousands of words: 900 ms over 3 scans is 300 ms a scan, or 2
    // ms per 1,000 words.
    state.counters["program_cpu_ms_per_1000_words"] = cpu / double(state.iterations()) / 150.0;
}
BENCHMARK(BM_WholeBookGrammarScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The matches are made by hand and passed straight to the mapping, so the service is not
// initialized and no request takes part in the timing.
void BM_MapMatchesBack(benchmark::State &state) {
    Fixture &f = fixture();
    GrammarService service(f.handler, f.book.manuscriptId);
    const int count = int(state.range(0));
    QString text;
    QString raw;
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("Paragraph %1 holds a word.\n\n").arg(i);
        // Every tenth paragraph differs in length between the two texts: paragraph 10 has
        // "<<hero>>" where the checked text has "10", six characters more. Offsets in one
        // therefore drift from those in the other, and the mapping has to cope with that.
        raw += i % 10 == 0 ? QStringLiteral("Paragraph <<hero>> holds a word.\n\n")
                           : QStringLiteral("Paragraph %1 holds a word.\n\n").arg(i);
    }
    QList<GrammarMatch> matches;
    matches.reserve(count);
    // The word occurs once in each paragraph, so there are exactly as many matches as paragraphs,
    // in rising order of offset.
    for (qsizetype at = text.indexOf(QStringLiteral("word")); at >= 0; at = text.indexOf(QStringLiteral("word"), at + 1)) {
        GrammarMatch match;
        match.offset = int(at);
        match.errorLength = 4;
        match.ruleId = QStringLiteral("R%1").arg(at % 13);
        match.replacements = {QStringLiteral("term")};
        matches.append(match);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(service.issuesFromMatches(matches, text, raw, {}, {}, {}));
    state.SetComplexityN(count);
}
// Runs with 1,024, 4,096, 16,384 and 65,536 matches and fits the times to a straight line.
BENCHMARK(BM_MapMatchesBack)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv) {
    // Comes before the application object and the fixture, which is first built when a benchmark
    // runs, so that both find the temporary home in place.
    bench::useTemporaryHome();
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

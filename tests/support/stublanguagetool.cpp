/*
 * Builds a small Java server under LanguageTool's class name, so tests can start, stop and query
 * it without the real program. The Java sources are held as text; the variant's name is written
 * into them, javac compiles them and jar packs the classes into the install folder. The variant is
 * therefore fixed in each jar, not passed when it starts. A failing step ends the build with an
 * empty path and, when the caller gave a place for it, a message.
 */
#include "support/stublanguagetool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace larkspan::test {

namespace {

// The @VARIANT@ mark is replaced before compiling, and main switches on the result. The launch
// arguments are written before that switch, so even the variant that exits with code 3 leaves them
// behind. In the handoff case the first process polls the port every 20 ms and exits with 0 once a
// connection succeeds, so the port is already served when it ends. The join at the end keeps the
// main thread waiting while the server answers.
constexpr char SOURCE[] = R"JAVA(
package org.languagetool.server;

import com.sun.net.httpserver.HttpServer;
import java.io.OutputStream;
import java.net.InetSocketAddress;
import java.nio.charset.StandardCharsets;

public class HTTPServer {
    static final String VARIANT = "@VARIANT@";
    static int answerDelayMs = 0;

    static int port(String[] args) {
        for (int i = 0; i + 1 < args.length; i++)
            if (args[i].equals("--port"))
                return Integer.parseInt(args[i + 1]);
        return 8081;
    }

    public static void serve(int port) throws Exception {
        HttpServer server = HttpServer.create(new InetSocketAddress("127.0.0.1", port), 16);
        server.createContext("/v2/check", exchange -> {
            exchange.getRequestBody().readAllBytes();
            try { Thread.sleep(answerDelayMs); } catch (InterruptedException e) { }
            byte[] body = "{\"software\":{\"name\":\"LanguageTool\",\"version\":\"6.4\"},\"matches\":[]}"
                .getBytes(StandardCharsets.UTF_8);
            exchange.getResponseHeaders().add("Content-Type", "application/json");
            exchange.sendResponseHeaders(200, body.length);
            try (OutputStream out = exchange.getResponseBody()) { out.write(body); }
        });
        server.start();
    }

    public static void main(String[] args) throws Exception {
        int port = port(args);
        // What it was started with, for the test to read.
        java.io.File jarFile = new java.io.File(HTTPServer.class.getProtectionDomain().getCodeSource().getLocation().toURI());
        java.nio.file.Files.write(new java.io.File(jarFile.getParentFile(), "launch-args.txt").toPath(),
                                  String.join("\n", args).getBytes(StandardCharsets.UTF_8));
        switch (VARIANT) {
        case "exit":
            System.exit(3);
            break;
        case "slow":
            Thread.sleep(2000);
            serve(port);
            break;
        case "ignoreterm":
            sun.misc.Signal.handle(new sun.misc.Signal("TERM"), signal -> {});
            serve(port);
            break;
        case "handoff": {
            String java = System.getProperty("java.home") + "/bin/java";
            String jar = HTTPServer.class.getProtectionDomain().getCodeSource().getLocation().getPath();
            new ProcessBuilder(java, "-cp", jar, "org.languagetool.server.Heir", "--port", String.valueOf(port))
                .redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD).start();
            // Ends as soon as the other process listens, while its first answer is still due.
            while (true) {
                try (java.net.Socket probe = new java.net.Socket("127.0.0.1", port)) { break; }
                catch (java.io.IOException notYet) { Thread.sleep(20); }
            }
            System.exit(0);
            break;
        }
        default:
            serve(port);
        }
        if (!VARIANT.equals("exit"))
            Thread.currentThread().join();
    }
}
)JAVA";

// The process that takes over the port in the handoff variant. It delays each answer by 700 ms, so
// a first request can still be pending when its parent has ended. It writes no launch arguments,
// so the file keeps those of the first process. It exits by itself after 30 seconds, so a test
// that loses track of it leaves no lasting process.
constexpr char HEIR[] = R"JAVA(
package org.languagetool.server;

public class Heir {
    public static void main(String[] args) throws Exception {
        HTTPServer.answerDelayMs = 700;
        HTTPServer.serve(HTTPServer.port(args));
        Thread.sleep(30000);
        System.exit(0);
    }
}
)JAVA";

// The name serves both as a folder suffix and as the label in the Java switch, so the two
// spellings must stay equal. "serve" matches no case there and reaches the default branch.
QString variantName(StubLanguageTool::Variant variant) {
    switch (variant) {
    case StubLanguageTool::Variant::ExitAtOnce:
        return QStringLiteral("exit");
    case StubLanguageTool::Variant::SlowStart:
        return QStringLiteral("slow");
    case StubLanguageTool::Variant::IgnoreTerm:
        return QStringLiteral("ignoreterm");
    case StubLanguageTool::Variant::Handoff:
        return QStringLiteral("handoff");
    case StubLanguageTool::Variant::Serve:
        break;
    }
    return QStringLiteral("serve");
}

// Runs one build tool to its end, blocking for at most two minutes. A program that cannot start,
// runs out of time, crashes or returns a code other than 0 counts as failed.
bool run(const QString &program, const QStringList &arguments, const QString &folder, QString *error) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merged so that readAll below returns the tool's messages whichever stream they were written
    // to.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // waitForFinished is also false when the program never started; errorString then tells why. If
    // time ran out, QProcess's destructor kills the process.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

} // namespace

QString StubLanguageTool::build(const QString &parent, Variant variant, QString *error) {
    const QString name = variantName(variant);
    const QDir root(parent);
    // Both folders carry the variant's name, so several variants can be built under one parent:
    // SlowStart uses stub-src-slow and stub-slow.
    const QString sources = root.filePath(QStringLiteral("stub-src-") + name);
    const QString install = root.filePath(QStringLiteral("stub-") + name);
    QDir().mkpath(sources + QStringLiteral("/org/languagetool/server"));
    QDir().mkpath(install);
    // Succeeds only when the whole text was accepted, so a short write stops the build before
    // javac sees half a file.
    auto write = [&](const QString &file, const QByteArray &text) {
        QFile out(sources + QStringLiteral("/org/languagetool/server/") + file);
        return out.open(QIODevice::WriteOnly) && out.write(text) == text.size();
    };
    if (!write(QStringLiteral("HTTPServer.java"), QByteArray(SOURCE).replace("@VARIANT@", name.toUtf8())) ||
        !write(QStringLiteral("Heir.java"), HEIR)) {
        if (error)
            *error = QStringLiteral("could not write the stub's sources");
        return {};
    }
    const QString javac = QStandardPaths::findExecutable(QStringLiteral("javac"));
    const QString jar = QStandardPaths::findExecutable(QStringLiteral("jar"));
    if (javac.isEmpty() || jar.isEmpty()) {
        if (error)
            *error = QStringLiteral("no JDK (javac, jar) on the search path");
        return {};
    }
    // The relative paths resolve because the tool runs in the sources folder. Heir must be listed
    // itself: HTTPServer names it only in a string, so javac would not find it by following
    // references.
    if (!run(javac, {QStringLiteral("-nowarn"), QStringLiteral("-d"), sources + QStringLiteral("/classes"),
                     QStringLiteral("org/languagetool/server/HTTPServer.java"),
                     QStringLiteral("org/languagetool/server/Heir.java")},
             sources, error))
        return {};
    // -C enters the classes folder first, so entries begin with org/ as the class loader expects,
    // not classes/org/. No main class is named in the manifest, so the jar has to be started with
    // -cp and the class name.
    if (!run(jar, {QStringLiteral("cf"), QDir(install).filePath(QStringLiteral("languagetool-server.jar")),
                   QStringLiteral("-C"), sources + QStringLiteral("/classes"), QStringLiteral(".")},
             sources, error))
        return {};
    return install;
}

} // namespace larkspan::test

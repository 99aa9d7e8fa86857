#pragma once

#include <QString>

namespace larkspan::test {

// Compiles a stand-in languagetool-server.jar with the JDK on this machine:
// class org.languagetool.server.HTTPServer reads "--port" and answers
// /v2/check on 127.0.0.1 with no matches, unless its variant says otherwise.
// Each start writes its arguments, one a line, to launch-args.txt beside the jar.
class StubLanguageTool {
public:
    enum class Variant {
        Serve,
        ExitAtOnce,  // ends before listening
        SlowStart,   // listens only after two seconds
        IgnoreTerm,  // serves and ignores the terminate signal
        Handoff,     // starts another process that serves the port, then ends
    };

    // The install folder (holding languagetool-server.jar) under `parent`,
    // or empty when the JDK failed; *error then says why.
    static QString build(const QString &parent, Variant variant, QString *error = nullptr);
};

} // namespace larkspan::test

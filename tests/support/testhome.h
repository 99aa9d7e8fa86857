#pragma once

#include "support/commandwarningguard.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace larkspan::test {

// Points HOME at a fresh temporary folder for as long as it lives, so no
// test ever reads or writes the real profile (~/.Larkspan).
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome &) = delete;
    TestHome &operator=(const TestHome &) = delete;

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_previous;
    bool m_hadPrevious = false;
};

// Gives the whole test process a temporary HOME before Qt starts; used by
// LARKSPAN_TEST_MAIN.
void installProcessHome();

} // namespace larkspan::test

// QTEST_MAIN with the process HOME moved to a temporary folder first.
#define LARKSPAN_TEST_MAIN(TestClass)                                                                                  \
    int main(int argc, char **argv) {                                                                                  \
        larkspan::test::installProcessHome();                                                                          \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        larkspan::test::CommandWarningGuard guard;                                                                     \
        TestClass tc;                                                                                                  \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int failures = QTest::qExec(&tc, argc, argv);                                                            \
        return failures ? failures : (larkspan::test::CommandWarningGuard::warningSeen() ? 1 : 0);                     \
    }

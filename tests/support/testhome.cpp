#include "support/testhome.h"

#include <QDir>
#include <cstdlib>

namespace larkspan::test {

TestHome::TestHome() {
    m_hadPrevious = qEnvironmentVariableIsSet("HOME");
    m_previous = qgetenv("HOME");
    qputenv("HOME", m_dir.path().toUtf8());
}

TestHome::~TestHome() {
    if (m_hadPrevious)
        qputenv("HOME", m_previous);
    else
        qunsetenv("HOME");
}

void installProcessHome() {
    // Lives until the process ends; removed by QTemporaryDir's destructor at exit.
    static TestHome *home = new TestHome();
    static struct Cleanup {
        ~Cleanup() { delete home; }
    } cleanup;
    (void)cleanup;
}

} // namespace larkspan::test

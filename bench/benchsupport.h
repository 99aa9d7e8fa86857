#pragma once

#include <QString>

namespace larkspan::bench {

// Sets HOME to a temporary folder for the benchmark process.
QString useTemporaryHome();

} // namespace larkspan::bench

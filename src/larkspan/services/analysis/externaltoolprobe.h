#pragma once

#include "services/analysis/healthreport.h"

#include <QList>

namespace larkspan {

// What the health report says of the outside programs and libraries this
// machine really has: the Java runtime the local grammar server runs on,
// the PDF text extractor and the English spelling dictionaries. Looks
// afresh on every call; starts no program.
class ExternalToolProbe {
public:
    static HealthExternalTool javaRuntime();
    static HealthExternalTool pdfTextExtractor();
    static HealthExternalTool spellingDictionaries();
};

} // namespace larkspan

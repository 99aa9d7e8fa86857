#include "export/exportprogress.h"

namespace larkspan {

namespace {

// Per thread: two exports on two workers each answer to their own job.
thread_local ExportProgress *currentProgress = nullptr;

} // namespace

ExportProgress *ExportProgress::current() { return currentProgress; }

ExportProgress::Scope::Scope(ExportProgress *progress) : m_previous(currentProgress) { currentProgress = progress; }

ExportProgress::Scope::~Scope() { currentProgress = m_previous; }

} // namespace larkspan

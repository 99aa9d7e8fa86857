#pragma once

#include <QString>
#include <stdexcept>

namespace larkspan {

// Told by every exporter, once per chapter, how far the run has come, and
// asked whether it should go on. A job that runs an export on a worker
// installs one for that thread with Scope; an export with none installed
// (the window's own runs, the tests of the formats) goes on to the end.
class ExportProgress {
public:
    virtual ~ExportProgress() = default;

    // `done` of `total` chapters are written; false stops the run before
    // the next one.
    virtual bool chapterReached(int done, int total) = 0;

    // The observer of the calling thread, or null.
    static ExportProgress *current();

    // Installs an observer for the calling thread while it lives.
    class Scope {
    public:
        explicit Scope(ExportProgress *progress);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ExportProgress *m_previous;
    };
};

// Thrown out of an exporter's chapter loop when its observer said stop.
// Not a LarkspanError: a cancelled run is no failure to show the author, so
// the catch blocks that turn errors into messages let it pass.
class ExportCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "export cancelled"; }
};

} // namespace larkspan

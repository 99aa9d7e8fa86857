#pragma once

#include <QString>

namespace larkspan {

// How an area that opened a file in the manuscript service behind the
// window's back (an import, a restore) brings the window onto it.
class ManuscriptActivation {
public:
    virtual ~ManuscriptActivation() = default;

    // Closes the writing session of the manuscript about to be left.
    virtual void endCurrentSession() = 0;
    // The manuscript must already be open in the manuscript service.
    virtual void activateManuscript(const QString &manuscriptId, const QString &title) = 0;
    // As above, for callers that know only the title of the open file.
    virtual void activateManuscript(const QString &title) = 0;
    // The window's full close of the open manuscript.
    virtual void closeManuscript() = 0;
};

} // namespace larkspan

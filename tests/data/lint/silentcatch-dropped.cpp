// Broad catch blocks that return a fallback and say nothing: each marked line
// is reported, and nothing else.
#include <stdexcept>
#include <string>

namespace larkspan {
class LarkspanError;
class DatabaseError;
void ignoreError(const std::exception &error, const char *reason) noexcept;
}

int parse(const std::string &text);

int silent(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &) { // flagged
        return 0;
    }
}

int namedButUnused(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &error) { // flagged
        return -1; // "error" in a comment and a literal is no use of it
        const char *note = "error";
        (void)note;
    }
}

int ownBase(const std::string &text) {
    try {
        return parse(text);
    } catch (const larkspan::LarkspanError &) { /* flagged */ return 0; }
}

int lockedIsNotEmpty(const std::string &text) {
    try {
        return parse(text);
    } catch (const larkspan::DatabaseError &) { // flagged
        return 0;
    }
}

int emptyReason(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &error) { // flagged
        larkspan::ignoreError(error, "");
        return 0;
    }
}

int catchAll(const std::string &text) {
    try {
        return parse(text);
    } catch (...) { // flagged
        return 0;
    }
}

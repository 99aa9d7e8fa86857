// Catch blocks that each do something with their error, among comments and
// literals full of braces and of the word catch: the checker reports nothing.
#include <cstdio>
#include <stdexcept>
#include <string>

int parse(const std::string &text);
void note(const char *why, const std::exception &error);

// catch (const std::exception &) {}
/* catch (...) { } */
const char *const kSample = "try { f(); } catch (...) {}";
const char *const kRaw = R"delim(catch (...) { /* } */ } ")delim";
const char kOpen = '{';
const char kClose = '}';
const int kMillion = 1'000'000;

int fallback(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::invalid_argument &) {
        return -1; // an unreadable number counts as none
    }
}

int logged(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &error) { /* } */ note("parse", error); }
    return 0;
}

int stringBody(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::out_of_range &) {
        std::puts("catch (x) {}");
    }
    return kOpen + kClose + kMillion;
}

int rethrown(const std::string &text) {
    try {
        return parse(text);
    } catch (...) {
        // Clean up, then let it go on up.
        throw;
    }
}

int lambdaInside(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &error) {
        auto tell = [&error]() {};
        tell();
        note("parse", error);
    }
    return 0;
}

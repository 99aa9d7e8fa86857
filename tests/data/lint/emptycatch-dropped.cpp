// Catch blocks that drop their error. Each line marked "flagged" opens one
// the checker must report; nothing else may be reported.
#include <stdexcept>
#include <string>

int parse(const std::string &text);

int emptyBody(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::exception &) {} // flagged
    return 0;
}

int commentOnly(const std::string &text) {
    try {
        return parse(text);
    } catch (const std::invalid_argument &error) { // flagged
        // Nothing to do: the default below.
    }
    return 0;
}

int blockCommentOnly(const std::string &text) {
    try {
        return parse(text);
    } catch (...) /* flagged */ {
        /* a brace } in a comment { is still a comment */
    }
    return 0;
}

int afterStrings(const std::string &text) {
    const std::string quoted = "} catch (x) { handled(); }";
    const char brace = '}';
    const std::string raw = R"x(")} { )x";
    try {
        return parse(text + quoted + brace + raw);
    }
    catch // flagged
        (const std::out_of_range &)
    {
        // "a string in a comment { is no statement"
    }
    return 0;
}

int nested(const std::string &text) {
    try {
        try {
            return parse(text);
        } catch (const std::range_error &) { // flagged
        }
    } catch (const std::exception &) {
        throw;
    }
    return 0;
}
